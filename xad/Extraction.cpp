// Extracting one file or disk entry of a listed info.

#include "XadInternal.h"

namespace {

// The fields of the info that one extraction changes for its own use. They are put back afterwards
// so that the next call on the same info starts from the listed state.
struct Saved {
    char* password;
    uint32_t flags;
    Hook* progressHook;
};

Saved save(const xadArchiveInfo* ai) { return {ai->password, ai->flags, ai->progressHook}; }

void restore(xadArchiveInfo* ai, const Saved& s)
{
    ai->password = s.password;
    ai->flags = s.flags;
    ai->progressHook = s.progressHook;
}

// Closes the output, then restores. The order matters: xadFreeHookAccessA must still see
// XAIF_INPUT_OPEN, or it would close the input and wipe the info, and its closing message needs
// this call's progress hook.
int32_t endAccess(xadLibraryBase* base, xadArchiveInfo* ai, int32_t err, const Saved& saved)
{
    const TagItem end[] = {{XTAG_ERROR_CODE, uint64_t(uint32_t(err))}, {XTAG_END, 0}};
    xadFreeHookAccessA(base, ai, end);
    restore(ai, saved);
    return err;
}

// The one entry number of the call; 0 when it is missing or doubled.
uint32_t entryNumber(const TagItem* tags)
{
    if (xad::countTags(XTAG_ENTRY_NUMBER, tags) != 1)
        return 0;
    return xad::lastData(XTAG_ENTRY_NUMBER, 0, tags);
}

}  // namespace

