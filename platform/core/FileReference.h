#pragma once
// The Mac's file references and file specifications become POSIX paths on
// Linux: a reference is the absolute path of an item that existed when the
// reference was made.

#include <QString>

#include <optional>

struct FileReference {
    QString path;

    // nullopt when nothing exists at the path (a link counts when its target
    // exists, as the Mac's path-to-reference call follows the last link).
    static std::optional<FileReference> fromPath(const QString& path);
    // The path, or nullopt when the item is gone.
    std::optional<QString> resolvedPath() const;
};

using FileSpecification = FileReference;
