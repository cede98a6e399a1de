/*
 * Makes a cleaned absolute path for an item that exists, and checks again whenever it is resolved.
 * stat follows links, so a link without its target counts as missing.
 */
#include "FileReference.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
bool exists(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}
}  // namespace

std::optional<FileReference> FileReference::fromPath(const QString& path)
{
    if (!exists(path))
        return std::nullopt;
    return FileReference{QDir::cleanPath(QFileInfo(path).absoluteFilePath())};
}

std::optional<QString> FileReference::resolvedPath() const
{
    if (!exists(path))
        return std::nullopt;
    return path;
}
