#pragma once
// Random-access bytes under the header reader: a file, or memory for the fuzzer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rar {

class RarInput {
public:
    virtual ~RarInput() = default;
    // Reads up to size bytes at offset; answers the count read (short at the end).
    virtual std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t size) = 0;
    virtual uint64_t Size() const = 0;
};

class RarFileInput : public RarInput {
public:
    RarFileInput() = default;
    ~RarFileInput() override;
    RarFileInput(const RarFileInput&) = delete;
    RarFileInput& operator=(const RarFileInput&) = delete;

    bool Open(const std::string& path);
    std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t size) override;
    uint64_t Size() const override { return m_size; }

private:
    std::size_t ReadDirect(uint64_t offset, unsigned char* buffer, std::size_t size);

    int m_fd = -1;
    uint64_t m_size = 0;
    // Headers are read in small pieces, one after the other: they come from a
    // window of the file read at once. Larger reads go straight to the file.
    static constexpr std::size_t kWindow = 64 * 1024;
    static constexpr std::size_t kSmallRead = 4096;
    std::mutex m_windowLock;
    std::unique_ptr<unsigned char[]> m_window;
    uint64_t m_windowStart = 0;
    std::size_t m_windowSize = 0;
};

class RarMemoryInput : public RarInput {
public:
    RarMemoryInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t size) override;
    uint64_t Size() const override { return m_size; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
};

}  // namespace rar
