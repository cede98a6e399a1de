#pragma once
// A growable stream in memory; positions and lengths are limited to 32 bits.

#include "ZipAbstractFile.h"

#include <cstdint>

class CZipMemFile : public CZipAbstractFile {
public:
    explicit CZipMemFile(long growStep = 1024);
    ~CZipMemFile() override;
    CZipMemFile(const CZipMemFile&) = delete;
    CZipMemFile& operator=(const CZipMemFile&) = delete;

    void Close() override;
    void Flush() override {}
    ZIP_FILE_USIZE GetPosition() const override { return m_nPos; }
    ZIP_FILE_USIZE Seek(ZIP_FILE_SIZE offset, int origin) override;
    using CZipAbstractFile::Seek;
    ZIP_FILE_USIZE GetLength() const override { return m_nDataSize; }
    void SetLength(ZIP_FILE_USIZE length) override;
    CZipString GetFilePath() const override { return CZipString(); }
    unsigned int Read(void* buffer, unsigned int count) override;
    void Write(const void* buffer, unsigned int count) override;
    bool IsClosed() const override { return m_lpBuf == nullptr; }

    // The bytes of the stream (GetLength() of them); null while empty.
    const unsigned char* GetData() const { return m_lpBuf; }
    uint32_t GetBufferSize() const { return m_nBufSize; }

private:
    void Grow(uint64_t needed);

    uint32_t m_nGrowBy;
    uint32_t m_nPos = 0;
    uint32_t m_nBufSize = 0;
    uint32_t m_nDataSize = 0;
    unsigned char* m_lpBuf = nullptr;
    bool m_bAutoDelete = true;
};
