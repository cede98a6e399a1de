#pragma once
// Turns one entry's plain bytes into the bytes that stand in the archive and
// back, keeping its CRC-32 and sizes as they pass and handing every block of
// archive bytes to the entry's cryptograph on the way.

#include "ZipTypes.h"

#include <cstdint>

class CZipAutoBuffer;
class CZipCryptograph;
class CZipFileHeader;
class CZipStorage;

class CZipCompressor {
public:
    enum CompressionMethod : uint16_t { methodStore = 0, methodDeflate = 8 };

    // A compressor for method 0 or 8 working on the archive's storage and work
    // buffer; null for any other method.
    static CZipCompressor* CreateCompressor(uint16_t method, CZipStorage* storage, CZipAutoBuffer* buffer);
    static bool IsCompressionSupported(uint16_t method) { return method == methodStore || method == methodDeflate; }

    virtual bool CanProcess(uint16_t method) = 0;
    // Level -1 (library default) or 1-9; the level is used by deflate only.
    virtual void InitCompression(int level, CZipFileHeader* file, CZipCryptograph* cryptograph);
    virtual void InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph);
    virtual void Compress(const void* data, unsigned long size) = 0;
    // Plain bytes placed in the buffer; 0 at the end of the entry.
    virtual unsigned long Decompress(void* buffer, unsigned long size) = 0;
    virtual void FinishCompression(bool afterException);
    virtual void FinishDecompression(bool afterException);
    virtual ~CZipCompressor();
    virtual int ConvertInternalError(int code) const;

    CZipCompressor(const CZipCompressor&) = delete;
    CZipCompressor& operator=(const CZipCompressor&) = delete;

    // Reading: plain bytes of the entry not yet returned (0 once it was read whole).
    ZIP_SIZE_TYPE m_uUncomprLeft = 0;
    // Reading: archive bytes of the entry not yet taken from the storage.
    ZIP_SIZE_TYPE m_uComprLeft = 0;
    // Reading: CRC-32 of the plain bytes returned so far.
    uint32_t m_uCrc32 = 0;

protected:
    CZipCompressor(CZipStorage* storage, CZipAutoBuffer* buffer);

    void UpdateFileCrc(const void* data, unsigned long size);
    void UpdateCrc(const void* data, unsigned long size);
    // Encrypts the bytes waiting in the work buffer and writes them.
    void FlushWriteBuffer();
    [[noreturn]] void ThrowError(int code, bool internal = false);

    CZipStorage* m_pStorage;
    CZipAutoBuffer* m_pBuffer;
    CZipCryptograph* m_pCryptograph = nullptr;
    CZipFileHeader* m_pFile = nullptr;
    // Writing: bytes waiting in the work buffer.
    uint32_t m_uBufferedBytes = 0;
};