namespace xad {

// Size 0 marks the index as absent. findFileEntry looks for at least 2, so it rebuilds after this.
void freeFileIndex(xadLibraryBase* base, xadArchiveInfo* ai)
{
    xadFreeObjectA(base, ai->fileIndex, nullptr);
    ai->fileIndex = nullptr;
    ai->fileIndexSize = 0;
}

// Looks an entry up through a table built on demand, indexed by entry number. It returns null for
// 0, for numbers not given out yet and for numbers that belong to disks.
xadFileInfo* findFileEntry(xadLibraryBase* base, xadArchiveInfo* ai, uint32_t number)
{
    if (!number || number > ai->lastEntryNumber)
        return nullptr;
    // Numbers are given out one by one to entries that exist, so the index
    // grows with the entries, never with what a header claims.
    const uint32_t size = ai->lastEntryNumber + 1;
    // A different size means entries were added since the table was built. Three entries need four
    // slots, as slot 0 stays unused.
    if (ai->fileIndexSize != size) {
        freeFileIndex(base, ai);
        ai->fileIndex = static_cast<xadFileInfo**>(xadAllocVec(base, uint64_t(size) * sizeof(xadFileInfo*), XMEMF_CLEAR));
        if (ai->fileIndex) {
            ai->fileIndexSize = size;
            for (xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
                if (fi->entryNumber < size && !ai->fileIndex[fi->entryNumber])
                    ai->fileIndex[fi->entryNumber] = fi;
        }
    }
    if (ai->fileIndex)
        return ai->fileIndex[number];
    // Reached when the table could not be allocated: slower, with the same result.
    for (xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
        if (fi->entryNumber == number)
            return fi;
    return nullptr;
}

}  // namespace xad

// Opens the output for one call, finds the entry, moves the input to its data and lets the client
// unpack. Once the access is open, each way out goes through endAccess, so the output is closed
// and the info restored.
int32_t xadFileUnArcA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    const xadClient* client = ai->client;
    if (!client || !(client->flags & (XCF_FILE_ARCHIVER | XCF_FILESYSTEM)))
        return XERR_BAD_PARAMETERS;
    const Saved saved = save(ai);
    // Marks the input as borrowed from the listing: xadGetHookAccessA then rejects another input,
    // and xadFreeHookAccessA leaves input and info standing.
    ai->flags |= XAIF_INPUT_OPEN;
    ai->flags |= (client->flags & XCF_FILE_ARCHIVER) ? XAIF_FILE_EXTRACT : XAIF_FS_FILE_EXTRACT;
    // On failure nothing is left open, since the function closes what it opened; only the saved
    // fields need to go back.
    if (int32_t err = xadGetHookAccessA(base, ai, tags)) {
        restore(ai, saved);
        return err;
    }

    xadFileInfo* entry = xad::findFileEntry(base, ai, entryNumber(tags));
    if (!entry || (entry->flags & (XFIF_DIRECTORY | XFIF_LINK)))
        return endAccess(base, ai, XERR_BAD_PARAMETERS, saved);
    // Nothing decrypts: an encrypted entry would only end in a misleading checksum error.
    if (entry->flags & XFIF_ENCRYPTED)
        return endAccess(base, ai, XERR_UNSUPPORTED, saved);

    ai->currentFile = entry;
    ai->currentDisk = nullptr;
    // accessWrite uses outputSize as its high-water mark, so a value left from an earlier entry
    // would suppress progress messages.
    ai->outputPosition = 0;
    ai->outputSize = 0;
    // Nothing to unpack, yet the output was already opened, so extracting an empty entry to a file
    // name still creates an empty file. An unknown size has to go to the client.
    if (!entry->size && !(entry->flags & XFIF_SIZE_UNKNOWN))
        return endAccess(base, ai, 0, saved);

    int32_t err = 0;
    if (entry->flags & XFIF_SEEK_DATA) {
        const uint64_t target = entry->dataPosition;
        // A backward distance wraps as unsigned and is turned back into a negative one by the
        // access function.
        if (target != ai->inputPosition)
            err = xadHookAccess(base, XAC_SEEK_INPUT, target - ai->inputPosition, nullptr, ai);
    }
    if (!err)
        err = client->unArchive ? client->unArchive(ai, base) : XERR_UNSUPPORTED;
    return endAccess(base, ai, err, saved);
}

// The counterpart of xadFileUnArcA for disks, with the addition that a caller may ask for part of
// the cylinders.
int32_t xadDiskUnArcA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags)
{
    const xadClient* client = ai->client;
    if (!client || !(client->flags & XCF_DISK_ARCHIVER))
        return XERR_BAD_PARAMETERS;
    const Saved saved = save(ai);
    ai->flags |= XAIF_INPUT_OPEN | XAIF_DISK_EXTRACT;
    if (int32_t err = xadGetHookAccessA(base, ai, tags)) {
        restore(ai, saved);
        return err;
    }

    const uint32_t number = entryNumber(tags);
    xadDiskInfo* entry = nullptr;
    // A missing or doubled entry number arrives as 0 and keeps the loop from starting, so it ends
    // as a bad parameter.
    for (xadDiskInfo* di = ai->diskInfo; di && number && !entry; di = di->next)
        if (di->entryNumber == number)
            entry = di;
    if (!entry)
        return endAccess(base, ai, XERR_BAD_PARAMETERS, saved);

    const uint32_t lows = xad::countTags(XTAG_LOW_CYLINDER, tags);
    const uint32_t highs = xad::countTags(XTAG_HIGH_CYLINDER, tags);
    const bool sectors = entry->flags & (XDIF_SECTORS | XDIF_SECTORS_ONLY);
    // Cylinder bounds mean nothing for an entry counted in sectors, and a bound given twice is
    // ambiguous.
    if (lows > 1 || highs > 1 || (sectors && (lows || highs)))
        return endAccess(base, ai, XERR_BAD_PARAMETERS, saved);
    // A bound not given falls back to the entry's own. For a disk of cylinders 0 to 79, 10 to 20
    // is accepted, while 10 to 80 and 20 to 10 are not.
    const uint32_t low = xad::lastData(XTAG_LOW_CYLINDER, entry->lowCylinder, tags);
    const uint32_t high = xad::lastData(XTAG_HIGH_CYLINDER, entry->highCylinder, tags);
    if (low < entry->lowCylinder || high > entry->highCylinder || low > high)
        return endAccess(base, ai, XERR_BAD_PARAMETERS, saved);

    // The chosen range is stored in the info, from where callprogressFN copies it into its
    // messages.
    ai->lowCylinder = low;
    ai->highCylinder = high;
    ai->currentDisk = entry;
    ai->currentFile = nullptr;
    ai->outputPosition = 0;
    ai->outputSize = 0;
    int32_t err = 0;
    if ((entry->flags & XDIF_SEEK_DATA) && entry->dataPosition != ai->inputPosition)
        err = xadHookAccess(base, XAC_SEEK_INPUT, entry->dataPosition - ai->inputPosition, nullptr, ai);
    if (!err)
        err = client->unArchive ? client->unArchive(ai, base) : XERR_UNSUPPORTED;
    return endAccess(base, ai, err, saved);
}
