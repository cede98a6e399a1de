/*
 * Derives keys from passwords for both archive generations, decrypts with them and computes
 * password-keyed checksums. RarKeyCache looks a derivation up by salt, rounds and password, and on
 * a miss goes through its virtual Derive methods to Rar3Key or Rar5Derive. The resulting key
 * serves AesCbcDecrypt, the check value Rar5CheckMatches, and the hash key Rar5MacCrc and
 * Rar5MacHash. Contexts that cannot be allocated throw std::bad_alloc, while a wrong password or
 * an unusable size is answered with false.
 */
#include "RarCrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <new>

namespace rar {

namespace {

// Lets unique_ptr free the context on every way out, a throw included.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::array<uint8_t, 32> Hmac256(const uint8_t* key, std::size_t keySize, const uint8_t* data, std::size_t size)
{
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key, int(keySize), data, size, out.data(), &length))
        throw std::bad_alloc();
    return out;
}

// The salt has a fixed size within one map and the round count takes one byte, so the password can
// come last without a length and no two inputs share a key. A 16-byte salt with "abc" gives 20
// bytes. One byte is enough for exponents up to MaxRar5KdfLog2.
std::string CacheKey(const std::string& password, const uint8_t* salt, std::size_t saltSize, unsigned rounds)
{
    std::string key(reinterpret_cast<const char*>(salt), saltSize);
    key += char(rounds);
    key += password;
    return key;
}

}  // namespace

std::string Utf8ToUtf16Le(const std::string& text)
{
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto unit = [&out](uint32_t u) {
        out += char(u & 0xff);
        out += char(u >> 8);
    };
    for (std::size_t i = 0; i < n;) {
        uint32_t c = s[i];
        // The lead byte tells the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three.
        // A stray continuation byte gets 0 and is handled as invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (s[i + k] & 0xc0) == 0x80;
        if (!valid) {
            // Only the one byte is consumed, so that a proper sequence starting right after it is
            // still recognised.
            unit(c);
            ++i;
            continue;
        }
        if (length > 1) {
            // Strips the length bits of the lead byte. For C3 A9 the mask is 0x1F, leaving 3;
            // shifting by six and adding 0x29 gives 0xE9.
            c &= 0xff >> (length + 1);
            for (std::size_t k = 1; k < length; ++k)
                c = (c << 6) | (s[i + k] & 0x3f);
        }
        i += length;
        // Characters beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xd800 + (c >> 10));
            unit(0xdc00 + (c & 0x3ff));
        } else {
            unit(c);
        }
    }
    return out;
}

RarCipherKey Rar3Key(const std::string& password, const uint8_t salt[8])
{
    // SHA-1 over 2^18 rounds of password, salt and a 3-byte counter; one IV byte is
    // taken from the running hash every 2^14 rounds.
    std::string raw = Utf8ToUtf16Le(password);
    raw.append(reinterpret_cast<const char*>(salt), 8);
    constexpr uint32_t rounds = 0x40000;
    RarCipherKey result;
    std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD_CTX, MdContextFree> copy(EVP_MD_CTX_new());
    if (!ctx || !copy || !EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr))
        throw std::bad_alloc();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        // Three bytes hold the counter, as the rounds end at 0x40000. The low byte goes first.
        const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        EVP_DigestUpdate(ctx.get(), raw.data(), raw.size());
        EVP_DigestUpdate(ctx.get(), counter, 3);
        if (i % (rounds / 16) == 0) {
            // Finishing a digest ends its context, so a copy is finished and the running one goes
            // on. The rounds 0, 16384, 32768 and so on fill iv[0] to iv[15], each with the last of
            // the 20 hash bytes.
            EVP_MD_CTX_copy_ex(copy.get(), ctx.get());
            EVP_DigestFinal_ex(copy.get(), digest, &length);
            result.iv[i / (rounds / 16)] = digest[19];
        }
    }
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    // The key is the first four words of the hash, each in little-endian order.
    for (int word = 0; word < 4; ++word)
        for (int b = 0; b < 4; ++b)
            result.key[std::size_t(word * 4 + b)] = digest[word * 4 + 3 - b];
    result.bits = 128;
    // OPENSSL_cleanse is not optimised away, as a plain memset before the return could be.
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(raw.data(), raw.size());
    return result;
}

