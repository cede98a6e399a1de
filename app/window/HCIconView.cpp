#include "HCIconView.h"

#include "HCNameEditDelegate.h"
#include "NotificationCenter.h"

#include <QAbstractListModel>
#include <QContextMenuEvent>
#include <QKeyEvent>

// The shown children, read once per reload: views keep references to the
// nodes they show, so a request that takes nodes out of the tree cannot pull
// them from under a paint.
class HCIconViewModel : public QAbstractListModel {
public:
    explicit HCIconViewModel(HCIconView* view) : QAbstractListModel(view), m_view(view) {}

    void reload()
    {
        beginResetModel();
        m_items.clear();
        if (HCIconViewDataSource* source = m_view->dataSource()) {
            VFNode* folder = m_view->exposedItem();
            const int count = source->iconViewNumberOfChildrenOfItem(m_view, folder);
            for (int i = 0; i < count; ++i)
                m_items.append(VFNodePtr(source->iconViewChildOfItem(m_view, i, folder)));
        }
        endResetModel();
    }
    VFNode* item(int row) const { return row >= 0 && row < m_items.size() ? m_items[row].get() : nullptr; }
    int rowOf(const VFNode* node) const
    {
        for (int row = 0; row < m_items.size(); ++row)
            if (m_items[row].get() == node)
                return row;
        return -1;
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        HCIconViewDataSource* source = m_view->dataSource();
        VFNode* node = item(index.row());
        if (!source || !node)
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return source->iconViewObjectValueForItem(m_view, node);
        if (role == Qt::DecorationRole)
            return source->iconViewImageForItem(m_view, node);
        return {};
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // The data source renames; the shown name follows its notification.
        HCIconViewDataSource* source = m_view->dataSource();
        if (role != Qt::EditRole || !source || !item(index.row()))
            return false;
        source->iconViewSetObjectValue(m_view, value.toString(), item(index.row()));
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
        if (m_view->isEditable())
            flags |= Qt::ItemIsEditable;
        return flags;
    }

private:
    HCIconView* m_view;
    QList<VFNodePtr> m_items;
};

HCIconView::HCIconView(QWidget* parent)
    : QListView(parent)
    , m_model(new HCIconViewModel(this))
    , m_editDelegate(new HCNameEditDelegate(this))
{
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setIconSize(QSize(48, 48));
    setGridSize(QSize(144, 93));
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    // A list that does not move its items turns drops off on its viewport.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setItemDelegate(m_editDelegate);
    setModel(m_model);
}

HCIconView::~HCIconView() = default;

void HCIconView::setDataSource(HCIconViewDataSource* dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void HCIconView::setExposedItem(VFNode* item)
{
    if (m_exposedItem.get() == item && item)
        return;
    m_exposedItem = VFNodePtr(item);
    reloadData();
    const Notification note{HCIconViewExposedItemDidChangeNotification, this, {}};
    NotificationCenter::defaultCenter().post(note.name, note.object);
    if (m_dataSource)
        m_dataSource->iconViewExposedItemDidChange(note);
}

void HCIconView::reloadData()
{
    m_model->reload();
}

int HCIconView::numberOfSelectedIcons() const
{
    return int(selectionModel()->selectedIndexes().size());
}

QList<int> HCIconView::selectedIconIndexes() const
{
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows << index.row();
    // The current index is the one selected last.
    const QModelIndex current = currentIndex();
    if (current.isValid() && rows.removeOne(current.row()))
        rows << current.row();
    return rows;
}

int HCIconView::selectedIconIndex() const
{
    const QList<int> rows = selectedIconIndexes();
    return rows.isEmpty() ? -1 : rows.last();
}

VFNode* HCIconView::itemAtIndex(int index) const
{
    return m_model->item(index);
}

int HCIconView::indexForItem(const VFNode* item) const
{
    return m_model->rowOf(item);
}

void HCIconView::selectIconAtIndex(int index, bool extend)
{
    const QModelIndex cell = m_model->index(index, 0);
    if (!cell.isValid())
        return;
    selectionModel()->setCurrentIndex(
        cell, extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

void HCIconView::setEditable(bool editable)
{
    m_editable = editable;
}

void HCIconView::setFormatter(QValidator* formatter)
{
    m_editDelegate->setFormatter(formatter);
}

void HCIconView::editLabelAtIndex(int index, bool /*select*/)
{
    const QModelIndex cell = m_model->index(index, 0);
    if (m_editable && cell.isValid())
        edit(cell);
}

void HCIconView::mouseDoubleClickEvent(QMouseEvent* event)
{
    VFNode* node = itemAtIndex(indexAt(event->position().toPoint()).row());
    if (node && m_dataSource && m_dataSource->iconViewIsItemBrowsable(this, node)) {
        setExposedItem(node);
        return;
    }
    emit doubleAction(this);
}

void HCIconView::keyPressEvent(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (HCIsDeleteKey(event)) {
        emit deleteRequested(this);
        return;
    }
    // Return that ends an open rename is the editor's.
    if (state() == QAbstractItemView::EditingState) {
        QListView::keyPressEvent(event);
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !control) {
        if (numberOfSelectedIcons() == 1)
            editLabelAtIndex(selectedIconIndex(), true);
        return;
    }
    QListView::keyPressEvent(event);
}

void HCIconView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex cell = indexAt(event->pos());
    if (cell.isValid() && !selectionModel()->isSelected(cell))
        selectIconAtIndex(cell.row());
    HCShowContextualMenu(this, m_dataSource, event->globalPos());
}

void HCIconView::startDrag(Qt::DropActions)
{
    QList<VFNode*> items;
    for (int row : selectedIconIndexes())
        if (VFNode* node = itemAtIndex(row))
            items << node;
    const QModelIndex first = m_model->index(selectedIconIndexes().value(0), 0);
    HCStartPromisedDrag(this, m_dataSource, items, first.data(Qt::DecorationRole).value<QIcon>().pixmap(iconSize()));
}

Qt::DropAction HCIconView::validate(const QDropEvent& event, VFNode** item, int* childIndex) const
{
    *item = m_exposedItem.get();
    const QModelIndex cell = indexAt(event.position().toPoint());
    *childIndex = cell.isValid() ? cell.row() : -1;
    return m_dataSource ? m_dataSource->viewValidateDrop(const_cast<HCIconView*>(this), event, *item, *childIndex)
                        : Qt::IgnoreAction;
}

void HCIconView::dragEnterEvent(QDragEnterEvent* event)
{
    VFNode* item = nullptr;
    int childIndex = -1;
    m_dragOperation = validate(*event, &item, &childIndex);
    m_dragInside = true;
    if (m_dragOperation != Qt::IgnoreAction)
        NotificationCenter::defaultCenter().post(HCIconViewDraggingEnteredNotification, this);
    // Taken either way, so that the view hears the drag leave.
    event->setDropAction(m_dragOperation);
    event->accept();
}

void HCIconView::dragMoveEvent(QDragMoveEvent* event)
{
    VFNode* item = nullptr;
    int childIndex = -1;
    m_dragOperation = validate(*event, &item, &childIndex);
    HCAnswerDragMove(event, m_dragOperation);
}

void HCIconView::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (m_dragInside)
        NotificationCenter::defaultCenter().post(HCIconViewDraggingExitedNotification, this);
    m_dragInside = false;
    event->accept();
}

void HCIconView::dropEvent(QDropEvent* event)
{
    m_dragInside = false;
    VFNode* item = nullptr;
    int childIndex = -1;
    const Qt::DropAction operation = validate(*event, &item, &childIndex);
    HCAnswerDrop(this, m_dataSource, event, operation, item, childIndex);
}
