// Set-up, notifications, navigation and the window's delegate.
#include "HCMainWinController.h"

#include "Application.h"
#include "HCAlert.h"
#include "HCBrowser.h"
#include "HCBrowserCell.h"
#include "HCDiskModel.h"
#include "HCDocController.h"
#include "HCDocument.h"
#include "HCListColumn.h"
#include "HCMainToolbarControls.h"
#include "HCMiddleTruncatingLabel.h"
#include "HCNameEditFormatter.h"
#include "HCPrefsModel.h"
#include "HCWindowFrameFit.h"
#include "MainMenu.h"
#include "NotificationCenter.h"
#include "PlainText.h"
#include "SupportFolder.h"
#include "TimeSource.h"
#include "UserDefaults.h"
#include "VABrowserCellEditor.h"
#include "VABrowserMatrix.h"
#include "ui_HCFolderSheet.h"
#include "ui_HCOverwriteSheet.h"
#include "ui_HCParamsSheet.h"
#include "ui_HCPasswordSheet.h"
#include "ui_HCSaveAccessory.h"
#include "ui_HCMainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include <utility>

namespace {
// loadWindow() reads the saved frame under this key and windowWillClose() writes it, so both must
// build the key here.
QString windowFrameKey()
{
    return QStringLiteral("NSWindow Frame ") + HCMainWindowAutosaveName;
}
}  // namespace

HCMainWinController::HCMainWinController(QObject* parent)
    : WindowController(parent)
{
    // The locale decides the order of the date while the time is always in 24 hours: a short
    // format of dd.MM.yy becomes "dd.MM.yy HH:mm".
    m_dateFormattingString = QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm");
    copyViewSettingsFromPreferences();
    if (HCPrefsModel* prefs = preferences()) {
        const int type = prefs->defaultViewType();
        // A stored value outside the three browsing views is ignored, and m_viewType keeps the
        // value it had.
        if (type >= HCIconsViewType && type <= HCColumnsViewType)
            m_viewType = type;
    }
    // Starts out equal to the current view, so it names a real view before any search has been
    // made.
    m_presearchViewType = m_viewType;
    makeToolbarControls();
}

HCMainWinController::~HCMainWinController()
{
    // The observers registered below capture this, so they are removed before anything they use is
    // taken apart.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The views ask their data source while they go; they go first.
    if (isWindowLoaded()) {
        if (m_iconView)
            m_iconView->setDataSource(nullptr);
        if (m_outlineView)
            m_outlineView->setDataSource(nullptr);
        if (m_tableView)
            m_tableView->setDataSource(nullptr);
        if (m_browser)
            m_browser->setDelegate(nullptr);
        delete window();
    }
    // The panes are this window's, also while the view-options panel shows them.
    delete m_panes.viewPrefsTabView.data();
    // Kept by a save panel only while the panel lives.
    if (m_saveAccessoryView && !m_saveAccessoryView->parent())
        delete m_saveAccessoryView.data();
}

HCDocument* HCMainWinController::archiveDocument() const
{
    // Null without a document or with one of another class. treeModel() and diskModel() pass that
    // on as null, so their callers have to check.
    return qobject_cast<HCDocument*>(document());
}

HCTreeModel* HCMainWinController::treeModel() const
{
    HCDocument* doc = archiveDocument();
    return doc ? doc->treeModel() : nullptr;
}

HCDiskModel* HCMainWinController::diskModel() const
{
    HCDocument* doc = archiveDocument();
    return doc ? doc->diskModel() : nullptr;
}

HCPrefsModel* HCMainWinController::preferences() const
{
    HCDocController* controller = HCDocController::sharedController();
    return controller ? controller->preferences() : nullptr;
}

HCMiddleTruncatingLabel* HCMainWinController::statusInfoTextField() const
{
    // m_ui is made in loadWindow(); until then this and cancelButton() return null.
    return m_ui ? m_ui->statusInfoTextField : nullptr;
}

QPushButton* HCMainWinController::cancelButton() const
{
    return m_ui ? m_ui->cancelButton : nullptr;
}

