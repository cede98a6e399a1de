/*
 * Shows a tree of nodes that a data source supplies on demand, with its own handling of clicks,
 * renaming, menus and drags. The model reads a folder's children when they are first asked for;
 * its indexes carry plain node pointers, kept alive by the references in that cache. The view
 * finds rows by node, which lets reloadData restore expansion and selection after the cache is
 * emptied. One delayed rename is shared by the mouse, key and drag handlers, and m_reloading holds
 * back reports to the data source while the view changes itself.
 */
#include "HCOutlineView.h"

#include "HCNameEditDelegate.h"
#include "HCRowViewSupport.h"
#include "NotificationCenter.h"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

// The tree as the view sees it. Each folder's children are read once, when
// the view first asks, and kept with references until the next reload, so a
// request that changes the tree on a worker cannot free a node under a paint.
class HCOutlineViewModel : public QAbstractItemModel {
public:
    explicit HCOutlineViewModel(HCOutlineView* view) : QAbstractItemModel(view), m_view(view) {}

    QList<HCTableColumn> columns;

    void reload()
    {
        // The caches are emptied inside the reset, which also invalidates the indexes that point
        // at their nodes. Dropping the references may free nodes, so a caller that needs one
        // afterwards must hold its own.
        beginResetModel();
        m_children.clear();
        m_place.clear();
        endResetModel();
    }
    void resetColumns(const QList<HCTableColumn>& newColumns)
    {
        beginResetModel();
        columns = newColumns;
        m_children.clear();
        m_place.clear();
        endResetModel();
    }

