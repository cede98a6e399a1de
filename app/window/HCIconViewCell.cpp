/*
 * Works out where an icon and its label sit inside a cell and paints them there. The setters for
 * icon size, label height and position recompute the cell size at once, and the rectangle methods
 * derive from that size with the same margins. layoutLabel measures a name once and decides on one
 * line or two; draw and isLabelCut then take that layout as given. A layout is therefore valid
 * only for the font and geometry it was made with.
 */
#include "HCIconViewCell.h"

#include "VABezierPathAdditions.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {
// A sixteenth of an icon's side, the margin of its highlight.
int sixteenth(int side)
{
    // Integer division: a side of 48 gives 3, and a side below 16 gives no margin.
    return side / 16;
}

// What a label needs beyond its text's width: 3 points on each side.
constexpr qreal kTextMargin = 6;

// The width a line of a label may take in its box.
qreal roomIn(const QRectF& box)
{
    // A box narrower than the margin has no room rather than a negative one.
    return std::max<qreal>(0, box.width() - kTextMargin);
}

// Places where a name may break into two lines, last first.
QList<int> breakPositionsFromTheEnd(const QString& name)
{
    QList<int> positions;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, name);
    // The finder starts at 0 and returns -1 past the end, so neither end of the name is offered. A
    // break at 0 never occurs, which lets layoutLabel use 0 for no break found.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < name.size(); at = finder.toNextBoundary())
        if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
            positions.prepend(int(at));
    return positions;
}

QString withoutTrailingSpaces(const QString& text)
{
    // A line break falls after the space, so the first line would otherwise carry it into its
    // measured width and sit off centre.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour)
{
    QPainterPath path;
    appendBezierPathWithRoundedRect(path, rect, radius);
    painter.fillPath(path, colour);
}
}  // namespace

HCIconViewCell::HCIconViewCell()
{
    updateCellSize();
}

void HCIconViewCell::setIconSize(const QSize& size)
{
    // Keeps both sides at 1 or more, so the icon never has an empty or negative rectangle.
    m_iconSize = size.expandedTo(QSize(1, 1));
    updateCellSize();
}

void HCIconViewCell::setLabelHeight(qreal height)
{
    m_labelHeight = std::max<qreal>(1, height);
    updateCellSize();
}

void HCIconViewCell::setLabelPosition(int position)
{
    m_position = position >= 0 && position <= 3 ? HCIconViewLabelPosition(position) : HCIconViewLabelPosition::Below;
    updateCellSize();
}

void HCIconViewCell::setFont(const QFont& font)
{
    // The cell size does not depend on the font, so it stays. Layouts made earlier were measured
    // with the old font and have to be made again.
    m_font = font;
}

// The sums here must agree with iconRect and labelArea, which place things by the same margins.
// With a 48 by 48 icon, label height 36 and the label below, iconWidth is 48 + 6 + 16 = 70 and
// iconHeight 48 + 6 + 2 = 56, so the cell is 144 wide, the minimum, and 56 + 1 + 36 = 93 high.
// With the label at a side it is 70 + 1 + 128 = 199 wide and 56 high.
void HCIconViewCell::updateCellSize()
{
    const int iw = m_iconSize.width();
    const int ih = m_iconSize.height();
    // Cells have whole sizes, so a fractional label height is rounded up to leave room for all of
    // it.
    const int lh = int(std::ceil(m_labelHeight));
    const int iconWidth = iw + 2 * sixteenth(iw) + 16;
    const int iconHeight = ih + 2 * sixteenth(ih) + 2;
    if (m_position == HCIconViewLabelPosition::Below || m_position == HCIconViewLabelPosition::Above)
        m_cellSize = QSize(std::max(144, iconWidth), iconHeight + 1 + lh);
    else
        m_cellSize = QSize(iconWidth + 1 + 128, std::max(iconHeight, lh));
}

// The offsets leave room for the highlight around the icon. In the 144 by 93 cell with the label
// below, the icon starts at (48, 4) and its highlight covers y from 1 to 55, just clear of the
// label area, which starts at 56.
QRectF HCIconViewCell::iconRect() const
{
    const qreal w = m_cellSize.width();
    const qreal h = m_cellSize.height();
    const qreal iw = m_iconSize.width();
    const qreal ih = m_iconSize.height();
    const int tw = sixteenth(m_iconSize.width());
    const int th = sixteenth(m_iconSize.height());
    switch (m_position) {
    case HCIconViewLabelPosition::Below:
        return {(w - iw) / 2, 1.0 + th, iw, ih};
    case HCIconViewLabelPosition::Above:
        return {(w - iw) / 2, 1 + m_labelHeight + 1 + th, iw, ih};
    case HCIconViewLabelPosition::Right:
        return {8.0 + tw, (h - ih) / 2, iw, ih};
    case HCIconViewLabelPosition::Left:
        return {w - 8 - iw - tw, (h - ih) / 2, iw, ih};
    }
    return {};
}

