// Opening and closing an info's input and output hooks from the caller's tags, and the
// access function through which clients read, write, copy and seek.

#include "XadInternal.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace xad {

// Sends one command to the input hook and copies the resulting position into the info, on failure
// too. Input commands go through here so that inputPosition agrees with what the hook last
// reported.
int32_t inputCommand(xadArchiveInfo* ai, uint32_t command)
{
    ai->inRequest.command = command;
    const auto err = int32_t(CallHookPkt(ai->inHook, ai, &ai->inRequest));
    ai->inputPosition = ai->inRequest.position;
    return err;
}

// The same for output. It leaves outputSize alone; accessWrite raises that.
int32_t outputCommand(xadArchiveInfo* ai, uint32_t command)
{
    ai->outRequest.command = command;
    const auto err = int32_t(CallHookPkt(ai->outHook, ai, &ai->outRequest));
    ai->outputPosition = ai->outRequest.position;
    return err;
}

// Adds a signed distance within 0 to limit. On false, position is unchanged.
bool movePosition(uint64_t& position, int64_t distance, uint64_t limit)
{
    if (position > limit)
        return false;
    if (distance < 0) {
        // Subtracting as unsigned gives the magnitude even for INT64_MIN, whose negation would
        // overflow a signed value.
        const uint64_t back = uint64_t(0) - uint64_t(distance);
        if (back > position)
            return false;
        position -= back;
    } else {
        // Compares with the room left, which cannot overflow: at 90 with limit 100, 10 passes and
        // 11 fails.
        if (uint64_t(distance) > limit - position)
            return false;
        position += uint64_t(distance);
    }
    return true;
}

}  // namespace xad