    // The view keeps its expanded rows as persistent indexes.
    QModelIndexList persistentIndexes() const { return persistentIndexList(); }
    // An invalid index has a null pointer, which stands for the top level.
    VFNode* node(const QModelIndex& index) const { return static_cast<VFNode*>(index.internalPointer()); }
    // Knows just the nodes whose folder has already been read, and gives an invalid index for
    // others; HCOutlineView::indexForItem does that reading first.
    QModelIndex indexOf(const VFNode* item, int column = 0) const
    {
        auto found = m_place.constFind(item);
        if (!item || found == m_place.constEnd())
            return {};
        return createIndex(found->row, column, const_cast<VFNode*>(item));
    }
    // A null folder means the top level. The result is cached even when it is empty, so a folder
    // is asked about once per reload. Use the returned reference before another folder is read:
    // inserting into the hash may move the lists it holds.
    const QList<VFNodePtr>& childrenOf(VFNode* folder) const
    {
        auto found = m_children.constFind(folder);
        if (found != m_children.constEnd())
            return *found;
        QList<VFNodePtr> children;
        HCOutlineViewDataSource* source = m_view->dataSource();
        if (source && (!folder || source->outlineViewIsItemExpandable(m_view, folder))) {
            const int count = source->outlineViewNumberOfChildrenOfItem(m_view, folder);
            for (int i = 0; i < count; ++i) {
                VFNodePtr child(source->outlineViewChildOfItem(m_view, i, folder));
                if (!child)
                    continue;
                // The row is the place in the kept list, not the source's index: if the source
                // gives A, null and B, then B is row 1. Otherwise index() and parent() would
                // disagree.
                m_place.insert(child.get(), Place{folder, int(children.size())});
                children.append(child);
            }
        }
        return *m_children.insert(folder, children);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        // Children hang from column 0 alone, as rowCount() and hasChildren() also hold; the other
        // columns of a row are leaves.
        if (column < 0 || column >= columns.size() || (parent.isValid() && parent.column() != 0))
            return {};
        const QList<VFNodePtr>& children = childrenOf(parent.isValid() ? node(parent) : nullptr);
        if (row < 0 || row >= children.size())
            return {};
        return createIndex(row, column, children[row].get());
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        // For a top-level node the stored parent is null, and indexOf turns that into the invalid
        // index that means the root.
        auto found = m_place.constFind(node(child));
        return found == m_place.constEnd() ? QModelIndex() : indexOf(found->parent);
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.isValid() && parent.column() != 0)
            return 0;
        return int(childrenOf(parent.isValid() ? node(parent) : nullptr).size());
    }
    bool hasChildren(const QModelIndex& parent) const override
    {
        if (!parent.isValid())
            return true;
        HCOutlineViewDataSource* source = m_view->dataSource();
        // Counting the rows reads the folder's children, so an empty folder gets no expansion
        // arrow, at the price of reading a folder as soon as its row is shown.
        return parent.column() == 0 && source && source->outlineViewIsItemExpandable(m_view, node(parent))
            && rowCount(parent) > 0;
    }
    int columnCount(const QModelIndex&) const override { return int(columns.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
            return columns[section].title;
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        HCOutlineViewDataSource* source = m_view->dataSource();
        if (!source || !index.isValid())
            return {};
        // The source is asked by column identifier, so the order of the columns does not matter to
        // it.
        const QString& column = columns[index.column()].identifier;
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return source->outlineViewObjectValue(m_view, column, node(index));
        if (role == Qt::DecorationRole)
            return source->outlineViewImageForItem(m_view, column, node(index));
        return {};
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // The source carries out the change. The result is false and no dataChanged is emitted,
        // even after the text was handed over, so a new name appears when the data is read again.
        HCOutlineViewDataSource* source = m_view->dataSource();
        if (role == Qt::EditRole && source && index.isValid())
            source->outlineViewSetObjectValue(m_view, value.toString(), columns[index.column()].identifier,
                                              node(index));
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Any row may be dragged, but a name can be edited in column 0 alone and while the view is
        // editable.
        Qt::ItemFlags flags = QAbstractItemModel::flags(index) | Qt::ItemIsDragEnabled;
        if (m_view->isEditable() && index.column() == 0)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

private:
    struct Place {
        VFNode* parent;
        int row;
    };
    HCOutlineView* m_view;
    // Filled from const queries, hence mutable. The null key holds the top level.
    mutable QHash<const VFNode*, QList<VFNodePtr>> m_children;
    // The plain pointers here are valid only because m_children references the same nodes, so the
    // two must be cleared together.
    mutable QHash<const VFNode*, Place> m_place;
};

HCOutlineView::HCOutlineView(QWidget* parent)
    : QTreeView(parent)
    , m_model(new HCOutlineViewModel(this))
    , m_editDelegate(new HCNameEditDelegate(this))
    , m_rename(new HCDelayedRename(this, [this](const QModelIndex& index) {
        enterEditModeForPosition(index.row(), index.column(), index.parent());
    }))
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // No click or key opens an editor by itself; editing starts through the calls to edit() in
    // this class.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per row, long names cut in the middle.
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setExpandsOnDoubleClick(false);
    // The view can then measure one row for all, which fits the single row height held by the
    // delegate.
    setUniformRowHeights(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setItemDelegate(m_editDelegate);
    setModel(m_model);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(true);

    // Rows opened again by reloadData also emit this signal; the flag keeps them from being
    // reported as newly expanded.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!m_reloading && m_dataSource)
            m_dataSource->outlineViewItemDidExpand(this, itemForIndex(index));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_reloading && m_dataSource)
            m_dataSource->outlineViewItemDidCollapse(this, itemForIndex(index));
    });
    connect(header(), &QHeaderView::sectionMoved, this, [this](int, int, int newVisual) {
        // The name column stays first.
        if (newVisual == 0) {
            // Moving the section emits sectionMoved again, now with position 1, and that inner
            // call informs the data source. So C dropped before A and B ends as A, C, B with one
            // report.
            header()->moveSection(0, 1);
            return;
        }
        if (m_dataSource)
            m_dataSource->outlineViewColumnDidMove(this, newVisual);
    });
    connect(header(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        // The user's resizing stays within the column's limits.
        const HCTableColumn column = m_model->columns.value(logical);
        // With limits 40 and 200, a size of 500 becomes 200 and 10 becomes 40. A maxWidth of 0
        // sets no upper limit, and the minimum wins if the two conflict.
        const int bounded = std::max(column.minWidth, column.maxWidth > 0 ? std::min(size, column.maxWidth) : size);
        if (bounded != size) {
            // This emits sectionResized again with the bounded size, which passes the test and is
            // reported then.
            header()->resizeSection(logical, bounded);
            return;
        }
        if (!m_reloading && m_dataSource)
            m_dataSource->outlineViewColumnDidResize(this);
    });
}

