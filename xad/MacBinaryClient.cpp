// MacBinary I, II and III files, and sequences of them with folder headers. The forks are
// stored, so extraction copies them.

#include "XadClients.h"
#include "XadInternal.h"

#include <cstring>

namespace {

// Both the size of a header and the block size to which forks and comments are padded.
constexpr uint64_t kHeader = 128;

// Byte 65 starts the file type; folder records carry "fold" there.
bool isFolderHeader(const uint8_t* h) { return h[0] == 1 && std::memcmp(h + 65, "fold", 4) == 0; }

// A folder end has no name; it fails recognition, so it is taken before it.
bool isFolderEnd(const uint8_t* h) { return isFolderHeader(h) && h[1] == 0; }

// Rounds up to whole blocks: 300 gives 384, 256 stays 256 and 0 stays 0.
uint64_t padded(uint64_t length) { return (length + kHeader - 1) / kHeader * kHeader; }

// Moves on from a fork or comment of the given length: padded to 128 bytes, except where
// it reaches the end of the input.
uint64_t after(const xadArchiveInfo* ai, uint64_t start, uint64_t length)
{
    // With start 128, length 300 and an input of 450 bytes, the padded end of 512 is cut to 450,
    // so a last fork without padding is accepted.
    const uint64_t end = start + padded(length);
    return end > ai->inputSize ? ai->inputSize : end;
}

// Adds one fork as an entry of its own, starting at the current input position. The caller must
// therefore add forks in stored order, data before resource.
int32_t addFork(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, const xadFileInfo* folder,
                uint32_t length, bool resource, uint32_t commentLength, uint16_t flags, xadFileInfo*& added)
{
    added = nullptr;
    const uint64_t start = ai->inputPosition;
    // The start is checked first, so the subtraction can't wrap, and a fork longer than the rest
    // of the input is refused.
    if (start > ai->inputSize || length > ai->inputSize - start)
        return XERR_READ_INPUT;
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, 0);
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, folder, h + 2, h[1], resource, fi);
    if (!fi->fileName) {
        // The entry is not in the list yet, so nobody else would free it.
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    if (commentLength)
        SITmakecomment(h + 65, flags, nullptr, 0, fi->comment);
    fi->flags |= XFIF_SEEK_DATA | XFIF_OWN_NAME | (resource ? XFIF_RESOURCE_FORK : XFIF_DATA_FORK);
    fi->size = fi->packedSize = length;
    fi->dataPosition = start;
    xadConvertDates(base, XTAG_DATE_1904, xad::be32(h + 95), XTAG_GET_DATE_RECORD, &fi->modificationDate, XTAG_END);
    added = fi;
    // Leaves the input behind the fork and its padding, where the next fork, comment or header
    // begins.
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, after(ai, start, length), XTAG_END);
}

// folder is the parent on entry and the new folder on return, so entries that follow are named
// beneath it.
int32_t addFolder(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, xadFileInfo*& folder)
{
    xadFileInfo* fi = xad::newMacEntry(base, 0, 0);
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, folder, h + 2, h[1], false, fi);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    fi->flags |= XFIF_DIRECTORY | XFIF_OWN_NAME;
    fi->privateInfo = folder;  // the parent link, to close the folder again
    xadConvertDates(base, XTAG_DATE_1904, xad::be32(h + 95), XTAG_GET_DATE_RECORD, &fi->modificationDate, XTAG_END);
    folder = fi;
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, ai->inputPosition, XTAG_END);
}

