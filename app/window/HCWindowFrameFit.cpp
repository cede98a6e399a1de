/*
 * Works out where a frame fits inside an area, then applies that to a window's outer frame,
 * leaving the window untouched when it already fits.
 */
#include "HCWindowFrameFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect HCFrameFittedTo(const QRect& frame, const QRect& available, const QSize& minimum)
{
    if (!available.isValid())
        return frame;
    // The minimum is applied last, so it wins over a smaller area; a default QSize is -1 by -1 and
    // changes nothing.
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(minimum);
    // right() is the last column inside, hence the + 1. The outer max keeps the left edge visible
    // when the frame is too wide.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void HCFitWindowToScreen(QWidget* window)
{
    if (!window)
        return;
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The outer frame is fitted: its decorations (none known before the
    // window shows) take their share of the room, and move() places it.
    const QRect outer = window->frameGeometry();
    const QSize decorations = outer.size() - window->size();
    const QRect fitted = HCFrameFittedTo(outer, screen->availableGeometry(), window->minimumSize() + decorations);
    if (fitted == outer)
        return;
    window->resize(fitted.size() - decorations);
    window->move(fitted.topLeft());
}
