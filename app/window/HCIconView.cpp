// Layout, painting, selection, mouse, keys and label editing of the icon view.
#include "HCIconView.h"

#include "HCIconViewCellEditor.h"
#include "HCSystemFont.h"
#include "VAToolTip.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

namespace {
// Rubber-band auto-scroll: how near an edge the pointer must be, and how far
// one step goes.
constexpr int kAutoScrollMargin = 16;
constexpr int kAutoScrollStep = 21;
}  // namespace

HCIconView::HCIconView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    // The first press handler and the keys both work through this widget's focus, so StrongFocus
    // lets a click as well as Tab bring the arrow keys, Delete and rename to the view.
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setAutoFillBackground(false);
    m_cell.setFont(HCSystemFontOfSize(12));

    // This timer is not made single-shot, unlike the rename, blink and open timers: it has to keep
    // ticking while the pointer rests near an edge, until autoScroll(), a release or
    // cancelDelayedRequests() stops it.
    m_autoScrollTimer.setInterval(kAutoScrollMs);
    connect(&m_autoScrollTimer, &Timer::timeout, this, &HCIconView::autoScroll);
    m_renameTimer.setSingleShot(true);
    connect(&m_renameTimer, &Timer::timeout, this, &HCIconView::renameTimerFired);
    // Spring-loading is timed to the user's eye: no early coarse firing.
    m_blinkTimer.setTimerType(Qt::PreciseTimer);
    m_openTimer.setTimerType(Qt::PreciseTimer);
    m_renameTimer.setTimerType(Qt::PreciseTimer);
    m_blinkTimer.setSingleShot(true);
    connect(&m_blinkTimer, &Timer::timeout, this, &HCIconView::blinkTarget);
    m_openTimer.setSingleShot(true);
    connect(&m_openTimer, &Timer::timeout, this, &HCIconView::openTarget);
    updateScrollRange();
}

HCIconView::~HCIconView()
{
    // The editor's end would call a data source that may be gone.
    m_dataSource = nullptr;
    delete m_editor;
}

void HCIconView::setDataSource(HCIconViewDataSource* dataSource)
{
    // The view keeps a plain pointer and does not own the source; the destructor just sets it to
    // null. A null source is allowed and leaves the view empty after the reload.
    m_dataSource = dataSource;
    reloadData();
}

// Exposed item and reloading ---------------------------------------------------------

void HCIconView::setExposedItem(VFNode* item)
{
    // The extra test on item lets null through even when null is already exposed, so setting null
    // again still resets and reloads the view.
    if (m_exposedItem.get() == item && item)
        return;
    // An edit must finish while the old folder is still the exposed one, because ending it hands
    // the typed name to the data source.
    endEditing();
    m_exposedItem = VFNodePtr(item);
    stopSpringLoading();
    // reloadData() carries the selection over by entry, so the old folder's selection is dropped
    // first.
    clearSelection();
    reloadData();
    verticalScrollBar()->setValue(0);
    // Listeners are told last, when the new entries are loaded and the view is back at the top.
    // The same note goes out through the notification centre and then straight to the data source.
    const Notification note{HCIconViewExposedItemDidChangeNotification, this, {}};
    NotificationCenter::defaultCenter().post(note.name, note.object);
    if (m_dataSource)
        m_dataSource->iconViewExposedItemDidChange(note);
}

