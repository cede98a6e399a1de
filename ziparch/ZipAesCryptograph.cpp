/*
 * Encrypts and decrypts one entry, laid out as salt, verifier, data and authentication code.
 * InitEncode or InitDecode must come first to derive the keys, then Encode or Decode may run on
 * successive pieces, and the matching Finish call handles the code. The AES object and the HMAC
 * carry their state from piece to piece, so the pieces must come in stream order. Both directions
 * authenticate the encrypted bytes.
 */
#include "ZipAesCryptograph.h"

#include "ZipAssert.h"
#include "ZipAutoBuffer.h"
#include "ZipException.h"
#include "ZipFileHeader.h"
#include "ZipStorage.h"

#include <algorithm>
#include <cstring>

// Built before main: every salt of the process comes from this pool.
ZipArchiveLib::CRandomPool CZipAesCryptograph::m_pool;

namespace {

int checkedStrength(int strength)
{
    if (strength < 1 || strength > 3)
        CZipException::Throw(CZipException::genericError);
    return strength;
}

}  // namespace

CZipAesCryptograph::CZipAesCryptograph(int strength) : m_pAes(nullptr), m_iStrength(checkedStrength(strength)) {}

CZipAesCryptograph::~CZipAesCryptograph()
{
    ClearAes();
}

// Gives 8, 12 or 16 bytes for strengths 1 to 3, half the key size.
int CZipAesCryptograph::GetSaltSize(int strength)
{
    return 4 + 4 * checkedStrength(strength);
}

int CZipAesCryptograph::GetKeySize(int strength)
{
    return 8 + 8 * checkedStrength(strength);
}

// For strength 3 this is 16 + 2 + 10 = 28 bytes.
int CZipAesCryptograph::GetEncryptedInfoSize(int strength)
{
    return GetSaltSize(strength) + verifierSize + authCodeSize;
}

ZipArchiveLib::CAes* CZipAesCryptograph::CreateAes(char* key, unsigned keyLength, bool forEncryption) const
{
    return new ZipArchiveLib::CAes(key, keyLength, forEncryption);
}

void CZipAesCryptograph::ClearAes()
{
    delete m_pAes;
    m_pAes = nullptr;
}

// Each 20-byte block starts from the HMAC of the salt and a big-endian block number counted from
// 1, and XORs in the chained HMACs that follow. For strength 3 the 66 bytes wanted take four
// blocks, the last giving only 6.
void CZipAesCryptograph::DeriveKey(const CZipAutoBuffer& password, const CZipAutoBuffer& salt, unsigned iterations,
                                   CZipAutoBuffer& key)
{
    using ZipArchiveLib::CHmac;
    const unsigned digest = ZipArchiveLib::CSha1::digestSize;

    CHmac keyed;
    keyed.SHA1Key(password.m_pBuffer, password.GetSize());
    // Ends the key phase once, so that every copy below starts hashing at once.
    keyed.Data(nullptr, 0);
    CHmac salted(keyed);
    salted.Data(salt.m_pBuffer, salt.GetSize());

    const uint32_t length = key.GetSize();
    for (uint32_t block = 1, done = 0; done < length; ++block, done += digest) {
        char u[digest], t[digest];
        const char index[4] = {char(block >> 24), char(block >> 16), char(block >> 8), char(block)};
        CHmac first(salted);
        first.Data(index, sizeof(index));
        first.End(u, digest);
        std::memcpy(t, u, digest);
        // Starts at 1 because the HMAC over the salt is already the first iteration.
        for (unsigned i = 1; i < iterations; ++i) {
            // End uses up the inner hash, so each iteration works on a copy and keyed stays ready.
            CHmac next(keyed);
            next.Data(u, digest);
            next.End(u, digest);
            for (unsigned j = 0; j < digest; ++j)
                t[j] ^= u[j];
        }
        std::memcpy(key.m_pBuffer + done, t, std::min(digest, length - done));
    }
}