namespace {

// Upper bound of the buffer XAC_COPY allocates, however much is copied.
constexpr uint64_t kCopyStep = 51200;
constexpr uint64_t kAllOnes = ~uint64_t(0);

// Names the tags of which xadGetHookAccessA accepts at most one per call; a new kind of input
// needs a case here and in its switch.
bool isInputTag(uint32_t tag)
{
    switch (tag) {
    case XTAG_IN_FILE_NAME:
    case XTAG_IN_FILE_HANDLE:
    case XTAG_IN_MEMORY:
    case XTAG_IN_HOOK:
    case XTAG_IN_PARTS:
    case XTAG_IN_DISK_ARCHIVE:
    case XTAG_IN_STREAM: return true;
    default: return false;
    }
}

bool isOutputTag(uint32_t tag)
{
    switch (tag) {
    case XTAG_OUT_FILE_NAME:
    case XTAG_OUT_FILE_HANDLE:
    case XTAG_OUT_MEMORY:
    case XTAG_OUT_HOOK:
    case XTAG_OUT_STREAM: return true;
    default: return false;
    }
}

// Descriptor 0 is valid, so these tags are exempt from the check for null data.
bool isHandleTag(uint32_t tag) { return tag == XTAG_IN_FILE_HANDLE || tag == XTAG_OUT_FILE_HANDLE; }

// The skipped ranges in position order.
std::vector<xadSkipInfo> sortedSkips(const xadArchiveInfo* ai)
{
    std::vector<xadSkipInfo> skips;
    // Empty ranges hide nothing and would merely split reads, so they are dropped. Working on
    // copies leaves the client's list in its own order.
    for (const xadSkipInfo* s = ai->skipInfo; s; s = s->next)
        if (s->size)
            skips.push_back(*s);
    std::sort(skips.begin(), skips.end(),
              [](const xadSkipInfo& a, const xadSkipInfo& b) { return a.position < b.position; });
    return skips;
}

// Stops at the highest value instead of wrapping, so an oversized range reaches to the end rather
// than back to the front.
uint64_t rangeEnd(const xadSkipInfo& s)
{
    return s.size > kAllOnes - s.position ? kAllOnes : s.position + s.size;
}

int32_t seekInputBy(xadArchiveInfo* ai, int64_t distance)
{
    ai->inRequest.seekOffset = distance;
    return xad::inputCommand(ai, XHC_SEEK);
}

int32_t readInput(xadArchiveInfo* ai, uint64_t size, void* buffer)
{
    ai->inRequest.buffer = buffer;
    ai->inRequest.bufferSize = size;
    return xad::inputCommand(ai, XHC_READ);
}

// Reads size stream bytes, stepping over every skipped range on the way.
int32_t skipRead(xadArchiveInfo* ai, uint64_t size, uint8_t* buffer)
{
    // Sorted order carries both loops below: touching ranges are crossed one after the other, and
    // the first range ahead is the nearest.
    const std::vector<xadSkipInfo> skips = sortedSkips(ai);
    while (size) {
        for (const xadSkipInfo& s : skips) {
            const uint64_t end = rangeEnd(s);
            // seekInputBy updates inputPosition, so the next range is tested against the new
            // place. At 100, with ranges 100 to 120 and 120 to 130, this seeks by 20 and then by
            // 10.
            if (s.position <= ai->inputPosition && end > ai->inputPosition) {
                // A seek distance is signed, so a longer jump cannot be expressed.
                if (end - ai->inputPosition > uint64_t(INT64_MAX))
                    return XERR_READ_INPUT;
                if (int32_t err = seekInputBy(ai, int64_t(end - ai->inputPosition)))
                    return err;
            }
        }
        // Reads up to the next range at most. For 150 bytes from 0 with a range 100 to 120, it
        // reads 100, seeks over 20 and reads 50.
        uint64_t chunk = size;
        for (const xadSkipInfo& s : skips)
            if (s.position > ai->inputPosition) {
                chunk = std::min(chunk, s.position - ai->inputPosition);
                break;
            }
        if (int32_t err = readInput(ai, chunk, buffer))
            return err;
        buffer += chunk;
        size -= chunk;
    }
    return 0;
}

// Turns a distance in stream bytes into a distance in input bytes.
bool physicalDistance(const xadArchiveInfo* ai, int64_t distance, int64_t& physical)
{
    const std::vector<xadSkipInfo> skips = sortedSkips(ai);
    const uint64_t start = ai->inputPosition;
    uint64_t position = start;
    if (distance >= 0) {
        uint64_t left = uint64_t(distance);
        // Uses up the stream bytes before each range and hops over the range itself. From 0, a
        // distance of 150 with a range 100 to 120 leaves 50 after the hop and ends at 170.
        for (const xadSkipInfo& s : skips) {
            const uint64_t end = rangeEnd(s);
            if (end <= position)
                continue;
            if (s.position > position) {
                // A target exactly at the start of a range stays there; the next read with skips
                // does the hop. A distance of 0 from inside a range still moves to its end.
                if (left <= s.position - position)
                    break;
                left -= s.position - position;
            }
            position = end;
        }
        if (left > kAllOnes - position)
            return false;
        position += left;
        if (position - start > uint64_t(INT64_MAX))
            return false;
        physical = int64_t(position - start);
    } else {
        uint64_t left = uint64_t(0) - uint64_t(distance);
        // The mirror image, from the last range to the first. From 170 back by 150 uses 50 down to
        // 120, hops to 100, uses 100 more and ends at 0, so the physical distance is -170.
        for (auto it = skips.rbegin(); it != skips.rend(); ++it) {
            const uint64_t end = rangeEnd(*it);
            if (it->position >= position)
                continue;
            if (end < position) {
                if (left <= position - end)
                    break;
                left -= position - end;
            }
            position = it->position;
        }
        if (left > position)
            return false;
        position -= left;
        if (start - position > uint64_t(INT64_MAX))
            return false;
        // The check above keeps the magnitude within INT64_MAX, so negating it cannot overflow.
        physical = -int64_t(start - position);
    }
    return true;
}

// Each result is both start value and result: the caller sets it beforehand, and successive blocks
// continue from the previous one, which is how XAC_COPY gets one checksum over its pieces.
void updateCrcs(xadLibraryBase* base, const TagItem* tags, uint64_t size, const uint8_t* data)
{
    if (auto* crc16 = xad::tagPointer<uint16_t>(xad::lastTag(XTAG_CRC16_RESULT, tags))) {
        const auto polynomial = uint16_t(xad::lastData(XTAG_CRC16_ID, XCRC16_DEFAULT, tags));
        *crc16 = xadCalcCRC16(base, polynomial, *crc16, size, data);
    }
    if (auto* crc32 = xad::tagPointer<uint32_t>(xad::lastTag(XTAG_CRC32_RESULT, tags))) {
        const uint32_t polynomial = xad::lastData(XTAG_CRC32_ID, XCRC32_DEFAULT, tags);
        *crc32 = xadCalcCRC32(base, polynomial, *crc32, size, data);
    }
}

// Ranges count only when the client recorded some and this call asks for them; otherwise distances
// and sizes are plain input bytes.
bool useSkips(const xadArchiveInfo* ai, const TagItem* tags)
{
    return ai->skipInfo && xad::lastTag(XTAG_USE_SKIP_INFO, tags);
}

// Stream bytes left in the input: the input left less the skipped ranges ahead.
}  // namespace

