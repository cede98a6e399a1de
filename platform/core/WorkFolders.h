#pragma once
// Hidden work folders ".Halcyon-XXXXXX", made beside a destination or an
// archive and taken back when the work is done (VFWorkFolder): what their
// owner recorded in them goes, anything else comes out beside them. A
// process that keeps a journal notes each folder with its record, so that a
// later start takes back those of a process that has ended, by the same
// rule, and takes back at its own end those still there.
//
// Paths are native bytes: a folder beside an item whose name is not UTF-8
// has no QString form.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class VFWorkFolder;

namespace WorkFolders {

inline constexpr char namePrefix[] = ".Halcyon-";

// A new work folder in `parent`; nullptr when none can be made (errno tells
// why). Journaled when this process keeps a journal.
std::shared_ptr<VFWorkFolder> make(const QByteArray& parent);
std::shared_ptr<VFWorkFolder> make(const QString& parent);

// The folder's path, as native bytes and as a QString.
QByteArray nativePath(const VFWorkFolder& folder);
QString path(const VFWorkFolder& folder);

// Whether a file name is that of a work folder.
bool isWorkFolderName(const QByteArray& name);

// From now on every folder that make() creates is journaled in
// `journalFolder` (made when missing), and those still there when the
// process ends normally are taken back then.
bool keepJournal(const QString& journalFolder);

// Takes back what processes that have ended left (their work folders and
// their extractions), then their journals; the number of journals dealt
// with. Once `stop` is set it ends at the next journal: one not dealt with
// whole stays for a later call.
int removeLeftovers(const QString& journalFolder, const std::atomic<bool>* stop = nullptr);

}  // namespace WorkFolders
