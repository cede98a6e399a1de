// The user's commands. Each collects the entries of the current view, asks
// for what it still needs and starts one worker thread into the tree model;
// the results come back as the models' notifications.
#include "HCMainWinController.h"

#include "Application.h"
#include "HCAlert.h"
#include "HCBrowser.h"
#include "HCDocument.h"
#include "HCNameEditFormatter.h"
#include "HCOpenPanel.h"
#include "HCPrefsModel.h"
#include "HCSheet.h"
#include "SupportFolder.h"
#include "VABrowserCellData.h"
#include "VABrowserExceptions.h"
#include "ui_HCFolderSheet.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTemporaryDir>

namespace {
// Menu actions carry their tag through menuTag, other senders in a dynamic "tag" property. A null
// sender, or one without the property, gives 0.
int tagOf(QObject* sender)
{
    if (auto* action = qobject_cast<QAction*>(sender))
        return menuTag(action);
    return sender ? sender->property("tag").toInt() : 0;
}

// The root already ends in a slash, so it needs its own case: "/" and "a" give "/a", while "/docs"
// and "a" give "/docs/a".
QString joinedFullName(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") || folder.isEmpty() ? u'/' + name : folder + u'/' + name;
}

// The walk starts at the parent, so a node that is itself in the set does not count as its own
// ancestor. The node must not be null.
bool hasAncestorIn(const VFNode* node, const QSet<const VFNode*>& nodes)
{
    for (const VFNode* up = node->parent(); up; up = up->parent())
        if (nodes.contains(up))
            return true;
    return false;
}

// Keeps only the nodes none of whose ancestors is among `candidates`.
QList<VFNodePtr> withoutDescendants(const QList<VFNode*>& nodes, const QList<VFNode*>& candidates)
{
    // With /a, /a/b and /c as both nodes and candidates, /a/b is dropped because /a covers it, and
    // /a and /c stay in their order. The set keeps each ancestor lookup cheap.
    const QSet<const VFNode*> all(candidates.cbegin(), candidates.cend());
    QList<VFNodePtr> kept;
    for (VFNode* node : nodes)
        if (node && !hasAncestorIn(node, all))
            kept << VFNodePtr(node);
    return kept;
}

// Only names the folder; the callers here run mkpath on it before they put anything into it.
QString scratchFolder()
{
    return SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
}
}  // namespace

// Threads -------------------------------------------------------------------------

bool HCMainWinController::startWorker(std::function<void(HCTreeModel*)> work)
{
    // False means that nothing was started: there is no tree, or the window is closing. Callers
    // that keep count of running work must look at the result.
    HCTreeModel* tree = treeModel();
    if (!tree || m_isClosingWindow)
        return false;
    // A cancel that came as the last operation ended was meant for it, not
    // for this one.
    if (HCDocument* doc = archiveDocument(); doc && !tree->isProcessingDocument())
        doc->setCancelling(false);
    // The work runs on another thread, so it must hold copies of what it needs rather than read
    // the controller's members. The end is reported through a queued call, which brings
    // workerDidEnd back to this object's thread.
    m_workers.start([this, tree, work = std::move(work)] {
        work(tree);
        QMetaObject::invokeMethod(this, &HCMainWinController::workerDidEnd, Qt::QueuedConnection);
    });
    return true;
}

void HCMainWinController::workerDidEnd()
{
    // The commands it offers change when the work ends.
    validateToolbarSoon();
    // A close that waited on the question goes ahead once nothing is left to
    // cancel: the question no longer says what is true.
    if (m_closeQuestion && !isDocumentProcessing()) {
        // The member is cleared and the box disconnected before it is hidden, so that its closing
        // signals cannot reach this window as if the user had answered. deleteLater leaves the box
        // alive until control is back in the event loop.
        QMessageBox* question = std::exchange(m_closeQuestion, nullptr);
        question->disconnect(this);
        question->hide();
        question->deleteLater();
        close();
    }
}

