// PackIt archives: "PMag" entries are stored, "PMa4" entries are one Huffman stream (the
// code of StuffIt method 3) holding the header, both forks and their CRC.

#include "SitDecoders.h"
#include "XadClients.h"
#include "XadInternal.h"

#include <cstring>

namespace {

// The 92 bytes covered by the header CRC plus the two bytes of that CRC.
constexpr uint64_t kHeader = 94;
// The name runs from byte 1 to byte 63, just before type and creator at 64.
constexpr uint32_t kLongestName = 63;

// With 100 data and 40 resource bytes, the data fork has 94 before and 42 after it, the resource
// fork 194 and 2. Either way the total is 236.
struct EntryPrivate {
    uint32_t skipBefore;  // decoded bytes before the fork, header included
    uint32_t skipAfter;   // decoded bytes after it, fork CRC included
    uint8_t marker;       // 'g' stored, '4' Huffman
};

// Keeps the first error, so a later one cannot hide the cause.
int32_t record(xadIO* io, int32_t error)
{
    if (!io->error) {
        io->error = error;
        io->flags |= XIO_ERROR;
    }
    return io->error;
}

// Measuring a "PMa4" entry: the header is kept, the rest counted off.
struct Measure {
    uint8_t header[kHeader];
    // Counts decoded header bytes while PackIt_Put runs; measure then overwrites it with the
    // packed length of the entry.
    uint64_t stored;
    uint64_t rest;
    bool inRest;
};
// The put callback has no parameter for its own state, so measure passes it here for the duration
// of the decoder call.
thread_local Measure* t_measure = nullptr;

// Takes decoded bytes one at a time. outSize first counts down the header and then, once the
// lengths are known, the forks and their CRC.
uint8_t PackIt_Put(xadIO* io, uint8_t byte)
{
    Measure& m = *t_measure;
    if (io->error || !io->outSize)
        return byte;
    if (!m.inRest) {
        m.header[m.stored++] = byte;
        if (--io->outSize)
            return byte;
        // The CRC must match before the fork lengths in the header are used.
        if (xad::crc1021(m.header, 92) != xad::be16(m.header + 92)) {
            record(io, XERR_WRONG_CHECKSUM);
            return byte;
        }
        m.inRest = true;
        // Added in 64 bits because two 32-bit lengths can exceed 32. The 2 is the fork CRC, so the
        // rest is never zero.
        m.rest = uint64_t(xad::be32(m.header + 76)) + xad::be32(m.header + 80) + 2;
        io->outSize = m.rest;
        return byte;
    }
    // The end flag is set here and not after the header, where the count also reaches zero for a
    // moment.
    if (--io->outSize == 0)
        io->flags |= XIO_OUT_END;
    return byte;
}

// Extracting one fork: the filter keeps only its bytes and checks the CRC of both forks.
struct Extract {
    // Bytes still due in each region, in stream order. The header is outside the fork CRC, before
    // and after are checked but not written, and write is both.
    uint64_t header, before, write, after;
    int crcBytes;
    uint16_t crcRead;
    uint16_t crc;
};
thread_local Extract* t_extract = nullptr;

// A buffer may cover several regions, and a region may span several buffers, so the counts in
// Extract carry over between calls.
void PackIt_Out(xadIO* io, uint64_t count)
{
    Extract& x = *t_extract;
    const uint8_t* p = io->outBuffer;
    const uint8_t* end = p + count;
    auto crcOver = [&](const uint8_t* from, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i)
            x.crc = uint16_t((x.crc << 8) ^ xadCRC_1021_crctable[(x.crc >> 8) ^ from[i]]);
    };
    // Takes what both the region and the buffer still have: with 94 due and 32 at hand it returns
    // 32 and leaves 62.
    auto take = [&](uint64_t& left) {
        const uint64_t n = left < uint64_t(end - p) ? left : uint64_t(end - p);
        left -= n;
        return n;
    };
    uint64_t n = take(x.header);
    p += n;
    n = take(x.before);
    crcOver(p, n);
    p += n;
    n = take(x.write);
    crcOver(p, n);
    // After an error nothing more is written, though the counting goes on.
    if (n && !io->error)
        if (int32_t err = xadHookAccess(io->base, XAC_WRITE, n, const_cast<uint8_t*>(p), io->archiveInfo))
            record(io, err);
    p += n;
    n = take(x.after);
    crcOver(p, n);
    p += n;
    // The two CRC bytes, high byte first, may fall into different buffers, so the comparison waits
    // until the second has arrived.
    while (p < end && x.crcBytes) {
        x.crcRead = uint16_t(x.crcRead << 8 | *p++);
        if (--x.crcBytes == 0 && x.crcRead != x.crc)
            record(io, XERR_WRONG_CHECKSUM);
    }
}