// Rebuilds the entries, the empty layout slots and the selection from the data source, then moves
// or ends an open edit. Anything kept as an index is stale once the list is refilled, so selection
// and edit are both found again through their entries.
void HCIconView::reloadData()
{
    // The selection order holds indexes into m_items, so they are turned into entries before the
    // list is cleared.
    QList<VFNodePtr> selected;
    for (int index : std::as_const(m_selectionOrder))
        selected << m_items[size_t(index)].item;
    stopSpringLoading();

    m_items.clear();
    if (m_dataSource) {
        VFNode* folder = m_exposedItem.get();
        const int count = std::max(0, m_dataSource->iconViewNumberOfChildrenOfItem(this, folder));
        m_items.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            // A null child keeps its slot with an empty label, so the view's indexes go on
            // matching the data source's numbering.
            VFNodePtr child(m_dataSource->iconViewChildOfItem(this, i, folder));
            QString label = child ? m_dataSource->iconViewObjectValueForItem(this, child.get()) : QString();
            m_items.push_back({std::move(child), std::move(label)});
        }
    }
    // Clearing before resizing matters: resize() alone would keep old layouts that belong to other
    // labels. The new slots are null until labelLayout() fills them.
    m_layouts.clear();
    m_layouts.resize(m_items.size());

    // The selection stays with its entries, not with their old places.
    m_selectionOrder.clear();
    m_selected = QBitArray(int(m_items.size()));
    if (!selected.isEmpty()) {
        // One pass builds the lookup, which spares a search through the whole list for each
        // selected entry. An entry that moved from place 5 to 7 is selected at 7, and one that is
        // gone simply drops out; the order of selection is kept.
        QHash<const VFNode*, int> places;
        for (size_t i = 0; i < m_items.size(); ++i)
            places.insert(m_items[i].item.get(), int(i));
        for (const VFNodePtr& item : std::as_const(selected))
            if (const auto found = places.constFind(item.get()); found != places.constEnd())
                selectIndex(*found);
    }
    if (m_editor) {
        // The editor follows its entry to the new place. If the entry has left the folder, ending
        // the edit still reports the text for it, since the edited item is held apart from the
        // list.
        m_editedIndex = indexForItem(m_editedItem.get());
        if (m_editedIndex < 0)
            endEditing();
        else
            placeEditor();
    }
    updateScrollRange();
    viewport()->update();
}

VFNode* HCIconView::itemAtIndex(int index) const
{
    // Callers such as openItemAtIndex() and editLabelAtIndex() use the null result as their range
    // check, so -1 may be passed in.
    return index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)].item.get() : nullptr;
}

int HCIconView::indexForItem(const VFNode* item) const
{
    // Entries are compared by identity, not by label, so two entries with the same label stay
    // distinct.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].item.get() == item)
            return int(i);
    return -1;
}

// Settings ------------------------------------------------------------------------

void HCIconView::settingsChanged()
{
    // Label layouts depend on the font and the cell's measures, so they are dropped here and made
    // again when needed. Setters must change m_cell before they call this, because the scroll
    // range is worked out from the new cell size.
    forgetLabelLayouts();
    updateScrollRange();
    viewport()->update();
}

void HCIconView::setIconSize(const QSize& size)
{
    // The open editor was given the cell's old font and label area, so the setters that change the
    // cell close it first.
    endEditing();
    m_cell.setIconSize(size);
    settingsChanged();
}

void HCIconView::setLabelHeight(qreal height)
{
    endEditing();
    m_cell.setLabelHeight(height);
    settingsChanged();
}

void HCIconView::setLabelPosition(int position)
{
    endEditing();
    m_cell.setLabelPosition(position);
    settingsChanged();
}

void HCIconView::setLabelFont(const QFont& font)
{
    endEditing();
    m_cell.setFont(font);
    settingsChanged();
}

void HCIconView::setBackgroundColor(const QColor& colour)
{
    m_backgroundColor = colour;
    viewport()->update();
}

void HCIconView::setPicture(const QString& path)
{
    // An unreadable file gives a null image and so a null pixmap, which paintEvent() skips,
    // leaving the plain background.
    m_picture = path.isEmpty() ? QPixmap() : QPixmap::fromImage(readPicture(path));
    viewport()->update();
}

QImage HCIconView::readPicture(const QString& path)
{
    // Only image files of a bounded size: a folder, another kind of file or
    // a huge image reads as no picture, and the colour shows instead.
    QImageReader reader(path);
    reader.setAllocationLimit(kPictureAllocationLimitMB);
    // The size is asked for without decoding the image, so an oversized one is refused before its
    // pixels are read. A format that cannot tell its size in advance gives an invalid one and is
    // refused too.
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.width() > kPictureMaxSide || size.height() > kPictureMaxSide)
        return {};
    return reader.read();
}

void HCIconView::setDrawsPicture(bool draws)
{
    m_drawsPicture = draws;
    viewport()->update();
}

void HCIconView::setFormatter(QValidator* formatter)
{
    // The formatter is remembered for editors opened later and also passed to one that is open
    // now.
    m_formatter = formatter;
    if (m_editor)
        m_editor->setFormatter(formatter);
}

