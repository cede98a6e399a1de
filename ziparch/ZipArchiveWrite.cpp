// Writing entries: the low-level trio and adding disk files, folders and streams.

#include "ZipArchive.h"

#include "ZipCompressor.h"
#include "ZipCryptograph.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <ctime>
#include <memory>
#include <utility>

// The full-path choice only matters while the archive name is empty, because AddNewFile then
// derives the name from the path.
CZipAddNewFileInfo::CZipAddNewFileInfo(const char* path, bool fullPath) : m_szFilePath(path), m_bFullPath(fullPath)
{
    Defaults();
}

// A non-empty archive name is used as given; an empty one falls back to the name predicted from
// the path.
CZipAddNewFileInfo::CZipAddNewFileInfo(const char* path, const char* nameInArchive)
    : m_szFilePath(path), m_szFileNameInZip(nameInArchive)
{
    Defaults();
}

// Only the pointer is kept, so the stream has to stay alive until the add has returned.
CZipAddNewFileInfo::CZipAddNewFileInfo(CZipAbstractFile* stream, const char* nameInArchive)
    : m_pFile(stream), m_szFileNameInZip(nameInArchive)
{
    Defaults();
}

// Shared by the three constructors. The AddNewFile overloads then overwrite level, smartness and
// buffer size, while the replace index stays at "append" unless the caller sets it.
void CZipAddNewFileInfo::Defaults()
{
    m_iComprLevel = -1;
    m_iSmartLevel = zipsmSafeSmart;
    m_uReplaceIndex = ZIP_INDEX_NONE;
    m_nBufSize = 65536;
}

// Starts an entry that WriteNewFile fills and CloseNewFile ends; one entry can be open at a time.
// The template is changed on the way: it receives the final name, method and encryption. Returns
// false when the archive cannot take an entry or the source has no readable attributes; later
// failures are thrown.
bool CZipArchive::OpenNewFile(CZipFileHeader& templ, int level, const char* sourcePath, ZIP_INDEX_TYPE replaceIndex)
{
    // ZIP_INDEX_NONE doubles as "no index", so a count that has reached it leaves no valid number
    // for another entry.
    if (IsClosed() || m_iFileOpened != extrNone || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly()
        || GetCount() == ZIP_INDEX_NONE)
        return false;
    if (sourcePath) {
        uint32_t attributes;
        time_t modified;
        if (!ZipPlatform::GetFileAttr(sourcePath, attributes))
            return false;
        ZipPlatform::GetFileModTime(sourcePath, modified);
        templ.SetTime(modified);
        SetFileHeaderAttr(templ, attributes);
    } else {
        templ.SetSystemCompatibility(m_iArchiveSystCompatib);
        // Without a source path a time set by the caller is kept; only a date and time that are
        // both zero become the current time.
        if (templ.m_uModDate == 0 && templ.m_uModTime == 0)
            templ.SetTime(time(nullptr));
    }
    m_pBuffer.Allocate(m_iBufferSize);
    bool directory = templ.IsDirectory();
    CZipString name = templ.GetFileName(false);
    // The trailing slash is what marks an entry as a folder by name, so a missing one is added
    // before the name is written.
    if (directory && !CZipPathComponent::HasEndingSeparator(name)) {
        name += '/';
        templ.SetFileName(name.c_str());
    }
    // A nameless entry is named after the current count: with 7 entries in the archive it becomes
    // "file7".
    if (name.empty()) {
        name.Format("file%llu", (unsigned long long)GetCount());
        templ.SetFileName(name.c_str());
    }
    // Encryption needs both a password and a method. The header and the cryptograph are set
    // together, so that the header tells a reader how the data was really encoded.
    if (m_pszPassword.GetSize() && m_iEncryptionMethod != encNone) {
        templ.m_uEncryptionMethod = uint8_t(m_iEncryptionMethod);
        CreateCryptograph(m_iEncryptionMethod);
    } else {
        templ.m_uEncryptionMethod = encNone;
        ClearCryptograph();
    }
    // Levels outside -1 to 9 fall back to -1, so 12 becomes -1. Level 0 and folders use the store
    // method instead of the archive's compression method.
    if (level < -1 || level > 9)
        level = -1;
    if (level == 0 || directory) {
        level = 0;
        templ.m_uMethod = CZipCompressor::methodStore;
    } else {
        templ.m_uMethod = m_uCompressionMethod;
    }
    CreateCompressor(templ.m_uMethod);
    // An index that is not valid is treated as no index here, and the entry is appended.
    bool replacing = replaceIndex != ZIP_INDEX_NONE && m_centralDir.IsValidIndex(replaceIndex);
    try {
        CZipFileHeader* header = m_centralDir.AddNewFile(templ, replacing ? replaceIndex : ZIP_INDEX_NONE, level);
        // Set only after the directory has accepted the entry, so the handler below knows whether
        // there is one to drop.
        m_iFileOpened = extrWriting;
        if (replacing) {
            // Room is made for the whole entry before a byte of it is written, so the data size
            // must already be in the header. For example, a 45-byte local header, 1000 bytes of
            // data and a 16-byte descriptor need 1061 bytes.
            ZIP_SIZE_TYPE size = header->GetLocalSize(false) + header->GetDataSize(true, false)
                                 + header->GetDataDescriptorSize(&m_storage);
            MakeSpaceForReplace(replaceIndex, size, name.c_str());
        }
        header->WriteLocal(&m_storage);
        // Encoding starts after the local header is in the storage, since what it writes belongs
        // between that header and the data. The compressor comes last because it is handed the
        // prepared cryptograph.
        if (m_pCryptograph)
            m_pCryptograph->InitEncode(m_pszPassword, *header, m_storage);
        m_pCompressor->InitCompression(level, header, m_pCryptograph);
    } catch (...) {
        if (m_iFileOpened == extrWriting) {
            m_centralDir.DropOpenedFile();
            m_iFileOpened = extrNone;
        }
        m_pBuffer.Release();
        ClearCryptograph();
        throw;
    }
    return true;
}