// Decodes a whole entry without writing it, as its packed length is found only by reaching the end
// of the stream.
int32_t measure(xadLibraryBase* base, xadArchiveInfo* ai, Measure& m)
{
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER | XIO_NO_CRC16 | XIO_NO_CRC32, ai, base);
    if (!io)
        return XERR_OUT_OF_MEMORY;
    const uint64_t available = ai->inputSize - ai->inputPosition;
    io->inSize = available;
    // Just the header is asked for at first; PackIt_Put raises the count once it has read the
    // lengths.
    io->outSize = kHeader;
    io->outBuffer = m.header;
    io->putFunc = PackIt_Put;
    t_measure = &m;
    int32_t err = SIT_huffman(io);
    t_measure = nullptr;
    // Output still due means that the stream ended too soon.
    if (!err && io->outSize)
        err = XERR_DECRUNCHING;
    // What the decoder consumed is the input offered less what it left.
    m.stored = available - io->inSize;
    xadFreeObjectA(base, io, nullptr);
    return err;
}

// Builds and adds the entry for one fork. Both forks of a file point at the same stored bytes and
// differ in what is skipped around them.
int32_t addFork(xadLibraryBase* base, xadArchiveInfo* ai, const uint8_t* h, uint64_t start, uint64_t stored,
                uint8_t marker, bool resource, bool withComment, bool grouped, xadFileInfo*& added)
{
    const uint32_t dataLength = xad::be32(h + 76), resourceLength = xad::be32(h + 80);
    const uint16_t flags = xad::be16(h + 72);
    const uint32_t commentLength = withComment ? SITmakecomment(h + 64, flags, nullptr, 0, nullptr) : 0;
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, sizeof(EntryPrivate));
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    // The length byte is capped so that the name cannot run into type and creator: 200 is read as
    // 63.
    fi->fileName = MACname(base, nullptr, h + 1, h[0] > kLongestName ? kLongestName : h[0], resource);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    if (commentLength)
        SITmakecomment(h + 64, flags, nullptr, 0, fi->comment);
    auto* priv = static_cast<EntryPrivate*>(fi->privateInfo);
    priv->skipBefore = uint32_t(kHeader) + (resource ? dataLength : 0);
    priv->skipAfter = resource ? 2 : resourceLength + 2;
    priv->marker = marker;
    fi->entryInfo = marker == 'g' ? "NoComp" : "Huffmann";
    fi->flags = XFIF_SEEK_DATA | XFIF_OWN_NAME | (resource ? XFIF_RESOURCE_FORK : XFIF_DATA_FORK);
    // The resource fork is added last, so it closes the group.
    if (grouped) {
        fi->flags |= XFIF_GROUPED | (resource ? XFIF_END_OF_GROUP : 0);
        fi->groupPackedSize = stored;
    }
    fi->size = resource ? resourceLength : dataLength;
    // The size of the whole entry, since either fork is reached by decoding from its start.
    fi->packedSize = stored;
    fi->dataPosition = start;
    xad::setMacDates(base, fi, xad::be32(h + 88), xad::be32(h + 84));
    added = fi;
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, start + stored, XTAG_END);
}

