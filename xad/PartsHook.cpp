// Input from a chain of parts read as one stream: each part is opened through the
// hook of its own input kind, with its own request block.

#include "XadInternal.h"

#include <algorithm>

namespace {

// A chain longer than this is taken for a loop.
constexpr uint32_t kMostParts = 65536;

// Ties one part to its hook. The request block lives as long as the part, because its privateData
// and position carry the hook's state from one call to the next. start is the part's offset in the
// joined stream.
struct Part {
    Hook* hook;
    xadHookRequest request;
    uint32_t type;
    uint64_t data;
    uint64_t size;
    uint64_t start;
    bool open;
};

// Held by the request's privateData from XHC_INIT to XHC_FREE. count covers the parts already
// handed to their hooks, which during initParts may be fewer than were allocated.
struct Parts {
    uint32_t count;
    uint64_t total;
    Part* parts;
};

struct InputFields {
    int fileHandle;
    const char* fileName;
    const uint8_t* memory;
    uint64_t givenSize;
    uint64_t inputSize;
    const xadPart* parts;
    const TagItem* diskArchive;
    const TagItem* stream;
};

InputFields takeFields(const xadArchiveInfo* ai)
{
    return {ai->inFileHandle, ai->inFileName, ai->inMemory, ai->inGivenSize, ai->inputSize,
            ai->inParts,      ai->inDiskArchive, ai->inStream};
}

void putFields(xadArchiveInfo* ai, const InputFields& f)
{
    ai->inFileHandle = f.fileHandle;
    ai->inFileName = f.fileName;
    ai->inMemory = f.memory;
    ai->inGivenSize = f.givenSize;
    ai->inputSize = f.inputSize;
    ai->inParts = f.parts;
    ai->inDiskArchive = f.diskArchive;
    ai->inStream = f.stream;
}

// Sets the one source field that fits the part's type and leaves the others saying no input. An
// XTAG_IN_HOOK part sets none, since its data is the hook itself. A size of 0 means not yet known.
InputFields partFields(const Part& part)
{
    InputFields f{-1, nullptr, nullptr, part.size, part.size, nullptr, nullptr, nullptr};
    switch (part.type) {
    case XTAG_IN_FILE_NAME: f.fileName = reinterpret_cast<const char*>(uintptr_t(part.data)); break;
    case XTAG_IN_FILE_HANDLE: f.fileHandle = int(uint32_t(part.data)); break;
    case XTAG_IN_MEMORY: f.memory = reinterpret_cast<const uint8_t*>(uintptr_t(part.data)); break;
    case XTAG_IN_PARTS: f.parts = reinterpret_cast<const xadPart*>(uintptr_t(part.data)); break;
    case XTAG_IN_DISK_ARCHIVE: f.diskArchive = reinterpret_cast<const TagItem*>(uintptr_t(part.data)); break;
    case XTAG_IN_STREAM: f.stream = reinterpret_cast<const TagItem*>(uintptr_t(part.data)); break;
    default: break;
    }
    return f;
}

// Returns null for an unknown type and for an XTAG_IN_HOOK part with null data. initParts refuses
// both before it allocates anything.
Hook* partHook(xadLibraryBase* base, const xadPart* p)
{
    switch (p->type) {
    case XTAG_IN_FILE_NAME:
    case XTAG_IN_FILE_HANDLE: return &base->inHookFile;
    case XTAG_IN_MEMORY: return &base->inHookMemory;
    case XTAG_IN_PARTS: return &base->inHookParts;
    case XTAG_IN_DISK_ARCHIVE: return &base->inHookDiskArchive;
    case XTAG_IN_STREAM: return &base->inHookStream;
    case XTAG_IN_HOOK: return reinterpret_cast<Hook*>(uintptr_t(p->data));
    default: return nullptr;
    }
}

// Runs one part's hook with the part's input fields in the info for the call.
int32_t callsplitthook(xadArchiveInfo* ai, Part& part, uint32_t command)
{
    // The hook finds its source in ai, so the chain's own fields are put aside for the call. They
    // go back on failure too, or ai would go on describing one part instead of the whole chain.
    const InputFields saved = takeFields(ai);
    putFields(ai, partFields(part));
    part.request.command = command;
    const auto err = int32_t(CallHookPkt(part.hook, ai, &part.request));
    putFields(ai, saved);
    return err;
}

// Passes XHC_ABORT or XHC_FREE on to the opened parts. XHC_FREE also releases the memory, and does
// so after the hooks have run, because their request blocks lie inside state->parts. The caller
// must then clear privateData.
void closeParts(xadLibraryBase* base, xadArchiveInfo* ai, Parts* state, uint32_t command)
{
    for (uint32_t i = 0; i < state->count; ++i)
        if (state->parts[i].open)
            callsplitthook(ai, state->parts[i], command);
    if (command == XHC_FREE) {
        if (ai->volumeStarts)
            xadFreeObjectA(base, ai->volumeStarts, nullptr);
        ai->volumeStarts = nullptr;
        xadFreeObjectA(base, state->parts, nullptr);
        xadFreeObjectA(base, state, nullptr);
    }
}

int32_t initParts(xadLibraryBase* base, xadArchiveInfo* ai, xadHookRequest* req)
{
    uint32_t count = 0;
    for (const xadPart* p = ai->inParts; p; p = p->next) {
        if (++count > kMostParts || !partHook(base, p))
            return XERR_BAD_PARAMETERS;
        // Handle 0 is a valid number, but for the other types 0 would be a null pointer.
        if (p->type != XTAG_IN_FILE_HANDLE && !p->data)
            return XERR_BAD_PARAMETERS;
        // A memory block must come with its size; for other types 0 is allowed and the hook is
        // asked below.
        if (p->type == XTAG_IN_MEMORY && !p->size)
            return XERR_BAD_PARAMETERS;
    }
    if (!count)
        return XERR_BAD_PARAMETERS;
    auto* state = static_cast<Parts*>(xadAllocVec(base, sizeof(Parts), XMEMF_CLEAR));
    auto* parts = static_cast<Part*>(xadAllocVec(base, uint64_t(count) * sizeof(Part), XMEMF_CLEAR));
    // One slot more than there are parts, for the end of the last one: sizes 100 and 50 give 0,
    // 100, 150.
    auto* starts = static_cast<uint64_t*>(xadAllocVec(base, (uint64_t(count) + 1) * 8, XMEMF_CLEAR));
    if (!state || !parts || !starts) {
        xadFreeObjectA(base, state, nullptr);
        xadFreeObjectA(base, parts, nullptr);
        xadFreeObjectA(base, starts, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    state->parts = parts;
    req->privateData = state;
    req->position = 0;
    ai->volumeStarts = starts;
    uint32_t i = 0;
    for (const xadPart* p = ai->inParts; p; p = p->next, ++i) {
        Part& part = parts[i];
        part.hook = partHook(base, p);
        part.type = p->type;
        part.data = p->data;
        part.size = p->size;
        // Raised before the hook runs, so that closeParts reaches this part too if opening it
        // fails.
        state->count = i + 1;
        int32_t err = callsplitthook(ai, part, XHC_INIT);
        part.open = true;  // a hook that failed to open may still hold state to free
        if (!err && !part.size) {
            // The hook hands the full size back in seekOffset.
            err = callsplitthook(ai, part, XHC_FULL_SIZE);
            part.size = uint64_t(part.request.seekOffset);
        }
        // Written as a subtraction because the sum itself could wrap. A total that fits 64 bits
        // also keeps start + size from overflowing in readParts.
        if (!err && part.size > ~uint64_t(0) - state->total)
            err = XERR_READ_INPUT;
        if (err) {
            // This frees state, parts and starts together, so privateData must not keep pointing
            // at them.
            closeParts(base, ai, state, XHC_FREE);
            req->privateData = nullptr;
            return err;
        }
        part.start = state->total;
        starts[i] = part.start;
        state->total += part.size;
    }
    starts[count] = state->total;
    return 0;
}

int32_t readParts(xadArchiveInfo* ai, xadHookRequest* req, Parts* state)
{
    // Refuses a read that would pass the end before any byte is copied; the subtraction form
    // cannot overflow.
    if (req->position > state->total || req->bufferSize > state->total - req->position)
        return XERR_READ_INPUT;
    auto* out = static_cast<uint8_t*>(req->buffer);
    uint64_t position = req->position;
    uint64_t left = req->bufferSize;
    for (uint32_t i = 0; i < state->count && left; ++i) {
        Part& part = state->parts[i];
        // Skips parts that end at or before the position, empty ones included. With parts of 100
        // and 50 bytes, reading 20 at 90 takes 10 bytes at local 90 of the first, then 10 at local
        // 0 of the second.
        if (position >= part.start + part.size)
            continue;
        const uint64_t local = position - part.start;
        // Sequential reads find the part already in place. Otherwise the hook gets a relative
        // move: from 100 to 90 is -10.
        if (part.request.position != local) {
            part.request.seekOffset = int64_t(local) - int64_t(part.request.position);
            if (int32_t err = callsplitthook(ai, part, XHC_SEEK))
                return err;
        }
        const uint64_t n = std::min(left, part.size - local);
        part.request.buffer = out;
        part.request.bufferSize = n;
        if (int32_t err = callsplitthook(ai, part, XHC_READ))
            return err;
        out += n;
        position += n;
        left -= n;
    }
    // Stored after success alone. A failed read leaves the stream position as it was, and the next
    // read seeks any part that has moved meanwhile.
    req->position = position;
    return left ? XERR_READ_INPUT : 0;
}

}  // namespace

uint32_t InHookSplitted(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* state = static_cast<Parts*>(req->privateData);
    xadLibraryBase* base = ai->base;
    if (req->command == XHC_INIT)
        return uint32_t(initParts(base, ai, req));
    if (!state)
        return XERR_BAD_PARAMETERS;
    switch (req->command) {
    case XHC_READ:
        return uint32_t(readParts(ai, req, state));
    case XHC_SEEK: {
        // Moved in a copy, so a refused seek leaves the request's position unchanged.
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, state->total))
            return XERR_READ_INPUT;
        req->position = position;
        return 0;
    }
    case XHC_FULL_SIZE:
        req->seekOffset = int64_t(state->total);
        return 0;
    case XHC_ABORT:
        // State and parts stay allocated after an abort, so XHC_FREE must still follow.
        closeParts(base, ai, state, XHC_ABORT);
        return 0;
    case XHC_FREE:
        closeParts(base, ai, state, XHC_FREE);
        req->privateData = nullptr;
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}