HCUndoManager* HCMainWinController::undoManager()
{
    // The first folder change of a window, made by the set-up, is not history.
    if (!m_undoManager) {
        m_undoManager = std::make_unique<HCUndoManager>();
        // setCurrentDirectory() switches registration on once its own first step has been dropped.
        m_undoManager->disableUndoRegistration();
    }
    return m_undoManager.get();
}

// Set-up ---------------------------------------------------------------------

QWidget* HCMainWinController::loadWindow()
{
    auto* window = new QMainWindow;
    if (HCDocController* controller = HCDocController::sharedController())
        if (MainMenu* menu = controller->mainMenu())
            menu->installInto(window);
    if (document())
        window->setWindowTitle(PlainText::windowTitle(document()->displayName()));

    auto* content = new QWidget;
    m_ui = std::make_unique<Ui::HCMainWindow>();
    m_ui->setupUi(content);
    window->setCentralWidget(content);
    // These pointers only borrow the widgets, which belong to the content widget and go with the
    // window.
    m_docTreeTabView = m_ui->docTreeTabView;
    m_iconView = m_ui->browserIconView;
    m_outlineView = m_ui->listOutlineView;
    m_browser = m_ui->columnBrowser;
    m_tableView = m_ui->searchTableView;
    initializeToolbar(window);

    window->setMinimumSize(300, 200);
    window->resize(content->size());
    // Centring needs the final size, so it follows the resize. On an available area of 1920 by
    // 1040 at the origin, a window of 800 by 600 gets (959, 519) - (399, 299) = (560, 220). A
    // saved frame, if there is one, replaces this position below.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    // A new window takes the frame the last one closed with.
    window->setObjectName(HCMainWindowAutosaveName);
    const QByteArray frame = UserDefaults::standardUserDefaults().dataForKey(windowFrameKey());
    if (!frame.isEmpty())
        window->restoreGeometry(frame);
    // The default size, or a frame saved on a larger screen or at a smaller
    // scale, may not fit this screen.
    HCFitWindowToScreen(window);

    // Runs before the window has been returned to the caller, so set-up code reached from here
    // must not count on isWindowLoaded() or window().
    windowDidLoad();
    return window;
}