// Starts just after the four-byte marker and leaves the input just after the entry, where GetInfo
// expects the next marker.
int32_t listEntry(xadLibraryBase* base, xadArchiveInfo* ai, uint8_t marker)
{
    const uint64_t start = ai->inputPosition;
    uint8_t h[kHeader];
    uint64_t stored = 0;
    if (marker == 'g') {
        if (int32_t err = xadHookAccess(base, XAC_READ, kHeader, h, ai))
            return err;
        if (xad::crc1021(h, 92) != xad::be16(h + 92))
            return XERR_WRONG_CHECKSUM;
        // With 100 data and 40 resource bytes this is 94 + 100 + 40 + 2 = 236.
        stored = kHeader + uint64_t(xad::be32(h + 76)) + xad::be32(h + 80) + 2;
        if (stored > ai->inputSize - start)
            return XERR_READ_INPUT;
    } else {
        Measure m{};
        if (int32_t err = measure(base, ai, m))
            return err;
        std::memcpy(h, m.header, kHeader);
        stored = m.stored;
    }
    const uint32_t dataLength = xad::be32(h + 76), resourceLength = xad::be32(h + 80);
    xadFileInfo* data = nullptr;
    xadFileInfo* resource = nullptr;
    const bool both = dataLength && resourceLength;
    // An empty fork gets no entry. If both are empty nothing is listed, but the input still moves
    // past the entry.
    if (dataLength)
        if (int32_t err = addFork(base, ai, h, start, stored, marker, false, true, both, data))
            return err;
    if (resourceLength) {
        // The comment goes on the data fork, and on the resource fork only when that stands alone.
        if (int32_t err = addFork(base, ai, h, start, stored, marker, true, !data, both, resource))
            return err;
        if (data) {
            data->forkPartner = resource;
            resource->forkPartner = data;
        }
    }
    // Reading has stopped after the header or wherever measuring left it, so the seek covers the
    // remaining distance.
    const uint64_t next = start + stored;
    return next == ai->inputPosition ? 0 : xadHookAccess(base, XAC_SEEK_INPUT, next - ai->inputPosition, nullptr, ai);
}

}  // namespace

// The size is tested before the bytes are read. Any digit is recognised here, while listing
// accepts just 'g' and '4'.
int PackIt_RecogData(uint64_t size, const uint8_t* b, xadLibraryBase*)
{
    return size >= 4 && std::memcmp(b, "PMa", 3) == 0 && (b[3] == 'g' || (b[3] >= '0' && b[3] <= '9'));
}

int32_t PackIt_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base)
{
    int32_t err = 0;
    // The first comparison keeps the subtraction from wrapping. Fewer than four bytes left end the
    // list without an error, even without "PEnd".
    while (!err && ai->inputPosition <= ai->inputSize && ai->inputSize - ai->inputPosition >= 4) {
        uint8_t marker[4];
        if ((err = xadHookAccess(base, XAC_READ, 4, marker, ai)))
            break;
        if (std::memcmp(marker, "PEnd", 4) == 0)
            break;
        if (std::memcmp(marker, "PMa", 3) != 0 || (marker[3] != 'g' && marker[3] != '4'))
            err = XERR_UNKNOWN_FORMAT;
        else
            err = listEntry(base, ai, marker[3]);
    }
    // Entries found before the error stay usable: the list is flagged and success returned. With
    // no entry listed, the error itself is returned.
    if (err && ai->fileInfo) {
        ai->flags |= XAIF_LIST_ERROR;
        ai->lastError = err;
        return 0;
    }
    return err;
}

// Runs the entire entry through PackIt_Out for either marker, so that the CRC over both forks can
// be checked even though one fork is written.
int32_t PackIt_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base)
{
    const xadFileInfo* fi = ai->currentFile;
    const auto* priv = static_cast<const EntryPrivate*>(fi->privateInfo);
    if (priv->marker != 'g' && priv->marker != '4')
        return XERR_UNKNOWN_FORMAT;
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER | XIO_OUT_BUFFER | XIO_NO_CRC16 | XIO_NO_CRC32 | XIO_NO_WRITE, ai, base);
    if (!io)
        return XERR_OUT_OF_MEMORY;
    // The private counts include the header and the CRC, which Extract tracks separately, so they
    // are taken off: a resource fork after 100 data bytes has 194 - 94 = 100 before it.
    Extract x{kHeader, priv->skipBefore - kHeader, fi->size, priv->skipAfter - 2u, 2, 0, 0};
    io->inSize = fi->packedSize;
    io->outSize = uint64_t(priv->skipBefore) + fi->size + priv->skipAfter;
    io->outputFilter = PackIt_Out;
    t_extract = &x;
    if (priv->marker == '4')
        SIT_huffman(io);
    else
        SIT_stored(io);
    int32_t err = xadIOWriteBuf(io);
    // CRC bytes still due mean that the output ended before the check could be made.
    if (!err && x.crcBytes)
        err = XERR_DECRUNCHING;
    // The state is a local variable, so the pointer must not outlive this call.
    t_extract = nullptr;
    xadFreeObjectA(base, io, nullptr);
    return err;
}

xadClient PackIt_Client = {nullptr,
                           XCLIENT_VERSION,
                           XCLIENT_MASTER_VERSION,
                           1,
                           13,
                           4,
                           XCF_FILE_ARCHIVER | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS,
                           5038,
                           "PackIt",
                           PackIt_RecogData,
                           PackIt_GetInfo,
                           PackIt_UnArchive,
                           nullptr};