uint64_t xad::inputLeft(const xadArchiveInfo* ai, bool skips)
{
    if (ai->inputPosition >= ai->inputSize)
        return 0;
    uint64_t left = ai->inputSize - ai->inputPosition;
    if (skips)
        for (const xadSkipInfo& s : sortedSkips(ai)) {
            // Clips the range to the part ahead of the position and inside the input. With size
            // 1000 at 100, ranges 50 to 150 and 900 to 1100 take 50 and 100 off the 900, leaving
            // 750.
            const uint64_t from = std::max(s.position, ai->inputPosition);
            const uint64_t to = std::min(rangeEnd(s), ai->inputSize);
            if (to > from)
                left -= std::min(left, to - from);
        }
    return left;
}

namespace {

int32_t accessRead(xadArchiveInfo* ai, uint64_t size, uint8_t* buffer, const TagItem* tags)
{
    const bool skips = useSkips(ai, tags);
    // However large the size a client passes, a read past the input fails before any work.
    if (size > xad::inputLeft(ai, skips))
        return XERR_READ_INPUT;
    return skips ? skipRead(ai, size, buffer) : readInput(ai, size, buffer);
}

// Passes one block to the output hook and, if the output grew, reports progress. The hook's answer
// can turn a successful write into XERR_USER_BREAK or XERR_SKIPPED.
int32_t accessWrite(xadLibraryBase* base, xadArchiveInfo* ai, uint64_t size, const uint8_t* buffer,
                    const TagItem* tags)
{
    ai->outRequest.buffer = const_cast<uint8_t*>(buffer);
    ai->outRequest.bufferSize = size;
    // The tags are lent to the hook for this one write, when sector labels are given, and
    // withdrawn afterwards so that the request keeps no pointer into the caller's list.
    ai->outRequest.tags = xad::tagPointer<const TagItem>(xad::lastTag(XTAG_SECTOR_LABELS, tags)) ? tags : nullptr;
    int32_t err = xad::outputCommand(ai, XHC_WRITE);
    ai->outRequest.tags = nullptr;
    // outputSize is the furthest position reached. Rewriting earlier bytes after a seek back does
    // not raise it and sends no progress message.
    if (ai->outputPosition > ai->outputSize) {
        ai->outputSize = ai->outputPosition;
        if (!err) {
            const uint32_t answer = callprogress(ai, 0, XPM_PROGRESS, base);
            if (!(answer & XPR_CONTINUE))
                err = XERR_USER_BREAK;
            else if (answer & XPR_SKIP)
                err = XERR_SKIPPED;
        }
    }
    return err;
}

}  // namespace

