// StuffIt 5 archives, plain and inside a Windows self-extractor. Entries are extracted by
// SIT_UnArchive, so each fork carries the classic client's private block.

#include "XadClients.h"
#include "XadInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kSignatureSize = 80;
constexpr uint64_t kArchiveHeader = 100;  // what recognition sees; the first entry's offset is at 94
// Size of the one buffer that holds an entry's header; readHeader refuses headers that would not
// fit.
constexpr uint64_t kHeaderRoom = 2048;
// Read first for each entry: it holds the offsets and lengths that tell how much more to read.
constexpr uint64_t kFirstBlock = 48;
constexpr uint64_t kResourceBlock = 14;
constexpr uint32_t kMagic = 0xA5A5A5A5;
constexpr uint8_t kFolder = 0x40;
constexpr uint8_t kEncrypted = 0x20;
constexpr uint64_t kExeArchiveOffset = 0x1A000;
constexpr uint64_t kRecogExe = 8192;

const char kSignatureStart[] = "StuffIt (c)1997-";
const uint8_t kSignatureEnd[60] = {0x20, 0x41, 0x6c, 0x61, 0x64, 0x64, 0x69, 0x6e, 0x20, 0x53, 0x79, 0x73,
                                   0x74, 0x65, 0x6d, 0x73, 0x2c, 0x20, 0x49, 0x6e, 0x63, 0x2e, 0x2c, 0x20,
                                   0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x77, 0x77, 0x77, 0x2e, 0x61,
                                   0x6c, 0x61, 0x64, 0x64, 0x69, 0x6e, 0x73, 0x79, 0x73, 0x2e, 0x63, 0x6f,
                                   0x6d, 0x2f, 0x53, 0x74, 0x75, 0x66, 0x66, 0x49, 0x74, 0x2f, 0x0d, 0x0a};

// Compares 16 bytes at the start and 60 from offset 20, which makes up the 80 of kSignatureSize.
// The four bytes between them are not looked at and may differ.
bool isSignature(const uint8_t* b)
{
    return std::memcmp(b, kSignatureStart, 16) == 0 && std::memcmp(b + 20, kSignatureEnd, 60) == 0;
}

struct Folder {
    uint64_t offset;  // of its header, from the start of the archive
    xadFileInfo* entry;
};

// A view of one entry's header. b is the buffer that listEntries reuses, so comment and
// resourceBlock hold until the next header is read, and whatever an entry keeps must be copied
// out.
struct Header {
    uint8_t* b;
    uint64_t offset;
    uint32_t second = 0;  // H, where the second block starts
    uint32_t nameAt = 0, nameLength = 0;
    const uint8_t* comment = nullptr;
    uint32_t commentLength = 0;
    bool resource = false;
    const uint8_t* resourceBlock = nullptr;
};

// Stands for type and creator in a folder's comment, since addFolder uses neither from the header.
const uint8_t kUnknownType[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};

// Finds the folder whose header lies at the given offset. It can find just those already listed,
// so a folder must come before its contents; null, for offset 0 or an unknown one, puts the entry
// at the top level.
xadFileInfo* parentOf(const std::vector<Folder>& folders, uint32_t offset)
{
    if (!offset || offset >= 0x80000000u)
        return nullptr;
    for (const Folder& f : folders)
        if (f.offset == offset)
            return f.entry;
    return nullptr;
}

