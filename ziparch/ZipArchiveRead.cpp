// Reading entries: open, read, check, test and extract.

#include "ZipArchive.h"

#include "ZipCompressor.h"
#include "ZipCryptograph.h"
#include "ZipExtractTarget.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using ZipArchiveLib::CExtractDestination;

namespace {

// Read buffers are the caller's choice, within reason.
unsigned long boundedBufferSize(unsigned long size)
{
    return std::min<unsigned long>(size, 1ul << 26);
}

// write may take only part of the data, so this goes on until nothing is left. An interrupted call
// is repeated, and a write of 0 bytes is reported as ENOSPC, since errno is not set then.
void writeAll(int fd, const char* data, unsigned long size, const char* path)
{
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            CZipException::ThrowSystem(n < 0 ? errno : ENOSPC, path);
        data += n;
        size -= static_cast<unsigned long>(n);
    }
}

// Permission bits of an entry: never set-id or sticky; an entry without any gets the default.
mode_t entryMode(uint32_t attributes)
{
    // The Unix mode stands in the upper 16 bits: 0x81A40000 gives octal 100644, and the mask
    // leaves 0644.
    mode_t mode = mode_t((attributes >> 16) & 0777);
    return mode ? mode : mode_t((ZipPlatform::GetDefaultAttributes() >> 16) & 0777);
}

// A file entry's file is made new, never through a link.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The process's file-creation mask, read once without changing it (a change would race the
// files other threads make); all bits where the system does not tell.
mode_t creationMask()
{
    // The starting value 0777 overlaps every mode that has a bit set, so madeWithEntryMode then
    // answers false and fchmod sets the permissions. A line "Umask: 0022" replaces it with octal
    // 022.
    static const mode_t mask = [] {
        mode_t found = 0777;
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    found = mode_t(value & 0777);
                    break;
                }
            std::fclose(status);
        }
        return found;
    }();
    return mask;
}

// Whether a file made with the entry's permissions has them whole, so that
// nothing changes them afterwards.
bool madeWithEntryMode(mode_t mode)
{
    // With a mask of 022, mode 0644 loses nothing and can be given at creation; 0664 would lose
    // the group's write bit, so that file is made as 0600 and changed once its data is written.
    return (mode & creationMask()) == 0 && (mode & S_IRUSR);
}

}  // namespace

// Makes an entry ready for ReadFile: first its header, then the decryption, then the decompressor,
// which is given the cryptograph. A refused call returns false before anything changes, while a
// missing or wrong password and an unsupported method throw. m_iFileOpened becomes extrReading
// only when all of it has worked.
bool CZipArchive::OpenFile(ZIP_INDEX_TYPE index)
{
    if (IsClosed() || !m_centralDir.IsValidIndex(index))
        return false;
    if (m_storage.IsSegmented() == 1 || m_iFileOpened != extrNone)
        return false;
    m_pBuffer.Allocate(m_iBufferSize);
    try {
        m_centralDir.OpenFile(index);
        CZipFileHeader* header = CurrentFile();
        if (header->IsEncrypted()) {
            if (m_pszPassword.GetSize() == 0)
                ThrowError(CZipException::badPassword);
            CreateCryptograph(header->m_uEncryptionMethod);
            if (!m_pCryptograph->InitDecode(m_pszPassword, *header, m_storage))
                ThrowError(CZipException::badPassword);
        } else {
            ClearCryptograph();
        }
        CreateCompressor(header->m_uMethod);
        if (!m_pCompressor)
            ThrowError(CZipException::unsupportedMethod);
        m_pCompressor->InitDecompression(header, m_pCryptograph);
    } catch (...) {
        // extrReading is not set yet, so CloseFile would return at once; what was set up is undone
        // here instead.
        m_centralDir.CloseFile(true);
        m_pBuffer.Release();
        ClearCryptograph();
        throw;
    }
    m_iFileOpened = extrReading;
    return true;
}

// PumpEntry takes a result of 0 as the end of the data; it also comes back when no entry is open
// for reading.
unsigned long CZipArchive::ReadFile(void* buffer, unsigned long size)
{
    if (m_iFileOpened != extrReading || !buffer || !size)
        return 0;
    return m_pCompressor->Decompress(buffer, size);
}

bool CZipArchive::IsEntryDataLeft() const
{
    return m_pCompressor && m_pCompressor->m_uUncomprLeft != 0;
}

