/*
 * Builds an HMAC-SHA1 code in two phases, with m_uKeyLength telling them apart. Key bytes are
 * gathered until the first Data or End call runs EndKeyPhase, which turns them into two started
 * hashes. The message then flows into m_sha, and End passes the inner digest through a copy of
 * m_outer.
 */
#include "Hmac.h"

#include <cstring>

namespace ZipArchiveLib {

CHmac::CHmac() : m_uKeyLength(0)
{
    std::memset(m_key, 0, sizeof(m_key));
}

int CHmac::SHA1Key(const char* key, unsigned length)
{
    if (m_uKeyLength == dataPhase)
        return 0;
    // A key of up to 64 bytes is kept as it is. With 40 bytes stored and 30 more arriving, the
    // total of 70 does not fit, so the stored 40 enter the hash first and the 30 follow.
    if (m_uKeyLength + uint64_t(length) <= sizeof(m_key)) {
        std::memcpy(m_key + m_uKeyLength, key, length);
    } else {
        if (m_uKeyLength <= sizeof(m_key)) {
            m_sha.Begin();
            m_sha.Hash(reinterpret_cast<const char*>(m_key), m_uKeyLength);
        }
        m_sha.Hash(key, length);
    }
    // Saturate below the data-phase marker; past 64 only "long" matters.
    const uint64_t total = m_uKeyLength + uint64_t(length);
    m_uKeyLength = total > sizeof(m_key) ? sizeof(m_key) + 1 : static_cast<uint32_t>(total);
    return 1;
}

void CHmac::EndKeyPhase()
{
    // A long key is replaced by its 20-byte digest, and the zero fill below then brings either
    // kind of key to the full 64 bytes.
    if (m_uKeyLength > sizeof(m_key)) {
        char digest[CSha1::digestSize];
        m_sha.End(digest);
        std::memcpy(m_key, digest, sizeof(digest));
        m_uKeyLength = sizeof(digest);
    }
    std::memset(m_key + m_uKeyLength, 0, sizeof(m_key) - m_uKeyLength);

    unsigned char pad[64];
    for (unsigned i = 0; i < sizeof(pad); ++i)
        pad[i] = m_key[i] ^ 0x36;
    m_sha.Begin();
    m_sha.Hash(reinterpret_cast<const char*>(pad), sizeof(pad));
    for (unsigned i = 0; i < sizeof(pad); ++i)
        pad[i] = m_key[i] ^ 0x5C;
    m_outer.Begin();
    m_outer.Hash(reinterpret_cast<const char*>(pad), sizeof(pad));
    m_uKeyLength = dataPhase;
}

void CHmac::Data(const char* data, unsigned length)
{
    if (m_uKeyLength != dataPhase)
        EndKeyPhase();
    if (length > 0)
        m_sha.Hash(data, length);
}

void CHmac::End(char* mac, unsigned length)
{
    if (m_uKeyLength != dataPhase)
        EndKeyPhase();
    char digest[CSha1::digestSize];
    m_sha.End(digest);
    // The copy leaves m_outer at its keyed state, while m_sha is used up by its own End.
    CSha1 outer = m_outer;
    outer.Hash(digest, sizeof(digest));
    outer.End(digest);
    std::memcpy(mac, digest, length < sizeof(digest) ? length : sizeof(digest));
}

}  // namespace ZipArchiveLib
