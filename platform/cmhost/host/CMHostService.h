#pragma once
// The host on the session bus: com.vantor.HalcyonCM.Host at
// /com/vantor/HalcyonCM. It keeps the menus that file managers open, fills
// them, carries out the chosen commands after replying, ends each menu with
// the plug-in's cleanup, and quits when nothing needs it any more.

#include "MenuRow.h"
#include "MenuSession.h"

#include <QDBusContext>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class QDBusServiceWatcher;

class CMHostService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantor.HalcyonCM.Host")

public:
    static inline const QString serviceName = QStringLiteral("com.vantor.HalcyonCM");
    static inline const QString objectPath = QStringLiteral("/com/vantor/HalcyonCM");

    // `failed`: a bundle was found that did not load; every menu ends with
    // one disabled item that says so.
    explicit CMHostService(const QList<cm::LoadedPlugIn>& plugIns, bool failed = false, QObject* parent = nullptr);
    ~CMHostService() override;

    // Registers the object and the name; false when another host has it.
    bool registerOnBus();

public slots:
    // paths: the selection's native paths, bytes that need not be UTF-8.
    // options: "eager" (bool, default true) fills every submenu within the
    // limits; "maxEntries" (int) the most entries of an archive listed.
    uint OpenMenu(const QByteArrayList& paths, const QVariantMap& options, MenuRows& rows);
    MenuRows Populate(uint menu, uint item);
    void Choose(uint menu, uint item);
    void CloseMenu(uint menu);
    void Quit();

private:
    struct OpenedMenu {
        std::unique_ptr<cm::MenuSession> session;
        QString client;
        QElapsedTimer lastUse;
        QHash<uint, std::pair<std::weak_ptr<cm::MenuItem>, std::weak_ptr<cm::Menu>>> items;
        uint nextID = 1;
    };

    void appendRows(OpenedMenu& opened, const cm::MenuRef& menu, uint parent, bool deep, MenuRows& rows);
    void closeMenusOf(const QString& client);
    void closeMenu(uint menu);
    void checkIdle();
    bool isBusy() const;

    QList<cm::LoadedPlugIn> m_plugIns;
    bool m_failed = false;
    std::map<uint, OpenedMenu> m_menus;
    uint m_nextMenu = 1;
    cm::BrowseVerdictCache m_verdicts;
    cm::EagerLimits m_limits;
    QDBusServiceWatcher* m_clients = nullptr;
    QTimer m_idleCheck;
    QElapsedTimer m_idleSince;
    qint64 m_quitAfterIdleMs = 60000;
    qint64 m_menuIdleMs = 120000;
    bool m_quitting = false;
    int m_pendingChoices = 0;  // chosen commands that have not run yet
};