bool HCIconView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // Over an icon or its label: the whole name when the label is cut short.
    const auto* help = static_cast<QHelpEvent*>(event);
    // The index is -1 over empty space, and labelLayout() does no range check, so every use of the
    // index below is guarded.
    const int index = iconIndexForPoint(contentPointForViewport(help->pos()));
    const bool cut = index >= 0 && m_cell.isLabelCut(labelLayout(index));
    VAShowToolTipForCutText(*help, viewport(), index >= 0 ? viewportRectOfCell(index) : QRect(),
                            index >= 0 ? m_items[size_t(index)].label : QString(), cut);
    return true;
}

void HCIconView::changeEvent(QEvent* event)
{
    // Colours are read from the palette at each paint, so a repaint is enough and no layout has to
    // be dropped.
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        viewport()->update();
}

// Layout --------------------------------------------------------------------------

int HCIconView::numberOfColumns() const
{
    // A view narrower than a cell still has its first cell in the first row.
    return std::max(1, viewport()->width() / std::max(1, cellSize().width()));
}

int HCIconView::numberOfRows() const
{
    // This division rounds up: 10 entries in 4 columns give (10 + 3) / 4 = 3 rows, and no entries
    // give 3 / 4 = 0.
    const int columns = numberOfColumns();
    return int((m_items.size() + size_t(columns) - 1) / size_t(columns));
}

int HCIconView::contentHeight() const
{
    // The height is at least that of the viewport, so the scroll range becomes 0 when everything
    // fits.
    const int bottom = m_items.empty() ? 0 : kTopMargin + numberOfRows() * cellSize().height();
    return std::max(bottom, viewport()->height());
}

// Frames are in content coordinates, as if the view were not scrolled. With 4 columns, index 10
// lies in column 10 % 4 = 2 and row 10 / 4 = 2, both counted from 0. An index out of range gives a
// null rectangle, which the callers test for.
QRect HCIconView::cellFrame(int index) const
{
    if (index < 0 || size_t(index) >= m_items.size())
        return {};
    const int columns = numberOfColumns();
    const QSize size = cellSize();
    return {(index % columns) * size.width(), kTopMargin + (index / columns) * size.height(), size.width(),
            size.height()};
}

QRectF HCIconView::iconFrame(int index) const
{
    const QRect frame = cellFrame(index);
    return frame.isNull() ? QRectF() : m_cell.iconRect().translated(frame.topLeft());
}

QRectF HCIconView::labelFrame(int index) const
{
    const QRect frame = cellFrame(index);
    // This is the area the laid-out label reports for hits, which depends on its text, and not the
    // whole label area that the editor covers.
    return frame.isNull() ? QRectF() : labelLayout(index).hitArea.translated(frame.topLeft());
}

int HCIconView::cellIndexForPoint(const QPointF& point) const
{
    const QSize size = cellSize();
    // Negative offsets are refused before the conversion to int, which cuts towards zero and would
    // put a point at -0.5 into column 0.
    if (point.x() < 0 || point.y() < kTopMargin)
        return -1;
    const int column = int(point.x()) / size.width();
    const int row = int(point.y() - kTopMargin) / size.height();
    // The strip to the right of the last column belongs to no cell. Without this test, column 4 of
    // row 0 in a 4-column view would give index 4, the first cell of the next row.
    if (column >= numberOfColumns())
        return -1;
    const qint64 index = qint64(row) * numberOfColumns() + column;
    return index < qint64(m_items.size()) ? int(index) : -1;
}

int HCIconView::iconIndexForPoint(const QPointF& point) const
{
    const int index = cellIndexForPoint(point);
    if (index < 0)
        return -1;
    // A point in the cell's empty margin counts as no icon, so a press there clears the selection
    // or begins a rubber band. The label is laid out only when the icon misses.
    return iconFrame(index).contains(point) || labelFrame(index).contains(point) ? index : -1;
}

QPoint HCIconView::contentPointForViewport(const QPoint& point) const
{
    // With the bar at 300, a viewport y of 20 is a content y of 320. Hit tests and the rubber band
    // use content points; painting and the editor use viewport points.
    return point + QPoint(0, verticalScrollBar()->value());
}

QPoint HCIconView::viewportPointForContent(const QPoint& point) const
{
    return point - QPoint(0, verticalScrollBar()->value());
}

