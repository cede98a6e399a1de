/*
 * Reads, checks, edits and writes the directory at the end of a ZIP archive, and finds entries in
 * it by name. Read places the end record and any Zip64 record in m_info, then either marks the
 * directory for a walk record by record or loads its headers into m_headers, sorted by the place
 * of their data. Adding an entry or setting a comment takes the directory off the file through
 * RemoveFromDisk, and Write later puts it back behind the data. The name index holds header
 * pointers and positions in m_headers, so a change of that list must mend or drop the index.
 */
#include "ZipCentralDir.h"

#include "ZipAssert.h"
#include "ZipBytes.h"
#include "ZipCompressor.h"
#include "ZipException.h"
#include "ZipFileMapping.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"
#include "ZipStorage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <locale>
#include <new>
#include <strings.h>
#include <vector>

using namespace ZipArchiveLib;

const char CZipCentralDir::m_gszSignature[4] = {0x50, 0x4B, 0x05, 0x06};
const char CZipCentralDir::m_gszSignature64[4] = {0x50, 0x4B, 0x06, 0x06};
const char CZipCentralDir::m_gszSignature64Locator[4] = {0x50, 0x4B, 0x06, 0x07};

namespace {

const uint32_t kEndRecordSize = 22;
const uint32_t kEnd64Size = 56;
const uint32_t kLocatorSize = 20;
// The end record stands within its own size plus the longest comment from the end.
const ZIP_SIZE_TYPE kEndSearchDepth = kEndRecordSize + 0xFFFF;
// What a walk over the directory reads at once: the longest record (46 bytes
// and three fields of up to 64 KiB) fits whole.
const std::size_t kWalkChunk = std::size_t(256) << 10;
// The store of a walk's one header: names and fields of common sizes in one block.
const std::size_t kWalkBytes = std::size_t(64) << 10;

// The entry at offset with size bytes of data ends before limit, as the full
// read demands of neighbours.
bool endsBefore(ZIP_SIZE_TYPE offset, ZIP_SIZE_TYPE size, ZIP_SIZE_TYPE limit)
{
    // Compares by subtraction, so that huge stated values cannot wrap round in a sum. With a local
    // header of 30 bytes, an entry at 100 with 50 bytes of data needs a limit of at least 180.
    return offset <= limit && limit - offset >= CZipFileHeader::localHeaderSize
           && size <= limit - offset - CZipFileHeader::localHeaderSize;
}

uint16_t clamp16(uint64_t v)
{
    // 65534 is stored as it is, while 65535 and anything above come out as the marker 0xFFFF, in
    // line with the >= tests of NeedsZip64.
    return v >= 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);
}

}  // namespace

// The largest value of a field in the ordinary record serves as the marker that sends a reader to
// the Zip64 record, so a directory of exactly 65535 entries already needs one. Write asks after
// WriteHeaders, when size, offset and disk numbers are known.
bool CZipCentralDir::Info::NeedsZip64() const
{
    return m_uLastDisk >= 0xFFFF || m_uDiskWithCD >= 0xFFFF || m_uDiskEntriesNo >= 0xFFFF || m_uEntriesNumber >= 0xFFFF
           || m_uSize >= 0xFFFFFFFFu || m_uOffset >= 0xFFFFFFFFu;
}

CZipCentralDir::CZipCentralDir()
    : m_pCompare(GetCZipStrCompFunc(ZipPlatform::GetSystemCaseSensitivity())),
      m_bCaseSensitive(ZipPlatform::GetSystemCaseSensitivity())
{
}

CZipCentralDir::~CZipCentralDir()
{
    Clear();
}

void CZipCentralDir::Init()
{
    m_info = Info();
    m_bStreamed = false;
    m_bWalkToEndRecord = false;
    m_uStreamedFiles = 0;
    m_pOpenedFile = nullptr;
    m_pszComment.Release();
    // Descriptor checks start switched off: while this bit is set, CloseFile does not call
    // CheckDataDescriptor.
    m_iIgnoredChecks = checkDataDescriptor;
    m_uRefused = 0;
    // All bits set means that no end is known for the records. Read puts the file's length here
    // for a lenient read of an unsplit archive, and that is what makes RecordEnd look at the file
    // at all.
    m_uRecordsEnd = ~ZIP_FILE_USIZE(0);
    m_uRecordsToPlace = 0;
}

void CZipCentralDir::ThrowError(int cause) const
{
    CZipException::Throw(cause, m_pStorage ? m_pStorage->GetArchivePath().c_str() : "");
}

// Searches backwards from the end of the file and judges a candidate by where its record and
// comment end. In a file of 1000 bytes, a signature at 968 with a comment length of 10 ends at 968
// + 22 + 10 = 1000 and is chosen at once. One that ends earlier is remembered as fallback, one
// whose comment runs past the file as cut; for both, the first one met stays, which is the nearest
// to the end.
ZIP_FILE_USIZE CZipCentralDir::LocateEndRecord()
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE length = file->GetLength();
    file->SeekToEnd();
    // The nearest candidate whose comment ends exactly at the end of the file wins:
    // a comment may itself hold the signature.
    ZIP_FILE_USIZE chosen = CZipStorage::SignatureNotFound;
    ZIP_FILE_USIZE fallback = CZipStorage::SignatureNotFound;
    ZIP_FILE_USIZE cut = CZipStorage::SignatureNotFound;
    char record[kEndRecordSize];
    for (;;) {
        ZIP_FILE_USIZE candidate = m_pStorage->LocateSignature(m_gszSignature, kEndSearchDepth);
        if (candidate == CZipStorage::SignatureNotFound)
            break;
        if (candidate + kEndRecordSize <= length) {
            file->Seek(ZIP_FILE_SIZE(candidate), int(CZipAbstractFile::begin));
            file->Read(record, kEndRecordSize);
            ZIP_FILE_USIZE end = candidate + kEndRecordSize + ReadUInt16(record + 20);
            if (end == length) {
                chosen = candidate;
                break;
            }
            if (end < length && fallback == CZipStorage::SignatureNotFound)
                fallback = candidate;
            if (end > length && cut == CZipStorage::SignatureNotFound)
                cut = candidate;
        }
        // Reading the record moved the file; the next search has to start from this candidate
        // again.
        file->Seek(ZIP_FILE_SIZE(candidate), int(CZipAbstractFile::begin));
    }
    if (chosen == CZipStorage::SignatureNotFound)
        chosen = fallback;
    // Other readers take a whole record whose comment the file cuts short, and
    // what it holds of the comment: a lenient read does too.
    if (chosen == CZipStorage::SignatureNotFound && m_bLenient && cut != CZipStorage::SignatureNotFound) {
        chosen = cut;
        m_info.m_bCommentCut = true;
    }
    if (chosen == CZipStorage::SignatureNotFound) {
        // A signature without a whole record behind it is a truncated archive.
        file->SeekToEnd();
        // The file holds the signature but no usable record, which is reported differently from a
        // file without any signature.
        if (m_pStorage->LocateSignature(m_gszSignature, kEndSearchDepth) != CZipStorage::SignatureNotFound)
            ThrowError(CZipException::badZipFile);
        ThrowError(CZipException::cdirNotFound);
    }
    return chosen;
}

