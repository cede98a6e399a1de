// What the window answers its four views: children and values, renames, the
// list's columns, the browser's columns and the contextual menu.
#include "HCMainWinController.h"

#include "HCBrowser.h"
#include "HCDocument.h"
#include "HCDocController.h"
#include "HCIconCache.h"
#include "HCOpenWithApplications.h"
#include "HCPrefsModel.h"
#include "HCSystemFont.h"
#include "NotificationCenter.h"
#include "VABrowserCellData.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QTimer>

#include <algorithm>

// Tree answers ---------------------------------------------------------------------

VFNode* HCMainWinController::folderOf(VFNode* item) const
{
    // A null item stands for the top level: the tree's root, or m_currentDirectory while there is
    // no tree model. The latter can be null too, so callers test the result.
    if (item)
        return item;
    HCTreeModel* tree = treeModel();
    return tree ? tree->root() : m_currentDirectory.get();
}

// Leaves and a null folder count as empty. With 10 children of which 3 are invisible, the answer
// is 10 while invisible files are shown and 7 otherwise. The clamp keeps the answer from going
// negative when the recorded invisible count exceeds the children: 2 children and a count of 3
// give 0, not -1.
int HCMainWinController::visibleCount(VFNode* folder) const
{
    const HCEntryRecord* record = HCRecord(folder);
    if (!folder || !record || record->isLeaf())
        return 0;
    const int count = folder->numberOfChildren();
    HCTreeModel* tree = treeModel();
    if (tree && tree->isShowInvisibleFiles())
        return count;
    // Hidden entries sort last: the visible ones are the first children.
    return std::clamp(count - int(record->invisibleCount()), 0, count);
}

// Null without a tree model, so a caller has to test the result before using it.
VFNode* HCMainWinController::nodeForFullName(const QString& fullName) const
{
    HCTreeModel* tree = treeModel();
    return tree ? tree->nodeForFullName(fullName) : nullptr;
}

QString HCMainWinController::formattedValue(const QVariant& value, const QString& key) const
{
    // Only the two date columns use the window's date format; a value there that can't convert to
    // a date falls through to plain text.
    if ((key == HCModifDateKey || key == HCCreatDateKey) && value.canConvert<QDateTime>())
        return value.toDateTime().toString(m_dateFormattingString);
    return value.toString();
}

// Renames ---------------------------------------------------------------------------

void HCMainWinController::commitRename(VFNode* node, const QString& value, bool guardEditedItem)
{
    // The guard goes by the node alone, not by the value: while m_editedItem holds this node, a
    // second commit for it ends here.
    if (!node || (guardEditedItem && node == m_editedItem.get()))
        return;
    // An unchanged name ends here, so closing an editor without typing starts no worker.
    if (value == HCRecord(node)->name())
        return;
    if (value.isEmpty()) {
        showAlert(tr("Invalid file name"), tr("File or folder name can't be empty!"));
        return;
    }
    // The old full name is taken before the worker starts, because the rename changes what the
    // record would answer.
    m_renamedNode = VFNodePtr(node);
    m_renamedFrom = HCRecord(node)->fullName();
    // The lambda holds its own copies of node and value, as it can run after this call has
    // returned and the reference parameter is gone.
    startWorker([node = VFNodePtr(node), value](HCTreeModel* tree) { tree->renameNode(node, value); });
    // An editor may hand the same name over twice: the second is dropped.
    if (guardEditedItem) {
        // The node stays guarded for 500 ms, then the timer clears it. With this as its context,
        // the timer can't fire into a destroyed controller.
        setEditedItem(node);
        QTimer::singleShot(500, this, [this] { setEditedItem(nullptr); });
    }
}

void HCMainWinController::setEditedItem(VFNode* item)
{
    m_editedItem = VFNodePtr(item);
}

// Icon view ---------------------------------------------------------------------

int HCMainWinController::iconViewNumberOfChildrenOfItem(HCIconView*, VFNode* item)
{
    return visibleCount(folderOf(item));
}

VFNode* HCMainWinController::iconViewChildOfItem(HCIconView*, int index, VFNode* item)
{
    // The index goes straight to the folder's children, hidden ones included. That agrees with
    // visibleCount only because hidden entries sort last: with 7 visible of 10, rows 0 to 6 are
    // the visible ones.
    VFNode* folder = folderOf(item);
    return folder ? folder->childAtIndex(index) : nullptr;
}

QString HCMainWinController::iconViewObjectValueForItem(HCIconView*, VFNode* item)
{
    return item ? HCRecord(item)->name() : QString();
}

bool HCMainWinController::iconViewIsItemBrowsable(HCIconView*, VFNode* item)
{
    return item && !HCRecord(item)->isLeaf();
}

QIcon HCMainWinController::iconViewImageForItem(HCIconView*, VFNode* item)
{
    return item ? HCDocController::iconForKind(HCRecord(item)->fdType()) : QIcon();
}