QRect HCIconView::viewportRectOfCell(int index) const
{
    return cellFrame(index).translated(0, -verticalScrollBar()->value());
}

void HCIconView::updateCell(int index)
{
    if (index >= 0)
        viewport()->update(viewportRectOfCell(index));
}

void HCIconView::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    // The maximum brings the last row to the bottom edge: a content height of 1000 in a viewport
    // of 400 gives a range of 0 to 600.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, cellSize().height() / 4));
}

void HCIconView::scrollToIcon(int index)
{
    const QRect frame = cellFrame(index);
    if (frame.isNull())
        return;
    QScrollBar* bar = verticalScrollBar();
    // Scrolls by the least that shows the cell. QRect::bottom() is the last pixel inside, hence
    // the + 1: a cell from 700 to 799 in a viewport 400 high needs the bar at 800 - 400 = 400.
    if (frame.top() < bar->value())
        bar->setValue(frame.top());
    else if (frame.bottom() + 1 > bar->value() + viewport()->height())
        bar->setValue(frame.bottom() + 1 - viewport()->height());
}

const HCIconViewLabelLayout& HCIconView::labelLayout(int index) const
{
    // Layouts are made on first use and kept, so a large folder pays only for the labels it shows
    // or tests. The index must be valid. The returned reference lasts until forgetLabelLayouts()
    // or reloadData() drops the layout.
    std::unique_ptr<HCIconViewLabelLayout>& slot = m_layouts[size_t(index)];
    if (!slot)
        slot = std::make_unique<HCIconViewLabelLayout>(m_cell.layoutLabel(m_items[size_t(index)].label));
    return *slot;
}

void HCIconView::forgetLabelLayouts()
{
    for (auto& layout : m_layouts)
        layout.reset();
}

void HCIconView::resizeEvent(QResizeEvent* event)
{
    // This mirrors numberOfColumns() for the old width. With cells 100 wide, growing from 430 to
    // 480 keeps 4 columns and the edit goes on; growing to 510 makes 5, the cells move and the
    // edit ends.
    const int columnsBefore = std::max(1, event->oldSize().width() / std::max(1, cellSize().width()));
    QAbstractScrollArea::resizeEvent(event);
    // A new width ends an edit only when the cells move.
    if (m_editor && columnsBefore != numberOfColumns())
        endEditing();
    updateScrollRange();
    placeEditor();
}

void HCIconView::scrollContentsBy(int, int)
{
    // The editor is a child of the viewport at a fixed place, so it has to be moved along with its
    // cell by hand.
    placeEditor();
    viewport()->update();
}

// Painting ------------------------------------------------------------------------

void HCIconView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int scroll = verticalScrollBar()->value();
    const QColor background = m_backgroundColor.isValid() ? m_backgroundColor : palette().color(QPalette::Base);
    painter.fillRect(dirty, background);
    if (m_drawsPicture && !m_picture.isNull())
        painter.drawPixmap(QPoint(0, -scroll), m_picture);

    // These record the first and last index drawn and how many cells the latest paint drew; -1
    // means that it drew none.
    m_lastPainted = {-1, -1};
    m_lastPaintedCount = 0;
    const QSize size = cellSize();
    const int columns = numberOfColumns();
    const int rows = numberOfRows();
    // Only rows that meet the dirty area are visited. With cells 100 high and a dirty area from
    // 250 to 649 below the top margin, these are rows 2 to 6. An empty view has lastRow -1, so the
    // loop does not run.
    const int firstRow = std::max(0, (scroll + dirty.top() - kTopMargin) / size.height());
    const int lastRow = std::min(rows - 1, (scroll + dirty.bottom() - kTopMargin) / size.height());
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columns; ++column) {
            const qint64 at = qint64(row) * columns + column;
            if (at >= qint64(m_items.size()))
                break;
            const int index = int(at);
            const QRect frame = viewportRectOfCell(index);
            if (!frame.intersects(dirty))
                continue;
            // A spring-loading target is drawn like a selected icon while its highlight is on,
            // without becoming part of the selection.
            const bool selected = m_selected.testBit(index) || (index == m_targetIndex && m_targetHighlighted);
            const QIcon icon = m_dataSource ? m_dataSource->iconViewImageForItem(this, m_items[size_t(index)].item.get())
                                            : QIcon();
            m_cell.draw(painter, frame.topLeft(), icon, labelLayout(index), selected, palette());
            if (m_lastPainted.first < 0)
                m_lastPainted.first = index;
            m_lastPainted.second = index;
            ++m_lastPaintedCount;
        }
    }

    if (m_selectionDrag) {
        // The band is kept in content coordinates and shifted here. It is painted after the cells,
        // so its fill is translucent to leave them visible.
        const QRectF band = QRectF(m_selectionRect.translated(0, -scroll));
        QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
        fill.setAlphaF(0.3f);
        painter.fillRect(band, fill);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 0.5));
        painter.drawRect(band);
    }
    if (m_highlighted) {
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 4));
        // The pen is 4 wide and centred on the line, so an inset of 2 keeps the whole frame inside
        // the viewport.
        painter.drawRect(QRectF(viewport()->rect()).adjusted(2, 2, -2, -2));
    }
}