void HCMainWinController::startAddWorker()
{
    // An add refused because another operation runs leaves that one's
    // warnings as they are.
    HCTreeModel* tree = treeModel();
    // Noted before the worker starts, because afterwards the tree may already be processing this
    // very add.
    const bool adds = tree && !tree->isProcessingDocument();
    // The parameters are copied into the worker, so a later add that overwrites m_archivingParams
    // does not change this one.
    const bool started = startWorker([this, params = m_archivingParams, adds](HCTreeModel* model) {
        model->insertChildrenWithParams(params);
        // Behind every warning the add posted on its way.
        if (adds)
            QMetaObject::invokeMethod(this, [this] { --m_addsRunning; }, Qt::QueuedConnection);
    });
    // Counting up after the start is in time: the matching decrement is queued to this object's
    // thread and cannot run before this method has returned.
    if (started && adds)
        ++m_addsRunning;
}

// Works on m_draggedNodes, so the caller must have filled it. The list is copied into the worker,
// and a new selection does not alter an extraction already under way.
void HCMainWinController::extractNodesToDestination(const QString& destination)
{
    startWorker([nodes = m_draggedNodes, destination](HCTreeModel* tree) {
        tree->extractNodesToDestination(nodes, destination);
    });
}

void HCMainWinController::extractAndOpen(const QString& application)
{
    startWorker([nodes = m_draggedNodes, application](HCTreeModel* tree) {
        tree->extractNodesOpenWithApp(nodes, application);
    });
}

// Collecting -----------------------------------------------------------------------

QList<VFNodePtr> HCMainWinController::collectSelection(bool filesOnly)
{
    QList<VFNode*> picked;
    // With a folder and a file inside it both selected, the folder brings the file along, so the
    // file is dropped. A files-only list has no folders and needs no such step.
    bool dropDescendants = !filesOnly;
    switch (m_viewType) {
    case HCIconsViewType:
        for (int index : m_iconView->selectedIconIndexes())
            picked << m_iconView->itemAtIndex(index);
        dropDescendants = false;
        break;
    case HCListViewType:
        picked = m_outlineView->selectedItems();
        break;
    case HCColumnsViewType: {
        const int column = m_browser->selectedColumn();
        // Cells know only their own names, so the path is built from the column's folder: "a.txt"
        // in a column showing /docs/old becomes /docs/old/a.txt. As all the cells share that
        // folder, none can lie inside another, and the check for descendants is left out.
        const QString folder = column <= 0 ? QStringLiteral("/") : m_browser->pathToColumn(column);
        for (const QModelIndex& cell : m_browser->selectedCells())
            if (VABrowserCellData* data = VABrowser::cellForIndex(cell))
                picked << nodeForFullName(joinedFullName(folder, data->stringValue));
        dropDescendants = false;
        break;
    }
    // Search results can come from different depths, a folder along with files inside it, so
    // dropDescendants keeps its starting value here.
    case HCSearchViewType:
        for (int row : m_tableView->selectedRows())
            picked << tableViewItemAtRow(m_tableView, row);
        break;
    }
    // Names that no longer lead to a node leave null entries; they must go before the filter below
    // reads each node's record.
    picked.removeAll(nullptr);
    if (filesOnly)
        picked.removeIf([](const VFNode* node) { return !HCRecord(node)->isLeaf(); });
    QList<VFNodePtr> nodes;
    if (dropDescendants) {
        nodes = withoutDescendants(picked, picked);
    } else {
        for (VFNode* node : picked)
            nodes << VFNodePtr(node);
    }
    // The list is kept as well as returned, since extracting and deleting read m_draggedNodes
    // later, once a panel or question has been answered. An empty selection replaces the former
    // list too.
    m_draggedNodes = nodes;
    return nodes;
}