void HCMainWinController::windowDidLoad()
{
    HCDocument* doc = archiveDocument();
    const bool renamable = doc && doc->areFilesRenamable();

    // One formatter serves the icon, list and search views; the column browser has its own.
    m_iconFormatter = new HCNameEditFormatter(this);
    m_browserFormatter = new HCNameEditFormatter(this);
    m_iconView->setFormatter(m_iconFormatter);
    m_iconView->setEditable(renamable);
    makeListPrefsView(nullptr);
    m_outlineView->setFormatter(m_iconFormatter);
    m_outlineView->setEditable(renamable);

    m_browser->setFormatter(m_browserFormatter);
    m_browser->setEditable(renamable);
    auto* cell = new HCBrowserCell;
    cell->setLineBreakMode(VALineBreakByTruncatingMiddle);
    m_browser->setCellPrototype(cell);

    m_tableView->setTableColumns({{HCNameKey, tr("Name"), 220}, {HCFullNameKey, tr("Path"), 0}});
    m_tableView->setTextElideMode(Qt::ElideMiddle);
    // Only the name can be edited in place; the path column is there to be read. The column is
    // addressed by its key, so the columns are set first.
    m_tableView->setColumnEditable(HCNameKey, renamable);
    m_tableView->setFormatter(m_iconFormatter);

    // The view is handed on as the sender, which tells extractAndOpenAction() where the double
    // click was made.
    auto open = [this](QWidget* view) { extractAndOpenAction(view); };
    connect(m_iconView, &HCIconView::doubleAction, this, open);
    connect(m_outlineView, &HCOutlineView::doubleAction, this, open);
    connect(m_tableView, &HCTableView::doubleAction, this, open);
    connect(m_browser, &VABrowser::doubleAction, this, [this](VABrowser* browser) { extractAndOpenAction(browser); });
    connect(m_iconView, &HCIconView::deleteRequested, this, &HCMainWinController::deleteAction);
    connect(m_outlineView, &HCOutlineView::deleteRequested, this, &HCMainWinController::deleteAction);
    connect(m_tableView, &HCTableView::deleteRequested, this, &HCMainWinController::deleteAction);
    connect(m_browser, &HCBrowser::deleteRequested, this, &HCMainWinController::deleteAction);

    // The status line keeps its height whether the buttons show or not.
    for (QWidget* button : {static_cast<QWidget*>(m_ui->progressInfoButton), static_cast<QWidget*>(m_ui->cancelButton)}) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        button->hide();
    }
    m_ui->progressRow->hide();
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { cancelAction(m_ui->cancelButton); });
    connect(m_ui->progressInfoButton, &QToolButton::clicked, this,
            [this] { toggleProgressInfoAction(m_ui->progressInfoButton); });

    // The timer is prepared but not started here. One second after a start it calls activateApp()
    // once.
    m_activateTimer = new Timer(this);
    m_activateTimer->setSingleShot(true);
    m_activateTimer->setInterval(1000);
    connect(m_activateTimer, &Timer::timeout, this, &HCMainWinController::activateApp);

    // The views of a large archive take a while: the opening window that
    // still shows is served between them, and once its Cancel was clicked
    // the rest is left undone, as the window goes unshown. Nothing observed
    // reaches the window while it is served, before its making is done.
    if (!serveOpening())
        return;
    m_iconView->setDataSource(this);
    m_outlineView->setDataSource(this);
    m_tableView->setDataSource(this);
    if (!serveOpening())
        return;
    m_browser->setPromisedFilesFolder(SupportFolder::temporaryFolder(QStringLiteral("tempApp")));
    // The delegate loads the first column: with the preferences' row height
    // already set, it is loaded once, not again for each column setting.
    m_browser->setRowHeight(columnRowHeight());
    m_browser->setDelegate(this);
    if (!serveOpening())
        return;
    // These three keep their order: the first gives m_currentDirectory its folder, and
    // updateWindow() shows that folder in the icon view.
    registerNotificationObservers();
    registerDragTypes();
    updateWindow();
}

bool HCMainWinController::serveOpening()
{
    HCDocument* doc = archiveDocument();
    // True means carry on. Without a document no opening can be cancelled, so that counts as true
    // as well.
    return !doc || doc->serveOpening();
}

bool HCMainWinController::eventFilter(QObject* watched, QEvent* event)
{
    // Once the window is up: a model opened at a later volume of a set
    // reports it with its own notification.
    if (event->type() == QEvent::Show && !m_isWarningCheckedOnOpen && isWindowLoaded() && watched == window())
        QTimer::singleShot(0, this, [this] {
            // The check waits for the event loop, so the show event is dealt with first. Several
            // show events may each queue a call before the first one runs, hence this second look
            // at the flag.
            if (m_isWarningCheckedOnOpen)
                return;
            m_isWarningCheckedOnOpen = true;
            if (HCDiskModel* disk = diskModel())
                disk->isWarningOnOpen();
        });
    return WindowController::eventFilter(watched, event);
}

void HCMainWinController::registerNotificationObservers()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (Document* doc = document()) {
        center.addObserver(this, HCDocumentDocTypeChangedNotification, doc,
                           [this](const Notification& note) { makeListPrefsView(&note); });
        center.addObserver(this, HCDocumentFileWrittenNotification, doc, [this](const Notification&) {
            registerNotificationObserversFromDocModels();
            updateRefreshedIcons();
        });
        // Workers must be gone before the document's models are.
        connect(doc, &Document::closed, this, [this] {
            // The search is told to end before the wait, so that waitForAll() is not left waiting
            // for a search still in progress.
            if (HCTreeModel* tree = treeModel())
                tree->setSearching(false);
            m_workers.waitForAll();
        });
    }
    // The preview column follows its preference and the width of its column.
    if (HCPrefsModel* prefs = preferences())
        center.addObserver(this, HCPrefsModelColumnPreviewShownChangedNotification, prefs,
                           [this](const Notification&) { updateColumnPreviewShown(); });
    center.addObserver(this, VAViewFrameDidChangeNotification, nullptr,
                       [this](const Notification& note) { viewFrameDidChange(note); });
    center.addObserver(this, HCDocControllerIconsRefreshedNotification, nullptr,
                       [this](const Notification&) { updateRefreshedIcons(); });
    registerViewOptionObservers();

    if (treeModel() && diskModel()) {
        registerNotificationObserversFromDocModels();
    } else {
        // Without both models there is no tree to take a root from. An empty folder named "/" is
        // used instead, so that the updaters have a current folder and HCRecord() has a record to
        // read.
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(QStringLiteral("/"));
        record->setName(QStringLiteral("/"));
        record->setLeaf(false);
        record->setInvisible(false);
        record->setInvisibleCount(0);
        record->setSizeNumber(0);
        record->setPackedNumber(0);
        m_currentDirectory = VFNode::treeNodeWithContent(std::move(record));
    }
}

