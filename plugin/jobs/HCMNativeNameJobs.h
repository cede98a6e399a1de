#pragma once
// Jobs on items whose names are not UTF-8. The host hands such an item to
// the plug-in as a stand-in that reads as the item (NativePaths.h); a job
// that writes beside it works instead in a workspace in the item's folder
// (NativeNameWorkspace.h), where the item has a second name, and its
// results reach the folder with the item's bytes in their names when the
// job's documents have closed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace cm {
class NativeNameWorkspace;
}

struct HCMNativeNameJob {
    QStringList paths;  // the items as the job works on them
    QList<std::shared_ptr<cm::NativeNameWorkspace>> workspaces;  // for the job's documents to hold
    QStringList refused;  // shown names of items no workspace can hold
    QHash<QString, QByteArray> diskNames;  // second name -> the item's own name, as it goes into an archive
};

namespace HCMNativeNameJobs {

// Whether the path is a stand-in for a native path.
bool isStandIn(const QString& path);

// Archive and compress jobs: each stand-in item gets a second name in a
// workspace of its folder. An archive job needs a real second name for a
// file (a hard link), as it stores what it meets; `readOnly` jobs
// (compressing) make do with a symbolic link. A folder's second name is a
// symbolic link for both, which the walk over the job's items follows.
HCMNativeNameJob itemsInWorkspaces(const QStringList& paths, bool readOnly);

// The native path of an item's folder.
QByteArray nativeFolderOf(const QString& path);
// The item's folder as a panel can open it: the nearest folder from it
// upwards whose path is UTF-8.
QString panelFolderOf(const QString& path);

// Extract jobs: the folder the results go to (a native path), as the job
// writes to it: itself, unless a workspace is needed there, when its path is
// not UTF-8 or the results are named after an archive among `archives` that
// is a stand-in. The job's documents hold the workspace (nullptr: none is
// needed, or none can be made).
QString destinationFor(const QByteArray& destination, const QStringList& archives,
                       std::shared_ptr<cm::NativeNameWorkspace>* workspace);

}  // namespace HCMNativeNameJobs
