// xadIO: the buffered byte and bit reader/writer that clients decode through.
// The first error sticks: later reads answer 0 and later writes are dropped.

#include "XadInternal.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves decoded data between an archive and a client through two buffers. Reads take bytes through
// getFunc, which refills the input buffer from the archive when it runs out; the bit readers draw
// on the same function. Writes gather in the output buffer, and xadIOWriteBuf filters, stores and
// checksums them. inSize and outSize count the bytes still allowed, and both directions share one
// error. A full buffer is flushed only when another byte arrives, so the last bytes need a call to
// xadIOWriteBuf.
void recordError(xadIO* io, int32_t error)
{
    if (!io->error) {
        io->error = error;
        io->flags |= XIO_ERROR;
    }
}

void refill(xadIO* io)
{
    xadArchiveInfo* ai = io->archiveInfo;
    if (!ai) {
        recordError(io, XERR_DECRUNCHING);
        return;
    }
    if (!io->inBuffer) {
        recordError(io, XERR_BAD_PARAMETERS);
        return;
    }
    // A position at or past the end counts as nothing left; a plain subtraction would wrap to a
    // huge unsigned number.
    const uint64_t left = ai->inputPosition < ai->inputSize ? ai->inputSize - ai->inputPosition : 0;
    // With 500 bytes still allowed but 200 left in the archive, at most 200 are asked for. A count
    // of zero is a read error, not a quiet end.
    const uint64_t count = std::min({io->inSize, XIO_BUFFER_SIZE, left});
    if (!count) {
        recordError(io, XERR_READ_INPUT);
        return;
    }
    const TagItem tags[] = {{XTAG_USE_SKIP_INFO, 1}, {XTAG_END, 0}};
    if (int32_t err = xadHookTagAccessA(io->base, XAC_READ, count, io->inBuffer, ai, tags)) {
        recordError(io, err);
        return;
    }
    // The filter runs before any of these bytes is handed out. inBufferSize still has its old
    // value here, so a filter must go by the count it is given.
    if (io->inputFilter)
        io->inputFilter(io, count);
    io->inBufferSize = count;
    io->inBufferPos = 0;
}

}  // namespace

// Structure and buffers share one allocation, the input buffer first if both are wanted. The
// memory is cleared, so inSize and outSize start at 0 and must be set before any byte can pass.
xadIO* xadIOAlloc(uint32_t flags, xadArchiveInfo* ai, xadLibraryBase* base)
{
    uint64_t size = sizeof(xadIO);
    if (flags & XIO_IN_BUFFER)
        size += XIO_BUFFER_SIZE;
    if (flags & XIO_OUT_BUFFER)
        size += XIO_BUFFER_SIZE;
    auto* io = static_cast<xadIO*>(xadAllocVec(base, size, XMEMF_CLEAR));
    if (!io)
        return nullptr;
    uint8_t* next = reinterpret_cast<uint8_t*>(io + 1);
    io->archiveInfo = ai;
    io->base = base;
    io->flags = flags;
    io->getFunc = xadIOGetFunc;
    io->putFunc = xadIOPutFunc;
    if (flags & XIO_IN_BUFFER) {
        io->inBuffer = next;
        // A position equal to the size marks the buffer as used up, so the first read refills it.
        io->inBufferSize = io->inBufferPos = XIO_BUFFER_SIZE;
        next += XIO_BUFFER_SIZE;
    }
    if (flags & XIO_OUT_BUFFER) {
        io->outBuffer = next;
        io->outBufferSize = XIO_BUFFER_SIZE;
    }
    return io;
}

uint8_t xadIOGetFunc(xadIO* io)
{
    if (io->error)
        return 0;
    if (!io->inSize) {
        if (!(io->flags & XIO_IN_NO_END_ERROR))
            recordError(io, XERR_DECRUNCHING);
        return 0;
    }
    if (io->inBufferPos >= io->inBufferSize) {
        refill(io);
        if (io->error)
            return 0;
    }
    const uint8_t byte = io->inBuffer[io->inBufferPos++];
    // The end flag is raised with the last allowed byte, not by the read after it.
    if (--io->inSize == 0)
        io->flags |= XIO_IN_END;
    return byte;
}

uint8_t xadIOPutFunc(xadIO* io, uint8_t byte)
{
    if (io->error)
        return byte;
    if (!io->outSize) {
        if (!(io->flags & XIO_OUT_NO_END_ERROR))
            recordError(io, XERR_DECRUNCHING);
        return byte;
    }
    if (!io->outBuffer) {
        recordError(io, XERR_BAD_PARAMETERS);
        return byte;
    }
    // The full buffer is written out before the new byte is stored; if that fails, the byte is
    // dropped.
    if (io->outBufferPos >= io->outBufferSize && xadIOWriteBuf(io))
        return byte;
    io->outBuffer[io->outBufferPos++] = byte;
    if (--io->outSize == 0)
        io->flags |= XIO_OUT_END;
    return byte;
}

