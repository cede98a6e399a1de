/*
 * Runs one browser column as a list view: selection, keys, mouse, in-place renaming and drawing. A
 * plain left press only records the cell; the release either selects it and calls sendAction(), so
 * the browser follows, or starts the rename timer. Keys and left clicks save the browser's path in
 * m_browserPath before they change anything and pass it to announcePathChange() afterwards. A
 * rename runs from editRow() through prepareCellEditor() to commitData(), which tells the delegate
 * at most once per editing, and closeEditor(), which reloads the column. A column without a
 * browser skips these reports.
 */
#include "VABrowserMatrix.h"

#include "VABrowser.h"
#include "VABrowserCell.h"
#include "VABrowserCellData.h"
#include "VABrowserCellEditor.h"
#include "VABrowserColumnModel.h"
#include "VABrowserDelegate.h"
#include "VASystemUtilities.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <utility>

const QString VAViewFrameDidChangeNotification = QStringLiteral("VAViewFrameDidChange");

namespace {
// The Mac modifier keys as this platform has them: Command is Ctrl, Option
// is Alt and Control is Meta.
constexpr Qt::KeyboardModifiers kCommand = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kControl = Qt::MetaModifier;
// Shift and the keypad flag are left out of the mask, so a press with Shift alone counts as plain
// and Shift with Command counts as Command.
constexpr Qt::KeyboardModifiers kMenuModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

constexpr int kRenameDelayMs = 300;

bool isArrowKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}
}  // namespace

VABrowserMatrix::VABrowserMatrix(QWidget* parent) : QListView(parent)
{
    init(true);
}

VABrowserMatrix::VABrowserMatrix(VABrowser* owner, QWidget* parent) : QListView(parent), browser(owner)
{
    init(false);
}

VABrowserMatrix::~VABrowserMatrix()
{
    // An editor left open must not report back into a half-destroyed view.
    if (m_activeEditor)
        m_activeEditor->removeEventFilter(itemDelegate());
}

void VABrowserMatrix::init(bool checkDrawingWorkaround)
{
    // 10.4.0 to 10.4.2 left stale pixels after mouse events.
    if (checkDrawingWorkaround)
        m_tigerDrawingBug = VASystemUtilities::systemFullVersion() - 0x103AUL <= 8UL;

    m_model = new VABrowserColumnModel(this);
    // Setting a model gives the view a new selection model, so this has to come before the
    // connection to selectionModel() below; a later setModel() would leave that connection on the
    // old one.
    setModel(m_model);
    // The list measures one row and uses its size for the rest, which keeps long columns cheap but
    // requires rows of equal height.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list never opens an editor by itself; editRow() is the way in, and it passes
    // AllEditTriggers to override this setting.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAutoScroll(true);
    viewport()->setAcceptDrops(false);

    // The delays are part of how the column feels; coarse timers drift by 5%.
    for (Timer* timer : {&m_renameTimer, &m_blinkTimer, &m_openTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_renameTimer, &Timer::timeout, this, [this] {
        // The selection is checked again when the timer fires, since the rename is only meant for
        // a cell that is still the single selected one.
        if (numberOfSelectedCells() == 1 && selectedCell().row() == m_renameRow)
            editRow(m_renameRow, true);
    });
    // A rename waits for a cell clicked twice; once another cell is chosen,
    // by mouse or key, it would open on a cell the user has left.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, &m_renameTimer, &Timer::stop);
    connect(&m_blinkTimer, &Timer::timeout, this, &VABrowserMatrix::blinkTargetCell);
    connect(&m_openTimer, &Timer::timeout, this, &VABrowserMatrix::selectTargetCell);
}

// Cells ----------------------------------------------------------------------

int VABrowserMatrix::numberOfRows() const
{
    return m_model->rowCount();
}

QModelIndex VABrowserMatrix::cellAtRow(int row) const
{
    return (row >= 0 && row < numberOfRows()) ? m_model->index(row) : QModelIndex();
}

VABrowserCellData* VABrowserMatrix::cellDataAtRow(int row) const
{
    return m_model->cellAt(row);
}

QRect VABrowserMatrix::cellFrameAtRow(int row) const
{
    // In viewport coordinates; a row outside the column has an invalid index and gives an empty
    // rectangle.
    return visualRect(cellAtRow(row));
}

int VABrowserMatrix::numberOfSelectedCells() const
{
    int count = 0;
    // The list has a single model column, so a range's height is its number of cells, and no index
    // list is built to count them.
    for (const QItemSelectionRange& range : selectionModel()->selection())
        count += range.height();
    return count;
}

QModelIndex VABrowserMatrix::selectedCell() const
{
    // The current cell wins if it is selected; otherwise the topmost selected row is taken. With
    // rows 4 to 6 and 1 to 2 selected and the current cell elsewhere, the answer is row 1. With
    // nothing selected, top stays -1 and the index is invalid.
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current))
        return current;
    // Ranges, not indexes: a whole long column may be selected.
    int top = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        top = top < 0 ? range.top() : std::min(top, range.top());
    return cellAtRow(top);
}

