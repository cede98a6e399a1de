#pragma once
// The archive window of one document. It holds no archive logic: it shows
// the document's entry tree in four views (icons, list, columns, search
// results), keeps the folder they show with its Back/Forward history, starts
// every operation on a worker thread of its own, and learns every result from
// the notifications of the document's models on the main thread. It is the
// data source and delegate of all four views.
//
// The class is split by purpose: this file's .cpp holds the set-up,
// notifications, navigation and window delegate; Commands the user commands
// and worker threads; Validation the menu validation; DataSources the views'
// answers and renames; Dragging the drags out and drops in; Sheets the
// questions and reports; Progress the status line and progress row.

#include "HCBrowser.h"
#include "HCDocument.h"
#include "HCIconView.h"
#include "HCOutlineView.h"
#include "HCTableView.h"
#include "HCTreeModel.h"
#include "HCUndoManager.h"
#include "HCViewPrefsPanes.h"
#include "HCViewSettings.h"
#include "HCWorkerThreads.h"
#include "VABrowserDelegate.h"
#include "VAToolbarDelegate.h"
#include "VAToolbarItem.h"
#include "WindowController.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>

#include <memory>

class HCDiskModel;
class HCEntryRecord;
struct HCMainToolbarControls;
class HCSegmentedControl;
class VAToolbar;
class HCMiddleTruncatingLabel;
class HCSheet;
class HCNameEditFormatter;
class HCPrefsModel;
class QAction;
class QCheckBox;
class QDialog;
class QComboBox;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QTimer;
class Timer;
class QToolButton;
namespace Ui {
class HCMainWindow;
class HCFolderSheet;
class HCParamsSheet;
class HCPasswordSheet;
class HCOverwriteSheet;
class HCSaveAccessory;
}

inline const QString HCMainWindowDocumentWindowWillCloseNotification = QStringLiteral("HCMainWindowDocumentWindowWillClose");
inline const QString HCMainWindowViewTypeChangedNotification = QStringLiteral("HCMainWindowViewTypeChanged");
inline const QString HCMainWindowListColumnArrayChangedNotification = QStringLiteral("HCMainWindowListColumnArrayChanged");
inline const QString HCMainWindowAutosaveName = QStringLiteral("HCMainWindow");

// View types; the tab of a view type is its value - HCIconsViewType.
inline constexpr int HCIconsViewType = 27702;
inline constexpr int HCListViewType = 27703;
inline constexpr int HCColumnsViewType = 27704;
inline constexpr int HCSearchViewType = 27705;

// Command tags.
inline constexpr int HCBackTag = 27700;
inline constexpr int HCForwardTag = 27701;
inline constexpr int HCExtractTag = 28000;
inline constexpr int HCExtractAllTag = 28001;
inline constexpr int HCAddTag = 28002;
inline constexpr int HCDeleteTag = 28003;
inline constexpr int HCRenameTag = 28004;
inline constexpr int HCExtractAndOpenTag = 28005;
inline constexpr int HCNewFolderTag = 28007;
inline constexpr int HCAddFoldersTag = 28008;
inline constexpr int HCFirstRecentTag = 28010;
inline constexpr int HCFirstFavoriteTag = 28020;
inline constexpr int HCLastFavoriteTag = 28039;
inline constexpr int HCGoToFolderTag = 28501;
inline constexpr int HCToggleHiddenTag = 29007;

// The marker of the contextual menu's "Other..." item.
inline const QString HCOpenWithOther = QStringLiteral("HCOpenWithOther");

