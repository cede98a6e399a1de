// Recognition, listing and releasing of an archive info.

#include "XadInternal.h"

#include <algorithm>
#include <cstring>

namespace {

struct ClientMasks {
    uint32_t exclude = 0;
    uint32_t require = 0;
};

// Where a mask tag is repeated, the last one replaces the earlier ones rather than adding to them.
// Without tags both masks stay 0 and every client passes.
ClientMasks readMasks(const TagItem* tags)
{
    ClientMasks m;
    const TagItem* walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        if (item->ti_Tag == XTAG_EXCLUDE_CLIENT_FLAGS)
            m.exclude = uint32_t(item->ti_Data);
        else if (item->ti_Tag == XTAG_REQUIRE_CLIENT_FLAGS)
            m.require = uint32_t(item->ti_Data);
    }
    // Done after the loop, because an exclude tag seen later would otherwise overwrite the added
    // bit.
    if (const TagItem* item = xad::lastTag(XTAG_NO_EXTERNAL_CLIENTS, tags); item && uint32_t(item->ti_Data))
        m.exclude |= XCF_EXTERNAL;
    return m;
}

bool passes(const xadClient* c, const ClientMasks& m)
{
    // No excluded bit may be set and all required bits must be. With require 6, a client with
    // flags 2 fails, since 2 & 6 is 2.
    return !(c->flags & m.exclude) && (c->flags & m.require) == m.require;
}

xadClient* clientById(xadLibraryBase* base, uint32_t id)
{
    for (xadClient* c = base->clients; c; c = c->next)
        if (c->identifier == id)
            return c;
    return nullptr;
}

// Returns a pointer into the path, not a copy: "dir/a.bin" gives "a.bin", while "dir/" has nothing
// after the slash and gives null.
const char* lastComponent(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return *name ? name : nullptr;
}

// Opens the input of a listing; the output side stays closed.
int32_t openInput(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    ai->flags |= XAIF_NO_OUTPUT;
    const int32_t err = xadGetHookAccessA(base, ai, tags);
    ai->flags &= ~XAIF_NO_OUTPUT;
    return err;
}

// Reads ahead, lets the clients judge the bytes and puts the input back where it was, so that the
// chosen client's getInfo reads from the same start.
int32_t recognise(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags, xadClient*& client)
{
    // The comparison keeps the unsigned subtraction from wrapping when the position lies past the
    // end.
    const uint64_t left = ai->inputPosition < ai->inputSize ? ai->inputSize - ai->inputPosition : 0;
    const uint64_t size = std::min(left, base->largestRecogSize);
    // Asks for at least one byte, so that an empty input isn't mistaken for a lack of memory.
    auto* buffer = static_cast<uint8_t*>(xadAllocVec(base, size ? size : 1, 0));
    if (!buffer)
        return XERR_OUT_OF_MEMORY;
    int32_t err = xadHookAccess(base, XAC_READ, size, buffer, ai);
    // Seeks are relative. The negative distance travels as its unsigned 64-bit form, so 128 bytes
    // back is passed as 2^64 - 128.
    if (!err)
        err = xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(-int64_t(size)), nullptr, ai);
    if (!err) {
        client = xadRecogFileA(base, size, buffer, tags);
        if (!client)
            err = XERR_UNKNOWN_FILETYPE;
    }
    xadFreeObjectA(base, buffer, nullptr);
    return err;
}

// Frees from fi up to, but not including, keep; a null keep means to the end of the list. The
// client's flags choose which parts are freed, so a client must set them only for what it
// allocated in this way.
void freeFileEntries(xadLibraryBase* base, xadFileInfo* fi, const xadFileInfo* keep, uint32_t clientFlags)
{
    while (fi && fi != keep) {
        // Read first, since the entry itself may be gone by the end of the pass.
        xadFileInfo* next = fi->next;
        if (clientFlags & XCF_FREE_FILE_EXTRAS) {
            // Special records form a chain whose first field is the link.
            void* special = fi->special;
            while (special) {
                void* after = *static_cast<void**>(special);
                xadFreeObjectA(base, special, nullptr);
                special = after;
            }
            fi->special = nullptr;
        }
        if (clientFlags & XCF_FREE_FILE_TEXTS) {
            // Only strings marked as owned are separate allocations. MacBinary, for one, sets
            // XFIF_OWN_NAME for the names it gets from MACname.
            if (fi->flags & XFIF_OWN_NAME)
                xadFreeObjectA(base, fi->fileName, nullptr);
            if (fi->flags & XFIF_OWN_LINK)
                xadFreeObjectA(base, fi->linkName, nullptr);
            if (fi->flags & XFIF_OWN_COMMENT)
                xadFreeObjectA(base, fi->comment, nullptr);
        }
        if (clientFlags & XCF_FREE_FILE_INFOS)
            xadFreeObjectA(base, fi, nullptr);
        fi = next;
    }
}

