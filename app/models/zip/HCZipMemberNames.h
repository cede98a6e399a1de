#pragma once
// The names that entries and their AppleDouble partners take inside a ZIP
// archive. A file's partner lives under "__MACOSX/" in the file's folder; a
// folder's partner lives beside the folder. The listing folds both back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// An entry's name in the archive: the full name without its leading "/",
// a folder's with a trailing "/".
QString HCZipMemberName(const QString& fullName, bool isFolder);

// The partner's name for an entry's full name.
QString HCZipPartnerMemberName(const QString& fullName, bool isFolder);
// The same for an entry's name as stored (no leading or trailing "/").
QByteArray HCZipPartnerMemberName(const QByteArray& storedName, bool isFolder);

// A full name of a folder joined with a child's name.
QString HCZipJoinFullName(const QString& parentFullName, const QString& name);

// The entry's key in the tree, from its name as read (a backslash read as
// "/"): "a//c.txt", "a/./c.txt", "./a/c.txt" and "/a/c.txt/" are "a/c.txt",
// as other tools extract them, so that the entry is placed as the file it
// is. Entries of one key are one node. The view is into `name` or `buffer`.
QByteArrayView HCZipEntryKey(QByteArrayView name, QByteArray& buffer);
