#pragma once
// The byte stream of one open archive: write buffer, bytes before the archive,
// the backwards signature search and split or spanned volumes.

#include "ZipAutoBuffer.h"
#include "ZipFile.h"
#include "ZipString.h"
#include "ZipTypes.h"

#include <cstddef>
#include <functional>
#include <sys/types.h>
#include <vector>

class CZipSpanCallback;

class CZipStorage {
public:
    enum SegmentationMode { noSegments = 0, spannedArchive = 1, splitArchive = 2, suggestedAuto = 3, suggestedSplit = 4 };

    static constexpr ZIP_FILE_USIZE SignatureNotFound = ~ZIP_FILE_USIZE(0);
    static const char m_gszExtHeaderSignat[4];

    CZipStorage();
    virtual ~CZipStorage();
    CZipStorage(const CZipStorage&) = delete;
    CZipStorage& operator=(const CZipStorage&) = delete;

    void Open(const char* path, int mode, ZIP_SIZE_TYPE volumeSize);
    void Open(CZipAbstractFile& stream, int mode);
    CZipString Close(bool afterException);
    bool IsClosed(bool archive) const;
    bool OpenFile(const char* path, unsigned int flags, bool throwOnError = true);

    uint32_t Read(void* buffer, uint32_t size, bool atOnce);
    void Write(const void* buffer, uint32_t size, bool atOnce);
    void Flush();
    void FlushFile();
    ZIP_FILE_USIZE Seek(ZIP_FILE_USIZE offset, bool fromBeginning = true);
    ZIP_FILE_USIZE LocateSignature(const char* signature, ZIP_SIZE_TYPE maxDepth);
    ZIP_SIZE_TYPE VolumeLeft() const;
    ZIP_SIZE_TYPE AssureFree(ZIP_SIZE_TYPE needed);
    void ChangeDisk(ZIP_VOLUME_TYPE number);
    void NextDisk(ZIP_SIZE_TYPE needed, const char* fileName = nullptr);
    void UpdateSegmMode(ZIP_VOLUME_TYPE lastVolume);
    ZIP_SIZE_TYPE GetFreeVolumeSpace() const;
    CZipString GetSplitVolumeName(bool last, const char* fileName = nullptr) const;
    CZipString RenameLastFileInSplitArchive();
    void FinalizeSegm();
    void CallCallback(ZIP_SIZE_TYPE needed, int code, const CZipString& fileName);
    [[noreturn]] void ThrowError(int cause) const;

    bool IsSpanned() const { return m_iSegmMode == spannedArchive; }
    bool IsSplit() const { return m_iSegmMode == splitArchive; }
    // 0 for an ordinary archive, 1 while a segmented one is created, -1 for an existing one.
    int IsSegmented() const { return m_iSegmMode == noSegments ? 0 : (m_bNewSegm ? 1 : -1); }
    bool IsReadOnly() const { return m_bReadOnly; }
    // Position in the current volume, counting bytes still in the write buffer.
    ZIP_FILE_USIZE GetPosition() const { return m_pFile->GetPosition() + m_uBytesInWriteBuffer; }
    ZIP_VOLUME_TYPE GetCurrentVolume() const { return m_uCurrentDisk; }
    CZipString GetArchivePath() const;
    // Overwrites bytes already written at an absolute position of the current volume,
    // in the write buffer while they are still there.
    void PatchAt(ZIP_FILE_USIZE position, const char* data, uint32_t size);
    // Drops the bytes waiting in the write buffer (a save that was declined).
    void EmptyWriteBuffer() { m_uBytesInWriteBuffer = 0; }
    // Edits of an existing archive file go to a private copy, which replaces the
    // original only once it holds a complete archive again. The copy takes the
    // original's first bytes up to keep (all of them by default).
    void BeginSafeEdit(ZIP_FILE_USIZE keep = ~ZIP_FILE_USIZE(0));
    // A stretch of the original file and where the copy takes it.
    struct SafeEditPiece {
        ZIP_FILE_USIZE m_uFrom;
        ZIP_FILE_USIZE m_uSize;
        ZIP_FILE_USIZE m_uTo;
    };
    // Told the bytes copied, or 0 with last set once all are; false stops.
    using SafeEditProgress = std::function<bool(ZIP_SIZE_TYPE bytes, bool last)>;
    // Begins the edit on a copy of the given length made of these pieces only, so
    // that bytes an edit moves are written once; what no piece covers is left for
    // the caller to write. Reports chunks of at most chunk bytes; when progress
    // stops, the copy is removed, the original stays the archive's file and the
    // answer is false.
    bool BeginSafeEdit(const std::vector<SafeEditPiece>& pieces, ZIP_FILE_USIZE length, uint32_t chunk,
                       const SafeEditProgress& progress);
    void CommitSafeEdit();
    // The kernel's copy between files (copy_file_range); tests put a failing one in its place.
    using KernelCopyFunction = ssize_t (*)(int from, loff_t* in, int to, loff_t* out, std::size_t size, unsigned flags);
    static KernelCopyFunction& KernelCopy();
    bool IsInSafeEdit() const { return !m_szSafeEditTarget.empty(); }
    // Writing goes past the end of an existing archive file.
    bool CanSafeEdit() const;

    CZipAbstractFile* m_pFile = nullptr;
    ZIP_SIZE_TYPE m_uSplitData = 0;
    CZipString m_szSplitExtension;
    uint32_t m_uBytesInWriteBuffer = 0;
    ZIP_SIZE_TYPE m_uCurrentVolSize = 0;
    CZipAutoBuffer m_pWriteBuffer;
    ZIP_SIZE_TYPE m_uBytesWritten = 0;
    bool m_bNewSegm = false;
    ZIP_VOLUME_TYPE m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);
    bool m_bInMemory = false;
    bool m_bReadOnly = false;
    ZIP_SIZE_TYPE m_uBytesBeforeZip = 0;
    int m_iWriteBufferSize = 65536;
    int m_iLocateBufferSize = 32768;
    int m_iSegmMode = noSegments;
    CZipSpanCallback* m_pChangeDiskFunc = nullptr;
    CZipFile m_internalfile;

private:
    void Initialize();
    void DiscardSafeEdit();
    // Removes this archive's private copies left by an editor that was
    // killed (those no running edit holds locked).
    void RemoveStaleCopies() const;
    // A new file beside the original for the copy, unnamed where the file
    // system allows (copy left empty until the commit names it); fills in
    // the names.
    int CreateSafeEditCopy(CZipString& copy, CZipString& target) const;
    // The filled copy becomes the archive's file.
    void AttachSafeEditCopy(int descriptor, const CZipString& copy, const CZipString& target, ZIP_FILE_USIZE position);
    void WriteInternalBuffer(const char* buffer, uint32_t size);

    bool m_bOpenedExisting = false;   // mode 0: an existing archive file opened for writing
    CZipString m_szSafeEditTarget;    // the original file while edits go to a copy
    CZipString m_szSafeEditCopy;
    CZipString m_szSafeEditResolved;  // the original with links resolved: what the copy replaces
};