HCOutlineView::~HCOutlineView() = default;

void HCOutlineView::setDataSource(HCOutlineViewDataSource* dataSource)
{
    m_dataSource = dataSource;
    // Reloading at once removes the nodes read from the former source.
    reloadData();
}

void HCOutlineView::setTableColumns(const QList<HCTableColumn>& columns)
{
    // Setting the widths emits sectionResized, which must not reach the data source as the user's
    // resizing. A width of 0 or less leaves the header's own.
    m_reloading = true;
    m_model->resetColumns(columns);
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].width > 0)
            setColumnWidth(i, columns[i].width);
    m_reloading = false;
}

void HCOutlineView::addTableColumn(const HCTableColumn& column)
{
    // Starting from the columns as displayed keeps the widths and order the user has set.
    QList<HCTableColumn> columns = tableColumns();
    columns << column;
    setTableColumns(columns);
}

void HCOutlineView::removeTableColumn(const QString& identifier)
{
    QList<HCTableColumn> columns = tableColumns();
    columns.removeIf([&](const HCTableColumn& column) { return column.identifier == identifier; });
    setTableColumns(columns);
}

void HCOutlineView::setUniformRowHeight(int height)
{
    m_editDelegate->setRowHeight(height);
    // Size hints are read during layout, so a new height has no effect until the rows are laid out
    // again.
    scheduleDelayedItemsLayout();
}

int HCOutlineView::uniformRowHeight() const
{
    return m_editDelegate->rowHeight();
}

void HCOutlineView::setCellFont(const QFont& font)
{
    m_editDelegate->setCellFont(font);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

QFont HCOutlineView::cellFont() const
{
    return m_editDelegate->cellFont();
}

QList<HCTableColumn> HCOutlineView::tableColumns() const
{
    QList<HCTableColumn> columns;
    // Lists the columns from left to right as shown, with their present widths instead of those
    // they were created with.
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        HCTableColumn column = m_model->columns.value(logical);
        column.width = columnWidth(logical);
        columns << column;
    }
    return columns;
}

void HCOutlineView::reloadData()
{
    // These references keep the nodes alive while the model drops its own; plain pointers could
    // dangle before they are looked up again.
    QList<VFNodePtr> open;
    for (const QModelIndex& index : m_model->persistentIndexes())
        if (index.column() == 0 && isExpanded(index))
            open << VFNodePtr(itemForIndex(index));
    QList<VFNodePtr> selected;
    for (VFNode* item : selectedItems())
        selected << VFNodePtr(item);
    m_reloading = true;
    m_model->reload();
    // Parents before children: an index exists only once its parent was read.
    for (const VFNodePtr& item : open) {
        const QModelIndex index = indexForItem(item.get());
        // A node that is no longer in the tree has no index and is passed over; selectItem does
        // the same.
        if (index.isValid())
            expand(index);
    }
    // The reset has emptied the selection, so each item is added to it instead of replacing the
    // one before.
    for (const VFNodePtr& item : selected)
        selectItem(item.get(), true);
    m_reloading = false;
}

QModelIndex HCOutlineView::indexForItem(const VFNode* item) const
{
    // Gives an invalid index for a null item, without a data source, or for a node the source does
    // not list. It may read folders from the source on the way.
    if (!item || !m_dataSource)
        return {};
    // Reading the ancestors' children makes the item's row known.
    QList<const VFNode*> chain;
    for (const VFNode* node = item->parent(); node; node = node->parent())
        chain.prepend(node);
    // For b in folder a below an unlisted root, the chain is root, a. The root has no index and no
    // parent, so the top level is read and a becomes known; reading a then makes b known.
    for (const VFNode* node : chain) {
        const QModelIndex index = m_model->indexOf(node);
        if (index.isValid())
            m_model->rowCount(index);
        else if (!node->parent())
            m_model->rowCount({});
    }
    return m_model->indexOf(item);
}

VFNode* HCOutlineView::itemForIndex(const QModelIndex& index) const
{
    return index.isValid() ? m_model->node(index) : nullptr;
}

