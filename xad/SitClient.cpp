// Classic StuffIt archives: recognition, listing, and extraction of one fork.

#include "SitDecoders.h"
#include "XadClients.h"
#include "XadInternal.h"

#include <cstring>

namespace {

// Lists an archive by walking its entry headers in order, and later decodes one listed fork.
// Listing verifies the checksum of each header, turns it into a folder entry or into entries for
// the file's forks, and goes on behind the packed data. The current folder is a pointer carried
// through the loop, and its chain of parents is the nesting. Extraction takes the method, sizes
// and checksum from the fork entry, so listing has to come first.
constexpr uint64_t kArchiveHeader = 22;
constexpr uint64_t kEntryHeader = 112;
constexpr uint8_t kFolderStart = 32;
constexpr uint8_t kFolderEnd = 33;
// The method byte: the low four bits name the method; 0x80 marks an encrypted fork.
constexpr uint8_t kMethodMask = 0x0F;
constexpr uint8_t kEncrypted = 0x80;

using ForkPrivate = SITForkPrivate;

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// On entry `folder` is the parent. The name is built against it, so it is replaced only after the
// name and the parent link are set.
int32_t addFolder(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, uint32_t nameLength,
                  xadFileInfo*& folder)
{
    const uint8_t unknown[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    const uint16_t flags = xad::be16(h + 74);
    // The call without a buffer gives the room the comment needs, and the later one fills the
    // entry allocated with it. Both must get the same type bytes and flags.
    const uint32_t commentLength = SITmakecomment(unknown, flags, nullptr, 0, nullptr);
    // No private block is requested, because privateInfo of a folder holds its parent; in a fork
    // entry the same field points to a ForkPrivate.
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, 0);
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, folder, h + 3, nameLength, false, fi);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    SITmakecomment(unknown, flags, nullptr, 0, fi->comment);
    fi->flags |= XFIF_DIRECTORY | XFIF_OWN_NAME;
    fi->privateInfo = folder;  // the parent link, to leave the folder again
    xad::setMacDates(base, fi, xad::be32(h + 80), xad::be32(h + 76));
    folder = fi;
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, ai->inputPosition, XTAG_END);
}

struct Fork {
    uint8_t methodByte;
    uint32_t length;
    uint32_t packed;
    uint16_t crc;
    uint64_t position;
};

int32_t addFork(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, uint32_t nameLength,
                const xadFileInfo* folder, const Fork& fork, bool resource, bool withComment, uint64_t next,
                xadFileInfo*& added)
{
    const uint16_t flags = xad::be16(h + 74);
    const uint32_t commentLength = withComment ? SITmakecomment(h + 66, flags, nullptr, 0, nullptr) : 0;
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, sizeof(ForkPrivate));
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, folder, h + 3, nameLength, resource, fi);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    if (commentLength)
        SITmakecomment(h + 66, flags, nullptr, 0, fi->comment);
    // The mask keeps the index within the 16 names. A method byte of 0x8D gives method 13 on an
    // encrypted fork.
    const uint8_t method = fork.methodByte & kMethodMask;
    auto* priv = static_cast<ForkPrivate*>(fi->privateInfo);
    priv->crc = fork.crc;
    priv->method = method;
    fi->entryInfo = SITmethodNames[method];
    fi->flags |= XFIF_SEEK_DATA | XFIF_OWN_NAME | (resource ? XFIF_RESOURCE_FORK : XFIF_DATA_FORK);
    if (fork.methodByte & kEncrypted) {
        fi->flags |= XFIF_ENCRYPTED;
        ai->flags |= XAIF_ENCRYPTED;
    }
    fi->packedSize = fork.packed;
    // A stored fork may give no unpacked length: length 0 with 500 packed bytes and method 0 is
    // listed as 500 bytes. With another method, length 0 stays 0.
    fi->size = fork.length || method ? fork.length : fork.packed;
    fi->dataPosition = fork.position;
    xad::setMacDates(base, fi, xad::be32(h + 80), xad::be32(h + 76));
    added = fi;
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, next, XTAG_END);
}

// Packed resource data follows the header, then packed data-fork bytes. With start 1000 and packed
// sizes 300 and 200, the data fork lies at 1300 and the next header at 1500. The caller reads on
// from the input position, so success must leave it at `next`.
int32_t listFile(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, uint32_t nameLength,
                 const xadFileInfo* folder, uint64_t end)
{
    const uint64_t start = ai->inputPosition;
    const Fork resource{h[0], xad::be32(h + 84), xad::be32(h + 92), xad::be16(h + 100), start};
    const Fork data{h[1], xad::be32(h + 88), xad::be32(h + 96), xad::be16(h + 102), start + resource.packed};
    const uint64_t next = start + resource.packed + uint64_t(data.packed);
    if (next > end)
        return XERR_READ_INPUT;
    xadFileInfo* resourceEntry = nullptr;
    // The comment goes on one entry per file: the data fork's, or the resource fork's if there is
    // no data fork.
    if (resource.length)
        if (int32_t err = addFork(base, ai, h, nameLength, folder, resource, true, !data.length, data.position,
                                  resourceEntry))
            return err;
    if (!data.length && resource.length)
        // The file is complete, but packed data-fork bytes may still lie ahead.
        return next == ai->inputPosition ? 0 : xadHookAccess(base, XAC_SEEK_INPUT, next - ai->inputPosition, nullptr, ai);
    xadFileInfo* dataEntry = nullptr;
    // Reached for a file with two empty forks too, so an empty file still gets one entry.
    const int32_t err = addFork(base, ai, h, nameLength, folder, data, false, true, next, dataEntry);
    if (dataEntry && resourceEntry) {
        dataEntry->forkPartner = resourceEntry;
        resourceEntry->forkPartner = dataEntry;
    }
    return err;
}

}  // namespace

