#pragma once
// Rectangle arithmetic shared by the cells: slicing a strip off one edge and
// centring one truncated line vertically.

#include <QFont>
#include <QRectF>

namespace VACellGeometry {

// Cuts a strip of `amount` (at most the width) off the left of `rect`, which
// keeps the remainder; returns the strip.
QRectF divideMinX(QRectF& rect, qreal amount);
// The same at the right edge.
QRectF divideMaxX(QRectF& rect, qreal amount);

// Height of one line: the font's ascent plus descent, rounded up in single
// precision, plus 2.
qreal lineHeight(qreal ascent, qreal descent);
qreal lineHeight(const QFont& font);

// The frame reduced to one line of height `line`, centred vertically and moved
// by `offset` (text-field cells sit one point higher than browser cells).
QRectF centredLineFrame(const QRectF& frame, qreal line, qreal offset);

// Top of an image of height `imageHeight` centred in a strip of height `height`
// starting at `top`, rounded as the cells round it.
qreal centredImageTop(qreal top, qreal height, qreal imageHeight);

}  // namespace VACellGeometry
