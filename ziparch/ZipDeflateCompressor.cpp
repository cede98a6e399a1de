/*
 * Moves entry data between the caller and the archive through one work buffer, copying stored
 * bytes and running deflated ones through zlib. Writing is InitCompression, then Compress as often
 * as needed, then FinishCompression; output gathers in the buffer and is flushed when that is
 * full. Reading is InitDecompression, then Decompress until it returns 0; Refill fetches and
 * decrypts archive bytes and Inflate unpacks them into the caller's memory. Both methods keep
 * their place in the fields of m_stream, and m_state records which kind of zlib stream is open.
 */
#include "ZipDeflateCompressor.h"

#include "ZipAssert.h"
#include "ZipAutoBuffer.h"
#include "ZipCryptograph.h"
#include "ZipException.h"
#include "ZipFileHeader.h"
#include "ZipStorage.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ZipArchiveLib {

namespace {

// zlib counts in 32-bit units; larger blocks go through in pieces.
const unsigned long maxChunk = UINT_MAX;

}  // namespace

CDeflateCompressor::CDeflateCompressor(CZipStorage* storage, CZipAutoBuffer* buffer, bool detectLibraryLeaks)
    : CBaseLibCompressor(storage, buffer, detectLibraryLeaks)
{
    std::memset(&m_stream, 0, sizeof(m_stream));
    // zlib reads these when a stream is initialised, so they are set before any deflateInit2 or
    // inflateInit2.
    m_stream.zalloc = &CBaseLibCompressor::_zipalloc;
    m_stream.zfree = &CBaseLibCompressor::_zipfree;
}

CDeflateCompressor::~CDeflateCompressor()
{
    // Done here, while the base class still exists, because zlib gives its memory back through
    // _zipfree.
    EndStream();
}

void CDeflateCompressor::EndStream()
{
    // A stream must be ended by the call that matches its init. With streamNone nothing happens,
    // so calling this twice does no harm.
    if (m_state == streamDeflate)
        deflateEnd(&m_stream);
    else if (m_state == streamInflate)
        inflateEnd(&m_stream);
    m_state = streamNone;
}

void CDeflateCompressor::ResetOutput()
{
    // The archive allocates the work buffer before it opens an entry.
    ZIP_ASSERT(m_pBuffer->GetSize() > 0);
    // Offers the whole buffer again, so bytes still waiting in it must have been flushed before.
    m_stream.next_out = reinterpret_cast<Bytef*>(m_pBuffer->m_pBuffer);
    m_stream.avail_out = m_pBuffer->GetSize();
}

int CDeflateCompressor::ConvertInternalError(int code) const
{
    switch (code) {
    case Z_STREAM_END: return CZipException::streamEnd;
    case Z_NEED_DICT: return CZipException::needDict;
    case Z_ERRNO: return CZipException::errNo;
    case Z_STREAM_ERROR: return CZipException::streamError;
    case Z_DATA_ERROR: return CZipException::dataError;
    case Z_MEM_ERROR: return CZipException::memError;
    case Z_BUF_ERROR: return CZipException::bufError;
    case Z_VERSION_ERROR: return CZipException::versionError;
    default: return CZipException::genericError;
    }
}

