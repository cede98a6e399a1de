#pragma once
// One open ZIP archive: the object through which everything outside the engine
// lists, reads, writes and edits an archive.

#include "DirEnumerator.h"
#include "ZipAutoBuffer.h"
#include "ZipCallbackProvider.h"
#include "ZipCentralDir.h"
#include "ZipCollections.h"
#include "ZipException.h"
#include "ZipFileHeader.h"
#include "ZipMemFile.h"
#include "ZipStorage.h"
#include "ZipString.h"
#include "ZipTypes.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CZipCryptograph;
class CZipCompressor;
class CZipFile;
namespace ZipArchiveLib {
class CExtractDestination;
}

// Add-time policies of AddNewFile.
enum ZipAddSmartness {
    zipsmLazy = 0x0000,
    zipsmNotCompSmall = 0x0004,
    zipsmCheckForEff = 0x0008,
    zipsmMemoryFlag = 0x0010,
    zipsmCheckForEffInMem = zipsmMemoryFlag | zipsmCheckForEff,
    zipsmSmartPass = 0x0001,
    zipsmSmartAdd = 0x0002,
    zipsmSafeSmart = zipsmSmartPass | zipsmSmartAdd | zipsmNotCompSmall,
    zipsmInternal01 = 0xF000,
};

// What to add and how: a disk file or folder, or a stream.
struct CZipAddNewFileInfo {
    CZipAddNewFileInfo(const char* path, bool fullPath = true);
    CZipAddNewFileInfo(const char* path, const char* nameInArchive);
    CZipAddNewFileInfo(CZipAbstractFile* stream, const char* nameInArchive);
    void Defaults();

    CZipAbstractFile* m_pFile = nullptr;
    CZipString m_szFilePath;
    CZipString m_szFileNameInZip;
    bool m_bFullPath = true;
    int m_iComprLevel = -1;
    int m_iSmartLevel = zipsmSafeSmart;
    ZIP_INDEX_TYPE m_uReplaceIndex = ZIP_INDEX_NONE;
    unsigned long m_nBufSize = 65536;
};

class CZipArchive {
public:
    // zipOpenToTest opens read-only for TestAllFiles: a directory that lies in
    // order is checked but not held, so GetCount answers and no entry is listed.
    // zipOpenToWalk opens read-only for WalkEntries: nothing of the directory
    // is read ahead (a split archive's is read whole, as by zipOpenReadOnly).
    enum OpenMode {
        zipOpen = 0, zipOpenReadOnly = 1, zipCreate = 2, zipCreateSegm = 3, zipCreateAppend = 4, zipOpenToTest = 5,
        zipOpenToWalk = 6
    };
    enum CaseMode { ffDefault = 0, ffCaseSens = 1, ffNoCaseSens = 2 };
    enum FileNameType { prDir = 0, prFile = 1, prAuto = 2 };
    enum CloseMode { afNoException = 0, afAfterException = 1, afWriteDir = 2 };

    CZipArchive();
    virtual ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // Opening and closing.
    void Open(const char* path, int mode = zipOpen, ZIP_SIZE_TYPE volumeSize = 0);
    void Open(CZipAbstractFile& stream, int mode = zipOpen);
    void Close(int afterException = afNoException, bool updateTimeStamp = false);
    void Flush();
    void WriteCentralDirectory(bool flush = true);
    bool IsClosed(bool archive = true) const { return m_storage.IsClosed(archive); }

    // Entry information and look-up.
    ZIP_INDEX_TYPE GetCount(bool onlyFiles = false) const;
    CZipFileHeader* GetFileInfo(ZIP_INDEX_TYPE index);
    const CZipFileHeader* GetFileInfo(ZIP_INDEX_TYPE index) const;
    bool GetFileInfo(CZipFileHeader& out, ZIP_INDEX_TYPE index) const;
    CZipFileHeader* CurrentFile();
    ZIP_INDEX_TYPE FindFile(const char* name, int caseMode = ffDefault, bool nameOnly = false);
    void FindMatches(const char* pattern, CZipArray<ZIP_INDEX_TYPE>& indexes, bool fullPath = true);
    void GetIndexes(const CZipArray<CZipString>& names, CZipArray<ZIP_INDEX_TYPE>& indexes);
    void EnableFindFast(bool enable = true);
    void GetCentralDirInfo(CZipCentralDir::Info& out) const;
    ZIP_VOLUME_TYPE GetCurrentDisk() const;
    CZipString GetArchivePath() const;

    // Comments.
    bool SetGlobalComment(const char* comment);
    CZipString GetGlobalComment() const;
    bool SetFileComment(ZIP_INDEX_TYPE index, const char* comment);