class HCMainWinController : public WindowController,
                            public HCIconViewDataSource,
                            public HCIconViewPromisedFilesWriting,
                            public HCOutlineViewDataSource,
                            public HCTableViewDataSource,
                            public VABrowserDelegate,
                            public VABrowserPromisedFileTypesWriting,
                            public VABrowserPromisedFilesProviding,
                            public HCSaveAccessoryProvider,
                            public VAToolbarDelegate,
                            public VAToolbarItemValidation {
    Q_OBJECT
public:
    explicit HCMainWinController(QObject* parent = nullptr);
    ~HCMainWinController() override;

    // The document's parts; nullptr for a document that has no models (yet).
    HCDocument* archiveDocument() const;
    HCTreeModel* treeModel() const;
    HCDiskModel* diskModel() const;
    HCPrefsModel* preferences() const;

    // Views and state, for the window's other parts and for tests.
    QStackedWidget* docTreeTabView() const { return m_docTreeTabView; }
    HCIconView* browserIconView() const { return m_iconView; }
    HCOutlineView* listOutlineView() const { return m_outlineView; }
    HCBrowser* columnBrowser() const { return m_browser; }
    HCTableView* searchTableView() const { return m_tableView; }
    QString dateFormattingString() const { return m_dateFormattingString; }
    QLineEdit* searchTextField() const { return m_searchField; }
    HCMiddleTruncatingLabel* statusInfoTextField() const;
    QPushButton* cancelButton() const;
    int viewType() const { return m_viewType; }
    bool isSearching() const { return m_isSearching; }
    VFNode* currentDirectory() const { return m_currentDirectory.get(); }
    HCUndoManager* undoManager();
    HCWorkerThreads& workerThreads() { return m_workers; }

    QList<VFNodePtr> draggedNodes() const { return m_draggedNodes; }
    void setDraggedNodes(const QList<VFNodePtr>& nodes) { m_draggedNodes = nodes; }
    HCInsertParams archivingParams() const { return m_archivingParams; }
    void setArchivingParams(const HCInsertParams& params) { m_archivingParams = params; }
    void setCurrentDirectoryName(const QString& name) { m_currentDirectoryName = name; }

    // Navigation: makes the folder current and moves the other views to it,
    // recording the way back; and the way back itself, moving every view.
    void setCurrentDirectory(VFNode* folder);
    void backToCurrentDirectory(VFNodePtr folder);

    // The common end of every add: panels, the new folder and drops.
    void addChildren(const QStringList& paths, VFNode* parent, bool foldersOnly);

    // Worker entries.
    void extractNodesToDestination(const QString& destination);
    void extractAndOpen(const QString& application);

    // The folder that collects the selection, by view; also sets draggedNodes.
    QList<VFNodePtr> collectSelection(bool filesOnly);
    // The folder an add goes into.
    VFNode* targetFolderForAdd() const;
    int selectionCount() const;

public slots:
    void browseAction(QObject* sender);
    void viewAction(QObject* sender);
    void extractAction(QObject* sender);
    void extractAllAction(QObject* sender);
    void extractToAction(QObject* sender);
    void extractAndOpenAction(QObject* sender);
    void openWithAppAction(QObject* sender);
    void archiveNewAction(QObject* sender);
    void addFoldersAction(QObject* sender);
    void newFolderAction(QObject* sender);
    void goToFolderAction(QObject* sender);
    void goToEnclosingFolderAction(QObject* sender);
    void deleteAction(QObject* sender);
    void renameAction(QObject* sender);
    void toggleInvisibleFilesAction(QObject* sender);
    void cancelAction(QObject* sender);
    void searchAction(QObject* sender);
    void cancelSearch();
    bool validateMenuItem(QAction* item);
    void toolbarIconOnlyModeAction(QObject* sender);

    // Progress and status.
    void updateStatusInfo(const Notification* notification);
    void updateProgressInfo(const Notification& notification);
    void toggleProgressInfoAction(QObject* sender);

    // The new-archive accessory of the save panel.
    void archiveTypeAction();
    void tarCompressionAction();
    void dmgPasswordAction();
    void isoFileSystemAction();

public:
    // HCIconViewDataSource
    int iconViewNumberOfChildrenOfItem(HCIconView* view, VFNode* item) override;
    VFNode* iconViewChildOfItem(HCIconView* view, int index, VFNode* item) override;
    QString iconViewObjectValueForItem(HCIconView* view, VFNode* item) override;
    bool iconViewIsItemBrowsable(HCIconView* view, VFNode* item) override;
    QIcon iconViewImageForItem(HCIconView* view, VFNode* item) override;
    void iconViewSetObjectValue(HCIconView* view, const QString& value, VFNode* item) override;
    void iconViewExposedItemDidChange(const Notification& notification) override;

    // HCOutlineViewDataSource
    int outlineViewNumberOfChildrenOfItem(HCOutlineView* view, VFNode* item) override;
    VFNode* outlineViewChildOfItem(HCOutlineView* view, int index, VFNode* item) override;
    bool outlineViewIsItemExpandable(HCOutlineView* view, VFNode* item) override;
    QVariant outlineViewObjectValue(HCOutlineView* view, const QString& column, VFNode* item) override;
    QIcon outlineViewImageForItem(HCOutlineView* view, const QString& column, VFNode* item) override;
    void outlineViewSetObjectValue(HCOutlineView* view, const QString& value, const QString& column,
                                   VFNode* item) override;
    void outlineViewItemDidExpand(HCOutlineView* view, VFNode* item) override;
    void outlineViewItemDidCollapse(HCOutlineView* view, VFNode* item) override;
    void outlineViewColumnDidMove(HCOutlineView* view, int newIndex) override;
    void outlineViewColumnDidResize(HCOutlineView* view) override;

    // HCTableViewDataSource
    int numberOfRowsInTableView(HCTableView* view) override;
    VFNode* tableViewItemAtRow(HCTableView* view, int row) override;
    QVariant tableViewObjectValue(HCTableView* view, const QString& column, int row) override;
    QIcon tableViewImageForRow(HCTableView* view, const QString& column, int row) override;
    void tableViewSetObjectValue(HCTableView* view, const QString& value, const QString& column, int row) override;

    // The views' contextual menu, drags and drops.
    void viewNeedsUpdateForContextualMenu(QWidget* view, QMenu* menu) override;
    bool viewWritePromisedFileTypes(QWidget* view, const QList<VFNode*>& items, QStringList& types) override;
    QStringList viewNamesOfPromisedFiles(QWidget* view) override;
    QStringList viewNamesOfPromisedFilesDroppedAtDestination(QWidget* view, const QUrl& destination) override;
    Qt::DropAction viewValidateDrop(QWidget* view, const QDropEvent& info, VFNode* item, int childIndex) override;
    bool viewAcceptDrop(QWidget* view, const QDropEvent& info, VFNode* item, int childIndex) override;

    // VABrowserDelegate and its drag interfaces
    int browserNumberOfRowsInColumn(VABrowser* browser, int column) override;
    void browserWillDisplayCell(VABrowser* browser, VABrowserCellData& cell, int row, int column) override;
    Qt::DropAction browserValidateDrop(VABrowser* browser, const QDropEvent& info, int column, int row) override;
    bool browserAcceptDrop(VABrowser* browser, const QDropEvent& info, int column, int row) override;
    void browserSetObjectValue(VABrowser* browser, const QString& value, const QString& columnPath, int row) override;
    void browserPathDidChange(const Notification& notification) override;
    void viewNeedsUpdateForContextualMenu(VABrowser* browser, QMenu* menu) override;
    void viewDraggingEntered(const Notification& notification) override;
    void viewDraggingExited(const Notification& notification) override;
    bool browserWritePromisedFileTypes(VABrowser* browser, QStringList& types, const QModelIndexList& cells,
                                       int column) override;
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser* browser, const QUrl& destination) override;

