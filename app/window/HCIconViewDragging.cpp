// The icon view's drag source and drop target, with spring-loaded folders.
#include "HCIconView.h"

#include "SupportFolder.h"
#include "VAPromisedFilesMimeData.h"

#include <QDrag>
#include <QDropEvent>
#include <QPainter>
#include <QScrollBar>

// Source ------------------------------------------------------------------------

void HCIconView::startDrag()
{
    // Set before anything can fail, so it is also true when beginDrag() returns without a drag or
    // throws.
    m_isDragStarted = true;
    try {
        beginDrag();
    } catch (const HCIconViewIllegalDelegateException& error) {
        // The exception ends here because Qt does not support exceptions that leave an event
        // handler.
        qWarning("%s: %s", HCIconViewIllegalDelegateException::kName, error.what());
    }
}

void HCIconView::beginDrag()
{
    auto* pasteboardWriter = dynamic_cast<HCIconViewPasteboardWriting*>(m_dataSource);
    const bool promises = dynamic_cast<HCIconViewPromisedFilesWriting*>(m_dataSource) != nullptr;
    // A data source writes either finished data or promised files. Both at once is an error of its
    // class, and neither, or no data source at all, simply means that nothing can be dragged.
    if (pasteboardWriter && promises)
        throw HCIconViewIllegalDelegateException();
    if (!pasteboardWriter && !promises)
        return;
    QList<VFNode*> items;
    // The items keep the order of selection. The indexes are not range-checked here, so
    // m_selectionOrder must hold valid ones.
    for (int index : std::as_const(m_selectionOrder))
        items << m_items[size_t(index)].item.get();
    if (items.isEmpty())
        return;

    QPoint imageTopLeft;
    const QPixmap image = imageForDragIndexes(m_selectionOrder, &imageTopLeft);
    QMimeData* data = nullptr;
    if (pasteboardWriter) {
        auto pasteboard = std::make_unique<QMimeData>();
        // A refusal by the data source ends the drag before a QDrag exists, and the unique_ptr
        // frees the unused data. Ownership is released only after that, for the QDrag to take.
        if (!pasteboardWriter->iconViewWriteItems(this, items, pasteboard.get()))
            return;
        data = pasteboard.release();
    } else {
        QStringList types;
        if (!m_dataSource->viewWritePromisedFileTypes(this, items, types))
            return;
        // The destination may ask for the files after the view has gone. The guarded pointer turns
        // that case, and a data source reset in the meantime, into an empty list.
        QPointer<HCIconView> self(this);
        data = new VAPromisedFilesMimeData(
            [self](const QUrl& destination) {
                return self && self->m_dataSource
                           ? self->m_dataSource->viewNamesOfPromisedFilesDroppedAtDestination(self, destination)
                           : QStringList();
            },
            SupportFolder::temporaryFolder(QStringLiteral("tempApp")), types,
            m_dataSource->viewNamesOfPromisedFiles(this));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    // Both points are in content coordinates. A press at (130, 95) on an image whose corner is at
    // (100, 80) gives the hot spot (30, 15), which keeps the cells under the pointer where they
    // were.
    drag->setHotSpot(m_pressContentPoint - imageTopLeft);
    HCRunDrag(drag);
}

QPixmap HCIconView::imageForDragIndexes(const QList<int>& indexes, QPoint* topLeft) const
{
    // One bit per item: it skips duplicate indexes here and tells the drawing loop below which
    // cells belong to the drag.
    QBitArray listed(int(m_items.size()));
    QRect united;
    for (int index : indexes) {
        if (index < 0 || size_t(index) >= m_items.size() || listed.testBit(index))
            continue;
        listed.setBit(index);
        united = united.united(cellFrame(index));
    }
    if (united.isEmpty())
        return {};
    // However many cells go, the image stays small: it shows the part around
    // where the drag began.
    QRect area = united;
    if (area.width() > kMaxDragImageSide || area.height() > kMaxDragImageSide) {
        const QPoint anchor = m_pressContentPoint;
        const int width = std::min(area.width(), kMaxDragImageSide);
        const int height = std::min(area.height(), kMaxDragImageSide);
        // The window is centred on the press point, then pushed back inside the united cells. Were
        // the limit 400, cells spanning 0 to 999 and a press at 900 would give 700, clamped to
        // 600, so the image covers 600 to 999. The + 1 is there because QRect::right() is the last
        // pixel, not the one after it.
        const int left = std::clamp(anchor.x() - width / 2, united.left(), united.right() + 1 - width);
        const int top = std::clamp(anchor.y() - height / 2, united.top(), united.bottom() + 1 - height);
        area = QRect(left, top, width, height);
    }
    if (topLeft)
        *topLeft = area.topLeft();

    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2, an area
    // of 200 by 100 gets 400 by 200 pixels.
    QPixmap image(area.size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QSize size = cellSize();
    const int columns = numberOfColumns();
    // Only the rows and columns that meet the area are visited, so the work depends on the image's
    // size and not on how many cells are selected.
    const int firstRow = std::max(0, (area.top() - kTopMargin) / size.height());
    const int lastRow = std::min(numberOfRows() - 1, (area.bottom() - kTopMargin) / size.height());
    const int firstColumn = std::max(0, area.left() / size.width());
    const int lastColumn = std::min(columns - 1, area.right() / size.width());
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            // Computed in 64 bits so that the product cannot overflow an int. The last row may be
            // partly filled, hence the check against the item count.
            const qint64 at = qint64(row) * columns + column;
            if (at >= qint64(m_items.size()) || !listed.testBit(int(at)))
                continue;
            const int index = int(at);
            const QIcon icon = m_dataSource ? m_dataSource->iconViewImageForItem(const_cast<HCIconView*>(this),
                                                                                 m_items[size_t(index)].item.get())
                                            : QIcon();
            m_cell.draw(painter, cellFrame(index).topLeft() - area.topLeft(), icon, labelLayout(index), false,
                        palette(), HCIconViewCell::Look::Dragged);
        }
    return image;
}

// Target ------------------------------------------------------------------------

void HCIconView::dragEnterEvent(QDragEnterEvent* event)
{
    const int index = cellIndexForPoint(contentPointForViewport(event->position().toPoint()));
    // The answer given here holds for the whole stay: dragMoveEvent() and dropEvent() reuse
    // m_dragOperation without asking the data source to validate again.
    m_dragOperation = m_dataSource ? m_dataSource->viewValidateDrop(this, *event, m_exposedItem.get(), index)
                                   : Qt::IgnoreAction;
    m_dragInside = true;
    // Spring-loading may change the exposed folder during the drag. The folder and its topmost
    // ancestor are kept so that dragLeaveEvent() can find the way back.
    m_startDragExposedItem = m_exposedItem;
    m_startDragRoot = m_exposedItem;
    while (m_startDragRoot && m_startDragRoot->parent())
        m_startDragRoot = VFNodePtr(m_startDragRoot->parent());
    if (m_dragOperation != Qt::IgnoreAction) {
        setFocus(Qt::OtherFocusReason);
        m_highlighted = true;
        viewport()->update();
        NotificationCenter::defaultCenter().post(HCIconViewDraggingEnteredNotification, this);
    }
    // Taken either way, so that the view hears the drag leave.
    event->setDropAction(m_dragOperation);
    event->accept();
}

void HCIconView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dragOperation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    const int index = iconIndexForPoint(contentPointForViewport(event->position().toPoint()));
    // The timers restart only when the target changes. Restarting them on each move would keep a
    // hovered folder from opening while the pointer trembles.
    if (index != m_targetIndex)
        setTargetIndex(index);
    HCAnswerDragMove(event, m_dragOperation);
}

