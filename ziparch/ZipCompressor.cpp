/*
 * Holds what compressors share: the choice of one for a method, the running checksums and the
 * emptying of the write buffer into the storage. An Init call must come first, as it sets the file
 * header and cryptograph that later calls use. Finishing does nothing here.
 */
#include "ZipCompressor.h"

#include "ZipAutoBuffer.h"
#include "ZipCryptograph.h"
#include "ZipDeflateCompressor.h"
#include "ZipException.h"
#include "ZipFileHeader.h"
#include "ZipStorage.h"

#include <zlib.h>

// Null for an unsupported method, so the result must be tested; otherwise the caller gets a new
// object to delete.
CZipCompressor* CZipCompressor::CreateCompressor(uint16_t method, CZipStorage* storage, CZipAutoBuffer* buffer)
{
    if (!IsCompressionSupported(method))
        return nullptr;
    return new ZipArchiveLib::CDeflateCompressor(storage, buffer, false);
}

CZipCompressor::CZipCompressor(CZipStorage* storage, CZipAutoBuffer* buffer) : m_pStorage(storage), m_pBuffer(buffer)
{
}

CZipCompressor::~CZipCompressor() = default;

void CZipCompressor::InitCompression(int, CZipFileHeader* file, CZipCryptograph* cryptograph)
{
    m_pFile = file;
    m_pCryptograph = cryptograph;
    m_uBufferedBytes = 0;
}

void CZipCompressor::InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph)
{
    m_pFile = file;
    m_pCryptograph = cryptograph;
    m_uComprLeft = file->GetDataSize(false, true);
    m_uUncomprLeft = file->m_uUncomprSize;
    m_uCrc32 = 0;
}

void CZipCompressor::FinishCompression(bool) {}

void CZipCompressor::FinishDecompression(bool) {}

int CZipCompressor::ConvertInternalError(int code) const
{
    return code;
}

namespace {

// Takes the checksum so far and returns it extended, so data fed in pieces gives the same result
// as in one go.
uint32_t crcOf(uint32_t crc, const void* data, unsigned long size)
{
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

}  // namespace

void CZipCompressor::UpdateFileCrc(const void* data, unsigned long size)
{
    m_pFile->m_uCrc32 = crcOf(m_pFile->m_uCrc32, data, size);
}

void CZipCompressor::UpdateCrc(const void* data, unsigned long size)
{
    m_uCrc32 = crcOf(m_uCrc32, data, size);
}

// Encoding changes the buffer in place, so it must precede the write; resetting the count keeps
// the same bytes from being encoded and written again.
void CZipCompressor::FlushWriteBuffer()
{
    if (m_pCryptograph)
        m_pCryptograph->Encode(m_pBuffer->m_pBuffer, m_uBufferedBytes);
    m_pStorage->Write(m_pBuffer->m_pBuffer, m_uBufferedBytes, false);
    m_uBufferedBytes = 0;
}

void CZipCompressor::ThrowError(int code, bool internal)
{
    if (internal)
        code = ConvertInternalError(code);
    // The path stays empty unless the storage is open and has a file.
    CZipString path;
    if (m_pStorage && !m_pStorage->IsClosed(true) && m_pStorage->m_pFile)
        path = m_pStorage->m_pFile->GetFilePath();
    CZipException::Throw(code, path.c_str());
}
