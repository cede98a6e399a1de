// The drag source and drop target of a browser column.

#include "VABrowser.h"
#include "VABrowserCell.h"
#include "VABrowserCellData.h"
#include "VABrowserColumnModel.h"
#include "VABrowserDelegate.h"
#include "VABrowserExceptions.h"
#include "VABrowserMatrix.h"
#include "VAPromisedFilesMimeData.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Counted from the moment a folder becomes the target, the highlight toggles at 500, 750, 1000 and
// 1250 ms, so the blinking is over before the spring-load delay of 1500 ms runs out.
constexpr int kFirstBlinkMs = 500;
constexpr int kBlinkMs = 250;
constexpr int kSpringLoadMs = 1500;
constexpr int kLastBlinkCount = 2;
// A drag image never grows past this, however many rows are dragged.
constexpr int kMaxDragImageHeight = 2048;
}  // namespace

// Reads the kind of drag from the interfaces the delegate implements. Writing cells excludes both
// promised-file interfaces, so having it with either one throws. Promised files need both of
// theirs; one alone, or a null delegate, gives None.
VABrowserMatrix::DragKind VABrowserMatrix::dragKindForDelegate(VABrowserDelegate* delegate)
{
    const bool writesCells = dynamic_cast<VABrowserPasteboardWriting*>(delegate) != nullptr;
    const bool writesTypes = dynamic_cast<VABrowserPromisedFileTypesWriting*>(delegate) != nullptr;
    const bool providesFiles = dynamic_cast<VABrowserPromisedFilesProviding*>(delegate) != nullptr;
    if (writesCells && (writesTypes || providesFiles))
        throw VABrowserIllegalDelegateException();
    if (writesCells)
        return DragKind::Pasteboard;
    if (writesTypes && providesFiles)
        return DragKind::PromisedFiles;
    return DragKind::None;
}

// Drags that stay among browser columns are offered no action, and drags to anywhere else may only
// copy.
Qt::DropActions VABrowserMatrix::draggingSourceOperationMaskForLocal(bool local)
{
    return local ? Qt::DropActions(Qt::IgnoreAction) : Qt::DropActions(Qt::CopyAction);
}

Qt::DropActions VABrowserMatrix::sourceOperationMask(const QDropEvent& event)
{
    const QObject* source = event.source();
    // The source is null for a drag from another application, so the loop is skipped and the
    // event's own actions stand. Walking up the parents also catches a source nested inside a
    // matrix, and any matrix counts, not just this one.
    for (const QObject* object = source; object; object = object->parent()) {
        if (qobject_cast<const VABrowserMatrix*>(object))
            return draggingSourceOperationMaskForLocal(true);
    }
    return event.possibleActions();
}

QStringList VABrowserMatrix::namesOfPromisedFilesDroppedAtDestination(const QUrl& destination)
{
    // The delegate is looked up again here because the promise is redeemed after the drag began,
    // when the browser may have another delegate or none.
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    if (auto* provider = dynamic_cast<VABrowserPromisedFilesProviding*>(delegate))
        return provider->browserNamesOfPromisedFilesDroppedAtDestination(browser, destination);
    return {};
}

// Source ---------------------------------------------------------------------