// May be called repeatedly between OpenNewFile and CloseNewFile; the pieces join up in call order.
bool CZipArchive::WriteNewFile(const void* data, unsigned long size)
{
    if (m_iFileOpened != extrWriting)
        return false;
    m_pCompressor->Compress(data, size);
    return true;
}

// Ends the open entry, or discards it when afterException is true. Returns false if no entry is
// open, so a second call does nothing.
bool CZipArchive::CloseNewFile(bool afterException)
{
    if (m_iFileOpened != extrWriting)
        return false;
    if (afterException) {
        m_pCompressor->FinishCompression(true);
        // A partial entry must not appear in the directory written later.
        m_centralDir.DropOpenedFile();
    } else {
        // The compressor may still hold data, so it finishes before the cryptograph does, and the
        // directory closes the entry last.
        m_pCompressor->FinishCompression(false);
        if (m_pCryptograph)
            m_pCryptograph->FinishEncode(*CurrentFile(), m_storage);
        m_centralDir.CloseNewFile();
    }
    // The state is reset before the flush, so a flush that throws does not leave an entry marked
    // as open.
    m_iFileOpened = extrNone;
    ClearCryptograph();
    if (m_bAutoFlush && !afterException)
        Flush();
    return true;
}

// Unless forced, removes the last entry only if its data takes more room than the original. For
// 100 bytes of input, 112 stored bytes are removed, while exactly 100 are kept.
bool CZipArchive::RemoveLast(bool removeAnyway)
{
    ZIP_INDEX_TYPE count = GetCount();
    if (count == 0)
        return false;
    CZipFileHeader* last = m_centralDir[count - 1];
    if (!removeAnyway && last->GetDataSize(false, true) <= last->m_uUncomprSize)
        return false;
    m_centralDir.RemoveLastFile(last, count - 1);
    return true;
}

// Turns replacing the last entry into a plain append: with 5 entries, index 4 is removed and the
// index becomes ZIP_INDEX_NONE. Any other valid index is left for a real replacement. Fails for a
// segmented archive or an invalid index.
bool CZipArchive::UpdateReplaceIndex(ZIP_INDEX_TYPE& index)
{
    if (index == ZIP_INDEX_NONE)
        return true;
    if (m_storage.IsSegmented() || !m_centralDir.IsValidIndex(index))
        return false;
    if (index + 1 == GetCount()) {
        RemoveLast(true);
        index = ZIP_INDEX_NONE;
    }
    return true;
}

