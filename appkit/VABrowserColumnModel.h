#pragma once
// The rows of one browser column. Row count and cells come from the browser's
// delegate; a cell is filled the first time something asks for it, so a long
// column costs only the rows that are shown.

#include <QAbstractListModel>

#include <memory>
#include <unordered_map>

class VABrowserCellData;
class VABrowserMatrix;

class VABrowserColumnModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LeafRole = Qt::UserRole + 1, DragHighlightedRole };

    explicit VABrowserColumnModel(VABrowserMatrix* matrix);
    ~VABrowserColumnModel() override;

    // Asks the delegate again for the rows; cells are filled anew when shown.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row's cell, filled by the delegate on first use; null outside the column.
    VABrowserCellData* cellAt(int row) const;
    // The row's name; a row not yet shown is asked for without being kept, so
    // a search through a long column keeps no more cells than before.
    QString stringValueAt(int row) const;
    int loadedCellCount() const { return int(m_cells.size()); }
    static VABrowserCellData* cellFor(const QModelIndex& index);
    // Repaints a row whose cell was changed in place.
    void cellChanged(int row);

private:
    std::unique_ptr<VABrowserCellData> makeCell() const;
    void fillCell(VABrowserCellData& cell, int row) const;

    VABrowserMatrix* m_matrix;
    int m_rows = 0;
    mutable std::unordered_map<int, std::unique_ptr<VABrowserCellData>> m_cells;
};