void HCMainWinController::registerNotificationObserversFromDocModels()
{
    HCTreeModel* tree = treeModel();
    HCDiskModel* disk = diskModel();
    // Both models are needed. If one is missing, nothing is observed and the current folder stays
    // as it is.
    if (!tree || !disk)
        return;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, HCTreeModelShowInvisibleFilesChangedNotification, tree,
                       [this](const Notification&) { updateInvisibleFiles(); });
    center.addObserver(this, HCTreeModelFileArchivedNotification, tree,
                       [this](const Notification& note) { tempModelUpdater(note); });
    center.addObserver(this, HCTreeModelSearchResultUpdatedNotification, tree,
                       [this](const Notification& note) { updateSearchTableView(&note); });
    center.addObserver(this, HCTreeModelOverwriteInfoNotification, tree,
                       [this](const Notification& note) { showOverwriteSheet(note); });
    center.addObserver(this, HCTreeModelDefaultPreviewAppInfoNotification, tree,
                       [this](const Notification& note) { showDefaultPreviewAppSheet(note); });
    center.addObserver(this, HCDiskModelFileIOErrorNotification, disk,
                       [this](const Notification& note) { showInfoForFileIOError(note); });
    center.addObserver(this, HCDiskModelProcessWarningNotification, disk,
                       [this](const Notification& note) { showInfoForProcessWarning(note); });
    center.addObserver(this, HCDiskModelPasswordRequestedNotification, disk,
                       [this](const Notification& note) { showPasswordSheet(note); });
    center.addObserver(this, HCDiskModelOpenWarningNotification, disk,
                       [this](const Notification& note) { showOpenWarningSheet(note); });
    // Both models report status, so each gets its own observer, while progress is observed on the
    // disk model alone.
    for (QObject* model : {static_cast<QObject*>(tree), static_cast<QObject*>(disk)})
        center.addObserver(this, HCDocumentModelsStatusInfoChangedNotification, model,
                           [this](const Notification& note) { updateStatusInfo(&note); });
    center.addObserver(this, HCDocumentModelsProgressInfoChangedNotification, disk,
                       [this](const Notification& note) { updateProgressInfo(note); });
    // This method also runs after the document's file was written, and then too the current folder
    // goes back to the root.
    m_currentDirectory = VFNodePtr(tree->root());
}

void HCMainWinController::registerDragTypes()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The icon and list views share one pair of handlers. The column browser is not observed for
    // drags; it only registers the type it takes, file names.
    const auto entered = [this](const Notification& note) { viewDraggingEntered(note); };
    const auto exited = [this](const Notification& note) { viewDraggingExited(note); };
    center.addObserver(this, HCIconViewDraggingEnteredNotification, m_iconView, entered);
    center.addObserver(this, HCIconViewDraggingExitedNotification, m_iconView, exited);
    center.addObserver(this, VAOutlineViewDraggingEnteredNotification, m_outlineView, entered);
    center.addObserver(this, VAOutlineViewDraggingExitedNotification, m_outlineView, exited);
    m_iconView->setAcceptDrops(true);
    m_outlineView->setAcceptDrops(true);
    m_browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
}