CZipString CZipArchive::PredictFileNameInZip(const char* path, bool fullPath, int kind) const
{
    CZipString source(path);
    // Read before the separators are stripped on the next line, because under prAuto the trailing
    // one is the only sign of a folder.
    bool separator = kind == prDir || (kind == prAuto && CZipPathComponent::HasEndingSeparator(source));
    CZipPathComponent::RemoveSeparators(source);
    if (source.empty())
        return source;
    CZipString name;
    // Without the full path, the part below the root path is used; if the path is not under the
    // root, only its last component remains. So "data/docs/" outside the root gives "docs/" under
    // prAuto.
    if (!fullPath) {
        if (!StripRootPath(source, name))
            name = CZipPathComponent(source.c_str()).GetFileName();
    } else {
        name = source;
        // The root is this platform's drive: names in an archive stay relative.
        if (m_bRemoveDriveLetter)
            name.TrimLeft('/');
    }
    if (separator && !name.empty())
        CZipPathComponent::AppendSeparator(name);
    return name;
}

ZIP_INDEX_TYPE CZipArchive::WillBeDuplicated(const char* path, bool fullPath, bool fileNameOnly, int kind)
{
    // With fileNameOnly the full-path choice is ignored, and the search compares bare names as
    // well.
    CZipString name = fileNameOnly ? PredictFileNameInZip(path, false, kind) : PredictFileNameInZip(path, fullPath, kind);
    return FindFile(name.c_str(), ffDefault, fileNameOnly);
}

ZIP_SIZE_TYPE CZipArchive::PredictMaximumFileSizeInArchive(CZipFileHeader& header) const
{
    // Works on a copy, so the caller's header keeps its own sizes, method and offset.
    CZipFileHeader h(header);
    h.SetStringStoreSettings(m_centralDir.m_stringSettings);
    h.m_uEncryptionMethod = m_pszPassword.GetSize() && m_iEncryptionMethod != encNone ? uint8_t(m_iEncryptionMethod) : uint8_t(encNone);
    h.m_uMethod = 0;
    // The estimate assumes stored data: packed size equals original size, and the encryption
    // overhead is added below.
    h.Local().m_uComprSize = std::as_const(header).Local().m_uUncomprSize;
    h.Local().m_uUncomprSize = std::as_const(header).Local().m_uUncomprSize;
    h.PrepareData(0, m_storage.IsSegmented() != 0);
    h.m_uComprSize = h.Local().m_uComprSize + h.GetEncryptedInfoSize();
    h.m_uUncomprSize = h.Local().m_uUncomprSize;
    if (m_storage.IsSegmented()) {
        // A local header is not split over volumes. With 30 bytes left and a 50-byte header, the
        // entry is counted from offset 0 of the next volume.
        bool fits = m_storage.VolumeLeft() >= h.GetLocalSize(false);
        h.m_uVolumeStart = m_storage.GetCurrentVolume() + (fits ? 0 : 1);
        h.m_uOffset = fits ? m_storage.GetPosition() : 0;
    } else if (!IsClosed(false)) {
        h.m_uOffset = m_storage.GetPosition();
    }
    return h.GetLocalSize(false) + h.GetSize() + h.m_uComprSize + h.GetDataDescriptorSize(&m_storage);
}

// Returns 0 if the attributes or the size cannot be read. A folder is estimated with no data.
ZIP_SIZE_TYPE CZipArchive::PredictMaximumFileSizeInArchive(const char* path, bool fullPath) const
{
    uint32_t attributes;
    if (!ZipPlatform::GetFileAttr(path, attributes))
        return 0;
    ZIP_SIZE_TYPE size = 0;
    bool directory = ZipPlatform::IsDirectory(attributes >> 16);
    if (!directory && !ZipPlatform::GetFileSize(path, size))
        return 0;
    CZipFileHeader header;
    SetFileHeaderAttr(header, attributes);
    header.SetFileName(PredictFileNameInZip(path, fullPath, directory ? prDir : prFile).c_str());
    header.Local().m_uUncomprSize = size;
    return PredictMaximumFileSizeInArchive(header);
}