    // Settings.
    bool SetPassword(const char* password = nullptr);
    CZipString GetPassword() const;
    bool SetEncryptionMethod(int method = encStandard);
    int GetEncryptionMethod() const { return m_iEncryptionMethod; }
    bool SetCompressionMethod(uint16_t method = 8);
    uint16_t GetCompressionMethod() const { return m_uCompressionMethod; }
    void SetAutoFlush(bool autoFlush = true);
    bool GetAutoFlush() const { return m_bAutoFlush; }
    bool SetSystemCompatibility(int system);
    int GetSystemCompatibility() const { return m_iArchiveSystCompatib; }
    void SetFileHeaderAttr(CZipFileHeader& header, unsigned long attributes) const;
    void SetAdvanced(int writeBuffer = 65536, int generalBuffer = 65536, int searchBuffer = 32768);
    void SetRootPath(const char* path = nullptr);
    CZipString GetRootPath() const { return m_szRootPath; }
    void SetTempPath(const char* path = nullptr, bool force = true);
    CZipString GetTempPath() const { return m_szTempPath; }
    void SetCaseSensitivity(bool caseSensitive);
    bool GetCaseSensitivity() const { return m_bCaseSensitive; }
    void SetIgnoredConsistencyChecks(int checks) { m_centralDir.m_iIgnoredChecks = checks; }
    int GetIgnoredConsistencyChecks() const { return m_centralDir.m_iIgnoredChecks; }
    bool SetExhaustiveRead(bool exhaustive);
    bool GetExhaustiveRead() const { return m_bExhaustiveRead; }
    // Read-only opens (zipOpenReadOnly, zipOpenToWalk) keep what can be read:
    // an entry whose data would overlap another's or run into the directory,
    // or whose record hides a Zip64 value it needs behind an extra field that
    // lies, is refused by itself (m_bRefused; opening it throws 101); an extra
    // field that lies elsewhere is passed over, and a record whose fields run
    // into the record after it is read up to it; a local header that marks
    // Zip64 sizes without holding them is checked against the central sizes
    // alone; an end record whose comment the file cuts short is taken
    // (CZipCentralDir::Info::m_bCommentCut); a Zip64 end record that cannot
    // be read gives way to the ordinary one (CZipCentralDir::Info::
    // m_bEnd64Unread) or, where that says nothing, places the directory as far
    // as it can (m_bEnd64Damaged); a directory size that does not place the
    // directory gives way to its offset (m_bSizeMisstated). Opens for writing
    // stay strict: such an archive is never rewritten.
    void SetLenientRead(bool lenient) { m_bLenientRead = lenient; }
    bool GetLenientRead() const { return m_bLenientRead; }
    bool IsReadOnly() const { return m_storage.IsReadOnly() || m_storage.IsSegmented() == -1; }

    // Reading entries.
    bool OpenFile(ZIP_INDEX_TYPE index);
    unsigned long ReadFile(void* buffer, unsigned long size);
    int CloseFile(const char* filePath = nullptr, bool afterException = false);
    int CloseFile(CZipFile& file);
    bool TestFile(ZIP_INDEX_TYPE index, unsigned long bufferSize = 65536);
    // Tests every entry in turn as TestFile does, stopping at the first that fails.
    bool TestAllFiles(unsigned long bufferSize = 65536);
    // Whether the directory was let go after the open (zipOpenToTest,
    // zipOpenToWalk) and is only given one header at a time.
    bool IsDirectoryStreamed() const { return m_centralDir.IsStreamed(); }
    // Of an archive opened to walk: makes each entry in turn the only one
    // (index 0: GetFileInfo, TestFile, OpenFile) and visits it, in the
    // directory's order, which is then the order of a full read. The header
    // and its name last until the next visit. readWhole: nothing the visits
    // saw counts; the archive must be opened again with zipOpenReadOnly.
    CZipCentralDir::WalkOutcome WalkEntries(const std::function<bool()>& visit);
    bool ExtractFile(ZIP_INDEX_TYPE index, const char* folder, bool fullPath = true, const char* newName = nullptr,
                     unsigned long bufferSize = 65536);
    bool ExtractFile(ZIP_INDEX_TYPE index, CZipMemFile& stream, bool rewind = true, unsigned long bufferSize = 65536);
    // Told, with its descriptor, of each file ExtractFile makes under a new name in a
    // folder the caller holds open, as soon as it exists: the caller's layer takes it
    // back where the extraction then fails. None at first.
    void SetMadeHandler(std::function<void(int fd)> made) { m_madeHandler = std::move(made); }
    // A file entry into a folder the caller holds open, as the one component name
    // (no "/", ".", ".." or empty name: cause 125). Callers that walk their own
    // destination keep its folders open, so no path is resolved again per entry.
    // Folder entries answer false. With newName, nothing of that name may be in
    // the folder: an item there is left as it is, and the system error EEXIST
    // thrown; the file made is then the caller's (SetMadeHandler), whose layer
    // takes it back where the extraction throws or answers false; nothing is
    // removed here. Otherwise a complete file replaces what stands there, and a
    // failed one goes again.
    bool ExtractFile(ZIP_INDEX_TYPE index, int folder, const char* name, unsigned long bufferSize = 65536,
                     bool newName = false);
    CZipString PredictExtractedFileName(const char* nameInArchive, const char* folder, bool fullPath,
                                        const char* newName = nullptr) const;

