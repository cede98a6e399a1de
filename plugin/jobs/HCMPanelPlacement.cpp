/*
 * Clamps a wanted frame position and content height to a screen's free area, which fit() asks
 * freeAreaFunction() for on each call, so a replacement takes effect at once.
 */
#include "HCMPanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace HCMPanelPlacement {

std::function<QRect(const QPoint&)>& freeAreaFunction()
{
    static std::function<QRect(const QPoint&)> function = [](const QPoint& point) {
        QScreen* screen = QGuiApplication::screenAt(point);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    };
    return function;
}

Fit fit(const QPoint& wanted, const QSize& content, const QMargins& margins)
{
    const QRect area = freeAreaFunction()(wanted);
    if (area.isEmpty())
        return {wanted, std::max(1, content.height())};
    const int room = std::max(1, area.height() - margins.top() - margins.bottom());
    const int height = std::clamp(content.height(), 1, room);
    const int frameWidth = content.width() + margins.left() + margins.right();
    const int frameHeight = height + margins.top() + margins.bottom();
    // QRect::right() is left + width - 1, hence the + 1: in an area 1920 wide from 0, a frame of
    // 400 goes to x 1520 at most. The inner max keeps the bounds in the order std::clamp requires.
    const int x = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - frameWidth));
    const int y = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frameHeight));
    return {{x, y}, height};
}

bool offByFrameMargins(const QPoint& frame, const QPoint& client, const QPoint& place)
{
    // Frame (100, 100) and client (105, 130) give margins (5, 30), so the places (105, 130) and
    // (95, 70) match.
    const QPoint margins = client - frame;
    return !margins.isNull() && (frame == place - margins || frame == place + margins);
}

}  // namespace HCMPanelPlacement
