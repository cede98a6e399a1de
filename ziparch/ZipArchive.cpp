/*
 * Keeps the open or closed state and the settings of one archive, leaving directory work to
 * m_centralDir and byte work to m_storage. Both Open overloads open the storage first and then
 * share OpenInternal, which resets the state of the previous archive and reads the directory
 * unless a new archive is made. Close runs the other way: it ends the open entry, writes the
 * directory, frees the buffers and closes the storage last. Calls made in the wrong state are
 * mostly ignored or answered with false or an empty value, not an exception. The two scope guards
 * at the end put back a password or root path.
 */
#include "ZipArchive.h"

#include "Wildcard.h"
#include "ZipAssert.h"
#include "ZipCompatibility.h"
#include "ZipCompressor.h"
#include "ZipCryptograph.h"
#include "ZipExtractTarget.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <algorithm>

CZipArchive::CZipArchive()
    : m_bCaseSensitive(ZipPlatform::GetSystemCaseSensitivity()),
      m_pZipCompare(GetCZipStrCompFunc(ZipPlatform::GetSystemCaseSensitivity())),
      m_iArchiveSystCompatib(ZipPlatform::GetSystemID())
{
    // The directory works through pointers into this same object, so they are set once here and
    // hold for every later open.
    m_centralDir.m_pStorage = &m_storage;
    m_centralDir.m_pCallbacks = &m_callbacks;
}

// Frees the helpers but writes no directory: changes reach the archive through Close or Flush,
// which the owner has to call.
CZipArchive::~CZipArchive()
{
    m_pDestination.reset();
    ClearCompressor();
    ClearCryptograph();
}

void CZipArchive::ClearCryptograph()
{
    delete m_pCryptograph;
    m_pCryptograph = nullptr;
}

void CZipArchive::ClearCompressor()
{
    delete m_pCompressor;
    m_pCompressor = nullptr;
}

void CZipArchive::CreateCryptograph(int encryptionMethod)
{
    ClearCryptograph();
    m_pCryptograph = CZipCryptograph::CreateCryptograph(encryptionMethod);
}

void CZipArchive::CreateCompressor(uint16_t method)
{
    // A compressor that can handle the method is kept for the next entry, whereas
    // CreateCryptograph builds a new object each time.
    if (m_pCompressor && m_pCompressor->CanProcess(method))
        return;
    ClearCompressor();
    m_pCompressor = CZipCompressor::CreateCompressor(method, &m_storage, &m_pBuffer);
}

void CZipArchive::ThrowError(int cause) const
{
    // The storage is asked for its path only while its file is open; otherwise the exception
    // carries an empty name.
    CZipException::Throw(cause, IsClosed(false) ? "" : m_storage.GetArchivePath().c_str());
}

void CZipArchive::Open(const char* path, int mode, ZIP_SIZE_TYPE volumeSize)
{
    if (!IsClosed())
        return;
    m_storage.Open(path, mode, volumeSize);
    OpenInternal(mode);
}

void CZipArchive::Open(CZipAbstractFile& stream, int mode)
{
    if (!IsClosed())
        return;
    // A stream cannot be split into volumes, so zipCreateSegm is turned down here and the archive
    // simply stays closed.
    if (mode != zipOpen && mode != zipOpenReadOnly && mode != zipOpenToTest && mode != zipOpenToWalk && mode != zipCreate
        && mode != zipCreateAppend)
        return;
    m_storage.Open(stream, mode);
    OpenInternal(mode);
}

void CZipArchive::OpenInternal(int mode)
{
    // Password and root path belong to one archive: values set before Open are lost, so callers
    // set them afterwards.
    m_pszPassword.Release();
    m_iFileOpened = extrNone;
    m_iArchiveSystCompatib = ZipPlatform::GetSystemID();
    m_centralDir.Init();
    m_szRootPath.Empty();
    m_bEditBroken = false;
    if (mode == zipCreate || mode == zipCreateSegm || mode == zipCreateAppend)
        return;
    // zipOpenToTest stays strict although it only reads, so a test does not pass over what a
    // lenient open would tolerate.
    m_centralDir.SetLenient(m_bLenientRead && (mode == zipOpenReadOnly || mode == zipOpenToWalk));
    try {
        m_centralDir.Read(m_bExhaustiveRead, mode == zipOpenToTest, mode == zipOpenToWalk);
    } catch (...) {
        // Not an archive: counts as closed, while the file stays open for Close(1).
        m_centralDir.Clear();
        m_storage.m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);
        throw;
    }
    // The first entry decides the system for the whole archive. With no entries, or a system that
    // is not supported, the current platform's stays.
    if (m_centralDir.GetCount()) {
        int system = m_centralDir[0]->GetSystemCompatibility();
        if (ZipCompatibility::IsPlatformSupported(system))
            m_iArchiveSystCompatib = system;
    }
}