QModelIndexList VABrowserMatrix::selectedCells() const
{
    // Straight from the ranges, in row order: asking the selection row by row
    // costs a long column far more than the list it makes.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        ranges.emplace_back(range.top(), range.bottom());
    std::sort(ranges.begin(), ranges.end());
    QModelIndexList cells;
    // The first row not yet listed, which keeps overlapping ranges from adding a row twice. Ranges
    // 2-5 and 5-7 give rows 2 to 5, then next is 6 and the second range adds only 6 and 7.
    int next = 0;
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, next); row <= bottom; ++row)
            cells.append(m_model->index(row));
        next = std::max(next, bottom + 1);
    }
    return cells;
}

void VABrowserMatrix::selectCellAtRow(int row)
{
    const QModelIndex cell = cellAtRow(row);
    if (!cell.isValid()) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
}

void VABrowserMatrix::addCellToSelection(int row)
{
    const QModelIndex cell = cellAtRow(row);
    if (cell.isValid())
        selectionModel()->setCurrentIndex(cell, QItemSelectionModel::Select);
}

void VABrowserMatrix::deselectAllCells()
{
    selectionModel()->clearSelection();
}

void VABrowserMatrix::sendAction()
{
    if (browser)
        browser->columnDidSendAction(this);
}

void VABrowserMatrix::setCellSize(const QSize& size)
{
    m_cellSize = size;
    // The layout is redone later from the event loop, so several size changes in a row cost one
    // layout.
    scheduleDelayedItemsLayout();
}

// Keys -----------------------------------------------------------------------

QString VABrowserMatrix::browserPath() const
{
    return browser ? browser->path() : QString();
}

void VABrowserMatrix::announcePathChange()
{
    if (browser)
        browser->announcePathChange(m_browserPath);
}

void VABrowserMatrix::extraRedraw()
{
    if (!m_tigerDrawingBug)
        return;
    qInfo("Additional redraw :-(");
    viewport()->update();
}

void VABrowserMatrix::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // F2 is this platform's key for renaming, beside Return and Enter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) {
        // With Control held, or with no cell or several selected, the key is still accepted but
        // does nothing.
        if (numberOfSelectedCells() == 1 && !(event->modifiers() & kControl))
            editRow(selectedCell().row(), true);
        event->accept();
        return;
    }
    // Taken before the key acts, because the selection change below can move the browser to
    // another path.
    m_browserPath = browserPath();
    if (key == Qt::Key_Left) {
        moveLeft();
    } else if (key == Qt::Key_Right) {
        moveRight();
    } else {
        // Up, Down and every other key move as a list does; type-select
        // included, the browser then follows whatever was selected.
        const QItemSelection before = selectionModel()->selection();
        QListView::keyPressEvent(event);
        // Type-select and other keys may leave the selection as it was; the browser is only asked
        // to follow a real change.
        if (selectionModel()->selection() != before)
            sendAction();
    }
    // Arrows are accepted even where nothing could move, so that they do not travel on to a parent
    // widget.
    if (isArrowKey(key))
        event->accept();
    announcePathChange();
}

void VABrowserMatrix::moveLeft()
{
    const int column = browser ? browser->columnOfMatrix(this) : -1;
    if (column <= 0)
        return;
    // Only this column's selection is cleared; the previous column keeps its own. From column 2,
    // column 2 becomes the last one and the focus goes to column 1. In column 0 the key does
    // nothing.
    deselectAllCells();
    browser->setLastColumn(column);
    VABrowserMatrix* previous = browser->matrixInColumn(column - 1);
    previous->setFocus();
    browser->scrollColumnToVisible(column - 1);
}

void VABrowserMatrix::moveRight()
{
    const int column = browser ? browser->columnOfMatrix(this) : -1;
    if (column < 0 || numberOfSelectedCells() != 1)
        return;
    // Moving right needs exactly one selected cell that is not a leaf and a next column that
    // already has rows. cellAt() may have the delegate fill the cell here.
    const VABrowserCellData* cell = m_model->cellAt(selectedCell().row());
    VABrowserMatrix* next = browser->matrixInColumn(column + 1);
    if (!cell || cell->leaf || !next || next->numberOfRows() == 0)
        return;
    next->selectCellAtRow(0);
    // Sent after the first row is selected, so the browser follows the new selection before the
    // focus moves.
    next->sendAction();
    next->setFocus();
}

// Mouse ----------------------------------------------------------------------

