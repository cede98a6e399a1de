// Input and output through another archive info: reads, writes and seeks become
// accesses on that info.

#include "XadInternal.h"

namespace {

// Lives in req->privateData from XHC_INIT to XHC_FREE. The six items hold up to five forwarded
// tags and the end mark.
struct Stream {
    xadArchiveInfo* other;
    TagItem tags[6];
};

// Only the last item of each forwarded tag is kept. The items are copied but not what they point
// to, so CRC result pointers have to stay valid while the hook is in use.
int32_t initStream(xadLibraryBase* base, const TagItem* list, xadHookRequest* req)
{
    auto* other = xad::tagPointer<xadArchiveInfo>(xad::lastTag(XTAG_ARCHIVE_INFO, list));
    if (!other)
        return XERR_BAD_PARAMETERS;
    auto* stream = static_cast<Stream*>(xadAllocVec(base, sizeof(Stream), XMEMF_CLEAR));
    if (!stream)
        return XERR_OUT_OF_MEMORY;
    stream->other = other;
    int n = 0;
    for (uint32_t tag : {XTAG_USE_SKIP_INFO, XTAG_CRC16_ID, XTAG_CRC32_ID, XTAG_CRC16_RESULT, XTAG_CRC32_RESULT})
        if (const TagItem* item = xad::lastTag(tag, list))
            stream->tags[n++] = *item;
    // The cleared block does not end the list by itself, since XTAG_END is not zero.
    stream->tags[n].ti_Tag = XTAG_END;
    req->privateData = stream;
    req->position = 0;
    return 0;
}

// Clearing the pointer makes later commands answer XERR_BAD_PARAMETERS until another XHC_INIT.
void freeStream(xadLibraryBase* base, xadHookRequest* req)
{
    xadFreeObjectA(base, req->privateData, nullptr);
    req->privateData = nullptr;
}

}  // namespace

uint32_t InHookStream(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* stream = static_cast<Stream*>(req->privateData);
    xadLibraryBase* base = ai->base;
    // Has to come before the null check, as this command creates the stream.
    if (req->command == XHC_INIT)
        return uint32_t(initStream(base, ai->inStream, req));
    if (!stream)
        return XERR_BAD_PARAMETERS;
    switch (req->command) {
    case XHC_READ: {
        // Testing the position first keeps the subtraction from wrapping. With 100 bytes of input
        // at position 90, a request for 20 exceeds the 10 left and fails whole, with no partial
        // read.
        if (req->position > ai->inputSize || req->bufferSize > ai->inputSize - req->position)
            return XERR_READ_INPUT;
        if (int32_t err = xadHookTagAccessA(base, XAC_READ, req->bufferSize, req->buffer, stream->other, stream->tags))
            return uint32_t(err);
        req->position += req->bufferSize;
        return 0;
    }
    case XHC_SEEK: {
        // Works on a copy, so a seek that is out of range or refused by the other info leaves
        // req->position as it was.
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, ai->inputSize))
            return XERR_READ_INPUT;
        if (int32_t err = xadHookTagAccessA(base, XAC_SEEK_INPUT, uint64_t(req->seekOffset), nullptr, stream->other,
                                            stream->tags))
            return uint32_t(err);
        req->position = position;
        return 0;
    }
    case XHC_FULL_SIZE: {
        // The tag's presence counts here, not its value, and it matters only when the other info
        // has skip entries.
        const bool skips = xad::lastTag(XTAG_USE_SKIP_INFO, stream->tags) && stream->other->skipInfo;
        req->seekOffset = int64_t(xad::inputLeft(stream->other, skips));
        return 0;
    }
    case XHC_FREE:
        freeStream(base, req);
        return 0;
    case XHC_ABORT:
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}

uint32_t OutHookStream(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* stream = static_cast<Stream*>(req->privateData);
    xadLibraryBase* base = ai->base;
    // Same setup as for input, but from the outStream list.
    if (req->command == XHC_INIT)
        return uint32_t(initStream(base, ai->outStream, req));
    if (!stream)
        return XERR_BAD_PARAMETERS;
    switch (req->command) {
    case XHC_WRITE: {
        // The limit is outGivenSize, and the position moves only after the other info has accepted
        // the whole buffer.
        if (req->position > ai->outGivenSize || req->bufferSize > ai->outGivenSize - req->position)
            return XERR_WRITE_OUTPUT;
        if (int32_t err = xadHookTagAccessA(base, XAC_WRITE, req->bufferSize, req->buffer, stream->other, stream->tags))
            return uint32_t(err);
        req->position += req->bufferSize;
        return 0;
    }
    case XHC_SEEK: {
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, ai->outGivenSize))
            return XERR_WRITE_OUTPUT;
        // The signed offset travels in the unsigned size argument, so -5 arrives as 2^64 - 5.
        if (int32_t err = xadHookTagAccessA(base, XAC_SEEK_OUTPUT, uint64_t(req->seekOffset), nullptr, stream->other,
                                            stream->tags))
            return uint32_t(err);
        req->position = position;
        return 0;
    }
    case XHC_FREE:
        freeStream(base, req);
        return 0;
    case XHC_ABORT:
        return 0;
    // XHC_FULL_SIZE ends up here too; only the input hook answers it.
    default:
        return XERR_UNSUPPORTED;
    }
}
