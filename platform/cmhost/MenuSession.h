#pragma once
// One contextual menu as the host runs it: the selection becomes a context,
// every loaded plug-in examines it and adds its command list, and the host
// then populates menus as they open, hands a chosen command back (listed
// commands to HandleSelection, the plug-in's own items as command events)
// and ends the menu with PostMenuCleanup.

#include "CarbonEvents.h"
#include "PlugInBundle.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

namespace cm {

// Milliseconds on a clock that never goes back. The host reads a steady
// clock; tests give one of their own so that data, not the machine's load,
// decides what a budget allows.
using MenuClock = std::function<qint64()>;
MenuClock steadyMenuClock();

// How much of a menu is filled before a file manager that wants the whole
// menu at once gets it.
struct EagerLimits {
    int maxEntries = 1000;              // per browsed archive
    qint64 budgetMs = 300;              // for the whole menu
    qint64 maxListedBytes = 32 << 20;   // archives whose size says nothing of their entries
    qint64 maxCompressedBytes = 4 << 20; // compressed tars and single files
    MenuClock clock;                    // empty: steadyMenuClock()
};

// The time one menu has spent filling itself, less the time it is excused.
class MenuBudget {
public:
    explicit MenuBudget(const EagerLimits& limits);
    qint64 now() const { return m_clock(); }
    qint64 spentMs() const { return now() - m_started - m_excusedMs; }
    qint64 leftMs() const { return std::max<qint64>(0, m_budgetMs - spentMs()); }
    bool isSpent() const { return spentMs() >= m_budgetMs; }
    // Time that does not count, such as an engine loading for the first time.
    void excuse(qint64 ms) { m_excusedMs += ms; }

private:
    MenuClock m_clock;
    qint64 m_budgetMs;
    qint64 m_started;
    qint64 m_excusedMs = 0;
};

// The notice of an archive with more entries than its menu lists.
inline QString tooManyEntriesNotice()
{
    return QStringLiteral("Too many entries to list in this menu");
}

// What the host remembers between menus: archives that had too many entries
// for a file manager's limit (path, size and time), so a file manager that
// asks at every selection change is answered at once, and the kinds of
// archive it has listed. A "too slow" verdict is never kept: it says more
// about the machine's load at that moment than about the archive.
class BrowseVerdictCache {
public:
    // The notice for an archive that had too many entries for this limit
    // or a higher one; empty otherwise.
    QString refusal(const QString& path, qint64 maxEntries) const;
    void refuseTooMany(const QString& path, qint64 maxEntries);
    static QString keyFor(const QString& path);

    // The first listing of a kind loads its engine; it is not held to the
    // budget.
    bool listedKindBefore(const QString& path) const;
    void noteListed(const QString& path);

private:
    static QString kindOf(const QString& path);

    QHash<QString, qint64> m_refusals;  // the highest limit it had too many entries for
    QSet<QString> m_listedKinds;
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
                      MenuBudget& budget, int depth);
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
