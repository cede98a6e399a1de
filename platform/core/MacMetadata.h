#pragma once
// Where a file's Mac metadata lives on Linux: the resource fork and the
// Finder information in the extended attributes below, or, where the file
// system refuses the attribute or its size, as entries of an AppleDouble
// sidecar "._NAME" beside the item. Reading prefers the attribute; writing
// one kind removes the stale copy of the other, so a fork is never shadowed.

#include <QByteArray>
#include <QString>

#include <optional>

namespace MacMetadata {

inline constexpr char kResourceForkAttribute[] = "user.com.apple.ResourceFork";
inline constexpr char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";

// "._NAME" in the item's folder; empty for the root, which has no folder.
QString sidecarPath(const QString& path);

bool hasResourceFork(const QString& path);
// nullopt when the item has no fork or it cannot be read.
std::optional<QByteArray> readResourceFork(const QString& path);
// The fork's length, read from where it is stored without reading the
// fork; 0 when the item has none.
qint64 resourceForkSize(const QString& path);
// Replaces the whole fork. False when neither kind of storage takes it.
bool writeResourceFork(const QString& path, const QByteArray& fork);

// The 32 bytes of Finder information in their stored big-endian layout,
// all zero when the item has none; nullopt when the item does not exist or
// its metadata cannot be read.
std::optional<QByteArray> readFinderInfo(const QString& path);
// The same for an item known to exist and to have no sidecar beside it:
// only the attribute is read.
std::optional<QByteArray> readFinderInfoAttribute(const QString& path);
// The same for the item `item` of a folder held open, which `path` names
// too; an empty `item` reads the item open as `folder`.
std::optional<QByteArray> readFinderInfoAttributeAt(int folder, const char* item, const QString& path);
// All-zero information removes what was stored.
bool writeFinderInfo(const QString& path, const QByteArray& info);

}  // namespace MacMetadata