Rar5Secrets Rar5Derive(const std::string& password, const uint8_t salt[16], unsigned log2Count)
{
    // PBKDF2-HMAC-SHA256 of one block, carried 16 and 32 rounds further for the hash
    // key and the check value.
    Rar5Secrets secrets;
    const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
    uint8_t first[20];
    std::memcpy(first, salt, 16);
    // The salt is followed by the block number 1 in big-endian order, as PBKDF2 asks.
    first[16] = 0, first[17] = 0, first[18] = 0, first[19] = 1;
    // This is the first round. From here u is the latest HMAC output and sum the XOR of all
    // outputs so far.
    std::array<uint8_t, 32> u = Hmac256(pw, password.size(), first, sizeof first);
    std::array<uint8_t, 32> sum = u;
    // HMAC by hand over two prepared SHA-256 states: the rounds are the slow part.
    uint8_t block[64] = {};
    // HMAC's rule for keys: one longer than 64 bytes is replaced by its hash, a shorter one is
    // filled up with zeros, which block already holds.
    if (password.size() > sizeof block) {
        unsigned int length = 0;
        EVP_Digest(pw, password.size(), block, &length, EVP_sha256(), nullptr);
    } else {
        std::memcpy(block, pw, password.size());
    }
    std::unique_ptr<EVP_MD_CTX, MdContextFree> inner(EVP_MD_CTX_new()), outer(EVP_MD_CTX_new()), work(EVP_MD_CTX_new());
    if (!inner || !outer || !work)
        throw std::bad_alloc();
    uint8_t pad[64];
    for (std::size_t k = 0; k < 64; ++k)
        pad[k] = block[k] ^ 0x36;
    EVP_DigestInit_ex(inner.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(inner.get(), pad, 64);
    for (std::size_t k = 0; k < 64; ++k)
        pad[k] = block[k] ^ 0x5c;
    EVP_DigestInit_ex(outer.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(outer.get(), pad, 64);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    // Runs count further rounds on the shared u and sum, so successive calls continue one chain
    // and their order matters. Copying the prepared states saves hashing both pads again in every
    // round.
    auto more = [&](uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            unsigned int length = 0;
            EVP_MD_CTX_copy_ex(work.get(), inner.get());
            EVP_DigestUpdate(work.get(), u.data(), u.size());
            EVP_DigestFinal_ex(work.get(), u.data(), &length);
            EVP_MD_CTX_copy_ex(work.get(), outer.get());
            EVP_DigestUpdate(work.get(), u.data(), u.size());
            EVP_DigestFinal_ex(work.get(), u.data(), &length);
            for (std::size_t k = 0; k < 32; ++k)
                sum[k] ^= u[k];
        }
    };
    // One round was done above: an exponent of 15 leaves 32767 here. The key is the sum at this
    // point, the hash key the sum 16 rounds later.
    more((uint64_t(1) << log2Count) - 1);
    secrets.key = sum;
    more(16);
    secrets.hashKey = sum;
    more(16);
    // Folds 32 bytes into 8: check[0] is the XOR of bytes 0, 8, 16 and 24.
    for (std::size_t k = 0; k < 32; ++k)
        secrets.check[k % 8] ^= sum[k];
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(sum.data(), sum.size());
    return secrets;
}

bool Rar5CheckMatches(const Rar5Secrets& secrets, const uint8_t stored[12])
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(stored, 8, digest);
    if (std::memcmp(digest, stored + 8, 4) != 0)
        return true;
    return CRYPTO_memcmp(secrets.check.data(), stored, 8) == 0;
}

uint32_t Rar5MacCrc(uint32_t crc, const std::array<uint8_t, 32>& hashKey)
{
    // The bytes are laid out by shifts, so the result does not depend on the machine's byte order.
    const uint8_t bytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    const std::array<uint8_t, 32> digest = Hmac256(hashKey.data(), hashKey.size(), bytes, sizeof bytes);
    uint32_t result = 0;
    // Folds the digest into 32 bits as eight little-endian words XORed together; byte 5, for one,
    // lands at bit 8.
    for (std::size_t i = 0; i < digest.size(); ++i)
        result ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return result;
}

std::array<uint8_t, 32> Rar5MacHash(const uint8_t hash[32], const std::array<uint8_t, 32>& hashKey)
{
    return Hmac256(hashKey.data(), hashKey.size(), hash, 32);
}

bool AesCbcDecrypt(const RarCipherKey& key, uint8_t iv[16], const uint8_t* in, uint8_t* out, std::size_t size)
{
    if (size % 16 != 0)
        return false;
    // Returns before the code below, which would reach 16 bytes back from an empty input. The iv
    // stays as it is.
    if (size == 0)
        return true;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::bad_alloc();
    const EVP_CIPHER* cipher = key.bits == 256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    if (!EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.key.data(), iv))
        return false;
    // With padding on, OpenSSL would hold the last block back and the size check below would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    uint8_t next[16];
    // The last cipher block is saved before decryption, because out may overwrite in. Passed back
    // as iv, it lets the next call continue the same stream.
    std::memcpy(next, in + size - 16, 16);
    int done = 0;
    if (!EVP_DecryptUpdate(ctx.get(), out, &done, in, int(size)) || std::size_t(done) != size)
        return false;
    std::memcpy(iv, next, 16);
    return true;
}

RarCipherKey RarKeyCache::Rar3(const std::string& password, const uint8_t salt[8])
{
    const std::string key = CacheKey(password, salt, 8, 0);
    auto it = m_rar3.find(key);
    if (it == m_rar3.end())
        it = m_rar3.emplace(key, DeriveRar3(password, salt)).first;
    return it->second;
}

// The reference stays valid while further keys are added, since std::map does not move its
// elements.
const Rar5Secrets& RarKeyCache::Rar5(const std::string& password, const uint8_t salt[16], unsigned log2Count)
{
    const std::string key = CacheKey(password, salt, 16, log2Count);
    auto it = m_rar5.find(key);
    if (it == m_rar5.end())
        it = m_rar5.emplace(key, DeriveRar5(password, salt, log2Count)).first;
    return it->second;
}

RarCipherKey RarKeyCache::DeriveRar3(const std::string& password, const uint8_t salt[8])
{
    return Rar3Key(password, salt);
}

Rar5Secrets RarKeyCache::DeriveRar5(const std::string& password, const uint8_t salt[16], unsigned log2Count)
{
    return Rar5Derive(password, salt, log2Count);
}

RarKeyCache::~RarKeyCache()
{
    for (auto& [name, key] : m_rar3)
        OPENSSL_cleanse(key.key.data(), key.key.size());
    for (auto& [name, secrets] : m_rar5) {
        OPENSSL_cleanse(secrets.key.data(), secrets.key.size());
        OPENSSL_cleanse(secrets.hashKey.data(), secrets.hashKey.size());
    }
}

}  // namespace rar