QRectF HCIconViewCell::labelArea() const
{
    const qreal w = m_cellSize.width();
    const qreal h = m_cellSize.height();
    const qreal iw = m_iconSize.width();
    const int tw = sixteenth(m_iconSize.width());
    const qreal lh = m_labelHeight;
    switch (m_position) {
    case HCIconViewLabelPosition::Below:
        return {8, h - 1 - lh, w - 16, lh};
    case HCIconViewLabelPosition::Above:
        return {8, 1, w - 16, lh};
    case HCIconViewLabelPosition::Right:
        // The subtraction undoes the sum in updateCellSize, so a side label is 128 wide for any
        // icon size: 199 - 48 - 17 - 6 = 128. It starts at 48 + 6 + 9 = 63.
        return {iw + 2 * tw + 9, (h - lh) / 2, w - iw - 17 - 2 * tw, lh};
    case HCIconViewLabelPosition::Left:
        return {8, (h - lh) / 2, w - iw - 17 - 2 * tw, lh};
    }
    return {};
}

QRectF HCIconViewCell::iconHighlightRect() const
{
    const int tw = sixteenth(m_iconSize.width());
    const int th = sixteenth(m_iconSize.height());
    return iconRect().adjusted(-tw, -th, tw, th);
}

qreal HCIconViewCell::lineHeight() const
{
    const QFontMetricsF metrics(m_font);
    return std::ceil(metrics.ascent() + metrics.descent()) + 2;
}

QRectF HCIconViewCell::centredLineBox(const QRectF& box) const
{
    const qreal height = lineHeight();
    return {box.x(), std::ceil((box.height() - height) / 2) - 1 + box.y(), box.width(), height};
}

HCIconViewLabelLayout HCIconViewCell::layoutLabel(const QString& label) const
{
    const QFontMetricsF metrics(m_font);
    const QRectF area = labelArea();
    // Shrinks a box to its text by twice the slack in total. A label above or below stays centred,
    // while one at a side keeps the edge next to the icon, so the text stays close to it.
    const auto narrowed = [this](QRectF box, qreal slack) {
        switch (m_position) {
        case HCIconViewLabelPosition::Below:
        case HCIconViewLabelPosition::Above:
            return box.adjusted(slack, 0, -slack, 0);
        case HCIconViewLabelPosition::Right:
            return box.adjusted(0, 0, -2 * slack, 0);
        case HCIconViewLabelPosition::Left:
            return box.adjusted(2 * slack, 0, 0, 0);
        }
        return box;
    };
    const auto slackFor = [&metrics](const QString& text, qreal width) {
        // Half of the spare width in whole points. A text 100 wide in an area of 128 gives (128 -
        // 106) / 2 = 11, and the narrowed box is 106 wide, text plus margin.
        return std::trunc((width - (metrics.horizontalAdvance(text) + kTextMargin)) / 2);
    };
    const QRectF topHalf(area.x(), area.y(), area.width(), area.height() / 2);
    const QRectF bottomHalf(area.x(), area.y() + area.height() / 2, area.width(), area.height() / 2);

    HCIconViewLabelLayout layout;
    layout.firstLine = label;
    const qreal slack = slackFor(label, area.width());
    if (slack >= 0) {
        QRectF box;
        // A single line takes the half of the area nearest the icon, or the middle part when the
        // label is at a side.
        if (m_position == HCIconViewLabelPosition::Below)
            box = topHalf;
        else if (m_position == HCIconViewLabelPosition::Above)
            box = bottomHalf;
        else {
            box = area.adjusted(0, area.height() / 4, 0, 0);
            box.setHeight(box.height() - box.height() / 4);
        }
        layout.firstBox = centredLineBox(narrowed(box, slack));
        layout.hitArea = layout.firstBox;
        return layout;
    }

    // The longest first line that fits; every step tries an earlier break,
    // and a name with none left stays on one line.
    layout.fitsOnOneLine = false;
    const qreal room = area.width() - kTextMargin;
    int index = 0;
    // Positions come last first, so the first one that fits gives the longest first line. What is
    // left may still be too wide; it is not broken again.
    for (int position : breakPositionsFromTheEnd(label)) {
        const QString first = withoutTrailingSpaces(label.left(position));
        if (!first.isEmpty() && metrics.horizontalAdvance(first) <= room) {
            index = position;
            break;
        }
    }
    if (index == 0) {
        QRectF box;
        if (m_position == HCIconViewLabelPosition::Below)
            box = topHalf;
        else if (m_position == HCIconViewLabelPosition::Above)
            box = bottomHalf;
        else
            box = area.adjusted(0, area.height() / 4, 0, -area.height() / 4);
        // The hit area is taken before the box is centred on the line, so a click counts over the
        // full height given to the label.
        layout.hitArea = box;
        layout.firstBox = centredLineBox(box);
        return layout;
    }
    layout.firstLine = withoutTrailingSpaces(label.left(index));
    // Empty only if the break were at the end of the name, which breakPositionsFromTheEnd leaves
    // out, so twoLines() holds from here on.
    layout.secondLine = label.mid(index);
    QRectF first = topHalf;
    QRectF second = bottomHalf;
    if (const qreal n = slackFor(layout.firstLine, first.width()); n >= 0)
        first = narrowed(first, n);
    // With negative slack the box keeps its full width, and draw shortens the line in the middle
    // to fit.
    if (const qreal n = slackFor(layout.secondLine, second.width()); n >= 0)
        second = narrowed(second, n);
    layout.hitArea = first.united(second);
    layout.firstBox = centredLineBox(first);
    layout.secondBox = centredLineBox(second);
    return layout;
}

