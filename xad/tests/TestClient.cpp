/*
 * Gives the library three small clients for a made-up archive format, and the tests short ways to
 * build, list and extract such archives. Container writes the records that readHeader parses:
 * kind, flags, name length, name, size and a check byte, with the data stored unpacked behind
 * them. testBase opens the library and registers the clients; from then on the library reaches the
 * recognition functions, getInfo and unArchive through the client records. The logs of recognition
 * and extraction calls last for the whole process, so a test that counts must clear them or
 * compare with an earlier value.
 */
#include "TestClient.h"

#include <cstring>

namespace xadtest {

namespace {

// Most significant byte first, the order in which Container::header writes the size.
uint64_t be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// The call is logged before anything is decided, so refusals appear in the log too. Fewer than
// four bytes are refused, as memcmp would read past them; a null other means there is just one
// magic.
int recogMagic(uint64_t size, const uint8_t* buffer, uint32_t id, const char* magic, const char* other)
{
    recogCalls().push_back({id, size});
    if (size < 4)
        return 0;
    return std::memcmp(buffer, magic, 4) == 0 || (other && std::memcmp(buffer, other, 4) == 0);
}

int recogContainer(uint64_t size, const uint8_t* buffer, xadLibraryBase*)
{
    return recogMagic(size, buffer, kContainerId, "TCNT", nullptr);
}
// Accepts the container's magic besides its own, so two clients can claim the same input and the
// order in which they are asked decides.
int recogShort(uint64_t size, const uint8_t* buffer, xadLibraryBase*)
{
    return recogMagic(size, buffer, kShortId, "TCNT", "TSHR");
}
int recogLong(uint64_t size, const uint8_t* buffer, xadLibraryBase*)
{
    return recogMagic(size, buffer, kLongId, "TLNG", nullptr);
}

// Reads a record in two steps, since the length of the second part is known only from the third
// byte: a name of 3 needs 12 more bytes, 3 for the name, 8 for the size and 1 for the check. The
// outputs are filled even if the check fails, so they count only when the result is 0.
int32_t readHeader(xadLibraryBase* base, xadArchiveInfo* ai, uint8_t& kind, uint8_t& flags, std::string& name,
                   uint64_t& size)
{
    uint8_t head[3];
    if (int32_t err = xadHookAccess(base, XAC_READ, 3, head, ai))
        return err;
    kind = head[0];
    flags = head[1];
    // Room for the longest name one length byte can announce, so the read below can't overrun it.
    uint8_t rest[255 + 9];
    const uint32_t restSize = head[2] + 9u;
    if (int32_t err = xadHookAccess(base, XAC_READ, restSize, rest, ai))
        return err;
    name.assign(reinterpret_cast<const char*>(rest), head[2]);
    size = be64(rest + head[2]);
    uint8_t sum = uint8_t(head[0] + head[1] + head[2]);
    // Sums all bytes but the last, which is the check byte itself, modulo 256.
    for (uint32_t i = 0; i + 1 < restSize; ++i)
        sum = uint8_t(sum + rest[i]);
    return sum == rest[restSize - 1] ? 0 : XERR_WRONG_CHECKSUM;
}

int32_t addFile(xadLibraryBase* base, xadArchiveInfo* ai, uint8_t kind, uint8_t flags, const std::string& name,
                uint64_t size)
{
    auto* fi = static_cast<xadFileInfo*>(
        xadAllocObject(base, XOBJ_FILE_INFO, XTAG_NAME_SIZE, uint32_t(name.size()), XTAG_END));
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    std::memcpy(fi->fileName, name.data(), name.size());
    fi->entryInfo = "stored";
    fi->size = size;
    fi->packedSize = size;
    // The input stands right behind the header here, which is where the stored data begins.
    fi->dataPosition = ai->inputPosition;
    fi->flags = XFIF_SEEK_DATA;
    if (kind == 'D')
        fi->flags |= XFIF_DIRECTORY;
    // One encrypted entry marks the whole archive as encrypted.
    if (flags & kEncrypted) {
        fi->flags |= XFIF_ENCRYPTED;
        ai->flags |= XAIF_ENCRYPTED;
    }
    if (flags & kGrouped)
        fi->flags |= XFIF_GROUPED;
    // The end of a group belongs to the group, so this flag sets both bits even without kGrouped.
    if (flags & kEndOfGroup)
        fi->flags |= XFIF_GROUPED | XFIF_END_OF_GROUP;
    if (flags & kSizeUnknown)
        fi->flags |= XFIF_SIZE_UNKNOWN;
    // Only a mark: unArchive tests it for null and never follows the pointer.
    if (flags & kThroughIO)
        fi->privateInfo = reinterpret_cast<void*>(uintptr_t(1));
    // A fixed date, the same for all entries: 1999-01-24 05:20:00.
    xadConvertDates(base, XTAG_DATE_1904, 3'000'000'000u, XTAG_GET_DATE_RECORD, &fi->modificationDate, XTAG_END);
    // A folder has no data behind its header, so the next header follows at once and no position
    // is passed.
    if (kind == 'D')
        return xadAddFileEntry(base, fi, ai, XTAG_SORTED_FOLDERS, 1, XTAG_END);
    const uint64_t after = ai->inputPosition + size;
    // An unsigned sum smaller than one of its parts has wrapped: position 100 plus a size of 2^64
    // - 50 gives 50. Used as it is, that would send the input back to bytes already parsed.
    if (after < size)  // past every position: let the engine refuse the move
        return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, ~uint64_t(0), XTAG_END);
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, after, XTAG_END);
}

// Accepts only whole cylinders, 1 to 65,536 of them. The geometry set below makes a cylinder 2
// sectors of 16 bytes, so kCylinderBytes must be 32 to agree with it: 96 bytes are then 6 sectors
// on cylinders 0 to 2.
int32_t addDisk(xadLibraryBase* base, xadArchiveInfo* ai, uint64_t size)
{
    if (!size || size % kCylinderBytes || size / kCylinderBytes > 0x10000)
        return XERR_CORRUPT_INPUT;
    auto* di = static_cast<xadDiskInfo*>(xadAllocObjectA(base, XOBJ_DISK_INFO, nullptr));
    if (!di)
        return XERR_OUT_OF_MEMORY;
    di->sectorSize = 16;
    di->cylinderSectors = 2;
    di->lowCylinder = 0;
    di->highCylinder = uint32_t(size / kCylinderBytes - 1);
    di->totalSectors = uint32_t(size / 16);
    di->flags = XDIF_SEEK_DATA;
    di->dataPosition = ai->inputPosition;
    return xadAddDiskEntry(base, di, ai, XTAG_DATA_POSITION, ai->inputPosition + size, XTAG_END);
}

// Skips the four magic bytes, then adds one entry per record until an end record, the end of the
// input or an error.
int32_t getInfo(xadArchiveInfo* ai, xadLibraryBase* base)
{
    int32_t err = xadHookAccess(base, XAC_SEEK_INPUT, 4, nullptr, ai);
    int added = 0;
    while (!err && ai->inputPosition < ai->inputSize) {
        uint8_t kind = 0, flags = 0;
        std::string name;
        uint64_t size = 0;
        err = readHeader(base, ai, kind, flags, name, size);
        // Bytes behind an end record are not looked at.
        if (err || kind == 'E')
            break;
        if (kind == 'F' || kind == 'D')
            err = addFile(base, ai, kind, flags, name, kind == 'D' ? 0 : size);
        else if (kind == 'K')
            err = addDisk(base, ai, size);
        else
            err = XERR_CORRUPT_INPUT;
        // Counts the records whose header was read, including one that then failed to be added.
        ++added;
        // A break by the user goes back as it is, not disguised as a damaged archive.
        if (err == XERR_USER_BREAK)
            return err;
    }
    // Once a record has been counted, damage no longer fails the listing: the entries so far stay
    // usable, and the error is left in the flags and lastError. With no record counted, the error
    // itself is returned.
    if (err && added) {
        ai->flags |= XAIF_LIST_ERROR;
        ai->lastError = err;
        return 0;
    }
    return err;
}

// Copies byte by byte through the get and put functions, so that the library's buffered I/O is
// exercised instead of its plain copy.
int32_t unArchiveThroughIO(xadArchiveInfo* ai, xadLibraryBase* base, uint64_t size)
{
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER | XIO_OUT_BUFFER, ai, base);
    if (!io)
        return XERR_OUT_OF_MEMORY;
    io->inSize = size;
    io->outSize = size;
    // The error test ends the loop at the first failure; a false size in the header would
    // otherwise keep it running.
    for (uint64_t i = 0; i < size && !io->error; ++i)
        io->putFunc(io, io->getFunc(io));
    // Writes out what is still in the output buffer, so it has to come before io is freed.
    const int32_t err = xadIOWriteBuf(io);
    xadFreeObjectA(base, io, nullptr);
    return err;
}