// Counts what is marked in the view. collectSelection may return fewer, as it drops nulls and, in
// some views, entries inside selected folders.
int HCMainWinController::selectionCount() const
{
    switch (m_viewType) {
    case HCIconsViewType:
        return m_iconView->numberOfSelectedIcons();
    case HCListViewType:
        return m_outlineView->numberOfSelectedRows();
    case HCColumnsViewType:
        return int(m_browser->selectedCells().size());
    case HCSearchViewType:
        return m_tableView->numberOfSelectedRows();
    }
    return 0;
}

// Finds the folder that new entries go into: the selected folder, or the folder holding the
// selected file. Without a usable selection, and in the search view, it is the root. The result
// can be null, which addChildren turns away.
VFNode* HCMainWinController::targetFolderForAdd() const
{
    HCTreeModel* tree = treeModel();
    if (!tree)
        return m_currentDirectory.get();
    VFNode* root = tree->root();
    // An empty archive offers nothing to select, so the view need not be asked.
    if (!root || root->numberOfChildren() == 0)
        return root;
    switch (m_viewType) {
    case HCIconsViewType:
        return m_iconView->exposedItem() ? m_iconView->exposedItem() : root;
    case HCListViewType: {
        VFNode* item = m_outlineView->selectedItems().value(0);
        if (!item)
            return root;
        return HCRecord(item)->isLeaf() ? item->parent() : item;
    }
    case HCColumnsViewType: {
        if (m_browser->selectedCells().isEmpty())
            return root;
        const int column = m_browser->selectedColumn();
        // With folder "docs" selected in the first column the path starts as "/" and becomes
        // "/docs". With a file selected it stays at the column's folder.
        QString path = column <= 0 ? QStringLiteral("/") : m_browser->pathToColumn(column);
        const VABrowserCellData* cell = VABrowser::cellForIndex(m_browser->selectedCell());
        if (cell && !cell->leaf)
            path = joinedFullName(path, cell->stringValue);
        VFNode* folder = tree->nodeForFullName(path);
        return folder ? folder : root;
    }
    }
    return root;
}

// Navigation commands ----------------------------------------------------------

void HCMainWinController::browseAction(QObject* sender)
{
    if (m_isSearching) {
        {
            // Clearing the field would otherwise send its change signals; cancelSearch is called
            // directly instead. The inner block lifts the blocking again before that call.
            const QSignalBlocker quiet(m_searchField);
            m_searchField->clear();
        }
        cancelSearch();
    }
    // The history of visited folders is held by the undo manager, so going back is an undo and
    // going forward a redo.
    switch (tagOf(sender)) {
    case HCBackTag:
        undoManager()->undo();
        break;
    case HCForwardTag:
        undoManager()->redo();
        break;
    default:
        break;
    }
}

void HCMainWinController::viewAction(QObject* sender)
{
    int type = m_viewType;
    // The controller passes itself as sender when a search starts or ends. The view then follows
    // from m_isSearching, so searchAction and cancelSearch must set that flag before they call.
    if (sender == this) {
        type = m_isSearching ? HCSearchViewType : m_presearchViewType;
    } else {
        if (m_isSearching) {
            // Lowered before cancelSearch, which would otherwise call back into this method and
            // switch to the view used before the search instead of the one just chosen.
            m_isSearching = false;
            const QSignalBlocker quiet(m_searchField);
            m_searchField->clear();
            cancelSearch();
        }
        type = tagOf(sender);
    }
    if (type < HCIconsViewType || type > HCSearchViewType)
        return;
    m_viewType = type;
    updateDocTreeTabView();
    NotificationCenter::defaultCenter().post(HCMainWindowViewTypeChangedNotification, this);
}

