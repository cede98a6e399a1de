/*
 * Serves reads from a string in memory and answers a range outside it with an ImageError.
 */
#pragma once
// A fuzzer's input as a disk.

#include "DiskSource.h"
#include "ImageError.h"

#include <cstring>
#include <string>

namespace fuzzing {

class MemorySource : public diskimage::DiskSource {
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    uint64_t size() const override { return m_bytes.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        // Subtracts because offset + length could wrap: of 10 bytes, offset 8 leaves 2, so length
        // 3 throws.
        if (offset > m_bytes.size() || length > m_bytes.size() - offset)
            throw diskimage::ImageError("past the end");
        std::memcpy(buffer, m_bytes.data() + offset, length);
    }

private:
    std::string m_bytes;
};

}  // namespace fuzzing
