/*
 * Works out where one audience's copy of the plug-in and its companion files go. Two factories
 * fill in a base folder and relative folders, and the path methods join them, so code using the
 * paths need not know which audience it serves. Nothing here touches the disk or creates a folder.
 */
#include "InstallPlaces.h"

#include <QDir>
#include <QStandardPaths>

InstallPlaces InstallPlaces::forCurrentUser()
{
    InstallPlaces places;
    places.base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    places.bundleFolder = QStringLiteral("halcyon/contextual-menu-items");
    return places;
}

InstallPlaces InstallPlaces::forAllUsers(const QString& root)
{
    InstallPlaces places;
    // The root is made absolute and loses any trailing slash, so "/tmp/x/" becomes "/tmp/x" while
    // "/" stays as it is.
    places.base = QDir::cleanPath(QDir(root).absolutePath());
    places.bundleFolder = QStringLiteral("usr/local/lib/halcyon/contextual-menu-items");
    places.dataFolder = QStringLiteral("usr/local/share");
    places.allUsers = true;
    return places;
}

static QString joined(const QString& base, const QString& relative)
{
    // An empty relative part gives the base unchanged. A base that already ends in a slash gets no
    // second one: "/" and "usr" give "/usr".
    if (relative.isEmpty())
        return base;
    return base.endsWith(QLatin1Char('/')) ? base + relative : base + QLatin1Char('/') + relative;
}

QString InstallPlaces::bundleFolderPath() const
{
    return joined(base, bundleFolder);
}

QString InstallPlaces::copyPath(const QString& bundleFileName) const
{
    return joined(bundleFolderPath(), bundleFileName);
}

QString InstallPlaces::dataRelative(const QString& relative) const
{
    // For all users "dbus-1/services" becomes "usr/local/share/dbus-1/services"; for the current
    // user dataFolder is empty and the path stays as given.
    return dataFolder.isEmpty() ? relative : joined(dataFolder, relative);
}

QString InstallPlaces::dataPath(const QString& relative) const
{
    return joined(base, dataRelative(relative));
}
