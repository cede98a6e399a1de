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
    void OpenFile(ZIP_INDEX_TYPE index);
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
    bool m_bStreamed = false;
    // An exhaustive read takes records that follow the counted ones up to the
    // end record: a walk that stops short of it leaves them to the full read.
    bool m_bWalkToEndRecord = false;
    ZIP_INDEX_TYPE m_uStreamedFiles = 0;

    void ReadZip64Info();
    void ReadHeaders(bool exhaustive);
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
