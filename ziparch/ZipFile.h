#pragma once
// A stream over a POSIX file descriptor.

#include "ZipAbstractFile.h"

#include <memory>

class CZipFile : public CZipAbstractFile {
public:
    enum OpenModes {
        modeRead = 0x0001,
        modeWrite = 0x0002,
        modeReadWrite = modeRead | modeWrite,
        shareDenyWrite = 0x0004,
        shareDenyRead = 0x0008,
        shareDenyNone = 0x0010,
        modeCreate = 0x0020,
        modeNoTruncate = 0x0040,
    };

    CZipFile() = default;
    CZipFile(const char* path, unsigned int flags);
    ~CZipFile() override;
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;

    bool Open(const char* path, unsigned int flags, bool throwOnError) override;
    void Close() override;
    void Flush() override;
    ZIP_FILE_USIZE GetPosition() const override;
    ZIP_FILE_USIZE Seek(ZIP_FILE_SIZE offset, int origin) override;
    using CZipAbstractFile::Seek;
    ZIP_FILE_USIZE GetLength() const override;
    void SetLength(ZIP_FILE_USIZE length) override;
    CZipString GetFilePath() const override { return m_szFileName; }
    unsigned int Read(void* buffer, unsigned int count) override;
    void Write(const void* buffer, unsigned int count) override;
    bool IsClosed() const override { return m_hFile == -1; }

    // Takes over a descriptor opened elsewhere (for example relative to a folder).
    void Attach(int descriptor, const char* path);
    // The descriptor; throws when the stream is closed.
    operator int() const;

    int m_hFile = -1;
    CZipString m_szFileName;

private:
    [[noreturn]] void ThrowError() const;
    void DropReadAhead() { m_uAheadLength = 0; }

    // Reads and writes go to the position kept here (pread/pwrite); small reads are served
    // from a read-ahead block, so walking records costs few system calls.
    ZIP_FILE_USIZE m_uPosition = 0;
    std::unique_ptr<char[]> m_pAhead;
    ZIP_FILE_USIZE m_uAheadStart = 0;
    unsigned int m_uAheadLength = 0;
};