// Works in a fixed order: the end record, the Zip64 records where a locator stands, the
// corrections of a lenient read, the checks of size, offset and count, and then the headers. With
// toWalk or toTest it may leave m_headers empty and set m_bStreamed instead. A check that fails
// throws.
void CZipCentralDir::Read(bool exhaustive, bool toTest, bool toWalk)
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE length = file->GetLength();
    const ZIP_FILE_USIZE chosen = LocateEndRecord();
    char record[kEndRecordSize];
    m_info.m_uEndOffset = chosen;
    file->Seek(ZIP_FILE_SIZE(chosen), int(CZipAbstractFile::begin));
    if (file->Read(record, kEndRecordSize) != kEndRecordSize)
        ThrowError(CZipException::badZipFile);
    m_info.m_uLastDisk = ReadUInt16(record + 4);
    m_info.m_uDiskWithCD = ReadUInt16(record + 6);
    m_info.m_uDiskEntriesNo = ReadUInt16(record + 8);
    m_info.m_uEntriesNumber = ReadUInt16(record + 10);
    m_info.m_uSize = ReadUInt32(record + 12);
    m_info.m_uOffset = ReadUInt32(record + 16);
    uint16_t commentSize = ReadUInt16(record + 20);
    // The stated length is more than the file holds, so the rest of the file is taken: with 1000
    // bytes and the record at 970, that is 1000 - 970 - 22 = 8.
    if (m_info.m_bCommentCut)
        commentSize = uint16_t(length - chosen - kEndRecordSize);
    m_pszComment.Allocate(commentSize);
    if (commentSize && file->Read(m_pszComment.m_pBuffer, commentSize) != commentSize)
        ThrowError(CZipException::badZipFile);

    bool zip64 = false;
    // The ordinary record counts entries in 16 bits, so unless a Zip64 record gives a better
    // count, this one is taken to be right modulo 65536. CountAgrees and the loops that read past
    // the count go by it.
    m_countKind = CountKind::wrapped;
    // Zip64 records may stand there even where the ordinary one holds no
    // marker: Info-ZIP writes them for data read from a pipe. They lie
    // between the directory and the end record, so they must be read to
    // place the directory; where they cannot be, the ordinary record, which
    // says all, is read as before, and the directory is looked for.
    bool unneededUnread = false;
    bool locator = false;
    if (chosen >= kLocatorSize) {
        // The locator stands directly before the end record.
        char signature[4];
        file->Seek(ZIP_FILE_SIZE(chosen - kLocatorSize), int(CZipAbstractFile::begin));
        locator = file->Read(signature, 4) == 4 && SignatureAt(signature, m_gszSignature64Locator);
        if (locator) {
            // Where the ordinary record holds its own values and not the
            // Zip64 markers, it still tells where the directory is.
            const bool ordinaryUsable = m_info.m_uLastDisk != 0xFFFF && m_info.m_uDiskWithCD != 0xFFFF
                                        && m_info.m_uSize != 0xFFFFFFFFu && m_info.m_uOffset != 0xFFFFFFFFu;
            // The file stands directly behind the locator's signature here. Zip64RecordReadable
            // puts it back there, and so does ReadZip64Leniently when it returns false, because
            // ReadZip64Info takes the locator from the current position. ReadZip64Info comes last,
            // as it throws where the other cases still have something to fall back on.
            if (!m_info.NeedsZip64() && !Zip64RecordReadable()) {
                unneededUnread = true;
            } else if (m_bLenient && ordinaryUsable && !Zip64RecordReadable()) {
                m_info.m_bEnd64Unread = true;
            } else if (m_bLenient && !Zip64RecordReadable() && ReadZip64Leniently(chosen - kLocatorSize)) {
                zip64 = true;
            } else {
                ReadZip64Info();
                zip64 = true;
                m_countKind = CountKind::exact;
            }
        }
    }
    bool segmented = m_info.m_uLastDisk != 0;
    // An unsplit archive has its directory and all entries on disk 0, so the two counts must be
    // equal. In a split one they may differ, as the directory can begin on one volume and go on in
    // the next.
    if (!segmented && (m_info.m_uDiskEntriesNo != m_info.m_uEntriesNumber || m_info.m_uDiskWithCD != 0))
        ThrowError(CZipException::badZipFile);
    // ReadZip64Info and ReadZip64Leniently have already called UpdateSegmMode themselves.
    if (!zip64)
        m_pStorage->UpdateSegmMode(m_info.m_uLastDisk);
    if (m_info.m_uDiskWithCD > m_info.m_uLastDisk)
        ThrowError(CZipException::badZipFile);
    // The marker without the Zip64 record it points to counts nothing: what
    // the directory holds is counted.
    if (m_bLenient && !zip64 && !segmented && m_info.m_uEntriesNumber == 0xFFFF) {
        m_countKind = CountKind::unknown;
        m_info.m_uEntriesNumber = m_info.m_uDiskEntriesNo = 0;
    }
    // Has to run before the range check and before m_uBytesBeforeZip is worked out, as it may
    // replace m_uSize and both depend on that.
    if (m_bLenient && !zip64 && !segmented && !locator && m_pStorage->m_uBytesBeforeZip == 0)
        PlaceDirectoryAtItsOffset();
    // The first test keeps the subtractions from wrapping, here and in the next block. With the
    // end record at 1000 and a size of 300, the offset may be 700 at most; an offset of 500 then
    // means 1000 - 300 - 500 = 200 bytes in front of the archive.
    if (!m_pStorage->IsSegmented()
        && (m_info.m_uSize > m_info.m_uEndOffset || m_info.m_uOffset > m_info.m_uEndOffset - m_info.m_uSize))
        ThrowError(CZipException::badZipFile);
    if (!zip64 && !segmented && m_pStorage->m_uBytesBeforeZip == 0) {
        m_pStorage->m_uBytesBeforeZip = m_info.m_bEnd64Unread || unneededUnread
                                            ? BytesBeforeWithoutZip64(chosen - kLocatorSize)
                                            : m_info.m_uEndOffset - m_info.m_uSize - m_info.m_uOffset;
    }
    // A directory of records without a count is one whose count may have
    // wrapped (or tells nothing); an exact count of none has no records.
    if (m_info.m_uSize == 0 ? m_info.m_uEntriesNumber != 0
                            : m_info.m_uEntriesNumber == 0 && m_countKind == CountKind::exact)
        ThrowError(CZipException::badZipFile);
    // Every central header takes at least 46 bytes: the count cannot exceed what the directory holds.
    if (m_info.m_uEntriesNumber > m_info.m_uSize / CZipFileHeader::centralHeaderSize)
        ThrowError(CZipException::badZipFile);
    // Tells Write that the directory stands in the file. RemoveFromDisk and RemoveLastFile clear
    // it again.
    m_info.m_bOnDisk = true;
    m_pStorage->ChangeDisk(m_info.m_uDiskWithCD);
    if (!m_info.m_uSize)
        return;
    // A walk reads no header yet and leaves order and ranges to WalkInOrder. A test that is not
    // exhaustive goes through the directory in one pass and keeps no headers if that succeeds; if
    // it does not, the full read decides whether the archive is damaged.
    if (toWalk && !m_pStorage->IsSegmented()) {
        m_bStreamed = true;
        // Both Zip64 readers overwrite m_uEnd64Disk, so this holds for a directory placed by the
        // ordinary record alone. The walk must then end exactly at the end record, or WalkInOrder
        // gives up.
        m_bWalkToEndRecord = exhaustive && m_info.m_uEnd64Disk == ~ZIP_VOLUME_TYPE(0);
    } else if (toTest && !exhaustive && HeadersLieInOrder())
        m_bStreamed = true;
    else {
        m_uRecordsEnd = m_bLenient && m_pStorage->IsSegmented() == 0 ? length : ~ZIP_FILE_USIZE(0);
        // The number of records for which RecordEnd may search the file: a directory of 1 MiB gets
        // 64 + 1048576 / 16384 = 128.
        m_uRecordsToPlace = 64 + m_info.m_uSize / 16384;
        ReadHeaders(exhaustive);
    }
}

bool CZipCentralDir::HeadersLieInOrder()
{
    // A split archive's directory may cross volumes; the full read judges it.
    if (m_pStorage->IsSegmented())
        return false;
    // Without a visitor the walk also counts the entries that are not directories into
    // m_uStreamedFiles.
    return WalkInOrder(nullptr) == WalkResult::complete;
}

// Returns false when the visitor stopped the walk. A directory out of order throws here, possibly
// after some entries were visited, whereas WalkEntries reports it as readWhole, so that its caller
// can turn to the full read.
bool CZipCentralDir::WalkHeaders(const std::function<bool()>& visit)
{
    WalkResult result = WalkInOrder(&visit);
    if (result == WalkResult::outOfOrder)
        ThrowError(CZipException::badZipFile);
    return result == WalkResult::complete;
}

CZipCentralDir::WalkOutcome CZipCentralDir::WalkEntries(const std::function<bool()>& visit)
{
    switch (WalkInOrder(&visit)) {
    case WalkResult::complete:
        return WalkOutcome::complete;
    case WalkResult::stopped:
        return WalkOutcome::stopped;
    default:
        return WalkOutcome::readWhole;
    }
}

// Reads the directory in chunks and holds a single header, the only one in m_headers, which is
// built anew for each record that is visited. Entries must follow each other in the file without
// overlap; the first that does not ends the walk with outOfOrder, though earlier ones may have
// been visited by then. The header list and the store are emptied at the start and, through Done,
// on every way out, also when a record or the visitor throws.
CZipCentralDir::WalkResult CZipCentralDir::WalkInOrder(const std::function<bool()>* visit)
{
    RemoveHeaders();
    struct Done {
        CZipCentralDir* dir;
        ~Done() { dir->RemoveHeaders(); }
    } done{this};
    m_store.Expect(1, kWalkBytes);
    CZipFileHeader* header = m_store.NewHeader();
    m_headers.Add(header);
    if (!visit)
        m_uStreamedFiles = 0;

    std::vector<char> chunk(kWalkChunk);
    // Read checked that the directory ends within the file.
    const ZIP_SIZE_TYPE end = m_info.m_uOffset + m_info.m_uSize;
    ZIP_SIZE_TYPE chunkStart = m_info.m_uOffset;
    std::size_t have = 0;
    std::size_t at = 0;
    ZIP_SIZE_TYPE previousOffset = 0;
    ZIP_SIZE_TYPE previousSize = 0;
    uint32_t lastAttributes = 0;
    uint8_t lastSystem = 0;
    int lastDirectory = -1;  // what attributes 0 answer
    // Past a count that is not exact, the records the directory still holds count too.
    const bool countRecords = m_countKind != CountKind::exact;
    ZIP_SIZE_TYPE i = 0;
    for (;; ++i) {
        const bool counted = i < m_info.m_uEntriesNumber;
        // The subtraction relies on chunkStart + at not passing end: chunks are cut off at end,
        // and a record is stepped over only when the chunk holds it whole.
        if (!counted && (!countRecords || end - (chunkStart + at) < CZipFileHeader::centralHeaderSize))
            break;
        // The order of the two tests matters, as RecordSize needs the fixed part to be there. If
        // 30 bytes of a record are left in the chunk, chunkStart moves on to its first byte and
        // the record is read again from there, now whole.
        if (have - at < CZipFileHeader::centralHeaderSize || have - at < CZipFileHeader::RecordSize(chunk.data() + at)) {
            // The record starts the next chunk.
            chunkStart += at;
            std::size_t wanted = std::size_t(std::min<ZIP_SIZE_TYPE>(kWalkChunk, end - chunkStart));
            m_pStorage->Seek(chunkStart);
            if (m_pStorage->m_pFile->Read(chunk.data(), uint32_t(wanted)) != wanted)
                return WalkResult::outOfOrder;
            have = wanted;
            at = 0;
            if (have < CZipFileHeader::centralHeaderSize)
                return WalkResult::outOfOrder;
            // Past the count there may be no record at all. Then the walk ends in the normal way,
            // before lengths are taken from bytes that belong to something else.
            if (!counted && !CZipFileHeader::VerifySignature(chunk.data()))
                break;
            if (have < CZipFileHeader::RecordSize(chunk.data()))
                return WalkResult::outOfOrder;
        }
        const char* record = chunk.data() + at;
        if (!counted && !CZipFileHeader::VerifySignature(record))
            break;
        at += CZipFileHeader::RecordSize(record);
        ZIP_SIZE_TYPE offset = 0;
        ZIP_SIZE_TYPE size = 0;
        ZIP_VOLUME_TYPE volume = 0;
        int directory = -1;
        // The quick way, open when no visitor needs a header: the checks and the file count want
        // just offset, size, volume and whether the entry is a directory. An extra field may hold
        // Zip64 values that replace the fixed ones, so records with one take the long way below.
        if (!visit && ReadUInt16(record + 30) == 0) {
            // A record without an extra field holds nothing the full read could
            // refuse but its signature; its values stand in the fixed part.
            if (!CZipFileHeader::VerifySignature(record))
                return WalkResult::outOfOrder;
            offset = ReadUInt32(record + 42);
            size = ReadUInt32(record + 20);
            volume = ReadUInt16(record + 34);
            // Entries mostly share their host and attributes: the last answer serves again.
            const uint32_t attributes = ReadUInt32(record + 38);
            const uint8_t system = uint8_t(record[5]);
            if (attributes != lastAttributes || system != lastSystem) {
                lastAttributes = attributes;
                lastSystem = system;
                lastDirectory = CZipFileHeader::DirectoryByAttributes(attributes, system);
            }
            directory = lastDirectory;
            if (CZipFileHeader::NameMarksDirectory(record + CZipFileHeader::centralHeaderSize, ReadUInt16(record + 28)))
                directory = 1;
        }
        // Without a visitor this is reached for records with an extra field and for those whose
        // attributes gave no answer, such as attributes and host of 0, unless the name marked a
        // directory. The whole header is then read and asked.
        if (visit || directory < 0) {
            // Each record starts from a new header, as in the full read.
            header->~CZipFileHeader();
            // Built in the same block of the store, so m_bInStore has to be set each time, or
            // DestroyHeader would delete memory that the store owns. The old header is destroyed
            // before RewindBytes because its names may lie in the bytes that are used again.
            new (header) CZipFileHeader;
            header->m_bInStore = true;
            m_store.RewindBytes();
            // An entry refused for its record is the full read's to judge.
            if (!header->ReadFrom(*this, record) || header->m_bRefused)
                return WalkResult::outOfOrder;
            offset = header->m_uOffset;
            size = header->m_uComprSize;
            volume = header->m_uVolumeStart;
            if (!visit)
                directory = header->IsDirectory() ? 1 : 0;
        }
        // The walk serves archives in one file, where the entries lie on volume 0.
        if (volume != 0)
            return WalkResult::outOfOrder;
        // An entry at 0 with 100 bytes of data needs the next one at 130 or later, given a local
        // header of 30 bytes. The last entry has no successor and is held against the directory's
        // offset after the loop.
        if (i > 0 && (offset <= previousOffset || !endsBefore(previousOffset, previousSize, offset)))
            return WalkResult::outOfOrder;
        previousOffset = offset;
        previousSize = size;
        if (!visit)
            m_uStreamedFiles += directory == 0;
        else if (!(*visit)())
            return WalkResult::stopped;
    }
    // A directory that holds no record, or not as many as its count may say, is
    // left to the full read.
    if (i == 0 || !CountAgrees(i))
        return WalkResult::outOfOrder;
    // From here on the count is the number of records really found: a stored 10 may have stood for
    // 65546.
    m_info.m_uEntriesNumber = m_info.m_uDiskEntriesNo = i;
    if (!endsBefore(previousOffset, previousSize, m_info.m_uOffset))
        return WalkResult::outOfOrder;
    // chunkStart counts from the start of the archive and m_uEndOffset from the start of the file,
    // hence the bytes in between.
    if (m_bWalkToEndRecord && chunkStart + at + m_pStorage->m_uBytesBeforeZip != m_info.m_uEndOffset)
        return WalkResult::outOfOrder;
    return WalkResult::complete;
}

