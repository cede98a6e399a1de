#pragma once
// The bytes of a disk as one address space, whatever container holds them.

#include <algorithm>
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

    // How many bytes from `offset` on, at most `limit`, are known to read as
    // zeros without reading them (sparse parts of an image); 0 when unknown.
    virtual uint64_t knownZeroRun(uint64_t, uint64_t) { return 0; }
    // Where the range lies as it is in a plain file, for copies the kernel
    // makes without passing the bytes through this process; false where
    // the bytes lie otherwise (compressed, encrypted).
    virtual bool fileRange(uint64_t, uint64_t, int*, uint64_t*) { return false; }
    bool knownZero(uint64_t offset, uint64_t length) { return length == 0 || knownZeroRun(offset, length) >= length; }
    // Whether read() may be called from several threads at once: true where
    // it keeps no state between reads.
    virtual bool readsFromAnyThread() const { return false; }

    std::string readString(uint64_t offset, std::size_t length);
    // Copies the whole disk into a file descriptor, in bounded pieces; zeros
    // become holes, so the copy takes only the space of the stored data.
    void copyTo(int fd);
    // Bytes of the range that may hold data: what is not known to be zeros.
    uint64_t storedBytes(uint64_t offset, uint64_t length);
};

// Writes `length` bytes at `offset` of a file; blocks of zeros are skipped
// and stay holes. Returns the bytes really written; `end`, where given, is
// raised to just past the last byte written.
uint64_t writeSparse(int fd, const char* data, std::size_t length, uint64_t offset, uint64_t* end = nullptr);
// Copies a range of a source to a file at the same offsets relative to
// `offset`, leaving holes for known zeros, and for read zeros where the
// bytes pass through this process; returns the bytes written. The file's
// size is the caller's to set.
uint64_t copySparse(DiskSource& source, uint64_t offset, uint64_t length, int fd, uint64_t fileOffset,
                    uint64_t* end = nullptr);
// Gives a new file written sparsely its size where the writes, which ended
// at `end`, did not end there (a trailing hole). `tooLarge` is the reason
// given when the file system cannot hold that size.
void finishSparseFile(int fd, uint64_t size, uint64_t end, const char* tooLarge);

// A plain file read as it is (raw and ISO images).
class RawFileSource : public DiskSource {
public:
    explicit RawFileSource(const std::string& path);
    ~RawFileSource() override;
    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    int fd() const { return m_fd; }
    // The holes of a sparse file read as zeros.
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override;
    bool fileRange(uint64_t offset, uint64_t length, int* fd, uint64_t* fileOffset) override;
    // Each read is one pread.
    bool readsFromAnyThread() const override { return true; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    bool m_mayHaveHoles = true;
};

// A window of another source: one partition of a disk.
class SliceSource : public DiskSource {
public:
    SliceSource(DiskSource& base, uint64_t offset, uint64_t size) : m_base(base), m_offset(offset), m_size(size) {}
    uint64_t size() const override { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override
    {
        if (offset >= m_size)
            return 0;
        return m_base.knownZeroRun(m_offset + offset, std::min(limit, m_size - offset));
    }
    bool readsFromAnyThread() const override { return m_base.readsFromAnyThread(); }
    bool fileRange(uint64_t offset, uint64_t length, int* fd, uint64_t* fileOffset) override
    {
        return offset <= m_size && length <= m_size - offset && m_base.fileRange(m_offset + offset, length, fd, fileOffset);
    }

private:
    DiskSource& m_base;
    uint64_t m_offset;
    uint64_t m_size;
};

}  // namespace diskimage