// Reads what follows the first 48 bytes and checks that every part lies inside the header.
int32_t readHeader(xadLibraryBase* base, xadArchiveInfo* ai, Header& h)
{
    uint8_t* b = h.b;
    if (xad::be32(b) != kMagic)
        return XERR_UNKNOWN_FORMAT;
    const bool folder = b[9] & kFolder;
    // The second block is 36 bytes long for version byte 1 and 32 otherwise. The resource block
    // follows directly, so a wrong length here would shift all later reads.
    const uint32_t s = b[4] == 1 ? 36 : 32;
    h.second = xad::be16(b + 6);
    h.nameLength = xad::be16(b + 30);
    // In a file header the encryption bytes come before the name.
    h.nameAt = uint32_t(kFirstBlock) + (folder ? 0 : b[47]);
    // second must be at least 48 or the read length below would wrap. Second block and resource
    // block must fit the buffer, and the name must end before the second block. With s at 32,
    // second may be at most 2002: 2002 + 32 + 14 = 2048.
    if (h.second < kFirstBlock || h.second + s > kHeaderRoom - kResourceBlock || h.nameAt + h.nameLength > h.second)
        return XERR_UNKNOWN_FORMAT;
    // Reads up to the end of the second block: with second at 100 and s at 32 that is 84 more
    // bytes.
    if (int32_t err = xadHookAccess(base, XAC_READ, h.second + s - kFirstBlock, b + kFirstBlock, ai))
        return err;
    const uint32_t commentAt = h.nameAt + h.nameLength;
    // The comment is optional and fills what is left between the name and the second block. Its
    // text starts four bytes after its length field: a 10-byte name at 48 puts the length at 58
    // and the text at 62.
    if (commentAt + 2 <= h.second) {
        const uint32_t length = xad::be16(b + commentAt);
        if (length && commentAt + 4 + uint64_t(length) > h.second)
            return XERR_UNKNOWN_FORMAT;
        h.comment = length ? b + commentAt + 4 : nullptr;
        h.commentLength = length;
    }
    // Type and creator are made printable in place, because they go into the comment text.
    for (uint32_t i = h.second + 4; i < h.second + 12; ++i)
        if (b[i] < 0x20 || b[i] > 0x7E)
            b[i] = '?';
    h.resource = !folder && (b[h.second + 1] & 1);
    if (h.resource) {
        if (int32_t err = xadHookAccess(base, XAC_READ, kResourceBlock, b + h.second + s, ai))
            return err;
        h.resourceBlock = b + h.second + s;
        // Its last byte counts further bytes that come before the packed data.
        if (const uint8_t skip = h.resourceBlock[kResourceBlock - 1])
            if (int32_t err = xadHookAccess(base, XAC_SEEK_INPUT, skip, nullptr, ai))
                return err;
    }
    return 0;
}

int32_t addFolder(xadLibraryBase* base, xadArchiveInfo* ai, const Header& h, xadFileInfo* parent,
                  std::vector<Folder>& folders)
{
    const uint8_t* b = h.b;
    const uint16_t flags = xad::be16(b + h.second + 12);
    // With a null buffer the call gives the length alone, so the entry can be allocated with room
    // for the text. The second call below fills it in and must get the same arguments.
    const uint32_t commentLength = SITmakecomment(kUnknownType, flags, h.comment, h.commentLength, nullptr);
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, 4);
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, parent, b + h.nameAt, h.nameLength, false, fi);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    SITmakecomment(kUnknownType, flags, h.comment, h.commentLength, fi->comment);
    // Offsets in the archive are 32 bits wide, and parentOf compares against the same numbers.
    const uint32_t offset = uint32_t(h.offset);
    std::memcpy(fi->privateInfo, &offset, 4);
    fi->flags |= XFIF_DIRECTORY | XFIF_OWN_NAME;
    xad::setMacDates(base, fi, xad::be32(b + 14), xad::be32(b + 10));
    // Registered under its header offset, by which later entries name their parent.
    folders.push_back({h.offset, fi});
    // A folder has no packed data, so the next header begins where the input already stands.
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, ai->inputPosition, XTAG_END);
}

// position is absolute in the input, not relative to the archive, so extraction need not know
// where the archive starts.
struct Fork {
    uint32_t length, packed;
    uint16_t crc;
    uint8_t method;
    uint64_t position;
};

// Adds one entry for one fork. next is where the input has to stand afterwards. added is set once
// the entry is complete, before it is handed over, and stays untouched if the name or the memory
// fails.
int32_t addFork(xadLibraryBase* base, xadArchiveInfo* ai, const Header& h, xadFileInfo* parent, const Fork& fork,
                bool resource, bool withComment, uint64_t next, xadFileInfo*& added)
{
    const uint8_t* b = h.b;
    const uint8_t* typeCreator = b + h.second + 4;
    const uint16_t flags = xad::be16(b + h.second + 12);
    const uint32_t commentLength =
        withComment ? SITmakecomment(typeCreator, flags, h.comment, h.commentLength, nullptr) : 0;
    xadFileInfo* fi = xad::newMacEntry(base, commentLength, sizeof(SITForkPrivate));
    if (!fi)
        return XERR_OUT_OF_MEMORY;
    fi->fileName = MACname(base, parent, b + h.nameAt, h.nameLength, resource, fi);
    if (!fi->fileName) {
        xadFreeObjectA(base, fi, nullptr);
        return XERR_OUT_OF_MEMORY;
    }
    if (commentLength)
        SITmakecomment(typeCreator, flags, h.comment, h.commentLength, fi->comment);
    auto* priv = static_cast<SITForkPrivate*>(fi->privateInfo);
    priv->crc = fork.crc;
    priv->method = fork.method;  // kept whole: 16 and above fail at extraction
    // Bounds the index into the name table, as the method byte comes straight from the archive.
    if (fork.method < 16)
        fi->entryInfo = SITmethodNames[fork.method];
    fi->flags |= XFIF_SEEK_DATA | XFIF_OWN_NAME | (resource ? XFIF_RESOURCE_FORK : XFIF_DATA_FORK);
    if (b[9] & kEncrypted) {
        fi->flags |= XFIF_ENCRYPTED;
        ai->flags |= XAIF_ENCRYPTED;
    }
    fi->packedSize = fork.packed;
    fi->size = fork.length;
    fi->dataPosition = fork.position;
    xad::setMacDates(base, fi, xad::be32(b + 14), xad::be32(b + 10));
    added = fi;
    return xadAddFileEntry(base, fi, ai, XTAG_DATA_POSITION, next, XTAG_END);
}