// Finishes the entry being read. 1 means that it was read to its end, -1 that data was left
// unread, -2 that time or attributes could not be set on filePath, and 0 that none was open for
// reading. A wrong CRC throws. With afterException the checks are skipped and only the state is
// cleared.
int CZipArchive::CloseFile(const char* filePath, bool afterException)
{
    if (m_iFileOpened != extrReading)
        return 0;
    // Runs on return and on throw alike, so that after a wrong CRC the archive can open another
    // entry.
    struct Cleanup {
        CZipArchive* zip;
        bool afterException;
        ~Cleanup()
        {
            zip->m_centralDir.ForgetOpenedFile();
            zip->m_iFileOpened = extrNone;
            zip->ClearCryptograph();
        }
    };
    CZipFileHeader* header = CurrentFile();
    Cleanup cleanup{this, afterException};
    if (afterException) {
        m_pCompressor->FinishDecompression(true);
        return 1;
    }
    int result = 1;
    bool whole = m_pCompressor->m_uUncomprLeft == 0;
    if (whole) {
        if (!(m_centralDir.m_iIgnoredChecks & CZipCentralDir::checkCRC) && !header->m_bIgnoreCrc32
            && m_pCompressor->m_uCrc32 != header->m_uCrc32)
            ThrowError(CZipException::badCrc);
    } else {
        result = -1;
    }
    m_pCompressor->FinishDecompression(false);
    if (filePath) {
        if (!ZipPlatform::SetFileModTime(filePath, header->GetTime())
            || !ZipPlatform::SetFileAttr(filePath, header->GetSystemAttr()))
            result = -2;
    }
    // Only a whole entry has its authentication code and data descriptor in front of the storage.
    if (whole) {
        if (m_pCryptograph)
            m_pCryptograph->FinishDecode(*header, m_storage);
        m_centralDir.CloseFile(false);
    }
    return result;
}

// The file is closed before its time is set, so that nothing it still had to write changes the
// time afterwards.
int CZipArchive::CloseFile(CZipFile& file)
{
    CZipString path = file.GetFilePath();
    file.Close();
    return CloseFile(path.c_str(), false);
}

// Reads the open entry in blocks and hands each to sink, if there is one. The entry is not closed
// here: the caller does that with CloseFile, or through ThrowReadStop. The result tells a stop
// with all data read from one in the middle.
CZipArchive::PumpResult CZipArchive::PumpEntry(CZipActionCallback* callback, unsigned long bufferSize,
                                               const std::function<void(const char*, unsigned long)>& sink)
{
    bufferSize = boundedBufferSize(bufferSize);
    // A block of this size allocated per entry costs a fresh mapping and its
    // page faults each time: archives of many small entries felt it most.
    char* buffer = m_pumpBuffer.Allocate(uint32_t(bufferSize));
    for (;;) {
        unsigned long n = ReadFile(buffer, bufferSize);
        if (n == 0)
            break;
        if (sink)
            sink(buffer, n);
        // A short block, or nothing left, means that the data had ended when the stop came. 2500
        // bytes read with a buffer of 1000 come as 1000, 1000 and 500, and a stop at the third
        // counts as complete.
        if (callback && !callback->RequestCallback(n))
            return n < bufferSize || !IsEntryDataLeft() ? PumpResult::stoppedComplete : PumpResult::stoppedIncomplete;
    }
    if (callback && !callback->RequestLastCallback(0))
        return PumpResult::stoppedComplete;
    return PumpResult::finished;
}

// Turns a stop by the callback into an exception and never returns. If all data had been read,
// finish gets to check and close the entry, and only its success gives abortedSafely; a
// CZipException from it is swallowed and leaves abortedAction. An entry still open is closed
// before the throw.
void CZipArchive::ThrowReadStop(PumpResult result, CZipActionCallback* callback, const char* fileName,
                                const std::function<bool()>& finish)
{
    int cause = CZipException::abortedAction;
    if (result == PumpResult::stoppedComplete) {
        try {
            if (finish())
                cause = CZipException::abortedSafely;
        } catch (const CZipException&) {
        }
    }
    if (m_iFileOpened == extrReading)
        CloseFile(nullptr, true);
    if (callback)
        callback->CallbackEnd();
    CZipException::Throw(cause, fileName);
}