void VABrowserMatrix::mouseMoveEvent(QMouseEvent* event)
{
    if (m_trackedByList) {
        QListView::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint position = event->position().toPoint();
    // The distance only matters while the press is still captured. With a start distance of 10, a
    // press at (10, 10) moved to (14, 13) has gone 4 + 3 = 7 and does not drag yet.
    if (m_isCellCaptured && (position - m_initDragLocation).manhattanLength() < QApplication::startDragDistance())
        return;
    extraRedraw();
    if (!isEnabled())
        return;
    if (isEditing())
        endEditing();
    if (!m_isCellCaptured)
        return;
    // The press location stays: the dragged cell is the pressed one, wherever
    // the pointer went before the drag distance was passed.
    m_isCellCaptured = false;
    if (m_isDragStarted)
        return;
    m_isDragStarted = true;
    // Caught here because Qt does not support exceptions that leave an event handler; a delegate
    // with conflicting interfaces costs the drag and a warning.
    try {
        beginDrag();
    } catch (const VABrowserIllegalDelegateException& error) {
        qWarning("%s: %s", VABrowserIllegalDelegateException::kName, error.what());
    }
}

// Collects the cells, draws their image, lets the delegate fill or describe the data, and then
// runs the drag. No QDrag exists until the delegate has agreed, so the early returns leave nothing
// to undo except the stored image.
void VABrowserMatrix::beginDrag()
{
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    const DragKind kind = dragKindForDelegate(delegate);
    if (kind == DragKind::None)
        return;
    QModelIndexList cells;
    // Two or more selected cells are dragged together. With fewer, the cell under the press point
    // is dragged, whether or not it is the selected one, and a press over no cell starts nothing.
    if (numberOfSelectedCells() >= 2) {
        cells = selectedCells();
    } else {
        const QModelIndex pressed = indexAt(m_initDragLocation);
        if (!pressed.isValid())
            return;
        cells.append(pressed);
    }
    QPoint imageTopLeft;
    m_dragImage = imageForDragCells(cells, &imageTopLeft);
    const int column = browser->columnOfMatrix(this);

    QMimeData* data = nullptr;
    if (kind == DragKind::Pasteboard) {
        // Held by a unique_ptr so that the data is freed when the delegate declines. Once released
        // it belongs to the QDrag, through setMimeData.
        auto pasteboard = std::make_unique<QMimeData>();
        if (!dynamic_cast<VABrowserPasteboardWriting*>(delegate)->browserWriteCells(browser, cells, column, pasteboard.get()))
            return;
        data = pasteboard.release();
    } else {
        QStringList types;
        if (!dynamic_cast<VABrowserPromisedFileTypesWriting*>(delegate)->browserWritePromisedFileTypes(browser, types, cells,
                                                                                                      column))
            return;
        // The files will be named as the cells.
        QStringList names;
        for (const QModelIndex& cell : std::as_const(cells))
            if (const VABrowserCellData* data = VABrowserColumnModel::cellFor(cell))
                names << data->stringValue;
        // The mime data can outlive this column, so the provider holds a guarded pointer and
        // answers no names once the matrix is gone.
        QPointer<VABrowserMatrix> self(this);
        data = new VAPromisedFilesMimeData(
            [self](const QUrl& destination) {
                return self ? self->namesOfPromisedFilesDroppedAtDestination(destination) : QStringList();
            },
            browser->promisedFilesFolder(), types, names);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(m_dragImage);
    // Keeps the image under the pointer as the cells were: a press at (40, 70) with the image's
    // corner at (0, 60) gives a hot spot of (40, 10).
    drag->setHotSpot(m_initDragLocation - imageTopLeft);
    // The wrapper reports the outcome to promised data, which makes its files only after an
    // accepted drop; pasteboard data just runs. The empty actions go unused because the callback
    // chooses its own.
    VAPromisedFilesMimeData::execDrag(drag, {}, [this](QDrag* running) { return execDrag(running); });
}

Qt::DropAction VABrowserMatrix::execDrag(QDrag* drag)
{
    // Qt disposes of the drag when it ends.
    return drag->exec(draggingSourceOperationMaskForLocal(false));
}

// Paints the cells into one pixmap and reports its corner in viewport coordinates. The cells must
// be in top-to-bottom order, since the height is measured from the first to the last; gaps between
// them stay transparent.
QPixmap VABrowserMatrix::imageForDragCells(const QModelIndexList& cells, QPoint* topLeft)
{
    if (cells.isEmpty())
        return {};
    const QRect first = visualRect(cells.first());
    const QRect last = visualRect(cells.last());
    // QRect::bottom() is top + height - 1, hence the + 1: rows of 20 from top 40 to bottom 99 give
    // 99 + 1 - 40 = 60.
    const int height = std::min(last.bottom() + 1 - first.top(), kMaxDragImageHeight);
    const QRect area(0, first.top(), std::max(1, first.width()), std::max(1, height));
    if (topLeft)
        *topLeft = area.topLeft();

    const qreal ratio = devicePixelRatioF();
    // The pixmap is allocated in device pixels and then told its ratio, so the painting below can
    // keep using the view's logical coordinates.
    QPixmap image(area.size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QAbstractItemDelegate* cellDelegate = itemDelegate();
    for (auto it = cells.crbegin(); it != cells.crend(); ++it) {
        const QRect frame = visualRect(*it);
        // Rows wholly below the height limit are not painted.
        if (!frame.intersects(area))
            continue;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = frame.translated(0, -area.top());
        // Drawn as it looks unselected, and without the branch arrow.
        option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        VABrowserCellData* cell = VABrowserColumnModel::cellFor(*it);
        // The leaf flag belongs to the column's own cell data, not to a copy, so it is put back
        // right after painting; otherwise a dragged folder would go on being treated as a leaf.
        const bool wasLeaf = cell && cell->leaf;
        if (cell)
            cell->leaf = true;
        cellDelegate->paint(&painter, option, *it);
        if (cell)
            cell->leaf = wasLeaf;
    }
    return image;
}

// Target ---------------------------------------------------------------------

void VABrowserMatrix::registerForDraggedTypes(const QStringList& types)
{
    m_draggedTypes = types;
    // With no types registered the viewport stops taking drops altogether.
    viewport()->setAcceptDrops(!types.isEmpty());
}

void VABrowserMatrix::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    viewport()->update();
}

bool VABrowserMatrix::acceptsDraggedData(const QMimeData* data) const
{
    if (!data)
        return false;
    for (const QString& type : m_draggedTypes) {
        if (data->hasFormat(type))
            return true;
    }
    return false;
}

// Over no cell the answer is one past the last row, so in a column of 5 rows the delegate is given
// row 5.
int VABrowserMatrix::dropRowAt(const QPoint& position) const
{
    const QModelIndex cell = indexAt(position);
    return cell.isValid() ? cell.row() : numberOfRows();
}

void VABrowserMatrix::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDraggedData(event->mimeData())) {
        event->ignore();
        return;
    }
    // Set before the delegate is asked, so that a refused drag is still matched by its leave
    // event.
    m_dragInside = true;
    const QPoint position = event->position().toPoint();
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    // The delegate validates once, on entry. The moves and the drop reuse this operation and do
    // not ask again as the row changes.
    m_dragOperation = delegate ? delegate->browserValidateDrop(browser, *event, browser->columnOfMatrix(this),
                                                               dropRowAt(position))
                               : Qt::IgnoreAction;
    if (m_dragOperation == Qt::IgnoreAction) {
        // Still taken, so the column hears the exit; every move then refuses
        // the drop here.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        return;
    }
    m_highlighted = true;
    m_draggedInto = true;
    viewport()->update();
    NotificationCenter::defaultCenter().post(VABrowserDraggingEnteredNotification, browser);
    event->setDropAction(m_dragOperation);
    event->accept();
}

