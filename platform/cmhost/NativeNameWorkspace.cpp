#include "NativeNameWorkspace.h"

#include "NativePaths.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cm {

namespace {

QByteArray lastComponent(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool existsAt(int folder, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves without replacing; false with EEXIST when the name is taken.
bool moveWithoutReplacing(int from, const QByteArray& name, int to, const QByteArray& target)
{
    if (::renameat2(from, name.constData(), to, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system that cannot refuse to replace: look first.
    if (existsAt(to, target)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from, name.constData(), to, target.constData()) == 0;
}

// NAME.EXT as "NAME N.EXT", the free names the jobs give.
QByteArray numbered(const QByteArray& name, int number)
{
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray counter = ' ' + QByteArray::number(number);
    return dot > 0 ? name.left(dot) + counter + name.mid(dot) : name + counter;
}

}  // namespace

std::shared_ptr<NativeNameWorkspace> NativeNameWorkspace::make(const QByteArray& folder)
{
    std::shared_ptr<VFWorkFolder> work = WorkFolders::make(folder);
    if (!work)
        return nullptr;
    std::shared_ptr<NativeNameWorkspace> workspace(new NativeNameWorkspace);
    workspace->m_folder = folder;
    workspace->m_work = WorkFolders::nativePath(*work);
    workspace->m_workFolder = work;
    workspace->m_path = NativePaths::addressablePath(workspace->m_work);
    if (workspace->m_path.isEmpty()) {
        work->takeBack();
        workspace->m_finished = true;
        return nullptr;
    }
    return workspace;
}

NativeNameWorkspace::~NativeNameWorkspace()
{
    finish();
}

QString NativeNameWorkspace::link(const QByteArray& nativeItem, bool symbolicWillDo)
{
    const QByteArray shown = NativePaths::displayName(lastComponent(nativeItem)).toUtf8();
    if (m_finished || m_links.contains(shown))
        return {};
    // A folder has no second hard name: a symbolic link stands for it, which
    // the walk over what a job takes in follows where it starts.
    struct stat st {};
    const bool folder = ::lstat(nativeItem.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const int work = m_workFolder->folder();
    if ((folder || ::linkat(AT_FDCWD, nativeItem.constData(), work, shown.constData(), 0) != 0)
        && (!(symbolicWillDo || folder) || ::symlinkat(nativeItem.constData(), work, shown.constData()) != 0))
        return {};
    // Only this name goes again, never the item it names.
    m_workFolder->adopt(shown.toStdString());
    m_links.append(shown);
    mapNamesOf(nativeItem);
    return m_path + u'/' + QString::fromUtf8(shown);
}

void NativeNameWorkspace::mapNamesOf(const QByteArray& nativeItem)
{
    const QByteArray name = lastComponent(nativeItem);
    if (!m_items.contains(name))
        m_items.append(name);
}

QByteArray NativeNameWorkspace::nativeNameFor(const QByteArray& name) const
{
    for (const QByteArray& item : m_items) {
        const QByteArray mapped = NativePaths::nativeNameAfter(name, item);
        if (mapped != name)
            return mapped;
    }
    return name;
}

QList<QByteArray> NativeNameWorkspace::finish()
{
    QList<QByteArray> placed;
    if (m_finished)
        return placed;
    m_finished = true;
    const int work = ::fcntl(m_workFolder->folder(), F_DUPFD_CLOEXEC, 0);
    const int folder = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work >= 0 && folder >= 0) {
        // The second names go first, so that nothing is mistaken for a result.
        for (const QByteArray& second : std::as_const(m_links))
            m_workFolder->remove(second.toStdString());
        QList<QByteArray> results;
        if (DIR* listing = ::fdopendir(::dup(work))) {
            while (const dirent* entry = ::readdir(listing)) {
                const QByteArray name(entry->d_name);
                if (name != "." && name != "..")
                    results.append(name);
            }
            ::closedir(listing);
        }
        for (const QByteArray& result : std::as_const(results)) {
            const QByteArray target = nativeNameFor(result);
            for (int number = 1; number < 10000; ++number) {
                const QByteArray name = number == 1 ? target : numbered(target, number);
                if (moveWithoutReplacing(work, result, folder, name)) {
                    placed.append(m_folder + '/' + name);
                    break;
                }
                if (errno != EEXIST) {
                    std::fprintf(stderr, "halcyon-cm: %s could not be moved into place\n", result.constData());
                    break;
                }
            }
        }
    }
    if (work >= 0)
        ::close(work);
    if (folder >= 0)
        ::close(folder);
    // What could not be put in place comes out under a free name.
    m_workFolder->takeBack();
    return placed;
}

}  // namespace cm
