#pragma once
// The in-memory central directory: entry headers, end records, archive comment,
// the sorted name index (made when a name is first looked up) and the entry
// currently open.

#include "ZipAutoBuffer.h"
#include "ZipCallbackProvider.h"
#include "ZipCollections.h"
#include "ZipDirectoryStore.h"
#include "ZipFileHeader.h"
#include "ZipString.h"
#include "ZipStringStoreSettings.h"
#include "ZipTypes.h"

#include <functional>
#include <vector>

class CZipStorage;

class CZipCentralDir {
public:
    struct Info {
        ZIP_SIZE_TYPE m_uEndOffset = 0;
        ZIP_VOLUME_TYPE m_uLastDisk = 0;
        ZIP_VOLUME_TYPE m_uDiskWithCD = 0;
        ZIP_SIZE_TYPE m_uDiskEntriesNo = 0;
        ZIP_SIZE_TYPE m_uEntriesNumber = 0;
        ZIP_SIZE_TYPE m_uSize = 0;
        ZIP_SIZE_TYPE m_uOffset = 0;
        ZIP_VOLUME_TYPE m_uEnd64Disk = ~ZIP_VOLUME_TYPE(0);
        bool m_bOnDisk = false;
        // A lenient read found a Zip64 end record it could not read, and read
        // the archive through the ordinary end record.
        bool m_bEnd64Unread = false;
        // A lenient read took the directory's place from a Zip64 end record
        // whose other values could not be taken (a locator that points
        // elsewhere, volumes or counts that cannot be), and counted the
        // records there.
        bool m_bEnd64Damaged = false;
        // A lenient read found the directory at its offset, where the size the
        // end record gives it does not place it, and read it up to the end record.
        bool m_bSizeMisstated = false;
        // A lenient read took the end record whose comment the end of the file
        // cuts short, and kept what the file holds of the comment.
        bool m_bCommentCut = false;

        bool NeedsZip64() const;
    };

    struct CZipFindFast {
        CZipFindFast() = default;
        CZipFindFast(CZipFileHeader* header, ZIP_INDEX_TYPE index)
            : m_pHeader(header), m_uIndex(index), m_pName(header->StoredIndexName())
        {
        }
        // The name compared: one in the directory's store is found once, not at every comparison.
        const char* Name() const { return m_pName ? m_pName : m_pHeader->IndexName(); }
        CZipFileHeader* m_pHeader = nullptr;
        ZIP_INDEX_TYPE m_uIndex = 0;
        const char* m_pName = nullptr;
    };

    enum IgnoredChecks {
        checkNone = 0,
        checkCRC = 0x0001,
        checkMethod = 0x0002,
        checkLocalCRC = 0x0004,
        checkLocalSizes = 0x0008,
        checkLocalFlag = 0x0010,
        checkDataDescriptor = 0x0100,
    };

    static const char m_gszSignature[4];
    static const char m_gszSignature64[4];
    static const char m_gszSignature64Locator[4];

    CZipCentralDir();
    virtual ~CZipCentralDir();
    CZipCentralDir(const CZipCentralDir&) = delete;
    CZipCentralDir& operator=(const CZipCentralDir&) = delete;

