#pragma once
// What the desktop does for files on our behalf: the trash, opening a file
// with an application, and the sounds that close an operation. Everything
// follows the freedesktop specifications, so it works under any desktop and
// quietly does without what a bare system lacks.

#include <QString>
#include <QStringList>

#include <chrono>

namespace Workspace {

// Moves the item to the user's trash. False, leaving the item where it is,
// when there is no trash for its file system or the move fails; `error`
// then says why.
bool recycleItem(const QString& path, QString* error = nullptr);

// Opens the file with the application: "" for the default one of its MIME
// type, else a desktop-entry id or path ("NAME.desktop"), or a program.
// False when no application is known for the file or it cannot be started.
bool openFile(const QString& path, const QString& application = QString());

// The default application of a MIME type as a desktop-entry id; empty when
// there is none, or when the desktop's answer takes longer than the budget
// (10 s; a test on a busy machine sets its own).
QString defaultApplicationForMimeType(const QString& mimeType);
std::chrono::milliseconds& defaultApplicationQueryBudget();
// The path of a desktop entry given by id or path; empty when not found.
QString desktopEntryPath(const QString& application);
// The command line of a desktop entry's Exec key for the files, field codes
// expanded; empty when the entry has no usable Exec.
QStringList desktopEntryCommand(const QString& desktopFile, const QStringList& files);

// Plays a system sound by its Mac name ("VolumeMount", "EmptyTrash") as the
// matching sound-theme event; silent when no player is installed.
void playSystemSound(const QString& name);

}  // namespace Workspace
