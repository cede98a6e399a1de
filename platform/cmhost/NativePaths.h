#pragma once
// File names are bytes on Linux, and need not be UTF-8; the plug-in and the
// models it runs hold paths as QString, which carries UTF-8 only. A selected
// path that is not UTF-8 is handed to the plug-in as a stand-in: a symbolic
// link to it, in a hidden folder of this process, named like the item with
// the bytes that are not UTF-8 read as Latin-1. The stand-in reads as the
// item; a job that writes beside it asks for the item's own path and folder
// (nativePathOf) and gives its results their names in bytes.

#include <QByteArray>
#include <QString>

#include <optional>

namespace cm::NativePaths {

bool isUtf8(const QByteArray& bytes);
// A native file name as it is shown: UTF-8 where it is, Latin-1 elsewhere.
QString displayName(const QByteArray& nativeName);
// A name made from a displayed one (a result named after an item: "NAME.gz",
// "NAME 2.zip", the folder "NAME") with the item's own bytes in place of
// the displayed ones; the name unchanged when it is not made from it.
QByteArray nativeNameAfter(const QByteArray& name, const QByteArray& nativeItemName);

// The path itself when it is UTF-8; else a stand-in that leads to it; empty
// when none can be made.
QString addressablePath(const QByteArray& native);
// The native path a stand-in leads to; nothing for any other path.
std::optional<QByteArray> nativePathOf(const QString& path);
// The native bytes of any path: a stand-in's target, else its UTF-8.
QByteArray nativeBytes(const QString& path);

// Removes the stand-ins of this process (the host does as it quits).
void removeStandIns();

}  // namespace cm::NativePaths
