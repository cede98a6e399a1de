#pragma once
// Hidden work folders ".Halcyon-XXXXXX", made beside a destination or an
// archive and removed when the work is done. A process that may be killed
// in the middle of its work (the file-manager plug-in's host) keeps a
// journal of the folders it makes, so that a later start removes those of a
// process that has ended: a folder is removed only when it is still the one
// that was made (same device and inode), still named like a work folder and
// owned by this user.
//
// Paths are native bytes: a folder beside an item whose name is not UTF-8
// has no QString form.

#include <QByteArray>
#include <QString>

#include <atomic>

namespace WorkFolders {

inline constexpr char namePrefix[] = ".Halcyon-";

// A new work folder in `parent`; empty when none can be made (errno tells
// why). Journaled when this process keeps a journal.
QByteArray make(const QByteArray& parent);
QString make(const QString& parent);

// Whether a file name is that of a work folder.
bool isWorkFolderName(const QByteArray& name);

// From now on every folder that make() creates is noted in a journal of
// this process in `journalFolder` (made when missing). The journal goes
// when the process ends normally.
bool keepJournal(const QString& journalFolder);
// Notes a folder made by other means (it must be named like a work folder).
void note(const QByteArray& folder);

// Removes the folders journaled by processes that have ended, then their
// journals; the number of folders removed. Once `stop` is set it ends at
// the next item: a journal whose folders are not all gone stays for a
// later call.
int removeLeftovers(const QString& journalFolder, const std::atomic<bool>* stop = nullptr);

// Removes a folder and everything in it, never following a link; false when
// something stays (as when `stop` was set on the way).
bool removeTree(const QByteArray& path, const std::atomic<bool>* stop = nullptr);

}  // namespace WorkFolders