bool CZipArchive::TestFile(ZIP_INDEX_TYPE index, unsigned long bufferSize)
{
    if (m_storage.IsSegmented() == 1 || bufferSize == 0 || IsClosed() || !m_centralDir.IsValidIndex(index))
        return false;
    CZipFileHeader* header = m_centralDir[index];
    CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbTest);
    if (callback)
        callback->Init(header->GetShownFileName().c_str(), nullptr);
    if (header->IsDirectory()) {
        if (callback)
            callback->SetTotal(0);
        // A directory must have sizes of 0, except that an encrypted one may hold the 12 bytes of
        // an encryption header and nothing more.
        bool onlyEncryptionHeader = header->IsEncrypted() && header->m_uComprSize == 12 && header->m_uUncomprSize == 0;
        if ((header->m_uComprSize || header->m_uUncomprSize) && !onlyEncryptionHeader) {
            if (callback)
                callback->CallbackEnd();
            ThrowError(CZipException::dirWithSize);
        }
        if (callback)
            callback->CallbackEnd();
        return true;
    }
    if (callback)
        callback->SetTotal(header->m_uUncomprSize);
    if (!OpenFile(index)) {
        if (callback)
            callback->CallbackEnd();
        return false;
    }
    try {
        PumpResult result = PumpEntry(callback, bufferSize, nullptr);
        if (result != PumpResult::finished)
            ThrowReadStop(result, callback, nullptr, [this] { return CloseFile(nullptr, false) == 1; });
        int closed = CloseFile(nullptr, false);
        if (callback)
            callback->CallbackEnd();
        // CloseFile reports data left unread by its result and not by throwing, so it is turned
        // into an exception here.
        if (closed != 1)
            ThrowError(CZipException::badZipFile);
        return true;
    } catch (...) {
        if (m_iFileOpened == extrReading)
            CloseFile(nullptr, true);
        throw;
    }
}

CZipCentralDir::WalkOutcome CZipArchive::WalkEntries(const std::function<bool()>& visit)
{
    if (IsClosed() || !m_centralDir.IsStreamed() || m_iFileOpened != extrNone)
        return CZipCentralDir::WalkOutcome::readWhole;
    return m_centralDir.WalkEntries(visit);
}

bool CZipArchive::TestAllFiles(unsigned long bufferSize)
{
    if (m_storage.IsSegmented() == 1 || bufferSize == 0 || IsClosed() || m_iFileOpened != extrNone)
        return false;
    // During this walk the header being visited is the one at index 0.
    if (m_centralDir.IsStreamed())
        return m_centralDir.WalkHeaders([&] { return TestFile(0, bufferSize); });
    for (ZIP_INDEX_TYPE i = 0; i < m_centralDir.GetCount(); ++i) {
        if (!TestFile(i, bufferSize))
            return false;
    }
    return true;
}

// Gives the path below the destination folder. Without fullPath the root path is stripped if the
// name begins with it, otherwise just the last component is kept: a/b.txt becomes b.txt. A newName
// replaces the stored name and goes through the same steps.
CZipString CZipArchive::ExtractedRelativeName(const CZipString& nameInArchive, bool fullPath, const char* newName) const
{
    CZipString name = newName ? CZipString(newName) : nameInArchive;
    CZipPathComponent::RemoveSeparators(name);
    if (name.empty())
        return name;
    if (!fullPath) {
        CZipString rest;
        if (StripRootPath(name, rest))
            return rest;
        std::size_t slash = name.rfind('/');
        return slash == CZipString::npos ? name : name.Mid(slash + 1);
    }
    return name;
}

CZipString CZipArchive::PredictExtractedFileName(const char* nameInArchive, const char* folder, bool fullPath,
                                                 const char* newName) const
{
    CZipString dir(folder);
    CZipString name = newName ? CZipString(newName) : CZipString(nameInArchive);
    if (name.empty())
        return dir;
    if (!dir.empty())
        CZipPathComponent::AppendSeparator(dir);
    return dir + ExtractedRelativeName(CZipString(nameInArchive), fullPath, newName);
}