void CDeflateCompressor::InitCompression(int level, CZipFileHeader* file, CZipCryptograph* cryptograph)
{
    CZipCompressor::InitCompression(level, file, cryptograph);
    m_uMethod = file->m_uMethod;
    file->m_uCrc32 = 0;
    m_uTotalIn = m_uTotalOut = 0;
    if (m_uMethod == methodDeflate) {
        // deflateReset keeps the level the stream was opened with: a stream of level 6 is reused
        // for another entry of level 6, but ended and opened anew for level 9.
        if (m_state == streamDeflate && m_iLevel == level && !IsTrackingBlocks()) {
            CheckForError(deflateReset(&m_stream));
        } else {
            EndStream();
            SetOpaque(&m_stream.opaque);
            // Negative window bits make zlib write raw deflate data, without its own header and
            // checksum, as a ZIP entry needs it.
            CheckForError(deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
            // Set only after the init succeeded, so that a failed one leaves streamNone and
            // EndStream keeps away from it.
            m_state = streamDeflate;
            m_iLevel = level;
        }
    }
    // The stored method uses the same fields, so both methods start with no input and an empty
    // buffer.
    m_stream.avail_in = 0;
    ResetOutput();
}

void CDeflateCompressor::Compress(const void* data, unsigned long size)
{
    UpdateFileCrc(data, size);
    const auto* in = static_cast<const Bytef*>(data);
    unsigned long remaining = size;

    // zlib can stop with input left when the output is full, hence the second condition. The
    // stored method leaves avail_in at 0 and is driven by remaining alone.
    while (remaining > 0 || m_stream.avail_in > 0) {
        if (m_stream.avail_out == 0) {
            FlushWriteBuffer();
            ResetOutput();
        }
        if (m_uMethod == methodDeflate) {
            if (m_stream.avail_in == 0) {
                // Where unsigned long has 64 bits, a block of 5 GiB goes in as 4294967295 bytes
                // and then 1073741825.
                const unsigned long chunk = std::min(remaining, maxChunk);
                m_stream.next_in = const_cast<Bytef*>(in);
                m_stream.avail_in = static_cast<uInt>(chunk);
                in += chunk;
                remaining -= chunk;
            }
            const uInt before = m_stream.avail_out;
            CheckForError(deflate(&m_stream, Z_NO_FLUSH));
            m_uBufferedBytes += before - m_stream.avail_out;
            m_uTotalOut += before - m_stream.avail_out;
        } else {
            // With 100 bytes to store and room for 30, 30 are copied, the buffer is flushed, and
            // the next round takes the other 70 if the buffer holds that many.
            const uInt n = static_cast<uInt>(std::min<unsigned long>(remaining, m_stream.avail_out));
            std::memcpy(m_stream.next_out, in, n);
            in += n;
            remaining -= n;
            m_stream.next_out += n;
            m_stream.avail_out -= n;
            m_uBufferedBytes += n;
            m_uTotalOut += n;
        }
    }
    m_uTotalIn += size;
}

void CDeflateCompressor::FinishCompression(bool afterException)
{
    // An exception can leave input pending that points into the caller's data.
    m_stream.avail_in = 0;
    if (afterException) {
        // Nothing is written; a kept stream is reset by the next entry.
        if (IsTrackingBlocks())
            EndStream();
        EmptyPtrList();
        return;
    }
    if (m_uMethod == methodDeflate) {
        int result;
        // Z_OK means that zlib ran out of room and has more to write, so the buffer is flushed and
        // the call repeated until Z_STREAM_END.
        do {
            if (m_stream.avail_out == 0) {
                FlushWriteBuffer();
                ResetOutput();
            }
            const uInt before = m_stream.avail_out;
            result = deflate(&m_stream, Z_FINISH);
            m_uBufferedBytes += before - m_stream.avail_out;
            m_uTotalOut += before - m_stream.avail_out;
        } while (result == Z_OK);
        // IsCodeErrorOK does not accept Z_STREAM_END, so the normal end has to be kept away from
        // CheckForError.
        if (result != Z_STREAM_END)
            CheckForError(result);
    }
    if (m_uBufferedBytes > 0)
        FlushWriteBuffer();
    if (m_uMethod == methodDeflate && IsTrackingBlocks()) {
        // Cleared first: if the check throws, the destructor must not end the same stream again.
        m_state = streamNone;
        CheckForError(deflateEnd(&m_stream));
    }
    // Added to what the entry already counts: 12 bytes of traditional encryption header and 500
    // bytes of output make 512.
    m_pFile->m_uComprSize += m_uTotalOut;
    m_pFile->m_uUncomprSize = m_uTotalIn;
    EmptyPtrList();
}

void CDeflateCompressor::InitDecompression(CZipFileHeader* file, CZipCryptograph* cryptograph)
{
    CBaseLibCompressor::InitDecompression(file, cryptograph);
    m_uMethod = file->m_uMethod;
    if (m_uMethod == methodDeflate) {
        if (m_state == streamInflate && !IsTrackingBlocks()) {
            CheckForError(inflateReset(&m_stream));
        } else {
            EndStream();
            SetOpaque(&m_stream.opaque);
            // inflateInit2 may look at the input fields, so they are set before it.
            m_stream.next_in = Z_NULL;
            m_stream.avail_in = 0;
            CheckForError(inflateInit2(&m_stream, -MAX_WBITS));
            m_state = streamInflate;
        }
    }
    ZIP_ASSERT(m_pBuffer->GetSize() > 0);
    m_uTotalOut = 0;
    // Drops input left over from the entry before; the first Decompress then has to refill.
    m_stream.avail_in = 0;
}

bool CDeflateCompressor::Refill()
{
    // Limited to the entry's own bytes, so the read stops before whatever follows them. With a
    // buffer of 65536 and 70000 bytes left, the calls read 65536 and 4464, and the third returns
    // false.
    const ZIP_SIZE_TYPE n = std::min<ZIP_SIZE_TYPE>(m_pBuffer->GetSize(), m_uComprLeft);
    if (n == 0)
        return false;
    const auto size = static_cast<uint32_t>(n);
    m_pStorage->Read(m_pBuffer->m_pBuffer, size, false);
    // Each block is decrypted right after it is read, because the cipher's keys depend on all
    // bytes before it.
    if (m_pCryptograph)
        m_pCryptograph->Decode(m_pBuffer->m_pBuffer, size);
    m_uComprLeft -= n;
    m_stream.next_in = reinterpret_cast<Bytef*>(m_pBuffer->m_pBuffer);
    m_stream.avail_in = size;
    return true;
}

unsigned long CDeflateCompressor::Inflate(int flush, bool& ended)
{
    const uInt before = m_stream.avail_out;
    const int result = inflate(&m_stream, flush);
    const uInt produced = before - m_stream.avail_out;
    if (produced > 0) {
        // next_out already stands behind the new bytes, so the CRC starts that many bytes back.
        UpdateCrc(m_stream.next_out - produced, produced);
        m_uUncomprLeft -= produced;
        m_uTotalOut += produced;
    }
    ended = result == Z_STREAM_END;
    if (ended) {
        m_bDecompressionDone = true;
    } else if (result == Z_BUF_ERROR && before == 0) {
        // The stream goes on past the size the header declared.
        ThrowError(CZipException::badZipFile);
    } else {
        CheckForError(result);
    }
    return produced;
}

unsigned long CDeflateCompressor::Decompress(void* buffer, unsigned long size)
{
    // A size of 0 gives the same answer as the end of the entry.
    if (m_bDecompressionDone || size == 0)
        return 0;

    auto* out = static_cast<Bytef*>(buffer);
    // Never more than the header declared: a stream that would inflate
    // further stops here instead of filling the disk.
    unsigned long wanted = static_cast<unsigned long>(std::min<ZIP_SIZE_TYPE>(size, m_uUncomprLeft));
    unsigned long result = 0;

    if (m_uMethod != methodDeflate) {
        if (wanted == 0 && (m_uComprLeft > 0 || m_stream.avail_in > 0))
            ThrowError(CZipException::badZipFile);  // stored bytes beyond the declared size
        while (wanted > 0) {
            if (m_stream.avail_in == 0) {
                if (m_uComprLeft == 0)
                    ThrowError(CZipException::badZipFile);
                if (wanted >= m_pBuffer->GetSize()) {
                    // Large reads skip the work buffer.
                    const auto n = static_cast<uint32_t>(
                        std::min<ZIP_SIZE_TYPE>({wanted, m_uComprLeft, ZIP_SIZE_TYPE(1) << 30}));
                    // The bytes are decrypted in the caller's memory. The 1 GiB cap keeps n within
                    // 32 bits; a longer read takes another round.
                    m_pStorage->Read(out, n, false);
                    if (m_pCryptograph)
                        m_pCryptograph->Decode(reinterpret_cast<char*>(out), n);
                    m_uComprLeft -= n;
                    UpdateCrc(out, n);
                    out += n;
                    wanted -= n;
                    result += n;
                    m_uUncomprLeft -= n;
                    m_uTotalOut += n;
                    continue;
                }
                // The result needs no test: m_uComprLeft was just found to be above 0.
                Refill();
            }
            // What the caller has no room for stays in the work buffer, and next_in and avail_in
            // keep the place for the next call.
            const uInt n = static_cast<uInt>(std::min<unsigned long>(wanted, m_stream.avail_in));
            std::memcpy(out, m_stream.next_in, n);
            UpdateCrc(out, n);
            m_stream.next_in += n;
            m_stream.avail_in -= n;
            out += n;
            wanted -= n;
            result += n;
            m_uUncomprLeft -= n;
            m_uTotalOut += n;
        }
        return result;
    }

    // With all declared bytes out, what is left must be no more than the end of the stream.
    const bool drain = wanted == 0 && m_uComprLeft > 0;
    bool ended = false;
    // When draining, zlib gets no room, so it can only take in the end of the stream; if it has
    // more to put out, Inflate throws.
    while (wanted > 0 || (drain && m_uComprLeft > 0)) {
        if (m_stream.avail_in == 0 && !Refill())
            ThrowError(CZipException::badZipFile);  // the data ends inside the stream
        const uInt room = static_cast<uInt>(std::min(wanted, maxChunk));
        m_stream.next_out = out;
        m_stream.avail_out = room;
        const unsigned long produced = Inflate(Z_SYNC_FLUSH, ended);
        out += produced;
        wanted -= produced;
        result += produced;
        // A stream that ends early returns what it gave and leaves m_uUncomprLeft above 0; the
        // next call returns 0.
        if (ended)
            return result;
    }
    // The check of the stream's end waits for the call after the last bytes, so a caller must read
    // on until 0 to have it made.
    if (result > 0)
        return result;
    // The closing bits may still lie in the work buffer although all archive bytes were taken. One
    // call without room must reach the end of the stream.
    if (m_bCheckLastBlock) {
        m_stream.next_out = out;
        m_stream.avail_out = 0;
        Inflate(Z_SYNC_FLUSH, ended);
        if (!ended)
            ThrowError(CZipException::badZipFile);
    }
    return 0;
}

void CDeflateCompressor::FinishDecompression(bool)
{
    // Otherwise the stream stays open and InitDecompression resets it for the next entry.
    if (IsTrackingBlocks())
        EndStream();
    EmptyPtrList();
}

}  // namespace ZipArchiveLib
