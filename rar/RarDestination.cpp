/*
 * Turns the paths of archive entries into steps of a VFDestination, either the caller's or one the
 * run makes for itself. Open settles which one it is, and m_destination then points at it in both
 * cases; the folder and item steps use that pointer unchecked, so Open must have succeeded first.
 * Paths come in relative to the destination folder. Full puts m_base before them for
 * VFDestination, while Display puts m_path before them for reports.
 */
#include "RarDestination.h"

#include "VFLinkRule.h"
#include "VFPathRule.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

// Cuts the name at each '/' and forgets what was gathered so far on "..", so "a/../b//./c" gives
// b, c. An empty name, or one that ends in "..", gives no components, and callers must handle
// that.
std::vector<std::string> ConvertPath(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            parts.clear();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

bool RarDestination::Open(RarRun& run, const std::string& folder)
{
    m_path = folder;
    // A lone "/" keeps its slash, as the root would otherwise become the working folder.
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    const std::string path = m_path.empty() ? "." : m_path;
    auto report = [&run, this](const Parts& parts, std::size_t count) {
        const std::string shown = Display(parts, count);
        // The hook gets a pointer into a local string, valid only during the call.
        run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    };
    if (VFDestination* given = run.cmd.Destination) {
        // The caller's folder, or one below it that the run's items go into.
        const std::string& root = given->root();
        if (path != root) {
            // The '/' after the root is part of the comparison, so that "/out2" is not taken as
            // lying below "/out".
            if (path.compare(0, root.size() + 1, root + '/') != 0
                || VFPathRule::place(std::string_view(path).substr(root.size() + 1), &m_base)
                       != VFPathRule::Placement::Inside)
                return false;
            int fd = -1;
            int error = 0;
            if (given->folder(m_base, m_base.size(), &fd, &error, false) != VFDestination::Result::Done)
                return false;
        }
        m_destination = given;
        m_path = path;
        // m_path already ends in the components of m_base, so they are cut off before Display adds
        // the rest: with one base component, a/b/c is reported as m_path/b/c.
        m_destination->setMadeFolder([this, report](const Parts& parts, std::size_t count) {
            // The caller's root is shown, with the folder below it.
            if (count > m_base.size())
                report(Parts(parts.begin() + std::ptrdiff_t(m_base.size()), parts.end()), count - m_base.size());
        });
        return true;
    }
    // The destination itself is the caller's choice: make what is missing of it.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        std::size_t pos = 0;
        // Tries each level in turn, for "/a/b" first "/a", then the whole path. A failed mkdir is
        // passed over, since upper levels usually exist; isOpen below gives the verdict.
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            std::string prefix = path.substr(0, pos);
            if (prefix.empty())
                continue;
            if (::mkdir(prefix.c_str(), 0777) == 0)
                run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(prefix.c_str()), 0);
        }
    }
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    options.again = VFDestination::Again::Keep;
    // This callback holds a reference to the run, which must therefore outlive its use.
    options.madeFolder = report;
    m_own = std::make_unique<VFDestination>(path, options);
    m_destination = m_own.get();
    return m_destination->isOpen();
}

void RarDestination::Finish()
{
    if (m_own)
        m_own->finish();
}

RarDestination::~RarDestination()
{
    // The caller's destination can outlive this object, and its callback captures `this`.
    if (m_destination && !m_own)
        m_destination->setMadeFolder({});
}

Parts RarDestination::Full(const Parts& parts) const
{
    return Full(parts, parts.size());
}

Parts RarDestination::Full(const Parts& parts, std::size_t count) const
{
    Parts full = m_base;
    // A count of 0 gives m_base alone, the parent of an entry with a single component.
    full.insert(full.end(), parts.begin(), parts.begin() + std::ptrdiff_t(std::min(count, parts.size())));
    return full;
}

std::string RarDestination::Display(const Parts& parts, std::size_t count) const
{
    std::string path = m_path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        // No separator goes after "/" or an empty m_path, so the working folder's items show as
        // plain relative names.
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += parts[i];
    }
    return path;
}

int RarDestination::Root() const
{
    return m_destination ? m_destination->rootFolder() : -1;
}

int RarDestination::Folder(const Parts& parts, std::size_t count, bool make)
{
    const Parts full = Full(parts, count);
    int fd = -1;
    int error = 0;
    const VFDestination::Result result = make ? m_destination->folder(full, full.size(), &fd, &error)
                                              : m_destination->folder(full, full.size(), &fd, &error, false);
    if (result == VFDestination::Result::Done)
        return fd;
    // Callers read the cause from errno, and Extraction words ELOOP as a symbolic link on the way.
    errno = result == VFDestination::Result::Unsafe ? ELOOP : error;
    return -1;
}

VFDestination::Result RarDestination::Make(const Parts& parts, const VFDestination::Make& make, int* error)
{
    return m_destination->makeFile(Full(parts), make, error);
}

VFDestination::Result RarDestination::MakeFolder(const Parts& parts, int* error,
                                                 const VFDestination::FolderLater* later)
{
    return m_destination->makeFolder(Full(parts), error, later);
}

VFDestination::Result RarDestination::MakeLink(const Parts& parts, const std::string& target, int* error)
{
    return m_destination->makeLink(Full(parts), target, error);
}

VFDestination::Result RarDestination::MakeHardLink(const Parts& parts, const Parts& target, int* error)
{
    // Both names are relative to the destination folder, so both need the base in front.
    return m_destination->makeHardLink(Full(parts), Full(target), error);
}

int RarDestination::OpenMade(const Parts& parts, int flags)
{
    // Unlike the one from Folder, this descriptor is closed by the caller.
    return m_destination->openMade(Full(parts), flags);
}

VFDestination::Result RarDestination::Replace(const Parts& parts, const VFDestination::Make& make, int* error)
{
    return m_destination->replace(Full(parts), make, error);
}

VFDestination::Result RarDestination::ReplaceByHardLink(const Parts& parts, const Parts& target, int* error)
{
    return m_destination->makeHardLink(Full(parts), Full(target), error, true);
}

}  // namespace rar