// Selection -----------------------------------------------------------------------

bool HCIconView::isIconSelected(int index) const
{
    return index >= 0 && index < m_selected.size() && m_selected.testBit(index);
}

// The bit array answers whether an icon is selected and the list keeps the order in which icons
// were chosen, so both must change together. An index already selected is ignored, which keeps the
// list free of duplicates and sends no signal.
void HCIconView::selectIndex(int index)
{
    if (index < 0 || index >= m_selected.size() || m_selected.testBit(index))
        return;
    m_selected.setBit(index);
    m_selectionOrder.append(index);
    updateCell(index);
    emit selectionChanged();
}

void HCIconView::deselectIndex(int index)
{
    if (!isIconSelected(index))
        return;
    m_selected.clearBit(index);
    m_selectionOrder.removeOne(index);
    updateCell(index);
    emit selectionChanged();
}

void HCIconView::clearSelection()
{
    // Nothing is sent when the selection is already empty, so callers may clear without checking
    // first.
    if (m_selectionOrder.isEmpty())
        return;
    m_selectionOrder.clear();
    m_selected.fill(false);
    viewport()->update();
    emit selectionChanged();
}

void HCIconView::selectIconAtIndex(int index, bool extend)
{
    if (!itemAtIndex(index))
        return;
    if (!extend)
        clearSelection();
    selectIndex(index);
}

void HCIconView::selectAll()
{
    // Clearing first may send one signal; filling both records directly then sends a single one
    // instead of one for each icon.
    clearSelection();
    m_selectionOrder.reserve(qsizetype(m_items.size()));
    for (int i = 0; i < int(m_items.size()); ++i)
        m_selectionOrder.append(i);
    m_selected.fill(true);
    viewport()->update();
    emit selectionChanged();
}

void HCIconView::deselectAll()
{
    clearSelection();
}

// Mouse ---------------------------------------------------------------------------

void HCIconView::cancelDelayedRequests()
{
    m_renameTimer.stop();
    // The waiting item goes with its timer, so no stale rename target is left behind.
    m_renameItem = {};
    m_autoScrollTimer.stop();
    m_blinkTimer.stop();
    m_openTimer.stop();
}

void HCIconView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        rightPress(event);
    else if (event->button() == Qt::LeftButton)
        press(event, 1);
}

void HCIconView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a double click as this event rather than as another press,
    // so the count is set here. mouseReleaseEvent() reads it to decide about opening.
    if (event->button() == Qt::LeftButton)
        press(event, 2);
    else if (event->button() == Qt::RightButton)
        rightPress(event);
}