void VABrowserMatrix::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dragOperation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    const QPoint position = event->position().toPoint();
    // The target changes only when the pointer reaches another cell; resting on one folder must
    // not restart its timers, or it would never open.
    const QModelIndex cell = indexAt(position);
    // Over no cell the test never matches, so the timers restart each time.
    if (!cell.isValid() || cell != QModelIndex(m_targetCell))
        setTargetCell(cell);
    if (browser)
        browser->autoscrollForDragAt(viewport()->mapToGlobal(position));
    startVerticalAutoScrollIfNear(position);
    viewport()->update();
    event->setDropAction(m_dragOperation);
    event->accept();
}

// The base class's dragMoveEvent is not called, so edge scrolling is started here. With a margin
// of 16 in a viewport 300 high, it starts at y below 16 or above 284.
void VABrowserMatrix::startVerticalAutoScrollIfNear(const QPoint& position)
{
    const int margin = autoScrollMargin();
    if (hasAutoScroll() && (position.y() < margin || position.y() > viewport()->height() - margin))
        startAutoScroll();
}

void VABrowserMatrix::dragLeaveEvent(QDragLeaveEvent* event)
{
    // A leave without a matching enter, or one that follows a drop, has nothing to clean up.
    if (!m_dragInside) {
        event->ignore();
        return;
    }
    m_dragInside = false;
    if (m_targetCell.isValid()) {
        setCellDragHighlighted(m_targetCell, false);
        setTargetCell(QModelIndex());
    }
    // Must come after setTargetCell, which starts the open timer even when it is given no cell.
    cancelDelayedRequests();
    stopAutoScroll();
    m_highlighted = false;
    m_draggedInto = false;
    viewport()->update();
    NotificationCenter::defaultCenter().post(VABrowserDraggingExitedNotification, browser);
    event->accept();
}

