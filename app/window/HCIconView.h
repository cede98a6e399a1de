#pragma once
// The icon view: the children of one item (the exposed item) as rows of
// icons with labels. It knows nothing of archives: it asks its data source
// for the tree and tells it about renames, folder changes, drags and drops.
// Cells are placed by arithmetic from their index, so showing, scrolling
// and reflowing a folder of any size costs only what is on screen.

#include "HCIconViewCell.h"
#include "HCViewDelegates.h"

#include <QAbstractScrollArea>
#include <QBitArray>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include "TimeSource.h"
#include <QValidator>

#include <memory>
#include <vector>

class HCIconView;
class HCIconViewCellEditor;
class QMimeData;
class QValidator;

inline const QString HCIconViewExposedItemDidChangeNotification = QStringLiteral("HCIconViewExposedItemDidChange");
inline const QString HCIconViewDraggingEnteredNotification = QStringLiteral("HCIconViewDraggingEntered");
inline const QString HCIconViewDraggingExitedNotification = QStringLiteral("HCIconViewDraggingExited");

// The data source's drag messages are the promised-file kind of HCDragDelegate;
// a data source may instead write the items to the drag data itself.
class HCIconViewPasteboardWriting {
public:
    virtual ~HCIconViewPasteboardWriting() = default;
    virtual bool iconViewWriteItems(HCIconView* view, const QList<VFNode*>& items, QMimeData* data) = 0;
};

// A data source that writes promised files; without it the view offers no
// promised-file drag.
class HCIconViewPromisedFilesWriting {
public:
    virtual ~HCIconViewPromisedFilesWriting() = default;
};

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

// Raised when a drag starts and the data source writes both kinds of drag.
class HCIconViewIllegalDelegateException : public std::logic_error {
public:
    HCIconViewIllegalDelegateException() : std::logic_error(kReason) {}
    static constexpr const char* kName = "HCIconViewIllegalDelegateException";
    static constexpr const char* kReason =
        "HCIconView\t\t\t\t\t\tobject data source implements both non-PromisedFilesDragType method and"
        "\t\t\t\t\t\tPromisedFilesDragType methods";
};

class HCIconView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The first row's distance from the top.
    static constexpr int kTopMargin = 5;
    // A drag image never grows past this on either side.
    static constexpr int kMaxDragImageSide = 2048;

    explicit HCIconView(QWidget* parent = nullptr);
    ~HCIconView() override;

    void setDataSource(HCIconViewDataSource* dataSource);
    HCIconViewDataSource* dataSource() const { return m_dataSource; }

    // nullptr stands for the root. Another item ends a label edit, clears the
    // selection, reloads and posts HCIconViewExposedItemDidChangeNotification.
    VFNode* exposedItem() const { return m_exposedItem.get(); }
    void setExposedItem(VFNode* item);
    // Re-reads the exposed item's children; the selection stays with its
    // entries, as far as they are still shown.
    void reloadData();

    // Settings; each one ends a label edit.
    QSize iconSize() const { return m_cell.iconSize(); }
    void setIconSize(const QSize& size);
    qreal labelHeight() const { return m_cell.labelHeight(); }
    void setLabelHeight(qreal height);
    int labelPosition() const { return m_cell.labelPosition(); }
    void setLabelPosition(int position);
    void setLabelFont(const QFont& font);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& colour);
    // The picture drawn instead of the colour while drawsPicture is set.
    // A path that holds no readable image of at most kPictureMaxSide points
    // a side gives no picture, and the colour shows.
    void setPicture(const QString& path);
    bool hasPicture() const { return !m_picture.isNull(); }
    static QImage readPicture(const QString& path);
    static constexpr int kPictureMaxSide = 8192;
    static constexpr int kPictureAllocationLimitMB = 256;
    bool drawsPicture() const { return m_drawsPicture; }
    void setDrawsPicture(bool draws);

    // Selection, in the order the cells were selected.
    int numberOfSelectedIcons() const { return int(m_selectionOrder.size()); }
    QList<int> selectedIconIndexes() const { return m_selectionOrder; }
    // The most recently selected index, -1 when none.
    int selectedIconIndex() const { return m_selectionOrder.isEmpty() ? -1 : m_selectionOrder.last(); }
    bool isIconSelected(int index) const;
    void selectIconAtIndex(int index, bool extend = false);
    void selectAll();
    void deselectAll();

    int numberOfIcons() const { return int(m_items.size()); }
    VFNode* itemAtIndex(int index) const;
    int indexForItem(const VFNode* item) const;

    // Layout, in content coordinates (y from the top of the first row's
    // margin, not moved by scrolling).
    QSize cellSize() const { return m_cell.cellSize(); }
    int numberOfColumns() const;
    int numberOfRows() const;
    int contentHeight() const;
    QRect cellFrame(int index) const;
    QRectF iconFrame(int index) const;
    QRectF labelFrame(int index) const;
    // The cell whose icon or label holds the point, -1 for none.
    int iconIndexForPoint(const QPointF& contentPoint) const;
    // The cell whose whole frame holds the point, -1 for none.
    int cellIndexForPoint(const QPointF& contentPoint) const;
    QPoint contentPointForViewport(const QPoint& point) const;
    QPoint viewportPointForContent(const QPoint& point) const;
    void scrollToIcon(int index);
    // The cells the last paint drew.
    QPair<int, int> lastPaintedRange() const { return m_lastPainted; }
    int lastPaintedCount() const { return m_lastPaintedCount; }

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    void setFormatter(QValidator* formatter);
    void editLabelAtIndex(int index, bool select);
    bool isEditing() const { return m_editor != nullptr; }
    HCIconViewCellEditor* labelEditor() const { return m_editor; }
    // Ends a label edit, handing the typed name to the data source.
    void endEditing();
    // Ends a label edit and drops the typed name.
    void abandonEditing();

    // The dragged cells as they look outside the view, laid out as on
    // screen; `topLeft` gets the image's place in content coordinates.
    QPixmap imageForDragIndexes(const QList<int>& indexes, QPoint* topLeft = nullptr) const;
    // The cell under a drag that may spring open, -1 for none.
    int targetIndex() const { return m_targetIndex; }
    bool isTargetHighlighted() const { return m_targetHighlighted; }
    bool isDropHighlighted() const { return m_highlighted; }
    bool isRubberBandShown() const { return m_selectionDrag; }
    QRect rubberBand() const { return m_selectionRect; }

    // Spring-loading steps, also reachable by tests.
    static constexpr int kFirstBlinkMs = 500;
    static constexpr int kBlinkMs = 250;
    static constexpr int kSpringLoadMs = 1500;
    static constexpr int kRenameDelayMs = 800;
    static constexpr int kAutoScrollMs = 100;