void CZipArchive::Close(int afterException, bool updateTimeStamp)
{
    // After a failed directory read the archive counts as closed but its file is open: Close()
    // returns here, while Close(afAfterException) goes on and releases the file.
    if (IsClosed() && (afterException == afNoException || IsClosed(false)))
        return;
    // An edit that failed halfway is dropped: the original archive file stays as it was.
    if (m_bEditBroken && m_storage.IsInSafeEdit())
        afterException = afAfterException;
    // The entry must be ended before the directory is written, because its header is part of it.
    // afWriteDir ends the entry as after a failure but still writes the directory;
    // afAfterException skips the writing.
    if (!IsClosed()) {
        if (m_iFileOpened == extrReading)
            CloseFile(nullptr, afterException != afNoException);
        if (m_iFileOpened == extrWriting)
            CloseNewFile(afterException != afNoException);
        if (afterException != afAfterException && !IsClosed(false))
            WriteCentralDirectory(false);
    }
    time_t newest = 0;
    // The times are gathered before the directory is cleared, and applied only after the storage
    // has closed, so that no later write changes the file's time again.
    if (updateTimeStamp) {
        for (ZIP_INDEX_TYPE i = 0; i < m_centralDir.GetCount(); ++i)
            newest = std::max(newest, m_centralDir[i]->GetTime());
    }
    m_pDestination.reset();
    m_pBuffer.Release();
    m_pumpBuffer.Release();
    m_readBuffer.Release();
    m_centralDir.Clear();
    m_centralDir.m_stringSettings.Reset();
    CZipString path = m_storage.Close(afterException == afAfterException);
    if (updateTimeStamp && !path.empty())
        ZipPlatform::SetFileModTime(path.c_str(), newest);
}

void CZipArchive::Flush()
{
    if (IsClosed() || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly())
        return;
    WriteCentralDirectory(true);
    // A split archive being written has its volumes finalized; otherwise the private copy of a
    // safe edit, if there is one, takes the original's place.
    if (m_storage.IsSegmented() == 1)
        m_storage.FinalizeSegm();
    else
        m_storage.CommitSafeEdit();
}

void CZipArchive::WriteCentralDirectory(bool flush)
{
    m_centralDir.Write();
    if (flush)
        m_storage.Flush();
}

ZIP_INDEX_TYPE CZipArchive::GetCount(bool onlyFiles) const
{
    if (IsClosed())
        return 0;
    // A streamed directory holds no list of headers to loop over, so it gives the count itself.
    if (m_centralDir.IsStreamed())
        return m_centralDir.StreamedCount(onlyFiles);
    ZIP_INDEX_TYPE count = m_centralDir.GetCount();
    if (!onlyFiles)
        return count;
    ZIP_INDEX_TYPE files = 0;
    for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
        if (!m_centralDir[i]->IsDirectory())
            ++files;
    }
    return files;
}

CZipFileHeader* CZipArchive::GetFileInfo(ZIP_INDEX_TYPE index)
{
    if (IsClosed() || !m_centralDir.IsValidIndex(index))
        return nullptr;
    return m_centralDir[index];
}

const CZipFileHeader* CZipArchive::GetFileInfo(ZIP_INDEX_TYPE index) const
{
    if (IsClosed() || !m_centralDir.IsValidIndex(index))
        return nullptr;
    return m_centralDir[index];
}

bool CZipArchive::GetFileInfo(CZipFileHeader& out, ZIP_INDEX_TYPE index) const
{
    const CZipFileHeader* header = GetFileInfo(index);
    if (!header)
        return false;
    out = *header;
    return true;
}

CZipFileHeader* CZipArchive::CurrentFile()
{
    ZIP_ASSERT(m_centralDir.m_pOpenedFile);
    return m_centralDir.m_pOpenedFile;
}

ZIP_INDEX_TYPE CZipArchive::FindFile(const char* name, int caseMode, bool nameOnly)
{
    if (IsClosed())
        return ZIP_INDEX_NONE;
    // ffDefault takes the archive's setting; ffNoCaseSens gives false because 2 is not ffCaseSens.
    // The directory is also told whether the caller chose the mode explicitly.
    bool caseSensitive = caseMode == ffDefault ? m_bCaseSensitive : caseMode == ffCaseSens;
    return m_centralDir.FindFile(name, caseSensitive, caseMode != ffDefault, nameOnly);
}