// Collects the tags, checks the combination, then opens the input and after it the output. A call
// may open either or both, and a failure while opening closes through xadFreeHookAccessA what this
// call had opened.
int32_t xadGetHookAccessA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    // The flag tags change this copy, and the info receives it just before the output is opened.
    uint32_t flags = ai->flags;
    const TagItem* input = nullptr;
    const TagItem* output = nullptr;
    const TagItem* inSize = nullptr;
    const TagItem* outSize = nullptr;
    const TagItem* progress = nullptr;
    int inputs = 0, outputs = 0;
    bool flagTags = false;
    bool nullData = false;
    const TagItem* walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        const uint32_t tag = item->ti_Tag;
        if (tag == XTAG_OVERWRITE || tag == XTAG_CREATE_FOLDERS || tag == XTAG_KEEP_PARTIAL) {
            const uint32_t flag = tag == XTAG_OVERWRITE         ? XAIF_OVERWRITE
                                  : tag == XTAG_CREATE_FOLDERS ? XAIF_CREATE_FOLDERS
                                                               : XAIF_KEEP_PARTIAL;
            // Tags are applied in order, so the last one for a flag decides, and a zero value
            // switches the flag off.
            flags = uint32_t(item->ti_Data) ? flags | flag : flags & ~flag;
            flagTags = true;
        } else if (tag == XTAG_PASSWORD) {
            ai->password = xad::tagPointer<char>(item);
        } else if (tag == XTAG_PROGRESS_HOOK) {
            progress = item;
        } else if (tag == XTAG_IN_SIZE) {
            inSize = item;
        } else if (tag == XTAG_OUT_SIZE) {
            outSize = item;
        } else if (isInputTag(tag)) {
            ++inputs;
            input = item;
            nullData |= !isHandleTag(tag) && !item->ti_Data;
        } else if (isOutputTag(tag)) {
            ++outputs;
            output = item;
            nullData |= !isHandleTag(tag) && !item->ti_Data;
        }
    }
    // These checks come before the first hook call, so a rejected combination leaves nothing to
    // close.
    if (inputs > 1 || outputs > 1 || inputs + outputs == 0 || nullData)
        return XERR_BAD_PARAMETERS;
    // During an extraction the input belongs to the listing and must not be replaced.
    if (inputs && (ai->flags & XAIF_INPUT_OPEN))
        return XERR_BAD_PARAMETERS;
    if ((outputs || flagTags) && (ai->flags & XAIF_NO_OUTPUT))
        return XERR_BAD_PARAMETERS;
    // A bare memory address carries no length, so the size has to come with it.
    if (input && input->ti_Tag == XTAG_IN_MEMORY && !inSize)
        return XERR_BAD_PARAMETERS;
    if (output && output->ti_Tag == XTAG_OUT_MEMORY && !outSize)
        return XERR_BAD_PARAMETERS;

    ai->progressHook = xad::tagPointer<Hook>(progress);
    // The hooks take the library base from the info, so it must be there before XHC_INIT.
    ai->base = base;

    if (input) {
        // -1 stands for no descriptor, so the file hook does not pick up a leftover one when the
        // input has a name.
        ai->inFileHandle = -1;
        switch (input->ti_Tag) {
        case XTAG_IN_MEMORY:
            ai->inHook = &base->inHookMemory;
            ai->inMemory = xad::tagPointer<const uint8_t>(input);
            break;
        case XTAG_IN_FILE_NAME:
            ai->inHook = &base->inHookFile;
            ai->inFileName = xad::tagPointer<const char>(input);
            break;
        case XTAG_IN_FILE_HANDLE:
            ai->inHook = &base->inHookFile;
            ai->inFileHandle = xad::tagHandle(input);
            break;
        case XTAG_IN_PARTS:
            ai->inHook = &base->inHookParts;
            ai->inParts = xad::tagPointer<const xadPart>(input);
            break;
        case XTAG_IN_DISK_ARCHIVE:
            ai->inHook = &base->inHookDiskArchive;
            ai->inDiskArchive = xad::tagPointer<const TagItem>(input);
            break;
        case XTAG_IN_STREAM:
            ai->inHook = &base->inHookStream;
            ai->inStream = xad::tagPointer<const TagItem>(input);
            break;
        default:
            ai->inHook = xad::tagPointer<Hook>(input);
            break;
        }
        ai->inGivenSize = inSize ? inSize->ti_Data : 0;
        ai->inputSize = inSize ? inSize->ti_Data : 0;
        int32_t err = xad::inputCommand(ai, XHC_INIT);
        // A given size is taken as it stands. Otherwise the hook is asked once it is open, and its
        // answer arrives in seekOffset.
        if (!err && !inSize) {
            err = xad::inputCommand(ai, XHC_FULL_SIZE);
            if (!err)
                ai->inputSize = uint64_t(ai->inRequest.seekOffset);
        }
        // Input opens only without XAIF_INPUT_OPEN, so this cleanup also clears the whole info.
        if (err) {
            const TagItem end[] = {{XTAG_ERROR_CODE, uint64_t(uint32_t(err))}, {XTAG_END, 0}};
            xadFreeHookAccessA(base, ai, end);
            return err;
        }
    }

    if (output) {
        ai->outFileHandle = -1;
        switch (output->ti_Tag) {
        case XTAG_OUT_MEMORY:
            ai->outHook = &base->outHookMemory;
            ai->outMemory = xad::tagPointer<uint8_t>(output);
            break;
        case XTAG_OUT_FILE_NAME:
            ai->outHook = &base->outHookFile;
            ai->outFileName = xad::tagPointer<const char>(output);
            break;
        case XTAG_OUT_FILE_HANDLE:
            ai->outHook = &base->outHookFile;
            ai->outFileHandle = xad::tagHandle(output);
            break;
        case XTAG_OUT_STREAM:
            ai->outHook = &base->outHookStream;
            ai->outStream = xad::tagPointer<const TagItem>(output);
            break;
        default:
            ai->outHook = xad::tagPointer<Hook>(output);
            break;
        }
        // Has to precede XHC_INIT, as the file hook reads the overwrite and folder flags while it
        // opens.
        ai->flags = flags;
        // All ones stands for an output without a given size.
        ai->outGivenSize = outSize ? outSize->ti_Data : kAllOnes;
        if (int32_t err = xad::outputCommand(ai, XHC_INIT)) {
            const TagItem end[] = {{XTAG_ERROR_CODE, uint64_t(uint32_t(err))}, {XTAG_END, 0}};
            xadFreeHookAccessA(base, ai, end);
            return err;
        }
    }
    return 0;
}

