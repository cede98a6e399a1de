#pragma once
// The application's controller: delegate of the application object and the
// shared document controller. It prepares the support folders, owns the
// preferences model and the update checker, opens the untitled archive at
// launch, keeps the destination menus in step with the preferences and
// closes every archive window before the application quits.

#include "ApplicationDelegate.h"
#include "DocumentController.h"
#include "SUUpdater.h"

#include <QIcon>
#include <QPointer>

#include <atomic>
#include <memory>
#include <thread>

class HCIconCache;
class HCAboutBoxController;
class HCPrefsModel;
class HCPrefsWinController;
class QAction;
class HCViewPrefsWinController;
#include "MainMenu.h"
class QMenu;

inline const QString HCDocControllerZipArchiveType = QStringLiteral("ZIP Archive");
inline const QString HCDocControllerIconsRefreshedNotification = QStringLiteral("HCDocControllerIconsRefreshed");

class HCDocController : public DocumentController, public ApplicationDelegate, public SUUpdater::Delegate {
    Q_OBJECT
public:
    explicit HCDocController(QObject* parent = nullptr);
    ~HCDocController() override;

    static HCDocController* sharedController();

    // The menu whose Recent and Favorites submenus this controller fills.
    void setMainMenu(MainMenu* menu) { m_mainMenu = menu; }
    MainMenu* mainMenu() const { return m_mainMenu; }

    // Start-up, before the event loop: system check, preferences, observers.
    void awakeFromNib();
    void registerNotificationObservers();

    // ApplicationDelegate
    void applicationWillFinishLaunching(const Notification& notification) override;
    bool openFile(Application* application, const QString& path) override;
    bool applicationShouldOpenUntitledFile(Application* application) override;
    void applicationDidFinishLaunching(const Notification& notification) override;
    TerminateReply applicationShouldTerminate(Application* application) override;

    // Every archive window calls this while it closes.
    void decideToTerminate();
    // Launching takes back, on a thread of its own, what runs of processes
    // that ended (a crash, a kill) left beside the user's items; this waits
    // until that is done. The controller's end stops it at the next run.
    void waitForLeftovers();

    // SUUpdater::Delegate
    bool updaterShouldSynchronizePreferences(SUUpdater* updater) override;

    HCPrefsModel* preferences() const { return m_preferences.get(); }
    SUUpdater* updater() const { return m_updater.get(); }
    // The cache the archive window forwards its icons to; never filled.
    QVariantMap icons() const { return {}; }
    bool iconsChanged() const { return m_iconsChanged; }
    void setIconsChanged(bool changed) { m_iconsChanged = changed; }
    int tag() const { return 0; }
    bool docOpenedWithAEvent() const { return m_docOpenedWithAEvent; }
    void setDocOpenedWithAEvent(bool value) { m_docOpenedWithAEvent = value; }
    bool createsNewArchiveOnLaunch() const { return m_createNewArchiveOnLaunch; }
    static QString description() { return QStringLiteral("HCAppControllerObject"); }

    // The icon of an entry kind from the icon cache, made on first use;
    // iconForKind also answers where there is no shared controller.
    QIcon iconForType(const QString& kind);
    static QIcon iconForKind(const QString& kind);
    HCIconCache* iconCache();

    // Rebuild one destination submenu from its list in the preferences.
    void updateRecentMenu();
    void updateFavoritesMenu();

public slots:
    // A new untitled "ZIP Archive" document, shown, that asks for its
    // file at once in a save panel carrying its window's accessory.
    void newDocument(QObject* sender) override;
    // The end of that save panel.
    void documentDidSave(Document* document, bool saved);
    // Compress with gzip, bzip2 or Unix compress (by the item's tag): asks for
    // the files and a folder, then a windowless document compresses them.
    void compressFileAction(QObject* sender);
    // Remakes every cached icon and posts HCDocControllerIconsRefreshedNotification.
    void refreshIconsAction(QObject* sender);
    // The preferences window and the about box, made on first use and kept
    // (Commands.cpp); and which of the controller's commands are offered.
    void showPrefsAction(QObject* sender);
    void showAboutBox(QObject* sender);
    bool validateMenuItem(QAction* item);
    // Shows the view-options panel, made on first use, or closes it.
    void toggleViewPrefsAction(QObject* sender);

public:
    HCPrefsWinController* prefsWinController() const;
    HCAboutBoxController* aboutBoxController() const;
    // Set while a compress command runs.
    bool isCompressing() const { return m_isCompressing; }
    void setCompressing(bool compressing) { m_isCompressing = compressing; }
    HCViewPrefsWinController* viewPrefsWinController() const { return m_viewPrefsWinController; }

protected:
    // The alert for a system that is too old; a test replaces it.
    virtual void showUnsupportedSystemAlert();

private:
    QMenu* destinationMenu(int index) const;
    void fillDestinationMenu(QMenu* menu, const QStringList& paths, int firstTag);
    void loadIconCache();
    void writeIconIndex();

    std::unique_ptr<HCPrefsModel> m_preferences;
    std::unique_ptr<SUUpdater> m_updater;
    std::unique_ptr<HCIconCache> m_iconCache;
    QPointer<MainMenu> m_mainMenu;
    // Made on first use; a child of this controller for the rest of the run.
    HCViewPrefsWinController* m_viewPrefsWinController = nullptr;
    bool m_iconsChanged = false;
    bool m_createNewArchiveOnLaunch = true;
    bool m_docOpenedWithAEvent = false;
    bool m_isCompressing = false;
    std::atomic<bool> m_stopLeftovers{false};
    std::thread m_leftovers;
    QPointer<HCPrefsWinController> m_prefsWinController;
    QPointer<HCAboutBoxController> m_aboutBoxController;
};