void HCIconView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    // dropEvent() clears the flag too, so a leave that follows a drop does not move the view back.
    if (!m_dragInside)
        return;
    m_dragInside = false;
    stopSpringLoading();
    m_highlighted = false;
    viewport()->update();
    // Back to the folder where the drag came in, or what is left of it.
    const VFNodePtr start = stillShownOrNearest(m_startDragExposedItem);
    m_startDragExposedItem = {};
    if (start != m_exposedItem)
        setExposedItem(start.get());
    NotificationCenter::defaultCenter().post(HCIconViewDraggingExitedNotification, this);
}

void HCIconView::dropEvent(QDropEvent* event)
{
    m_dragInside = false;
    // A folder about to spring open stays shut: the drop has landed.
    stopSpringLoading();
    m_highlighted = false;
    // Forgetting the start folder leaves the view in the folder that received the drop.
    m_startDragExposedItem = {};
    viewport()->update();
    const int index = cellIndexForPoint(contentPointForViewport(event->position().toPoint()));
    HCAnswerDrop(this, m_dataSource, event, m_dragOperation, m_exposedItem.get(), index);
}

// Spring-loaded folders -------------------------------------------------------------

void HCIconView::setTargetIndex(int index)
{
    // This comes before the new index is stored, because it repaints the old target through
    // m_targetIndex.
    stopSpringLoading();
    m_renameTimer.stop();
    m_targetIndex = index;
    VFNode* item = itemAtIndex(index);
    if (!item || !m_dataSource || !m_dataSource->iconViewIsItemBrowsable(this, item))
        return;
    m_targetItem = VFNodePtr(item);
    m_targetHighlighted = true;
    updateCell(index);
    m_blinkCount = 0;
    m_blinkTimer.start(kFirstBlinkMs);
    m_openTimer.start(kSpringLoadMs);
}

void HCIconView::blinkTarget()
{
    if (m_targetIndex < 0)
        return;
    m_targetHighlighted = !m_targetHighlighted;
    updateCell(m_targetIndex);
    // The highlight starts on and is toggled four times: off, on, off, on. The timer is rearmed
    // after the first three, with the count at 0, 1 and 2, so the target stays lit until the
    // folder opens.
    if (m_blinkCount <= 2) {
        ++m_blinkCount;
        m_blinkTimer.start(kBlinkMs);
    }
}

void HCIconView::openTarget()
{
    // The folder opens only if it is still the one hovered and still shown.
    const VFNodePtr item = m_targetItem;
    if (!item || itemAtIndex(m_targetIndex) != item.get() || !m_dataSource
        || !m_dataSource->iconViewIsItemBrowsable(this, item.get()))
        return;
    setExposedItem(item.get());
}

void HCIconView::stopSpringLoading()
{
    m_blinkTimer.stop();
    m_openTimer.stop();
    // The cell is updated while m_targetIndex still names it; the fields are reset afterwards.
    if (m_targetIndex >= 0 && m_targetHighlighted)
        updateCell(m_targetIndex);
    m_targetIndex = -1;
    m_targetItem = {};
    m_targetHighlighted = false;
}

VFNodePtr HCIconView::stillShownOrNearest(const VFNodePtr& item) const
{
    if (!item)
        return {};
    // A chain that no longer reaches the root the drag came in under was cut
    // off above every node it holds: the root is what is left.
    QList<VFNode*> chain;
    for (VFNode* node = item.get(); node; node = node->parent())
        chain << node;
    if (chain.last() != m_startDragRoot.get())
        return {};
    // The lowest node whose every link up to the root still holds.
    for (qsizetype i = chain.size() - 1; i > 0; --i)
        if (chain[i]->indexOfChildIdenticalToChild(chain[i - 1]) < 0)
            return VFNodePtr(chain[i]);
    return item;
}