void HCMainWinController::searchAction(QObject* /*sender*/)
{
    const QString query = m_searchField ? m_searchField->text() : QString();
    if (query.isEmpty()) {
        cancelSearch();
        return;
    }
    HCTreeModel* tree = treeModel();
    if (!tree)
        return;
    // Results of the former query are cleared first, so they do not stand under the new one while
    // it runs.
    tree->updateSearchResults(nullptr);
    if (!m_isSearching) {
        // Remembered only when a search begins. Doing so on each changed query would store the
        // search view itself, and cancelSearch would have no view to return to.
        m_presearchViewType = m_viewType;
        m_isSearching = true;
        viewAction(this);
    }
    // The ticket is drawn here, before the worker starts, so tickets follow the order in which
    // queries were entered and not the order in which threads get to run.
    const HCTreeModel::SearchTicket ticket = tree->beginSearch();
    startWorker([query, ticket](HCTreeModel* model) { model->searchForQuery(query, ticket); });
}

void HCMainWinController::cancelSearch()
{
    if (m_isSearching) {
        // The flag goes down first because viewAction reads it to choose m_presearchViewType. When
        // no search view is up, only the model is told.
        m_isSearching = false;
        viewAction(this);
    }
    if (HCTreeModel* tree = treeModel())
        tree->setSearching(false);
}

// Text with a leading slash is a full path; other text is taken from the current folder. In /docs,
// "old" means /docs/old and "/old" means /old. A file or an unknown path gives null.
VFNode* HCMainWinController::folderForTypedText(const QString& text) const
{
    const QString fullName = text.startsWith(u'/')
        ? text
        : joinedFullName(m_currentDirectory ? HCRecord(m_currentDirectory.get())->fullName() : QStringLiteral("/"), text);
    VFNode* node = nodeForFullName(fullName);
    return node && !HCRecord(node)->isLeaf() ? node : nullptr;
}

void HCMainWinController::goToEnclosingFolderAction(QObject*)
{
    HCTreeModel* tree = treeModel();
    if (!tree || !m_currentDirectory || m_currentDirectory.get() == tree->root())
        return;
    VFNode* parent = m_currentDirectory->parent();
    if (!parent || parent == tree->root())
        return;
    backToCurrentDirectory(VFNodePtr(parent));
}

void HCMainWinController::toggleInvisibleFilesAction(QObject*)
{
    if (HCTreeModel* tree = treeModel())
        tree->setShowInvisibleFiles(!tree->isShowInvisibleFiles());
}

// The folder sheet -------------------------------------------------------------

void HCMainWinController::newFolderAction(QObject*)
{
    showFolderSheet(true);
}

void HCMainWinController::goToFolderAction(QObject*)
{
    showFolderSheet(false);
}

void HCMainWinController::showFolderSheet(bool newFolder)
{
    // The sheet is built once and serves both commands. The connections belong in this block,
    // since making them at each opening would run their handlers several times per click.
    if (!m_folderSheet) {
        m_folderUi = std::make_unique<Ui::HCFolderSheet>();
        m_folderSheet = new QDialog(window());
        m_folderUi->setupUi(m_folderSheet);
        m_folderSheet->setWindowModality(Qt::WindowModal);
        m_folderFormatter = new HCNameEditFormatter(this);
        HCNameEditFormatter::follow(m_folderUi->folderTextField);
        connect(m_folderUi->folderTextField, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_folderUi->folderResultTextField->hide();
            m_folderUi->folderActionButton->setEnabled(!text.isEmpty());
        });
        // The tag is read at the click, not when connecting, because each opening of the sheet may
        // give the button another one.
        connect(m_folderUi->folderActionButton, &QPushButton::clicked, this,
                [this] { folderPerformAction(m_folderUi->folderActionButton->property("tag").toInt()); });
        connect(m_folderUi->folderCancelButton, &QPushButton::clicked, this, [this] { folderPerformAction(0); });
        connect(m_folderSheet, &QDialog::rejected, this, [this] { folderSheetDidEnd(0); });
    }
    m_folderSheetIsNewFolder = newFolder;
    m_folderUi->folderTitleTextField->setText(newFolder ? tr("Type name for new folder in archive:")
                                                        : tr("Go to folder:"));
    // The name formatter applies to new folders only; text for going to a folder may be a whole
    // path and is checked by folderForTypedText when the button is pressed.
    m_folderUi->folderTextField->setValidator(newFolder ? m_folderFormatter : nullptr);
    m_folderUi->folderTextField->clear();
    // Clearing a field that is already empty sends no textChanged, so the message and the button
    // are reset by hand here.
    m_folderUi->folderResultTextField->hide();
    m_folderUi->folderActionButton->setText(newFolder ? tr("Add") : tr("Go"));
    m_folderUi->folderActionButton->setProperty("tag", newFolder ? HCNewFolderTag : HCGoToFolderTag);
    m_folderUi->folderActionButton->setEnabled(false);
    HCSheet::focusFirstField(m_folderSheet);
    m_folderSheet->open();
}