// Matches are appended, so indexes already in the array stay.
void CZipArchive::FindMatches(const char* pattern, CZipArray<ZIP_INDEX_TYPE>& indexes, bool fullPath)
{
    if (IsClosed())
        return;
    ZipArchiveLib::CWildcard wildcard(pattern, m_bCaseSensitive);
    for (ZIP_INDEX_TYPE i = 0; i < m_centralDir.GetCount(); ++i) {
        CZipString name = m_centralDir[i]->GetFileName(false);
        if (!fullPath) {
            // A folder's name ends in a separator, which would leave an empty last component to
            // match against.
            CZipPathComponent::RemoveSeparators(name);
            name = CZipPathComponent(name.c_str()).GetFileName();
        }
        if (wildcard.IsMatch(name.c_str()))
            indexes.Add(i);
    }
}

void CZipArchive::GetIndexes(const CZipArray<CZipString>& names, CZipArray<ZIP_INDEX_TYPE>& indexes)
{
    // A name that is not found adds ZIP_INDEX_NONE, so each result lines up with its name.
    for (std::size_t i = 0; i < names.GetSize(); ++i)
        indexes.Add(FindFile(names[i].c_str(), ffDefault, false));
}

void CZipArchive::EnableFindFast(bool enable)
{
    if (!IsClosed())
        m_centralDir.EnableFindFast(enable, m_bCaseSensitive);
}

void CZipArchive::GetCentralDirInfo(CZipCentralDir::Info& out) const
{
    if (IsClosed())
        return;
    out = m_centralDir.m_info;
    if (m_storage.IsSegmented() == 1)
        out.m_uLastDisk = m_storage.GetCurrentVolume();
}

ZIP_VOLUME_TYPE CZipArchive::GetCurrentDisk() const
{
    return m_storage.GetCurrentVolume() + 1;
}

CZipString CZipArchive::GetArchivePath() const
{
    return IsClosed(false) ? CZipString() : m_storage.GetArchivePath();
}

bool CZipArchive::SetGlobalComment(const char* comment)
{
    if (IsClosed() || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly())
        return false;
    m_centralDir.SetComment(comment);
    if (m_bAutoFlush)
        Flush();
    return true;
}

CZipString CZipArchive::GetGlobalComment() const
{
    return IsClosed() ? CZipString() : m_centralDir.GetComment();
}

bool CZipArchive::SetFileComment(ZIP_INDEX_TYPE index, const char* comment)
{
    if (IsClosed() || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly() || !m_centralDir.IsValidIndex(index))
        return false;
    // The ZIP format stores the comment length in 16 bits: 65535 bytes pass, 65536 throw. A null
    // comment skips the check.
    if (comment && std::char_traits<char>::length(comment) > 0xFFFF)
        ThrowError(CZipException::tooLongData);
    m_centralDir.SetFileComment(index, comment);
    if (m_bAutoFlush)
        Flush();
    return true;
}

bool CZipArchive::SetPassword(const char* password)
{
    // The password cannot change under an open entry, whether it is being read or written.
    if (m_iFileOpened != extrNone)
        return false;
    if (!password) {
        m_pszPassword.Release();
        return true;
    }
    std::size_t length = std::char_traits<char>::length(password);
    // Only the characters are stored, without a terminator, so GetPassword has to take the length
    // from the buffer size.
    m_pszPassword.Allocate(uint32_t(length));
    std::copy(password, password + length, m_pszPassword.m_pBuffer);
    return true;
}

CZipString CZipArchive::GetPassword() const
{
    return CZipString(m_pszPassword.m_pBuffer ? m_pszPassword.m_pBuffer : "", m_pszPassword.GetSize());
}

bool CZipArchive::SetEncryptionMethod(int method)
{
    // An entry being written keeps the method it began with; one being read does not block the
    // change, which concerns later entries.
    if (m_iFileOpened == extrWriting)
        return false;
    if (method != encStandard && method != encWinZipAes128 && method != encWinZipAes192 && method != encWinZipAes256
        && method != encNone)
        return false;
    m_iEncryptionMethod = method;
    return true;
}

bool CZipArchive::SetCompressionMethod(uint16_t method)
{
    if (m_iFileOpened == extrWriting || method != 8)
        return false;
    m_uCompressionMethod = method;
    return true;
}

void CZipArchive::SetAutoFlush(bool autoFlush)
{
    // Ignored for split archives, whose volumes a flush would finalize after the first change.
    if (!IsClosed() && !m_storage.IsSegmented())
        m_bAutoFlush = autoFlush;
}

