#pragma once
// The version 2 encrypted container ("encrcdsa"): the data keys wrapped by
// a password-derived 3DES key (PBKDF2-SHA1), the data in AES-CBC blocks
// whose IVs are HMAC-SHA1 of the block number.

#include "DiskSource.h"

#include <memory>
#include <string>

namespace diskimage {

// Public descriptions differ on which key bytes make the IVs: the 20 bytes
// right after the AES key, or the first 20 bytes of the unwrapped keys (as
// vfdecrypt reads them).
enum class IvKeyVariant { AfterAesKey, FirstTwenty };

struct EncryptionKeys {
    std::string header;     // the container's header bytes up to the data, kept for rewriting
    std::string aesKey;     // 16 or 32 bytes
    std::string hmacKey;    // 20 bytes
    uint32_t blockSize = 0;
    uint64_t dataOffset = 0;
};

class EncryptedContainer : public DiskSource {
public:
    static bool looksEncrypted(DiskSource& file);

    // The most key-derivation rounds a header may ask for: each try of a
    // password costs them, by design.
    static constexpr uint32_t kMaxIterations = 10'000'000;

    // Throws ImageError "Authentication error" when the password does not
    // unwrap the keys or neither IV variant gives a recognisable disk; a
    // header asking more than `maxIterations` rounds is damaged.
    EncryptedContainer(std::shared_ptr<DiskSource> file, const std::string& password, uint32_t maxIterations = kMaxIterations);

    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;

    const EncryptionKeys& keys() const { return m_keys; }
    IvKeyVariant variant() const { return m_variant; }

    // Writes `plain` encrypted with the keys and header of an opened image.
    static void writeLike(const EncryptedContainer& original, DiskSource& plain, const std::string& outputPath);
    // Writes a new container (for tests and tools: the command itself
    // refuses to create encrypted images).
    static void writeNew(DiskSource& plain, const std::string& outputPath, const std::string& password, unsigned keyBits,
                         IvKeyVariant variant, uint32_t iterations);

private:
    bool plaintextChecksOut();
    void decryptBlock(uint64_t block, unsigned char* out);

    std::shared_ptr<DiskSource> m_file;
    EncryptionKeys m_keys;
    IvKeyVariant m_variant = IvKeyVariant::AfterAesKey;
    std::string m_ivKey;
    uint64_t m_size = 0;
    uint64_t m_cachedBlock = UINT64_MAX;
    std::string m_cache;
};

}  // namespace diskimage