public:
    // The toolbar (Toolbar.cpp) and its validation; validation runs soon
    // after every change its rules read.
    VAToolbar* toolbar() const;
    HCMainToolbarControls* toolbarControls() const;
    void validateToolbarItems();
    void validateToolbarSoon();
    QStringList toolbarAllowedItemIdentifiers(VAToolbar* toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(VAToolbar* toolbar) override;
    VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar* toolbar, const QString& identifier,
                                                bool willBeInserted) override;
    void toolbarWillAddItem(VAToolbar* toolbar, VAToolbarItem* item) override;
    void toolbarDidChangeVisibleStatus(const Notification& notification) override;
    void validateViewInToolbarItem(VAToolbarItem* item) override;
    std::optional<bool> validateToolbarItem(VAToolbarItem* item) override;

public:
    // View options (ViewOptions.cpp). The panes belong to this window; the
    // view-options panel borrows them while this window is the main one. They
    // are made when first asked for: until then nobody sees them.
    QStackedWidget* viewPrefsTabView() const { return viewPrefsPanes().viewPrefsTabView; }
    const HCViewPrefsPanes& viewPrefsPanes() const;
    // The list pane's column check boxes, rebuilt for each document type.
    QWidget* listColumnOptionMatrix() const
    {
        viewPrefsPanes();
        return m_listColumnMatrix;
    }
    // This window's own settings, and the row settings in force for drawing.
    const HCIconsViewSettings& iconsSettings() const { return m_icons; }
    const HCRowViewSettings& listSettings() const { return m_list; }
    const HCRowViewSettings& tableSettings() const { return m_table; }
    const HCRowViewSettings& listSettingsInEffect() const { return m_lInEffect; }
    const HCRowViewSettings& tableSettingsInEffect() const { return m_tInEffect; }

    // The panes' actions; each reads its control.
    void iconsAllWindowsAction(int tag);
    void iconsIconSizeAction();
    void iconsTextSizeAction();
    void iconsLabelPositionAction(int tag);
    void iconsBackgroundAction(int tag);
    void iconsBackgroundColourAction(const QColor& colour);
    // Asks for a picture in a panel; the answer is written when it comes.
    void iconsBackgroundPictureAction();
    void listAllWindowsAction(int tag);
    void listIconShownAction();
    void listIconSizeAction(int tag);
    void listTextSizeAction();
    void listUseAlternatingAction();
    void toggleColumnAction(QCheckBox* cell);
    void tableAllWindowsAction(int tag);
    void tableIconShownAction();
    void tableIconSizeAction(int tag);
    void tableTextSizeAction();
    void tableUseAlternatingAction();

    // Updaters: with a preference's notification they apply the preference,
    // with none this window's own setting.
    void updateIconsIconSize(const Notification* notification);
    void updateIconsTextSize(const Notification* notification);
    void updateIconsLabelPosition(const Notification* notification);
    void updateIconsBackgroundColour(const Notification* notification);
    void updateListIconShown(const Notification* notification);
    void updateListIconSize(const Notification* notification);
    void updateListTextSize(const Notification* notification);
    void updateListAlternatingRows(const Notification* notification);
    void updateTableIconShown(const Notification* notification);
    void updateTableIconSize(const Notification* notification);
    void updateTableTextSize(const Notification* notification);
    void updateTableAlternatingRows(const Notification* notification);
    void updateColumnTextSize();
    // The column view's row height for the preferences' text size.
    qreal columnRowHeight() const;
    void updateColumnIconShown();
    // The panes show the preferences.
    void updateIconsPrefsView();
    void updateListPrefsView();
    void updateTablePrefsView();
    void makeListPrefsView(const Notification* notification);
    void makeListColumnMatrix();
    // The panes, made on the first call.
    HCViewPrefsPanes& panes();
    void updateListTableColumns(const Notification* notification);
    void updateBrowserIconView(const Notification* notification);
    void updateListOutlineView(const Notification* notification);

