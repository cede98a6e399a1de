#pragma once
// The icon view: the children of one item (the exposed item) as a grid of
// icons with labels. It knows nothing of archives: it asks its data source
// for the tree and tells it about renames, folder changes, drags and drops.
// A double click opens a browsable item as the new exposed item, and sends
// doubleAction for any other.

#include "HCViewDelegates.h"

#include <QListView>
#include <QPointer>

class HCIconView;
class HCIconViewModel;
class HCNameEditDelegate;
class QValidator;

inline const QString HCIconViewExposedItemDidChangeNotification = QStringLiteral("HCIconViewExposedItemDidChange");
inline const QString HCIconViewDraggingEnteredNotification = QStringLiteral("HCIconViewDraggingEntered");
inline const QString HCIconViewDraggingExitedNotification = QStringLiteral("HCIconViewDraggingExited");

class HCIconViewDataSource : public HCContextualMenuDelegate, public HCDragDelegate {
public:
    virtual int iconViewNumberOfChildrenOfItem(HCIconView* view, VFNode* item) = 0;
    virtual VFNode* iconViewChildOfItem(HCIconView* view, int index, VFNode* item) = 0;
    virtual QString iconViewObjectValueForItem(HCIconView* view, VFNode* item) = 0;
    virtual bool iconViewIsItemBrowsable(HCIconView* view, VFNode* item) = 0;
    virtual QIcon iconViewImageForItem(HCIconView* /*view*/, VFNode* /*item*/) { return {}; }
    virtual void iconViewSetObjectValue(HCIconView* /*view*/, const QString& /*value*/, VFNode* /*item*/) {}
    virtual void iconViewExposedItemDidChange(const Notification& /*notification*/) {}
};

class HCIconView : public QListView {
    Q_OBJECT
public:
    explicit HCIconView(QWidget* parent = nullptr);
    ~HCIconView() override;

    void setDataSource(HCIconViewDataSource* dataSource);
    HCIconViewDataSource* dataSource() const { return m_dataSource; }

    // nullptr stands for the root. Setting another item reloads and posts
    // HCIconViewExposedItemDidChangeNotification.
    VFNode* exposedItem() const { return m_exposedItem.get(); }
    void setExposedItem(VFNode* item);
    void reloadData();

    int numberOfSelectedIcons() const;
    // Selected indexes in the order they were selected.
    QList<int> selectedIconIndexes() const;
    // The most recently selected index, -1 when none.
    int selectedIconIndex() const;
    VFNode* itemAtIndex(int index) const;
    int indexForItem(const VFNode* item) const;
    void selectIconAtIndex(int index, bool extend = false);

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    void setFormatter(QValidator* formatter);
    void editLabelAtIndex(int index, bool select);

signals:
    // A double click on an item that is not browsable.
    void doubleAction(QWidget* view);
    // Ctrl+Delete.
    void deleteRequested(QWidget* view);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class HCIconViewModel;
    Qt::DropAction validate(const QDropEvent& event, VFNode** item, int* childIndex) const;

    HCIconViewModel* m_model;
    HCNameEditDelegate* m_editDelegate;
    HCIconViewDataSource* m_dataSource = nullptr;
    VFNodePtr m_exposedItem;
    bool m_editable = false;
    bool m_dragInside = false;
    Qt::DropAction m_dragOperation = Qt::IgnoreAction;
};
