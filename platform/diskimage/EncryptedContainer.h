#pragma once
// The version 2 encrypted container ("encrcdsa"): keys wrapped with a
// password-derived key, data in AES-CBC blocks.

#include "DiskSource.h"

#include <memory>
#include <string>

namespace diskimage {

class EncryptedContainer : public DiskSource {
public:
    static bool looksEncrypted(DiskSource& file);

    // Throws ImageError "Authentication error" when the password does not
    // unwrap the keys.
    EncryptedContainer(std::shared_ptr<DiskSource> file, const std::string& password);

    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;

private:
    std::shared_ptr<DiskSource> m_file;
    uint64_t m_size = 0;
};

}  // namespace diskimage