void VABrowserMatrix::dropEvent(QDropEvent* event)
{
    const QPoint position = event->position().toPoint();
    VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr;
    // Without a delegate every drop is refused. The row is worked out afresh from the drop
    // position, not taken from the target cell.
    const bool accepted = delegate
        && delegate->browserAcceptDrop(browser, *event, browser->columnOfMatrix(this), dropRowAt(position));
    // The spring-loaded folder keeps its course: it still opens after the drop.
    m_dragInside = false;
    m_highlighted = false;
    m_draggedInto = false;
    stopAutoScroll();
    viewport()->update();
    if (accepted) {
        // Reports the operation agreed on entry, which is what the drag source gets back as the
        // result.
        event->setDropAction(m_dragOperation);
        event->accept();
    } else {
        event->ignore();
    }
}

// Spring-loaded folders ----------------------------------------------------------

void VABrowserMatrix::cancelDelayedRequests()
{
    m_renameTimer.stop();
    m_blinkTimer.stop();
    m_openTimer.stop();
}

void VABrowserMatrix::setCellDragHighlighted(const QModelIndex& cell, bool highlighted)
{
    // The highlight is kept in the cell's data, and the model is told so that the row is redrawn.
    // A cell without data is left alone.
    if (VABrowserCellData* data = VABrowserColumnModel::cellFor(cell)) {
        data->dragHighlighted = highlighted;
        m_model->cellChanged(cell.row());
    }
}

// Moves the drag target: pending timers stop first, so they cannot act on the new cell, then the
// old highlight goes and a folder gets its own. An invalid cell clears the target.
void VABrowserMatrix::setTargetCell(const QModelIndex& cell)
{
    cancelDelayedRequests();
    if (m_targetCell.isValid())
        setCellDragHighlighted(m_targetCell, false);
    m_targetCell = cell;
    const VABrowserCellData* data = VABrowserColumnModel::cellFor(cell);
    if (data && !data->leaf) {
        setCellDragHighlighted(cell, true);
        viewport()->update();
        m_blinkCount = 0;
        m_blinkTimer.start(kFirstBlinkMs);
    }
    // Started for leaves and for no cell too; selectTargetCell looks at the target again and
    // returns early for both.
    m_openTimer.start(kSpringLoadMs);
}

void VABrowserMatrix::blinkTargetCell()
{
    if (VABrowserCellData* data = VABrowserColumnModel::cellFor(m_targetCell))
        setCellDragHighlighted(m_targetCell, !data->dragHighlighted);
    viewport()->update();
    // The count is 0, 1, 2 and 3 on successive calls, and the fourth starts no timer. Four toggles
    // from a highlighted start leave the folder highlighted.
    if (m_blinkCount <= kLastBlinkCount) {
        ++m_blinkCount;
        m_blinkTimer.start(kBlinkMs);
    }
}

void VABrowserMatrix::selectTargetCell()
{
    const VABrowserCellData* data = VABrowserColumnModel::cellFor(m_targetCell);
    if (!data || data->leaf)
        return;
    const int row = m_targetCell.row();
    // Read before the selection changes, because announcePathChange needs the path as it was.
    const QString previous = browserPath();
    setCellDragHighlighted(m_targetCell, false);
    deselectAllCells();
    selectCellAtRow(row);
    sendAction();
    setFocus();
    // A folder that springs open changes the path like a click on it.
    if (browser)
        browser->announcePathChange(previous);
}