// A set currentDisk selects the disk path; otherwise the current file is copied. The call is
// counted first, so failed extractions count as well.
int32_t unArchive(xadArchiveInfo* ai, xadLibraryBase* base)
{
    ++unArchiveCalls();
    if (const xadDiskInfo* di = ai->currentDisk) {
        // Moves on to the first cylinder asked for: starting at cylinder 3 of a disk that begins
        // at 0 skips three cylinders' bytes.
        const uint64_t skip = uint64_t(ai->lowCylinder - di->lowCylinder) * kCylinderBytes;
        if (int32_t err = xadHookAccess(base, XAC_SEEK_INPUT, skip, nullptr, ai))
            return err;
        // Both ends are included, so cylinders 1 to 2 make two. Widening before the arithmetic
        // keeps the sum from wrapping at 32 bits.
        const uint64_t bytes = (uint64_t(ai->highCylinder) - ai->lowCylinder + 1) * kCylinderBytes;
        return xadHookAccess(base, XAC_COPY, bytes, nullptr, ai);
    }
    const xadFileInfo* fi = ai->currentFile;
    if (fi->privateInfo)
        return unArchiveThroughIO(ai, base, fi->size);
    return xadHookAccess(base, XAC_COPY, fi->size, nullptr, ai);
}

// Leaves the freeing of entries and their texts to the library.
constexpr uint32_t kFreeFlags = XCF_FREE_FILE_INFOS | XCF_FREE_FILE_TEXTS | XCF_FREE_DISK_INFOS;

