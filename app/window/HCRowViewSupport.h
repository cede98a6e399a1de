#pragma once
// What the list and the search-result views share: the click that renames the
// one selected row, the contextual click, and the image of dragged rows.
// Ctrl stands for the Command key and Meta for the Control key.

#include <QModelIndexList>
#include <QObject>
#include <QPixmap>
#include <QPersistentModelIndex>
#include <QTimer>

#include "TimeSource.h"

#include <functional>

class QAbstractItemView;
class QMouseEvent;

// Control-click without Option or Command.
bool HCIsContextualClick(const QMouseEvent* event);
// A press with none of Command, Control, Option and Shift.
bool HCIsPlainClick(const QMouseEvent* event);
// Command or Control held: a double click with them is an ordinary click.
bool HCHasCommandOrControl(const QMouseEvent* event);

// The image of the rows being dragged, as the view draws them, at most
// 2,048 pixels high.
QPixmap HCDragImageForRows(QAbstractItemView* view, const QModelIndexList& rows);

// A rename scheduled by a click on the row that was already the only one
// selected. It waits out the double-click interval, so a slow double click
// never lands in an editor; any further press, a double click or a drag
// cancels it. So does a press still held when the delay ends, or one that
// moves past the drag distance: that press is the start of a drag.
class HCDelayedRename : public QObject {
    Q_OBJECT
public:
    HCDelayedRename(QAbstractItemView* view, std::function<void(const QModelIndex&)> rename);

    static int delay();
    // Called from the press on the row; the press's position is where a drag
    // would start.
    void schedule(const QModelIndex& index, const QPoint& pressPosition);
    void cancel();
    bool isPending() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Timer m_timer;
    QPersistentModelIndex m_index;
    std::function<void(const QModelIndex&)> m_rename;
    QPoint m_pressPosition;
    bool m_buttonDown = false;
};