void HCIconView::press(QMouseEvent* event, int clickCount)
{
    m_clickCount = clickCount;
    if (clickCount > 1)
        cancelDelayedRequests();
    // The edit ends before the hit test, because the data source may reload the view in answer and
    // so change what lies under the pointer.
    endEditing();
    setFocus(Qt::MouseFocusReason);
    m_isDragStarted = false;
    m_startDragFlag = false;
    m_pressPoint = event->position().toPoint();
    // The press is kept in content coordinates too, so the rubber band stays anchored to the same
    // spot while the view scrolls.
    m_pressContentPoint = contentPointForViewport(m_pressPoint);
    const QPoint at = m_pressContentPoint;
    const int index = iconIndexForPoint(at);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Qt's ControlModifier is the Command key on macOS and Ctrl elsewhere; MetaModifier is the
    // Control key on macOS and the Windows key elsewhere.
    const bool command = modifiers & Qt::ControlModifier;
    const bool control = modifiers & Qt::MetaModifier;
    const bool option = modifiers & Qt::AltModifier;

    if (index < 0) {
        if (command)
            return;
        clearSelection();
        if (control && !option)
            showContextualMenu(event->globalPosition().toPoint());
        return;
    }
    if (command) {
        if (isIconSelected(index)) {
            // The drag flag stays false after a deselect, so moving on from here draws a rubber
            // band instead of dragging the icon.
            deselectIndex(index);
        } else {
            selectIndex(index);
            m_startDragFlag = true;
        }
        return;
    }
    m_startDragFlag = true;
    if (control && !option) {
        // A press on an icon that is already selected keeps the whole selection, so the menu
        // applies to all of it; an unselected icon replaces the selection.
        if (!isIconSelected(index))
            clearSelection();
        selectIndex(index);
        showContextualMenu(event->globalPosition().toPoint());
        return;
    }
    if (!isIconSelected(index)) {
        // Returning here means that the click which selects an icon cannot also begin a rename;
        // that takes a further click on the label.
        clearSelection();
        selectIndex(index);
        return;
    }
    // A rename needs a single click on the label, outside the icon, with this icon as the sole
    // selection. The second press of a double click has a count of 2 and is left out.
    const bool onLabel = !iconFrame(index).contains(at) && labelFrame(index).contains(at);
    if (onLabel && numberOfSelectedIcons() == 1 && clickCount == 1)
        armRename(index);
}

void HCIconView::rightPress(QMouseEvent* event)
{
    endEditing();
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->position().toPoint();
    m_pressContentPoint = contentPointForViewport(m_pressPoint);
    const int index = iconIndexForPoint(m_pressContentPoint);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (index >= 0) {
        if (!isIconSelected(index))
            clearSelection();
        selectIndex(index);
        showContextualMenu(event->globalPosition().toPoint());
        return;
    }
    // On empty space the selection goes, and the menu appears only with Meta held and Alt not
    // held.
    clearSelection();
    if ((modifiers & Qt::MetaModifier) && !(modifiers & Qt::AltModifier))
        showContextualMenu(event->globalPosition().toPoint());
}

void HCIconView::contextMenuEvent(QContextMenuEvent* event)
{
    // The presses show the menu themselves.
    event->accept();
}

void HCIconView::showContextualMenu(const QPoint& globalPosition)
{
    HCShowContextualMenu(this, m_dataSource, globalPosition);
}

void HCIconView::armRename(int index)
{
    // The entry is stored, not its index, so a reload during the wait does not rename a neighbour.
    // With a double-click interval of 400 ms the wait is at least 450 ms.
    m_renameItem = VFNodePtr(itemAtIndex(index));
    // Never sooner than a double click can end: its second click must not
    // land in the editor.
    m_renameTimer.start(std::max(kRenameDelayMs, QApplication::styleHints()->mouseDoubleClickInterval() + 50));
}

void HCIconView::renameTimerFired()
{
    const VFNodePtr item = std::exchange(m_renameItem, {});
    // The entry may have moved or gone since the click. The null test below is needed as well,
    // because a null item would match an entry whose child is null.
    const int index = indexForItem(item.get());
    if (item && index >= 0)
        editLabelAtIndex(index, true);
}