void HCMainWinController::updateWindow()
{
    // The icon view's move to the current folder is the one move the history
    // does not record.
    updateIconsPrefsView();
    updateListPrefsView();
    updateTablePrefsView();
    updateBrowserIconView(nullptr);
    updateListOutlineView(nullptr);
    updateColumnPreviewShown();
    updateSearchTableView(nullptr);
    updateDocTreeTabView();
    updateStatusInfo(nullptr);
}

// Updaters ---------------------------------------------------------------------

void HCMainWinController::tempModelUpdater(const Notification& notification)
{
    m_outlineView->reloadData();
    HCTreeModel* tree = treeModel();
    if (!m_currentDirectoryName.isEmpty()) {
        // The folder is looked up by name because the node kept before may no longer be the one in
        // the tree. The name is cleared whether or not it was found, so it is tried once.
        if (tree)
            if (VFNode* found = tree->nodeForFullName(m_currentDirectoryName))
                m_currentDirectory = VFNodePtr(found);
        m_currentDirectoryName.clear();
    }
    // A current folder that left the tree gives way to its nearest ancestor.
    if (tree && m_currentDirectory) {
        QString fullName = HCRecord(m_currentDirectory.get())->fullName();
        // Comparing nodes, not just names, also catches another entry that has taken the old path.
        // If "/a/b/c" and "/a/b" are gone but "/a" is there, the name shrinks to "/a/b", which
        // finds nothing and sets the root for the moment, then to "/a", which is found and ends
        // the loop. Cutting "/a" leaves an empty string, which is turned into "/", so the loop
        // always comes to an end.
        while (tree->nodeForFullName(fullName) != m_currentDirectory.get() && fullName != QLatin1String("/")) {
            fullName = fullName.section(u'/', 0, -2);
            if (fullName.isEmpty())
                fullName = QStringLiteral("/");
            m_currentDirectory = VFNodePtr(tree->nodeForFullName(fullName));
            if (!m_currentDirectory)
                m_currentDirectory = VFNodePtr(tree->root());
        }
    }
    // Marks a move as made by the program, here as in setCurrentDirectory() and
    // backToCurrentDirectory(). It must be cleared again on each way out, so do not return between
    // the two assignments.
    m_isSyncDirectories = true;
    m_iconView->setExposedItem(m_currentDirectory.get());
    m_iconView->reloadData();
    m_isSyncDirectories = false;

    const VFNodePtr changed = notification.userInfo.value(QStringLiteral("node")).value<VFNodePtr>();
    const QString changedName = changed ? HCRecord(changed.get())->fullName() : QString();
    // Read before any column is reloaded, since a reload may change the selection that is compared
    // further down.
    const QString browserPath = m_browser->path();
    // Only the column that lists the changed folder is reloaded; the others keep their contents
    // and scroll position. Column 0 lists the root and so has the fixed path "/". If no column
    // shows the folder, nothing is reloaded.
    for (int column = 0; column <= m_browser->lastColumn(); ++column) {
        const QString path = column == 0 ? QStringLiteral("/") : m_browser->pathToColumn(column);
        if (path == changedName) {
            m_browser->reloadColumn(column);
            break;
        }
    }
    // The columns keep the row they had selected: an entry renamed there
    // (shown under its old name, or already under the new one) stays
    // selected under its new name, wherever that sorts, as it does in the
    // other views.
    if (const VFNodePtr renamed = std::exchange(m_renamedNode, {})) {
        const QString now = HCRecord(renamed.get())->fullName();
        // Renaming "/a/old" to "/a/new" moves the selection only if the browser stood on one of
        // these two paths before the reload and is not on the new one now. A selection elsewhere
        // is left alone. The exchange above has emptied m_renamedNode, so a later change does not
        // repeat this.
        if ((browserPath == m_renamedFrom || browserPath == now) && m_browser->path() != now)
            m_browser->setPath(now);
    }
    // The found entries may have been changed or removed, so the search is run again with the text
    // still in the field.
    if (m_isSearching) {
        m_tableView->reloadData();
        searchAction(m_searchField);
    }
}

void HCMainWinController::updateRefreshedIcons()
{
    m_iconView->reloadData();
    m_outlineView->reloadData();
    m_tableView->reloadData();
    reloadAllBrowserColumns();
}