    void Init();
    // For the next Read: an entry whose data would overlap another's, or run
    // into the directory, is refused by itself (CZipFileHeader::m_bRefused)
    // rather than the archive, and a Zip64 end record that cannot be read
    // gives way to the ordinary one. Only for archives that are not written to.
    void SetLenient(bool lenient) { m_bLenient = lenient; }
    bool IsLenient() const { return m_bLenient; }
    // Where a lenient read of one file stops taking a record's name, extra
    // field and comment: at the end of the file. All ones otherwise.
    ZIP_FILE_USIZE RecordsEnd() const { return m_uRecordsEnd; }
    // Where a lenient read of one file stops taking the record that starts at
    // start and claims size bytes: where it claims to end when a record, the
    // directory's end or an end record follows there; otherwise, where the
    // next such place lies within what it claims (its name, extra field or
    // comment ran into the record after it), or RecordsEnd. The file is left
    // where the record's fixed part ends.
    ZIP_FILE_USIZE RecordEnd(ZIP_FILE_USIZE start, uint32_t size);
    // How many entries the last Read refused.
    ZIP_INDEX_TYPE RefusedCount() const { return m_uRefused; }
    // With toTest, a directory whose records lie whole and in the order of their
    // entries' data is checked and let go (IsStreamed); any other is read whole,
    // so that it fails as it would otherwise. With toWalk, a directory on one
    // volume is not read ahead at all: WalkEntries reads it, or tells that it
    // must be read whole.
    void Read(bool exhaustive, bool toTest = false, bool toWalk = false);
    // The headers were checked, not kept: WalkHeaders gives them one at a time.
    bool IsStreamed() const { return m_bStreamed; }
    ZIP_INDEX_TYPE StreamedCount(bool onlyFiles) const { return onlyFiles ? m_uStreamedFiles : m_info.m_uEntriesNumber; }
    // Makes each header in turn the only one of the directory (index 0) and
    // visits it; false when a visit answers false. A directory that no longer
    // passes the check is damaged.
    bool WalkHeaders(const std::function<bool()>& visit);
    enum class WalkOutcome { complete, stopped, readWhole };
    // The same without the check ahead: readWhole when the records turn out
    // not to lie whole and in order of their data (or more may follow the
    // count); then only a full read tells what the directory holds.
    WalkOutcome WalkEntries(const std::function<bool()>& visit);
    void Write();
    // With anyMethod, the entry's packed bytes are to be copied as they are:
    // its method need not be one that is decompressed here.
    void OpenFile(ZIP_INDEX_TYPE index, bool anyMethod = false);
    void CloseFile(bool afterException);
    // Lets go of the entry being read without checking what follows its data.
    void ForgetOpenedFile();
    CZipFileHeader* AddNewFile(const CZipFileHeader& templ, ZIP_INDEX_TYPE replaceIndex, int level, bool richCopy = false);
    void CloseNewFile();
    // Forgets a new entry that could not be completed: out of the directory and, when it
    // is the last one of an ordinary archive, out of the file.
    void DropOpenedFile();
    void RemoveFile(CZipFileHeader* header, ZIP_INDEX_TYPE index = ZIP_INDEX_NONE, bool shift = true);
    void RemoveLastFile(CZipFileHeader* header = nullptr, ZIP_INDEX_TYPE index = ZIP_INDEX_NONE);
    void RemoveHeaders();
    // Deletes the given headers at once, keeping the order of the others.
    void RemoveHeaders(const std::vector<CZipFileHeader*>& headers);
    void RemoveAll();
    void Clear();
    void RemoveFromDisk();
    void SetComment(const char* comment);
    CZipString GetComment() const;
    bool SetFileComment(ZIP_INDEX_TYPE index, const char* comment);
    bool IsValidIndex(ZIP_INDEX_TYPE index) const { return index < m_headers.GetSize(); }
    ZIP_SIZE_TYPE GetSize(bool whole = false) const;
    ZIP_INDEX_TYPE GetCount() const { return m_headers.GetSize(); }
    CZipFileHeader* operator[](ZIP_INDEX_TYPE index) const { return m_headers[std::size_t(index)]; }

    ZIP_INDEX_TYPE FindFile(const char* name, bool caseSensitive, bool sporadically, bool nameOnly);
    ZIP_INDEX_TYPE FindFileNameIndex(const char* name) const;
    void EnableFindFast(bool enable, bool caseSensitive);
    void BuildFindFastArray(bool caseSensitive);
    // The index no longer matches the headers: it is made again at the next look-up.
    void InvalidateFindFast();
    ZIP_INDEX_TYPE InsertFindFastElement(CZipFileHeader* header, ZIP_INDEX_TYPE index);
    void ClearFindFastArray();
    bool IsFindFastEnabled() const { return m_bFindFastEnabled; }
    // Fixes the stored indexes after headers moved by count from the given index on.
    void ShiftFindFastIndexes(ZIP_INDEX_TYPE from, long long delta);

    [[noreturn]] void ThrowError(int cause) const;

    CZipAutoBuffer m_pszComment;
    CZipFileHeader* m_pOpenedFile = nullptr;
    std::unique_ptr<CZipLocalHeaderState> m_pSpareLocal;  // reused by the entries read in turn
    CZipStorage* m_pStorage = nullptr;
    ZipArchiveLib::CZipCallbackProvider* m_pCallbacks = nullptr;
    CZipArray<CZipFileHeader*> m_headers;
    CZipDirectoryStore m_store;  // the headers read from the archive, their names and extra fields
    CZipStringStoreSettings m_stringSettings;
    int m_iIgnoredChecks = 0;
    CZipArray<CZipFindFast> m_findarray;
    bool m_bFindFastEnabled = false;
    bool m_bFindFastBuilt = false;  // m_findarray lists every header
    ZIPSTRINGCOMPARE m_pCompare;
    bool m_bCaseSensitive;
    Info m_info;

private:
    // What the count of the end records says: exactly how many records the
    // directory holds (a Zip64 end record gave it); that number modulo 65,536
    // (the 16-bit count of the ordinary end record wraps at 65,536 entries where
    // no Zip64 records stand); or nothing (a lenient read of a count that is a
    // marker or cannot be). Where it is not exact, the records the directory
    // holds are counted, bounded by its size.
    enum class CountKind { exact, wrapped, unknown };
    CountKind m_countKind = CountKind::wrapped;
    bool m_bStreamed = false;
    bool m_bLenient = false;
    ZIP_INDEX_TYPE m_uRefused = 0;
    ZIP_FILE_USIZE m_uRecordsEnd = ~ZIP_FILE_USIZE(0);
    // How many more records that run into the next RecordEnd may place.
    ZIP_SIZE_TYPE m_uRecordsToPlace = 0;
    // An exhaustive read takes records that follow the counted ones up to the
    // end record: a walk that stops short of it leaves them to the full read.
    bool m_bWalkToEndRecord = false;
    ZIP_INDEX_TYPE m_uStreamedFiles = 0;

