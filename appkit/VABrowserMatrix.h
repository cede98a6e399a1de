#pragma once
// One column of a VABrowser. A press only notes the cell and the selection
// changes at the release, so a column can both start drags and rename in
// place: a second click on the selected folder renames after 0.3 s, Return
// and Enter rename from the keyboard, and every click or key that changes the
// browser's path is announced. As a drop target the column asks the delegate
// once per entry, frames itself, springs folders open and scrolls at its edges.

#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include "TimeSource.h"

class QDrag;
class QMenu;
class QValidator;
class VABrowser;
class VABrowserCellData;
class VABrowserCellEditor;
class VABrowserColumnModel;
class VABrowserDelegate;

// Posted with the column as object whenever a column's frame changes, so a
// delegate can fit cells of its own height to the new width.
extern const QString VAViewFrameDidChangeNotification;

class VABrowserMatrix : public QListView {
    Q_OBJECT
public:
    enum class DragKind { None, Pasteboard, PromisedFiles };

    // A free-standing column; on the systems that need it, it redraws itself
    // after mouse events.
    explicit VABrowserMatrix(QWidget* parent = nullptr);
    // A column of `browser`, as the browser makes them.
    explicit VABrowserMatrix(VABrowser* browser, QWidget* parent = nullptr);
    ~VABrowserMatrix() override;

    VABrowser* owningBrowser() const { return browser; }
    void setBrowser(VABrowser* owner) { browser = owner; }
    VABrowserColumnModel* columnModel() const { return m_model; }

    // Cells, by row.
    int numberOfRows() const;
    QModelIndex cellAtRow(int row) const;
    VABrowserCellData* cellDataAtRow(int row) const;
    QRect cellFrameAtRow(int row) const;
    QModelIndex selectedCell() const;
    QModelIndexList selectedCells() const;
    int numberOfSelectedCells() const;
    // -1 clears the selection.
    void selectCellAtRow(int row);
    void addCellToSelection(int row);
    void deselectAllCells();
    // Lets the browser follow this column's selection.
    void sendAction();
    QSize cellSize() const { return m_cellSize; }
    void setCellSize(const QSize& size);

    // In-place renaming.
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    QValidator* formatter() const { return m_formatter; }
    void setFormatter(QValidator* formatter) { m_formatter = formatter; }
    void editRow(int row, bool select);
    bool isEditing() const { return !m_activeEditor.isNull(); }
    // Ends an open rename as Return does.
    void endEditing();
    // Ends an open rename as Escape does: the delegate is not told.
    void abandonEditing();
    // Called by the cell for each editor it makes in this column.
    void prepareCellEditor(VABrowserCellEditor* editor);

    // Dragging.
    void registerForDraggedTypes(const QStringList& types);
    bool isDraggedInto() const { return m_draggedInto; }
    bool isHighlighted() const { return m_highlighted; }
    // The drop frame, drawn for a drag that the browser takes for this column.
    void setHighlighted(bool highlighted);
    Qt::DropAction dragOperation() const { return m_dragOperation; }
    QModelIndex targetCell() const { return m_targetCell; }
    QModelIndex capturedCell() const { return m_capturedCell; }
    // The image of the dragged cells as they are drawn, unselected and without
    // branch arrows; `topLeft` receives its place in the column.
    QPixmap imageForDragCells(const QModelIndexList& cells, QPoint* topLeft = nullptr);
    QStringList namesOfPromisedFilesDroppedAtDestination(const QUrl& destination);
    // Copy to other applications, nothing within this one.
    static Qt::DropActions draggingSourceOperationMaskForLocal(bool local);
    // The operations a drop target may take from `event`: none for drags that
    // come from a browser column of this application.
    static Qt::DropActions sourceOperationMask(const QDropEvent& event);
    // Which drag the delegate's methods make; throws
    // VABrowserIllegalDelegateException for the pasteboard method together
    // with a promised-file method.
    static DragKind dragKindForDelegate(VABrowserDelegate* delegate);

    // Drops a pending rename, blink and spring-loaded open.
    void cancelDelayedRequests();
    bool needsExtraRedraw() const { return m_tigerDrawingBug; }

protected:
    // Visible to subclasses that add keys of their own.
    VABrowser* browser = nullptr;

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

    // Runs the drag and takes ownership of it; a platform without drags, or a
    // test, can stand in here.
    virtual Qt::DropAction execDrag(QDrag* drag);
    virtual void popUpContextMenu(QMenu* menu, const QPoint& globalPosition);

private:
    void init(bool checkDrawingWorkaround);
    void extraRedraw();
    QString browserPath() const;
    void announcePathChange();
    void openContextMenu(QMouseEvent* event, bool sendsAction);
    void moveLeft();
    void moveRight();
    void noteEditedColumnPath();

    void beginDrag();
    bool acceptsDraggedData(const QMimeData* data) const;
    int dropRowAt(const QPoint& position) const;
    void setTargetCell(const QModelIndex& cell);
    void setCellDragHighlighted(const QModelIndex& cell, bool highlighted);
    void blinkTargetCell();
    void selectTargetCell();
    void startVerticalAutoScrollIfNear(const QPoint& position);

    VABrowserColumnModel* m_model = nullptr;
    QSize m_cellSize{200, 18};
    bool m_tigerDrawingBug = false;

    // The current press.
    QPoint m_initDragLocation;
    QPersistentModelIndex m_capturedCell;
    bool m_isCellCaptured = false;
    bool m_isDragStarted = false;
    bool m_pressWasDoubleClick = false;
    bool m_trackedByList = false;
    QString m_browserPath;

    // Renaming.
    bool m_editable = false;
    QPointer<QValidator> m_formatter;
    QPersistentModelIndex m_editedCell;
    QPointer<VABrowserCellEditor> m_activeEditor;
    bool m_editorCommitted = false;
    QString m_pathOfEditedColumn;
    Timer m_renameTimer;
    int m_renameRow = -1;

    // Drop target.
    QStringList m_draggedTypes;
    bool m_dragInside = false;
    Qt::DropAction m_dragOperation = Qt::IgnoreAction;
    bool m_highlighted = false;
    bool m_draggedInto = false;
    QPersistentModelIndex m_targetCell;
    Timer m_blinkTimer;
    int m_blinkCount = 0;
    Timer m_openTimer;
    QPixmap m_dragImage;
};
