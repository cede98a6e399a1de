#pragma once
// The list view: the entry tree as an outline with one column per entry key.
// It asks its data source for the tree and the values, and tells it about
// expansion, renames, column moves, drags and drops. A drag that enters it
// and is taken posts VAOutlineViewDraggingEnteredNotification; every drag
// that leaves posts the exited twin.

#include "HCViewDelegates.h"

#include <QTreeView>

class HCDelayedRename;
class HCNameEditDelegate;
class HCOutlineView;
class HCOutlineViewModel;
class QValidator;

inline const QString VAOutlineViewDraggingEnteredNotification = QStringLiteral("VAOutlineViewDraggingEntered");
inline const QString VAOutlineViewDraggingExitedNotification = QStringLiteral("VAOutineViewDraggingExited");

// A column: the entry key it shows and its title.
struct HCTableColumn {
    QString identifier;
    QString title;
    int width = 0;
    // Limits of the user's resizing; 0 leaves that side free.
    int minWidth = 0;
    int maxWidth = 0;
};

class HCOutlineViewDataSource : public HCContextualMenuDelegate, public HCDragDelegate {
public:
    virtual int outlineViewNumberOfChildrenOfItem(HCOutlineView* view, VFNode* item) = 0;
    virtual VFNode* outlineViewChildOfItem(HCOutlineView* view, int index, VFNode* item) = 0;
    virtual bool outlineViewIsItemExpandable(HCOutlineView* view, VFNode* item) = 0;
    virtual QVariant outlineViewObjectValue(HCOutlineView* view, const QString& column, VFNode* item) = 0;
    virtual QIcon outlineViewImageForItem(HCOutlineView* /*view*/, const QString& /*column*/, VFNode* /*item*/)
    {
        return {};
    }
    virtual void outlineViewSetObjectValue(HCOutlineView* /*view*/, const QString& /*value*/, const QString& /*column*/,
                                           VFNode* /*item*/)
    {
    }
    virtual void outlineViewItemDidExpand(HCOutlineView* /*view*/, VFNode* /*item*/) {}
    virtual void outlineViewItemDidCollapse(HCOutlineView* /*view*/, VFNode* /*item*/) {}
    virtual void outlineViewColumnDidMove(HCOutlineView* /*view*/, int /*newIndex*/) {}
    virtual void outlineViewColumnDidResize(HCOutlineView* /*view*/) {}
};

class HCOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit HCOutlineView(QWidget* parent = nullptr);
    ~HCOutlineView() override;

    void setDataSource(HCOutlineViewDataSource* dataSource);
    HCOutlineViewDataSource* dataSource() const { return m_dataSource; }

    void setTableColumns(const QList<HCTableColumn>& columns);
    QList<HCTableColumn> tableColumns() const;
    // One more column at the end; the column with the identifier goes.
    void addTableColumn(const HCTableColumn& column);
    void removeTableColumn(const QString& identifier);
    // Every row this high; the cells' text in this font.
    void setUniformRowHeight(int height);
    int uniformRowHeight() const;
    void setCellFont(const QFont& font);
    QFont cellFont() const;
    // Reads the tree again; expanded folders that are still there stay open.
    void reloadData();

    QModelIndex indexForItem(const VFNode* item) const;
    VFNode* itemForIndex(const QModelIndex& index) const;
    // Opens the item and its ancestors and scrolls its row into view.
    void expandItem(VFNode* item);
    // Selected items, in row order.
    QList<VFNode*> selectedItems() const;
    int numberOfSelectedRows() const;
    void selectItem(VFNode* item, bool extend = false);

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    void setFormatter(QValidator* formatter);
    // Renames in place: column 0 of the item's row.
    void editItem(VFNode* item);
    // Renames the cell at the row and column in place, when it can be edited.
    void enterEditModeForPosition(int row, int column, const QModelIndex& parent = {});
    bool isRenamePending() const;
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // The press a drag starts from, and the image the dragged rows make.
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
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class HCOutlineViewModel;
    void rightMouseDown(QMouseEvent* event);
    Qt::DropAction validate(const QDropEvent& event, VFNode** item, int* childIndex) const;

    HCOutlineViewModel* m_model;
    HCNameEditDelegate* m_editDelegate;
    HCOutlineViewDataSource* m_dataSource = nullptr;
    HCDelayedRename* m_rename;
    QPoint m_dragEventPosition;
    QPixmap m_dragImage;
    bool m_editable = false;
    bool m_dragInside = false;
    bool m_reloading = false;
};