void HCMainWinController::iconViewSetObjectValue(HCIconView*, const QString& value, VFNode* item)
{
    // No guard here: the icon view's commits don't set or consult m_editedItem.
    commitRename(item, value, false);
}

void HCMainWinController::iconViewExposedItemDidChange(const Notification&)
{
    // While m_isSyncDirectories is set, the view's change is not carried back into the current
    // directory. A null exposed item leads to the top level through folderOf.
    if (!m_isSyncDirectories)
        setCurrentDirectory(folderOf(m_iconView->exposedItem()));
}

// List --------------------------------------------------------------------------

int HCMainWinController::outlineViewNumberOfChildrenOfItem(HCOutlineView*, VFNode* item)
{
    return visibleCount(folderOf(item));
}

VFNode* HCMainWinController::outlineViewChildOfItem(HCOutlineView*, int index, VFNode* item)
{
    VFNode* folder = folderOf(item);
    return folder ? folder->childAtIndex(index) : nullptr;
}

bool HCMainWinController::outlineViewIsItemExpandable(HCOutlineView*, VFNode* item)
{
    return item && !HCRecord(item)->isLeaf();
}

QVariant HCMainWinController::outlineViewObjectValue(HCOutlineView*, const QString& column, VFNode* item)
{
    const HCEntryRecord* record = HCRecord(item);
    if (!record)
        return {};
    if (column == HCNameKey)
        return record->name();
    return formattedValue(record->value(column), column);
}

QIcon HCMainWinController::outlineViewImageForItem(HCOutlineView*, const QString& column, VFNode* item)
{
    // Only the name column carries an icon, and only while the list settings in effect ask for
    // one.
    if (column != HCNameKey || !m_lInEffect.iconShown || !item)
        return {};
    return HCDocController::iconForKind(HCRecord(item)->fdType()).pixmap(m_lInEffect.iconSize.toSize());
}

void HCMainWinController::outlineViewSetObjectValue(HCOutlineView*, const QString& value, const QString& column,
                                                    VFNode* item)
{
    if (column == HCNameKey)
        commitRename(item, value, true);
}

void HCMainWinController::outlineViewItemDidExpand(HCOutlineView*, VFNode* item)
{
    if (!m_isSyncDirectories && item)
        setCurrentDirectory(item);
}

void HCMainWinController::outlineViewItemDidCollapse(HCOutlineView*, VFNode* item)
{
    // The parent of the collapsed folder becomes current: collapsing /a/b leads to /a. An item
    // without a parent leads to the top level through folderOf.
    if (item)
        setCurrentDirectory(folderOf(item->parent()));
}

void HCMainWinController::outlineViewColumnDidMove(HCOutlineView*, int)
{
    // A move changes the stored column layout just as a resize does, so both take the same path.
    outlineViewColumnDidResize(m_outlineView);
}

void HCMainWinController::outlineViewColumnDidResize(HCOutlineView*)
{
    HCPrefsModel* prefs = preferences();
    // Column changes made while m_isUpdatingTableColumns is set are neither saved nor announced;
    // otherwise applying a layout could trigger another round of notifications.
    if (!prefs || !prefs->isListAllWindowsAffected() || m_isUpdatingTableColumns)
        return;
    // Saved before the notification goes out, so receivers hear of a layout that is already
    // stored.
    saveTableColumns();
    NotificationCenter::defaultCenter().post(HCMainWindowListColumnArrayChangedNotification, this);
}

// Search results ---------------------------------------------------------------

int HCMainWinController::numberOfRowsInTableView(HCTableView*)
{
    HCTreeModel* tree = treeModel();
    return tree ? int(tree->searchResultNodes().size()) : 0;
}

VFNode* HCMainWinController::tableViewItemAtRow(HCTableView*, int row)
{
    HCTreeModel* tree = treeModel();
    // A row outside the results gives null, which the value, image and rename methods below turn
    // into an empty answer or no action.
    return tree && row >= 0 && row < tree->searchResultNodes().size() ? tree->searchResultNodes()[row].get() : nullptr;
}

QVariant HCMainWinController::tableViewObjectValue(HCTableView* view, const QString& column, int row)
{
    const HCEntryRecord* record = HCRecord(tableViewItemAtRow(view, row));
    if (!record)
        return {};
    return column == HCNameKey ? QVariant(record->name()) : record->value(column);
}

QIcon HCMainWinController::tableViewImageForRow(HCTableView* view, const QString& column, int row)
{
    const HCEntryRecord* record = HCRecord(tableViewItemAtRow(view, row));
    if (column != HCNameKey || !m_tInEffect.iconShown || !record)
        return {};
    return HCDocController::iconForKind(record->fdType()).pixmap(m_tInEffect.iconSize.toSize());
}

void HCMainWinController::tableViewSetObjectValue(HCTableView* view, const QString& value, const QString& column,
                                                  int row)
{
    if (column == HCNameKey)
        commitRename(tableViewItemAtRow(view, row), value, true);
}

// Column browser -----------------------------------------------------------------