// The packed resource fork comes first, the data fork right behind it. Starting at 1000 with 300
// and 500 packed bytes, the data fork lies at 1300 and the next header at 1800. Without a resource
// fork its zeroed packed size leaves the data fork at start.
int32_t addFile(xadLibraryBase* base, xadArchiveInfo* ai, const Header& h, xadFileInfo* parent)
{
    const uint8_t* b = h.b;
    const uint64_t start = ai->inputPosition;
    Fork resource{};
    if (h.resource)
        resource = {xad::be32(h.resourceBlock), xad::be32(h.resourceBlock + 4), xad::be16(h.resourceBlock + 8),
                    h.resourceBlock[12], start};
    const Fork data{xad::be32(b + 34), xad::be32(b + 38), xad::be16(b + 42), b[46], start + resource.packed};
    const uint64_t next = data.position + data.packed;
    // Checked before either fork is added, so a truncated file leaves no half pair in the list.
    if (next > ai->inputSize)
        return XERR_READ_INPUT;
    xadFileInfo* resourceEntry = nullptr;
    // The comment is shown once per file: on the data fork, or on the resource fork if the data
    // fork is empty.
    if (h.resource)
        if (int32_t err = addFork(base, ai, h, parent, resource, true, !data.length, data.position, resourceEntry))
            return err;
    // An empty data fork gets no entry beside a resource fork. A file with neither fork filled
    // still gets an empty data entry below, so its name is not lost.
    if (h.resource && !data.length)
        // The file is complete, but packed data-fork bytes may still lie ahead.
        return next == ai->inputPosition ? 0 : xadHookAccess(base, XAC_SEEK_INPUT, next - ai->inputPosition, nullptr, ai);
    xadFileInfo* dataEntry = nullptr;
    const int32_t err = addFork(base, ai, h, parent, data, false, true, next, dataEntry);
    if (dataEntry && resourceEntry) {
        dataEntry->forkPartner = resourceEntry;
        resourceEntry->forkPartner = dataEntry;
    }
    return err;
}

int32_t listEntries(xadArchiveInfo* ai, xadLibraryBase* base)
{
    // Parent offsets count from here, which is not 0 inside a self-extractor.
    const uint64_t archiveStart = ai->inputPosition;
    uint8_t head[kArchiveHeader];
    if (int32_t err = xadHookAccess(base, XAC_READ, kArchiveHeader, head, ai))
        return err;
    // The first entry lies where the archive header says, not right after it.
    const uint32_t first = xad::be32(head + 94);
    // The offset field itself ends at byte 98, so no entry can start earlier. As 100 bytes have
    // been read, a value of 98 means seeking back by 2, passed as a signed distance in an unsigned
    // argument.
    if (first < 98)
        return XERR_CORRUPT_INPUT;
    int32_t err = xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(int64_t(first) - int64_t(kArchiveHeader)), nullptr, ai);
    std::vector<uint8_t> buffer(kHeaderRoom);
    std::vector<Folder> folders;
    while (!err && ai->inputPosition < ai->inputSize) {
        Header h{buffer.data(), ai->inputPosition - archiveStart};
        if ((err = xadHookAccess(base, XAC_READ, kFirstBlock, h.b, ai)))
            break;
        // Such a folder record is just its 48 bytes and yields no entry; the next header follows
        // at once.
        if ((h.b[9] & kFolder) && xad::be32(h.b + 34) == 0xFFFFFFFF)
            continue;
        if ((err = readHeader(base, ai, h)))
            break;
        xadFileInfo* parent = parentOf(folders, xad::be32(h.b + 26));
        if (h.b[9] & kFolder)
            err = addFolder(base, ai, h, parent, folders);
        else
            err = addFile(base, ai, h, parent);
    }
    // Damage after the first entry does not discard the list: the flag and lastError report it and
    // the call succeeds. Only an archive without entries returns the error.
    if (err) {
        ai->flags |= XAIF_LIST_ERROR;
        ai->lastError = err;
        if (ai->fileInfo)
            return 0;
    }
    return err;
}

