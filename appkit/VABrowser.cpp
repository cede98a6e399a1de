/*
 * Shows a hierarchy as columns side by side in a horizontally scrolled area. m_columns holds them
 * from left to right, and the rightmost one with a selection decides the path. When a selection
 * changes, the columns after it are removed, and a new one is added if exactly one non-leaf cell
 * is selected. Paths are read from the selected cells and set by selecting them one column at a
 * time. Drags beside the columns are handled here, with the target column and operation remembered
 * from the enter event until the drag ends.
 */
#include "VABrowser.h"

#include "VABrowserCell.h"
#include "VABrowserCellData.h"
#include "VABrowserColumnModel.h"
#include "VABrowserExceptions.h"
#include "VABrowserMatrix.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

const QString VABrowserPathDidChangeNotification = QStringLiteral("VABrowserPathDidChange");
const QString VABrowserDraggingEnteredNotification = QStringLiteral("VABrowserDraggingEntered");
const QString VABrowserDraggingExitedNotification = QStringLiteral("VABrowserDraggingExited");

namespace {
// Distances from the column area's edges, in points, that scroll a drag.
constexpr int kInnerMargin = 8;
constexpr int kOuterMargin = 16;
constexpr int kSlowStep = 6;
constexpr int kFastStep = 18;
}  // namespace

VABrowser::VABrowser(QWidget* parent)
    : QFrame(parent),
      m_matrixFactory([](VABrowser* browser) { return new VABrowserMatrix(browser); }),
      m_cellPrototype(new VABrowserCell(this)),
      m_promisedFilesFolder(QDir::tempPath())
{
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // layoutColumns() sizes the content itself; a resizable widget would be fitted to the viewport
    // instead.
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The keys are the columns': focus that comes to the browser goes to a
    // column, not to the area that only scrolls them.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget;
    m_content->setAutoFillBackground(true);
    m_content->setBackgroundRole(QPalette::Base);
    m_scrollArea->setWidget(m_content);
    // The columns take their height from the viewport, which also changes size when the horizontal
    // scroll bar comes or goes, without the browser being resized.
    m_scrollArea->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);

    // The browser listens for its delegate, so a replaced or vanished
    // delegate is never called.
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, VABrowserDraggingEnteredNotification, this, [this](const Notification& note) {
        if (VABrowserDelegate* d = delegate())
            d->viewDraggingEntered(note);
    });
    center.addObserver(this, VABrowserDraggingExitedNotification, this, [this](const Notification& note) {
        if (VABrowserDelegate* d = delegate())
            d->viewDraggingExited(note);
    });
}

