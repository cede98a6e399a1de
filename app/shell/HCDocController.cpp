/*
 * Takes the application through launch, the making of a new archive and quitting, and fills the
 * Recent and Favorites destination menus. awakeFromNib() must come before
 * applicationDidFinishLaunching() and the menu updates, since it makes the preferences they read.
 * Quitting runs in two parts: applicationShouldTerminate() asks the document windows to close, and
 * decideToTerminate(), called as they close, replies once none is left. A thread started at launch
 * clears leftovers and is joined before the controller goes.
 */
#include "HCDocController.h"

#include "AlertTitle.h"
#include "Application.h"
#include "DistributedNotificationCenter.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCIconCache.h"
#include "VASystemUtilities.h"
#include "HCPrefsModel.h"
#include "MainMenu.h"
#include "PlainText.h"
#include "SavePanel.h"
#include "SupportFolder.h"
#include "WindowController.h"
#include "WorkFolders.h"

#include <QDialog>
#include <algorithm>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

namespace {
constexpr int kFirstRecentTag = 28010;
// Items are tagged upwards from these bases in list order, so the third recent folder gets 28012.
// The bases lie ten apart: an eleventh recent folder would get the first favorite's tag.
constexpr int kFirstFavoriteTag = 28020;
// Where the destination submenus sit: main menu item 3, its item 2, then
// item 0 (Recent) and item 1 (Favorites).
constexpr int kArchiveMenuIndex = 3;
constexpr int kExtractToItemIndex = 2;
constexpr int kRecentItemIndex = 0;
constexpr int kFavoritesItemIndex = 1;

QString lastPathComponent(const QString& path)
{
    // Cleaning drops a trailing slash, after which fileName() would be empty: "/data/docs/" gives
    // "docs". The root has no name even so and is shown as its path.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

QString abbreviatedWithTilde(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return "~";
    // The slash keeps "/home/user2" from matching the home folder "/home/user"; "/home/user/docs"
    // becomes "~/docs".
    if (path.startsWith(home + "/"))
        return "~" + path.mid(home.size());
    return path;
}
}  // namespace

HCDocController::HCDocController(QObject* parent)
    : DocumentController(parent)
{
    HCDocument::registerDocumentTypes(*this);
    // The models reach the preferences through the controller of the day.
    HCModelPreferences::applicationProvider() = []() -> HCModelPreferences* {
        // Looked up at each call, so no pointer outlives the controller. The answer is null
        // without a controller, and before awakeFromNib() has made the preferences.
        HCDocController* controller = sharedController();
        return controller ? controller->preferences() : nullptr;
    };
}

HCDocController::~HCDocController()
{
    // The thread reads this flag, a member, so it must have ended before the members are
    // destroyed. Destroying a std::thread that is still joinable would also end the whole process.
    m_stopLeftovers = true;
    waitForLeftovers();
}

void HCDocController::waitForLeftovers()
{
    if (m_leftovers.joinable())
        m_leftovers.join();
}

HCDocController* HCDocController::sharedController()
{
    return qobject_cast<HCDocController*>(sharedDocumentController());
}

void HCDocController::awakeFromNib()
{
    // Also catches -1, a version that cannot be read.
    if (VASystemUtilities::systemMajorVersion() <= 0x1020) {
        showUnsupportedSystemAlert();
        if (Application* app = Application::instance())
            app->terminate(app);
        return;
    }
    m_preferences = std::make_unique<HCPrefsModel>();
    // The updater works on the settings of the preferences model, so the model is made first.
    // Being declared after it, the updater is also destroyed before it.
    m_updater = std::make_unique<SUUpdater>(m_preferences->userDefaults());
    m_updater->setDelegate(this);
    registerNotificationObservers();
    m_createNewArchiveOnLaunch = true;
    m_docOpenedWithAEvent = false;
    m_iconsChanged = false;
}

void HCDocController::showUnsupportedSystemAlert()
{
    QMessageBox box(QMessageBox::Critical, tr("Unsupported OS version"),
                    tr("Halcyon works only with Mac OS X 10.3 or newer. Time for upgrade!"));
    box.addButton(tr("Quit"), QMessageBox::AcceptRole);
    AlertTitle::makeRoomForWholeTitle(box);
    box.exec();
}

void HCDocController::registerNotificationObservers()
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    center.addObserver(this, HCPrefsModelRecentChangedNotification, HCPrefsModel::description(),
                       [this](const QString&, const QString&) { updateRecentMenu(); });
    center.addObserver(this, HCPrefsModelFavoritesChangedNotification, HCPrefsModel::description(),
                       [this](const QString&, const QString&) { updateFavoritesMenu(); });
}

