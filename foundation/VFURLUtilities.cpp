/*
 * Offers the VFString lookups for URLs, along with operations that work on the path's text alone.
 * The lookups refuse a URL that is not a local file, while the text operations take its path
 * without touching the disk.
 */
#include "VFURLUtilities.h"

#include "VFStringPaths.h"

namespace VFURL {

QUrl URLWithFSRef(const FileReference& reference)
{
    return QUrl::fromLocalFile(reference.path);
}

bool getFSRef(const QUrl& url, FileReference* reference)
{
    return url.isLocalFile() && VFString::getFSRef(url.toLocalFile(), reference);
}

bool getFSSpec(const QUrl& url, FileSpecification* fileSpecification)
{
    return getFSRef(url, fileSpecification);
}

QUrl URLByDeletingLastPathComponent(const QUrl& url)
{
    QString path = url.path();
    // Trailing slashes go first, or "/a/b/" would give itself back instead of "/a/". The size test
    // keeps a lone "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    QUrl result = url;
    result.setPath(slash < 0 ? QString() : path.left(slash + 1));
    return result;
}

QString fileSystemPathHFSStyle(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // Swapped before the join, while a colon can still only be part of a name: "/a/b:c" gives
    // "a:b/c".
    for (QString& part : parts)
        part.replace(u':', u'/');
    QString hfs = parts.join(u':');
    // A leading colon marks a relative path: "x/y" gives ":x:y".
    if (!path.startsWith(u'/'))
        hfs.prepend(u':');
    return hfs;
}

std::optional<QUrl> resolveAliasFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const auto target = VFString::resolveAliasFile(path);
    if (!target || *target == path)
        return std::nullopt;
    return QUrl::fromLocalFile(*target);
}

}  // namespace VFURL