bool CZipArchive::AddNewFile(const char* path, const char* nameInArchive, int level, int smartness, unsigned long bufferSize)
{
    CZipAddNewFileInfo info(path, nameInArchive);
    info.m_iComprLevel = level;
    info.m_iSmartLevel = smartness;
    info.m_nBufSize = bufferSize;
    return AddNewFile(info);
}

bool CZipArchive::AddNewFile(const char* path, int level, bool fullPath, int smartness, unsigned long bufferSize)
{
    CZipAddNewFileInfo info(path, fullPath);
    info.m_iComprLevel = level;
    info.m_iSmartLevel = smartness;
    info.m_nBufSize = bufferSize;
    return AddNewFile(info);
}

bool CZipArchive::AddNewFile(CZipMemFile& stream, const char* nameInArchive, int level, int smartness, unsigned long bufferSize)
{
    CZipAddNewFileInfo info(&stream, nameInArchive);
    info.m_iComprLevel = level;
    info.m_iSmartLevel = smartness;
    info.m_nBufSize = bufferSize;
    return AddNewFile(info);
}

// Chooses how a source is added: folders as empty entries, files either directly or through a
// temporary archive. The info object is updated on the way, with the derived name and possibly a
// lower level.
bool CZipArchive::AddNewFile(CZipAddNewFileInfo& info)
{
    if (m_iBufferSize == 0 || info.m_nBufSize == 0 || IsClosed() || m_iFileOpened != extrNone
        || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly())
        return false;
    if (info.m_pFile) {
        info.m_szFilePath = info.m_pFile->GetFilePath();
    } else {
        CZipPathComponent::RemoveSeparators(info.m_szFilePath);
        if (info.m_szFilePath.empty())
            return false;
    }
    // May already remove the last entry and clear the index, so "replacing" is true only when
    // entries follow the replaced one.
    if (!UpdateReplaceIndex(info.m_uReplaceIndex))
        return false;
    bool replacing = info.m_uReplaceIndex != ZIP_INDEX_NONE;

    uint32_t attributes;
    time_t modified;
    ZIP_SIZE_TYPE size = 0;
    // A stream has no file status, so it gets the default attributes and the current time.
    if (info.m_pFile) {
        attributes = ZipPlatform::GetDefaultAttributes();
        modified = time(nullptr);
        size = info.m_pFile->GetLength();
    } else if (!ZipPlatform::GetFileStatus(info.m_szFilePath.c_str(), attributes, modified, size)) {
        return false;
    }
    // Both bits set does not count as a folder; the first must be set and the second clear.
    bool directory = (attributes & 0x40000000u) && !(attributes & 0x80000000u);
    CZipFileHeader header;
    SetFileHeaderAttr(header, directory ? attributes | 0x4010 : attributes | 0x4000);
    if (info.m_szFileNameInZip.empty())
        info.m_szFileNameInZip = PredictFileNameInZip(info.m_szFilePath.c_str(), info.m_bFullPath, directory ? prDir : prFile);
    header.SetFileName(info.m_szFileNameInZip.c_str());
    header.SetTime(modified);

    // Declared at function scope so that it lives until the add has ended, on every return path
    // below.
    CZipSmClrPass clearPassword;
    if (directory) {
        CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbAdd);
        if (callback) {
            callback->Init(info.m_szFileNameInZip.c_str(), info.m_szFilePath.c_str());
            callback->SetTotal(0);
        }
        // A folder has no data to protect, so smart handling may drop the password for it.
        if (info.m_iSmartLevel & zipsmSmartPass)
            clearPassword.ClearPasswordSmartly(this);
        bool ok = OpenNewFile(header, 0, nullptr, info.m_uReplaceIndex);
        if (ok)
            CloseNewFile(false);
        if (callback)
            callback->CallbackEnd();
        return ok;
    }

    bool compress = info.m_iComprLevel != 0;
    bool check = (info.m_iSmartLevel & zipsmCheckForEff) && compress;
    bool clearIfEmpty = (info.m_iSmartLevel & zipsmSmartAdd) && m_pszPassword.GetSize() && m_iEncryptionMethod != encNone;
    bool storeSmall = (info.m_iSmartLevel & zipsmNotCompSmall) && compress;
    // Compressed data has a size unknown in advance. A replacement needs that size to make room,
    // and in a segmented archive an inefficient result cannot simply be taken back, so both are
    // packed elsewhere first.
    bool temporary = (check && m_storage.IsSegmented()) || (replacing && compress);
    if (storeSmall || clearIfEmpty || temporary) {
        if (clearIfEmpty && size == 0)
            clearPassword.ClearPasswordSmartly(this);
        // Up to 4 bytes are stored, as compression has nothing to gain there; 5 bytes are still
        // compressed.
        if (storeSmall && size <= 4)
            info.m_iComprLevel = 0;
    }
    if (temporary) {
        bool inMemory = (info.m_iSmartLevel & zipsmMemoryFlag) && check;
        CZipString temporaryFile;
        if (!inMemory)
            temporaryFile = ZipPlatform::GetTmpFileName(m_szTempPath.empty() ? nullptr : m_szTempPath.c_str(), size);
        // Without a temporary file name the add goes on directly, and a replacement is then stored
        // uncompressed.
        if (inMemory || !temporaryFile.empty())
            return AddNewFileThroughTemporary(info, header, check, temporaryFile);
    }
    return AddNewFileDirect(info, header, check, replacing);
}

