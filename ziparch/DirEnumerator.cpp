/*
 * Walks a folder, and its subfolders when asked, and passes each file the filter accepts to
 * Process. Folders wait in a queue, so one is read to its end before the next is opened. Hooks run
 * around the whole walk and around each folder, also when Process ends the walk by returning
 * false.
 */
#include "DirEnumerator.h"

#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <dirent.h>
#include <sys/stat.h>

#include <deque>
#include <set>
#include <utility>

namespace ZipArchiveLib {

bool CFileInfo::IsDirectory() const
{
    return ZipPlatform::IsDirectory(m_uAttributes);
}

CFileFilter::~CFileFilter() = default;

bool CFileFilter::HandlesFile(const CFileInfo&)
{
    return true;
}

bool CFileFilter::Accept(const char*, const char*, const CFileInfo&)
{
    return true;
}

bool CFileFilter::Evaluate(const char* parentDir, const char* name, const CFileInfo& info)
{
    bool accepted = Accept(parentDir, name, info);
    // The verdict is flipped here only when the filter does not report that it handles inversion
    // itself.
    if (!HandlesInversion() && m_bInverted)
        accepted = !accepted;
    return accepted;
}

CDirEnumerator::CDirEnumerator(const char* directory, bool recursive)
    : m_szDirectory(directory && *directory ? directory : "."), m_bRecursive(recursive)
{
}

CDirEnumerator::~CDirEnumerator() = default;

bool CDirEnumerator::IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool CDirEnumerator::Start(CFileFilter& filter)
{
    OnEnumerationBegin();
    std::deque<CZipString> queue{m_szDirectory};
    // Linked folders may lead back up the tree; each folder is walked once.
    std::set<std::pair<dev_t, ino_t>> seen;
    // Recording the start folder first keeps a link back to it from being walked again.
    struct stat top;
    if (::stat(m_szDirectory.c_str(), &top) == 0)
        seen.emplace(top.st_dev, top.st_ino);
    bool result = true;
    while (result && !queue.empty()) {
        m_szCurrentDirectory = queue.front();
        queue.pop_front();
        CZipPathComponent::AppendSeparator(m_szCurrentDirectory);
        EnterDirectory();
        // A folder that cannot be opened counts as empty and does not fail the walk.
        if (DIR* dir = ::opendir(m_szCurrentDirectory.c_str())) {
            while (struct dirent* entry = ::readdir(dir)) {
                CZipString path = m_szCurrentDirectory + entry->d_name;
                struct stat st;
                // stat follows links, so a link without a target is skipped here.
                if (::stat(path.c_str(), &st) != 0)
                    continue;
                CFileInfo info;
                info.m_uSize = ZIP_FILE_USIZE(st.st_size);
                info.m_uAttributes = uint32_t(st.st_mode);
                info.m_tCreationTime = st.st_ctime;
                info.m_tModificationTime = st.st_mtime;
                info.m_tLastAccessTime = st.st_atime;
                if (S_ISDIR(st.st_mode)) {
                    // A folder the filter does not handle is entered unasked, while such a file is
                    // skipped. Marking as seen comes last, so a folder rejected here can still be
                    // reached by another path.
                    if (m_bRecursive && !IsDots(entry->d_name)
                        && (!filter.HandlesFile(info) || filter.Evaluate(m_szCurrentDirectory.c_str(), entry->d_name, info))
                        && seen.emplace(st.st_dev, st.st_ino).second)
                        queue.push_back(path);
                } else if (filter.HandlesFile(info) && filter.Evaluate(m_szCurrentDirectory.c_str(), entry->d_name, info)) {
                    if (!Process(path.c_str(), info)) {
                        // The break leaves only this folder's loop; result ends the outer one
                        // after the folder is closed.
                        result = false;
                        break;
                    }
                }
            }
            ::closedir(dir);
        }
        ExitDirectory();
    }
    OnEnumerationEnd(result);
    return result;
}

}  // namespace ZipArchiveLib
