#pragma once
// One contextual menu as the host runs it: the selection becomes a context,
// every loaded plug-in examines it and adds its command list, and the host
// then populates menus as they open, hands a chosen command back (listed
// commands to HandleSelection, the plug-in's own items as command events)
// and ends the menu with PostMenuCleanup.

#include "CarbonEvents.h"
#include "PlugInBundle.h"

#include <QElapsedTimer>
#include <QHash>

#include <functional>

namespace cm {

// How much of a menu is filled before a file manager that wants the whole
// menu at once gets it.
struct EagerLimits {
    int maxEntries = 1000;              // per browsed archive
    qint64 budgetMs = 300;              // for the whole menu
    qint64 maxListedBytes = 32 << 20;   // archives whose size says nothing of their entries
    qint64 maxCompressedBytes = 4 << 20; // compressed tars and single files
};

// Archives refused before (path, size and time), so a file manager that asks
// at every selection change is answered at once.
class BrowseVerdictCache {
public:
    QString refusal(const QString& path) const;  // empty: not refused
    void refuse(const QString& path, const QString& why);
    static QString keyFor(const QString& path);

private:
    QHash<QString, QString> m_refusals;
};

class MenuSession {
public:
    // The selection as native paths, which need not be UTF-8.
    MenuSession(const QList<LoadedPlugIn>& plugIns, const QList<QByteArray>& paths);
    MenuSession(const QList<LoadedPlugIn>& plugIns, const QStringList& paths);
    ~MenuSession();

    // Examines the selection and populates the top menu; false when no
    // plug-in added anything.
    bool open();
    const MenuRef& root() const { return m_root; }

    // Sends the populate event once for the menu.
    void populate(const MenuRef& menu);
    // Populates every submenu within the limits.
    void populateAll(const EagerLimits& limits, BrowseVerdictCache* cache);
    // Carries out a chosen item; disabled items and separators do nothing.
    void choose(const std::shared_ptr<MenuItem>& item, const MenuRef& menu);
    // PostMenuCleanup for every examination of this menu; later calls do nothing.
    void close();
    bool isOpen() const { return m_examinations > 0; }

    // The refusal text of a browse submenu; empty when it may be listed.
    static QString browseRefusal(const QString& path, const EagerLimits& limits);

private:
    void examine();
    void populateTree(const MenuRef& menu, const EagerLimits& limits, BrowseVerdictCache* cache,
                      const QElapsedTimer& clock, int depth);
    QString browsedPath(const MenuRef& submenu) const;

    QList<LoadedPlugIn> m_plugIns;
    AEDesc m_context;
    MenuRef m_root;
    int m_examinations = 0;
};

// Entries counted below a menu, submenus included.
int countEntries(const MenuRef& menu);
// A disabled item alone in the menu.
void replaceWithNotice(const MenuRef& menu, const QString& notice);

}  // namespace cm
