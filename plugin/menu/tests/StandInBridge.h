#pragma once
// The object side of the plug-in as the menu tests want it: preferences,
// archives to browse and the calls the menu side made.

#include "VFNode.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

struct StandInCall {
    QString function;
    QString type;
    QStringList paths;
    qint64 number = 0;
};

struct StandInBridge {
    bool menuIcons = false;
    bool invisibleShown = false;
    bool browseMenu = true;
    bool appInstalled = true;
    QStringList recent;
    QStringList favorites;
    // archive path -> root of its listing; a missing path is "Not an archive"
    QHash<QString, VFNodePtr> roots;
    // archive path -> entries of an archive listed entry by entry, as a
    // compressed tar is: the listing asks the host's allowance before each
    // and notes how many it made
    QHash<QString, qint64> streamed;
    QHash<QString, qint64> listedEntries;
    QList<StandInCall> calls;
    int openedDocuments = 0;
    int keyedDocuments = 0;

    static StandInBridge& instance();
    void reset();
};

// A node as a browse listing makes it.
VFNodePtr standInNode(const QString& name, std::uint32_t commandID, bool leaf, bool invisible = false);
