/*
 * Runs a menu from examination to cleanup. open() has each plug-in examine the context, turns the
 * returned command lists into host items and sends the populate event for the top menu;
 * populateAll() then walks the submenus, and choose() carries out an item. Browse submenus are
 * filled under a ListingAllowance and a shared MenuBudget, and those that break a limit end up
 * holding a single notice. A static pointer records which session examined last, and each
 * examination is counted so that close() can match it with a cleanup.
 */
#include "MenuSession.h"

#include "ListingAllowance.h"
#include "ZipEntryCount.h"

#include <QFileInfo>

#include <chrono>

namespace cm {

namespace {

// Not owned; the session's destructor clears it if it still points there, so it never outlives its
// session.
MenuSession* lastExamined = nullptr;

// Turns one level of a command list into host items and recurses for submenus. A record without a
// name, or with neither a submenu nor a command ID, is skipped and the rest still go in.
void appendCommands(const MenuRef& menu, const AEDescList& list, void* plugIn, int depth)
{
    long count = 0;
    // The depth bound ends the recursion on very deeply nested lists; a submenu beyond it stays
    // empty.
    if (AECountItems(&list, &count) != noErr || depth > 16)
        return;
    for (long i = 1; i <= count; ++i) {
        AEDesc record;
        if (AEGetNthDesc(&list, i, typeAERecord, nullptr, &record) != noErr)
            continue;
        AEDesc name;
        if (AEGetParamDesc(&record, keyAEName, typeWildCard, &name) != noErr)
            continue;
        const QString title = descriptorText(name);
        AEDesc submenu;
        AEDesc command;
        // A submenu wins over a command ID in the same record: the parent gets command 0, which
        // choose() does not carry out.
        if (AEGetParamDesc(&record, keyContextualMenuSubmenu, typeAEList, &submenu) == noErr) {
            auto item = appendHostItem(menu, title, 0);
            item->plugIn = plugIn;
            item->submenu = CreateNewMenu();
            appendCommands(item->submenu, submenu, plugIn, depth + 1);
        } else if (AEGetParamDesc(&record, keyContextualMenuCommandID, typeSInt32, &command) == noErr) {
            const qint32 id = descriptorInt32(command);
            auto item = appendHostItem(menu, title, std::uint32_t(id));
            item->plugIn = plugIn;
            // Both the title and the ID must match, so a real command titled "-" with ID 5 stays
            // choosable.
            item->separator = title == QStringLiteral("-") && id == -1;
        }
    }
}

}  // namespace

MenuClock steadyMenuClock()
{
    return [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

// m_started calls m_clock, so m_clock must stay declared before it in the class: members are
// initialised in declaration order.
MenuBudget::MenuBudget(const EagerLimits& limits)
    : m_clock(limits.clock ? limits.clock : steadyMenuClock()), m_budgetMs(limits.budgetMs), m_started(m_clock())
{
}

// A changed size or modification time gives a new key, so a refusal does not carry over to an
// archive that was rewritten.
QString BrowseVerdictCache::keyFor(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1\n%2\n%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QString BrowseVerdictCache::refusal(const QString& path, qint64 maxEntries) const
{
    // Too many for a limit is too many for any lower one; a higher limit
    // (another file manager's) may list it.
    const auto found = m_refusals.constFind(keyFor(path));
    // A refusal stored at 1000 answers limits of 1000 and 500, but not 2000.
    return found != m_refusals.constEnd() && maxEntries <= *found ? tooManyEntriesNotice() : QString();
}

void BrowseVerdictCache::refuseTooMany(const QString& path, qint64 maxEntries)
{
    // Replaced archives leave their old keys behind, so the table is emptied once it has grown
    // past 4096; the cost is listing some archives again.
    if (m_refusals.size() > 4096)
        m_refusals.clear();
    qint64& limit = m_refusals[keyFor(path)];
    // A new key starts at 0, and a later refusal at a lower limit does not lower the stored one.
    limit = std::max(limit, maxEntries);
}

QString BrowseVerdictCache::kindOf(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

bool BrowseVerdictCache::listedKindBefore(const QString& path) const
{
    return m_listedKinds.contains(kindOf(path));
}

void BrowseVerdictCache::noteListed(const QString& path)
{
    if (m_listedKinds.size() < 256)
        m_listedKinds.insert(kindOf(path));
}

MenuSession::MenuSession(const QList<LoadedPlugIn>& plugIns, const QList<QByteArray>& paths)
    : m_plugIns(plugIns)
{
    AECreateList(false, &m_context);
    for (const QByteArray& path : paths) {
        const AEDesc alias = nativeAliasDescriptor(path);
        AEPutDesc(&m_context, 0, &alias);
    }
}

// Encodes the paths as UTF-8; a file name that is not valid UTF-8 needs the byte-array
// constructor.
MenuSession::MenuSession(const QList<LoadedPlugIn>& plugIns, const QStringList& paths)
    : MenuSession(plugIns, [&paths] {
          QList<QByteArray> native;
          for (const QString& path : paths)
              native.append(path.toUtf8());
          return native;
      }())
{
}

MenuSession::~MenuSession()
{
    close();
    if (lastExamined == this)
        lastExamined = nullptr;
}

void MenuSession::examine()
{
    m_root = CreateNewMenu();
    for (const LoadedPlugIn& plugIn : m_plugIns) {
        AEDescList commands;
        AECreateList(false, &commands);
        // The returned status is not looked at: whatever commands the plug-in put in the list are
        // shown.
        plugIn.interface()->ExamineContext(plugIn.instance, &m_context, &commands);
        appendCommands(m_root, commands, plugIn.instance, 0);
    }
    ++m_examinations;
    lastExamined = this;
}

bool MenuSession::open()
{
    examine();
    populate(m_root);
    return CountMenuItems(m_root) > 0;
}

void MenuSession::populate(const MenuRef& menu)
{
    if (!menu || menu->populated || !isOpen())
        return;
    // Set before the event goes out, so a handler that comes back here for the same menu does not
    // send a second one.
    menu->populated = true;
    Event event;
    event.eventClass = kEventClassMenu;
    event.kind = kEventMenuPopulate;
    event.menu = menu;
    SendEventToApplication(&event);
}

// Recognises a browse submenu by its lone placeholder item, whose text is a plug-in's marker
// followed by the archive's path. This works only before the submenu is populated, while the
// placeholder is still there.
QString MenuSession::browsedPath(const MenuRef& submenu) const
{
    if (CountMenuItems(submenu) != 1)
        return {};
    const QString text = submenu->items.front()->text;
    for (const LoadedPlugIn& plugIn : m_plugIns) {
        const QString& marker = plugIn.bundle.browseMarker;
        if (!marker.isEmpty() && text.startsWith(marker))
            return text.mid(marker.size());
    }
    return {};
}

// Judges an archive by its last suffix, size and, for zips, entry count, before the plug-in is
// asked to list it.
QString MenuSession::browseRefusal(const QString& path, const EagerLimits& limits)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    static const QStringList images = {QStringLiteral("dmg"), QStringLiteral("dmgpart"), QStringLiteral("cdr"),
                                       QStringLiteral("iso")};
    static const QStringList zips = {QStringLiteral("zip"), QStringLiteral("jar"), QStringLiteral("war"),
                                     QStringLiteral("ear"), QStringLiteral("cbz")};
    if (images.contains(extension))
        return QStringLiteral("Disk images are not listed in this menu");
    if (zips.contains(extension)) {
        // A negative count decides nothing and falls through to the size check below.
        const qint64 entries = zipEntryCount(path, limits.maxEntries);
        if (entries > limits.maxEntries)
            return tooManyEntriesNotice();
        if (entries >= 0)
            return {};
    }
    // A compressed stream says nothing of its entries until it is read whole.
    static const QStringList compressed = {QStringLiteral("gz"), QStringLiteral("tgz"), QStringLiteral("gzip"),
                                           QStringLiteral("bz2"), QStringLiteral("bz"), QStringLiteral("tbz"),
                                           QStringLiteral("tbz2"), QStringLiteral("z")};
    const qint64 most = compressed.contains(extension) ? limits.maxCompressedBytes : limits.maxListedBytes;
    // With the default limits a 10 MiB "a.tar.gz", judged as gz, is over 4 MiB and refused, while
    // a 10 MiB tar is under 32 MiB and passes.
    if (info.size() > most)
        return QStringLiteral("Archive too large to list in this menu");
    return {};
}

// Fills the menu depth first, drawing on one budget for the whole tree. Each unfilled browse
// submenu is either listed or turned into a notice; a notice is not descended into.
void MenuSession::populateTree(const MenuRef& menu, const EagerLimits& limits, BrowseVerdictCache* cache,
                               MenuBudget& budget, int depth)
{
    populate(menu);
    if (depth > 64)
        return;
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const MenuRef submenu = menu->items[i]->submenu;
        if (!submenu)
            continue;
        const QString archive = browsedPath(submenu);
        if (!archive.isEmpty() && !submenu->populated) {
            QString refusal = cache ? cache->refusal(archive, limits.maxEntries) : QString();
            if (refusal.isEmpty())
                refusal = browseRefusal(archive, limits);
            // Asked last, so an archive refused for its type, size or entries keeps that reason
            // even when the time is gone.
            if (refusal.isEmpty() && budget.isSpent())
                refusal = QStringLiteral("Not listed: this menu took too long");
            if (!refusal.isEmpty()) {
                // Keeps a later populate() from sending the event for a submenu that now holds
                // only the notice.
                submenu->populated = true;
                replaceWithNotice(submenu, refusal);
                continue;
            }
            // Without a cache no archive counts as the first of its kind, so every listing is held
            // to the budget.
            const bool firstOfKind = cache && !cache->listedKindBefore(archive);
            const qint64 started = budget.now();
            ListingAllowance::Stop stopped = ListingAllowance::Stop::None;
            {
                // The listing stops as soon as it has too many entries or,
                // unless it pays for loading its engine, the menu's time is up.
                ListingAllowance allowance(limits.maxEntries, [&] { return !firstOfKind && budget.isSpent(); });
                populate(submenu);
                stopped = allowance.stopped();
            }
            const qint64 took = budget.now() - started;
            if (cache)
                cache->noteListed(archive);
            // The count also catches a plug-in that went past the limit without asking the
            // allowance. It includes nested entries, so folders and their contents both add up.
            if (stopped == ListingAllowance::Stop::TooManyEntries || countEntries(submenu) > limits.maxEntries) {
                refusal = tooManyEntriesNotice();
                if (cache)
                    cache->refuseTooMany(archive, limits.maxEntries);
            } else if (stopped == ListingAllowance::Stop::OutOfTime) {
                refusal = QStringLiteral("Archive too slow to list in this menu");
            } else if (firstOfKind) {
                // The host's first archive of a kind pays for loading its engine.
                budget.excuse(took);
            } else if (took > limits.budgetMs) {
                // The listing finished without being stopped, yet alone took longer than the whole
                // budget. With 300 ms, one that starts at 250 and takes 200 unstopped is kept, but
                // the next archive finds 450 spent and is refused.
                refusal = QStringLiteral("Archive too slow to list in this menu");
            }
            if (!refusal.isEmpty()) {
                replaceWithNotice(submenu, refusal);
                continue;
            }
        }
        populateTree(submenu, limits, cache, budget, depth + 1);
    }
}

// Needs open() first, because the walk uses the root menu without a null check.
void MenuSession::populateAll(const EagerLimits& limits, BrowseVerdictCache* cache)
{
    MenuBudget budget(limits);
    populateTree(m_root, limits, cache, budget, 0);
}

void MenuSession::choose(const std::shared_ptr<MenuItem>& item, const MenuRef& menu)
{
    if (!item || !isOpen() || item->separator || (item->attributes & kMenuItemAttrDisabled))
        return;
    // The plug-in keeps one selection: a menu examined before another one
    // is examined again so its commands act on its own selection.
    if (lastExamined != this) {
        // The new command list is thrown away: the item already holds its command ID, and only the
        // plug-in's own state has to be renewed.
        AEDescList ignored;
        AECreateList(false, &ignored);
        for (const LoadedPlugIn& plugIn : m_plugIns)
            plugIn.interface()->ExamineContext(plugIn.instance, &m_context, &ignored);
        // Counted so that close() sends a cleanup for this extra examination too.
        ++m_examinations;
        lastExamined = this;
    }
    if (item->insertedByPlugIn) {
        Event event;
        event.eventClass = kEventClassCommand;
        event.kind = kEventCommandProcess;
        event.command.commandID = item->command;
        event.command.menu = menu;
        // Finds the 1-based position by identity; without a menu, or if the item is not in it, the
        // event's index keeps its default.
        for (std::size_t i = 0; menu && i < menu->items.size(); ++i)
            if (menu->items[i] == item)
                event.command.index = int(i) + 1;
        SendEventToApplication(&event);
        return;
    }
    // Submenu parents and items with command 0 have nothing to hand to HandleSelection.
    if (item->submenu || item->command == 0)
        return;
    // Command IDs may coincide between plug-ins, so the instance stored by appendCommands() picks
    // the receiver.
    for (const LoadedPlugIn& plugIn : m_plugIns)
        if (plugIn.instance == item->plugIn)
            plugIn.interface()->HandleSelection(plugIn.instance, &m_context, std::int32_t(item->command));
}

void MenuSession::close()
{
    // A menu examined by open() and again by choose() gets two rounds. The count drops before the
    // calls, so isOpen() is already false during the last round.
    while (m_examinations > 0) {
        --m_examinations;
        for (const LoadedPlugIn& plugIn : m_plugIns)
            plugIn.interface()->PostMenuCleanup(plugIn.instance);
    }
}

// Each item counts as one, submenu parents included: a folder holding three files gives 4.
int countEntries(const MenuRef& menu)
{
    int count = 0;
    if (!menu)
        return 0;
    for (const auto& item : menu->items) {
        ++count;
        count += countEntries(item->submenu);
        // Ends the count early on huge trees, far below where an int would overflow.
        if (count > 1 << 24)
            break;
    }
    return count;
}

void replaceWithNotice(const MenuRef& menu, const QString& notice)
{
    menu->items.clear();
    auto item = appendHostItem(menu, notice, 0);
    item->attributes = kMenuItemAttrDisabled;
}

}  // namespace cm