VFNode* HCMainWinController::browserColumnNode(VABrowser* browser, int column) const
{
    // Without a tree model only column 0 has a node, the current directory.
    if (!treeModel())
        return column == 0 ? m_currentDirectory.get() : nullptr;
    return nodeForFullName(column == 0 ? QStringLiteral("/") : browser->pathToColumn(column));
}

int HCMainWinController::browserNumberOfRowsInColumn(VABrowser* browser, int column)
{
    VFNode* node = browserColumnNode(browser, column);
    if (!node)
        return 0;
    // Handled before visibleCount, which answers 0 for a leaf: a file's column has one row when
    // the preview is shown.
    if (HCRecord(node)->isLeaf()) {
        HCPrefsModel* prefs = preferences();
        return prefs && prefs->isColumnPreviewShown() ? 1 : 0;
    }
    return visibleCount(node);
}

void HCMainWinController::browserSetObjectValue(VABrowser*, const QString& value, const QString& columnPath, int row)
{
    // A null string is dropped silently, while an empty but non-null one goes on to commitRename
    // and raises its alert.
    if (value.isNull())
        return;
    VFNode* folder = nodeForFullName(columnPath.isEmpty() ? QStringLiteral("/") : columnPath);
    commitRename(folder ? folder->childAtIndex(row) : nullptr, value, false);
}

void HCMainWinController::viewNeedsUpdateForContextualMenu(VABrowser* browser, QMenu* menu)
{
    // The cast selects the QWidget overload; without it this method would call itself without end.
    viewNeedsUpdateForContextualMenu(static_cast<QWidget*>(browser), menu);
}

// Contextual menu ------------------------------------------------------------------

void HCMainWinController::viewNeedsUpdateForContextualMenu(QWidget*, QMenu* menu)
{
    // Runs before m_draggedNodes is read; if that list is then empty, the menu gets no submenu.
    extractAndOpenAction(this);
    if (m_draggedNodes.isEmpty())
        return;

    QStringList applications;
    QString defaultApplication;
    bool first = true;
    bool defaultSeen = false;
    for (const VFNodePtr& node : std::as_const(m_draggedNodes)) {
        const QString kind = HCIconCache::unlockedKind(HCRecord(node.get())->fdType());
        // Folders don't narrow the choice: a folder and a text file together offer what the text
        // file offers.
        if (kind == HCFolderType)
            continue;
        const QStringList forKind = HCOpenWithApplications::applicationsForKind(kind);
        const QString defaultForKind = HCOpenWithApplications::defaultApplicationForKind(kind);
        // A default survives only if all kinds that have one agree. Defaults A, B, A give none: B
        // clears it, and defaultSeen keeps the last A from being taken as the first. Kinds without
        // a default don't count.
        if (!defaultForKind.isEmpty()) {
            if (!defaultSeen)
                defaultApplication = defaultForKind;
            else if (defaultApplication != defaultForKind)
                defaultApplication.clear();
            defaultSeen = true;
        }
        // Keeps the applications common to all kinds: X, Y, Z and then Y, Z, W leave Y, Z. The
        // flag, not an empty list, marks the first kind, so an intersection that became empty
        // stays empty.
        if (first)
            applications = forKind;
        else
            applications.removeIf([&forKind](const QString& app) { return !forKind.contains(app); });
        first = false;
    }
    std::sort(applications.begin(), applications.end(), [](const QString& a, const QString& b) {
        return HCOpenWithApplications::applicationName(a).compare(HCOpenWithApplications::applicationName(b),
                                                                   Qt::CaseInsensitive)
            < 0;
    });
    // Done after sorting, which would otherwise move the default away from the top; removing it
    // first avoids a double entry.
    if (!defaultApplication.isEmpty()) {
        applications.removeAll(defaultApplication);
        applications.prepend(defaultApplication);
    }

    auto* submenu = new QMenu(menu);
    for (const QString& application : std::as_const(applications)) {
        QString title = HCOpenWithApplications::applicationName(application);
        if (application == defaultApplication)
            title += tr(" (default)");
        QAction* item = submenu->addAction(HCOpenWithApplications::applicationIcon(application), title);
        // The action carries the application itself, since its title is only for display and may
        // have the default suffix.
        item->setData(application);
        connect(item, &QAction::triggered, this, [this, item] { openWithAppAction(item); });
        // The separator sets the default apart only when other applications follow it.
        if (application == defaultApplication && applications.size() > 1)
            submenu->addSeparator();
    }
    if (applications.isEmpty())
        submenu->addAction(tr("<None>"))->setEnabled(false);
    submenu->addSeparator();
    QAction* other = submenu->addAction(tr("Other..."));
    // A marker in place of an application lets openWithAppAction serve this entry as well.
    other->setData(HCOpenWithOther);
    connect(other, &QAction::triggered, this, [this, other] { openWithAppAction(other); });

    QAction* previewWith = submenu->menuAction();
    previewWith->setText(tr("Preview With"));
    // Goes in as the first entry; for an empty menu value(0) is null, and insertAction then
    // appends.
    menu->insertAction(menu->actions().value(0), previewWith);
}
