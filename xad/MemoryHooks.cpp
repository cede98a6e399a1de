// Input from and output to a memory block of a given size.

#include "XadInternal.h"

#include <cstring>

// The read position lives in the request, not in the archive, and moves only when a read or seek
// succeeds.
uint32_t InHookMem(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    switch (req->command) {
    case XHC_INIT:
        req->position = 0;
        return 0;
    case XHC_READ:
        // The first test keeps the subtraction from wrapping. Reads are whole or fail: with 100
        // bytes of input at position 90, 10 bytes pass and 11 do not.
        if (req->position > ai->inputSize || req->bufferSize > ai->inputSize - req->position)
            return XERR_READ_INPUT;
        if (req->bufferSize)
            std::memcpy(req->buffer, ai->inMemory + req->position, req->bufferSize);
        req->position += req->bufferSize;
        return 0;
    case XHC_SEEK: {
        // The move is made on a copy, so a failed seek leaves the request where it was.
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, ai->inputSize))
            return XERR_READ_INPUT;
        req->position = position;
        return 0;
    }
    // The hook allocates nothing, so there is nothing to release.
    case XHC_FREE:
    case XHC_ABORT:
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}

// Mirrors InHookMem for output. The block never grows: outGivenSize is its fixed capacity.
uint32_t OutHookMem(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    switch (req->command) {
    case XHC_INIT:
        req->position = 0;
        return 0;
    case XHC_WRITE:
        // A write that does not fit in full fails before a byte is copied.
        if (req->position > ai->outGivenSize || req->bufferSize > ai->outGivenSize - req->position)
            return XERR_WRITE_OUTPUT;
        if (req->bufferSize)
            std::memcpy(ai->outMemory + req->position, req->buffer, req->bufferSize);
        req->position += req->bufferSize;
        return 0;
    case XHC_SEEK: {
        uint64_t position = req->position;
        // The bound is the capacity of the block, not the amount written so far.
        if (!xad::movePosition(position, req->seekOffset, ai->outGivenSize))
            return XERR_WRITE_OUTPUT;
        req->position = position;
        return 0;
    }
    case XHC_FREE:
    case XHC_ABORT:
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}
