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

QPoint onScreen(const QPoint& wanted, const QSize& size)
{
    const QRect area = freeAreaFunction()(wanted);
    if (area.isEmpty())
        return wanted;
    const int x = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return {x, y};
}

bool offByFrameMargins(const QPoint& frame, const QPoint& client, const QPoint& place)
{
    const QPoint margins = client - frame;
    return !margins.isNull() && (frame == place - margins || frame == place + margins);
}

}  // namespace HCMPanelPlacement
