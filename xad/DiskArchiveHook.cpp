// Input from a disk image inside another archive: the image is listed as a disk entry
// and extracted into memory at the first read.

#include "XadInternal.h"

#include <cstring>

namespace {

// State of one open disk image input, kept in the request's privateData from XHC_INIT to XHC_FREE.
// inner is owned here, disk points into the list inner holds, and image stays null until a read
// succeeds in loading it.
struct DiskImage {
    xadArchiveInfo* inner;
    xadDiskInfo* disk;
    uint64_t size;
    uint8_t* image;
};

bool countedInSectors(const xadDiskInfo* d) { return d->flags & (XDIF_SECTORS | XDIF_SECTORS_ONLY); }

// The image size by the disk's geometry; false when the geometry cannot describe one.
bool imageSize(const xadDiskInfo* d, uint64_t& size)
{
    if (!d->sectorSize)
        return false;
    if (countedInSectors(d)) {
        size = uint64_t(d->totalSectors) * d->sectorSize;
    } else {
        if (d->highCylinder < d->lowCylinder)
            return false;
        // Both cylinder bounds are inclusive, so 0 to 79 gives 80. Widening first keeps the + 1
        // from wrapping at the top of the 32-bit range.
        const uint64_t cylinders = uint64_t(d->highCylinder) - d->lowCylinder + 1;
        const uint64_t perCylinder = uint64_t(d->cylinderSectors) * d->sectorSize;
        // Dividing finds an overflow before the product is formed. A cylinder of zero bytes skips
        // the division and ends as size 0, which the last line rejects.
        if (perCylinder && cylinders > ~uint64_t(0) / perCylinder)
            return false;
        size = cylinders * perCylinder;
    }
    return size != 0;
}

// Also takes a half-built state from a failed initImage. The inner info has to be closed before
// its object is released.
void freeImage(xadLibraryBase* base, DiskImage* d)
{
    if (d->inner) {
        xadFreeInfo(base, d->inner);
        xadFreeObjectA(base, d->inner, nullptr);
    }
    xadFreeObjectA(base, d->image, nullptr);
    xadFreeObjectA(base, d, nullptr);
}

// Hands the state to the request as the last step. After a failure privateData is therefore still
// what it was, and whatever was built has already been released here.
int32_t initImage(xadLibraryBase* base, xadArchiveInfo* ai, xadHookRequest* req)
{
    auto* d = static_cast<DiskImage*>(xadAllocVec(base, sizeof(DiskImage), XMEMF_CLEAR));
    if (!d)
        return XERR_OUT_OF_MEMORY;
    d->inner = static_cast<xadArchiveInfo*>(xadAllocObjectA(base, XOBJ_ARCHIVE_INFO, nullptr));
    if (!d->inner) {
        freeImage(base, d);
        return XERR_OUT_OF_MEMORY;
    }
    // The same tag list serves twice: here it names the input of the inner archive, and below it
    // supplies the number of the wanted disk.
    if (int32_t err = xadGetInfoA(base, d->inner, ai->inDiskArchive)) {
        freeImage(base, d);
        return err;
    }
    // Takes the first disk in the list numbered at or above the wanted one. With files 1 and 2 and
    // a disk 3, asking for 1, or for nothing, selects disk 3.
    const uint32_t wanted = xad::lastData(XTAG_ENTRY_NUMBER, 0, ai->inDiskArchive);
    for (xadDiskInfo* disk = d->inner->diskInfo; disk && !d->disk; disk = disk->next)
        if (disk->entryNumber >= wanted)
            d->disk = disk;
    // An archive without disks counts as corrupt input, while a number beyond the last disk is the
    // caller's mistake.
    int32_t err = 0;
    if (!d->inner->diskInfo)
        err = XERR_CORRUPT_INPUT;
    else if (!d->disk)
        err = XERR_BAD_PARAMETERS;
    else if (!imageSize(d->disk, d->size))
        err = XERR_CORRUPT_INPUT;
    if (err) {
        freeImage(base, d);
        return err;
    }
    req->privateData = d;
    req->position = 0;
    return 0;
}

// Extracts the whole image in one go. On failure the buffer is dropped and image is null again, so
// a later read starts a new extraction instead of serving partial data.
int32_t loadImage(xadLibraryBase* base, DiskImage* d)
{
    d->image = static_cast<uint8_t*>(xadAllocVec(base, d->size, XMEMF_CLEAR));
    if (!d->image)
        return XERR_OUT_OF_MEMORY;
    const int32_t err = xadDiskUnArc(base, d->inner, XTAG_OUT_MEMORY, d->image, XTAG_OUT_SIZE, d->size,
                                     XTAG_ENTRY_NUMBER, d->disk->entryNumber, XTAG_END);
    if (err) {
        xadFreeObjectA(base, d->image, nullptr);
        d->image = nullptr;
    }
    return err;
}

}  // namespace

uint32_t InHookDiskArc(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* d = static_cast<DiskImage*>(req->privateData);
    xadLibraryBase* base = ai->base;
    if (req->command == XHC_INIT)
        return uint32_t(initImage(base, ai, req));
    if (!d)
        return XERR_BAD_PARAMETERS;
    switch (req->command) {
    case XHC_READ:
        // Written as a subtraction so that position plus size cannot overflow. With size 1000 and
        // position 900, 100 bytes pass and 101 fail. It precedes loading, so an impossible read
        // costs no extraction.
        if (req->position > d->size || req->bufferSize > d->size - req->position)
            return XERR_READ_INPUT;
        if (!d->image)
            if (int32_t err = loadImage(base, d))
                return uint32_t(err);
        // A read of zero bytes may come with a null buffer, which memcpy must not be given.
        if (req->bufferSize)
            std::memcpy(req->buffer, d->image + req->position, req->bufferSize);
        req->position += req->bufferSize;
        return 0;
    case XHC_SEEK: {
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, d->size))
            return XERR_READ_INPUT;
        req->position = position;
        return 0;
    }
    case XHC_FULL_SIZE:
        // The answer travels back in seekOffset, where xadGetHookAccessA picks it up as the input
        // size.
        req->seekOffset = int64_t(d->size);
        return 0;
    case XHC_IMAGE_INFO: {
        xadImageInfo* info = req->imageInfo;
        if (!info)
            return XERR_BAD_PARAMETERS;
        const xadDiskInfo* disk = d->disk;
        info->sectorSize = disk->sectorSize;
        // The division cannot hit zero, because imageSize rejected a zero sector size during
        // XHC_INIT.
        info->sectorCount = uint32_t(d->size / disk->sectorSize);
        if (countedInSectors(disk)) {
            info->firstSector = 0;
            info->totalSectors = disk->totalSectors;
        } else {
            // The image begins at lowCylinder, so its first sector is counted from the start of
            // the full disk: low cylinder 2 with 22 sectors per cylinder gives 44. Without a
            // stated total, high cylinder 79 gives 80 * 22 = 1760.
            info->firstSector = disk->lowCylinder * disk->cylinderSectors;
            info->totalSectors = disk->totalSectors ? disk->totalSectors
                                                    : (disk->highCylinder + 1) * disk->cylinderSectors;
        }
        return 0;
    }
    case XHC_FREE:
        freeImage(base, d);
        // With the pointer cleared, a second XHC_FREE stops at the null check above.
        req->privateData = nullptr;
        return 0;
    case XHC_ABORT:
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}