void HCMainWinController::reloadAllBrowserColumns()
{
    // lastColumn() is asked on each pass, in case reloading one column changes how many there are.
    for (int column = 0; column <= m_browser->lastColumn(); ++column)
        m_browser->reloadColumn(column);
}

void HCMainWinController::updateInvisibleFiles()
{
    if (HCTreeModel* tree = treeModel())
        tree->sortChildrenOfNode(tree->root(), tree->isShowInvisibleFiles(), true);
    updateRefreshedIcons();
}

void HCMainWinController::updateSearchTableView(const Notification* notification)
{
    // Null stands for the first set-up, which applies the display options as well. A notification
    // brings only new results, so a reload is enough.
    if (!notification) {
        updateTableIconShown(nullptr);
        updateTableIconSize(nullptr);
        updateTableTextSize(nullptr);
        updateTableAlternatingRows(nullptr);
    }
    m_tableView->reloadData();
}

void HCMainWinController::updateDocTreeTabView()
{
    // Tabs are numbered from the icon view's type, so the order of the tabs in the form has to
    // match the order of the view types.
    const int tab = m_viewType - HCIconsViewType;
    selectTab(tab);
    // The icon view does not follow while another view is used for navigation:
    // setCurrentDirectory() leaves it alone. It catches up here, when its tab is shown.
    if (tab == 0 && m_iconView->exposedItem() != m_currentDirectory.get())
        m_iconView->setExposedItem(m_currentDirectory.get());
    else if (tab == 2)
        reloadAllBrowserColumns();
    validateToolbarSoon();
}

void HCMainWinController::selectTab(int index)
{
    // An index outside the tabs is ignored and the present tab stays.
    if (!m_docTreeTabView || index < 0 || index >= m_docTreeTabView->count())
        return;
    // An open rename ends, keeping its text, before its view goes away.
    if (index != m_docTreeTabView->currentIndex() && isWindowLoaded())
        NotificationCenter::defaultCenter().post(VAAbortEditingNotification, window());
    m_docTreeTabView->setCurrentIndex(index);
}

// Navigation -------------------------------------------------------------------

void HCMainWinController::setCurrentDirectory(VFNode* folder)
{
    if (!folder)
        return;
    HCUndoManager* history = undoManager();
    // The old folder is captured before m_currentDirectory changes. On the first call registration
    // is still off, so this step is dropped, and the lines below switch it on. Going from the root
    // to "/a" by set-up and then to "/a/b" therefore leaves one step, back to "/a".
    history->registerUndo([this, old = m_currentDirectory] { backToCurrentDirectory(old); });
    if (!history->isUndoRegistrationEnabled())
        history->enableUndoRegistration();

    m_isSyncDirectories = true;
    HCTreeModel* tree = treeModel();
    const bool isRoot = tree && folder == tree->root();
    const QString fullName = HCRecord(folder)->fullName();
    // Only the views that the user is not navigating in are brought along. From the icon view both
    // the list and the columns follow, from the list only the columns, and from the columns only
    // the list. Moving the active view as well would disturb what the user has just done there.
    if (m_viewType == HCIconsViewType || m_viewType == HCColumnsViewType) {
        if (!isRoot)
            m_outlineView->expandItem(folder);
    }
    if (m_viewType == HCIconsViewType || m_viewType == HCListViewType) {
        m_browser->setPath(fullName);
        m_browser->scrollColumnToVisible(m_browser->selectedColumn());
    }
    m_isSyncDirectories = false;
    m_currentDirectory = VFNodePtr(folder);
    // The folder kept across a cancel is not wanted once the user moved on.
    m_currentDirectoryName.clear();
    validateToolbarSoon();
}