void freeDiskEntries(xadLibraryBase* base, xadArchiveInfo* ai, uint32_t clientFlags)
{
    xadDiskInfo* di = ai->diskInfo;
    while (di) {
        xadDiskInfo* next = di->next;
        xadTextInfo* ti = di->textInfo;
        // Text and record have separate flags. The text goes first because its pointer is in the
        // record.
        while (ti && (clientFlags & (XCF_FREE_TEXT_DATA | XCF_FREE_TEXT_INFOS))) {
            xadTextInfo* after = ti->next;
            if (clientFlags & XCF_FREE_TEXT_DATA)
                xadFreeObjectA(base, ti->text, nullptr);
            if (clientFlags & XCF_FREE_TEXT_INFOS)
                xadFreeObjectA(base, ti, nullptr);
            ti = after;
        }
        if (clientFlags & XCF_FREE_DISK_INFOS)
            xadFreeObjectA(base, di, nullptr);
        di = next;
    }
}

// The common exit once opening the input has been tried. Progress is reported before anything is
// freed, so the callback still sees the info. On error all that was listed is released and ai is
// reset, so the caller may list again with it.
int32_t finishListing(xadLibraryBase* base, xadArchiveInfo* ai, int32_t err)
{
    if (err)
        callprogress(ai, uint32_t(err), XPM_ERROR, base);
    else
        callprogress(ai, 0, XPM_INFO_END, base);
    // The name points into the caller's path and is only lent for the duration of the listing.
    ai->inputName = nullptr;
    if (err)
        xadFreeInfo(base, ai);
    return err;
}

// A listed info must be freed before it lists again; anything else would lose its entries.
bool alreadyListed(const xadArchiveInfo* ai) { return ai->inHook || ai->fileInfo || ai->diskInfo; }

}  // namespace

xadClient* xadRecogFileA(xadLibraryBase* base, uint64_t size, const void* buffer, const TagItem* tags)
{
    const ClientMasks masks = readMasks(tags);
    // The first client to accept wins, so list order is priority.
    for (xadClient* c = base->clients; c; c = c->next) {
        if (!(c->flags & (XCF_FILE_ARCHIVER | XCF_DISK_ARCHIVER)) || !c->recogData || !passes(c, masks))
            continue;
        // A client that needs more bytes than there are is passed over, unless it accepts short
        // data. With 40 bytes, a client asking for 128 is skipped; with XCF_SHORT_RECOG it is
        // called with size 40.
        if (c->recogSize > size && !(c->flags & XCF_SHORT_RECOG))
            continue;
        if (c->recogData(std::min(c->recogSize, size), static_cast<const uint8_t*>(buffer), base))
            return c;
    }
    return nullptr;
}

int32_t xadGetInfoA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    // Returns directly, because finishListing would free the listing that already exists.
    if (alreadyListed(ai))
        return XERR_BAD_PARAMETERS;
    int32_t err = openInput(base, ai, tags);
    if (!err && ai->inFileName)
        ai->inputName = const_cast<char*>(lastComponent(ai->inFileName));
    if (err)
        return finishListing(base, ai, err);

    xadClient* client = nullptr;
    if (const TagItem* force = xad::lastTag(XTAG_FORCE_CLIENT, tags))
        client = clientById(base, uint32_t(force->ti_Data));
    else
        err = recognise(base, ai, tags, client);
    if (!err && client) {
        // Set before getInfo, so that after a failure xadFreeInfo knows whose flags and free
        // function apply to the partial lists.
        ai->client = client;
        err = client->getInfo(ai, base);
    }
    return finishListing(base, ai, err);
}

