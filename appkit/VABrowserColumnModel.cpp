/*
 * Feeds one browser column with rows that come from the browser's delegate. reload asks for the
 * row count alone; a row's record is made and filled when first needed, then kept in m_cells until
 * the next reload. Even const calls such as data can therefore call out to the delegate.
 */
#include "VABrowserColumnModel.h"

#include "VABrowser.h"
#include "VABrowserCell.h"
#include "VABrowserCellData.h"
#include "VABrowserDelegate.h"
#include "VABrowserMatrix.h"

#include <algorithm>

VABrowserColumnModel::VABrowserColumnModel(VABrowserMatrix* matrix) : QAbstractListModel(matrix), m_matrix(matrix)
{
}

VABrowserColumnModel::~VABrowserColumnModel() = default;

void VABrowserColumnModel::reload()
{
    beginResetModel();
    // This frees the records, so pointers obtained from cellAt or cellFor end here.
    m_cells.clear();
    VABrowser* browser = m_matrix->owningBrowser();
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    const int column = browser ? browser->columnOfMatrix(m_matrix) : -1;
    // Without a browser, delegate or column number the column is empty, and a negative count is
    // taken as 0.
    m_rows = (delegate && column >= 0) ? std::max(0, delegate->browserNumberOfRowsInColumn(browser, column)) : 0;
    endResetModel();
}

int VABrowserColumnModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

std::unique_ptr<VABrowserCellData> VABrowserColumnModel::makeCell() const
{
    // The record's class must suit the cell that draws it, so the matrix's item delegate makes it;
    // a delegate of another kind gets the plain record.
    auto* prototype = qobject_cast<VABrowserCell*>(m_matrix->itemDelegate());
    return prototype ? prototype->makeCellData() : std::make_unique<VABrowserCellData>();
}

void VABrowserColumnModel::fillCell(VABrowserCellData& cell, int row) const
{
    VABrowser* browser = m_matrix->owningBrowser();
    if (VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr)
        delegate->browserWillDisplayCell(browser, cell, row, browser->columnOfMatrix(m_matrix));
}

VABrowserCellData* VABrowserColumnModel::cellAt(int row) const
{
    if (row < 0 || row >= m_rows)
        return nullptr;
    auto found = m_cells.find(row);
    if (found != m_cells.end())
        return found->second.get();
    // Kept before it is filled, so a delegate that asks for the row again
    // meanwhile gets this cell rather than a second one.
    VABrowserCellData* cell = m_cells.emplace(row, makeCell()).first->second.get();
    fillCell(*cell, row);
    return cell;
}

QString VABrowserColumnModel::stringValueAt(int row) const
{
    if (row < 0 || row >= m_rows)
        return {};
    if (const auto found = m_cells.find(row); found != m_cells.end())
        return found->second->stringValue;
    // A row not yet loaded is filled into a temporary record, so going through many names does not
    // keep a record for each. The delegate is asked anew on every such call.
    const std::unique_ptr<VABrowserCellData> passing = makeCell();
    fillCell(*passing, row);
    return passing->stringValue;
}

VABrowserCellData* VABrowserColumnModel::cellFor(const QModelIndex& index)
{
    // An invalid index has no model and gives null, as does an index of another model.
    const auto* model = qobject_cast<const VABrowserColumnModel*>(index.model());
    return model ? model->cellAt(index.row()) : nullptr;
}

QVariant VABrowserColumnModel::data(const QModelIndex& index, int role) const
{
    const VABrowserCellData* cell = cellAt(index.row());
    if (!cell || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return cell->stringValue;
    case Qt::DecorationRole: return cell->image.isNull() ? QVariant() : QVariant(cell->image);
    // Without a font of its own the row answers with nothing, and the view's font applies.
    case Qt::FontRole: return cell->font ? QVariant(*cell->font) : QVariant();
    case LeafRole: return cell->leaf;
    case DragHighlightedRole: return cell->dragHighlighted;
    default: return {};
    }
}

Qt::ItemFlags VABrowserColumnModel::flags(const QModelIndex& index) const
{
    // Answered without filling the cell: selections of many rows ask for
    // every row's flags.
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A record with enabled set to false still reports ItemIsEnabled here; it is drawInterior that
    // greys it.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

// For a record changed in place: views read it again, but the delegate does not refill it.
void VABrowserColumnModel::cellChanged(int row)
{
    if (row >= 0 && row < m_rows)
        emit dataChanged(index(row), index(row));
}
