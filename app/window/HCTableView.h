#pragma once
// The search results: one row per found entry, with the columns the window
// gives it. The twin of the list view, without drops.

#include "HCOutlineView.h"

#include <QTableView>

class HCDelayedRename;
class HCNameEditDelegate;
class HCTableView;
class HCTableViewModel;

class HCTableViewDataSource : public HCContextualMenuDelegate, public HCDragDelegate {
public:
    virtual int numberOfRowsInTableView(HCTableView* view) = 0;
    virtual VFNode* tableViewItemAtRow(HCTableView* view, int row) = 0;
    virtual QVariant tableViewObjectValue(HCTableView* view, const QString& column, int row) = 0;
    virtual QIcon tableViewImageForRow(HCTableView* /*view*/, const QString& /*column*/, int /*row*/) { return {}; }
    virtual void tableViewSetObjectValue(HCTableView* /*view*/, const QString& /*value*/, const QString& /*column*/,
                                         int /*row*/)
    {
    }
};

class HCTableView : public QTableView {
    Q_OBJECT
public:
    explicit HCTableView(QWidget* parent = nullptr);
    ~HCTableView() override;

    void setDataSource(HCTableViewDataSource* dataSource);
    HCTableViewDataSource* dataSource() const { return m_dataSource; }
    void setTableColumns(const QList<HCTableColumn>& columns);
    void reloadData();
    // Every row this high; the cells' text in this font.
    void setUniformRowHeight(int height);
    int uniformRowHeight() const;
    void setCellFont(const QFont& font);
    QFont cellFont() const;

    QList<int> selectedRows() const;
    int numberOfSelectedRows() const { return int(selectedRows().size()); }
    void selectRow(int row, bool extend = false);

    // Per column: whether the cells of that column can be renamed in place.
    void setColumnEditable(const QString& identifier, bool editable);
    bool isColumnEditable(const QString& identifier) const;
    void setFormatter(QValidator* formatter);
    void editRow(int row);
    // Renames the cell at the row and column in place, when it can be edited.
    void enterEditModeForPosition(int row, int column);
    bool isRenamePending() const;
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    QPoint dragEventPosition() const { return m_dragEventPosition; }
    QPixmap dragImage() const { return m_dragImage; }
    void setDragImage(const QPixmap& image) { m_dragImage = image; }
    // Copy to other programs, nothing within this one.
    static Qt::DropActions draggingSourceOperationMaskForLocal(bool local);

signals:
    void doubleAction(QWidget* view);
    void deleteRequested(QWidget* view);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    HCTableViewModel* m_model;
    HCNameEditDelegate* m_editDelegate;
    HCTableViewDataSource* m_dataSource = nullptr;
    HCDelayedRename* m_rename;
    QPoint m_dragEventPosition;
    QPixmap m_dragImage;
    QStringList m_editableColumns;
};
