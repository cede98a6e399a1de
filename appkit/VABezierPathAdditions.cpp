/*
 * Adds rounded corners to a painter path by finding the circle that touches both lines at a
 * corner. The rectangle is four such corners, each starting from the point where the last one
 * ended.
 */
#include "VABezierPathAdditions.h"

#include <QLineF>

#include <cmath>
#include <QtMath>

void appendArcFromPointToPoint(QPainterPath& path, const QPointF& corner, const QPointF& towards, qreal radius)
{
    const QPointF start = path.currentPosition();
    const QLineF in(corner, start);
    const QLineF out(corner, towards);
    // Without a radius or a direction there is no arc, and the lengths are divisors below.
    if (radius <= 0 || in.length() == 0 || out.length() == 0) {
        path.lineTo(corner);
        return;
    }
    // The angle runs up to 360, so 270 is folded to the inner 90, whose half is 45.
    const qreal between = in.angleTo(out);  // counter-clockwise, degrees
    const qreal half = qDegreesToRadians(between > 180 ? 360 - between : between) / 2;
    if (std::abs(std::sin(half)) < 1e-9) {  // the three points are on one line
        path.lineTo(corner);
        return;
    }
    // For a right angle and radius 5, the tangent points lie 5 from the corner and the centre
    // about 7.07.
    const qreal tangentLength = radius / std::tan(half);
    const QPointF t1 = corner + (start - corner) * (tangentLength / in.length());
    const QPointF t2 = corner + (towards - corner) * (tangentLength / out.length());
    const qreal centreDistance = radius / std::sin(half);
    const QPointF bisector = ((start - corner) / in.length() + (towards - corner) / out.length());
    const qreal bisectorLength = std::hypot(bisector.x(), bisector.y());
    const QPointF centre = corner + bisector * (centreDistance / bisectorLength);

    path.lineTo(t1);
    // Angles in QPainterPath run counter-clockwise with y pointing down.
    const qreal a1 = QLineF(centre, t1).angle();
    const qreal a2 = QLineF(centre, t2).angle();
    qreal sweep = a2 - a1;
    // Takes the short way round: from 350 to 80 the difference of -270 becomes 90.
    if (sweep > 180)
        sweep -= 360;
    else if (sweep < -180)
        sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), a1, sweep);
}

void appendBezierPathWithRoundedRect(QPainterPath& path, const QRectF& rect, qreal radius)
{
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // Starting mid-edge gives the first corner a line to come in on.
    path.moveTo(x + w * 0.5, y);
    appendArcFromPointToPoint(path, {x, y}, {x, y + h}, radius);
    appendArcFromPointToPoint(path, {x, y + h}, {x + w, y + h}, radius);
    appendArcFromPointToPoint(path, {x + w, y + h}, {x + w, y}, radius);
    appendArcFromPointToPoint(path, {x + w, y}, {x + w * 0.5, y}, radius);
    path.closeSubpath();
}