// Expects the file directly behind the locator's four signature bytes, and replaces the values of
// the ordinary record with those of the Zip64 record. What does not fit together throws. The
// number of volumes comes from the locator and sets the last disk and the split mode before
// ChangeDisk goes to the volume that holds the record.
void CZipCentralDir::ReadZip64Info()
{
    const ZIP_FILE_USIZE locatorAt = m_pStorage->m_pFile->GetPosition() - 4;
    char locator[16];
    if (m_pStorage->m_pFile->Read(locator, 16) != 16)
        ThrowError(CZipException::badZipFile);
    m_info.m_uEnd64Disk = ReadUInt32(locator);
    m_info.m_uEndOffset = ReadUInt64(locator + 4);
    uint32_t volumes = ReadUInt32(locator + 12);
    if (volumes == 0)
        ThrowError(CZipException::badZipFile);
    m_info.m_uLastDisk = volumes - 1;
    m_pStorage->UpdateSegmMode(m_info.m_uLastDisk);
    if (m_info.m_uEnd64Disk > m_info.m_uLastDisk)
        ThrowError(CZipException::badZipFile);
    m_pStorage->ChangeDisk(m_info.m_uEnd64Disk);
    CZipAbstractFile* file = m_pStorage->m_pFile;
    // In a single file the record may lie further back than stated because something was put
    // before the archive. Stated at 5000 and found at 5200 gives 200 bytes in front; m_uEndOffset
    // moves to the real position, so that the seek below and later comparisons with file positions
    // hold.
    if (volumes == 1) {
        const ZIP_FILE_USIZE at = Zip64RecordPosition(locatorAt, m_info.m_uEndOffset);
        if (at != m_info.m_uEndOffset) {
            m_pStorage->m_uBytesBeforeZip = at - m_info.m_uEndOffset;
            m_info.m_uEndOffset = at;
        }
    }
    if (m_info.m_uEndOffset > file->GetLength())
        ThrowError(CZipException::noZip64Signature);
    file->Seek(ZIP_FILE_SIZE(m_info.m_uEndOffset), int(CZipAbstractFile::begin));
    char record[kEnd64Size];
    if (file->Read(record, kEnd64Size) != kEnd64Size)
        ThrowError(CZipException::badZipFile);
    if (!SignatureAt(record, m_gszSignature64))
        ThrowError(CZipException::noZip64Signature);
    if (ReadUInt32(record + 16) != m_pStorage->GetCurrentVolume())
        ThrowError(CZipException::badZipFile);
    m_info.m_uDiskWithCD = ReadUInt32(record + 20);
    m_info.m_uDiskEntriesNo = ReadUInt64(record + 24);
    m_info.m_uEntriesNumber = ReadUInt64(record + 32);
    m_info.m_uSize = ReadUInt64(record + 40);
    m_info.m_uOffset = ReadUInt64(record + 48);
}

// Comes into play when Zip64RecordReadable has turned the record down. It takes size and offset
// from the record if a directory record really stands where they point, even if the counts
// disagree. Neither m_info nor the storage is changed before the last check has passed, and on
// false Restore puts the file back for ReadZip64Info.
bool CZipCentralDir::ReadZip64Leniently(ZIP_FILE_USIZE locatorAt)
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    // Where ReadZip64Info would start, if nothing is taken here.
    const ZIP_FILE_USIZE position = file->GetPosition();
    struct Restore {
        CZipAbstractFile* file;
        ZIP_FILE_USIZE position;
        bool taken = false;
        ~Restore()
        {
            if (!taken)
                file->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
        }
    } restore{file, position};
    char locator[kLocatorSize];
    file->Seek(ZIP_FILE_SIZE(locatorAt), int(CZipAbstractFile::begin));
    if (file->Read(locator, kLocatorSize) != kLocatorSize || ReadUInt32(locator + 4) != 0 || ReadUInt32(locator + 16) > 1)
        return false;
    const ZIP_SIZE_TYPE stated = ReadUInt64(locator + 8);
    // Where the locator says (behind a program put before the archive, where
    // Zip64RecordPosition finds it), or, where no record stands there, where
    // a record of the usual size stands: directly before the locator.
    ZIP_FILE_USIZE at = Zip64RecordPosition(locatorAt, stated);
    ZIP_SIZE_TYPE before = at > stated ? at - stated : 0;
    if (!SignatureAtPosition(at, m_gszSignature64)) {
        if (locatorAt < kEnd64Size || !SignatureAtPosition(locatorAt - kEnd64Size, m_gszSignature64))
            return false;
        // The stated position led nowhere, so it cannot tell of bytes in front of the archive
        // either, and offsets are taken to count from the start of the file.
        at = locatorAt - kEnd64Size;
        before = 0;
    }
    char record[kEnd64Size];
    file->Seek(ZIP_FILE_SIZE(at), int(CZipAbstractFile::begin));
    if (file->Read(record, kEnd64Size) != kEnd64Size)
        return false;
    const ZIP_SIZE_TYPE onDisk = ReadUInt64(record + 24);
    const ZIP_SIZE_TYPE entries = ReadUInt64(record + 32);
    const ZIP_SIZE_TYPE size = ReadUInt64(record + 40);
    const ZIP_SIZE_TYPE offset = ReadUInt64(record + 48);
    // The directory must stand before the record, and begin with a record of its own.
    if (size > at - before || offset > at - before - size
        || (size != 0 && !SignatureAtPosition(before + offset, CZipFileHeader::m_gszSignature)))
        return false;
    m_pStorage->UpdateSegmMode(0);
    m_pStorage->m_uBytesBeforeZip = before;
    m_info.m_uLastDisk = 0;
    m_info.m_uEnd64Disk = 0;
    m_info.m_uDiskWithCD = 0;
    m_info.m_uEndOffset = at;
    m_info.m_uSize = size;
    m_info.m_uOffset = offset;
    // The count is exact if both numbers are equal, are zero just when the size is, and fit into
    // the size: 460 bytes hold 10 records of 46 at most. Otherwise it becomes 0 and unknown, and
    // the records found are counted instead.
    const bool counted = onDisk == entries && (size == 0) == (entries == 0)
                         && entries <= size / CZipFileHeader::centralHeaderSize;
    m_countKind = counted ? CountKind::exact : CountKind::unknown;
    m_info.m_uEntriesNumber = m_info.m_uDiskEntriesNo = counted ? entries : 0;
    m_info.m_bEnd64Damaged = true;
    restore.taken = true;
    return true;
}

// Chooses between two places for the directory: the stated size counted back from the end record,
// and the stated offset. With the end record at 1000, a size of 250 and an offset of 700, the
// first place is 750. If no record starts there but one does at 700, the size becomes 300, and
// Read then works out 1000 - 300 - 700 = 0 bytes before the archive.
void CZipCentralDir::PlaceDirectoryAtItsOffset()
{
    const ZIP_SIZE_TYPE end = m_info.m_uEndOffset;
    const ZIP_SIZE_TYPE size = m_info.m_uSize;
    const ZIP_SIZE_TYPE offset = m_info.m_uOffset;
    if (size == 0 || offset >= end)
        return;
    // Where the size puts it, perhaps behind a program put before the archive.
    if (size <= end && offset <= end - size && SignatureAtPosition(end - size, CZipFileHeader::m_gszSignature))
        return;
    if (!SignatureAtPosition(offset, CZipFileHeader::m_gszSignature))
        return;
    m_info.m_uSize = end - offset;
    m_info.m_bSizeMisstated = true;
}

// Hands back the stated position where nothing better is found, so the caller still has to check
// the signature. The two comparisons ahead of the signature test keep the subtraction from
// wrapping and leave alone a position at or beyond the place directly before the locator. The file
// may be moved, so callers seek afterwards.
ZIP_FILE_USIZE CZipCentralDir::Zip64RecordPosition(ZIP_FILE_USIZE locatorAt, ZIP_SIZE_TYPE stated)
{
    if (locatorAt < kEnd64Size || locatorAt - kEnd64Size <= stated || SignatureAtPosition(stated, m_gszSignature64))
        return stated;
    // Only a record of the usual size is found this way, as other readers find it.
    const ZIP_FILE_USIZE before = locatorAt - kEnd64Size;
    char record[12];
    CZipAbstractFile* file = m_pStorage->m_pFile;
    file->Seek(ZIP_FILE_SIZE(before), int(CZipAbstractFile::begin));
    if (file->Read(record, 12) != 12 || !SignatureAt(record, m_gszSignature64) || ReadUInt64(record + 4) != kEnd64Size - 12)
        return stated;
    return before;
}

