#pragma once
// The search results: one row per found entry, with the columns the window
// gives it. The twin of the list view, without drops.

#include "HCOutlineView.h"

#include <QTableView>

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

    QList<int> selectedRows() const;
    int numberOfSelectedRows() const { return int(selectedRows().size()); }
    void selectRow(int row, bool extend = false);

    // Per column: whether the cells of that column can be renamed in place.
    void setColumnEditable(const QString& identifier, bool editable);
    bool isColumnEditable(const QString& identifier) const;
    void setFormatter(QValidator* formatter);
    void editRow(int row);

signals:
    void doubleAction(QWidget* view);
    void deleteRequested(QWidget* view);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    HCTableViewModel* m_model;
    HCNameEditDelegate* m_editDelegate;
    HCTableViewDataSource* m_dataSource = nullptr;
    QStringList m_editableColumns;
};