void HCOutlineView::expandItem(VFNode* item)
{
    const QModelIndex index = indexForItem(item);
    if (!index.isValid())
        return;
    // The folders above the item are opened too, so its row is on view before the scrolling.
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        expand(up);
    scrollTo(index);
}

QList<VFNode*> HCOutlineView::selectedItems() const
{
    // The selection model returns rows in the order of its selection ranges, which need not be
    // their order on screen.
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // Row order is the order of the rows' paths from the top.
    auto path = [](QModelIndex index) {
        QList<int> rowsFromTop;
        for (; index.isValid(); index = index.parent())
            rowsFromTop.prepend(index.row());
        return rowsFromTop;
    };
    // Paths compare number by number, and a shorter one comes first: [1] is before [1, 0], which
    // is before [2]. A folder thus precedes its children.
    std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
    QList<VFNode*> items;
    for (const QModelIndex& index : rows)
        items << itemForIndex(index);
    return items;
}

int HCOutlineView::numberOfSelectedRows() const
{
    return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0;
}

void HCOutlineView::selectItem(VFNode* item, bool extend)
{
    const QModelIndex index = indexForItem(item);
    if (!index.isValid())
        return;
    // The item also becomes the current one, so that keyboard movement goes on from it; Rows
    // extends the selection over all columns.
    selectionModel()->setCurrentIndex(index, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect)
                                                 | QItemSelectionModel::Rows);
}

void HCOutlineView::setFormatter(QValidator* formatter)
{
    m_editDelegate->setFormatter(formatter);
}

void HCOutlineView::editItem(VFNode* item)
{
    const QModelIndex index = indexForItem(item);
    if (!m_editable || !index.isValid())
        return;
    // A rename asked for now takes the place of one a click left waiting,
    // which would open again after this one ended.
    m_rename->cancel();
    edit(index);
}

void HCOutlineView::enterEditModeForPosition(int row, int column, const QModelIndex& parent)
{
    // The index is built anew and tested again, because the row may be gone or the view no longer
    // editable by the time a waiting rename starts.
    const QModelIndex index = m_model->index(row, column, parent);
    if (m_editable && index.isValid() && (m_model->flags(index) & Qt::ItemIsEditable))
        edit(index);
}

bool HCOutlineView::isRenamePending() const
{
    return m_rename->isPending();
}

Qt::DropActions HCOutlineView::draggingSourceOperationMaskForLocal(bool local)
{
    return local ? Qt::IgnoreAction : Qt::CopyAction;
}

void HCOutlineView::mousePressEvent(QMouseEvent* event)
{
    // Any new press withdraws a waiting rename, so a click elsewhere does not leave an editor
    // about to open.
    m_rename->cancel();
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (HCIsContextualClick(event)) {
        // A selection of several rows is kept, with the clicked row added, so that the menu
        // applies to all of them; otherwise the press selects as usual.
        if (numberOfSelectedRows() > 1) {
            if (index.isValid())
                selectItem(itemForIndex(index), true);
        } else {
            QTreeView::mousePressEvent(event);
        }
        HCShowContextualMenu(this, m_dataSource, event->globalPosition().toPoint());
        return;
    }
    // This must come before the base class handles the press, which would select the row: a first
    // click would then look like a click on a row already selected and start a rename.
    if (HCIsPlainClick(event) && index.isValid() && numberOfSelectedRows() == 1
        && selectionModel()->isRowSelected(index.row(), index.parent()))
        m_rename->schedule(index, event->position().toPoint());
    m_dragEventPosition = event->position().toPoint();
    QTreeView::mousePressEvent(event);
}

void HCOutlineView::rightMouseDown(QMouseEvent* event)
{
    // With one of these modifiers held, the press gets the stock handling and no menu is shown
    // from here.
    if (event->modifiers() & (Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier)) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // One selected row gives way to the clicked one, while several are kept and joined by it. On
    // empty space a single selection is cleared and the menu still appears.
    if (numberOfSelectedRows() < 2)
        clearSelection();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        selectItem(itemForIndex(index), true);
    HCShowContextualMenu(this, m_dataSource, event->globalPosition().toPoint());
}

void HCOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first click of the pair may have scheduled a rename, which would open over what the
    // double click starts.
    m_rename->cancel();
    if (HCHasCommandOrControl(event)) {
        // With Command or Control held, the second click counts as another press, so quick clicks
        // on rows still change the selection.
        mousePressEvent(event);
        return;
    }
    emit doubleAction(this);
}

void HCOutlineView::keyPressEvent(QKeyEvent* event)
{
    if (HCIsDeleteKey(event)) {
        emit deleteRequested(this);
        return;
    }
    // Return that ends an open rename is the editor's.
    if (state() == QAbstractItemView::EditingState) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // F2 is this platform's key for renaming, beside Return and Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2) {
        // The key is consumed even when nothing can be renamed, so the base class does not treat
        // it as activating the row.
        if (numberOfSelectedRows() == 1 && !(event->modifiers() & Qt::MetaModifier))
            editItem(selectedItems().value(0));
        return;
    }
    QTreeView::keyPressEvent(event);
}

void HCOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // A click has shown its menu at the press; only the keyboard's menu key
    // arrives here.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    HCShowContextualMenu(this, m_dataSource, event->globalPos());
}

void HCOutlineView::startDrag(Qt::DropActions)
{
    // The press that began this drag may have scheduled a rename.
    m_rename->cancel();
    // Taken in tree order, so the rows in the drag image and the promised items are in the same
    // sequence.
    const QList<VFNode*> items = selectedItems();
    QModelIndexList rows;
    for (VFNode* item : items)
        rows << indexForItem(item);
    setDragImage(HCDragImageForRows(this, rows));
    HCStartPromisedDrag(this, m_dataSource, items, m_dragImage);
}

// Turns the pointer's place into a target folder and a child position, then asks the data source
// which action it allows. Position -1 means the folder as a whole. Over a file in row 2 of folder
// F the target is F and 2; on empty space it is the top level, after its last row. Without a data
// source the drop is refused.
Qt::DropAction HCOutlineView::validate(const QDropEvent& event, VFNode** item, int* childIndex) const
{
    const QModelIndex index = indexAt(event.position().toPoint());
    VFNode* node = itemForIndex(index);
    *item = nullptr;
    *childIndex = -1;
    if (node && m_dataSource && m_dataSource->outlineViewIsItemExpandable(const_cast<HCOutlineView*>(this), node)) {
        *item = node;
    } else if (node) {
        // Over a file the drop goes between its siblings, into its folder.
        *item = itemForIndex(index.parent());
        *childIndex = index.row();
    } else {
        *childIndex = m_model->rowCount({});
    }
    return m_dataSource ? m_dataSource->viewValidateDrop(const_cast<HCOutlineView*>(this), event, *item, *childIndex)
                        : Qt::IgnoreAction;
}

void HCOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    VFNode* item = nullptr;
    int childIndex = -1;
    const Qt::DropAction operation = validate(*event, &item, &childIndex);
    m_dragInside = true;
    // The notification is sent only if a drop is possible at the place where the pointer came in.
    if (operation != Qt::IgnoreAction)
        NotificationCenter::defaultCenter().post(VAOutlineViewDraggingEnteredNotification, this);
    event->setDropAction(operation);
    // Accepted even when the action is to ignore: a widget that refuses the enter event gets no
    // move events, and a drop refused here may be allowed over another row.
    event->accept();
}

void HCOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    VFNode* item = nullptr;
    int childIndex = -1;
    // The target is worked out anew at each move, as the answer may differ from row to row.
    HCAnswerDragMove(event, validate(*event, &item, &childIndex));
}

void HCOutlineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dragInside = false;
    NotificationCenter::defaultCenter().post(VAOutlineViewDraggingExitedNotification, this);
    event->accept();
}

void HCOutlineView::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a leave event, so the flag is cleared here as well.
    m_dragInside = false;
    VFNode* item = nullptr;
    int childIndex = -1;
    // Checked again at the point of the drop; the answer given to the last move is not relied on.
    const Qt::DropAction operation = validate(*event, &item, &childIndex);
    HCAnswerDrop(this, m_dataSource, event, operation, item, childIndex);
}