bool CZipArchive::ExtractFile(ZIP_INDEX_TYPE index, const char* folder, bool fullPath, const char* newName,
                              unsigned long bufferSize)
{
    if (bufferSize == 0 || IsClosed() || !m_centralDir.IsValidIndex(index))
        return false;
    if (m_storage.IsSegmented() == 1 || m_iFileOpened != extrNone)
        return false;
    CZipFileHeader* header = m_centralDir[index];
    CZipString name = header->GetFileName(false);
    CZipString target = PredictExtractedFileName(name.c_str(), folder, fullPath, newName);
    // target serves messages and the callback; the file itself is made through parts, split from
    // the same relative name.
    const CExtractDestination::Parts parts =
        CExtractDestination::Split(ExtractedRelativeName(name, fullPath, newName), target.c_str());
    CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbExtract);
    if (callback)
        callback->Init(header->GetShownFileName().c_str(), target.c_str());
    // Kept for the archive's extractions into the same folder: its folders stay open.
    if (!m_pDestination || m_pDestination->GetPath() != CZipString(folder))
        m_pDestination = std::make_unique<CExtractDestination>(folder);
    CExtractDestination& destination = *m_pDestination;
    if (header->IsDirectory()) {
        if (callback)
            callback->SetTotal(0);
        // With no parts there is nothing to make below the destination folder: a directory passes,
        // while a file is refused further down before it is opened.
        if (!parts.empty())
            destination.Folder(parts, entryMode(header->GetSystemAttr()), target.c_str());
        if (callback)
            callback->CallbackEnd();
        return true;
    }
    if (callback)
        callback->SetTotal(header->m_uUncomprSize);
    if (parts.empty() || !OpenFile(index)) {
        if (callback)
            callback->CallbackEnd();
        return false;
    }
    return ExtractOpenEntryTo(destination, parts, header, target, callback, bufferSize);
}

// Extracts a file entry into an open folder descriptor; a directory entry gives false. name must
// be one plain component, since openat would follow a slash or .. to somewhere other than this
// folder. newName chooses between a file that must not exist yet and one that may replace what
// stands there.
bool CZipArchive::ExtractFile(ZIP_INDEX_TYPE index, int folder, const char* name, unsigned long bufferSize,
                              bool newName)
{
    if (bufferSize == 0 || IsClosed() || !m_centralDir.IsValidIndex(index) || folder < 0 || !name)
        return false;
    if (m_storage.IsSegmented() == 1 || m_iFileOpened != extrNone)
        return false;
    CZipFileHeader* header = m_centralDir[index];
    const CZipString component(name);
    if (component.empty() || component == "." || component == ".." || component.find('/') != CZipString::npos)
        CZipException::Throw(CZipException::unsafePath, name);
    if (header->IsDirectory())
        return false;
    CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbExtract);
    if (callback) {
        callback->Init(header->GetShownFileName().c_str(), name);
        callback->SetTotal(header->m_uUncomprSize);
    }
    if (!OpenFile(index)) {
        if (callback)
            callback->CallbackEnd();
        return false;
    }
    if (!newName) {
        // Over what may stand there: through a layer of its own for the one file.
        std::unique_ptr<CExtractDestination> destination;
        try {
            destination = std::make_unique<CExtractDestination>(folder, name);
        } catch (...) {
            // The entry is already open and must not stay so when the destination cannot be made.
            CloseFile(nullptr, true);
            throw;
        }
        return ExtractOpenEntryTo(*destination, {component}, header, component, callback, bufferSize);
    }
    // The caller's layer made the name its own: the file is the caller's to
    // take back, so it is never removed here, and the caller learns of it at once.
    const mode_t mode = entryMode(header->GetSystemAttr());
    const bool exact = madeWithEntryMode(mode);
    // Permissions that cannot be had whole at creation start as 0600, so that other users cannot
    // open the file before fchmod sets the entry's own.
    const int fd = ::openat(folder, name, kNewFileFlags, exact ? mode : 0600);
    if (fd == -1) {
        const int error = errno;
        CloseFile(nullptr, true);
        CZipException::ThrowSystem(error, name);
    }
    if (m_madeHandler)
        m_madeHandler(fd);
    return ExtractOpenEntry(header, fd, mode, exact, component, callback, bufferSize) == 1;
}

// Hands destination.File a function that makes the file and fills it. That function returns an
// errno value, NotWhole for an entry with data left, or 0. A closeResult of -2 also gives 0, as
// the data is whole and just the time or permissions failed, but the method itself then returns
// false.
bool CZipArchive::ExtractOpenEntryTo(CExtractDestination& destination, const std::vector<std::string>& parts,
                                     CZipFileHeader* header, const CZipString& target, CZipActionCallback* callback,
                                     unsigned long bufferSize)
{
    const mode_t mode = entryMode(header->GetSystemAttr());
    const bool exact = madeWithEntryMode(mode);
    int closeResult = 0;
    auto write = [&](int folder, const char* name) {
        const int fd = ::openat(folder, name, kNewFileFlags, exact ? mode : 0600);
        if (fd == -1)
            return errno;
        destination.Made(fd);
        closeResult = ExtractOpenEntry(header, fd, mode, exact, target, callback, bufferSize);
        // Only a checked entry keeps its file.
        return closeResult == -1 ? CExtractDestination::NotWhole : 0;
    };
    try {
        destination.File(parts, write, target.c_str());
    } catch (...) {
        // Refused before anything was written.
        if (m_iFileOpened == extrReading) {
            CloseFile(nullptr, true);
            if (callback)
                callback->CallbackEnd();
        }
        throw;
    }
    if (m_iFileOpened == extrReading)
        CloseFile(nullptr, true);
    return closeResult == 1;
}