// The position counts from the start of the file, not of the archive. Too near the end of the
// file, the answer is false. The file is not put back, so a caller that needs its place must
// restore it.
bool CZipCentralDir::SignatureAtPosition(ZIP_FILE_USIZE position, const char* signature)
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE length = file->GetLength();
    if (position > length || length - position < 4)
        return false;
    char bytes[4];
    file->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
    return file->Read(bytes, 4) == 4 && SignatureAt(bytes, signature);
}

ZIP_FILE_USIZE CZipCentralDir::DirectoryEnd() const
{
    return m_pStorage->m_uBytesBeforeZip + m_info.m_uOffset + m_info.m_uSize;
}

// Tells whether a record could plausibly end at this position: the directory or the file's records
// end there, or the signature of another record stands there. Moves the file; RecordEnd puts it
// back.
bool CZipCentralDir::RecordFollowsAt(ZIP_FILE_USIZE position)
{
    if (position == DirectoryEnd() || position == m_info.m_uEndOffset)
        return true;
    // Only a lenient read of one file asks: m_uRecordsEnd is the file's length.
    char bytes[4];
    CZipAbstractFile* file = m_pStorage->m_pFile;
    if (position > m_uRecordsEnd || m_uRecordsEnd - position < 4)
        return false;
    file->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
    return file->Read(bytes, 4) == 4
           && (CZipFileHeader::VerifySignature(bytes) || SignatureAt(bytes, m_gszSignature64)
               || SignatureAt(bytes, m_gszSignature));
}

// Gives the file position that the record at start must not pass; m_uRecordsEnd means that its
// stated size is left to stand. Take a record at 1000 that claims 500 bytes: if something follows
// at 1500, the claim holds. If not, the bytes from 1046 on are searched, and the next record, say
// at 1120, becomes the limit. Once the file has been touched, Back leaves it behind the fixed part
// on every path.
ZIP_FILE_USIZE CZipCentralDir::RecordEnd(ZIP_FILE_USIZE start, uint32_t size)
{
    if (m_uRecordsEnd == ~ZIP_FILE_USIZE(0) || m_uRecordsToPlace == 0)
        return m_uRecordsEnd;
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE from = start + CZipFileHeader::centralHeaderSize;
    struct Back {
        CZipAbstractFile* file;
        ZIP_FILE_USIZE position;
        ~Back() { file->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin)); }
    } back{file, from};
    const ZIP_FILE_USIZE claimed = start + size;
    if (claimed <= m_uRecordsEnd && RecordFollowsAt(claimed))
        return m_uRecordsEnd;
    // Each record placed so looks far ahead of it, where the file is not
    // read yet: a directory of such records is read as far as the number of
    // them its size allows, then as if they could not be placed.
    --m_uRecordsToPlace;
    const ZIP_FILE_USIZE to = std::min(claimed, m_uRecordsEnd);
    if (from >= to)
        return m_uRecordsEnd;
    // The nearest of the claimed end, the directory's end and the end record, as the next record
    // cannot start beyond any of them. Marks before from are passed over: they lie behind the
    // place where this record's variable part begins.
    ZIP_FILE_USIZE limit = to;
    for (ZIP_FILE_USIZE mark : {DirectoryEnd(), m_info.m_uEndOffset}) {
        if (mark >= from && mark < limit)
            limit = mark;
    }
    // The record really ends where the next one starts: of the first few
    // records within what it claims, one that itself ends where another
    // follows (bytes of its own that look like a record seldom do), else the
    // first (the next may claim too much as well).
    const int kTried = 4;
    int tried = 0;
    // The value limit stands for none in both variables, since ScanForRecords visits only
    // positions below it.
    ZIP_FILE_USIZE first = limit;
    ZIP_FILE_USIZE found = limit;
    // The visitor returns true to stop the scan: at a record that itself ends where another
    // follows, or after four candidates without one.
    ScanForRecords(from, limit, [&](ZIP_FILE_USIZE position) {
        if (first == limit)
            first = position;
        char fixed[CZipFileHeader::centralHeaderSize];
        file->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
        if (file->Read(fixed, sizeof fixed) == sizeof fixed
            && RecordFollowsAt(position + CZipFileHeader::RecordSize(fixed))) {
            found = position;
            return true;
        }
        return ++tried == kTried;
    });
    if (found != limit)
        return found;
    if (first != limit)
        return first;
    return limit < to ? limit : m_uRecordsEnd;
}

// Calls visit for each central signature that starts in [from, limit), until visit returns true.
// Full steps of 1024 bytes start 1021 apart: a signature at byte 1022 of one step is found at byte
// 1 of the next, while one at 1020 was whole in the first and is not met twice. Each round seeks
// anew because visit may move the file.
void CZipCentralDir::ScanForRecords(ZIP_FILE_USIZE from, ZIP_FILE_USIZE limit,
                                    const std::function<bool(ZIP_FILE_USIZE)>& visit)
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE length = m_uRecordsEnd;
    // Read in small steps: the next record mostly stands close by.
    char chunk[1024];
    const char* signature = CZipFileHeader::m_gszSignature;
    for (ZIP_FILE_USIZE at = from; at < limit && at < length;) {
        const uint32_t wanted = uint32_t(std::min<ZIP_FILE_USIZE>(sizeof chunk, length - at));
        file->Seek(ZIP_FILE_SIZE(at), int(CZipAbstractFile::begin));
        if (wanted < 4 || file->Read(chunk, wanted) != wanted)
            return;
        const char* const end = chunk + wanted;
        for (const char* p = chunk; p + 4 <= end; ++p) {
            p = std::search(p, end, signature, signature + 4);
            const ZIP_FILE_USIZE position = at + ZIP_FILE_USIZE(p - chunk);
            if (p == end || position >= limit)
                break;
            if (visit(position))
                return;
        }
        // A signature may straddle two steps.
        at += wanted - 3;
    }
}

// A trial of what ReadZip64Info would do with a single volume, which reports instead of throwing
// and leaves m_info alone. With more volumes the answer is true without a look at the record,
// which may lie in another file, and ReadZip64Info judges it. The file must stand behind the
// locator's signature and is returned there, so Read can ask several times in a row.
bool CZipCentralDir::Zip64RecordReadable()
{
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE locatorEnd = file->GetPosition();
    auto readable = [&] {
        char locator[16];
        if (file->Read(locator, 16) != 16)
            return false;
        const uint32_t volumes = ReadUInt32(locator + 12);
        if (volumes > 1)
            return true;
        const ZIP_SIZE_TYPE at = ReadUInt64(locator + 4);
        if (volumes == 0 || ReadUInt32(locator) != 0 || at > file->GetLength())
            return false;
        char record[kEnd64Size];
        // The locator starts at its signature, four bytes before the position at which this method
        // was entered.
        file->Seek(ZIP_FILE_SIZE(Zip64RecordPosition(locatorEnd - 4, at)), int(CZipAbstractFile::begin));
        if (file->Read(record, kEnd64Size) != kEnd64Size || !SignatureAt(record, m_gszSignature64))
            return false;
        const ZIP_SIZE_TYPE onDisk = ReadUInt64(record + 24);
        const ZIP_SIZE_TYPE entries = ReadUInt64(record + 32);
        const ZIP_SIZE_TYPE size = ReadUInt64(record + 40);
        const ZIP_SIZE_TYPE offset = ReadUInt64(record + 48);
        // As Read checks the values of the ordinary record, for one volume.
        return ReadUInt32(record + 16) == 0 && ReadUInt32(record + 20) == 0 && onDisk == entries
               && (size == 0) == (entries == 0) && entries <= size / CZipFileHeader::centralHeaderSize && size <= at
               && offset <= at - size;
    };
    const bool result = readable();
    file->Seek(ZIP_FILE_SIZE(locatorEnd), int(CZipAbstractFile::begin));
    return result;
}

// Finds the bytes in front of the archive when Zip64 records stand between directory and end
// record but are not used. With a size of 100 and an offset of 1000 the directory should end at
// 1100. If the locator is at 1356, a record of 56 bytes before it begins at 1300, and a directory
// record at 1300 - 100 = 1200 means 200 bytes in front. The plain distance would give 276, as it
// also counts the 56 and 20 bytes of the Zip64 records.
ZIP_SIZE_TYPE CZipCentralDir::BytesBeforeWithoutZip64(ZIP_SIZE_TYPE locator)
{
    const ZIP_SIZE_TYPE plain = m_info.m_uEndOffset - m_info.m_uSize - m_info.m_uOffset;
    if (m_info.m_uSize == 0)
        return plain;
    // The directory ends where the Zip64 record of the usual size would
    // begin, or where the locator does; or the archive starts the file.
    const ZIP_SIZE_TYPE directory = m_info.m_uSize + m_info.m_uOffset;
    for (ZIP_SIZE_TYPE end : {locator >= kEnd64Size ? locator - kEnd64Size : ZIP_SIZE_TYPE(0), directory, locator}) {
        // Keeps both subtractions from wrapping, and passes over the candidate 0, since directory
        // is at least the size, which is not 0 here.
        if (end >= directory && SignatureAtPosition(end - m_info.m_uSize, CZipFileHeader::m_gszSignature))
            return end - directory;
    }
    return plain;
}