void HCIconView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The drag threshold applies until a rubber band has begun; after that the band may shrink
    // back to nearly nothing and still follow the pointer.
    const QPoint position = event->position().toPoint();
    // A hand that shakes during a click has not begun a drag.
    if (!m_selectionDrag && (position - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    cancelDelayedRequests();
    // press() sets the flag when it lands on an icon that is selected or becomes so. Unset, the
    // movement draws a rubber band; set, it drags the icons.
    if (!m_startDragFlag) {
        m_selectionDrag = true;
        updateRubberBand(position);
        // cancelDelayedRequests() above has just stopped this timer, so each movement starts its
        // interval afresh.
        m_autoScrollTimer.start();
        return;
    }
    if (!m_isDragStarted)
        startDrag();
}

void HCIconView::updateRubberBand(const QPoint& viewportPoint)
{
    m_lastDragPoint = viewportPoint;
    const QPoint origin = m_pressContentPoint;
    const QPoint current = contentPointForViewport(viewportPoint);
    // Dragging up or left puts the current point before the origin; normalizing swaps the edges so
    // that the row and column limits below come out in order.
    const QRect band = QRect(origin, current).normalized();
    m_selectionRect = band;

    // Only the cells whose frames meet the band can change; the rest is cleared.
    QBitArray wanted(int(m_items.size()));
    const QSize size = cellSize();
    const int columns = numberOfColumns();
    const int firstRow = std::max(0, (band.top() - kTopMargin) / size.height());
    const int lastRow = std::min(numberOfRows() - 1, (band.bottom() - kTopMargin) / size.height());
    // With cells 100 wide, a band from x 150 to 320 covers columns 1 to 3. The limits cut off what
    // reaches past the edges of the grid.
    const int firstColumn = std::max(0, band.left() / size.width());
    const int lastColumn = std::min(columns - 1, band.right() / size.width());
    const QRectF bandF(band);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const qint64 at = qint64(row) * columns + column;
            if (at >= qint64(m_items.size()))
                break;
            const int index = int(at);
            // The icon is tested first: the label's layout is needed only at the band's edge.
            if (iconFrame(index).intersects(bandF) || labelFrame(index).intersects(bandF))
                wanted.setBit(index);
        }
    // Icons still inside the band keep their earlier order and new ones follow by index: with 5, 2
    // selected and 1, 2, 3, 5 now covered, the order becomes 5, 2, 1, 3.
    QList<int> order;
    order.reserve(m_selectionOrder.size());
    for (int index : std::as_const(m_selectionOrder))
        if (wanted.testBit(index))
            order.append(index);
    // The additions must be worked out before m_selected is overwritten in the next step.
    QBitArray added = wanted & ~m_selected;
    m_selected = wanted;
    for (int i = 0; i < added.size(); ++i)
        if (added.testBit(i))
            order.append(i);
    m_selectionOrder = std::move(order);
    viewport()->update();
    emit selectionChanged();
}

void HCIconView::autoScroll()
{
    if (!m_selectionDrag) {
        m_autoScrollTimer.stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // In a viewport 400 high, a y below 16 scrolls up and one above 384 scrolls down. A pointer
    // dragged outside the viewport also passes these tests.
    const int y = m_lastDragPoint.y();
    if (y < kAutoScrollMargin)
        bar->setValue(bar->value() - kAutoScrollStep);
    else if (y > viewport()->height() - kAutoScrollMargin)
        bar->setValue(bar->value() + kAutoScrollStep);
    else
        return;
    // The pointer has not moved but the content under it has: at y 390 with the bar going from 100
    // to 121, the band's end moves from 490 to 511.
    updateRubberBand(m_lastDragPoint);
}

void HCIconView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selectionDrag) {
        m_selectionDrag = false;
        viewport()->update();
    }
    m_autoScrollTimer.stop();
    m_startDragFlag = false;
    m_isDragStarted = false;
    // Opening waits for the release of the second click, and the drag state is reset before it
    // because opening can replace the whole contents.
    if (event->button() == Qt::LeftButton && m_clickCount >= 2 && !m_selectionOrder.isEmpty())
        openItemAtIndex(selectedIconIndex());
    m_clickCount = 0;
}

void HCIconView::openItemAtIndex(int index)
{
    VFNode* item = itemAtIndex(index);
    if (!item)
        return;
    // A browsable entry is entered within this view; for any other the owner is told through
    // doubleAction.
    if (m_dataSource && m_dataSource->iconViewIsItemBrowsable(this, item))
        setExposedItem(item);
    else
        emit doubleAction(this);
}

// Keys ----------------------------------------------------------------------------

void HCIconView::moveSelectionTo(int index)
{
    clearSelection();
    selectIndex(index);
    scrollToIcon(index);
}

