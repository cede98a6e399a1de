#pragma once
// Stream interface under every archive: a file descriptor or a memory buffer.

#include "ZipString.h"
#include "ZipTypes.h"

class CZipAbstractFile {
public:
    enum { begin = 0, current = 1, end = 2 };

    virtual bool Open(const char* path, unsigned int flags, bool throwOnError);
    virtual void Close() = 0;
    virtual void Flush() = 0;
    virtual ZIP_FILE_USIZE GetPosition() const = 0;
    virtual ZIP_FILE_USIZE Seek(ZIP_FILE_SIZE offset, int origin) = 0;
    virtual ZIP_FILE_USIZE GetLength() const = 0;
    virtual void SetLength(ZIP_FILE_USIZE length) = 0;
    virtual ZIP_FILE_USIZE SeekToBegin() { return Seek(0, begin); }
    virtual ZIP_FILE_USIZE SeekToEnd() { return Seek(0, end); }
    virtual CZipString GetFilePath() const = 0;
    virtual unsigned int Read(void* buffer, unsigned int count) = 0;
    virtual void Write(const void* buffer, unsigned int count) = 0;
    virtual bool IsClosed() const = 0;
    virtual ~CZipAbstractFile();

    // From the start, or that many bytes before the end.
    ZIP_FILE_USIZE Seek(ZIP_FILE_USIZE offset, bool fromBeginning)
    {
        return fromBeginning ? Seek(ZIP_FILE_SIZE(offset), int(begin)) : Seek(-ZIP_FILE_SIZE(offset), int(end));
    }
};
