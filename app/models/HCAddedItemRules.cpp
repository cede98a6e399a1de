/*
 * Tells by name, and for sidecars by one look at the disk, which items an add passes over.
 */
#include "HCAddedItemRules.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

bool HCIsFinderFile(const QString& name)
{
    return name == QLatin1String(".DS_Store") || name == QLatin1String(".localized") || name == QLatin1String("Icon\r");
}

bool HCIsSidecarOfSibling(const QString& path, const QString& name)
{
    if (!name.startsWith(QLatin1String("._")) || name.size() <= 2)
        return false;
    const QString sibling = QFileInfo(path).path() + u'/' + name.mid(2);
    struct stat st;
    // lstat, so that a sibling that is a dangling link still counts.
    return ::lstat(QFile::encodeName(sibling).constData(), &st) == 0;
}
