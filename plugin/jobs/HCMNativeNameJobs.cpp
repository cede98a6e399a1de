#include "HCMNativeNameJobs.h"

#include "NativeNameWorkspace.h"
#include "NativePaths.h"

#include <QFile>
#include <QHash>

namespace HCMNativeNameJobs {

namespace {

// "/srv/a" gives "/srv"; "/a" and a path without a slash give "/", so repeated calls end at the
// root.
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

}  // namespace

bool isStandIn(const QString& path)
{
    return cm::NativePaths::nativePathOf(path).has_value();
}

QByteArray nativeFolderOf(const QString& path)
{
    return parentOf(cm::NativePaths::nativeBytes(path));
}

QString panelFolderOf(const QString& path)
{
    QByteArray folder = nativeFolderOf(path);
    // Stops at "/" at the latest, which is valid UTF-8.
    while (!cm::NativePaths::isUtf8(folder))
        folder = parentOf(folder);
    return QString::fromUtf8(folder);
}

HCMNativeNameJob itemsInWorkspaces(const QStringList& paths, bool readOnly)
{
    HCMNativeNameJob job;
    QHash<QByteArray, std::shared_ptr<cm::NativeNameWorkspace>> byFolder;
    for (const QString& path : paths) {
        const std::optional<QByteArray> native = cm::NativePaths::nativePathOf(path);
        if (!native) {
            job.paths.append(path);
            continue;
        }
        const QByteArray folder = parentOf(*native);
        // A new entry starts out null, and one left null by a failed make() is tried again for the
        // folder's next item.
        std::shared_ptr<cm::NativeNameWorkspace>& workspace = byFolder[folder];
        if (!workspace) {
            workspace = cm::NativeNameWorkspace::make(folder);
            if (workspace)
                job.workspaces.append(workspace);
        }
        const QString second = workspace ? workspace->link(*native, readOnly) : QString();
        const QByteArray name = native->mid(native->lastIndexOf('/') + 1);
        // An item goes into either `refused` or `paths`, so the two lists together account for the
        // whole input.
        if (second.isEmpty()) {
            job.refused.append(cm::NativePaths::displayName(name));
        } else {
            job.paths.append(second);
            job.diskNames.insert(second, name);
        }
    }
    return job;
}

QString destinationFor(const QByteArray& destination, const QStringList& archives,
                       std::shared_ptr<cm::NativeNameWorkspace>* workspace)
{
    workspace->reset();
    QList<QByteArray> named;
    for (const QString& archive : archives)
        if (const std::optional<QByteArray> native = cm::NativePaths::nativePathOf(archive))
            named.append(*native);
    if (named.isEmpty() && cm::NativePaths::isUtf8(destination))
        return QString::fromUtf8(destination);
    *workspace = cm::NativeNameWorkspace::make(destination);
    if (!*workspace)
        return cm::NativePaths::addressablePath(destination);
    for (const QByteArray& archive : std::as_const(named))
        (*workspace)->mapNamesOf(archive);
    return (*workspace)->path();
}

}  // namespace HCMNativeNameJobs
