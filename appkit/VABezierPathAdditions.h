#pragma once
// Rounded rectangles for the drag highlight, built from tangent arcs so the
// shape matches the one the application's icon view draws.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

// From the current point, a line towards `corner` that turns in an arc of
// `radius` onto the line from `corner` to `towards`.
void appendArcFromPointToPoint(QPainterPath& path, const QPointF& corner, const QPointF& towards, qreal radius);

// A closed rounded rectangle starting in the middle of the top edge.
void appendBezierPathWithRoundedRect(QPainterPath& path, const QRectF& rect, qreal radius);