void HCDocController::applicationWillFinishLaunching(const Notification& notification)
{
    if (notification.object != Application::instance())
        return;
    SupportFolder::prepare();
    // Scratch files of earlier runs go; those of a Halcyon that still runs
    // (files it extracted for a drop, its previews) stay. ".temp" and the
    // rest of the support folder stay too.
    SupportFolder::claimTemporaryFolder(QStringLiteral("tempApp"));
    SupportFolder::sweepAbandonedTemporaryFolders(QStringLiteral("tempApp"));
    // Extractions and rewrites keep a journal there, as the plug-in's host
    // does: what runs of processes that ended left goes by the record kept,
    // however much it is, without holding up the first window.
    const QString journals = SupportFolder::temporaryFolder(QStringLiteral("jobs"));
    WorkFolders::keepJournal(journals);
    // Assigning to a joinable std::thread ends the process, so a second call starts no other one.
    // The path is captured by value because the thread outlasts this function.
    if (!m_leftovers.joinable())
        m_leftovers = std::thread([this, journals] { WorkFolders::removeLeftovers(journals, &m_stopLeftovers); });
    loadIconCache();
}

bool HCDocController::openFile(Application* application, const QString&)
{
    if (application == Application::instance()) {
        // Just notes that a file was handed over; applicationDidFinishLaunching() then makes no
        // untitled archive.
        m_createNewArchiveOnLaunch = false;
        m_docOpenedWithAEvent = true;
    }
    return false;
}

bool HCDocController::applicationShouldOpenUntitledFile(Application* application)
{
    // The answer for this application is no: applicationDidFinishLaunching() makes the untitled
    // archive itself, when the preference asks for it.
    return application != Application::instance();
}

void HCDocController::applicationDidFinishLaunching(const Notification& notification)
{
    // The update checker follows its settings: a check now, or on schedule.
    if (notification.object == Application::instance() && m_updater)
        m_updater->start();
    if (notification.object == Application::instance() && m_preferences->createNewArchiveOnLaunch()
        && m_createNewArchiveOnLaunch)
        newDocument(Application::instance());
    // Filled once here; after that the notifications of changed lists bring them up to date.
    updateRecentMenu();
    updateFavoritesMenu();
}

void HCDocController::newDocument(QObject*)
{
    auto* document = qobject_cast<HCDocument*>(openUntitledDocumentOfType(HCDocControllerZipArchiveType, true));
    if (!document)
        return;
    auto* panel = new SavePanel(nullptr, tr("New Archive"));
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setRequiredFileType(QStringLiteral("zip"));
    document->prepareSavePanel(panel);
    // open() returns at once, so the document may be gone by the time the panel finishes. The
    // pointer is then null, nothing is saved, and documentDidSave() returns at its cast.
    QPointer<HCDocument> guarded(document);
    connect(panel, &QFileDialog::finished, this, [this, panel, guarded](int result) {
        bool saved = false;
        if (guarded && result == QDialog::Accepted) {
            const QString path = panel->selectedFiles().value(0);
            saved = guarded->saveToFile(path, guarded->fileType());
            if (!saved)
                presentError(tr("The archive \"%1\" could not be created.").arg(QFileInfo(path).fileName()));
        }
        // The accessory belongs to the window, not to the panel.
        for (QWidget* child : panel->findChildren<QWidget*>(QStringLiteral("saveAccessoryView"))) {
            // Deleting the panel deletes its children, so the accessory is taken out first.
            child->hide();
            child->setParent(nullptr);
        }
        panel->deleteLater();
        documentDidSave(guarded, saved);
    });
    panel->open();
}

// A new archive whose panel was cancelled, or whose file could not be written, is closed again
// here, so no untitled window stays behind without a file.
void HCDocController::documentDidSave(Document* document, bool saved)
{
    auto* archive = qobject_cast<HCDocument*>(document);
    if (!archive)
        return;
    if (saved) {
        if (HCDiskModel* disk = archive->diskModel())
            disk->setKind(archive->fileType());
        return;
    }
    // A window busy with a question keeps its document.
    const QList<WindowController*> controllers = archive->windowControllers();
    // A window not loaded yet counts as no window, and its document is closed.
    QWidget* window = controllers.isEmpty() || !controllers.first()->isWindowLoaded() ? nullptr
                                                                                      : controllers.first()->window();
    const bool showsSheet = window && std::any_of(window->children().begin(), window->children().end(), [](QObject* child) {
        auto* dialog = qobject_cast<QDialog*>(child);
        return dialog && dialog->isVisible();
    });
    if (!showsSheet)
        archive->close();
}

