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
    m_cells.clear();
    VABrowser* browser = m_matrix->owningBrowser();
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    const int column = browser ? browser->columnOfMatrix(m_matrix) : -1;
    m_rows = (delegate && column >= 0) ? std::max(0, delegate->browserNumberOfRowsInColumn(browser, column)) : 0;
    endResetModel();
}

int VABrowserColumnModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

VABrowserCellData* VABrowserColumnModel::cellAt(int row) const
{
    if (row < 0 || row >= m_rows)
        return nullptr;
    auto found = m_cells.find(row);
    if (found != m_cells.end())
        return found->second.get();
    VABrowser* browser = m_matrix->owningBrowser();
    auto* prototype = qobject_cast<VABrowserCell*>(m_matrix->itemDelegate());
    std::unique_ptr<VABrowserCellData> cell = prototype ? prototype->makeCellData() : std::make_unique<VABrowserCellData>();
    VABrowserCellData* result = cell.get();
    m_cells.emplace(row, std::move(cell));
    if (VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr)
        delegate->browserWillDisplayCell(browser, *result, row, browser->columnOfMatrix(m_matrix));
    return result;
}

VABrowserCellData* VABrowserColumnModel::cellFor(const QModelIndex& index)
{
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void VABrowserColumnModel::cellChanged(int row)
{
    if (row >= 0 && row < m_rows)
        emit dataChanged(index(row), index(row));
}
