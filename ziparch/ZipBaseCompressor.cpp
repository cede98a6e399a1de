/*
 * Gives a wrapped compression library its memory functions and turns its failing return codes into
 * exceptions. When tracking is on, SetOpaque hands the library the address of m_list, _zipalloc
 * adds each block to it and _zipfree takes it out again. What the library has not given back is
 * freed by EmptyPtrList, at the latest in the destructor.
 */
#include "ZipBaseCompressor.h"

#include <cstdint>
#include <cstdlib>

namespace ZipArchiveLib {

CBaseLibCompressor::CBaseLibCompressor(CZipStorage* storage, CZipAutoBuffer* buffer, bool detectLibraryLeaks)
    : CZipCompressor(storage, buffer), m_bDetectLibraryLeaks(detectLibraryLeaks)
{
}

CBaseLibCompressor::~CBaseLibCompressor()
{
    EmptyPtrList();
}

void CBaseLibCompressor::InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph)
{
    CZipCompressor::InitDecompression(file, cryptograph);
    m_bDecompressionDone = false;
}

void CBaseLibCompressor::CheckForError(int code)
{
    if (!IsCodeErrorOK(code))
        ThrowError(code, true);
}

void CBaseLibCompressor::SetOpaque(void** slot)
{
    *slot = m_bDetectLibraryLeaks ? &m_list : nullptr;
}

void* CBaseLibCompressor::_zipalloc(void* opaque, unsigned items, unsigned size)
{
    if (size != 0 && items > SIZE_MAX / size)
        return nullptr;
    void* block = std::malloc(std::size_t(items) * size);
    if (block && opaque)
        static_cast<CZipPtrList<void*>*>(opaque)->AddTail(block);
    return block;
}

void CBaseLibCompressor::_zipfree(void* opaque, void* address)
{
    if (!address)
        return;
    // The block must leave the list before it is freed, or EmptyPtrList would free it a second
    // time.
    if (opaque) {
        auto* list = static_cast<CZipPtrList<void*>*>(opaque);
        auto position = list->Find(address);
        if (list->IteratorValid(position))
            list->RemoveAt(position);
    }
    std::free(address);
}

void CBaseLibCompressor::EmptyPtrList()
{
    for (auto position = m_list.begin(); m_list.IteratorValid(position);)
        std::free(m_list.GetNext(position));
    m_list.RemoveAll();
}

}  // namespace ZipArchiveLib
