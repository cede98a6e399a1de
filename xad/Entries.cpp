// Services for clients while they list: adding entries and calling the progress hook.

#include "XadInternal.h"

#include <strings.h>

namespace {

// Moves the input to where the client's next header starts, if the tags name a place. The
// difference is unsigned and wraps for a backward move: from 1000 to 400 it is 2^64 - 600, which
// xadHookTagAccessA reads as -600.
int32_t moveToDataPosition(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    const TagItem* position = xad::lastTag(XTAG_DATA_POSITION, tags);
    if (!position)
        return 0;
    // With skip ranges in use even a distance of 0 goes through, since the position may lie inside
    // a range that has to be stepped over.
    if (position->ti_Data == ai->inputPosition && !xad::lastTag(XTAG_USE_SKIP_INFO, tags))
        return 0;
    return xadHookTagAccessA(base, XAC_SEEK_INPUT, position->ti_Data - ai->inputPosition, nullptr, ai, tags);
}

// True only for a strictly later name, ignoring case, so a folder is placed behind those with an
// equal name and arrival order is kept.
bool nameAfter(const xadFileInfo* a, const xadFileInfo* b)
{
    return strcasecmp(a->fileName ? a->fileName : "", b->fileName ? b->fileName : "") > 0;
}

void insertFile(xadArchiveInfo* ai, xadFileInfo* entry, bool sortedFolders)
{
    entry->next = nullptr;
    if (sortedFolders && (entry->flags & XFIF_DIRECTORY)) {
        // Folders go into the leading run of folders, in name order.
        xadFileInfo** link = &ai->fileInfo;
        // Stops at the first later folder or the first entry that is no folder. With folders a and
        // c before file x, folder b lands between a and c, and folder d directly before x.
        while (*link && ((*link)->flags & XFIF_DIRECTORY) && !nameAfter(*link, entry))
            link = &(*link)->next;
        entry->next = *link;
        *link = entry;
        // Only an entry that became the tail moves lastFile; otherwise the next append would cut
        // off what follows.
        if (!entry->next)
            ai->lastFile = entry;
        return;
    }
    if (ai->lastFile)
        ai->lastFile->next = entry;
    else
        ai->fileInfo = entry;
    ai->lastFile = entry;
}

}  // namespace

int32_t xadAddFileEntryA(xadLibraryBase* base, xadFileInfo* entry, xadArchiveInfo* ai, const TagItem* tags)
{
    if (!entry || !ai)
        return XERR_BAD_PARAMETERS;
    // Files and disks share this counter, so a number identifies one entry across both lists.
    // Counting up before use leaves 0 free to mean no entry.
    entry->entryNumber = ++ai->lastEntryNumber;
    const TagItem* sorted = xad::lastTag(XTAG_SORTED_FOLDERS, tags);
    insertFile(ai, entry, sorted && uint32_t(sorted->ti_Data));

    xadFileInfo* current = ai->currentFile;
    // The progress message takes its entry from currentFile, so the new one is put there for the
    // call and the previous one returned afterwards.
    ai->currentFile = entry;
    const uint32_t answer = callprogress(ai, 0, XPM_NEW_ENTRY, base);
    ai->currentFile = current;
    // A refusal ends the listing with an error, but the entry is already linked and numbered and
    // stays so.
    if (!(answer & XPR_CONTINUE))
        return XERR_USER_BREAK;
    return moveToDataPosition(base, ai, tags);
}

// Works as for files, except that disks are always appended, whatever XTAG_SORTED_FOLDERS says.
int32_t xadAddDiskEntryA(xadLibraryBase* base, xadDiskInfo* entry, xadArchiveInfo* ai, const TagItem* tags)
{
    if (!entry || !ai)
        return XERR_BAD_PARAMETERS;
    entry->entryNumber = ++ai->lastEntryNumber;
    entry->next = nullptr;
    if (ai->lastDisk)
        ai->lastDisk->next = entry;
    else
        ai->diskInfo = entry;
    ai->lastDisk = entry;

    xadDiskInfo* current = ai->currentDisk;
    ai->currentDisk = entry;
    const uint32_t answer = callprogress(ai, 0, XPM_NEW_ENTRY, base);
    ai->currentDisk = current;
    if (!(answer & XPR_CONTINUE))
        return XERR_USER_BREAK;
    return moveToDataPosition(base, ai, tags);
}

// Asks the progress hook and returns its answer bits. Without a hook or memory for the message the
// answer is a bare XPR_CONTINUE, which grants neither overwriting nor folder creation.
uint32_t callprogressFN(xadArchiveInfo* ai, uint32_t status, uint32_t mode, char** name, xadLibraryBase* base)
{
    if (!ai->progressHook)
        return XPR_CONTINUE;
    auto* pi = static_cast<xadProgressInfo*>(xadAllocObjectA(base, XOBJ_PROGRESS_INFO, nullptr));
    if (!pi)
        return XPR_CONTINUE;
    pi->mode = mode;
    pi->client = ai->client;
    pi->diskInfo = ai->currentDisk;
    pi->fileInfo = ai->currentFile;
    pi->currentSize = ai->outputSize;
    pi->lowCylinder = ai->lowCylinder;
    pi->highCylinder = ai->highCylinder;
    if (mode == XPM_ERROR)
        pi->error = int32_t(status);
    else
        pi->status = status;
    if (name)
        pi->fileName = *name;
    const uint32_t answer = CallHookPkt(ai->progressHook, nullptr, pi);
    // A new name becomes the caller's to free when the caller passed name; otherwise nobody could
    // receive it and it is released here.
    if (name)
        *name = pi->newName ? pi->newName : *name;
    else if (pi->newName)
        xadFreeObjectA(base, pi->newName, nullptr);
    xadFreeObjectA(base, pi, nullptr);
    return answer;
}

uint32_t callprogress(xadArchiveInfo* ai, uint32_t value, uint32_t mode, xadLibraryBase* base)
{
    return callprogressFN(ai, value, mode, nullptr, base);
}
