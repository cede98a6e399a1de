#pragma once
// Base of compressors that wrap a compression library: error checking and,
// on request, tracking of the library's memory blocks.

#include "ZipCollections.h"
#include "ZipCompressor.h"

namespace ZipArchiveLib {

class CBaseLibCompressor : public CZipCompressor {
public:
    CBaseLibCompressor(CZipStorage* storage, CZipAutoBuffer* buffer, bool detectLibraryLeaks);
    ~CBaseLibCompressor() override;

    void InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph) override;

    // Allocation functions handed to the library; opaque is the block list or null.
    static void* _zipalloc(void* opaque, unsigned items, unsigned size);
    static void _zipfree(void* opaque, void* address);

protected:
    virtual bool IsCodeErrorOK(int code) const = 0;
    void CheckForError(int code);
    // Points the library's opaque slot at the block list when tracking.
    void SetOpaque(void** slot);
    // Frees every tracked block still allocated.
    void EmptyPtrList();
    bool IsTrackingBlocks() const { return m_bDetectLibraryLeaks; }

    bool m_bDecompressionDone = false;

private:
    bool m_bDetectLibraryLeaks;
    CZipPtrList<void*> m_list;
};

}  // namespace ZipArchiveLib
