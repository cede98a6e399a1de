#pragma once
// How one entry of the icon view looks: the icon with its label below, above,
// right or left of it, rounded highlights behind a selected icon and label,
// and a name that wraps onto a second line at a word break or is truncated in
// the middle. One cell object serves every entry of a view: it holds the
// settings, the per-entry data is passed in. All rectangles here are relative
// to the cell's frame, with y growing downwards.

#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QPalette;

enum class HCIconViewLabelPosition { Below = 0, Above = 1, Right = 2, Left = 3 };

// Where a label's text goes inside its cell; made once per label and kept
// until the label or the cell's settings change.
struct HCIconViewLabelLayout {
    QString firstLine;
    QString secondLine;     // empty for a label drawn on one line
    QRectF firstBox;        // where each line is drawn, vertically centred
    QRectF secondBox;
    QRectF hitArea;         // what a click on the label must hit
    bool fitsOnOneLine = true;  // the name fitted whole without a break
    bool twoLines() const { return !secondLine.isEmpty(); }
};

class HCIconViewCell {
public:
    HCIconViewCell();

    QSize iconSize() const { return m_iconSize; }
    void setIconSize(const QSize& size);
    qreal labelHeight() const { return m_labelHeight; }
    void setLabelHeight(qreal height);
    int labelPosition() const { return int(m_position); }
    // Positions other than 0 to 3 are drawn as 0, the label below.
    void setLabelPosition(int position);
    const QFont& font() const { return m_font; }
    void setFont(const QFont& font);

    // Every cell of a view has this size; it follows the icon size, the label
    // height and the label position.
    QSize cellSize() const { return m_cellSize; }
    QRectF iconRect() const;
    // The area the label may use, and where the label editor goes.
    QRectF labelArea() const;
    // The icon's rectangle grown by a sixteenth of its size: the selection.
    QRectF iconHighlightRect() const;

    HCIconViewLabelLayout layoutLabel(const QString& label) const;
    // Whether the label is drawn cut short on a line of its layout.
    bool isLabelCut(const HCIconViewLabelLayout& layout) const;

    enum class Look { InView, Dragged };
    // Paints at the cell frame's origin `topLeft`.
    void draw(QPainter& painter, const QPointF& topLeft, const QIcon& icon, const HCIconViewLabelLayout& layout,
              bool selected, const QPalette& palette, Look look = Look::InView) const;

private:
    void updateCellSize();
    qreal lineHeight() const;
    bool isLineCut(const QString& line, const QRectF& box) const;
    QRectF centredLineBox(const QRectF& box) const;

    QSize m_iconSize{48, 48};
    qreal m_labelHeight = 36;
    HCIconViewLabelPosition m_position = HCIconViewLabelPosition::Below;
    QFont m_font;
    QSize m_cellSize;
};