// Closes what xadGetHookAccessA opened. With XAIF_INPUT_OPEN set, just the output ends and the
// info lives on; without it, the input is closed too and the info is reset to empty.
void xadFreeHookAccessA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    const auto error = int32_t(xad::lastData(XTAG_ERROR_CODE, 0, tags));
    if (!(ai->flags & XAIF_INPUT_OPEN)) {
        if (ai->inHook)
            xad::inputCommand(ai, XHC_FREE);
        ai->inRequest = {};
    }
    if (!(ai->flags & XAIF_NO_OUTPUT) && ai->outHook) {
        // The abort must come first, while the hook still has the state it needs to remove a
        // partial file.
        if (error)
            xad::outputCommand(ai, XHC_ABORT);
        xad::outputCommand(ai, XHC_FREE);
        ai->outRequest = {};
        // With the hook gone, closing again sends no second XHC_FREE and no second closing
        // message.
        ai->outHook = nullptr;
        ai->outFileName = nullptr;
        ai->outMemory = nullptr;
        ai->outStream = nullptr;
        ai->outFileHandle = -1;
        if (error)
            callprogress(ai, uint32_t(error), XPM_ERROR, base);
        else
            callprogress(ai, 0, XPM_END, base);
    }
    if (!(ai->flags & XAIF_INPUT_OPEN)) {
        // The index is freed before the reset erases the pointer to it. The reset itself comes
        // last, because the closing messages above still need the progress hook.
        xad::freeFileIndex(base, ai);
        *ai = {};
    }
}