signals:
    // A double click on an item that is not browsable.
    void doubleAction(QWidget* view);
    // Ctrl+Delete.
    void deleteRequested(QWidget* view);
    // Cells were selected or deselected.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A label cut short has the whole name as its tool tip.
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Entry {
        VFNodePtr item;
        QString label;
    };

    void press(QMouseEvent* event, int clickCount);
    void rightPress(QMouseEvent* event);
    void showContextualMenu(const QPoint& globalPosition);
    void updateRubberBand(const QPoint& viewportPoint);
    void autoScroll();
    void cancelDelayedRequests();
    void armRename(int index);
    void renameTimerFired();
    void moveSelectionTo(int index);
    void openItemAtIndex(int index);

    const HCIconViewLabelLayout& labelLayout(int index) const;
    void forgetLabelLayouts();
    void settingsChanged();
    void updateScrollRange();
    QRect viewportRectOfCell(int index) const;
    void updateCell(int index);
    void placeEditor();
    // Closes the label editor; gives the edited item and, when asked, the typed text.
    VFNodePtr closeLabelEditor(QString* text);

    void selectIndex(int index);
    void deselectIndex(int index);
    void clearSelection();

    // Dragging out and in.
    void startDrag();
    void beginDrag();
    void setTargetIndex(int index);
    void blinkTarget();
    void openTarget();
    void stopSpringLoading();
    VFNodePtr stillShownOrNearest(const VFNodePtr& item) const;

    HCIconViewDataSource* m_dataSource = nullptr;
    VFNodePtr m_exposedItem;
    std::vector<Entry> m_items;
    mutable std::vector<std::unique_ptr<HCIconViewLabelLayout>> m_layouts;
    HCIconViewCell m_cell;
    QColor m_backgroundColor;
    QPixmap m_picture;
    bool m_drawsPicture = false;

    QList<int> m_selectionOrder;
    QBitArray m_selected;

    // A press: where it began, what it may lead to.
    QPoint m_pressPoint;         // viewport coordinates
    QPoint m_pressContentPoint;  // where the press was in the content, whatever the scrolling since
    int m_clickCount = 0;
    bool m_startDragFlag = false;
    bool m_isDragStarted = false;
    bool m_selectionDrag = false;
    QRect m_selectionRect;  // content coordinates
    QPoint m_lastDragPoint;  // viewport coordinates
    Timer m_autoScrollTimer;
    Timer m_renameTimer;
    VFNodePtr m_renameItem;

    bool m_editable = false;
    QPointer<QValidator> m_formatter;
    HCIconViewCellEditor* m_editor = nullptr;
    VFNodePtr m_editedItem;
    int m_editedIndex = -1;

    // A drag over the view.
    VFNodePtr m_startDragExposedItem;
    VFNodePtr m_startDragRoot;
    bool m_dragInside = false;
    bool m_highlighted = false;
    Qt::DropAction m_dragOperation = Qt::IgnoreAction;
    int m_targetIndex = -1;
    VFNodePtr m_targetItem;
    bool m_targetHighlighted = false;
    int m_blinkCount = 0;
    Timer m_blinkTimer;
    Timer m_openTimer;

    QPair<int, int> m_lastPainted{-1, -1};
    int m_lastPaintedCount = 0;
};