// Writes the open entry to fd, which belongs to this method: it is closed on every way out, so the
// caller must not use it again. The result is that of CloseFile, or -2 when time or permissions
// could not be set.
int CZipArchive::ExtractOpenEntry(CZipFileHeader* header, int fd, mode_t mode, bool madeWithMode,
                                  const CZipString& target, CZipActionCallback* callback, unsigned long bufferSize)
{
    try {
        auto sink = [&](const char* data, unsigned long size) { writeAll(fd, data, size, target.c_str()); };
        // Time and permissions go onto the open file.
        int closeResult = 0;
        // ThrowReadStop calls this too when a stop comes after the last data, so that the file is
        // completed then as well. CloseFile's checks come first: a file whose entry fails them
        // gets no time or permissions and is closed further down.
        auto finish = [&]() {
            closeResult = CloseFile(nullptr, false);
            if (closeResult != 1)
                return false;
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_NOW;
            times[1].tv_sec = header->GetTime();
            times[1].tv_nsec = 0;
            // The time is set after the last write, which would have changed it.
            if (::futimens(fd, times) != 0 || (!madeWithMode && ::fchmod(fd, mode) != 0))
                closeResult = -2;
            // fd is cleared before the close, so that the handler below does not close the number
            // a second time; by then it could belong to another file. An interrupted close is not
            // taken as a failure.
            const int closing = fd;
            fd = -1;
            if (::close(closing) != 0 && errno != EINTR)
                CZipException::ThrowSystem(errno, target.c_str());
            return true;
        };
        PumpResult result = PumpEntry(callback, bufferSize, sink);
        if (result != PumpResult::finished)
            ThrowReadStop(result, callback, target.c_str(), finish);
        finish();
        if (fd != -1)
            ::close(fd);
        if (callback)
            callback->CallbackEnd();
        return closeResult;
    } catch (...) {
        if (fd != -1)
            ::close(fd);
        if (m_iFileOpened == extrReading)
            CloseFile(nullptr, true);
        throw;
    }
}

// Writes the entry at the stream's present position, kept in start. An entry that does not come
// out whole is taken back by cutting the stream to start. After a success, rewind puts the stream
// at the entry's first byte; otherwise it stays behind the last.
bool CZipArchive::ExtractFile(ZIP_INDEX_TYPE index, CZipMemFile& stream, bool rewind, unsigned long bufferSize)
{
    if (bufferSize == 0 || IsClosed() || !m_centralDir.IsValidIndex(index))
        return false;
    CZipFileHeader* header = m_centralDir[index];
    CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbExtract);
    if (callback) {
        callback->Init(header->GetShownFileName().c_str(), nullptr);
        callback->SetTotal(header->m_uUncomprSize);
    }
    if (header->IsDirectory() || !OpenFile(index)) {
        if (callback)
            callback->CallbackEnd();
        return false;
    }
    ZIP_FILE_USIZE start = stream.GetPosition();
    bool ok = false;
    try {
        auto sink = [&](const char* data, unsigned long size) { stream.Write(data, unsigned(size)); };
        auto finish = [&]() { return ok = CloseFile(nullptr, false) == 1; };
        PumpResult result = PumpEntry(callback, bufferSize, sink);
        if (result != PumpResult::finished)
            ThrowReadStop(result, callback, nullptr, finish);
        finish();
        if (callback)
            callback->CallbackEnd();
    } catch (const CZipException& e) {
        if (m_iFileOpened == extrReading)
            CloseFile(nullptr, true);
        // Only an entry that came out whole stays in the stream.
        if (e.m_iCause != CZipException::abortedSafely) {
            stream.SetLength(start);
            stream.Seek(start, true);
        }
        throw;
    }
    // Nothing was thrown on this path, but the entry was not read to its end.
    if (!ok) {
        stream.SetLength(start);
        stream.Seek(start, true);
    } else if (rewind) {
        stream.Seek(start, true);
    }
    return ok;
}