    // Writing entries.
    bool OpenNewFile(CZipFileHeader& templ, int level = -1, const char* sourcePath = nullptr,
                     ZIP_INDEX_TYPE replaceIndex = ZIP_INDEX_NONE);
    bool WriteNewFile(const void* data, unsigned long size);
    bool CloseNewFile(bool afterException = false);
    bool AddNewFile(CZipAddNewFileInfo& info);
    bool AddNewFile(const char* path, const char* nameInArchive, int level = -1, int smartness = zipsmSafeSmart,
                    unsigned long bufferSize = 65536);
    bool AddNewFile(const char* path, int level = -1, bool fullPath = true, int smartness = zipsmSafeSmart,
                    unsigned long bufferSize = 65536);
    bool AddNewFile(CZipMemFile& stream, const char* nameInArchive, int level = -1, int smartness = zipsmSafeSmart,
                    unsigned long bufferSize = 65536);
    bool AddNewFiles(const char* folder, ZipArchiveLib::CFileFilter& filter, bool recursive = true, int level = -1,
                     bool skipInitialPath = true, int smartness = zipsmSafeSmart, unsigned long bufferSize = 65536);
    CZipString PredictFileNameInZip(const char* path, bool fullPath, int kind = prAuto) const;
    ZIP_INDEX_TYPE WillBeDuplicated(const char* path, bool fullPath, bool fileNameOnly = false, int kind = prAuto);
    ZIP_SIZE_TYPE PredictMaximumFileSizeInArchive(CZipFileHeader& header) const;
    ZIP_SIZE_TYPE PredictMaximumFileSizeInArchive(const char* path, bool fullPath) const;

    // Removing, renaming and copying entries.
    bool RemoveFile(ZIP_INDEX_TYPE index);
    bool RemoveFiles(CZipArray<ZIP_INDEX_TYPE>& indexes);
    bool RemoveFiles(const CZipArray<CZipString>& names);
    bool RenameFile(ZIP_INDEX_TYPE index, const char* newName);
    bool GetFromArchive(CZipArchive& source, ZIP_INDEX_TYPE index, const char* newName = nullptr,
                        ZIP_INDEX_TYPE replaceIndex = ZIP_INDEX_NONE, bool keepSystemCompatibility = false);
    bool GetFromArchive(CZipArchive& source, CZipArray<ZIP_INDEX_TYPE>& indexes, bool keepSystemCompatibility = false);
    bool ShiftData(ZIP_SIZE_TYPE offset);
    bool PrependData(CZipAbstractFile& data, const char* newExtension = nullptr);
    bool PrependData(const char* path, const char* newExtension = nullptr);

    [[noreturn]] void ThrowError(int cause) const;

    bool m_bRemoveDriveLetter = true;
    ZipArchiveLib::CZipCallbackProvider m_callbacks;
    CZipStorage m_storage;
    CZipCentralDir m_centralDir;

protected:
    virtual void CreateCryptograph(int encryptionMethod);
    virtual void CreateCompressor(uint16_t method);

private:
    struct CZipDeleteInfo {
        CZipDeleteInfo(CZipFileHeader* header = nullptr, bool remove = false) : m_pHeader(header), m_bDelete(remove) {}
        CZipFileHeader* m_pHeader;
        bool m_bDelete;
    };
    enum OpenFileState { extrNone = 0, extrWriting = 1, extrReading = -1 };

