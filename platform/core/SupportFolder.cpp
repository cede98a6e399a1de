#include "SupportFolder.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace SupportFolder {
namespace {
const char kLockSuffix[] = ".lock";

bool ensureFolder(const QString& folder)
{
    std::error_code ec;
    const fs::path p = folder.toStdString();
    if (!fs::exists(fs::symlink_status(p, ec)))
        fs::create_directory(p, ec);
    return fs::is_directory(p, ec);
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

// The folders this process claimed, by their place (".temp/NAME" of the
// support folder in use when they were claimed); their locks stay open.
QMutex claimsMutex;
QHash<QString, QString>& claims()
{
    static QHash<QString, QString> byPlace;
    return byPlace;
}

QString sharedFolder(const QString& name)
{
    return temporaryRoot() + "/" + name;
}

// A lock file held by this process until it ends. The file may be swept by
// another process between our open and our lock: then it is made again.
bool holdLock(const QByteArray& lockPath)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        struct stat held, linked;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(lockPath.constData(), &linked) == 0
            && held.st_ino == linked.st_ino && held.st_dev == linked.st_dev)
            return true;  // the descriptor stays open: the lock lives as long as we do
        ::close(fd);
    }
    return false;
}

// True when a process holds the lock file. A lock that can be taken has no
// owner left; it is kept taken (in `fd`) while its folder goes.
bool isHeld(const fs::path& lockPath, int& fd)
{
    fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
        return true;
    }
    return false;
}
}  // namespace

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Halcyon";
}

QString temporaryRoot()
{
    return path() + "/.temp";
}

QString temporaryFolder(const QString& name)
{
    const QString shared = sharedFolder(name);
    QMutexLocker locker(&claimsMutex);
    return claims().value(shared, shared);
}

bool prepare()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    std::error_code ec;
    fs::create_directories(cache.toStdString(), ec);
    return ensureFolder(path()) && ensureFolder(temporaryRoot());
}

bool recreateTemporaryFolder(const QString& name)
{
    if (!isPlainName(name))
        return false;
    const fs::path folder = sharedFolder(name).toStdString();
    std::error_code ec;
    // remove_all deletes a symbolic link itself, not what it points to.
    fs::remove_all(folder, ec);
    if (ec)
        return false;
    return fs::create_directory(folder, ec) && !ec;
}

QString claimTemporaryFolder(const QString& name)
{
    if (!isPlainName(name))
        return {};
    const QString shared = sharedFolder(name);
    QMutexLocker locker(&claimsMutex);
    if (const auto found = claims().constFind(shared); found != claims().constEnd())
        return *found;
    if (!prepare() || !ensureFolder(shared))
        return {};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString tag = QString::number(::getpid()) + u'-'
                            + QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
        const QString folder = shared + u'/' + tag;
        // The lock first: a folder without its lock is taken for abandoned.
        if (!holdLock(QFile::encodeName(folder + kLockSuffix)))
            continue;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            continue;  // the lock stays held; it names nothing
        claims().insert(shared, folder);
        return folder;
    }
    return {};
}

int sweepAbandonedTemporaryFolders(const QString& name)
{
    if (!isPlainName(name))
        return 0;
    const fs::path shared = sharedFolder(name).toStdString();
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(shared, ec)))
        return 0;
    std::vector<fs::path> items;
    for (const fs::directory_entry& entry : fs::directory_iterator(shared, ec))
        items.push_back(entry.path());
    int removed = 0;
    for (const fs::path& item : items) {
        const std::string file = item.filename().string();
        const bool isLock = file.size() > sizeof kLockSuffix - 1
                            && file.compare(file.size() - (sizeof kLockSuffix - 1), std::string::npos, kLockSuffix) == 0;
        const fs::path lock = isLock ? item : fs::path(item.string() + kLockSuffix);
        int fd = -1;
        if (fs::exists(fs::symlink_status(lock, ec)) && isHeld(lock, fd))
            continue;
        if (isLock) {
            // Its folder, if any, goes on its own turn; the lock goes last.
            const fs::path folder = item.string().substr(0, item.string().size() - (sizeof kLockSuffix - 1));
            if (!fs::exists(fs::symlink_status(folder, ec)) && fs::remove(item, ec))
                ++removed;
        } else {
            // remove_all deletes a symbolic link itself, not what it points to.
            if (fs::remove_all(item, ec) > 0 && !ec)
                ++removed;
            if (fd >= 0 && fs::remove(lock, ec))
                ++removed;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return removed;
}

}  // namespace SupportFolder
