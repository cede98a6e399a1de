#pragma once
// How much of an archive a plug-in may list while the host fills a menu for
// a file manager that wants it whole: at most so many entries, and only while
// the menu's time lasts. The host opens an allowance around each browse
// submenu it populates; the plug-in's listing asks it, entry by entry,
// whether to go on, and stops when it may not. The host then shows a notice
// in place of the entries. Outside an allowance every listing goes on.
//
// Main thread only: the host populates its menus there, and the plug-in
// lists archives for the menus there.

#include <QtGlobal>

#include <functional>

namespace cm {

class ListingAllowance {
public:
    enum class Stop { None, TooManyEntries, OutOfTime };

    // Opens an allowance for one listing; `outOfTime` says whether the
    // menu's time has run out.
    ListingAllowance(qint64 maxEntries, std::function<bool()> outOfTime);
    ~ListingAllowance();
    ListingAllowance(const ListingAllowance&) = delete;
    ListingAllowance& operator=(const ListingAllowance&) = delete;

    // Why the listing stopped, if it did.
    Stop stopped() const { return m_stopped; }

    // For the plug-in: whether a listing that has `entries` entries so far
    // must stop now. Always false outside an allowance.
    static bool shouldStop(qint64 entries);

private:
    qint64 m_maxEntries;
    std::function<bool()> m_outOfTime;
    Stop m_stopped = Stop::None;
    ListingAllowance* m_outer;
};

}  // namespace cm
