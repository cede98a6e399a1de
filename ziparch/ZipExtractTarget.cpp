/*
 * Writes extracted folders and files below one destination folder, held open as a descriptor, by
 * handing the work to VFDestination and turning its results into CZipException. A caller first
 * passes an entry's name through Split, then gives the parts to Folder or File. File runs the
 * caller's writer inside the layer, so errors must cross it as numbers, and exceptions are set
 * aside and rethrown afterwards. The destructor finishes the destination, so the object has to
 * live until the last entry is written.
 */
#include "ZipExtractTarget.h"

#include "ZipException.h"
#include "ZipPlatform.h"
#include "VFPathRule.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ZipArchiveLib {

namespace {

[[noreturn]] void throwUnsafe(const char* displayPath)
{
    CZipException::Throw(CZipException::unsafePath, displayPath);
}

// A null or empty name means the current folder. Only ENOENT leads to creating the folder and a
// second try; other failures, such as a file in its place, are thrown at once.
int openFolder(const char* folder)
{
    const CZipString path = folder && *folder ? folder : ".";
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1 && errno == ENOENT) {
        ZipPlatform::ForceDirectory(path.c_str());
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd == -1)
        CZipException::ThrowSystem(errno, path.c_str());
    return fd;
}

int duplicateFolder(int folder, const char* displayPath)
{
    const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (fd == -1)
        CZipException::ThrowSystem(errno, displayPath);
    return fd;
}

// The engine's own command: it enters the folders it finds and replaces the
// files it finds, an earlier entry's of the same name too, only by complete ones.
VFDestination::Options entering()
{
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    options.again = VFDestination::Again::Keep;
    return options;
}

// What the layer hears of a write that threw: never EEXIST, which would say
// that nothing was made.
int answerOf(const CZipException& e)
{
    if (e.m_iCause == CZipException::abortedAction)
        return ECANCELED;
    if (e.IsSystemError() && e.m_iSystemError != EEXIST)
        return e.m_iSystemError;
    return EIO;
}

}  // namespace

// m_path is declared before m_destination, so it is already built when passed on here; the order
// of the two members matters.
CExtractDestination::CExtractDestination(const char* folder)
    : m_path(folder)
    , m_destination(openFolder(folder), m_path, entering())
{
}

CExtractDestination::CExtractDestination(int folder, const char* displayPath)
    : m_path(displayPath)
    , m_destination(duplicateFolder(folder, displayPath), m_path, entering())
{
}

CExtractDestination::~CExtractDestination()
{
    m_destination.finish();
}

CExtractDestination::Parts CExtractDestination::Split(const CZipString& relative, const char* displayPath)
{
    // The one rule of where an entry's path may lead below the folder.
    Parts names;
    const VFPathRule::Placement placement = VFPathRule::place(relative, &names);
    if (placement == VFPathRule::Placement::TooDeep)
        CZipException::ThrowSystem(ENAMETOOLONG, displayPath);
    // A Forbidden placement that yielded no names is let through, and the caller receives an empty
    // list.
    if (placement != VFPathRule::Placement::Inside && !(placement == VFPathRule::Placement::Forbidden && names.empty()))
        throwUnsafe(displayPath);
    return names;
}

void CExtractDestination::Folder(const Parts& parts, mode_t mode, const char* displayPath)
{
    VFDestination::FolderLater later;
    later.hasMode = true;
    later.mode = mode;
    int error = 0;
    const VFDestination::Result result = m_destination.makeFolder(parts, &error, &later);
    if (result == VFDestination::Result::Unsafe)
        throwUnsafe(displayPath);
    if (result != VFDestination::Result::Done)
        CZipException::ThrowSystem(error, displayPath);
}

// Opens the parent and looks at the last name without following it, so a link to a folder does not
// count as one. The parts must not be empty, or size() - 1 would wrap.
bool CExtractDestination::IsFolder(const Parts& parts)
{
    int folder = -1;
    int error = 0;
    struct stat st;
    return m_destination.folder(parts, parts.size() - 1, &folder, &error, false) == VFDestination::Result::Done
        && ::fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool CExtractDestination::File(const Parts& parts, const Writer& write, const char* displayPath)
{
    std::exception_ptr failure;
    int answer = 0;
    const VFDestination::Make make = [&](int folder, const char* name) {
        // The layer may run this once for makeFile and again for replace, so an earlier failure
        // must not linger.
        failure = nullptr;
        try {
            answer = write(folder, name);
        } catch (const CZipException& e) {
            failure = std::current_exception();
            // Stopped once the file was whole: it stays, and the stop comes out.
            answer = e.m_iCause == CZipException::abortedSafely ? 0 : answerOf(e);
        } catch (...) {
            failure = std::current_exception();
            answer = EIO;
        }
        return answer;
    };
    int error = 0;
    VFDestination::Result result = m_destination.makeFile(parts, make, &error);
    // EEXIST counts as a taken name only if the writer itself answered it and the layer reports
    // the same; then the entry replaces what is there, unless that is a folder.
    if (result == VFDestination::Result::Failed && error == EEXIST && answer == EEXIST && !failure) {
        if (IsFolder(parts))
            CZipException::ThrowSystem(EISDIR, displayPath);
        answer = 0;
        result = m_destination.replace(parts, make, &error);
    }
    // Comes before the test for Done, because a stop with abortedSafely answers 0 and may leave a
    // Done result, yet still has to reach the caller.
    if (failure)
        std::rethrow_exception(failure);
    if (result == VFDestination::Result::Done)
        return true;
    if (result == VFDestination::Result::Unsafe)
        throwUnsafe(displayPath);
    // Both must agree: if the layer reports another error after the writer answered NotWhole, that
    // error is thrown.
    if (answer == NotWhole && error == NotWhole)
        return false;
    CZipException::ThrowSystem(error, displayPath);
}

}  // namespace ZipArchiveLib