xadClient g_long = {nullptr,  XCLIENT_VERSION, XCLIENT_MASTER_VERSION, 1, 0, 4096, XCF_FILE_ARCHIVER | kFreeFlags,
                    kLongId,  "Test long",     recogLong,              getInfo, unArchive, nullptr};
xadClient g_short = {&g_long, XCLIENT_VERSION, XCLIENT_MASTER_VERSION, 1, 0, 4096,
                     XCF_FILE_ARCHIVER | XCF_SHORT_RECOG | kFreeFlags, kShortId, "Test short", recogShort, getInfo,
                     unArchive, nullptr};
// The head of the chain, which leads to g_short and then g_long. Each record points to the one
// defined above it, so registering this one brings in all three.
xadClient g_container = {&g_short, XCLIENT_VERSION, XCLIENT_MASTER_VERSION, 1, 0, 8,
                         XCF_FILE_ARCHIVER | XCF_DISK_ARCHIVER | kFreeFlags, kContainerId, "Test container",
                         recogContainer, getInfo, unArchive, nullptr};

}  // namespace

// The counterpart of readHeader; a change to the layout has to be made in both. The name's length
// goes into one byte, so names must not exceed 255 bytes. An end record comes to 12 bytes, and its
// check byte is just the code of 'E'.
void Container::header(char kind, uint8_t flags, const std::string& name, uint64_t size, bool badCheck)
{
    std::string h;
    h += kind;
    h += char(flags);
    h += char(name.size());
    h += name;
    for (int i = 7; i >= 0; --i)
        h += char((size >> (8 * i)) & 0xFF);
    uint8_t sum = 0;
    for (char c : h)
        sum = uint8_t(sum + uint8_t(c));
    // One more than the right sum differs from it even after the cut to one byte.
    h += char(badCheck ? sum + 1 : sum);
    m_bytes += h;
}

Container& Container::file(const std::string& name, const std::string& data, uint8_t flags)
{
    header('F', flags, name, data.size(), false);
    m_bytes += data;
    return *this;
}

Container& Container::folder(const std::string& name)
{
    header('D', 0, name, 0, false);
    return *this;
}

Container& Container::disk(const std::string& data)
{
    header('K', 0, "", data.size(), false);
    m_bytes += data;
    return *this;
}