// Gives the result of one putFunc call per byte, but copies whole runs when the standard put
// function is in place.
void xadIOPutBytes(xadIO* io, const uint8_t* bytes, uint64_t count)
{
    // A client's own put function sees every byte, one call each.
    if (io->putFunc != xadIOPutFunc) {
        for (uint64_t i = 0; i < count; ++i)
            io->putFunc(io, bytes[i]);
        return;
    }
    uint64_t done = 0;
    while (done < count && !io->error) {
        if (!io->outSize) {
            // Past the end every byte is dropped alike: one call says what they do.
            xadIOPutFunc(io, bytes[done]);
            return;
        }
        if (!io->outBuffer || io->outBufferPos >= io->outBufferSize) {
            // The error, or the flush before the byte.
            xadIOPutFunc(io, bytes[done++]);
            continue;
        }
        // None of the three limits is zero here, so each round makes progress. For 100 bytes with
        // outSize 60 and room for 25, it copies 25, sends one through the flush, copies 34 and
        // then meets the end.
        const uint64_t n = std::min({count - done, io->outSize, io->outBufferSize - io->outBufferPos});
        std::memcpy(io->outBuffer + io->outBufferPos, bytes + done, n);
        io->outBufferPos += n;
        done += n;
        io->outSize -= n;
        if (!io->outSize)
            io->flags |= XIO_OUT_END;
    }
}

int32_t xadIOWriteBuf(xadIO* io)
{
    if (io->error)
        return io->error;
    if (!io->outBufferPos)
        return 0;
    // Filtering comes first, so the stored bytes and both checksums are of the filtered data.
    if (io->outputFilter)
        io->outputFilter(io, io->outBufferPos);
    // Without writing, the checksums are left alone too.
    if (!(io->flags & XIO_NO_WRITE)) {
        if (!io->archiveInfo) {
            recordError(io, XERR_DECRUNCHING);
        } else {
            const int32_t err = xadHookAccess(io->base, XAC_WRITE, io->outBufferPos, io->outBuffer, io->archiveInfo);
            if (!(io->flags & XIO_NO_CRC16))
                io->crc16 = xadCalcCRC16(io->base, XCRC16_DEFAULT, io->crc16, io->outBufferPos, io->outBuffer);
            if (!(io->flags & XIO_NO_CRC32))
                io->crc32 = xadCalcCRC32(io->base, XCRC32_DEFAULT, io->crc32, io->outBufferPos, io->outBuffer);
            if (err)
                recordError(io, err);
        }
    }
    // The buffer is emptied even after a failed write, so those bytes are not tried again.
    io->outBufferPos = 0;
    return io->error;
}

// Bits are gathered in 64 bits so that no shift reaches the width of the value.
uint32_t xadIOGetBitsLow(xadIO* io, uint8_t bits)
{
    if (!bits)
        return 0;
    if (bits > 32) {
        recordError(io, XERR_BAD_PARAMETERS);
        return 0;
    }
    uint64_t buffer = io->bitBuffer;
    unsigned count = io->bitCount;
    while (count < bits) {
        // New bytes go above the bits already held. Taking 3 bits from 0xB4 gives 4 and leaves
        // 0x16 as 5 bits for the next call.
        buffer |= uint64_t(io->getFunc(io)) << count;
        count += 8;
    }
    const uint32_t value = uint32_t(buffer & ((uint64_t(1) << bits) - 1));
    io->bitBuffer = uint32_t(buffer >> bits);
    io->bitCount = uint16_t(count - bits);
    return value;
}

uint32_t xadIOGetBitsHigh(xadIO* io, uint8_t bits)
{
    if (!bits)
        return 0;
    if (bits > 32) {
        recordError(io, XERR_BAD_PARAMETERS);
        return 0;
    }
    uint64_t buffer = io->bitBuffer;
    unsigned count = io->bitCount;
    while (count < bits) {
        // New bytes go below the bits already held. Taking 3 bits from 0xB4 gives 5 and leaves
        // 0x14 as 5 bits. The leftover is laid out differently from the low-first reader's, so the
        // two must not be mixed while bits remain.
        buffer = (buffer << 8) | io->getFunc(io);
        count += 8;
    }
    count -= bits;
    const uint32_t value = uint32_t((buffer >> count) & ((uint64_t(1) << bits) - 1));
    io->bitBuffer = uint32_t(buffer & ((uint64_t(1) << count) - 1));
    io->bitCount = uint16_t(count);
    return value;
}