// Loads the whole directory in steps that build on each other: the counted records, then those
// that a wrapped or unknown count leaves out, then for an exhaustive read the records that follow
// up to the end record. After that the count is settled, the list is sorted by volume and offset,
// and CheckEntryRanges compares neighbours, for which it needs that order. The name index is
// dropped because it refers to the former list.
void CZipCentralDir::ReadHeaders(bool exhaustive)
{
    m_pStorage->Seek(m_info.m_uOffset);
    RemoveHeaders();
    // The count of a split archive is not bounded by this volume: reserve only what it could hold.
    ZIP_SIZE_TYPE length = m_pStorage->m_pFile->GetLength();
    // A file of 4600 bytes holds 100 records at most, so even a stated count of a million reserves
    // just 101 places.
    ZIP_SIZE_TYPE fits = length / CZipFileHeader::centralHeaderSize + 1;
    std::size_t expected = std::size_t(std::min(m_info.m_uEntriesNumber, fits));
    m_headers.reserve(expected);
    CZipDirectoryStore::AdviseHugePages(m_headers.data(), m_headers.capacity() * sizeof(CZipFileHeader*));
    // Names, extra fields and comments take what the directory holds beyond its fixed records.
    ZIP_SIZE_TYPE variable = std::min(m_info.m_uSize, length);
    ZIP_SIZE_TYPE fixed = ZIP_SIZE_TYPE(expected) * CZipFileHeader::centralHeaderSize;
    m_store.Expect(expected, std::size_t(variable > fixed ? variable - fixed + 8 * ZIP_SIZE_TYPE(expected) : 0));
    for (ZIP_SIZE_TYPE i = 0; i < m_info.m_uEntriesNumber; ++i) {
        CZipFileHeader* header = m_store.NewHeader();
        m_headers.Add(header);
        if (!header->Read(*this, true))
            ThrowError(CZipException::badZipFile);
    }
    if (m_countKind != CountKind::exact && !m_pStorage->IsSegmented())
        ReadUncounted(exhaustive);
    if (exhaustive && m_info.m_uEnd64Disk == ~ZIP_VOLUME_TYPE(0)) {
        for (;;) {
            bool atEnd = m_pStorage->m_pFile->GetPosition() == m_info.m_uEndOffset;
            bool lastVolume = !m_pStorage->IsSegmented() || m_pStorage->GetCurrentVolume() == m_info.m_uLastDisk;
            // A last record that ran past the end of the file leaves nothing more.
            if ((atEnd && lastVolume) || m_pStorage->m_pFile->GetPosition() >= m_uRecordsEnd)
                break;
            char signature[4];
            m_pStorage->Read(signature, 4, true);
            if (!CZipFileHeader::VerifySignature(signature))
                break;
            CZipFileHeader* header = m_store.NewHeader();
            m_headers.Add(header);
            // The signature has just been read by this loop, which the argument false tells Read;
            // for the counted records above, Read takes it itself.
            if (!header->Read(*this, false))
                ThrowError(CZipException::badZipFile);
        }
    }
    // Strictly, no record runs into the end record: its bytes were taken as
    // the record's own (a name, say), which an edit would write back.
    if (!m_bLenient && !m_pStorage->IsSegmented() && m_pStorage->m_pFile->GetPosition() > m_info.m_uEndOffset)
        ThrowError(CZipException::badZipFile);
    if (m_countKind != CountKind::exact && !m_pStorage->IsSegmented())
        m_info.m_uEntriesNumber = m_info.m_uDiskEntriesNo = m_headers.GetSize();
    // Entries that share one offset compare as equal, and the stable sort leaves them in directory
    // order. That decides which of them the lenient check keeps.
    auto before = [](const CZipFileHeader* a, const CZipFileHeader* b) {
        return a->m_uVolumeStart != b->m_uVolumeStart ? a->m_uVolumeStart < b->m_uVolumeStart : a->m_uOffset < b->m_uOffset;
    };
    // Writers nearly always list entries in the order of their data: one pass
    // tells, and spares a large directory the sort.
    if (!std::is_sorted(m_headers.begin(), m_headers.end(), before))
        std::stable_sort(m_headers.begin(), m_headers.end(), before);
    CheckEntryRanges();
    InvalidateFindFast();
}

// Goes on behind the counted records as long as signatures stand before the directory's end. What
// it finds is kept if the read is exhaustive or the number agrees with the count. A count of 3
// with 5 records found does not agree, so the last two are taken out again. With no counted record
// there is nothing to fall back on, and it throws.
void CZipCentralDir::ReadUncounted(bool exhaustive)
{
    const ZIP_SIZE_TYPE counted = m_headers.GetSize();
    CZipAbstractFile* file = m_pStorage->m_pFile;
    const ZIP_FILE_USIZE end = m_pStorage->m_uBytesBeforeZip + m_info.m_uOffset + m_info.m_uSize;
    for (;;) {
        const ZIP_FILE_USIZE at = file->GetPosition();
        char signature[4];
        if (at >= end || end - at < CZipFileHeader::centralHeaderSize || file->Read(signature, 4) != 4
            || !CZipFileHeader::VerifySignature(signature)) {
            // Gives back the four bytes just read, as the exhaustive loop in ReadHeaders begins at
            // this position with a signature of its own.
            file->Seek(ZIP_FILE_SIZE(at), int(CZipAbstractFile::begin));
            break;
        }
        CZipFileHeader* header = m_store.NewHeader();
        m_headers.Add(header);
        if (!header->Read(*this, false))
            ThrowError(CZipException::badZipFile);
    }
    // The size says there are records: there must be one, and if the count does
    // not agree, the count must say there are.
    if (m_headers.empty())
        ThrowError(CZipException::badZipFile);
    if (exhaustive || CountAgrees(m_headers.GetSize()))
        return;
    if (counted == 0)
        ThrowError(CZipException::badZipFile);
    while (m_headers.GetSize() > counted) {
        DestroyHeader(m_headers[m_headers.GetSize() - 1]);
        m_headers.RemoveAt(m_headers.GetSize() - 1);
    }
}

// A stored 10 agrees with 65546 records found, as the difference is 65536, but not with 12. An
// unknown count agrees with any number.
bool CZipCentralDir::CountAgrees(ZIP_SIZE_TYPE counted) const
{
    return m_countKind == CountKind::unknown || (counted - m_info.m_uEntriesNumber) % 0x10000 == 0;
}

// Counts an entry once however often it is refused, so m_uRefused stays the number of marked
// headers. The entry remains in m_headers, and OpenFile throws for it.
void CZipCentralDir::Refuse(CZipFileHeader* header)
{
    if (!header->m_bRefused)
        ++m_uRefused;
    header->m_bRefused = true;
}

// Makes sure that no two entries claim the same bytes. Say one entry at 0 has 200 bytes of data
// and the next starts at 100. A strict read throws. A lenient one looks at 100: if a local header
// stands there, the first entry is refused and the second kept, otherwise the second is refused
// and the first stays.
void CZipCentralDir::CheckEntryRanges()
{
    // Entries whose record could not be read whole were refused as they came:
    // their place is not known, and takes no room.
    m_uRefused = ZIP_INDEX_TYPE(std::count_if(m_headers.begin(), m_headers.end(),
                                              [](const CZipFileHeader* h) { return h->m_bRefused; }));
    if (m_bLenient) {
        // No byte of the archive is read for two entries: an entry whose
        // data runs into the directory (or lies beyond it) is refused; of
        // entries on one local header the first is kept; an entry whose data
        // runs over the next local header is refused, unless no local header
        // stands there (then that entry is the one out of place). What is
        // kept never overlaps.
        const bool segmented = m_pStorage->IsSegmented() != 0;
        // In one file the volume numbers are not read: the offsets alone
        // place the data. The headers nearly always lie in that order already.
        std::vector<CZipFileHeader*> order;
        auto byOffset = [](const CZipFileHeader* a, const CZipFileHeader* b) { return a->m_uOffset < b->m_uOffset; };
        // When the list is already in offset order, order stays empty and the loop reads m_headers
        // directly. Otherwise the sorted copy is used, and m_headers keeps its order by volume and
        // offset.
        if (!segmented && !std::is_sorted(m_headers.begin(), m_headers.end(), byOffset)) {
            order.assign(m_headers.begin(), m_headers.end());
            std::stable_sort(order.begin(), order.end(), byOffset);
        }
        CZipFileHeader* kept = nullptr;
        for (std::size_t i = 0; i < m_headers.GetSize(); ++i) {
            CZipFileHeader* h = order.empty() ? m_headers[i] : order[i];
            if (h->m_bRefused)
                continue;
            if (!segmented && !endsBefore(h->m_uOffset, h->m_uComprSize, m_info.m_uOffset)) {
                Refuse(h);
                continue;
            }
            // Has to stand before the overlap test. That one would also see two entries on one
            // local header as an overlap and, finding a header there, refuse the first of them
            // instead of the second.
            if (kept && (!segmented || kept->m_uVolumeStart == h->m_uVolumeStart) && kept->m_uOffset == h->m_uOffset) {
                Refuse(h);
                continue;
            }
            if (!segmented && kept && !endsBefore(kept->m_uOffset, kept->m_uComprSize, h->m_uOffset)) {
                // The entry's offset counts from the start of the archive, while
                // SignatureAtPosition wants a position in the file.
                if (!SignatureAtPosition(h->m_uOffset + m_pStorage->m_uBytesBeforeZip, CZipFileHeader::m_gszLocalSignature)) {
                    Refuse(h);
                    continue;
                }
                Refuse(kept);
            }
            kept = h;
        }
        return;
    }
    // Entries that share or overlap their data (a known way to multiply output) make
    // the archive damaged; so do sizes that run past the directory.
    for (std::size_t i = 0; i < m_headers.GetSize(); ++i) {
        const CZipFileHeader* h = m_headers[i];
        const CZipFileHeader* next = i + 1 < m_headers.GetSize() ? m_headers[i + 1] : nullptr;
        if (next && next->m_uVolumeStart == h->m_uVolumeStart && next->m_uOffset == h->m_uOffset)
            ThrowError(CZipException::badZipFile);
        // The offsets of neighbours on different volumes cannot be compared, so a split archive is
        // checked for shared offsets alone.
        if (m_pStorage->IsSegmented())
            continue;
        // The last entry has to end before the directory. The tests below are ordered so that
        // neither subtraction can wrap.
        ZIP_SIZE_TYPE limit = next ? next->m_uOffset : m_info.m_uOffset;
        if (h->m_uOffset > limit || limit - h->m_uOffset < CZipFileHeader::localHeaderSize
            || h->m_uComprSize > limit - h->m_uOffset - CZipFileHeader::localHeaderSize)
            ThrowError(CZipException::badZipFile);
    }
}

// Does nothing while the directory in the file is still valid. Otherwise it appends the headers,
// the Zip64 record if one is needed, and the end record, in that order, because the later records
// state the size and place of what was written before. A split archive that still fits into its
// first volume is turned into an ordinary one on the way. m_bOnDisk is set last, so it stays false
// after an exception.
void CZipCentralDir::Write()
{
    if (m_info.m_bOnDisk)
        return;
    m_info.m_uEntriesNumber = m_headers.GetSize();
    int segmented = m_pStorage->IsSegmented();
    if (!segmented) {
        m_pStorage->Flush();
        m_pStorage->m_pFile->SeekToEnd();
    }
    // WriteHeaders adds the size of each header to this, so it must start from 0.
    m_info.m_uSize = 0;
    bool oneDisk = !segmented;
    bool converted = false;
    if (segmented) {
        ZIP_SIZE_TYPE whole = GetSize(true);
        if (m_pStorage->GetCurrentVolume() == 0) {
            // The room needed after a conversion. The four bytes at the start of a split archive
            // go, and so do the descriptors that are no longer needed; an entry that keeps its
            // descriptor and is not encrypted loses four bytes. The sum has to match what
            // RemoveDataDescr takes out.
            ZIP_SIZE_TYPE need = whole - 4;
            for (std::size_t i = 0; i < m_headers.GetSize(); ++i) {
                const CZipFileHeader* h = m_headers[i];
                if (!h->NeedsDataDescriptor())
                    need -= h->GetDataDescriptorSize(true);
                else if (!h->IsEncrypted())
                    need -= 4;
            }
            if (m_pStorage->VolumeLeft() >= need) {
                uint32_t freeInBuffer = m_pStorage->m_pWriteBuffer.GetSize() - m_pStorage->m_uBytesInWriteBuffer;
                // The conversion works in the write buffer if none of the volume has been written
                // out yet and the directory still fits behind the data. Otherwise the file itself
                // is mapped and changed.
                bool fromBuffer = m_pStorage->m_uBytesWritten == 0 && need <= freeInBuffer;
                converted = RemoveDataDescr(fromBuffer);
            }
        }
        if (converted) {
            oneDisk = true;
        } else {
            m_pStorage->AssureFree(whole);
        }
    }
    try {
        WriteHeaders(oneDisk);
        if (m_info.NeedsZip64()) {
            if (m_pStorage->m_uBytesBeforeZip)
                ThrowError(CZipException::bytesBeforeInZip64);
            WriteCentralEnd64();
        }
        WriteCentralEnd();
        if (converted && m_pStorage->GetCurrentVolume() != 0)
            ThrowError(CZipException::badZipFile);
    } catch (...) {
        if (converted && m_pStorage->IsSegmented() == 1) {
            m_pStorage->FinalizeSegm();
            m_info.m_uLastDisk = 0;
        }
        throw;
    }
    m_info.m_bOnDisk = true;
}

