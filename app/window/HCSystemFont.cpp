/*
 * Scales the application's font by size / 12: with a 10 point font, 18 gives 15 points.
 */
#include "HCSystemFont.h"

#include <QApplication>

QFont HCSystemFontOfSize(double size)
{
    constexpr double ordinarySize = 12.0;
    QFont font = QApplication::font();
    if (size <= 0)
        return font;
    // pointSizeF() is -1 for a font set in pixels.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * size / ordinarySize);
    else
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * size / ordinarySize)));
    return font;
}