    // The end record: the nearest whose comment ends exactly at the end of the
    // file, else one whose comment ends before it, else, for a lenient read,
    // one whose comment the end of the file cuts short (m_bCommentCut).
    ZIP_FILE_USIZE LocateEndRecord();
    // Where the directory ends in the file.
    ZIP_FILE_USIZE DirectoryEnd() const;
    // Whether a central record, the end of the directory or an end record
    // begins at this position of the file; for a lenient read of one file.
    bool RecordFollowsAt(ZIP_FILE_USIZE position);
    // Visits, in order, the positions in [from, limit) where the signature of
    // a central record stands, until visit answers true; for a lenient read of
    // one file.
    void ScanForRecords(ZIP_FILE_USIZE from, ZIP_FILE_USIZE limit, const std::function<bool(ZIP_FILE_USIZE)>& visit);
    void ReadZip64Info();
    // For a lenient read of one volume, the Zip64 end record the locator at
    // locatorAt points to, or the one directly before it, when it places a
    // directory before itself; its other values are passed over where they
    // cannot be. False (nothing taken) where no such record stands.
    bool ReadZip64Leniently(ZIP_FILE_USIZE locatorAt);
    // For a lenient read without Zip64 records: where the end record's size of
    // the directory does not place it, but its offset does, the directory is
    // taken to run from there to the end record.
    void PlaceDirectoryAtItsOffset();
    // Whether the Zip64 end record the locator (read up to its signature)
    // points at can be read and describes a directory before it; the file is
    // left where it was. A locator of several volumes is left to ReadZip64Info.
    bool Zip64RecordReadable();
    // The bytes before an archive whose Zip64 end record could not be read:
    // its directory ends before that record and its locator, where the
    // directory's first record is found.
    ZIP_SIZE_TYPE BytesBeforeWithoutZip64(ZIP_SIZE_TYPE locator);
    // Where the Zip64 end record of one volume stands: where the locator
    // (starting at locatorAt) says, or, with data put before the archive (a
    // self-extractor's program), directly before the locator.
    ZIP_FILE_USIZE Zip64RecordPosition(ZIP_FILE_USIZE locatorAt, ZIP_SIZE_TYPE stated);
    // Whether the file holds the signature at this position of the file.
    bool SignatureAtPosition(ZIP_FILE_USIZE position, const char* signature);
    // The entry's own refusal, counted.
    void Refuse(CZipFileHeader* header);
    void ReadHeaders(bool exhaustive);
    // After the counted records of a count that is not exact: the records the
    // directory still holds, up to its size. Those of a wrapped count are kept
    // when they are a multiple of 65,536 (or the read is exhaustive); others
    // are let go, as the count says.
    void ReadUncounted(bool exhaustive);
    // Whether more records may follow `counted` ones: what a wrapped count
    // leaves out is a multiple of 65,536.
    bool CountAgrees(ZIP_SIZE_TYPE counted) const;
    enum class WalkResult { complete, stopped, outOfOrder };
    // Reads the directory in fixed chunks, checking that every record is whole
    // within the directory and reads as in the full read, and that its entry
    // comes after the one before it in the data without overlap. With a visit,
    // each record is read into one reused header first; without, only the
    // records the full read could refuse are, and the files are counted.
    WalkResult WalkInOrder(const std::function<bool()>* visit);
    bool HeadersLieInOrder();
    void CheckEntryRanges();
    void WriteHeaders(bool oneDisk);
    void WriteCentralEnd64();
    void WriteCentralEnd();
    bool RemoveDataDescr(bool fromBuffer);
    int CompareElement(const char* name, ZIP_INDEX_TYPE position) const;
    // Binary search of the name index: the equal element, or where the name would go.
    std::size_t SearchName(const char* name, bool& found) const;
    void SortFindFastArray();
    void DestroyHeader(CZipFileHeader* header);
    void EnsureFindFastArray();
};
