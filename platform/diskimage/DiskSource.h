#pragma once
// The bytes of a disk as one address space, whatever container holds them.

#include <cstdint>
#include <memory>
#include <string>

namespace diskimage {

class DiskSource {
public:
    virtual ~DiskSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `length` bytes; throws ImageError past the end or on damage.
    virtual void read(uint64_t offset, void* buffer, std::size_t length) = 0;

    // True when the range is known to read as zeros without reading it
    // (sparse parts of an image); false when unknown.
    virtual bool knownZero(uint64_t, uint64_t) { return false; }

    std::string readString(uint64_t offset, std::size_t length);
    // Copies the whole disk into a file descriptor, in bounded pieces.
    void copyTo(int fd);
};

// A plain file read as it is (raw and ISO images).
class RawFileSource : public DiskSource {
public:
    explicit RawFileSource(const std::string& path);
    ~RawFileSource() override;
    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// A window of another source: one partition of a disk.
class SliceSource : public DiskSource {
public:
    SliceSource(DiskSource& base, uint64_t offset, uint64_t size) : m_base(base), m_offset(offset), m_size(size) {}
    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    bool knownZero(uint64_t offset, uint64_t length) override { return m_base.knownZero(m_offset + offset, length); }

private:
    DiskSource& m_base;
    uint64_t m_offset;
    uint64_t m_size;
};

}  // namespace diskimage