void HCIconView::keyPressEvent(QKeyEvent* event)
{
    // Whatever the view does not use goes nowhere else either.
    event->accept();
    const bool control = event->modifiers() & Qt::MetaModifier;
    // With Meta held, Delete and the rename keys are swallowed without doing anything.
    if (HCIsDeleteKey(event)) {
        if (!control)
            emit deleteRequested(this);
        return;
    }
    // F2 is this platform's key for renaming, beside Return and Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2) {
        if (numberOfSelectedIcons() == 1 && !control)
            editLabelAtIndex(selectedIconIndex(), true);
        return;
    }
    // Arrow keys move from the selected icon, so without a selection they do nothing.
    const int anchor = selectedIconIndex();
    if (anchor < 0)
        return;
    const int columns = numberOfColumns();
    const int count = int(m_items.size());
    const int row = anchor / columns;
    const int column = anchor % columns;
    switch (event->key()) {
    case Qt::Key_Left:
        if (column > 0)
            moveSelectionTo(anchor - 1);
        break;
    case Qt::Key_Right:
        if (column < columns - 1 && anchor + 1 < count)
            moveSelectionTo(anchor + 1);
        break;
    case Qt::Key_Up:
        if (row > 0)
            moveSelectionTo(anchor - columns);
        break;
    case Qt::Key_Down:
        // The last row may be partly filled. With 10 entries in 4 columns, Down from 5 goes to 9,
        // but from 7 it would reach 11 and so stays put.
        if (row < numberOfRows() - 1 && anchor + columns < count)
            moveSelectionTo(anchor + columns);
        break;
    default:
        break;
    }
}

// Label editing -------------------------------------------------------------------

void HCIconView::editLabelAtIndex(int index, bool select)
{
    if (!m_editable || !itemAtIndex(index))
        return;
    // A rename asked for now takes the place of one a click left waiting.
    m_renameTimer.stop();
    m_renameItem = {};
    endEditing();
    m_editedItem = VFNodePtr(itemAtIndex(index));
    m_editedIndex = index;
    // As a child of the viewport, the editor is clipped to it and placed in viewport coordinates.
    m_editor = new HCIconViewCellEditor(viewport());
    m_editor->setFormatter(m_formatter);
    m_editor->setFont(m_cell.font());
    m_editor->setStringValue(m_items[size_t(index)].label, select);
    connect(m_editor, &HCIconViewCellEditor::editingShouldEnd, this, &HCIconView::endEditing);
    connect(m_editor, &HCIconViewCellEditor::editingShouldBeAbandoned, this, &HCIconView::abandonEditing);
    // Scrolling comes first, so that the editor is placed and shown where the cell ends up.
    scrollToIcon(index);
    placeEditor();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void HCIconView::placeEditor()
{
    // Resizing and scrolling call this whether or not an edit is open, so having none is a normal
    // case.
    if (!m_editor || m_editedIndex < 0)
        return;
    const QRect frame = viewportRectOfCell(m_editedIndex);
    m_editor->setGeometry(m_cell.labelArea().translated(frame.topLeft()).toAlignedRect());
}

void HCIconView::endEditing()
{
    QString text;
    // The editor is already closed when the data source is called, so a reload made in answer
    // finds no open edit. Without an editor the item is null and nothing is reported.
    const VFNodePtr item = closeLabelEditor(&text);
    // The data source decides what the name does; the view shows what it
    // says once it reloads.
    if (m_dataSource && item)
        m_dataSource->iconViewSetObjectValue(this, text, item.get());
}

void HCIconView::abandonEditing()
{
    // Passing no place for the text discards it, and the data source is not told.
    closeLabelEditor(nullptr);
}

VFNodePtr HCIconView::closeLabelEditor(QString* text)
{
    if (!m_editor)
        return {};
    // The members are emptied before the editor is touched, so if hiding it or moving the focus
    // leads back here, the second call finds nothing to close.
    HCIconViewCellEditor* editor = std::exchange(m_editor, nullptr);
    VFNodePtr item = std::exchange(m_editedItem, {});
    m_editedIndex = -1;
    if (text)
        *text = editor->stringValue();
    // This is read before hide(), since a hidden widget loses the focus. The view takes the focus
    // back only if the editor had it, so a click into another widget is not undone.
    const bool hadFocus = editor->hasFocus();
    editor->disconnect(this);
    editor->hide();
    // The end of an edit can come from the editor's own signal, so it is deleted later, once that
    // signal has returned.
    editor->deleteLater();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    return item;
}
