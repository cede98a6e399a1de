#pragma once
// The ciphers of RAR 3/4 (AES-128, SHA-1 key derivation) and RAR 5 (AES-256,
// PBKDF2-HMAC-SHA256 with a password check value), on libcrypto.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace rar {

struct RarCipherKey {
    std::array<uint8_t, 32> key{};
    int bits = 128;
    std::array<uint8_t, 16> iv{};  // RAR 3/4 derives it; RAR 5 stores one per header
};

// RAR 3/4: key and IV from the password (UTF-8, taken as UTF-16LE) and an 8-byte salt.
RarCipherKey Rar3Key(const std::string& password, const uint8_t salt[8]);

struct Rar5Secrets {
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 32> hashKey{};  // tweaks checksums when the archive says so
    std::array<uint8_t, 8> check{};     // what the stored check value must be
};

// Rounds are 2^log2Count; archives never ask for more than 2^24.
constexpr unsigned MaxRar5KdfLog2 = 24;
Rar5Secrets Rar5Derive(const std::string& password, const uint8_t salt[16], unsigned log2Count);
// The stored 12 bytes: 8 of check value and 4 of its SHA-256. False when the password
// is wrong; a value whose own sum is wrong checks nothing and answers true.
bool Rar5CheckMatches(const Rar5Secrets& secrets, const uint8_t stored[12]);
// A CRC-32 as an archive stores it for an entry whose checksums are tweaked.
uint32_t Rar5MacCrc(uint32_t crc, const std::array<uint8_t, 32>& hashKey);
// A BLAKE2sp hash likewise.
std::array<uint8_t, 32> Rar5MacHash(const uint8_t hash[32], const std::array<uint8_t, 32>& hashKey);

// Whole 16-byte blocks of AES-CBC; iv becomes the last block of the input.
bool AesCbcDecrypt(const RarCipherKey& key, uint8_t iv[16], const uint8_t* in, uint8_t* out, std::size_t size);

// Derivations are slow by design: a run keeps what it derived.
class RarKeyCache {
public:
    RarCipherKey Rar3(const std::string& password, const uint8_t salt[8]);
    const Rar5Secrets& Rar5(const std::string& password, const uint8_t salt[16], unsigned log2Count);
    virtual ~RarKeyCache();

protected:
    // The derivations themselves; a fuzzer puts cheap ones here.
    virtual RarCipherKey DeriveRar3(const std::string& password, const uint8_t salt[8]);
    virtual Rar5Secrets DeriveRar5(const std::string& password, const uint8_t salt[16], unsigned log2Count);

private:
    std::map<std::string, RarCipherKey> m_rar3;
    std::map<std::string, Rar5Secrets> m_rar5;
};

// The UTF-16LE form of a UTF-8 text; bytes that are not UTF-8 count as Latin-1.
std::string Utf8ToUtf16Le(const std::string& text);

}  // namespace rar
