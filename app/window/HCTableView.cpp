/*
 * Shows rows that a data source supplies, through a small model that passes each cell read and
 * edit on to that source. The model itself keeps only the columns and the node references taken at
 * the last reload, so reloadData() must be called whenever the source's rows change. Mouse and key
 * handlers turn input into selection, renames, menus and drags. A rename starts from a key or,
 * delayed, from a plain click on the row already selected; another press, a double click or a drag
 * cancels the waiting one.
 */
#include "HCTableView.h"

#include "HCNameEditDelegate.h"
#include "HCRowViewSupport.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

// The rows, with references to their nodes until the next reload.
class HCTableViewModel : public QAbstractTableModel {
public:
    explicit HCTableViewModel(HCTableView* view) : QAbstractTableModel(view), m_view(view) {}

    QList<HCTableColumn> columns;

    void reload()
    {
        // The reset also clears the view's selection and current cell, so a caller that wants to
        // keep them has to restore them afterwards. Without a source the table ends up empty.
        beginResetModel();
        m_rows.clear();
        if (HCTableViewDataSource* source = m_view->dataSource()) {
            const int count = source->numberOfRowsInTableView(m_view);
            for (int row = 0; row < count; ++row)
                m_rows << VFNodePtr(source->tableViewItemAtRow(m_view, row));
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(columns.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
            return columns[section].title;
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The source is asked by row number each time a cell is needed, so its rows must still
        // match the count taken at the last reload().
        HCTableViewDataSource* source = m_view->dataSource();
        if (!source || !index.isValid())
            return {};
        const QString& column = columns[index.column()].identifier;
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return source->tableViewObjectValue(m_view, column, index.row());
        if (role == Qt::DecorationRole)
            return source->tableViewImageForRow(m_view, column, index.row());
        return {};
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // The value goes straight to the source and no dataChanged is emitted; the new text
        // appears when the cell is next painted or the table reloaded, as data() then asks the
        // source again.
        HCTableViewDataSource* source = m_view->dataSource();
        if (role == Qt::EditRole && source && index.isValid())
            source->tableViewSetObjectValue(m_view, value.toString(), columns[index.column()].identifier, index.row());
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
        if (index.isValid() && m_view->isColumnEditable(columns[index.column()].identifier))
            flags |= Qt::ItemIsEditable;
        return flags;
    }

private:
    HCTableView* m_view;
    QList<VFNodePtr> m_rows;
};

HCTableView::HCTableView(QWidget* parent)
    : QTableView(parent)
    , m_model(new HCTableViewModel(this))
    , m_editDelegate(new HCNameEditDelegate(this))
    , m_rename(new HCDelayedRename(this, [this](const QModelIndex& index) {
        enterEditModeForPosition(index.row(), index.column());
    }))
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's own triggers are off, so edit() has to be called by hand, as editRow() and
    // enterEditModeForPosition() do.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per row, long names and paths cut in the middle.
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setShowGrid(false);
    setDragEnabled(true);
    setItemDelegate(m_editDelegate);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setModel(m_model);
}

HCTableView::~HCTableView() = default;

void HCTableView::setDataSource(HCTableViewDataSource* dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void HCTableView::setTableColumns(const QList<HCTableColumn>& columns)
{
    m_model->columns = columns;
    reloadData();
    // Widths come after the reload, as the header has sections for new columns only once the model
    // was reset. A width of 0 or less keeps the size the header chose.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].width > 0)
            setColumnWidth(i, columns[i].width);
}

void HCTableView::reloadData()
{
    m_model->reload();
}

void HCTableView::setUniformRowHeight(int height)
{
    m_editDelegate->setRowHeight(height);
    // The header raises a default size below its minimum to that minimum, so the minimum is
    // lowered first: for a height of 17 and a minimum of 24 it becomes 17. A greater height leaves
    // the minimum alone.
    verticalHeader()->setMinimumSectionSize(std::min(height, verticalHeader()->minimumSectionSize()));
    verticalHeader()->setDefaultSectionSize(height);
}

int HCTableView::uniformRowHeight() const
{
    return m_editDelegate->rowHeight();
}

void HCTableView::setCellFont(const QFont& font)
{
    m_editDelegate->setCellFont(font);
    viewport()->update();
}

QFont HCTableView::cellFont() const
{
    return m_editDelegate->cellFont();
}

QList<int> HCTableView::selectedRows() const
{
    QList<int> rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows << index.row();
    // The selection model promises no order. Sorted, the rows reach a drag from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void HCTableView::selectRow(int row, bool extend)
{
    // A row outside the table gives an invalid index, and the selection stays as it was.
    const QModelIndex index = m_model->index(row, 0);
    if (index.isValid())
        selectionModel()->setCurrentIndex(
            index, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows);
}

void HCTableView::setColumnEditable(const QString& identifier, bool editable)
{
    // Removing first keeps an identifier in the list at most once, however often it is made
    // editable.
    m_editableColumns.removeAll(identifier);
    if (editable)
        m_editableColumns << identifier;
}

bool HCTableView::isColumnEditable(const QString& identifier) const
{
    return m_editableColumns.contains(identifier);
}

void HCTableView::setFormatter(QValidator* formatter)
{
    m_editDelegate->setFormatter(formatter);
}

void HCTableView::editRow(int row)
{
    // Only the first column is renamed this way; when it is not editable nothing happens, and a
    // waiting rename stays in place.
    const QModelIndex index = m_model->index(row, 0);
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEditable))
        return;
    // A rename asked for now takes the place of one a click left waiting,
    // which would open again after this one ended.
    m_rename->cancel();
    edit(index);
}

void HCTableView::enterEditModeForPosition(int row, int column)
{
    // A delayed rename ends up here, and the rows or the editable columns may have changed since
    // its click, so both are checked again.
    const QModelIndex index = m_model->index(row, column);
    if (index.isValid() && (m_model->flags(index) & Qt::ItemIsEditable))
        edit(index);
}

bool HCTableView::isRenamePending() const
{
    return m_rename->isPending();
}

Qt::DropActions HCTableView::draggingSourceOperationMaskForLocal(bool local)
{
    return local ? Qt::IgnoreAction : Qt::CopyAction;
}

void HCTableView::mousePressEvent(QMouseEvent* event)
{
    m_rename->cancel();
    const QModelIndex index = indexAt(event->position().toPoint());
    // Any right click is contextual here, whatever the keys held.
    if (HCIsContextualClick(event) || event->button() == Qt::RightButton) {
        // With several rows selected the menu is for all of them: a clicked row joins them, and a
        // click beside the rows keeps them. With one or none selected, the clicked row becomes the
        // selection, or a click beside the rows clears it.
        if (numberOfSelectedRows() > 1) {
            if (index.isValid())
                selectRow(index.row(), true);
        } else if (index.isValid()) {
            selectRow(index.row());
        } else {
            clearSelection();
        }
        HCShowContextualMenu(this, m_dataSource, event->globalPosition().toPoint());
        return;
    }
    // Tested before the base class handles the press, so this sees the selection as it was: the
    // click that selects a row schedules nothing, only a later one on that same single row does.
    if (HCIsPlainClick(event) && index.isValid() && numberOfSelectedRows() == 1
        && selectionModel()->isRowSelected(index.row(), {}))
        m_rename->schedule(index, event->position().toPoint());
    m_dragEventPosition = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void HCTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_rename->cancel();
    // Qt delivers the second press of a quick pair as a double click, so with Command or Control
    // held it is handled as one more ordinary press.
    if (HCHasCommandOrControl(event)) {
        mousePressEvent(event);
        return;
    }
    emit doubleAction(this);
}

void HCTableView::keyPressEvent(QKeyEvent* event)
{
    if (HCIsDeleteKey(event)) {
        emit deleteRequested(this);
        return;
    }
    // Return that ends an open rename is the editor's.
    if (state() == QAbstractItemView::EditingState) {
        QTableView::keyPressEvent(event);
        return;
    }
    // F2 is this platform's key for renaming, beside Return and Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2) {
        // The key is used up even when no rename starts, as with two rows selected or Meta held,
        // so the base class does not act on it.
        if (numberOfSelectedRows() == 1 && !(event->modifiers() & Qt::MetaModifier))
            editRow(selectedRows().first());
        return;
    }
    QTableView::keyPressEvent(event);
}

void HCTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A click has shown its menu at the press; only the keyboard's menu key
    // arrives here.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    HCShowContextualMenu(this, m_dataSource, event->globalPos());
}

void HCTableView::startDrag(Qt::DropActions)
{
    // The press that led to this drag may have scheduled a rename, which must not open during or
    // after it.
    m_rename->cancel();
    QList<VFNode*> items;
    QModelIndexList rows;
    if (m_dataSource)
        for (int row : selectedRows()) {
            items << m_dataSource->tableViewItemAtRow(this, row);
            rows << m_model->index(row, 0);
        }
    setDragImage(HCDragImageForRows(this, rows));
    HCStartPromisedDrag(this, m_dataSource, items, m_dragImage);
}