// Writes a size that need not match the data, for tests of truncated input and of sizes that
// overflow a position.
Container& Container::lyingFile(const std::string& name, uint64_t size, const std::string& data)
{
    header('F', 0, name, size, false);
    m_bytes += data;
    return *this;
}

Container& Container::damaged(const std::string& name)
{
    header('F', 0, name, 0, true);
    return *this;
}

Container& Container::end()
{
    header('E', 0, "", 0, false);
    return *this;
}

// Opened on first use and never closed, so the pointer stays good for any object that is freed
// late.
xadLibraryBase* testBase()
{
    static xadLibraryBase* base = [] {
        xadLibraryBase* b = xadOpenLibrary(12);
        xadAddClients(b, &g_container, 0);
        return b;
    }();
    return base;
}

std::vector<RecogCall>& recogCalls()
{
    static std::vector<RecogCall> calls;
    return calls;
}

int& unArchiveCalls()
{
    static int calls = 0;
    return calls;
}

// The hook carries this object's address, so the recorder must stay where it is while a library
// call uses it.
ProgressRecorder::ProgressRecorder() : m_hook{entry, this} {}

// Gets back from the plain callback to the recorder through h_Data. What a test may want later is
// copied into the log; an entry number of 0 stands for a message with neither file nor disk.
uint32_t ProgressRecorder::entry(Hook* hook, void*, void* message)
{
    auto* self = static_cast<ProgressRecorder*>(hook->h_Data);
    auto* pi = static_cast<xadProgressInfo*>(message);
    uint32_t number = pi->fileInfo ? pi->fileInfo->entryNumber : pi->diskInfo ? pi->diskInfo->entryNumber : 0;
    self->calls.push_back({pi->mode, pi->status, pi->error, number, pi->currentSize,
                           pi->fileName ? pi->fileName : ""});
    // The answer function may also supply a new name through the pointer. Without one, everything
    // is let through.
    return self->answer ? self->answer(*pi, &pi->newName) : XPR_CONTINUE;
}

std::vector<uint32_t> ProgressRecorder::modes() const
{
    std::vector<uint32_t> m;
    for (const ProgressCall& c : calls)
        m.push_back(c.mode);
    return m;
}

// Keep bytes alive and unchanged until the last extraction from ai, since the input is handed over
// by address.
int32_t listMemory(xadArchiveInfo* ai, const std::string& bytes, ProgressRecorder* progress)
{
    if (!progress)
        return xadGetInfo(testBase(), ai, XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(bytes.size()), XTAG_END);
    return xadGetInfo(testBase(), ai, XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(bytes.size()),
                      XTAG_PROGRESS_HOOK, progress->hook(), XTAG_END);
}

// Extracts into a buffer of room bytes, then cuts it to what was really written. This happens on
// failure too, so a test can look at the partial output.
int32_t extractToMemory(xadArchiveInfo* ai, uint32_t entry, std::string& out, uint64_t room,
                        ProgressRecorder* progress)
{
    std::string buffer(room, '\0');
    const int32_t err =
        progress ? xadFileUnArc(testBase(), ai, XTAG_ENTRY_NUMBER, entry, XTAG_OUT_MEMORY, buffer.data(), XTAG_OUT_SIZE,
                                room, XTAG_PROGRESS_HOOK, progress->hook(), XTAG_END)
                 : xadFileUnArc(testBase(), ai, XTAG_ENTRY_NUMBER, entry, XTAG_OUT_MEMORY, buffer.data(), XTAG_OUT_SIZE,
                                room, XTAG_END);
    out = buffer.substr(0, ai->outputSize);
    return err;
}

std::vector<std::string> entryNames(const xadArchiveInfo* ai)
{
    std::vector<std::string> names;
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
        names.push_back(fi->fileName);
    return names;
}

Info::Info() : m_ai(static_cast<xadArchiveInfo*>(xadAllocObjectA(testBase(), XOBJ_ARCHIVE_INFO, nullptr))) {}

// The listing goes first because it hangs on the archive object, which must still exist at that
// point.
Info::~Info()
{
    xadFreeInfo(testBase(), m_ai);
    xadFreeObjectA(testBase(), m_ai, nullptr);
}

}  // namespace xadtest