void VABrowserMatrix::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    // Cleared for each new press, since a double click leaves it set to make its own release do
    // nothing.
    m_pressWasDoubleClick = false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & kMenuModifiers;
    if (event->button() == Qt::RightButton) {
        if (modifiers == Qt::NoModifier)
            openContextMenu(event, false);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_isDragStarted = false;
    if (modifiers == kCommand) {
        // The list toggles the cell and tracks the mouse until the release.
        m_browserPath = browserPath();
        // Tells the release to let the list finish the toggle, instead of treating the click as a
        // plain one that would replace the selection.
        m_trackedByList = true;
        QListView::mousePressEvent(event);
        extraRedraw();
    } else if (modifiers == kControl) {
        openContextMenu(event, true);
        return;
    }
    m_initDragLocation = event->position().toPoint();
    const QModelIndex cell = indexAt(m_initDragLocation);
    // Kept as a persistent index, so it follows its row if the model moves it and turns invalid if
    // the row goes away before the release.
    m_capturedCell = cell;
    m_isCellCaptured = cell.isValid();
    // Below the last cell the press lands on the browser itself.
    if (!cell.isValid() && modifiers == Qt::NoModifier && browser)
        browser->backgroundClicked();
}

void VABrowserMatrix::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    m_pressWasDoubleClick = true;
    m_isCellCaptured = false;
    // The first click of a double click may already have armed the rename timer; without this the
    // editor would open after the double action.
    cancelDelayedRequests();
    if (browser)
        emit browser->doubleAction(browser);
}

void VABrowserMatrix::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_trackedByList) {
        m_trackedByList = false;
        QListView::mouseReleaseEvent(event);
        sendAction();
        announcePathChange();
        return;
    }
    if (!isEnabled() || m_pressWasDoubleClick)
        return;
    m_browserPath = browserPath();
    m_isDragStarted = false;
    if (m_isCellCaptured) {
        m_isCellCaptured = false;
        const QModelIndex cell = indexAt(event->position().toPoint());
        // Only a release on the cell that was pressed counts as a click; sliding to another cell
        // before letting go selects nothing.
        if (cell.isValid() && cell == m_capturedCell) {
            const int column = browser ? browser->columnOfMatrix(this) : -1;
            const bool onlySelected = numberOfSelectedCells() == 1 && selectedCell() == cell;
            // With lastColumn() at 2, clicking the only selected cell of column 1 arms the rename,
            // while the same click in column 0 selects the cell again and makes the browser follow
            // it.
            if (onlySelected && column >= 0 && column == browser->lastColumn() - 1) {
                m_renameRow = cell.row();
                m_renameTimer.start(kRenameDelayMs);
            } else {
                deselectAllCells();
                selectCellAtRow(cell.row());
                sendAction();
                setFocus();
            }
        }
    }
    announcePathChange();
    extraRedraw();
}

void VABrowserMatrix::contextMenuEvent(QContextMenuEvent* event)
{
    // Menus open from the press; nothing further up the window should add one.
    event->accept();
}

void VABrowserMatrix::openContextMenu(QMouseEvent* event, bool sendsAction)
{
    const QModelIndex cell = indexAt(event->position().toPoint());
    // With at most one cell selected, the menu takes the cell under the pointer, or clears the
    // selection below the last row. A larger selection is kept and the cell under the pointer
    // joins it.
    if (numberOfSelectedCells() <= 1) {
        selectCellAtRow(cell.isValid() ? cell.row() : -1);
        if (sendsAction)
            sendAction();
    } else if (cell.isValid()) {
        addCellToSelection(cell.row());
    }
    setFocus();

    // Lives on the stack, so an override of popUpContextMenu() must be done with the menu when it
    // returns.
    QMenu menu;
    menu.setTitle(QString());
    if (VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr)
        delegate->viewNeedsUpdateForContextualMenu(browser, &menu);
    if (menu.isEmpty())
        return;
    popUpContextMenu(&menu, event->globalPosition().toPoint());
}

void VABrowserMatrix::popUpContextMenu(QMenu* menu, const QPoint& globalPosition)
{
    menu->exec(globalPosition);
}

// Renaming -------------------------------------------------------------------

void VABrowserMatrix::editRow(int row, bool select)
{
    if (!m_editable || !cellAtRow(row).isValid() || (browser && browser->columnOfMatrix(this) < 0))
        return;
    // Closing the old editor reloads the column, so the cell is looked up only afterwards; if the
    // row has gone, the index is invalid and edit() fails.
    if (isEditing())
        endEditing();
    const QModelIndex cell = cellAtRow(row);
    m_editedCell = cell;
    m_pathOfEditedColumn = QString();
    m_editorCommitted = false;
    scrollTo(cell);
    // While edit() runs, the cell calls prepareCellEditor(), which sets m_activeEditor. Without an
    // editor the noted cell is dropped again.
    if (!edit(cell, QAbstractItemView::AllEditTriggers, nullptr) || !m_activeEditor) {
        m_editedCell = QModelIndex();
        return;
    }
    if (select)
        m_activeEditor->selectAll();
    else
        m_activeEditor->setCursorPosition(int(m_activeEditor->text().size()));
}