// Moves the entries towards the start, one after the other, to close the gaps left by the four
// bytes at the beginning and by dropped descriptors. The headers must be in the order of their
// data, so that a move does not overwrite an entry still to come. With the first entry at 4 and a
// descriptor of 16 bytes dropped from it, an entry at 200 ends up at 200 - 4 - 16 = 180.
bool CZipCentralDir::RemoveDataDescr(bool fromBuffer)
{
    ZipArchiveLib::CZipFileMapping mapping;
    char* data;
    ZIP_SIZE_TYPE length;
    if (fromBuffer) {
        data = m_pStorage->m_pWriteBuffer.m_pBuffer;
        length = m_pStorage->m_uBytesInWriteBuffer;
    } else {
        m_pStorage->Flush();
        if (!mapping.CreateMapping(&m_pStorage->m_internalfile))
            return false;
        data = mapping.GetMappedMemory();
        length = mapping.GetSize();
    }
    ZIP_SIZE_TYPE removed = 4;
    ZIP_SIZE_TYPE out = 0;
    for (std::size_t i = 0; i < m_headers.GetSize(); ++i) {
        CZipFileHeader* h = m_headers[i];
        ZIP_SIZE_TYPE start = h->m_uOffset;
        // The next header still has its old offset here, since an offset is changed at the end of
        // its own round.
        ZIP_SIZE_TYPE end = i + 1 < m_headers.GetSize() ? m_headers[i + 1]->m_uOffset : length;
        if (start > end || end > length)
            return false;
        uint32_t descriptor = h->GetDataDescriptorSize(true);
        ZIP_SIZE_TYPE keepEnd = end;
        ZIP_SIZE_TYPE tailStart = end;
        uint32_t drop = 0;
        if (!h->NeedsDataDescriptor()) {
            drop = descriptor;
            keepEnd = end - descriptor;
            // Bit 3 of the flags says that checksum and sizes follow the data in a descriptor. As
            // that goes, the bit is cleared in the header and in the local header, at start + 6,
            // and the values move into the local header's own fields from start + 14 on.
            h->m_uFlag &= uint16_t(~8u);
            WriteUInt16(data + start + 6, uint16_t(ReadUInt16(data + start + 6) & ~8u));
            h->WriteSmallDataDescriptor(data + start + 14, false);
        } else if (!h->IsEncrypted()) {
            // This descriptor stays but loses its first four bytes: what comes before it is moved
            // as one piece, and the rest of it, from keepEnd + 4, as another.
            drop = 4;
            keepEnd = end - descriptor;
            tailStart = keepEnd + 4;
        }
        std::memmove(data + out, data + start, std::size_t(keepEnd - start));
        out += keepEnd - start;
        if (tailStart < end) {
            std::memmove(data + out, data + tailStart, std::size_t(end - tailStart));
            out += end - tailStart;
        }
        h->m_uOffset -= removed;
        removed += drop;
    }
    if (fromBuffer) {
        m_pStorage->m_uBytesInWriteBuffer = uint32_t(out);
    } else {
        // The mapping has to be released before the file beneath it is shortened.
        mapping.RemoveMapping();
        m_pStorage->m_uBytesWritten = out;
        m_pStorage->m_pFile->SetLength(out);
        m_pStorage->m_pFile->Seek(ZIP_FILE_SIZE(out), int(CZipAbstractFile::begin));
    }
    return true;
}

// Records in m_info where the directory begins and how large it gets. m_uDiskEntriesNo counts the
// headers on the current volume; when a header goes to a new volume it starts again at 1, for that
// header. If this happens to the very first one, the directory begins on the new volume at offset
// 0.
void CZipCentralDir::WriteHeaders(bool oneDisk)
{
    CZipActionCallback* callback = m_pCallbacks ? m_pCallbacks->Get(CZipActionCallback::cbSave) : nullptr;
    m_info.m_uDiskEntriesNo = 0;
    m_info.m_uDiskWithCD = m_pStorage->GetCurrentVolume();
    m_info.m_uOffset = m_pStorage->GetPosition();
    // Offsets count from the start of the archive, and bytes in front of it can stand on the first
    // volume alone.
    if (m_info.m_uDiskWithCD == 0)
        m_info.m_uOffset -= m_pStorage->m_uBytesBeforeZip;
    std::size_t count = m_headers.GetSize();
    if (!count)
        return;
    if (callback) {
        callback->Init();
        callback->SetTotal(count);
    }
    ZIP_VOLUME_TYPE previous = m_pStorage->GetCurrentVolume();
    for (std::size_t i = 0; i < count; ++i) {
        m_info.m_uSize += m_headers[i]->Write(m_pStorage);
        ZIP_VOLUME_TYPE volume = m_pStorage->GetCurrentVolume();
        if (volume != previous) {
            m_info.m_uDiskEntriesNo = 1;
            if (i == 0) {
                m_info.m_uOffset = 0;
                m_info.m_uDiskWithCD = volume;
            }
            previous = volume;
        } else {
            ++m_info.m_uDiskEntriesNo;
        }
        if (!callback)
            continue;
        // The last header goes through RequestLastCallback, so that progress held back by the step
        // is reported too. With a step of 256 and 300 headers there is one report of 256 and a
        // last one of 44.
        bool go = i + 1 == count ? callback->RequestLastCallback(1) : callback->RequestCallback(1);
        if (go)
            continue;
        // Where the directory lies on one disk, it is cut off again at its start and the caller
        // gets abortedSafely. On a split archive nothing is undone, which the other cause tells.
        if (!oneDisk) {
            callback->CallbackEnd();
            ThrowError(CZipException::abortedAction);
        }
        m_pStorage->EmptyWriteBuffer();
        ZIP_FILE_USIZE start = m_pStorage->m_uBytesBeforeZip + m_info.m_uOffset;
        m_pStorage->m_pFile->SetLength(start);
        m_pStorage->m_pFile->Seek(ZIP_FILE_SIZE(start), int(CZipAbstractFile::begin));
        callback->CallbackEnd();
        ThrowError(CZipException::abortedSafely);
    }
    if (callback)
        callback->CallbackEnd();
}

// Has to come between WriteHeaders, whose size and offset it states, and WriteCentralEnd, whose
// locator needs the m_uEnd64Disk and m_uEndOffset set here. If the record moves to a new volume,
// no header stands on that one, and the number of entries on the disk becomes 0.
void CZipCentralDir::WriteCentralEnd64()
{
    if (m_pStorage->IsSegmented()) {
        ZIP_VOLUME_TYPE before = m_pStorage->GetCurrentVolume();
        m_pStorage->AssureFree(kEnd64Size);
        if (m_pStorage->GetCurrentVolume() != before)
            m_info.m_uDiskEntriesNo = 0;
    }
    m_info.m_uEnd64Disk = m_pStorage->GetCurrentVolume();
    m_info.m_uEndOffset = m_pStorage->GetPosition();
    if (m_info.m_uEnd64Disk == 0)
        m_info.m_uEndOffset -= m_pStorage->m_uBytesBeforeZip;
    char record[kEnd64Size];
    std::memcpy(record, m_gszSignature64, 4);
    // The record states its size without the first 12 bytes: 56 - 12 = 44, the value that
    // Zip64RecordPosition looks for.
    WriteUInt64(record + 4, 44);
    WriteUInt16(record + 12, 45);
    WriteUInt16(record + 14, 45);
    WriteUInt32(record + 16, m_info.m_uEnd64Disk);
    WriteUInt32(record + 20, m_info.m_uDiskWithCD);
    WriteUInt64(record + 24, m_info.m_uDiskEntriesNo);
    WriteUInt64(record + 32, m_info.m_uEntriesNumber);
    WriteUInt64(record + 40, m_info.m_uSize);
    WriteUInt64(record + 48, m_info.m_uOffset);
    m_pStorage->Write(record, kEnd64Size, true);
}

// Locator, end record and comment are built in one buffer and written in one piece, after room was
// asked for all of them together, because Read looks for the locator directly before the end
// record.
void CZipCentralDir::WriteCentralEnd()
{
    bool zip64 = m_info.NeedsZip64();
    uint32_t commentSize = m_pszComment.GetSize();
    uint32_t size = kEndRecordSize + commentSize + (zip64 ? kLocatorSize : 0);
    if (m_pStorage->IsSegmented()) {
        ZIP_VOLUME_TYPE before = m_pStorage->GetCurrentVolume();
        m_pStorage->AssureFree(size);
        m_info.m_uLastDisk = m_pStorage->GetCurrentVolume();
        if (m_info.m_uLastDisk != before)
            m_info.m_uDiskEntriesNo = 0;
    }
    std::vector<char> buffer(size);
    char* p = buffer.data();
    if (zip64) {
        std::memcpy(p, m_gszSignature64Locator, 4);
        WriteUInt32(p + 4, m_info.m_uEnd64Disk);
        WriteUInt64(p + 8, m_info.m_uEndOffset);
        // The locator holds the number of volumes, not the index of the last; ReadZip64Info takes
        // the one off again.
        WriteUInt32(p + 16, m_info.m_uLastDisk + 1);
        p += kLocatorSize;
    }
    std::memcpy(p, m_gszSignature, 4);
    WriteUInt16(p + 4, clamp16(m_info.m_uLastDisk));
    WriteUInt16(p + 6, clamp16(m_info.m_uDiskWithCD));
    WriteUInt16(p + 8, clamp16(m_info.m_uDiskEntriesNo));
    WriteUInt16(p + 10, clamp16(m_info.m_uEntriesNumber));
    WriteUInt32(p + 12, Clamp32(m_info.m_uSize));
    WriteUInt32(p + 16, Clamp32(m_info.m_uOffset));
    WriteUInt16(p + 20, uint16_t(commentSize));
    if (commentSize)
        std::memcpy(p + 22, m_pszComment.m_pBuffer, commentSize);
    m_pStorage->Write(buffer.data(), size, true);
}