int32_t xadGetDiskInfoA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    if (alreadyListed(ai))
        return XERR_BAD_PARAMETERS;
    // Without the tag the flag keeps the value the caller gave it.
    if (const TagItem* item = xad::lastTag(XTAG_NO_FILES_OK, tags))
        ai->flags = uint32_t(item->ti_Data) ? ai->flags | XAIF_NO_FILES_OK : ai->flags & ~XAIF_NO_FILES_OK;
    auto* start = xad::tagPointer<xadClient>(xad::lastTag(XTAG_DISK_CLIENT, tags));
    int32_t err = openInput(base, ai, tags);
    if (err)
        return finishListing(base, ai, err);

    ai->imageInfo = static_cast<xadImageInfo*>(xadAllocObjectA(base, XOBJ_IMAGE_INFO, nullptr));
    if (!ai->imageInfo)
        return finishListing(base, ai, XERR_OUT_OF_MEMORY);
    // The request must carry the record before the command is sent to the hook.
    ai->inRequest.imageInfo = ai->imageInfo;
    // If the hook can't describe the image, it is taken as 512-byte sectors from sector 0. An
    // input of 1474560 bytes gives 2880 sectors; a partial sector at the end is not counted.
    if (xad::inputCommand(ai, XHC_IMAGE_INFO)) {
        ai->imageInfo->sectorSize = 512;
        ai->imageInfo->firstSector = 0;
        ai->imageInfo->sectorCount = ai->imageInfo->totalSectors = uint32_t(ai->inputSize / 512);
    }
    // The caller's pointer is only compared with the registered clients until it is found among
    // them; after that the loop below may follow its links.
    if (start) {
        bool registered = false;
        for (xadClient* c = base->clients; c; c = c->next)
            registered |= c == start;
        if (!registered)
            return finishListing(base, ai, XERR_BAD_PARAMETERS);
    }
    const ClientMasks masks = readMasks(tags);
    // This value means "keep looking", and is also the result when no client fits. Success or a
    // different error ends the search.
    err = XERR_UNKNOWN_FILESYSTEM;
    for (xadClient* c = start ? start : base->clients; c && err == XERR_UNKNOWN_FILESYSTEM; c = c->next) {
        if (!(c->flags & XCF_FILESYSTEM) || !passes(c, masks) || !c->getInfo)
            continue;
        // An earlier client may have moved the input, so each one starts again from position 0.
        if (ai->inputPosition) {
            err = xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(-int64_t(ai->inputPosition)), nullptr, ai);
            if (err)
                break;
        }
        ai->client = c;
        err = c->getInfo(ai, base);
        // A client that declined must not have its flags or free function applied by xadFreeInfo.
        if (err == XERR_UNKNOWN_FILESYSTEM)
            ai->client = nullptr;
    }
    if (!err && !ai->fileInfo && !(ai->flags & XAIF_NO_FILES_OK))
        err = XERR_NO_FILES;
    return finishListing(base, ai, err);
}

// Releases in order: the client's own data, the lists its flags name, the image record, the input
// and the index. The final reset clears the pointers left over, which also lets ai pass
// alreadyListed again. With no client set, the lists are left alone.
void xadFreeInfo(xadLibraryBase* base, xadArchiveInfo* ai)
{
    if (!ai)
        return;
    if (const xadClient* c = ai->client) {
        if (c->free)
            c->free(ai, base);
        if (c->flags & XCF_FREE_SKIP_INFOS) {
            xadSkipInfo* s = ai->skipInfo;
            while (s) {
                xadSkipInfo* next = s->next;
                xadFreeObjectA(base, s, nullptr);
                s = next;
            }
            ai->skipInfo = nullptr;
        }
        if (c->flags & (XCF_FREE_FILE_EXTRAS | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS))
            freeFileEntries(base, ai->fileInfo, nullptr, c->flags);
        if (c->flags & (XCF_FREE_TEXT_DATA | XCF_FREE_TEXT_INFOS | XCF_FREE_DISK_INFOS))
            freeDiskEntries(base, ai, c->flags);
    }
    xadFreeObjectA(base, ai->imageInfo, nullptr);
    ai->imageInfo = nullptr;
    ai->flags |= XAIF_NO_OUTPUT;
    ai->flags &= ~XAIF_INPUT_OPEN;
    xadFreeHookAccessA(base, ai, nullptr);
    xad::freeFileIndex(base, ai);
    *ai = {};
}

// Walks the entries behind *after up to stop and frees those the verdict gives up. *after moves to
// the last entry kept before the first undecided one, so a later call resumes there. For A keep, B
// free, C undecided, D keep, it ends at A, and the next call asks about C and D again.
bool xadFreeFiles(xadLibraryBase* base, xadArchiveInfo* ai, xadFileInfo** after, const xadFileInfo* stop,
                  int (*verdict)(const xadFileInfo* fi, void* data), void* data)
{
    // Refuses clients that have their own free function or don't hand over their entries by flag,
    // since their memory can't be released one entry at a time here.
    const xadClient* c = ai ? ai->client : nullptr;
    if (!c || c->free || !(c->flags & XCF_FREE_FILE_INFOS) || !after || !verdict)
        return false;
    xadFileInfo* previous = *after;
    xadFileInfo** link = previous ? &previous->next : &ai->fileInfo;
    bool settled = true;
    bool freed = false;
    while (*link && *link != stop) {
        xadFileInfo* fi = *link;
        const int answer = verdict(fi, data);
        if (answer == XFILE_FREE) {
            *link = fi->next;
            // The tail falls back to the entry before, or to null when the list is now empty.
            if (ai->lastFile == fi)
                ai->lastFile = previous;
            if (ai->currentFile == fi)
                ai->currentFile = nullptr;
            // freeFileEntries follows next to the end, so the link is cut to free this entry
            // alone.
            fi->next = nullptr;
            freeFileEntries(base, fi, nullptr, c->flags);
            freed = true;
            // link stays put, because it already holds the following entry.
            continue;
        }
        if (answer != XFILE_KEEP)
            settled = false;
        else if (settled)
            *after = fi;
        previous = fi;
        link = &fi->next;
    }
    // The index by entry number would point into freed entries.
    if (freed)
        xad::freeFileIndex(base, ai);
    return true;
}