bool CZipArchive::AddNewFileThroughTemporary(CZipAddNewFileInfo& info, CZipFileHeader& header, bool check,
                                             const CZipString& temporaryFile)
{
    // Declared before the archive that writes into it, so it is destroyed after that archive. The
    // cleanup object comes last and thus closes the archive first.
    std::unique_ptr<CZipMemFile> memory;
    CZipArchive temporary;
    temporary.SetAdvanced(m_storage.m_iWriteBufferSize, int(m_iBufferSize), m_storage.m_iLocateBufferSize);
    struct Cleanup {
        CZipArchive& archive;
        const CZipString& file;
        bool success = false;
        ~Cleanup()
        {
            try {
                archive.Close(success ? afNoException : afAfterException);
            } catch (const CZipException&) {
                archive.Close(afAfterException);
            }
            if (!file.empty())
                ZipPlatform::RemoveFile(file.c_str(), false);
        }
    } cleanup{temporary, temporaryFile};

    if (temporaryFile.empty()) {
        memory = std::make_unique<CZipMemFile>(1024);
        temporary.Open(*memory, zipCreate);
    } else {
        temporary.Open(temporaryFile.c_str(), zipCreate);
    }
    temporary.m_szRootPath = m_szRootPath;
    // Password and method match this archive, so the measured size includes the same encryption
    // overhead an entry written here would have.
    temporary.SetPassword(m_pszPassword.GetSize() ? GetPassword().c_str() : nullptr);
    temporary.SetEncryptionMethod(m_iEncryptionMethod);
    temporary.m_iArchiveSystCompatib = m_iArchiveSystCompatib;
    if (CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbAdd))
        temporary.m_callbacks.SetAt(CZipActionCallback::cbAdd, callback);

    ZIP_INDEX_TYPE replaceIndex = info.m_uReplaceIndex;
    int smartness = info.m_iSmartLevel;
    // The index belongs to this archive; in the empty temporary one it would be invalid and the
    // nested add would fail. Index and smartness are put back right after, for the steps below.
    info.m_uReplaceIndex = ZIP_INDEX_NONE;
    info.m_iSmartLevel = zipsmLazy;
    bool added = temporary.AddNewFile(info);
    info.m_uReplaceIndex = replaceIndex;
    info.m_iSmartLevel = smartness;
    if (!added)
        return false;
    const CZipFileHeader* packed = temporary.GetFileInfo(0);
    bool result;
    // Packing that made the data larger is thrown away and the source is stored from the start. On
    // a tie the packed entry is kept.
    if (check && packed->m_uUncomprSize < packed->GetDataSize(false, true)) {
        cleanup.success = true;
        info.m_iComprLevel = 0;
        // Makes AddNewFileDirect report to the cbAddStore callback instead of cbAdd.
        info.m_iSmartLevel = zipsmInternal01;
        result = AddNewFileDirect(info, header, false, replaceIndex != ZIP_INDEX_NONE);
    } else {
        // Data still buffered for the temporary archive has to be written out before it is read
        // back.
        temporary.m_storage.Flush();
        m_pBuffer.Allocate(m_iBufferSize);
        struct BufferRelease {
            CZipAutoBuffer& buffer;
            ~BufferRelease() { buffer.Release(); }
        } release{m_pBuffer};
        result = GetFromArchive(temporary, 0, nullptr, replaceIndex, true, m_callbacks.Get(CZipActionCallback::cbAddTmp));
    }
    cleanup.success = true;
    return result;
}