// Sets m_pOpenedFile only after the local header was read, so a failure leaves no entry open. The
// block in m_pSpareLocal is lent to the header and has to come back through ReleaseLocal: here on
// both ways of failing, otherwise in CloseFile or ForgetOpenedFile. The index must be valid;
// anyMethod lifts the demand for a supported method.
void CZipCentralDir::OpenFile(ZIP_INDEX_TYPE index, bool anyMethod)
{
    CZipFileHeader* header = m_headers[std::size_t(index)];
    if (header->m_bRefused)
        ThrowError(CZipException::badZipFile);
    if (!anyMethod && !CZipCompressor::IsCompressionSupported(header->m_uMethod))
        ThrowError(CZipException::unsupportedMethod);
    m_pStorage->ChangeDisk(header->m_uVolumeStart);
    m_pStorage->Seek(header->m_uOffset);
    // Entries are read one after the other: their local headers' values take
    // turns in one block.
    header->AdoptLocal(m_pSpareLocal);
    bool read = false;
    try {
        read = header->ReadLocal(*this, anyMethod);
    } catch (...) {
        header->ReleaseLocal(&m_pSpareLocal);
        throw;
    }
    if (!read) {
        header->ReleaseLocal(&m_pSpareLocal);
        ThrowError(CZipException::badZipFile);
    }
    m_pOpenedFile = header;
}

// Ends the reading of an entry, and does nothing if none is open. m_pOpenedFile is cleared first
// and the local block returned before the throw, so a failed check leaves no entry open. After an
// exception the descriptor is not checked, as the data may not have been read to its end.
void CZipCentralDir::CloseFile(bool afterException)
{
    CZipFileHeader* header = m_pOpenedFile;
    if (!header)
        return;
    m_pOpenedFile = nullptr;
    bool checked = afterException || (m_iIgnoredChecks & checkDataDescriptor) || header->CheckDataDescriptor(m_pStorage);
    header->ReleaseLocal(&m_pSpareLocal);
    if (!checked)
        ThrowError(CZipException::badZipFile);
}

void CZipCentralDir::ForgetOpenedFile()
{
    if (m_pOpenedFile)
        m_pOpenedFile->ReleaseLocal(&m_pSpareLocal);
    m_pOpenedFile = nullptr;
}

// Builds a header from a template and leaves it as the opened file until CloseNewFile. The
// directory is taken off the file before the entry's place is worked out, since new data goes
// where it stood. richCopy is for data taken over from another entry: its checksum, sizes and the
// flags that describe the data are kept. A replaceIndex within the list replaces that entry; any
// other value appends.
CZipFileHeader* CZipCentralDir::AddNewFile(const CZipFileHeader& templ, ZIP_INDEX_TYPE replaceIndex, int level, bool richCopy)
{
    ZIP_ASSERT(!m_pOpenedFile);
    auto* header = new CZipFileHeader;
    header->m_uMethod = templ.m_uMethod;
    header->m_uModDate = templ.m_uModDate;
    header->m_uModTime = templ.m_uModTime;
    header->m_uExternalAttr = templ.m_uExternalAttr;
    header->Local().m_uComprSize = templ.Local().m_uComprSize;
    header->Local().m_uUncomprSize = templ.Local().m_uUncomprSize;
    header->m_pszFileNameBuffer = templ.m_pszFileNameBuffer;
    header->m_pszFileName.reset(templ.m_pszFileName ? new CZipString(*templ.m_pszFileName) : nullptr);
    header->m_pszComment = templ.m_pszComment;
    header->Local().m_aExtraData = templ.Local().m_aExtraData;
    header->m_aCentralExtraData = templ.m_aCentralExtraData;
    header->m_aCentralExtraData.RemoveInternalHeaders();
    header->m_iSystemCompatibility = templ.m_iSystemCompatibility;
    header->m_uEncryptionMethod = templ.m_uEncryptionMethod;
    header->m_stringSettings = m_stringSettings;
    if (richCopy)
        header->m_stringSettings.m_uCommentCodePage = templ.m_stringSettings.m_uCommentCodePage;
    header->UpdateCrc32Handling();
    // Owns the header until m_headers takes it over, so that an exception from the steps in
    // between does not leak it. The plain pointer remains usable afterwards, as the object stays
    // the same.
    std::unique_ptr<CZipFileHeader> guard(header);

    RemoveFromDisk();
    header->PrepareData(level, m_pStorage->IsSegmented() != 0, richCopy);
    if (richCopy) {
        header->m_uCrc32 = templ.m_uCrc32;
        header->m_uComprSize = templ.m_uComprSize;
        header->m_uUncomprSize = templ.m_uUncomprSize;
        // A copied entry keeps what its data was written with.
        header->m_bIgnoreCrc32 = templ.m_bIgnoreCrc32;
        header->m_uFlag |= templ.m_uFlag & 0x800;
        // The password check byte of a traditional entry depends on this flag.
        if (templ.m_uEncryptionMethod == encStandard)
            header->m_uFlag = uint16_t((header->m_uFlag & ~8u) | (templ.m_uFlag & 8u));
        header->m_uInternalAttr = templ.m_uInternalAttr;
        // Other methods keep what their flags say of the data (LZMA's end
        // marker) and the version they need.
        if (templ.m_uMethod != 0 && templ.m_uMethod != 8) {
            header->m_uFlag |= templ.m_uFlag & 6;
            header->m_uVersionNeeded = std::max(header->m_uVersionNeeded, templ.m_uVersionNeeded);
        }
    }
    if (!header->CheckLengths(true))
        ThrowError(CZipException::tooLongData);

    ZIP_INDEX_TYPE index;
    if (replaceIndex < m_headers.GetSize()) {
        CZipFileHeader* old = m_headers[std::size_t(replaceIndex)];
        // The offset is needed before RemoveFile destroys the old header. RemoveFile gets false
        // for shift because the new header takes the same index, so the positions of the others in
        // the name index stay right.
        m_pStorage->Seek(old->m_uOffset);
        RemoveFile(old, replaceIndex, false);
        m_headers.InsertAt(std::size_t(replaceIndex), guard.release());
        index = replaceIndex;
    } else {
        index = m_headers.Add(guard.release());
        ZIP_FILE_USIZE end = m_pStorage->m_pFile->SeekToEnd();
        header->m_uVolumeStart = m_pStorage->GetCurrentVolume();
        // Buffered bytes are not part of the file's length yet. With 1000 bytes in the file, 200
        // in the buffer and 100 in front of the archive, the entry starts at 1100.
        header->m_uOffset = end + m_pStorage->m_uBytesInWriteBuffer;
        if (header->m_uVolumeStart == 0)
            header->m_uOffset -= std::min<ZIP_SIZE_TYPE>(header->m_uOffset, m_pStorage->m_uBytesBeforeZip);
    }
    // An index that exists is mended here. One that does not is built from m_headers by the next
    // search.
    if (m_bFindFastBuilt)
        InsertFindFastElement(header, index);
    m_pOpenedFile = header;
    return header;
}

// If OnNewFileClose throws, m_pOpenedFile stays set, and DropOpenedFile can still take the entry
// out.
void CZipCentralDir::CloseNewFile()
{
    if (m_pOpenedFile)
        m_pOpenedFile->OnNewFileClose(m_pStorage);
    m_pOpenedFile = nullptr;
}

// Takes back an entry that was not finished. The last entry of an unsplit archive goes together
// with its data, as RemoveLastFile cuts the file at its start. Any other loses just its header: a
// cut there would also take what lies behind it.
void CZipCentralDir::DropOpenedFile()
{
    CZipFileHeader* header = m_pOpenedFile;
    m_pOpenedFile = nullptr;
    if (!header)
        return;
    auto it = std::find(m_headers.begin(), m_headers.end(), header);
    if (it == m_headers.end())
        return;
    ZIP_INDEX_TYPE index = ZIP_INDEX_TYPE(it - m_headers.begin());
    if (index + 1 == m_headers.GetSize() && !m_pStorage->IsSegmented()) {
        m_pStorage->EmptyWriteBuffer();
        RemoveLastFile(header, index);
    } else {
        RemoveFile(header, index, true);
    }
}

// Needs the header or its index; with ZIP_INDEX_NONE the header is looked up, and an unknown one
// changes nothing. The bytes in the file are left alone. The element in the name index has to go
// as well, because searches read names through its header pointer. With shift, removing entry 2 of
// 0 to 4 makes 3 and 4 into 2 and 3.
void CZipCentralDir::RemoveFile(CZipFileHeader* header, ZIP_INDEX_TYPE index, bool shift)
{
    ZIP_ASSERT(index != ZIP_INDEX_NONE || header);
    if (index == ZIP_INDEX_NONE) {
        auto it = std::find(m_headers.begin(), m_headers.end(), header);
        if (it == m_headers.end())
            return;
        index = ZIP_INDEX_TYPE(it - m_headers.begin());
    } else if (!header) {
        header = m_headers[std::size_t(index)];
    }
    if (m_bFindFastBuilt) {
        for (std::size_t i = 0; i < m_findarray.GetSize(); ++i) {
            if (m_findarray[i].m_pHeader == header) {
                m_findarray.RemoveAt(i);
                break;
            }
        }
        if (shift)
            ShiftFindFastIndexes(index + 1, -1);
    }
    DestroyHeader(header);
    m_headers.RemoveAt(std::size_t(index));
}

void CZipCentralDir::DestroyHeader(CZipFileHeader* header)
{
    // Headers read from a directory lie in m_store, while those made by AddNewFile come from new,
    // so the two must be ended differently.
    if (header->m_bInStore)
        header->~CZipFileHeader();  // its memory goes with the store
    else
        delete header;
}

void CZipCentralDir::ShiftFindFastIndexes(ZIP_INDEX_TYPE from, long long delta)
{
    if (!m_bFindFastBuilt)
        return;
    for (CZipFindFast& element : m_findarray) {
        if (element.m_uIndex >= from)
            element.m_uIndex = ZIP_INDEX_TYPE((long long)element.m_uIndex + delta);
    }
}

