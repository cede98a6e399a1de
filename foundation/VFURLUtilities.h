#pragma once
// File references, aliases and HFS-style paths for file URLs.

#include "FileReference.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace VFURL {

QUrl URLWithFSRef(const FileReference& reference);
bool getFSRef(const QUrl& url, FileReference* reference);
bool getFSSpec(const QUrl& url, FileSpecification* fileSpecification);

// "file:///a/b/c" gives "file:///a/b/"; the root stays the root.
QUrl URLByDeletingLastPathComponent(const QUrl& url);

// Colon-separated components, any ":" within a name shown as "/". Linux has
// no volume names, so the first component stands where the volume would.
QString fileSystemPathHFSStyle(const QUrl& url);

// The target's URL only when the item is a link; nullopt when it is not a
// link, as well as when nothing can be resolved.
std::optional<QUrl> resolveAliasFile(const QUrl& url);

}  // namespace VFURL