bool CZipArchive::SetSystemCompatibility(int system)
{
    if (IsClosed() || m_iFileOpened == extrWriting || !ZipCompatibility::IsPlatformSupported(system))
        return false;
    CZipStringStoreSettings& settings = m_centralDir.m_stringSettings;
    // The name code page follows the new system only if it is still the standard one for the old
    // system; a page chosen otherwise survives. The test therefore comes before
    // m_iArchiveSystCompatib changes.
    if (settings.IsStandardNameCodePage(m_iArchiveSystCompatib))
        settings.m_uNameCodePage = CZipStringStoreSettings::GetDefaultNameCodePage(system);
    m_iArchiveSystCompatib = system;
    return true;
}

void CZipArchive::SetFileHeaderAttr(CZipFileHeader& header, unsigned long attributes) const
{
    header.SetSystemCompatibility(m_iArchiveSystCompatib);
    header.SetSystemAttr(uint32_t(attributes));
}

void CZipArchive::SetAdvanced(int writeBuffer, int generalBuffer, int searchBuffer)
{
    if (!IsClosed())
        return;
    m_storage.m_iWriteBufferSize = std::max(writeBuffer, 1024);
    // The lower limit is applied before the conversion to unsigned, so -1 becomes 1024 and not a
    // huge size.
    m_iBufferSize = uint32_t(std::max(generalBuffer, 1024));
    m_storage.m_iLocateBufferSize = std::max(searchBuffer, 1024);
}

void CZipArchive::SetRootPath(const char* path)
{
    if (IsClosed() || m_iFileOpened != extrNone)
        return;
    m_szRootPath = path;
    // StripRootPath expects a separator right after the root, so the stored root must not end in
    // one. A root of "/" alone becomes empty, which means no root.
    m_szRootPath.TrimRight("\\/");
}

void CZipArchive::SetTempPath(const char* path, bool force)
{
    m_szTempPath = path;
    m_szTempPath.TrimRight("\\/");
    if (force && !m_szTempPath.empty())
        ZipPlatform::ForceDirectory(m_szTempPath.c_str());
}

void CZipArchive::SetCaseSensitivity(bool caseSensitive)
{
    // The flag and the comparison function must change together: look-ups use the flag,
    // StripRootPath the function.
    m_bCaseSensitive = caseSensitive;
    m_pZipCompare = GetCZipStrCompFunc(caseSensitive);
}

bool CZipArchive::SetExhaustiveRead(bool exhaustive)
{
    if (!IsClosed())
        return false;
    m_bExhaustiveRead = exhaustive;
    return true;
}

bool CZipArchive::StripRootPath(const CZipString& path, CZipString& rest) const
{
    if (m_szRootPath.empty() || path.size() < m_szRootPath.size())
        return false;
    CZipString head = path.Left(m_szRootPath.size());
    if ((head.*m_pZipCompare)(m_szRootPath.c_str()) != 0)
        return false;
    // The root must end at a component border. With root "/home/a" (7 characters), "/home/a/x.txt"
    // gives "x.txt", "/home/a" itself gives an empty rest, and "/home/ab" is refused because
    // character 7 is "b".
    if (path.size() > m_szRootPath.size() && !CZipPathComponent::IsSeparator(path[m_szRootPath.size()]))
        return false;
    rest = path.Mid(m_szRootPath.size());
    rest.TrimLeft("\\/");
    return true;
}

// Call it before the entry is opened and let the guard end after the entry is closed, since
// SetPassword refuses both changes in between.
void CZipSmClrPass::ClearPasswordSmartly(CZipArchive* archive)
{
    m_pZip = archive;
    m_szPass = archive->GetPassword();
    if (!m_szPass.empty())
        archive->SetPassword(nullptr);
}

CZipSmClrPass::~CZipSmClrPass()
{
    // An empty saved password means nothing was cleared, so the archive is left alone.
    if (m_pZip && !m_szPass.empty())
        m_pZip->SetPassword(m_szPass.c_str());
}

// The old root is saved before it is replaced. SetRootPath does nothing while an entry is open, so
// this call and the end of the guard's scope must both fall outside an open entry.
void CZipRootPathRestorer::SetNewRootPath(CZipArchive* archive, const char* path)
{
    m_pZip = archive;
    m_szOldRootPath = archive->GetRootPath();
    archive->SetRootPath(path);
}

CZipRootPathRestorer::~CZipRootPathRestorer()
{
    if (m_pZip)
        m_pZip->SetRootPath(m_szOldRootPath.c_str());
}
