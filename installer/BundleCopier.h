#pragma once
// Copies a plug-in bundle without trusting it. The source may belong to a
// user while the copy is made as root, so only folders, regular files and
// symbolic links that stay inside the bundle are copied; copied files are
// plain (mode 0644, or 0755 when the source is executable by anyone), never
// setuid, setgid or sticky; devices, pipes and sockets are left out. Every
// step goes through open folder descriptors, so changing the source while
// it is copied cannot lead the copy elsewhere.

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

struct CopyOptions {
    // Give every copied entry owner and group 0.
    bool rootOwned = false;
    // Read the source with this user's file permissions rather than root's.
    std::optional<uid_t> readAsUser;
    gid_t readAsGroup = 0;
};

struct CopyResult {
    bool ok = false;
    QString error;
    QStringList leftOut;  // paths inside the bundle that were not copied
};

namespace BundleCopier {

// Opens the bundle folder with the permissions the copy reads it with.
int openSource(const QString& path, const CopyOptions& options);

// Copies the contents of the folder open as `sourceFd` into the empty folder
// open as `targetFd`.
CopyResult copy(int sourceFd, int targetFd, const CopyOptions& options);

// True when a symbolic link found `depth` folders below the bundle's root,
// pointing to `target`, cannot leave the bundle: a relative path whose ".."
// come first and climb no higher than the root.
bool linkStaysInside(const QByteArray& target, int depth);

}  // namespace BundleCopier
