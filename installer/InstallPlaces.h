#pragma once
// Where one audience's copy of the plug-in and the files that go with it
// live. Everything hangs from a base folder: $XDG_DATA_HOME for the current
// user, "/" for all users (tests give a folder that stands for "/").
//
//   current user                          all users
//   halcyon/contextual-menu-items/NAME    usr/local/lib/halcyon/contextual-menu-items/NAME
//   nautilus-python/extensions/           usr/local/share/nautilus-python/extensions/
//   thunarx-python/extensions/            usr/local/share/thunarx-python/extensions/
//   dbus-1/services/                      usr/local/share/dbus-1/services/

#include <QString>
#include <QStringList>

struct InstallPlaces {
    QString base;            // absolute
    QString bundleFolder;    // below base
    QString dataFolder;      // below base; empty for base itself
    bool allUsers = false;

    static InstallPlaces forCurrentUser();
    static InstallPlaces forAllUsers(const QString& root = QStringLiteral("/"));

    QString bundleFolderPath() const;
    QString copyPath(const QString& bundleFileName) const;
    // A folder of the XDG data layout ("dbus-1/services") below base.
    QString dataPath(const QString& relative) const;
    QString dataRelative(const QString& relative) const;
};

// The folders the file-manager adapters go to, relative to a data folder and
// to the bundle's "share" folder alike.
inline const QStringList adapterFolders = {QStringLiteral("nautilus-python/extensions"),
                                           QStringLiteral("thunarx-python/extensions")};
inline const QString serviceFolder = QStringLiteral("dbus-1/services");