int32_t listFile(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, int version, const xadFileInfo* folder)
{
    // The low flag byte exists only from version 2 on. Bytes 0x21 and 0x04 give 0x2104, but 0x2100
    // in a version 1 file.
    const auto flags = uint16_t(h[73] << 8 | (version >= 2 ? h[101] : 0));
    // Called without a buffer to get the length; addFork calls it again to write the text.
    const uint32_t commentLength = SITmakecomment(h + 65, flags, nullptr, 0, nullptr);
    const uint32_t dataLength = xad::be32(h + 83);
    const uint32_t resourceLength = xad::be32(h + 87);
    xadFileInfo* data = nullptr;
    xadFileInfo* resource = nullptr;
    if (dataLength)
        if (int32_t err = addFork(base, ai, h, folder, dataLength, false, commentLength, flags, data))
            return err;
    if (resourceLength) {
        // The comment is attached once, to the data fork if there is one.
        if (int32_t err = addFork(base, ai, h, folder, resourceLength, true, data ? 0 : commentLength, flags, resource))
            return err;
        if (data) {
            data->forkPartner = resource;
            resource->forkPartner = data;
        }
    }
    const uint16_t comment = version >= 2 ? xad::be16(h + 99) : 0;
    // The seek is relative, so the distance is passed. From 512, a 20-byte comment moves 128 bytes
    // on to 640, or less if the input ends sooner.
    if (comment)
        return xadHookAccess(base, XAC_SEEK_INPUT, after(ai, ai->inputPosition, comment) - ai->inputPosition, nullptr,
                             ai);
    return 0;
}

}  // namespace

// Returns the MacBinary version, 1 to 3, or 0 for no match. GetInfo uses it again on each header
// that isn't a folder end.
int MacBinary_RecogData(uint64_t size, const uint8_t* h, xadLibraryBase*)
{
    if (size < kHeader)
        return 0;
    if (h[0] > 1 || h[1] < 1 || h[1] > 63 || h[74] || h[82])
        return 0;
    // Versions 2 and 3 store a checksum of the first 124 bytes; the "mBIN" mark tells 3 from 2.
    if (xad::crc1021(h, 124) == xad::be16(h + 124))
        return std::memcmp(h + 102, "mBIN", 4) == 0 ? 3 : 2;
    // Folder records are accepted only with a matching checksum.
    if (h[0] == 1)
        return 0;
    // Version 1 has no checksum, so plausibility decides: forks of at most 16777215 bytes, no
    // control characters in type and creator, and no zero byte in the name.
    if (xad::be32(h + 83) > 0xFFFFFF || xad::be32(h + 87) > 0xFFFFFF)
        return 0;
    for (int i = 65; i < 73; ++i)
        if (h[i] < 32)
            return 0;
    for (int i = 0; i < h[1]; ++i)
        if (!h[2 + i])
            return 0;
    return 1;
}

int32_t MacBinary_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base)
{
    xadFileInfo* folder = nullptr;
    int32_t err = 0;
    // Fewer than 128 bytes left can't hold a header and end the listing without an error.
    while (!err && ai->inputPosition <= ai->inputSize && ai->inputSize - ai->inputPosition >= kHeader) {
        uint8_t h[kHeader];
        if ((err = xadHookAccess(base, XAC_READ, kHeader, h, ai)))
            break;
        if (isFolderEnd(h)) {
            // Goes back to the parent; an end with no open folder is ignored.
            if (folder)
                folder = static_cast<xadFileInfo*>(folder->privateInfo);
            continue;
        }
        const int version = MacBinary_RecogData(kHeader, h, base);
        if (!version)
            err = XERR_UNKNOWN_FORMAT;
        else if (isFolderHeader(h))
            err = addFolder(base, ai, h, folder);
        else
            err = listFile(base, ai, h, version, folder);
    }
    // Entries found before the error are kept. Returning the error would make finishListing free
    // them, so it is recorded in ai and 0 is returned.
    if (err && ai->fileInfo) {
        ai->flags |= XAIF_LIST_ERROR;
        ai->lastError = err;
        return 0;
    }
    return err;
}

int32_t MacBinary_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base)
{
    // Copies from the current position, so the input must already stand at the entry's
    // dataPosition.
    return xadHookAccess(base, XAC_COPY, ai->currentFile->size, nullptr, ai);
}

// No free function is given, so xadFreeInfo releases names and entries by these flags, and
// xadFreeFiles can drop single entries.
xadClient MacBinary_Client = {&PackIt_Client,
                              XCLIENT_VERSION,
                              XCLIENT_MASTER_VERSION,
                              1,
                              13,
                              kHeader,
                              XCF_FILE_ARCHIVER | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS,
                              5036,
                              "MacBinary",
                              MacBinary_RecogData,
                              MacBinary_GetInfo,
                              MacBinary_UnArchive,
                              nullptr};