void HCMainWinController::folderPerformAction(int tag)
{
    // An unknown folder keeps the sheet open with its message, so the user can correct the text.
    if (tag == HCGoToFolderTag && !folderForTypedText(m_folderUi->folderTextField->text())) {
        m_folderUi->folderResultTextField->show();
        QApplication::beep();
        return;
    }
    // Ended by hand: the dialog's own rejection would end it a second time.
    const QSignalBlocker quiet(m_folderSheet);
    m_folderSheet->done(tag);
    folderSheetDidEnd(tag);
}

// A code of 0 stands for a cancelled sheet and does no more than hide it. The typed text is still
// in the field, as it is cleared only at the next opening.
void HCMainWinController::folderSheetDidEnd(int returnCode)
{
    m_folderSheet->hide();
    const QString text = m_folderUi->folderTextField->text();
    if (returnCode == HCGoToFolderTag) {
        if (VFNode* folder = folderForTypedText(text))
            backToCurrentDirectory(VFNodePtr(folder));
    } else if (returnCode == HCNewFolderTag && !text.isEmpty()) {
        // A fresh folder of its own, so that nothing left in the scratch
        // folder under the same name is added with it.
        QDir().mkpath(scratchFolder());
        // QTemporaryDir does not create missing parent folders, which is why mkpath comes first.
        QTemporaryDir holder(QDir(scratchFolder()).filePath(QStringLiteral("NewFolder-XXXXXX")));
        // The add reads this folder later, from a worker or after a further sheet. With automatic
        // removal it would be gone as soon as holder leaves this block.
        holder.setAutoRemove(false);
        const QString path = QDir(holder.path()).filePath(text);
        if (holder.isValid() && (QFileInfo(path).isDir() || QDir().mkdir(path)))
            addChildren({path}, targetFolderForAdd(), true);
    }
}

// Extracting -----------------------------------------------------------------------

void HCMainWinController::extractAction(QObject*)
{
    if (!collectSelection(false).isEmpty())
        showExtractPanel();
}

void HCMainWinController::extractAllAction(QObject*)
{
    HCTreeModel* tree = treeModel();
    if (!tree || !tree->root())
        return;
    // The root's children are taken instead of the root itself, so an archive without entries
    // opens no panel.
    m_draggedNodes = tree->root()->children();
    if (!m_draggedNodes.isEmpty())
        showExtractPanel();
}

// The nodes are read from m_draggedNodes when the user accepts, so callers fill it before opening
// the panel. The panel deletes itself on closing.
void HCMainWinController::showExtractPanel()
{
    auto* panel = new QFileDialog(window(), tr("Choose destination folder to extract files:"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, tr("Extract"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("HCExtractPanel"));
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QString destination = panel->selectedFiles().value(0);
        if (result != QDialog::Accepted || destination.isEmpty())
            return;
        extractNodesToDestination(destination);
        // The place is remembered as soon as it is accepted, without waiting for the extraction to
        // end.
        if (HCPrefsModel* prefs = preferences())
            prefs->addRecentLocation(destination);
    });
    panel->open();
}