VABrowser::~VABrowser()
{
    // An open rename is handed over while the columns are still whole.
    for (VABrowserMatrix* matrix : m_columns) {
        matrix->cancelDelayedRequests();
        if (matrix->isEditing())
            matrix->endEditing();
    }
    // The handlers registered in the constructor capture this, so they must not outlive the
    // browser.
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString VABrowser::filenamesDragType()
{
    return QStringLiteral("text/uri-list");
}

void VABrowser::setDelegate(VABrowserDelegate* delegate)
{
    m_delegate = delegate;
    // Starts over with a single column, so the selection is lost. This happens for a null delegate
    // too, and no path change is announced.
    loadColumnZero();
}

void VABrowser::setMatrixFactory(std::function<VABrowserMatrix*(VABrowser*)> factory)
{
    m_matrixFactory = std::move(factory);
    // Before the first load there is nothing to replace, and the first column will come from the
    // new factory anyway.
    if (!m_columns.empty())
        loadColumnZero();
}

void VABrowser::setCellPrototype(VABrowserCell* cell)
{
    VABrowserCell* old = m_cellPrototype;
    m_cellPrototype = cell;
    // Item views do not own their delegate, so the browser keeps the cell alive as its parent.
    cell->setParent(this);
    for (VABrowserMatrix* matrix : m_columns)
        matrix->setItemDelegate(cell);
    if (old)
        old->deleteLater();
    // Cells of another class keep other records per row.
    if (!m_columns.empty())
        loadColumnZero();
}

// Columns --------------------------------------------------------------------

VABrowserMatrix* VABrowser::makeColumn()
{
    // Whatever the factory returns, the browser's present settings are put on it here, so a column
    // added later behaves like those already shown.
    VABrowserMatrix* matrix = m_matrixFactory(this);
    matrix->setParent(m_content);
    matrix->setBrowser(this);
    matrix->setItemDelegate(m_cellPrototype);
    matrix->setCellSize(QSize(m_columnWidth, qRound(m_rowHeight)));
    matrix->setEditable(m_editable);
    matrix->setFormatter(m_formatter);
    matrix->setSelectionMode(m_allowsMultipleSelection ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
    if (!m_draggedTypes.isEmpty())
        matrix->registerForDraggedTypes({filenamesDragType()});
    // Listening to the selection model also catches selections made by code, so the column that
    // Tab reaches follows those as well.
    connect(matrix->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VABrowser::updateKeyColumn);
    return matrix;
}

void VABrowser::updateKeyColumn()
{
    // Tab comes to the browser once, into the column whose selection the
    // keys act on (the first column while none is selected), and leaves it
    // from there; a click still gives any column the focus.
    const int key = std::max(selectedColumn(), 0);
    for (int column = 0; column <= lastColumn(); ++column)
        m_columns[column]->setFocusPolicy(column == key ? Qt::StrongFocus : Qt::ClickFocus);
}

void VABrowser::loadColumnZero()
{
    // -1 removes column 0 too, which setLastColumn() would keep because it raises negative numbers
    // to 0.
    removeColumnsAfter(-1);
    addColumn();
}

void VABrowser::addColumn()
{
    // The column joins the list first, because layoutColumns() and reloadColumn() find it there.
    // Layout comes before the scrolling, since the scroll bar's range depends on the width of the
    // content.
    m_columns.push_back(makeColumn());
    layoutColumns();
    m_columns.back()->show();
    reloadColumn(lastColumn());
    scrollColumnToVisible(lastColumn());
    updateKeyColumn();
}

void VABrowser::reloadColumn(int column)
{
    // Reloads one column and puts its selection back by row number. The columns after it are kept
    // only if the same name still sits at the selected row.
    VABrowserMatrix* matrix = matrixInColumn(column);
    if (!matrix)
        return;
    if (matrix->isEditing()) {
        // Ending the rename hands the name over and reloads the column.
        matrix->endEditing();
        return;
    }
    // Rows, not indexes: the indexes die with the reload.
    std::vector<std::pair<int, int>> selectedRanges;
    for (const QItemSelectionRange& range : matrix->selectionModel()->selection())
        selectedRanges.emplace_back(range.top(), range.bottom());
    const QModelIndex selected = matrix->selectedCell();
    const int selectedRow = selected.isValid() ? selected.row() : -1;
    const QString selectedName = selected.isValid() ? matrix->cellDataAtRow(selectedRow)->stringValue : QString();

    matrix->columnModel()->reload();

    if (selectedRow < 0)
        return;
    QItemSelection kept;
    const int rows = matrix->numberOfRows();
    for (const auto& [top, bottom] : selectedRanges) {
        // With 5 rows left, a range of rows 2 to 5 is cut to 2 to 4, and a range starting at row 8
        // is dropped.
        if (top < rows)
            kept.select(matrix->cellAtRow(top), matrix->cellAtRow(std::min(bottom, rows - 1)));
    }
    matrix->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    // A selected row that fell off the end is replaced by the last one: row 6 of a column that now
    // has 4 rows becomes row 3.
    const int currentRow = std::min(selectedRow, rows - 1);
    if (currentRow < 0)
        return;
    // NoUpdate moves the current cell alone, so the ranges just restored stay as they are.
    matrix->selectionModel()->setCurrentIndex(matrix->cellAtRow(currentRow), QItemSelectionModel::NoUpdate);
    // Another entry, or the same one renamed, now sits at the selected row:
    // the columns after it are shown anew.
    const VABrowserCellData* now = matrix->cellDataAtRow(currentRow);
    // An entry inserted above the selected one also ends up here: the row number is the same, but
    // another name now sits there, so the columns after it belong to the wrong entry.
    if (now->stringValue != selectedName || currentRow != selectedRow) {
        setLastColumn(column);
        // As in columnDidSendAction(), no selection, several cells or a leaf leave this column the
        // last.
        if (matrix->numberOfSelectedCells() == 1 && !now->leaf)
            addColumn();
    }
}

void VABrowser::setLastColumn(int column)
{
    removeColumnsAfter(std::max(0, column));
}

void VABrowser::removeColumnsAfter(int column)
{
    bool removed = false;
    while (int(m_columns.size()) > column + 1) {
        VABrowserMatrix* matrix = m_columns.back();
        // The column leaves the list before its rename is ended. From here on columnOfMatrix()
        // gives -1 for it, so columnDidSendAction() ignores anything it still sends.
        m_columns.pop_back();
        matrix->cancelDelayedRequests();
        if (matrix->isEditing())
            matrix->endEditing();
        matrix->hide();
        // Deletion waits for the event loop, because the removal may have started in one of this
        // column's own handlers. Hiding it makes it disappear at once.
        matrix->deleteLater();
        removed = true;
    }
    if (removed) {
        layoutColumns();
        updateKeyColumn();
    }
}

VABrowserMatrix* VABrowser::matrixInColumn(int column) const
{
    // Numbers out of range give null, among them the -1 that selectedColumn() returns without a
    // selection. Callers test the pointer and need no range check of their own.
    return (column >= 0 && column < int(m_columns.size())) ? m_columns[column] : nullptr;
}

int VABrowser::columnOfMatrix(const VABrowserMatrix* matrix) const
{
    const auto found = std::find(m_columns.begin(), m_columns.end(), matrix);
    return found == m_columns.end() ? -1 : int(found - m_columns.begin());
}

int VABrowser::selectedColumn() const
{
    // Columns to the left keep their selection as the upper part of the path, so the search runs
    // from the right to find the deepest one.
    for (int column = lastColumn(); column >= 0; --column) {
        if (m_columns[column]->numberOfSelectedCells() > 0)
            return column;
    }
    return -1;
}

int VABrowser::selectedRowInColumn(int column) const
{
    const VABrowserMatrix* matrix = matrixInColumn(column);
    const QModelIndex cell = matrix ? matrix->selectedCell() : QModelIndex();
    return cell.isValid() ? cell.row() : -1;
}

QModelIndex VABrowser::selectedCell() const
{
    const VABrowserMatrix* matrix = matrixInColumn(selectedColumn());
    return matrix ? matrix->selectedCell() : QModelIndex();
}

QModelIndexList VABrowser::selectedCells() const
{
    const VABrowserMatrix* matrix = matrixInColumn(selectedColumn());
    return matrix ? matrix->selectedCells() : QModelIndexList();
}

VABrowserCellData* VABrowser::loadedCellAtRow(int row, int column) const
{
    const VABrowserMatrix* matrix = matrixInColumn(column);
    return matrix ? matrix->cellDataAtRow(row) : nullptr;
}

VABrowserCellData* VABrowser::cellForIndex(const QModelIndex& cell)
{
    return VABrowserColumnModel::cellFor(cell);
}

void VABrowser::setAllowsMultipleSelection(bool allows)
{
    m_allowsMultipleSelection = allows;
    for (VABrowserMatrix* matrix : m_columns)
        matrix->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void VABrowser::columnDidSendAction(VABrowserMatrix* matrix)
{
    const int column = columnOfMatrix(matrix);
    // A column already taken off the list may still report until it is deleted.
    if (column < 0)
        return;
    // The deeper columns go even if the same cell was chosen again, so the next column is always
    // built afresh for the cell selected now.
    setLastColumn(column);
    if (matrix->numberOfSelectedCells() == 1) {
        const VABrowserCellData* cell = matrix->cellDataAtRow(matrix->selectedCell().row());
        if (cell && !cell->leaf)
            addColumn();
    }
    scrollColumnToVisible(lastColumn());
    // Sent last, so that receivers find the new columns in place and can already ask for the path.
    emit action(this);
}

// Paths ----------------------------------------------------------------------

QString VABrowser::pathToColumn(int column) const
{
    QStringList names;
    // Joins the names selected in the columns before the given one. With "/" as separator, "a"
    // selected in column 0 and "b" in column 1, column 1 gives "/a" and column 2 gives "/a/b". A
    // column without a selected cell ends the path early.
    for (int i = 0; i < column && i <= lastColumn(); ++i) {
        const QModelIndex cell = m_columns[i]->selectedCell();
        if (!cell.isValid())
            break;
        names.append(m_columns[i]->cellDataAtRow(cell.row())->stringValue);
    }
    return m_pathSeparator + names.join(m_pathSeparator);
}

QString VABrowser::path() const
{
    // The + 1 includes the selected cell's own name. Without a selection the sum is 0 and the path
    // is the separator alone.
    return pathToColumn(selectedColumn() + 1);
}

int VABrowser::rowWithStringValue(VABrowserMatrix* matrix, const QString& name) const
{
    const VABrowserColumnModel* model = matrix->columnModel();
    const int rows = matrix->numberOfRows();
    // With duplicate names the first row wins.
    for (int row = 0; row < rows; ++row) {
        if (model->stringValueAt(row) == name)
            return row;
    }
    return -1;
}

bool VABrowser::setPath(const QString& newPath)
{
    // Taken before a first column may be loaded, so that the comparison at the end covers
    // everything done here.
    const QString previous = path();
    if (m_columns.empty())
        loadColumnZero();
    // Skipping empty parts makes leading, trailing and doubled separators harmless: "/a//b/" gives
    // "a" and "b".
    const QStringList components = newPath.split(m_pathSeparator, Qt::SkipEmptyParts);
    bool found = true;
    int column = 0;
    for (const QString& component : components) {
        VABrowserMatrix* matrix = matrixInColumn(column);
        // There is no column here when the component before was a leaf but the path goes on.
        if (!matrix) {
            found = false;
            break;
        }
        const QModelIndex current = matrix->selectedCell();
        // Columns that already show the right cell are left alone: going from "/a/b" to "/a/c"
        // keeps column 0 and works only from column 1 on.
        const bool alreadyShown = matrix->numberOfSelectedCells() == 1 && current.isValid()
            && matrix->cellDataAtRow(current.row())->stringValue == component;
        if (!alreadyShown) {
            const int row = rowWithStringValue(matrix, component);
            if (row < 0) {
                found = false;
                break;
            }
            matrix->selectCellAtRow(row);
            matrix->scrollTo(matrix->cellAtRow(row));
            // The old deeper columns must go first, because addColumn() appends at the end and the
            // new column has to be the one right after this.
            setLastColumn(column);
            if (!matrix->cellDataAtRow(row)->leaf)
                addColumn();
        }
        ++column;
    }
    // Nothing stays selected after the path's end.
    if (VABrowserMatrix* after = matrixInColumn(column)) {
        after->deselectAllCells();
        setLastColumn(column);
    }
    announcePathChange(previous);
    return found;
}

void VABrowser::announcePathChange(const QString& previousPath)
{
    // The paths are compared as text, so setting the path already shown tells nobody.
    if (path() == previousPath)
        return;
    const Notification note{VABrowserPathDidChangeNotification, this, {}};
    NotificationCenter::defaultCenter().post(note.name, note.object, note.userInfo);
    if (VABrowserDelegate* d = delegate())
        d->browserPathDidChange(note);
}

// Geometry -------------------------------------------------------------------

int VABrowser::widthOfColumn(int /*column*/) const
{
    return m_columnWidth;
}

void VABrowser::setColumnWidth(int width)
{
    m_columnWidth = std::max(1, width);
    layoutColumns();
}

QRect VABrowser::frameOfColumn(int column) const
{
    // Mapping through the content includes the scroll offset, so a column scrolled out of view
    // gets a frame outside the browser. The column need not exist.
    const QPoint origin = m_content->mapTo(this, QPoint(column * m_columnWidth, 0));
    return {origin, QSize(m_columnWidth, m_scrollArea->viewport()->height())};
}

int VABrowser::columnContentWidthForColumnWidth(int width) const
{
    return width - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void VABrowser::layoutColumns()
{
    const QWidget* viewport = m_scrollArea->viewport();
    const int height = viewport->height();
    const int count = int(m_columns.size());
    // The content is never narrower than the viewport, so its background also fills the room
    // beside a few columns. Three columns of 200 in a viewport of 500 make it 600 wide, which
    // leaves 100 to scroll.
    m_content->resize(std::max(count * m_columnWidth, viewport->width()), height);
    for (int i = 0; i < count; ++i)
        m_columns[i]->setGeometry(i * m_columnWidth, 0, m_columnWidth, height);
}

void VABrowser::scrollColumnToVisible(int column)
{
    if (!matrixInColumn(column))
        return;
    QScrollBar* bar = m_scrollArea->horizontalScrollBar();
    const int left = column * m_columnWidth;
    const int right = left + m_columnWidth;
    const int visible = m_scrollArea->viewport()->width();
    // Scrolls no further than needed. With columns of 200 and 500 visible, column 3 ends at 800,
    // so an offset of 0 becomes 300; a column already in full view moves nothing.
    if (left < bar->value())
        bar->setValue(left);
    else if (right > bar->value() + visible)
        bar->setValue(right - visible);
}

void VABrowser::scrollColumnsLeftBy(int count)
{
    QScrollBar* bar = m_scrollArea->horizontalScrollBar();
    // A larger offset moves the columns left on the screen. The scroll bar keeps the value in its
    // range, so a large count stops at the end.
    bar->setValue(bar->value() + count * m_columnWidth);
}

void VABrowser::scrollColumnsRightBy(int count)
{
    scrollColumnsLeftBy(-count);
}

void VABrowser::autoscrollForDragAt(const QPoint& globalPosition)
{
    QScrollBar* bar = m_scrollArea->horizontalScrollBar();
    const int x = m_scrollArea->mapFromGlobal(globalPosition).x();
    const int right = m_scrollArea->width();
    // Read once: both edges are judged on the same position.
    const int offset = bar->value();
    const int visible = m_scrollArea->viewport()->width();
    const int document = m_content->width();
    // The closer to the edge, the larger the step. In an area 400 wide, x = 12 scrolls back by 6
    // and x = 5 by 18, while x = 390 scrolls forward by 6 and x = 395 by 18.
    if (offset > 0) {
        if (x > kInnerMargin && x < kOuterMargin)
            bar->setValue(offset - kSlowStep);
        else if (x <= kInnerMargin)
            bar->setValue(offset - kFastStep);
    }
    if (offset + visible < document) {
        if (x > right - kOuterMargin && x < right - kInnerMargin)
            bar->setValue(offset + kSlowStep);
        else if (x >= right - kInnerMargin && x < right)
            bar->setValue(offset + kFastStep);
    }
}

// Renaming and settings --------------------------------------------------------

void VABrowser::setRowHeight(qreal height)
{
    m_rowHeight = height;
    for (int column = 0; column < lastColumn(); ++column) {
        VABrowserMatrix* matrix = m_columns[column];
        matrix->setCellSize(QSize(matrix->cellSize().width(), qRound(height)));
    }
}

void VABrowser::setEditable(bool editable)
{
    m_editable = editable;
    for (VABrowserMatrix* matrix : m_columns)
        matrix->setEditable(editable);
}

void VABrowser::setFormatter(QValidator* formatter)
{
    m_formatter = formatter;
}

void VABrowser::editColumn(int column, int row, bool select)
{
    // Only the selected cell can be renamed. The test for a negative column is needed because
    // selectedColumn() is -1 without a selection, so a column of -1 would otherwise match.
    if (column < 0 || column != selectedColumn() || row != selectedRowInColumn(column))
        throw VABrowserIllegalEditColumnAndRow();
    m_columns[column]->editRow(row, select);
}

// Events ---------------------------------------------------------------------

void VABrowser::backgroundClicked()
{
    if (VABrowserMatrix* matrix = matrixInColumn(selectedColumn())) {
        // The path must be read before the cells are deselected. Clearing the deepest selection
        // takes the path one level up, for example from "/a/b" to "/a".
        const QString previous = path();
        matrix->deselectAllCells();
        matrix->sendAction();
        // The path shown changed as much as by a click on a cell.
        announcePathChange(previous);
    }
}

void VABrowser::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        backgroundClicked();
    QFrame::mousePressEvent(event);
}

void VABrowser::registerForDraggedTypes(const QStringList& types)
{
    m_draggedTypes = types;
    setAcceptDrops(!types.isEmpty());
    if (!types.isEmpty())
        prepareColumnsForDrop();
}

void VABrowser::prepareColumnsForDrop()
{
    for (int column = 0; column <= lastColumn(); ++column)
        m_columns[column]->registerForDraggedTypes({filenamesDragType()});
}

void VABrowser::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    const bool registered = data && std::any_of(m_draggedTypes.begin(), m_draggedTypes.end(),
                                                [data](const QString& type) { return data->hasFormat(type); });
    if (!registered) {
        event->ignore();
        return;
    }
    prepareColumnsForDrop();
    // Over a column the column decides, also when it refuses the drag; the
    // browser takes only its own area, to keep receiving moves for scrolling.
    const QPoint position = event->position().toPoint();
    const bool overColumn = std::any_of(m_columns.begin(), m_columns.end(), [&](VABrowserMatrix* matrix) {
        // The columns lie inside the scrolled content, so the point is mapped into each one
        // instead of being compared with its geometry.
        return matrix->rect().contains(matrix->mapFrom(this, position));
    });
    if (overColumn) {
        event->ignore();
        return;
    }
    // Beside the columns the drag is taken, also when no column takes it, to
    // keep receiving moves for scrolling.
    endDragBesideColumns();
    // The delegate is asked once, on entering. The moves and the drop that follow use the column
    // and operation stored here.
    const int column = columnTakingDropBesideColumns(*event, &m_besideColumnsOperation);
    m_besideColumnsTarget = matrixInColumn(column);
    if (m_besideColumnsTarget) {
        m_besideColumnsTarget->setHighlighted(true);
        NotificationCenter::defaultCenter().post(VABrowserDraggingEnteredNotification, this);
    }
    event->setDropAction(m_besideColumnsTarget ? m_besideColumnsOperation : Qt::IgnoreAction);
    event->accept();
}

void VABrowser::dragMoveEvent(QDragMoveEvent* event)
{
    // Scrolling comes before the target check, so a drag that no column takes can still bring
    // hidden columns into view.
    autoscrollForDragAt(mapToGlobal(event->position().toPoint()));
    if (!m_besideColumnsTarget) {
        event->ignore();
        return;
    }
    event->setDropAction(m_besideColumnsOperation);
    event->accept();
}

void VABrowser::dragLeaveEvent(QDragLeaveEvent* event)
{
    endDragBesideColumns();
    event->accept();
}

void VABrowser::dropEvent(QDropEvent* event)
{
    VABrowserMatrix* matrix = m_besideColumnsTarget;
    VABrowserDelegate* d = delegate();
    const bool accepted =
        matrix && d && d->browserAcceptDrop(this, *event, columnOfMatrix(matrix), matrix->numberOfRows());
    // Copied first, because endDragBesideColumns() resets the stored operation.
    const Qt::DropAction operation = m_besideColumnsOperation;
    endDragBesideColumns();
    if (accepted) {
        event->setDropAction(operation);
        event->accept();
    } else {
        event->ignore();
    }
}

int VABrowser::columnTakingDropBesideColumns(const QDropEvent& event, Qt::DropAction* operation)
{
    *operation = Qt::IgnoreAction;
    VABrowserDelegate* d = delegate();
    if (!d)
        return -1;
    // The last column may show a file rather than a folder's contents: the
    // drop then goes to the folder before it.
    for (int column = lastColumn(); column >= 0; --column) {
        // The first column from the right with an answer other than IgnoreAction wins, and those
        // further left are not asked.
        const Qt::DropAction answer = d->browserValidateDrop(this, event, column, m_columns[column]->numberOfRows());
        if (answer != Qt::IgnoreAction) {
            *operation = answer;
            return column;
        }
    }
    return -1;
}

void VABrowser::endDragBesideColumns()
{
    // Entering, leaving and dropping all call this. The check lets the exited notification go out
    // only after an entered one, and once for each.
    if (!m_besideColumnsTarget)
        return;
    m_besideColumnsTarget->setHighlighted(false);
    m_besideColumnsTarget = nullptr;
    m_besideColumnsOperation = Qt::IgnoreAction;
    NotificationCenter::defaultCenter().post(VABrowserDraggingExitedNotification, this);
}

bool VABrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is only observed here; it still goes on to the viewport.
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize)
        layoutColumns();
    return QFrame::eventFilter(watched, event);
}