void CZipCentralDir::RemoveLastFile(CZipFileHeader* header, ZIP_INDEX_TYPE index)
{
    if (index == ZIP_INDEX_NONE) {
        if (m_headers.empty())
            return;
        index = m_headers.GetSize() - 1;
    }
    if (!header)
        header = m_headers[std::size_t(index)];
    // Worked out first, as RemoveFile destroys the header.
    ZIP_FILE_USIZE position = header->m_uOffset + (header->m_uVolumeStart == 0 ? m_pStorage->m_uBytesBeforeZip : 0);
    RemoveFile(header, index, true);
    m_pStorage->Flush();
    m_pStorage->m_pFile->SetLength(position);
    m_pStorage->m_pFile->Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
    // A directory behind the entry has been cut off with it, so Write has to put down a new one.
    m_info.m_bOnDisk = false;
}

void CZipCentralDir::RemoveHeaders()
{
    for (CZipFileHeader* h : m_headers)
        DestroyHeader(h);
    m_headers.RemoveAll();
    // Every header is gone, and with them whatever borrowed the store's bytes.
    m_store.Clear();
    InvalidateFindFast();
}

// Removes many headers in one pass: the given pointers are sorted by address, and each header of
// the list is looked up among them. They must be distinct and all stand in m_headers, since the
// reserve subtracts their number from that of the list. Positions change, so the name index is
// dropped.
void CZipCentralDir::RemoveHeaders(const std::vector<CZipFileHeader*>& headers)
{
    if (headers.empty())
        return;
    std::vector<CZipFileHeader*> sorted(headers);
    std::sort(sorted.begin(), sorted.end());
    auto removed = [&](CZipFileHeader* h) { return std::binary_search(sorted.begin(), sorted.end(), h); };
    CZipArray<CZipFileHeader*> kept;
    kept.reserve(m_headers.GetSize() - sorted.size());
    for (CZipFileHeader* h : m_headers) {
        if (removed(h))
            DestroyHeader(h);
        else
            kept.Add(h);
    }
    m_headers = kept;
    InvalidateFindFast();
}

void CZipCentralDir::RemoveAll()
{
    ClearFindFastArray();
    RemoveHeaders();
}

void CZipCentralDir::Clear()
{
    m_pOpenedFile = nullptr;
    m_bStreamed = false;
    m_uStreamedFiles = 0;
    RemoveAll();
    m_pszComment.Release();
}

// Cuts the directory off the end of the file, so that new data can take its place, and clears
// m_bOnDisk, so that Write puts down a new one. A safe edit has to begin before the file is
// shortened. If the directory is not in the file, buffered data is just written out. A split
// archive must not come here with its directory on disk.
void CZipCentralDir::RemoveFromDisk()
{
    if (!m_info.m_bOnDisk) {
        m_pStorage->Flush();
        return;
    }
    ZIP_ASSERT(!m_pStorage->IsSegmented());
    ZIP_FILE_USIZE start = m_pStorage->m_uBytesBeforeZip + m_info.m_uOffset;
    // The copy leaves out the directory it would drop at once.
    if (m_pStorage->CanSafeEdit())
        m_pStorage->BeginSafeEdit(start);
    m_pStorage->Flush();
    m_pStorage->m_pFile->SetLength(start);
    m_pStorage->m_pFile->Seek(ZIP_FILE_SIZE(start), int(CZipAbstractFile::begin));
    m_info.m_bOnDisk = false;
}

void CZipCentralDir::SetComment(const char* comment)
{
    std::size_t length = comment ? std::strlen(comment) : 0;
    // The length field of the end record has 16 bits. The test comes before the old comment is
    // touched, so a text that is too long changes nothing.
    if (length > 0xFFFF)
        ThrowError(CZipException::tooLongData);
    m_pszComment.Allocate(uint32_t(length));
    if (length)
        std::memcpy(m_pszComment.m_pBuffer, comment, length);
    RemoveFromDisk();
}

CZipString CZipCentralDir::GetComment() const
{
    return CZipString(m_pszComment.m_pBuffer ? m_pszComment.m_pBuffer : "", m_pszComment.GetSize());
}

bool CZipCentralDir::SetFileComment(ZIP_INDEX_TYPE index, const char* comment)
{
    ZIP_ASSERT(IsValidIndex(index));
    CZipFileHeader* header = m_headers[std::size_t(index)];
    header->m_stringSettings.m_uCommentCodePage = m_stringSettings.m_uCommentCodePage;
    header->SetComment(comment);
    RemoveFromDisk();
    return true;
}

// Without whole, this is the end records alone: with a comment of 10 bytes and Zip64 that makes 22
// + 10 + 56 + 20 = 108 bytes.
ZIP_SIZE_TYPE CZipCentralDir::GetSize(bool whole) const
{
    ZIP_SIZE_TYPE size = kEndRecordSize + m_pszComment.GetSize();
    if (whole) {
        for (const CZipFileHeader* h : m_headers)
            size += h->GetSize();
    }
    if (m_info.NeedsZip64())
        size += kEnd64Size + kLocatorSize;
    return size;
}

namespace {

// The order of the name index: the collation the string class uses, on C strings,
// so that names in the directory's store are compared where they lie.
int compareNames(const char* a, const char* b, bool caseSensitive, bool classic)
{
    if (!caseSensitive && classic)
        return strcasecmp(a, b);
    return std::strcoll(a, b);
}

}  // namespace

void CZipCentralDir::ClearFindFastArray()
{
    m_findarray.RemoveAll();
    m_bFindFastBuilt = false;
}

void CZipCentralDir::InvalidateFindFast()
{
    ClearFindFastArray();
}

void CZipCentralDir::SortFindFastArray()
{
    const bool caseSensitive = m_bCaseSensitive;
    // The locale is looked up once for the whole sort and not in every comparison.
    const bool classic = std::locale() == std::locale::classic();
    std::sort(m_findarray.begin(), m_findarray.end(), [&](const CZipFindFast& a, const CZipFindFast& b) {
        return compareNames(a.Name(), b.Name(), caseSensitive, classic) < 0;
    });
}

// The order of the array and m_bCaseSensitive belong together: SearchName compares by that flag,
// so it may change only along with a new sort. Elements point to their headers and hold positions
// in m_headers, and are valid as long as both stay as they are.
void CZipCentralDir::BuildFindFastArray(bool caseSensitive)
{
    ClearFindFastArray();
    m_bCaseSensitive = caseSensitive;
    m_pCompare = GetCZipStrCompFunc(caseSensitive, true);
    m_findarray.reserve(m_headers.GetSize());
    for (std::size_t i = 0; i < m_headers.GetSize(); ++i)
        m_findarray.Add(CZipFindFast(m_headers[i], i));
    SortFindFastArray();
    m_bFindFastBuilt = true;
}

// Rebuilds an index that InvalidateFindFast dropped, in the case mode it had before.
void CZipCentralDir::EnsureFindFastArray()
{
    if (!m_bFindFastBuilt)
        BuildFindFastArray(m_bCaseSensitive);
}

// Returns at once if the state is already as asked, so caseSensitive has no effect on an index
// that is enabled. FindFile changes the mode itself through BuildFindFastArray.
void CZipCentralDir::EnableFindFast(bool enable, bool caseSensitive)
{
    if (m_bFindFastEnabled == enable)
        return;
    m_bFindFastEnabled = enable;
    if (enable)
        BuildFindFastArray(caseSensitive);
    else
        ClearFindFastArray();
}

int CZipCentralDir::CompareElement(const char* name, ZIP_INDEX_TYPE position) const
{
    return compareNames(m_findarray[std::size_t(position)].Name(), name ? name : "", m_bCaseSensitive,
                        std::locale() == std::locale::classic());
}

// A binary search, in which a positive result means that the element sorts behind the name. If the
// name is missing, the return value is the place where it belongs: for d among a, c and e, c is
// smaller and e greater, which gives 2. Of several equal names, any may be hit.
std::size_t CZipCentralDir::SearchName(const char* name, bool& found) const
{
    std::size_t low = 0;
    std::size_t high = m_findarray.GetSize();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        int result = CompareElement(name, middle);
        if (result > 0) {
            high = middle;
        } else if (result < 0) {
            low = middle + 1;
        } else {
            found = true;
            return middle;
        }
    }
    found = false;
    return low;
}

ZIP_INDEX_TYPE CZipCentralDir::FindFileNameIndex(const char* name) const
{
    bool found;
    std::size_t position = SearchName(name, found);
    return found ? position : ZIP_INDEX_NONE;
}

// The header must already be in m_headers; ZIP_INDEX_NONE stands for the last place there.
// Inserting at the position from SearchName keeps the array sorted without a new sort. The
// positions held by other elements are not changed here.
ZIP_INDEX_TYPE CZipCentralDir::InsertFindFastElement(CZipFileHeader* header, ZIP_INDEX_TYPE index)
{
    if (index == ZIP_INDEX_NONE)
        index = m_headers.GetSize() - 1;
    bool found;
    std::size_t position = SearchName(header->IndexName(), found);
    m_findarray.InsertAt(position, CZipFindFast(header, index));
    return position;
}

// Returns a position in m_headers, not one in the name index. The binary search serves when the
// index has the case mode asked for; if not, the index is rebuilt, or for a sporadic search left
// as it is and scanned name by name. A search by bare file name scans in any case, because the
// index is sorted by the full name.
ZIP_INDEX_TYPE CZipCentralDir::FindFile(const char* name, bool caseSensitive, bool sporadically, bool nameOnly)
{
    if (!name)
        return ZIP_INDEX_NONE;
    if (!m_bFindFastEnabled)
        EnableFindFast(true, sporadically ? !caseSensitive : caseSensitive);
    EnsureFindFastArray();
    if (!nameOnly) {
        if (m_bCaseSensitive == caseSensitive) {
            ZIP_INDEX_TYPE position = FindFileNameIndex(name);
            return position == ZIP_INDEX_NONE ? ZIP_INDEX_NONE : m_findarray[std::size_t(position)].m_uIndex;
        }
        if (!sporadically) {
            BuildFindFastArray(caseSensitive);
            ZIP_INDEX_TYPE position = FindFileNameIndex(name);
            return position == ZIP_INDEX_NONE ? ZIP_INDEX_NONE : m_findarray[std::size_t(position)].m_uIndex;
        }
    }
    ZIPSTRINGCOMPARE compare = GetCZipStrCompFunc(caseSensitive, true);
    for (const CZipFindFast& element : m_findarray) {
        CZipString candidate = element.m_pHeader->GetFileName(false);
        if (nameOnly) {
            CZipPathComponent::RemoveSeparators(candidate);
            candidate = CZipPathComponent(candidate.c_str()).GetFileName();
        }
        // The scan follows the order of the index, so of several matches the first by name is
        // returned, not the first in the directory.
        if ((candidate.*compare)(name) == 0)
            return element.m_uIndex;
    }
    return ZIP_INDEX_NONE;
}