void HCMainWinController::extractToAction(QObject* sender)
{
    HCPrefsModel* prefs = preferences();
    const int tag = tagOf(sender);
    if (!prefs || tag < HCFirstRecentTag || tag > HCLastFavoriteTag)
        return;
    // Recent places have the tags below HCFirstFavoriteTag and favorites those from there on.
    // Taking off the first tag of the group gives the list index, so HCFirstRecentTag + 2 is the
    // third recent place.
    const bool recent = tag < HCFirstFavoriteTag;
    const int index = tag - (recent ? HCFirstRecentTag : HCFirstFavoriteTag);
    const QString path = (recent ? prefs->recentLocations() : prefs->favoriteLocations()).value(index);
    if (!QFileInfo(path).isDir()) {
        showAlert(tr("Destination location not found"),
                  tr("Selected extraction destination either does not exist or is not a folder."));
        // A place that is gone is taken off its own list, so that it is not offered again.
        if (recent)
            prefs->removeRecentAtIndex(index);
        else
            prefs->removeFavoriteAtIndex(index);
        return;
    }
    if (!collectSelection(false).isEmpty())
        extractNodesToDestination(path);
}

void HCMainWinController::extractAndOpenAction(QObject* sender)
{
    collectSelection(true);
    QDir().mkpath(scratchFolder());
    // When the controller itself is the sender, the files are only collected and the scratch
    // folder made ready; no worker starts.
    if (sender != this)
        extractAndOpen(QString());
}

// Does not collect the selection itself but uses m_draggedNodes as last filled. The action's data
// holds either the application or the HCOpenWithOther marker, which brings up the panel.
void HCMainWinController::openWithAppAction(QObject* sender)
{
    auto* item = qobject_cast<QAction*>(sender);
    const QString application = item ? item->data().toString() : QString();
    if (application.isEmpty())
        return;
    if (application != HCOpenWithOther) {
        extractAndOpen(application);
        return;
    }
    runApplicationPanel([this](const QString& chosen) { extractAndOpen(chosen); });
}

void HCMainWinController::runApplicationPanel(std::function<void(const QString&)> chosen)
{
    auto* panel = new QFileDialog(window(), tr("Choose application to preview selected files with:"),
                                  QStringLiteral("/usr/share/applications"), tr("Applications (*.desktop)"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::finished, this, [this, panel, chosen = std::move(chosen)](int result) {
        const QString application = panel->selectedFiles().value(0);
        if (result == QDialog::Accepted && !application.isEmpty())
            chosen(application);
        // Reached on cancel as well, so sheets waiting behind this panel still get their turn.
        beginPendingSheetsSoon();
    });
    panel->open();
}

// Adding ---------------------------------------------------------------------------

void HCMainWinController::archiveNewAction(QObject*)
{
    auto* panel = new HCOpenPanel(window(), tr("Choose files to add to archive:"), tr("Add"), true);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        // The target folder is worked out when the panel is accepted, not when it opens.
        if (result == QDialog::Accepted)
            addChildren(panel->chosenPaths(), targetFolderForAdd(), false);
    });
    panel->open();
}

void HCMainWinController::addFoldersAction(QObject*)
{
    auto* panel = new HCOpenPanel(window(), tr("Choose folders to add as empty to archive:"), tr("Add"), false);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        if (result == QDialog::Accepted)
            addChildren(panel->chosenPaths(), targetFolderForAdd(), true);
    });
    panel->open();
}