// The archive inside a self-extractor: at 0x1A000 as a rule, else wherever its signature is.
int32_t findArchive(xadArchiveInfo* ai, xadLibraryBase* base, uint64_t& found)
{
    uint8_t probe[kSignatureSize];
    const uint64_t start = ai->inputPosition;
    auto seekTo = [&](uint64_t target) {
        return xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(int64_t(target) - int64_t(ai->inputPosition)), nullptr,
                             ai);
    };
    // A failed seek or read here is not reported; the search below starts again from start.
    if (ai->inputSize - start >= kExeArchiveOffset + kSignatureSize && !seekTo(start + kExeArchiveOffset) &&
        !xadHookAccess(base, XAC_READ, kSignatureSize, probe, ai) && isSignature(probe)) {
        found = start + kExeArchiveOffset;
        return 0;
    }
    constexpr uint64_t kStep = 65536;
    std::vector<uint8_t> chunk(kStep + kSignatureSize);
    // Windows advance by 65536 but are 80 bytes longer, so a signature across a boundary is seen
    // whole: one starting at 65530 ends at 65610, inside the first window of 65616.
    for (uint64_t at = start; at < ai->inputSize && ai->inputSize - at >= kSignatureSize; at += kStep) {
        const uint64_t count = std::min<uint64_t>(chunk.size(), ai->inputSize - at);
        if (int32_t err = seekTo(at))
            return err;
        if (int32_t err = xadHookAccess(base, XAC_READ, count, chunk.data(), ai))
            return err;
        // Starts from kStep onwards belong to the next window, and the tail of the last one is too
        // short for a signature.
        for (uint64_t i = 0; i + kSignatureSize <= count && i < kStep; ++i)
            if (chunk[i] == 'S' && isSignature(chunk.data() + i)) {
                found = at + i;
                return 0;
            }
    }
    return XERR_UNKNOWN_FILETYPE;
}

}  // namespace

int SIT5_RecogData(uint64_t size, const uint8_t* b, xadLibraryBase*)
{
    return size >= kSignatureSize && isSignature(b);
}

// Any DOS or Windows program passes this test. Whether it holds an archive is settled by the
// search in SIT5EXE_GetInfo.
int SIT5EXE_RecogData(uint64_t size, const uint8_t* b, xadLibraryBase*) { return size >= 2 && b[0] == 'M' && b[1] == 'Z'; }

int32_t SIT5_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base) { return listEntries(ai, base); }

int32_t SIT5EXE_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base)
{
    uint64_t found = 0;
    if (int32_t err = findArchive(ai, base, found))
        return err;
    // The search leaves the input behind the signature, so this usually moves backwards.
    // listEntries must begin exactly at the signature.
    if (int32_t err = xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(int64_t(found) - int64_t(ai->inputPosition)),
                                    nullptr, ai))
        return err;
    return listEntries(ai, base);
}

xadClient SIT5_Client = {&SIT5EXE_Client,
                         XCLIENT_VERSION,
                         XCLIENT_MASTER_VERSION,
                         1,
                         13,
                         kArchiveHeader,
                         XCF_FILE_ARCHIVER | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS,
                         5034,
                         "StuffIt 5",
                         SIT5_RecogData,
                         SIT5_GetInfo,
                         SIT_UnArchive,
                         nullptr};

// Differs from SIT5_Client in how the archive is found. Both list through listEntries, and the
// fork positions are absolute, so the same SIT_UnArchive serves both.
xadClient SIT5EXE_Client = {&MacBinary_Client,
                            XCLIENT_VERSION,
                            XCLIENT_MASTER_VERSION,
                            1,
                            13,
                            kRecogExe,
                            XCF_FILE_ARCHIVER | XCF_FREE_FILE_TEXTS | XCF_FREE_FILE_INFOS,
                            5035,
                            "StuffIt 5 MS-EXE",
                            SIT5EXE_RecogData,
                            SIT5EXE_GetInfo,
                            SIT_UnArchive,
                            nullptr};