void HCIconViewCell::draw(QPainter& painter, const QPointF& topLeft, const QIcon& icon,
                          const HCIconViewLabelLayout& layout, bool selected, const QPalette& palette, Look look) const
{
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (selected) {
        // A veil of the text colour: grey on light views and dark ones alike.
        QColor veil = palette.color(QPalette::Text);
        veil.setAlphaF(0.2f);
        fillRounded(painter, iconHighlightRect(), 4, veil);
    }
    if (!icon.isNull()) {
        const QRectF target = iconRect();
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The pixmap is requested for the device's pixel ratio and may come back smaller than
        // asked. The source rectangle below is in the pixmap's own pixels, so the whole picture is
        // scaled to the icon's rectangle either way.
        const QPixmap pixmap = icon.pixmap(m_iconSize, ratio);
        painter.setOpacity(look == Look::Dragged ? 0.66 : 1.0);
        painter.drawPixmap(target, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
        // Full opacity again before the label, or a dragged cell's label highlight would turn
        // translucent too.
        painter.setOpacity(1.0);
    }

    QColor textColour = palette.color(QPalette::Text);
    if (selected) {
        textColour = palette.color(QPalette::HighlightedText);
        fillRounded(painter, layout.firstBox, 6, palette.color(QPalette::Highlight));
        if (layout.twoLines())
            fillRounded(painter, layout.secondBox, 6, palette.color(QPalette::Highlight));
    } else if (look == Look::Dragged && layout.fitsOnOneLine) {
        textColour.setAlphaF(0.66f);
    }
    painter.setFont(m_font);
    painter.setPen(textColour);
    const QFontMetricsF metrics(m_font);
    const auto drawLine = [&](const QString& line, const QRectF& box) {
        // Elided to the same room that isLineCut compares with, so a line that fits is drawn
        // unchanged.
        const QString shown = isLineCut(line, box) ? metrics.elidedText(line, Qt::ElideMiddle, roomIn(box)) : line;
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
    };
    drawLine(layout.firstLine, layout.firstBox);
    if (layout.twoLines())
        drawLine(layout.secondLine, layout.secondBox);
    painter.restore();
}

bool HCIconViewCell::isLineCut(const QString& line, const QRectF& box) const
{
    return QFontMetricsF(m_font).horizontalAdvance(line) > roomIn(box);
}

bool HCIconViewCell::isLabelCut(const HCIconViewLabelLayout& layout) const
{
    // Uses the same test as draw, so the answer matches what is painted.
    return isLineCut(layout.firstLine, layout.firstBox) || (layout.twoLines() && isLineCut(layout.secondLine, layout.secondBox));
}