void HCMainWinController::addChildren(const QStringList& paths, VFNode* parent, bool foldersOnly)
{
    if (paths.isEmpty() || !parent)
        return;
    // Stored in a member because the add may first have to wait for the parameter sheet, and
    // startAddWorker takes it from there.
    m_archivingParams = HCInsertParams{paths, VFNodePtr(parent), foldersOnly};
    HCPrefsModel* prefs = preferences();
    HCDocument* doc = archiveDocument();
    // Settings that say encrypt but hold no password (the two password
    // fields disagreed when they were stored) ask rather than add in clear.
    const bool encryptsWithoutPassword = prefs && doc && prefs->usesPasswordForDocument(doc)
                                         && HCPasswordFromData(prefs->passwordForDocument(doc)).isEmpty();
    // Here the method ends without adding; the stored parameters wait for the sheet.
    if (prefs && doc && (prefs->archivingAskForDocument(doc) == 30001 || encryptsWithoutPassword)) {
        showArchivingParamsSheet();
        return;
    }
    // The settings must reach the document before the worker starts, as the insert parameters
    // carry only the paths, the parent and the folders-only choice.
    if (prefs && doc)
        doc->setFileParameters({
            {HCCompressionLevelKey, prefs->compressionLevelForDocument(doc)},
            {HCFileUsesPasswordKey, prefs->usesPasswordForDocument(doc)},
            {HCFilePasswordKey, prefs->passwordForDocument(doc)},
            {HCEncryptionMethodKey, prefs->encryptMethodForDocument(doc)},
            {HCFileCommentKey, prefs->commentForDocument(doc)},
            {HCPreserveMacKey, prefs->preserveMacContentsForDocument(doc)},
        });
    startAddWorker();
}

// Deleting, renaming, cancelling ---------------------------------------------------

void HCMainWinController::deleteAction(QObject*)
{
    // The delete key asks as the menu item is offered.
    const HCDocument* doc = archiveDocument();
    // collectSelection stands last because it overwrites m_draggedNodes: when deleting is not
    // possible or work is running, the earlier list stays as it was.
    if (!doc || !doc->areFilesDeletable() || isDocumentProcessing() || collectSelection(false).isEmpty())
        return;
    QMessageBox* box =
        HCMakeAlert(window(), QMessageBox::Warning, tr("Delete file(s) in archive"),
                    tr("Do you really want to delete selected files in archive? This action cannot be undone"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Return by habit deletes nothing.
    box->setDefaultButton(cancel);
    box->setObjectName(QStringLiteral("HCDeleteQuestion"));
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            startWorker([nodes = m_draggedNodes](HCTreeModel* tree) { tree->deleteNodes(nodes); });
    });
    box->open();
}

void HCMainWinController::renameAction(QObject*)
{
    switch (m_viewType) {
    case HCIconsViewType:
        m_iconView->editLabelAtIndex(m_iconView->selectedIconIndex(), true);
        break;
    case HCListViewType:
        m_outlineView->editItem(m_outlineView->selectedItems().value(0));
        break;
    case HCColumnsViewType:
        // The browser throws when asked to edit a cell that does not exist, so an empty selection
        // ends quietly in the handler.
        try {
            const int column = m_browser->selectedColumn();
            m_browser->editColumn(column, m_browser->selectedRowInColumn(column), true);
        } catch (const VABrowserIllegalEditColumnAndRow&) {
            // Nothing selected to rename.
        }
        break;
    case HCSearchViewType:
        // Without a selected row the fallback -1 is passed, as 0 would name the first row.
        m_tableView->editRow(m_tableView->selectedRows().value(0, -1));
        break;
    }
}

void HCMainWinController::cancelAction(QObject*)
{
    if (m_currentDirectory)
        setCurrentDirectoryName(HCRecord(m_currentDirectory.get())->fullName());
    // Cancelling only raises a flag on the document and does not wait for the worker. startWorker
    // lowers it again before the next operation, provided none is running.
    if (HCDocument* doc = archiveDocument())
        doc->setCancelling(true);
}

void HCMainWinController::showAlert(const QString& title, const QString& message)
{
    QMessageBox* box = HCMakeAlert(window(), QMessageBox::Warning, title, message);
    box->addButton(QMessageBox::Ok);
    // open() returns at once, so the caller carries on while the alert is still showing;
    // extractToAction, for one, removes its list entry meanwhile.
    box->open();
}