// Splits the derived bytes into AES key, HMAC key and verifier: for strength 1 these are bytes 0
// to 15, 16 to 31 and 32 to 33. It overwrites m_pAes without freeing it, so callers run ClearAes
// first.
void CZipAesCryptograph::Init(const CZipAutoBuffer& password, const CZipAutoBuffer& salt, CZipAutoBuffer& verifier)
{
    const int keySize = GetKeySize(m_iStrength);
    CZipAutoBuffer derived(2 * keySize + verifierSize);
    DeriveKey(password, salt, keyIterations, derived);
    // Counter mode applies the same key stream both ways, so decoding needs the encryption
    // direction too.
    m_pAes = CreateAes(derived.m_pBuffer, keySize, true);
    m_hmac = ZipArchiveLib::CHmac();  // a second Init must not add to the first key
    m_hmac.SHA1Key(derived.m_pBuffer + keySize, keySize);
    verifier.Allocate(verifierSize);
    std::memcpy(verifier.m_pBuffer, derived.m_pBuffer + 2 * keySize, verifierSize);
    std::memset(derived.m_pBuffer, 0, derived.GetSize());
}

void CZipAesCryptograph::InitEncode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage)
{
    ClearAes();
    CZipAutoBuffer salt(GetSaltSize(m_iStrength));
    m_pool.GetRandom(salt);
    storage.Write(salt.m_pBuffer, salt.GetSize(), false);
    CZipAutoBuffer verifier;
    Init(password, salt, verifier);
    // Starts the size with what precedes the data, 18 bytes for strength 3; FinishEncode adds the
    // 10 behind it.
    entry.m_uComprSize = salt.GetSize() + verifierSize;
    storage.Write(verifier.m_pBuffer, verifierSize, false);
}

// Returns false when the password does not fit. Two bytes let about one wrong password in 65536
// through, which is then left for FinishDecode to catch.
bool CZipAesCryptograph::InitDecode(CZipAutoBuffer& password, CZipFileHeader&, CZipStorage& storage)
{
    ClearAes();
    CZipAutoBuffer salt(GetSaltSize(m_iStrength));
    storage.Read(salt.m_pBuffer, salt.GetSize(), false);
    CZipAutoBuffer verifier;
    Init(password, salt, verifier);
    char stored[verifierSize];
    storage.Read(stored, verifierSize, false);
    return std::memcmp(stored, verifier.m_pBuffer, verifierSize) == 0;
}

void CZipAesCryptograph::Encode(char* buffer, unsigned long size)
{
    ZIP_ASSERT(m_pAes);
    // Both primitives take 32-bit lengths.
    while (size > 0) {
        const unsigned piece = size > 0x40000000ul ? 0x40000000u : static_cast<unsigned>(size);
        m_pAes->Encrypt(buffer, piece);
        // The HMAC covers the encrypted bytes, so it must follow Encrypt here and come before it
        // in Decode, where the buffer is overwritten with plain text.
        m_hmac.Data(buffer, piece);
        buffer += piece;
        size -= piece;
    }
}

void CZipAesCryptograph::Decode(char* buffer, unsigned long size)
{
    ZIP_ASSERT(m_pAes);
    while (size > 0) {
        const unsigned piece = size > 0x40000000ul ? 0x40000000u : static_cast<unsigned>(size);
        m_hmac.Data(buffer, piece);
        m_pAes->Encrypt(buffer, piece);
        buffer += piece;
        size -= piece;
    }
}

// Keeps the first 10 of the 20 HMAC bytes. It ends the running hash, so it can be called just once
// after each Init.
void CZipAesCryptograph::Finish(CZipAutoBuffer& code)
{
    code.Allocate(authCodeSize);
    m_hmac.End(code.m_pBuffer, authCodeSize);
}

void CZipAesCryptograph::FinishEncode(CZipFileHeader& entry, CZipStorage& storage)
{
    ZIP_ASSERT(m_pAes);
    CZipAutoBuffer code;
    Finish(code);
    storage.Write(code.m_pBuffer, authCodeSize, false);
    entry.m_uComprSize += authCodeSize;
}

// Expects the storage to stand right behind the entry's data. Decode has handed out the plain text
// by then, so that text is confirmed only when this returns without throwing.
void CZipAesCryptograph::FinishDecode(CZipFileHeader&, CZipStorage& storage)
{
    ZIP_ASSERT(m_pAes);
    CZipAutoBuffer code;
    Finish(code);
    char stored[authCodeSize];
    storage.Read(stored, authCodeSize, false);
    if (std::memcmp(stored, code.m_pBuffer, authCodeSize) != 0)
        CZipException::Throw(CZipException::badAuthCode);
}
