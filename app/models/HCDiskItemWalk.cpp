#include "HCDiskItemWalk.h"

#include "HCAddedItemRules.h"
#include "HCFolderNames.h"
#include "MacMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct Walk {
    const HCDiskItemWalkOptions& options;
    const std::function<QString(const HCDiskItem&, const QString&)>& visit;
    const std::function<bool()>& stop;
    bool stopped = false;

    // The names in a folder, in the order the walk takes them: as QDir's
    // name order, by their UTF-16 code units.
    struct Entry {
        QString name;
        QByteArray bytes;
        unsigned char type = DT_UNKNOWN;
    };
    static std::vector<Entry> namesIn(int folder)
    {
        std::vector<Entry> names;
        DIR* dir = HCOpenFolderListing(folder);
        if (!dir)
            return names;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            QByteArray bytes(e->d_name);
            names.push_back({QFile::decodeName(bytes), bytes, e->d_type});
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return names;
    }

    // Fills in what the item is (the name `name` of `folder`); false leaves it out.
    bool describe(HCDiskItem& item, int folder, const char* name, bool sidecarBeside) const
    {
        item.isFolder = S_ISDIR(item.st.st_mode);
        item.isLink = S_ISLNK(item.st.st_mode);
        if (!item.isFolder && !item.isLink && !S_ISREG(item.st.st_mode))
            return false;
        if (options.foldersOnly && !item.isFolder)
            return false;
        if (item.isLink && options.skipDanglingLinks) {
            struct stat target;
            if (::fstatat(folder, name, &target, 0) != 0)
                return false;
        }
        if (item.isLink)
            return true;
        // Without a sidecar beside it, the attribute is all there is to read.
        const std::optional<QByteArray> info = sidecarBeside ? MacMetadata::readFinderInfo(item.path)
            : item.fd != -1 ? MacMetadata::readFinderInfoAttributeAt(item.fd, "", item.path)
                            : MacMetadata::readFinderInfoAttributeAt(folder, name, item.path);
        if (info) {
            item.type = qFromBigEndian<quint32>(info->constData());
            item.finderFlags = qFromBigEndian<quint16>(info->constData() + 8);
        }
        if (options.preserveMac && !item.isFolder)
            item.forkSize = quint64(MacMetadata::resourceForkSize(item.path));
        return true;
    }

    struct FileCloser {
        int fd;
        ~FileCloser()
        {
            if (fd != -1)
                ::close(fd);
        }
    };

    // A regular file (as the listing says) opened for the visit, or -1: it
    // is then described from the open file. Never blocks on a FIFO put in
    // its place, never follows a link.
    int openFile(int folder, const Entry& e) const
    {
        if (!options.openFiles || options.foldersOnly || e.type != DT_REG)
            return -1;
        return ::openat(folder, e.bytes.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    bool leftOutByName(const QString& name) const
    {
        return name.isEmpty() || (!options.preserveMac && HCIsFinderFile(name));
    }

    void contents(int folder, const QString& path, const QByteArray& nativePath, const QString& fullName)
    {
        const QByteArray nativeFolder = nativePath;
        const std::vector<Entry> names = namesIn(folder);
        QSet<QString> sidecars;  // names of "._" items, kept only when there are any
        for (const Entry& e : names)
            if (e.name.startsWith(QLatin1String("._")))
                sidecars.insert(e.name);
        auto listed = [&names](const QString& name) {
            return std::binary_search(names.begin(), names.end(), Entry{name, {}},
                                      [](const Entry& a, const Entry& b) { return a.name < b.name; });
        };
        for (const Entry& e : names) {
            if (stop()) {
                stopped = true;
                return;
            }
            if (leftOutByName(e.name) || (e.name.size() > 2 && sidecars.contains(e.name) && listed(e.name.mid(2))))
                continue;
            HCDiskItem item;
            item.name = e.name;
            item.path.reserve(path.size() + 1 + e.name.size());
            item.path.append(path).append(u'/').append(e.name);
            item.nativeFolder = nativeFolder;
            item.nativeName = e.bytes;
            item.folder = folder;
            const FileCloser closer{item.fd = openFile(folder, e)};
            if (item.fd != -1 ? ::fstat(item.fd, &item.st) != 0
                              : ::fstatat(folder, e.bytes.constData(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since the listing: nothing to take. One that is there
                // but cannot be looked at (a folder that may be listed but
                // not searched) goes on as a file, whose reading then fails
                // and names it: left out, it would let the add pass for whole.
                if (errno == ENOENT)
                    continue;
                item.st = {};
                item.st.st_mode = S_IFREG;
            }
            if (!describe(item, folder, e.bytes.constData(),
                          !sidecars.isEmpty() && sidecars.contains(QStringLiteral("._") + e.name)))
                continue;
            const QString itemFullName = visit(item, fullName);
            if (!item.isFolder || itemFullName.isEmpty())
                continue;
            const int child = ::openat(folder, e.bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder that cannot be read has no contents to take.
            if (child == -1)
                continue;
            contents(child, item.path, nativeFolder + '/' + e.bytes, itemFullName);
            ::close(child);
            if (stopped)
                return;
        }
    }
};

}  // namespace

void HCWalkDiskItems(const QString& path, const QString& parentFullName, const HCDiskItemWalkOptions& options,
                     const std::function<QString(const HCDiskItem& item, const QString& parentFullName)>& visit,
                     const std::function<bool()>& stop)
{
    HCDiskItem item;
    item.path = path;
    item.name = QFileInfo(path).fileName();
    const QByteArray native = QFile::encodeName(path);
    if ((options.followLinkAtStart ? ::stat(native.constData(), &item.st) : ::lstat(native.constData(), &item.st)) != 0)
        return;
    Walk walk{options, visit, stop};
    if (walk.leftOutByName(item.name) || HCIsSidecarOfSibling(path, item.name))
        return;
    // A link followed here: the item is what it leads to, and is found there.
    QByteArray located = native;
    if (options.followLinkAtStart)
        if (char* target = ::realpath(native.constData(), nullptr)) {
            located = target;
            std::free(target);
        }
    const qsizetype slash = located.lastIndexOf('/');
    item.nativeFolder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : located.left(slash);
    item.nativeName = located.mid(slash + 1);
    if (!walk.describe(item, AT_FDCWD, native.constData(), true))
        return;
    const QString fullName = visit(item, parentFullName);
    if (!item.isFolder || fullName.isEmpty())
        return;
    const int folder = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1)
        return;
    walk.contents(folder, path, native, fullName);
    ::close(folder);
}