    void OpenInternal(int mode);
    void ClearCryptograph();
    void ClearCompressor();
    bool RemoveLast(bool removeAnyway = false);
    bool UpdateReplaceIndex(ZIP_INDEX_TYPE& index);
    void MakeSpaceForReplace(ZIP_INDEX_TYPE replaceIndex, ZIP_SIZE_TYPE size, const char* name);
    void MovePackedFiles(ZIP_SIZE_TYPE start, ZIP_SIZE_TYPE end, ZIP_SIZE_TYPE distance, CZipActionCallback* callback,
                         bool forward, bool lastCall);
    // An edit that starts on the archive file as it stands, its directory still in it,
    // builds the private copy from the pieces it keeps and so writes each byte once;
    // otherwise (an edit already under way, a stream, a new archive) it moves data.
    bool CanBuildEditedCopy() const;
    // The copy without a directory; a stop from the callback throws 105 with nothing changed.
    void BuildEditedCopy(const std::vector<CZipStorage::SafeEditPiece>& pieces, ZIP_FILE_USIZE length,
                         CZipActionCallback* callback);
    bool GetFromArchive(CZipArchive& source, ZIP_INDEX_TYPE index, const char* newName, ZIP_INDEX_TYPE replaceIndex,
                        bool keepSystemCompatibility, CZipActionCallback* callback);
    bool AddNewFileThroughTemporary(CZipAddNewFileInfo& info, CZipFileHeader& header, bool check,
                                    const CZipString& temporaryFile);
    bool AddNewFileDirect(CZipAddNewFileInfo& info, CZipFileHeader& header, bool check, bool replacing);
    // The part of the path below the root path; false when the root path does not begin it.
    bool StripRootPath(const CZipString& path, CZipString& rest) const;
    CZipString ExtractedRelativeName(const CZipString& nameInArchive, bool fullPath, const char* newName) const;
    // Writes the open entry into the file just made (`fd`, closed in every case) and gives it
    // the entry's time, and `mode` unless it was made with it; the entry is closed in every
    // case. CloseFile's answer, or -2 where the time or mode could not be set.
    int ExtractOpenEntry(CZipFileHeader* header, int fd, mode_t mode, bool madeWithMode, const CZipString& target,
                         CZipActionCallback* callback, unsigned long bufferSize);
    // Writes the open entry as a file of the parts below the destination, through its layer.
    bool ExtractOpenEntryTo(ZipArchiveLib::CExtractDestination& destination, const std::vector<std::string>& parts,
                            CZipFileHeader* header, const CZipString& target, CZipActionCallback* callback,
                            unsigned long bufferSize);
    enum class PumpResult { finished, stoppedComplete, stoppedIncomplete };
    // Reads the open entry to its end into the sink, reporting blocks to the callback.
    PumpResult PumpEntry(CZipActionCallback* callback, unsigned long bufferSize,
                         const std::function<void(const char*, unsigned long)>& sink);
    // Ends a read after a callback stop and throws 106 or 105 accordingly.
    [[noreturn]] void ThrowReadStop(PumpResult result, CZipActionCallback* callback, const char* fileName,
                                    const std::function<bool()>& finish);
    bool IsEntryDataLeft() const;

    // Runs a step that moves archive data; a failure inside leaves the data inconsistent.
    template <class Step>
    void MovingStep(Step step)
    {
        try {
            step();
        } catch (...) {
            m_bEditBroken = true;
            throw;
        }
    }

    bool m_bExhaustiveRead = false;
    bool m_bLenientRead = false;
    bool m_bEditBroken = false;  // moved data is inconsistent: the private copy must not replace the original
    bool m_bCaseSensitive;
    ZIPSTRINGCOMPARE m_pZipCompare;
    int m_iFileOpened = extrNone;
    bool m_bAutoFlush = false;
    CZipString m_szRootPath;
    CZipString m_szTempPath;
    int m_iArchiveSystCompatib;
    CZipAutoBuffer m_pszPassword;
    CZipCryptograph* m_pCryptograph = nullptr;
    CZipCompressor* m_pCompressor = nullptr;
    int m_iEncryptionMethod = encStandard;
    uint16_t m_uCompressionMethod = 8;
    uint32_t m_iBufferSize = 65536;
    CZipAutoBuffer m_pBuffer;  // kept between entries: allocating it per entry costs more than it saves
    CZipAutoBuffer m_readBuffer;  // source blocks of added files
    CZipAutoBuffer m_pumpBuffer;  // blocks read from an entry, kept between entries as m_pBuffer is
    // The last extraction destination, kept open across entries until the archive closes.
    std::unique_ptr<ZipArchiveLib::CExtractDestination> m_pDestination;
    std::function<void(int fd)> m_madeHandler;

    friend class CZipSmClrPass;
    friend class CZipRootPathRestorer;
};

// Clears an archive's password for one entry and puts it back.
class CZipSmClrPass {
public:
    CZipSmClrPass() = default;
    ~CZipSmClrPass();
    CZipSmClrPass(const CZipSmClrPass&) = delete;
    CZipSmClrPass& operator=(const CZipSmClrPass&) = delete;
    void ClearPasswordSmartly(CZipArchive* archive);

private:
    CZipString m_szPass;
    CZipArchive* m_pZip = nullptr;
};

// Restores an archive's root path when it goes out of scope.
class CZipRootPathRestorer {
public:
    CZipRootPathRestorer() = default;
    ~CZipRootPathRestorer();
    CZipRootPathRestorer(const CZipRootPathRestorer&) = delete;
    CZipRootPathRestorer& operator=(const CZipRootPathRestorer&) = delete;
    void SetNewRootPath(CZipArchive* archive, const char* path);

private:
    CZipString m_szOldRootPath;
    CZipArchive* m_pZip = nullptr;
};
