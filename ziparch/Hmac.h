#pragma once
// HMAC (RFC 2104) over SHA-1 with a 64-byte block.

#include "Sha1.h"

#include <cstdint>

namespace ZipArchiveLib {

class CHmac {
public:
    CHmac();
    CHmac(const CHmac&) = default;
    CHmac& operator=(const CHmac&) = default;
    ~CHmac() = default;

    // Appends key bytes; returns 0 (and does nothing) once data was given.
    int SHA1Key(const char* key, unsigned length);
    void Data(const char* data, unsigned length);
    // Writes the first length (at most 20) bytes of the code.
    void End(char* mac, unsigned length);

private:
    void EndKeyPhase();

    static const uint32_t dataPhase = 0xFFFFFFFFu;

    unsigned char m_key[64];
    uint32_t m_uKeyLength;  // key bytes given so far, or dataPhase
    CSha1 m_sha;            // the key hash while the key is long, then the inner hash
    // The outer hash already fed with the outer pad, so that each copy of a
    // keyed context finishes with one compression instead of two.
    CSha1 m_outer;
};

}  // namespace ZipArchiveLib