bool CZipArchive::AddNewFileDirect(CZipAddNewFileInfo& info, CZipFileHeader& header, bool check, bool replacing)
{
    CZipFile file;
    CZipAbstractFile* source;
    if (info.m_pFile) {
        source = info.m_pFile;
        // The stream may have been read already, by the temporary archive or by an earlier
        // compressed attempt.
        source->SeekToBegin();
    } else {
        if (!file.Open(info.m_szFilePath.c_str(), CZipFile::modeRead | CZipFile::shareDenyNone, false))
            return false;
        source = &file;
    }
    ZIP_SIZE_TYPE length = source->GetLength();
    // A replacement is stored here whatever the level, because its packed size must equal the
    // known length when OpenNewFile makes room.
    bool compress = info.m_iComprLevel != 0 && !replacing;
    header.Local().m_uUncomprSize = length;
    if (!compress)
        header.Local().m_uComprSize = length;
    bool opened = replacing ? OpenNewFile(header, 0, nullptr, info.m_uReplaceIndex)
                            : OpenNewFile(header, info.m_iComprLevel, nullptr, ZIP_INDEX_NONE);
    if (!opened)
        return false;
    CZipActionCallback* callback =
        m_callbacks.Get((info.m_iSmartLevel & zipsmInternal01) ? CZipActionCallback::cbAddStore : CZipActionCallback::cbAdd);
    if (callback) {
        callback->Init(info.m_szFileNameInZip.c_str(), info.m_szFilePath.c_str());
        callback->SetTotal(length);
    }
    try {
        unsigned long bufferSize = std::min<unsigned long>(info.m_nBufSize, 1ul << 26);
        CZipAutoBuffer& buffer = m_readBuffer;
        buffer.Allocate(uint32_t(bufferSize));
        bool stopped = false;
        bool complete = false;
        ZIP_SIZE_TYPE total = 0;
        // The announced length ends the loop; a file that shrinks meanwhile ends it earlier.
        while (total < length) {
            // Reads no further than the announced length, even if the file grows. A length of
            // 150000 with a 65536-byte buffer gives reads of 65536, 65536 and 18928.
            unsigned int n = source->Read(buffer.m_pBuffer, unsigned(std::min<ZIP_SIZE_TYPE>(bufferSize, length - total)));
            if (n == 0)
                break;
            total += n;
            WriteNewFile(buffer.m_pBuffer, n);
            if (callback && !callback->RequestCallback(n)) {
                stopped = true;
                // A cancel on the final piece finds all data written, so the entry can still be
                // finished properly.
                complete = total >= length;
                break;
            }
        }
        if (!stopped && callback && !callback->RequestLastCallback(0))
            stopped = complete = true;
        if (stopped) {
            int cause;
            if (complete) {
                try {
                    CloseNewFile(false);
                    cause = CZipException::abortedSafely;
                } catch (const CZipException&) {
                    CloseNewFile(true);
                    cause = CZipException::abortedAction;
                }
            } else {
                // The partial entry goes; in a plain archive nothing is left of it.
                cause = !m_storage.IsSegmented() && !replacing ? CZipException::abortedSafely : CZipException::abortedAction;
                CloseNewFile(true);
            }
            if (callback)
                callback->CallbackEnd();
            CZipException::Throw(cause);
        }
        CloseNewFile(false);
        if (callback)
            callback->CallbackEnd();
    } catch (...) {
        // After a cancel the entry is already closed when the exception arrives here, so it is not
        // closed again.
        if (m_iFileOpened == extrWriting)
            CloseNewFile(true);
        throw;
    }
    if (check) {
        file.Close();
        if (RemoveLast(false)) {
            // Level 0 turns the efficiency check off in the new call, so the retry happens only
            // once.
            info.m_iComprLevel = 0;
            info.m_iSmartLevel = zipsmInternal01;
            return AddNewFile(info);
        }
    }
    return true;
}
