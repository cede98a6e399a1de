/*
 * Sorts mouse presses by their modifier keys, paints the picture of dragged rows and runs the
 * delayed rename. A rename starts when a press handler calls schedule; the timer then hands the
 * row to the callback, unless cancel came first. Meanwhile an event filter on the view's viewport
 * tracks the left button and the distance moved, and both can stop the rename.
 */
#include "HCRowViewSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace {
constexpr int kDragImageMaxHeight = 2048;
constexpr int kRenameMinDelay = 250;
}  // namespace

bool HCIsContextualClick(const QMouseEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Shift is not tested, so Shift with Control still counts as contextual.
    return event->button() == Qt::LeftButton && (modifiers & Qt::MetaModifier)
           && !(modifiers & (Qt::AltModifier | Qt::ControlModifier));
}

bool HCIsPlainClick(const QMouseEvent* event)
{
    return event->button() == Qt::LeftButton
           && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier));
}

bool HCHasCommandOrControl(const QMouseEvent* event)
{
    return event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
}

QPixmap HCDragImageForRows(QAbstractItemView* view, const QModelIndexList& rows)
{
    QRect area;
    const QRect visible = view->viewport()->rect();
    QList<QRect> frames;
    for (const QModelIndex& index : rows) {
        // Rows scrolled out of the viewport come out empty and are left out of the image.
        QRect frame = view->visualRect(index).intersected(visible);
        if (frame.isEmpty())
            continue;
        // Widens the cell to the whole row, so indexes from different columns of one row give the
        // same frame.
        frame.setLeft(0);
        frame.setRight(visible.right());
        frames << frame;
        area = area.united(frame);
    }
    if (area.isEmpty())
        return {};
    // The limit counts logical pixels and cuts from the bottom; at a ratio of 2 the pixmap can be
    // 4096 device pixels high.
    area.setHeight(std::min(area.height(), kDragImageMaxHeight));
    const QPixmap whole = view->viewport()->grab(area);
    // Only the dragged rows show; the rows between them stay clear.
    QPixmap image(whole.size());
    // Set before painting, so the painter takes logical coordinates like those of the frames.
    image.setDevicePixelRatio(whole.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const QRect& frame : std::as_const(frames)) {
        const QRect part = frame.translated(-area.topLeft()).intersected(QRect(QPoint(), area.size()));
        // The target is in logical pixels, the source in device pixels: at a ratio of 2, a part at
        // y 20 and 20 high is read from y 40, 40 high.
        painter.drawPixmap(part.topLeft(), whole, QRectF(part.topLeft() * whole.devicePixelRatio(),
                                                          part.size() * whole.devicePixelRatio()).toRect());
    }
    return image;
}

HCDelayedRename::HCDelayedRename(QAbstractItemView* view, std::function<void(const QModelIndex&)> rename)
    : QObject(view)
    , m_rename(std::move(rename))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &Timer::timeout, this, [this] {
        // Emptied before the callback runs, so a rename scheduled from inside it is kept. The
        // persistent index turns invalid if its row is removed during the wait.
        const QPersistentModelIndex index = std::exchange(m_index, QPersistentModelIndex());
        if (index.isValid() && !m_buttonDown)
            m_rename(index);
    });
    // The view's own handlers see the presses; the button's state and its
    // moves are followed here.
    view->viewport()->installEventFilter(this);
}

bool HCDelayedRename::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as this event instead of a press, so both must
    // set the flag.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_buttonDown = true;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_buttonDown = false;
        break;
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // With a drag distance of 10, a move of 6 across and 4 down is enough to cancel.
        if (isPending() && (move->buttons() & Qt::LeftButton)
            && (move->position().toPoint() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance())
            cancel();
        break;
    }
    default:
        break;
    }
    // The base returns false, so the view still receives every event seen here.
    return QObject::eventFilter(watched, event);
}

int HCDelayedRename::delay()
{
    // A double-click interval of 400 ms is used as it is; one of 200 ms is raised to 250.
    return std::max(kRenameMinDelay, QApplication::doubleClickInterval());
}

void HCDelayedRename::schedule(const QModelIndex& index, const QPoint& pressPosition)
{
    m_index = index;
    m_pressPosition = pressPosition;
    m_timer.start(delay());
}

void HCDelayedRename::cancel()
{
    m_timer.stop();
    m_index = QPersistentModelIndex();
}
