#pragma once
// Contextual-menu plug-in bundles: found in the contextual-menu folders,
// described by their manifest, and loaded by calling their factory for the
// contextual-menu type. The user's folder comes first, so the user's copy
// of a bundle wins over the one installed for all users.
//
// manifest.json:
//   { "identifier": "com.vantor.HalcyonCM", "version": 3,
//     "library": "lib/libHalcyonCM.so",
//     "factories": { "<factory UUID>": "<exported function>" },
//     "types": { "<type UUID>": ["<factory UUID>"] },
//     "browseMarker": "<prefix of the items whose submenu lists an archive>" }

#include "ContextualMenuPlugIn.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cm {

struct PlugInBundle {
    QString path;
    QString identifier;
    int version = 0;
    QString library;  // absolute, inside the bundle
    QString browseMarker;
    QList<QPair<UUIDBytes, QString>> factoriesForMenuType;  // factory id, function name

    // Nothing (an empty identifier) when the manifest is missing, damaged or
    // names a library outside the bundle.
    static PlugInBundle read(const QString& bundlePath);
};

// $XDG_DATA_HOME/halcyon/contextual-menu-items, then
// /usr/local/lib/halcyon/contextual-menu-items; $HALCYON_CM_ITEMS (folders
// separated by ':') replaces both.
QStringList contextualMenuFolders();
// One bundle per identifier, from the first folder that has it. A bundle
// whose manifest is missing or damaged is left out; its path goes into
// `unreadable`.
QList<PlugInBundle> discoverPlugInBundles(const QStringList& folders = contextualMenuFolders(),
                                          QStringList* unreadable = nullptr);

struct LoadedPlugIn {
    PlugInBundle bundle;
    void* instance = nullptr;  // holds the contextual-menu interface
    ContextualMenuInterfaceStruct* interface() const { return interfaceOf(instance); }
};

// dlopen()s the library and asks every factory of the contextual-menu type
// for an instance with that interface. Empty with a message on failure.
QList<LoadedPlugIn> loadPlugIn(const PlugInBundle& bundle, QString* error);

}  // namespace cm