public:
    // HCSaveAccessoryProvider
    QWidget* saveAccessoryView() override;
    void setSavePanelOkButton(QPushButton* button) override;
    QVariantMap newArchiveParameters() const override;

    // The question sheets, made on first use; and whether the window may
    // begin one now.
    HCSheet* paramsSheet();
    HCSheet* passwordSheet();
    HCSheet* overwriteSheet();
    bool isKeyWindow() const;
    // Selects the pop-up's item whose data is the tag, if there is one.
    static void selectItemWithData(QComboBox* box, int data);

protected:
    QWidget* loadWindow() override;
    void windowDidBecomeKey() override;
    bool windowShouldClose() override;
    void windowWillClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // True while the document's tree model runs an operation.
    virtual bool isDocumentProcessing() const;

public:
    // The question shown while a close waits for running work, or nullptr.
    QMessageBox* closeQuestion() const { return m_closeQuestion; }
    // A window-modal panel or question is up.
    bool hasAttachedSheet() const;

private:
    // Set-up.
    void windowDidLoad();
    // Serves the document's opening window between the steps of the set-up;
    // false once the opening was cancelled there.
    bool serveOpening();
    void makeToolbarControls();
    HCSegmentedControl* makeSegmentedControl(const QSize& frame, const QList<QPair<QString, int>>& segments,
                                             int trackingMode, void (HCMainWinController::*action)(QObject*));
    void initializeToolbar(QMainWindow* window);
    void observeModelsForValidation();
    void registerNotificationObservers();
    void registerNotificationObserversFromDocModels();
    void registerDragTypes();
    void updateWindow();
    void saveTableColumns();
    // View options.
    void copyViewSettingsFromPreferences();
    void connectViewPrefsPanes();
    void registerViewOptionObservers();
    void setBackgroundPicture(const QString& path);
    void updateColumnOptionMatrix();

    // Updaters.
    void tempModelUpdater(const Notification& notification);
    void updateRefreshedIcons();
    void updateInvisibleFiles();
    // With none it first applies this window's search-table settings.
    void updateSearchTableView(const Notification* notification);
    void updateDocTreeTabView();
    void reloadAllBrowserColumns();
    // The column view's preview column.
    void updateColumnPreviewShown();
    void viewFrameDidChange(const Notification& notification);
    QStringList previewValueStrings(VFNode* node) const;
    QStringList previewAttrStrings() const;
    QString previewValue(const HCEntryRecord* record, const QString& key) const;
    void selectTab(int index);

    // Window delegate.
    void askBeforeClosing();

    // Commands.
    // False when there is no tree or the window is closing.
    bool startWorker(std::function<void(HCTreeModel*)> work);
    void workerDidEnd();
    // The add request of archivingParams; the warnings it gives on the way
    // speak of adding.
    void startAddWorker();
    void showExtractPanel();
    void showFolderSheet(bool newFolder);
    void folderPerformAction(int tag);
    void folderSheetDidEnd(int returnCode);
    VFNode* folderForTypedText(const QString& text) const;
    void commitRename(VFNode* node, const QString& value, bool guardEditedItem);
    void setEditedItem(VFNode* item);
    void showAlert(const QString& title, const QString& message);
    void activateApp();

    // Sheets (questions from the workers and reports).
    void showArchivingParamsSheet();
    void beginParamsSheet();
    void beginPendingSheetsSoon();
    void compressionLevelAction();
    void usesPasswordAction();
    void confirmParamsAction();
    void askSheetDidEnd(int returnCode);
    void controlTextDidChange(QLineEdit* field);
    void controlDidFailToValidate(QLineEdit* field);
    void confirmPassword(int tag);
    void passwordSheetDidEnd(int returnCode);
    void overwriteAction(int tag);
    void overwriteSheetDidEnd(int returnCode);
    void chooseApplicationToOpen(const QString& file);
    // The panel that picks an application; `chosen` runs with it on OK.
    void runApplicationPanel(std::function<void(const QString&)> chosen);

    void applyArchiveType(const QString& type, const QString& extension, int tab, bool selectTab);
    void accessoryTextDidChange(QLineEdit* field);
    void accessoryDidFailToValidate(QLineEdit* field);
    bool isSavePanelOkAllowed() const;
    void updateSavePanelOkButton();
    void showOverwriteSheet(const Notification& notification);
    void showPasswordSheet(const Notification& notification);
    void showInfoForFileIOError(const Notification& notification);
    void showInfoForProcessWarning(const Notification& notification);
    void showOpenWarningSheet(const Notification& notification);
    void showDefaultPreviewAppSheet(const Notification& notification);
    void setViewsEditable(bool editable);

    // Tree answers.
    VFNode* folderOf(VFNode* item) const;
    int visibleCount(VFNode* folder) const;
    VFNode* nodeForFullName(const QString& fullName) const;
    VFNode* browserColumnNode(VABrowser* browser, int column) const;
    VFNode* dropTarget(VFNode* folder, int childIndex, int visibleRows) const;
    bool acceptsDropsFrom(const QDropEvent& info) const;
    QString formattedValue(const QVariant& value, const QString& key) const;

    std::unique_ptr<Ui::HCMainWindow> m_ui;
    std::unique_ptr<Ui::HCFolderSheet> m_folderUi;
    std::unique_ptr<Ui::HCParamsSheet> m_paramsUi;
    std::unique_ptr<Ui::HCPasswordSheet> m_passwordUi;
    std::unique_ptr<Ui::HCOverwriteSheet> m_overwriteUi;
    std::unique_ptr<Ui::HCSaveAccessory> m_accessoryUi;
    QPointer<HCSheet> m_paramsSheet;
    QPointer<HCSheet> m_passwordSheet;
    QPointer<HCSheet> m_overwriteSheet;
    QPointer<QWidget> m_saveAccessoryView;
    QPointer<QPushButton> m_savePanelOkButton;
    std::unique_ptr<HCUndoManager> m_undoManager;
    HCWorkerThreads m_workers;
    QString m_dateFormattingString;

    QPointer<QStackedWidget> m_docTreeTabView;
    QPointer<HCIconView> m_iconView;
    QPointer<HCOutlineView> m_outlineView;
    QPointer<HCBrowser> m_browser;
    QPointer<HCTableView> m_tableView;
    QPointer<QLineEdit> m_searchField;
    QPointer<QDialog> m_folderSheet;
    QPointer<QMessageBox> m_closeQuestion;
    Timer* m_searchTimer = nullptr;
    std::unique_ptr<HCMainToolbarControls> m_toolbarControls;
    QPointer<VAToolbar> m_toolbar;
    QTimer* m_validateTimer = nullptr;
    QList<QObject*> m_validationModels;
    Timer* m_activateTimer = nullptr;
    HCNameEditFormatter* m_iconFormatter = nullptr;
    HCNameEditFormatter* m_browserFormatter = nullptr;
    HCNameEditFormatter* m_folderFormatter = nullptr;

    // View options: the panes, this window's own settings and those in force.
    HCViewPrefsPanes m_panes;
    QPointer<QWidget> m_listColumnMatrix;
    HCIconsViewSettings m_icons;
    HCRowViewSettings m_list;
    HCRowViewSettings m_table;
    HCRowViewSettings m_lInEffect;
    HCRowViewSettings m_tInEffect;

    QList<VFNodePtr> m_draggedNodes;
    HCInsertParams m_archivingParams;
    int m_viewType = HCColumnsViewType;
    int m_presearchViewType = HCColumnsViewType;
    bool m_isSearching = false;
    bool m_isClosingWindow = false;
    bool m_isUpdatingTableColumns = false;
    bool m_isSyncDirectories = false;
    bool m_isWarningCheckedOnOpen = false;
    // Adds that started and whose end has not yet reached the window.
    int m_addsRunning = 0;
    // The entry of the running rename and its full name before.
    VFNodePtr m_renamedNode;
    QString m_renamedFrom;
    bool m_folderSheetIsNewFolder = false;
    // Question sheets waiting for the window to become active.
    bool m_showAskSheet = false;
    bool m_shPassSheet = false;
    bool m_shOverwriteSheet = false;
    bool m_overwriteSkipsOnly = false;
    VFNodePtr m_currentDirectory;
    QString m_currentDirectoryName;
    VFNodePtr m_editedItem;
};