ApplicationDelegate::TerminateReply HCDocController::applicationShouldTerminate(Application* application)
{
    if (application != Application::instance())
        return TerminateReply::Cancel;
    // Written before any window is asked, so it is done even if the quit is then called off.
    writeIconIndex();
    int asked = 0;
    for (QWidget* window : application->windows()) {
        if (!documentForWindow(window))
            continue;
        // A window that closes at once has left its document; ask the rest.
        if (WindowController* controller = windowControllerForWindow(window)) {
            ++asked;
            controller->performClose(application);
        }
    }
    // Later leaves the quit waiting for decideToTerminate(). Two archive windows beside one
    // without a document make asked 2, hence Later; with no archive window it is 0, and the quit
    // goes ahead at once.
    return asked > 0 ? TerminateReply::Later : TerminateReply::Now;
}

void HCDocController::decideToTerminate()
{
    Application* app = Application::instance();
    if (!app)
        return;
    // While some window still has a document, the reply waits for a later call.
    for (QWidget* window : app->windows())
        if (documentForWindow(window))
            return;
    // Not while a file handed over is opening: its window is about to come.
    if (m_preferences && m_preferences->quitOnClose() && !app->isOpeningFiles()) {
        // Answering no settles a quit that may be pending; terminate() then starts a new one. With
        // no document window left, applicationShouldTerminate() answers that one with Now. This
        // way closing the last archive quits too, even if nobody had chosen Quit.
        app->replyToApplicationShouldTerminate(false);
        app->terminate(app);
    } else {
        app->replyToApplicationShouldTerminate(true);
    }
}

bool HCDocController::updaterShouldSynchronizePreferences(SUUpdater* updater)
{
    return updater == m_updater.get();
}

QMenu* HCDocController::destinationMenu(int index) const
{
    if (!m_mainMenu)
        return nullptr;
    // Items are found by place, so reordering the main menu means changing the index constants.
    // Index 1 leads through menu 3 and its item 2 to that submenu's item 1, Favorites. A level
    // that is too short gives null.
    const QList<QMenu*> menus = m_mainMenu->menus();
    if (menus.size() <= kArchiveMenuIndex)
        return nullptr;
    const QList<QAction*> archiveItems = menus[kArchiveMenuIndex]->actions();
    if (archiveItems.size() <= kExtractToItemIndex || !archiveItems[kExtractToItemIndex]->menu())
        return nullptr;
    const QList<QAction*> extractToItems = archiveItems[kExtractToItemIndex]->menu()->actions();
    if (extractToItems.size() <= index)
        return nullptr;
    return extractToItems[index]->menu();
}

void HCDocController::fillDestinationMenu(QMenu* menu, const QStringList& paths, int firstTag)
{
    if (!menu)
        return;
    // actions() returns a copy of the list, so items can be removed during the loop.
    // removeAction() does not delete them, hence the explicit delete.
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        delete item;
    }
    QFileIconProvider icons;
    int tag = firstTag;
    for (const QString& path : paths) {
        QAction* item = menu->addAction(PlainText::menuItemText(lastPathComponent(path)));
        setMenuTag(item, tag++);
        item->setProperty("selector", QByteArray("extractToAction"));
        item->setIcon(QIcon(icons.icon(QFileInfo(path)).pixmap(16, 16)));
        // Two folders may share a last name: "/a/docs" and "/b/docs" both read "docs" in the menu,
        // and the tip tells them apart.
        item->setToolTip(PlainText::toolTip(abbreviatedWithTilde(path)));
    }
    menu->setToolTipsVisible(true);
    // Each rebuild makes new items, so the menu is handed to the application again once they are
    // all in it.
    if (Application* app = Application::instance())
        app->wireMenu(menu);
}

void HCDocController::updateRecentMenu()
{
    // An empty list leaves the submenu empty, and without the submenu nothing happens.
    fillDestinationMenu(destinationMenu(kRecentItemIndex), m_preferences->recentLocations(), kFirstRecentTag);
}

void HCDocController::updateFavoritesMenu()
{
    fillDestinationMenu(destinationMenu(kFavoritesItemIndex), m_preferences->favoriteLocations(), kFirstFavoriteTag);
}