void VABrowserMatrix::prepareCellEditor(VABrowserCellEditor* editor)
{
    m_activeEditor = editor;
    editor->setFormatter(m_formatter);
    connect(editor, &VABrowserCellEditor::textWillBeginEditing, this, &VABrowserMatrix::noteEditedColumnPath);
    connect(editor, &VABrowserCellEditor::editingShouldEnd, this, &VABrowserMatrix::endEditing);
    connect(editor, &VABrowserCellEditor::editingShouldBeAbandoned, this, &VABrowserMatrix::abandonEditing);
}

void VABrowserMatrix::noteEditedColumnPath()
{
    if (!browser)
        return;
    const int column = browser->columnOfMatrix(this);
    // The first column has the path separator alone as its path. Noted as typing begins, so
    // commitData() reports the path the column had then; with nothing typed it stays null.
    m_pathOfEditedColumn = column == 0 ? browser->pathSeparator() : browser->pathToColumn(column);
}

void VABrowserMatrix::endEditing()
{
    // A guarded pointer, because the delegate called from commitData() may cause the editor to be
    // deleted.
    QPointer<VABrowserCellEditor> editor = m_activeEditor;
    if (!editor)
        return;
    commitData(editor);
    // The delegate may have ended the editing itself, by reloading the column.
    if (editor && editor == m_activeEditor)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    setFocus();
}

void VABrowserMatrix::abandonEditing()
{
    QPointer<VABrowserCellEditor> editor = m_activeEditor;
    if (!editor)
        return;
    // Counts as the one hand-over, so that the focus leaving the editor as
    // it closes hands nothing over either.
    m_editorCommitted = true;
    m_pathOfEditedColumn = QString();
    closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    setFocus();
}

void VABrowserMatrix::commitData(QWidget* editor)
{
    // Every way out of an editing commits once: Return, the abort-editing
    // notification, a click elsewhere or a change of the current row.
    if (editor != m_activeEditor || m_editorCommitted)
        return;
    // Set before the delegate is called: if the delegate reloads the column and so closes the
    // editor, the nested commit returns at once.
    m_editorCommitted = true;
    const int row = m_editedCell.isValid() ? m_editedCell.row() : -1;
    const QString value = m_activeEditor->text();
    const QString path = std::exchange(m_pathOfEditedColumn, QString());
    if (VABrowserDelegate* delegate = browser ? browser->delegate() : nullptr)
        delegate->browserSetObjectValue(browser, value, path, row);
}

void VABrowserMatrix::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The cell is shared by every column, so its signals reach them all.
    if (!editor || editor->parentWidget() != viewport())
        return;
    const bool ours = editor == m_activeEditor;
    // An editor closed without a commit still hands its text over here; abandonEditing() prevents
    // that by setting the flag first.
    if (ours && !m_editorCommitted)
        commitData(editor);
    // The hint is replaced by NoHint so that the view does not open an editor on the next or
    // previous cell.
    QListView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    Q_UNUSED(hint);
    if (!ours)
        return;
    // Forgotten before the reload below, so that the column no longer counts as being edited while
    // it is refilled.
    m_activeEditor = nullptr;
    m_editedCell = QModelIndex();
    // The delegate may have renamed the entry: show the column afresh.
    if (browser) {
        const int column = browser->columnOfMatrix(this);
        if (column >= 0)
            browser->reloadColumn(column);
    }
}

// Drawing --------------------------------------------------------------------

void VABrowserMatrix::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    NotificationCenter::defaultCenter().post(VAViewFrameDidChangeNotification, this);
}

void VABrowserMatrix::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // Opened after the list has finished painting, since a widget takes one painter at a time; the
    // line and frame therefore lie over the rows.
    QPainter painter(viewport());
    if (browser) {
        // The line between this column and the next.
        const QRect area = viewport()->rect();
        painter.setPen(palette().color(QPalette::Midlight));
        painter.drawLine(area.topRight(), area.bottomRight());
    }
    if (!m_highlighted)
        return;
    QPen frame(palette().color(QPalette::Active, QPalette::Highlight));
    // The pen is centred on the viewport's edge, so about half of the 4 pixels is clipped and
    // roughly 2 remain visible.
    frame.setWidth(4);
    painter.setPen(frame);
    painter.drawRect(viewport()->rect());
}