// "SIT!", "ST50", "STin" and "STi3" pass, "STx1" does not. The size test comes first, as the
// compare reads up to byte 13.
int SIT_RecogData(uint64_t size, const uint8_t* b, xadLibraryBase*)
{
    if (size < kArchiveHeader || std::memcmp(b + 10, "rLau", 4) != 0)
        return 0;
    if (std::memcmp(b, "SIT!", 4) == 0)
        return 1;
    if (b[0] != 'S' || b[1] != 'T')
        return 0;
    return (digit(b[2]) && digit(b[3])) || (b[2] == 'i' && (b[3] == 'n' || digit(b[3])));
}

int32_t SIT_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base)
{
    const uint64_t start = ai->inputPosition;
    uint8_t head[kArchiveHeader];
    int32_t err = xadHookAccess(base, XAC_READ, kArchiveHeader, head, ai);
    uint64_t end = ai->inputSize;
    if (!err && head[2] == 'i') {
        // Only the "STi" forms use the stored length. It can shorten the range but not extend it:
        // in an input of 1000 bytes from position 0, 900 ends the listing at 900, while 5000
        // leaves the end at 1000.
        const uint64_t length = xad::be32(head + 6);
        if (length < end - start)
            end = start + length;
    }
    xadFileInfo* folder = nullptr;
    while (!err) {
        const uint64_t position = ai->inputPosition;
        // Ending exactly at `end` is the normal finish; a rest of 1 to 111 bytes cannot hold a
        // header and counts as damage.
        if (position >= end || end - position < kEntryHeader) {
            if (position != end)
                err = XERR_CORRUPT_INPUT;
            break;
        }
        uint8_t h[kEntryHeader];
        if ((err = xadHookAccess(base, XAC_READ, kEntryHeader, h, ai)))
            break;
        // The checksum in bytes 110 and 111 covers the 110 bytes before them. It must be tested
        // before the loop below overwrites unprintable bytes at 66 to 73, which it covers.
        if (xadCalcCRC16(base, XCRC16_DEFAULT, 0, 110, h) != xad::be16(h + 110)) {
            err = XERR_WRONG_CHECKSUM;
            break;
        }
        for (int i = 66; i < 74; ++i)
            if (h[i] < 0x20 || h[i] > 0x7E)
                h[i] = '?';
        const uint32_t nameLength = h[2] > 83 ? 83 : h[2];
        if (h[0] == kFolderEnd || h[1] == kFolderEnd) {
            // Leaves the current folder; at the top level there is none to leave.
            if (folder)
                folder = static_cast<xadFileInfo*>(folder->privateInfo);
            continue;
        }
        if (h[0] == kFolderStart || h[1] == kFolderStart)
            err = addFolder(base, ai, h, nameLength, folder);
        else
            err = listFile(base, ai, h, nameLength, folder, end);
    }
    // Once an entry has been listed, a later error is only recorded in the archive info and the
    // call succeeds, so the entries found so far remain usable.
    if (err) {
        ai->flags |= XAIF_LIST_ERROR;
        ai->lastError = err;
        if (ai->fileInfo)
            return 0;
    }
    return err;
}

int32_t SIT_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base)
{
    const xadFileInfo* fi = ai->currentFile;
    const auto* priv = static_cast<const ForkPrivate*>(fi->privateInfo);
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER | XIO_OUT_BUFFER | XIO_NO_CRC32, ai, base);
    if (!io)
        return XERR_OUT_OF_MEMORY;
    // The decoders take these as the bytes still to read and to write, which is why a nonzero
    // outSize after decoding means a short fork.
    io->inSize = fi->packedSize;
    io->outSize = fi->size;
    int32_t err;
    // Listing accepts all 16 method numbers, so a fork with method 4 or 6, say, appears in the
    // list and fails only here.
    switch (priv->method) {
    case 0: err = SIT_stored(io); break;
    case 1: err = SIT_rle(io); break;
    case 2: err = SIT_lzw(io); break;
    case 3: err = SIT_huffman(io); break;
    case 5: err = SIT_lzah(io); break;
    case 8: err = SIT_mw(io); break;
    case 13: err = SIT_method13(io); break;
    case 15: err = SIT_Arsenic(io); break;
    case 14: err = SIT_method14(io); break;
    default: err = XERR_UNKNOWN_FORMAT; break;
    }
    if (!err)
        err = xadIOWriteBuf(io);
    // Several methods end on a code of their own, and method 15 checks its CRC-32 over what it
    // wrote: a stream that ends before the fork's size is a cut fork, whatever its check says.
    if (!err && io->outSize)
        err = XERR_DECRUNCHING;
    // Method 15 checks its own CRC-32.
    if (!err && priv->method != 15 && io->crc16 != priv->crc)
        err = XERR_WRONG_CHECKSUM;
    xadFreeObjectA(base, io, nullptr);
    return err;
}

// Indexed by the masked method number, so it needs all 16 places.
const char* const SITmethodNames[16] = {"NoComp", "RLE", "LZC", "Huffmann", "4",  "LZAH", "FixHuff",   "7",
                                        "MW",     "9",   "10",  "11",       "12", "TableHuff", "Installer", "Arsenic"};

xadClient SIT_Client = {&SIT5_Client,
                        XCLIENT_VERSION,
                        XCLIENT_MASTER_VERSION,
                        1,
                        13,
                        kArchiveHeader,
                        XCF_FILE_ARCHIVER | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS,
                        5033,
                        "StuffIt",
                        SIT_RecogData,
                        SIT_GetInfo,
                        SIT_UnArchive,
                        nullptr};