void HCMainWinController::backToCurrentDirectory(VFNodePtr folder)
{
    // The folder captured before the first move may be null; there is nothing to go back to then.
    if (!folder)
        return;
    // The folder being left is registered in the same way, so this step can itself be reversed.
    undoManager()->registerUndo([this, old = m_currentDirectory] { backToCurrentDirectory(old); });
    m_isSyncDirectories = true;
    // If the icon view is not the one shown, updateDocTreeTabView() moves it later. The list and
    // the columns are moved below in every view type, unlike in setCurrentDirectory(), because
    // this step was not made in one of the views.
    if (m_viewType == HCIconsViewType)
        m_iconView->setExposedItem(folder.get());
    HCTreeModel* tree = treeModel();
    if (!tree || folder.get() != tree->root())
        m_outlineView->expandItem(folder.get());
    m_browser->setPath(HCRecord(folder.get())->fullName());
    m_browser->scrollColumnToVisible(m_browser->selectedColumn());
    m_isSyncDirectories = false;
    m_currentDirectory = folder;
    m_currentDirectoryName.clear();
    validateToolbarSoon();
}

// Window delegate --------------------------------------------------------------

bool HCMainWinController::isDocumentProcessing() const
{
    HCTreeModel* tree = treeModel();
    // Without a tree nothing can be in progress, and the window may close at once.
    return tree && tree->isProcessingDocument();
}

bool HCMainWinController::windowShouldClose()
{
    if (!isDocumentProcessing())
        return true;
    // The question does not block, so the close is refused for now. If the user confirms, the
    // answer's handler calls close().
    askBeforeClosing();
    return false;
}

void HCMainWinController::askBeforeClosing()
{
    // Further attempts to close while the question is open do not put up a second one.
    if (m_closeQuestion)
        return;
    QMessageBox* box = HCMakeAlert(
        window(), QMessageBox::Critical, tr("File I/O operation in progress"),
        tr("Halcyon is currently processing an archive. If you choose to close it, the processing will be cancelled."));
    QPushButton* cancelClose = box->addButton(tr("Cancel close"), QMessageBox::RejectRole);
    QPushButton* closeAnyway = box->addButton(tr("Close anyway"), QMessageBox::AcceptRole);
    box->setDefaultButton(cancelClose);
    m_closeQuestion = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, closeAnyway](QAbstractButton* button) {
        // Cleared before the answer is acted on, so that a later attempt to close can ask again.
        m_closeQuestion = nullptr;
        if (button == closeAnyway) {
            close();
        } else if (Application* app = Application::instance()) {
            // The close may be part of quitting the application. Keeping the window calls that
            // off; when the window does close, windowWillClose() has the document controller
            // decide instead.
            app->replyToApplicationShouldTerminate(false);
        }
    });
    box->open();
}

void HCMainWinController::windowWillClose()
{
    if (isWindowLoaded()) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // Saved while the window still exists, for loadWindow() to give to the next one. A window
        // that was never loaded has no frame to save.
        defaults.setObject(window()->saveGeometry(), windowFrameKey());
        defaults.synchronize();
    }
    // No worker starts from here on: not the pending search, nor one that a
    // change reported while waiting would start again.
    m_isClosingWindow = true;
    if (m_searchTimer)
        m_searchTimer->stop();
    // A search already running is told to end here, ahead of the waits at the end of this method.
    if (HCTreeModel* tree = treeModel())
        tree->setSearching(false);
    if (HCDocController* controller = HCDocController::sharedController())
        controller->decideToTerminate();
    // Posted before the document is closed below, so observers of a last window still find its
    // document open.
    NotificationCenter::defaultCenter().post(HCMainWindowDocumentWindowWillCloseNotification, this);
    // The window is handed to deleteLater() once this returns, and the event
    // rounds of any later wait for the workers would serve that. So the last
    // window closes its document here (which stops the document's operations
    // and waits for them), and every window waits for its own workers.
    Document* doc = document();
    // With two windows on one document, the first to close finds the other still listed and leaves
    // the document open; the second finds the list empty and closes it. The isClosed() check keeps
    // a document that is already closed from being closed again.
    if (doc && !doc->isClosed() && doc->windowControllers().isEmpty())
        doc->close();
    // Closing the document waits for the workers too, through the handler connected to its closed
    // signal. This call covers a window that leaves its document open.
    m_workers.waitForAll();
}

void HCMainWinController::activateApp()
{
    if (QWidget* w = window())
        w->activateWindow();
}
