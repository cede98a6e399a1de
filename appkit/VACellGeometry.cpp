/*
 * Does the cells' layout arithmetic on nothing but the values passed in. The divide functions
 * shrink the caller's rectangle, so strips can be cut one after another.
 */
#include "VACellGeometry.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace VACellGeometry {

QRectF divideMinX(QRectF& rect, qreal amount)
{
    // Asking 50 of a width of 30 takes 30 and leaves 0; a negative amount takes nothing.
    const qreal width = std::clamp(amount, qreal(0), std::max(qreal(0), rect.width()));
    const QRectF slice(rect.x(), rect.y(), width, rect.height());
    rect.setLeft(rect.left() + width);
    return slice;
}

QRectF divideMaxX(QRectF& rect, qreal amount)
{
    const qreal width = std::clamp(amount, qreal(0), std::max(qreal(0), rect.width()));
    const QRectF slice(rect.right() - width, rect.y(), width, rect.height());
    rect.setRight(rect.right() - width);
    return slice;
}

qreal lineHeight(qreal ascent, qreal descent)
{
    // Ascent 11.2 and descent 3.1 make 14.3, rounded up to 15, plus 2 is 17.
    return std::ceil(static_cast<float>(ascent) + static_cast<float>(descent)) + 2.0;
}

qreal lineHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return lineHeight(metrics.ascent(), metrics.descent());
}

QRectF centredLineFrame(const QRectF& frame, qreal line, qreal offset)
{
    QRectF result = frame;
    result.moveTop(frame.y() + std::ceil((frame.height() - line) * 0.5) + offset);
    result.setHeight(line);
    return result;
}

// For height 20 and image 16.5, the bottom is ceil(18.25) = 19 and the top 2.5.
qreal centredImageTop(qreal top, qreal height, qreal imageHeight)
{
    // The image's bottom edge lands on the rounded centre line plus half the
    // image, as in a flipped view.
    return top + std::ceil((height + imageHeight) * 0.5) - imageHeight;
}

}  // namespace VACellGeometry