// The entry point for clients. For reads, writes and copies size is a byte count; for the two
// seeks it carries a signed distance in unsigned form.
int32_t xadHookTagAccessA(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai,
                          const TagItem* tags)
{
    // Relies on the commands being numbered in one run from XAC_READ to XAC_SEEK_OUTPUT. The
    // default case below can thus only be the output seek.
    if (command < XAC_READ || command > XAC_SEEK_OUTPUT)
        return XERR_UNSUPPORTED;
    const bool needsInput = command == XAC_READ || command == XAC_COPY || command == XAC_SEEK_INPUT;
    const bool needsOutput = command == XAC_WRITE || command == XAC_COPY || command == XAC_SEEK_OUTPUT;
    if (!ai || (needsInput && !ai->inHook) || (needsOutput && !ai->outHook))
        return XERR_BAD_PARAMETERS;
    // Sector labels belong to whole sectors of 512 bytes, so 1024 bytes pass and 1000 do not.
    if (xad::lastTag(XTAG_SECTOR_LABELS, tags) && size % 512)
        return XERR_BAD_PARAMETERS;
    auto* bytes = static_cast<uint8_t*>(buffer);

    switch (command) {
    case XAC_READ: {
        if (size && !bytes)
            return XERR_BAD_PARAMETERS;
        const int32_t err = accessRead(ai, size, bytes, tags);
        // Checksums cover successful transfers alone; after an error the caller's value is as it
        // was.
        if (!err)
            updateCrcs(base, tags, size, bytes);
        return err;
    }
    case XAC_WRITE: {
        if (size && !bytes)
            return XERR_BAD_PARAMETERS;
        const int32_t err = accessWrite(base, ai, size, bytes, tags);
        if (!err)
            updateCrcs(base, tags, size, bytes);
        return err;
    }
    case XAC_COPY: {
        // Checked for the whole copy beforehand, so an input that is too short fails before a byte
        // is written.
        if (size > xad::inputLeft(ai, useSkips(ai, tags)))
            return XERR_READ_INPUT;
        const uint64_t step = std::min(size, kCopyStep);
        // Asks for at least one byte, so a copy of size 0 does not look like a failed allocation.
        auto* chunk = static_cast<uint8_t*>(xadAllocVec(base, step ? step : 1, 0));
        if (!chunk)
            return XERR_OUT_OF_MEMORY;
        int32_t err = 0;
        while (size && !err) {
            // The last piece is what remains: 120000 bytes go as 51200, 51200 and 17600.
            const uint64_t n = std::min(size, step);
            err = accessRead(ai, n, chunk, tags);
            if (!err)
                err = accessWrite(base, ai, n, chunk, tags);
            if (!err)
                updateCrcs(base, tags, n, chunk);
            size -= n;
        }
        xadFreeObjectA(base, chunk, nullptr);
        return err;
    }
    case XAC_SEEK_INPUT: {
        auto distance = int64_t(size);
        // From here on distance counts input bytes, including the ranges it crosses.
        if (useSkips(ai, tags) && !physicalDistance(ai, distance, distance))
            return XERR_READ_INPUT;
        // The target is tried on a copy first, so a hook, including one the caller supplied, is
        // not asked to leave the input.
        uint64_t target = ai->inputPosition;
        if (!xad::movePosition(target, distance, ai->inputSize))
            return XERR_READ_INPUT;
        return seekInputBy(ai, distance);
    }
    default: {
        // No limit is tested here, because how far an output may move is for its hook to decide.
        ai->outRequest.seekOffset = int64_t(size);
        return xad::outputCommand(ai, XHC_SEEK);
    }
    }
}

// Without tags the call ignores skip ranges and updates no checksums, so its distances are input
// bytes.
int32_t xadHookAccess(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai)
{
    return xadHookTagAccessA(base, command, size, buffer, ai, nullptr);
}

uint32_t CallHookPkt(Hook* hook, void* object, void* message)
{
    // A missing hook or entry function becomes an error code, so callers need no check of their
    // own before sending a command.
    if (!hook || !hook->h_Entry)
        return XERR_BAD_PARAMETERS;
    return hook->h_Entry(hook, object, message);
}
