#pragma once
// The compressor of methods 0 (stored) and 8 (raw deflate through zlib).

#include "ZipBaseCompressor.h"

#include <zlib.h>

namespace ZipArchiveLib {

class CDeflateCompressor : public CBaseLibCompressor {
public:
    CDeflateCompressor(CZipStorage* storage, CZipAutoBuffer* buffer, bool detectLibraryLeaks);
    ~CDeflateCompressor() override;

    bool CanProcess(uint16_t method) override { return IsCompressionSupported(method); }
    void InitCompression(int level, CZipFileHeader* file, CZipCryptograph* cryptograph) override;
    void InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph) override;
    void Compress(const void* data, unsigned long size) override;
    unsigned long Decompress(void* buffer, unsigned long size) override;
    void FinishCompression(bool afterException) override;
    void FinishDecompression(bool afterException) override;
    int ConvertInternalError(int code) const override;

protected:
    bool IsCodeErrorOK(int code) const override { return code == Z_OK || code == Z_NEED_DICT; }

private:
    enum StreamState { streamNone, streamDeflate, streamInflate };

    void ResetOutput();
    void EndStream();
    // Next archive bytes of the entry into the work buffer; false when none are left.
    bool Refill();
    unsigned long Inflate(int flush, bool& ended);

    bool m_bCheckLastBlock = true;
    z_stream m_stream;
    // The zlib state outlives one entry, so the next entry only resets it.
    StreamState m_state = streamNone;
    int m_iLevel = 0;
    uint16_t m_uMethod = methodStore;
    // The library's own totals are not 64-bit everywhere.
    ZIP_SIZE_TYPE m_uTotalIn = 0;
    ZIP_SIZE_TYPE m_uTotalOut = 0;
};

}  // namespace ZipArchiveLib
