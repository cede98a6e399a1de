#include "CMHostService.h"

#include "PlugInFailures.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QWidget>

namespace {

qint64 environmentMs(const char* name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

}  // namespace

CMHostService::CMHostService(const QList<cm::LoadedPlugIn>& plugIns, bool failed, QObject* parent)
    : QObject(parent), m_plugIns(plugIns), m_failed(failed)
{
    registerMenuRowTypes();
    m_quitAfterIdleMs = environmentMs("HALCYON_CM_IDLE_MS", m_quitAfterIdleMs);
    m_menuIdleMs = environmentMs("HALCYON_CM_MENU_IDLE_MS", m_menuIdleMs);
    m_limits.budgetMs = environmentMs("HALCYON_CM_BUDGET_MS", m_limits.budgetMs);
    m_idleSince.start();
    m_idleCheck.setInterval(int(std::min<qint64>(1000, std::max<qint64>(100, m_quitAfterIdleMs / 4))));
    connect(&m_idleCheck, &QTimer::timeout, this, &CMHostService::checkIdle);
    m_idleCheck.start();
}

CMHostService::~CMHostService()
{
    for (auto& [id, opened] : m_menus)
        opened.session->close();
}

bool CMHostService::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots))
        return false;
    if (!bus.registerService(serviceName))
        return false;
    m_clients = new QDBusServiceWatcher(this);
    m_clients->setConnection(bus);
    m_clients->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_clients, &QDBusServiceWatcher::serviceUnregistered, this, &CMHostService::closeMenusOf);
    return true;
}

void CMHostService::appendRows(OpenedMenu& opened, const cm::MenuRef& menu, uint parent, bool deep, MenuRows& rows)
{
    for (const auto& item : menu->items) {
        if (!item->hostID)
            item->hostID = opened.nextID++;
        opened.items.insert(item->hostID, {item, menu});
        rows.append({item->hostID, parent, plainTitle(item->text), rowFlags(*item), iconReference(item->icon)});
        if (deep && item->submenu && item->submenu->populated)
            appendRows(opened, item->submenu, item->hostID, true, rows);
    }
}

uint CMHostService::OpenMenu(const QByteArrayList& paths, const QVariantMap& options, MenuRows& rows)
{
    const QString client = calledFromDBus() ? message().service() : QString();
    // No file manager says when its menu closed: its next menu says so.
    closeMenusOf(client);
    if (m_quitting)
        return 0;
    if (m_plugIns.isEmpty()) {
        if (!m_failed)
            return 0;
        // Nothing to open: the menu is the notice alone.
        rows.append({1, 0, PlugInFailures::notice, MenuRow::Disabled, {}});
        return m_nextMenu++;
    }
    QByteArrayList absolute;
    for (const QByteArray& path : paths)
        if (path.startsWith('/') && !path.contains('\0'))
            absolute.append(path);
    OpenedMenu opened;
    opened.session = std::make_unique<cm::MenuSession>(m_plugIns, absolute);
    opened.client = client;
    opened.lastUse.start();
    if (!opened.session->open()) {
        opened.session->close();
        return 0;
    }
    if (options.value(QStringLiteral("eager"), true).toBool()) {
        // Each file manager says how many entries its menu shows in time.
        cm::EagerLimits limits = m_limits;
        bool given = false;
        const int most = options.value(QStringLiteral("maxEntries")).toInt(&given);
        if (given && most > 0)
            limits.maxEntries = most;
        opened.session->populateAll(limits, &m_verdicts);
    }
    const uint id = m_nextMenu++;
    appendRows(opened, opened.session->root(), 0, true, rows);
    if (m_failed)
        rows.append({opened.nextID++, 0, PlugInFailures::notice, MenuRow::Disabled, {}});
    if (m_clients && !client.isEmpty())
        m_clients->addWatchedService(client);
    m_menus.emplace(id, std::move(opened));
    return id;
}

MenuRows CMHostService::Populate(uint menu, uint item)
{
    MenuRows rows;
    auto opened = m_menus.find(menu);
    if (opened == m_menus.end())
        return rows;
    opened->second.lastUse.restart();
    const auto found = opened->second.items.value(item);
    const auto menuItem = found.first.lock();
    if (!menuItem || !menuItem->submenu)
        return rows;
    opened->second.session->populate(menuItem->submenu);
    appendRows(opened->second, menuItem->submenu, item, false, rows);
    return rows;
}

void CMHostService::Choose(uint menu, uint item)
{
    // The menu leaves the table now: a panel the command opens runs an event
    // loop, and the client's next menu, served meanwhile, must not end this
    // one under it.
    auto node = m_menus.extract(menu);
    if (node.empty())
        return;
    OpenedMenu opened = std::move(node.mapped());
    // The reply goes out first, so a panel the command opens never holds the
    // file manager. The command itself runs now, before the client's next
    // menu is served: that menu's browse documents must not be the ones the
    // plug-in closes as it carries out this choice.
    if (calledFromDBus()) {
        setDelayedReply(true);
        connection().send(message().createReply());
    }
    ++m_pendingChoices;
    const auto found = opened.items.value(item);
    if (const auto menuItem = found.first.lock())
        opened.session->choose(menuItem, found.second.lock());
    opened.session->close();
    --m_pendingChoices;
}

void CMHostService::CloseMenu(uint menu)
{
    QTimer::singleShot(0, this, [this, menu] { closeMenu(menu); });
}

void CMHostService::Quit()
{
    // A newer plug-in may be installed: give the name up at once so the next
    // menu starts a new host, and leave when the running jobs are done.
    m_quitting = true;
    QTimer::singleShot(0, this, [this] {
        QDBusConnection::sessionBus().unregisterService(serviceName);
        while (!m_menus.empty())
            closeMenu(m_menus.begin()->first);
        checkIdle();
    });
}

void CMHostService::closeMenusOf(const QString& client)
{
    QList<uint> menus;
    for (const auto& [id, opened] : m_menus)
        if (opened.client == client)
            menus.append(id);
    for (const uint menu : menus)
        closeMenu(menu);
}

void CMHostService::closeMenu(uint menu)
{
    auto opened = m_menus.find(menu);
    if (opened == m_menus.end())
        return;
    std::unique_ptr<cm::MenuSession> session = std::move(opened->second.session);
    m_menus.erase(opened);
    session->close();
}

bool CMHostService::isBusy() const
{
    if (!m_menus.empty() || m_pendingChoices > 0 || QApplication::activeModalWidget())
        return true;
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) { return widget->isVisible(); });
}

void CMHostService::checkIdle()
{
    // The session is over when its bus is gone.
    if (m_clients && !QDBusConnection::sessionBus().isConnected()) {
        QCoreApplication::quit();
        return;
    }
    QList<uint> stale;
    for (const auto& [id, opened] : m_menus)
        if (opened.lastUse.elapsed() >= m_menuIdleMs)
            stale.append(id);
    for (const uint menu : stale)
        closeMenu(menu);
    if (isBusy()) {
        m_idleSince.restart();
        return;
    }
    if (m_quitting || m_idleSince.elapsed() >= m_quitAfterIdleMs)
        QCoreApplication::quit();
}
