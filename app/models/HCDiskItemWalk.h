#pragma once
// The walk over the disk items an add request takes in, the same for every
// family: each item once, a folder before its contents, a folder's contents
// in the order of their names. Left out, with everything below them: items
// gone since their folder was listed, the Finder's own files unless Mac
// contents are kept, the sidecar "._NAME" of a sibling NAME, devices, pipes
// and sockets. An item that is there but cannot be looked at is visited as
// an empty file, so that archiving it fails and names it.
// A folder is listed once, and each item is looked at through it.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

struct HCDiskItem {
    QString path;  // on disk
    QString name;
    // The same in the file system's bytes: the folder the item is in (one
    // shared copy per folder) and its name there.
    QByteArray nativeFolder;
    QByteArray nativeName;
    // While the item is visited: the folder it is in, held open (AT_FDCWD
    // for the item the walk starts at: it is reached by its path) and,
    // when the walk opens files, the regular file open for reading.
    int folder = AT_FDCWD;
    int fd = -1;
    struct stat st {};  // of the item itself, never of a link's target
    bool isFolder = false;
    bool isLink = false;
    // The Finder type and flags (0 when the item has none), and with Mac
    // contents kept the size of a file's resource fork. Links have none.
    quint32 type = 0;
    quint16 finderFlags = 0;
    quint64 forkSize = 0;
};

struct HCDiskItemWalkOptions {
    bool preserveMac = false;
    bool foldersOnly = false;      // files are passed over
    bool skipDanglingLinks = false;  // a link whose target is missing is passed over
    // Regular files are opened and described from the open file, which
    // the visit may read: one look-up for both.
    bool openFiles = false;
    // The item the walk starts at is a symbolic link that stands for what
    // it leads to (a second name handed over for a folder): that is walked,
    // and its native folder and name are the target's.
    bool followLinkAtStart = false;
};

// Walks path and, when it is a folder, everything below it. `visit` gets
// each item with the full name of the folder it goes into, and answers the
// item's own full name, which its contents go into (none: they stay out). The walk ends as soon
// as `stop` answers true; it is asked before every item but the first.
void HCWalkDiskItems(const QString& path, const QString& parentFullName, const HCDiskItemWalkOptions& options,
                     const std::function<QString(const HCDiskItem& item, const QString& parentFullName)>& visit,
                     const std::function<bool()>& stop);
