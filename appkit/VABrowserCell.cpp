/*
 * Draws a browser row, sizes it and places the rename editor over it, working from the row's
 * VABrowserCellData rather than from the model's roles. Painting, tool tips and editor placement
 * each fetch that record through VABrowserColumnModel::cellFor, which may create and fill it on
 * the spot, and fall back to QStyledItemDelegate when there is none. Drawing and the cut-name test
 * share the rectangles of rowParts, so they agree on the room a name has. editingFrame repeats the
 * left-hand cuts itself and must follow any change to them.
 */
#include "VABrowserCell.h"

#include "VABezierPathAdditions.h"
#include "VABrowserCellData.h"
#include "VABrowserCellEditor.h"
#include "VABrowserColumnModel.h"
#include "VABrowserMatrix.h"
#include "VACellGeometry.h"
#include "VAToolTip.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

VABrowserCell::VABrowserCell(QObject* parent) : QStyledItemDelegate(parent) {}

std::unique_ptr<VABrowserCellData> VABrowserCell::makeCellData() const
{
    return std::make_unique<VABrowserCellData>();
}

bool VABrowserCell::isDragHighlighted(const QModelIndex& index)
{
    return index.data(VABrowserColumnModel::DragHighlightedRole).toBool();
}

QSizeF VABrowserCell::branchImageSize()
{
    return {7.0, 9.0};
}

// In a truncating mode the frame shrinks to one line centred in the row; in the other modes it
// comes back unchanged.
QRectF VABrowserCell::centredIfTruncating(const QRectF& frame, const QFont& font) const
{
    if (!VAIsTruncatingLineBreakMode(m_lineBreakMode))
        return frame;
    return VACellGeometry::centredLineFrame(frame, VACellGeometry::lineHeight(font), 0.0);
}

void VABrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const VABrowserCellData* cell = VABrowserColumnModel::cellFor(index);
    if (!cell) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // drawInterior changes the font, pen and antialiasing hint and can return early, so the
    // painter is saved and restored here, which also covers overrides in subclasses.
    painter->save();
    drawInterior(painter, option, *cell);
    painter->restore();
}

// The arrow is a filled triangle two units narrower than branchImageSize and centred vertically.
// For an area at x 100, y 0 and 18 high, its corners are (101, 4.5), (106, 9) and (101, 13.5).
void VABrowserCell::drawBranchArrow(QPainter* painter, const QRectF& area, const QColor& color) const
{
    const QSizeF size = branchImageSize();
    const qreal left = area.x() + 1.0;
    const qreal top = area.y() + (area.height() - size.height()) / 2.0;
    QPainterPath arrow;
    arrow.moveTo(left, top);
    arrow.lineTo(left + size.width() - 2.0, top + size.height() / 2.0);
    arrow.lineTo(left, top + size.height());
    arrow.closeSubpath();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(arrow, color);
}

// Each divide call cuts a strip off the rectangle it is given and returns the strip, so the order
// matters: textFrame is copied before the image and arrow are cut from name, and so spans all
// three. For a folder row 200 wide with a 16 wide image, the margin is 0 to 6, the image area 6 to
// 24, the name 24 to 191 and the arrow area 191 to 200. Without an image, or for a leaf, the
// matching area stays empty and the name gets the room.
VABrowserCell::RowParts VABrowserCell::rowParts(const QRectF& row, const VABrowserCellData& cell, const QFont& font) const
{
    RowParts parts;
    parts.frame = row;
    parts.margin = VACellGeometry::divideMinX(parts.frame, kLeftMargin);
    parts.textFrame = centredIfTruncating(parts.frame, font);
    parts.name = parts.textFrame;
    if (!cell.image.isNull())
        parts.imageArea = VACellGeometry::divideMinX(parts.name, cell.image.deviceIndependentSize().width() + kImageGap);
    if (!cell.leaf)
        parts.branchArea = VACellGeometry::divideMaxX(parts.name, branchImageSize().width() + 2.0);
    return parts;
}

// Uses the same font choice and name rectangle as drawInterior; a different measure here would
// give tips to names shown whole. A name exactly as wide as its room counts as uncut.
bool VABrowserCell::isNameCut(const QStyleOptionViewItem& option, const VABrowserCellData& cell) const
{
    const QFont font = cell.font.value_or(option.font);
    return QFontMetricsF(font).horizontalAdvance(cell.stringValue) > rowParts(QRectF(option.rect), cell, font).name.width();
}

bool VABrowserCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    const VABrowserCellData* cell = VABrowserColumnModel::cellFor(index);
    if (!event || !view || !cell || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    VAShowToolTipForCutText(*event, view->viewport(), option.rect, cell->stringValue, isNameCut(option, *cell));
    // The event counts as handled even when the name fits, so the base class does not go on to
    // look for a tip of its own.
    return true;
}

void VABrowserCell::drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const VABrowserCellData& cell) const
{
    using VACellGeometry::divideMaxX;
    using VACellGeometry::divideMinX;

    const QFont font = cell.font.value_or(option.font);
    // A disabled record takes the disabled colours even in an active window.
    const QPalette::ColorGroup group = !cell.enabled ? QPalette::Disabled
        : (option.state & QStyle::State_Active)      ? QPalette::Active
                                                     : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;

    const RowParts parts = rowParts(QRectF(option.rect), cell, font);
    // The margin was cut out of frame, so both pieces are filled to make the highlight span the
    // whole row.
    if (selected) {
        painter->fillRect(parts.margin, option.palette.color(group, QPalette::Highlight));
        painter->fillRect(parts.frame, option.palette.color(group, QPalette::Highlight));
    }

    const QRectF& textFrame = parts.textFrame;
    const QSizeF imageSize = cell.image.isNull() ? QSizeF() : cell.image.deviceIndependentSize();
    const QSizeF branch = branchImageSize();
    if (!cell.image.isNull()) {
        // Rounding puts the image on a whole coordinate, which keeps it from being smeared over
        // two pixel rows: a 15 high image centred on 9 would start at 1.5 and is drawn at 2.
        const qreal top = textFrame.center().y() - imageSize.height() / 2.0;
        painter->drawPixmap(QPointF(parts.imageArea.x(), std::round(top)), cell.image);
    }
    const QColor textColor = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    if (!cell.leaf)
        drawBranchArrow(painter, parts.branchArea, textColor);

    const QFontMetricsF metrics(font);
    const Qt::TextElideMode elide = VAElideModeForLineBreakMode(m_lineBreakMode);
    painter->setFont(font);
    painter->setPen(textColor);
    painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(cell.stringValue, elide, parts.name.width()));

    if (!cell.dragHighlighted)
        return;
    // The drag look is painted over the finished row, hiding the name and arrow below it, and both
    // are then drawn again. It starts from textFrame rather than name so that it reaches under the
    // arrow as well.
    QRectF highlight = textFrame;
    if (!cell.image.isNull())
        divideMinX(highlight, imageSize.width());
    QPainterPath rounded;
    appendBezierPathWithRoundedRect(rounded, QRectF(highlight.x(), highlight.y(), highlight.width() - 2.0, highlight.height()),
                                    8.0);
    painter->setRenderHint(QPainter::Antialiasing);
    // The active colours are used whatever the window's state, as a drag often comes from another
    // window.
    painter->fillPath(rounded, option.palette.color(QPalette::Active, QPalette::Highlight));
    const QColor highlightedText = option.palette.color(QPalette::Active, QPalette::HighlightedText);
    drawBranchArrow(painter, divideMaxX(highlight, branch.width() + 2.0), highlightedText);
    // With an image, the 2 on the left puts the text back where the name was: in a row with a 16
    // wide image the shape starts at 22 and the text at 24. The arrow's strip is already gone from
    // the right, and 5 more keeps the text clear of it.
    highlight.adjust(2.0, 0.0, -5.0, 0.0);
    highlight = centredIfTruncating(highlight, font);
    painter->setPen(highlightedText);
    painter->drawText(highlight, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(cell.stringValue, elide, highlight.width()));
}

QSize VABrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Every row of a column is as high as the column's cells, so the view can
    // lay out any number of rows without asking for them.
    if (const auto* matrix = qobject_cast<const VABrowserMatrix*>(option.widget))
        return {matrix->viewport()->width(), matrix->cellSize().height()};
    return QStyledItemDelegate::sizeHint(option, index);
}

// Unlike the name in rowParts, this keeps the arrow's strip, so the editor of a folder covers its
// arrow and gains that width for typing.
QRectF VABrowserCell::editingFrame(const QRectF& frame, const VABrowserCellData& cell, const QFont& font) const
{
    QRectF result = frame;
    VACellGeometry::divideMinX(result, kLeftMargin);
    if (!cell.image.isNull())
        VACellGeometry::divideMinX(result, cell.image.deviceIndependentSize().width() + kImageGap);
    return centredIfTruncating(result, font);
}

QWidget* VABrowserCell::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const
{
    auto* editor = new VABrowserCellEditor(parent);
    // The editor sits in the column's viewport; the column filters its typing.
    if (auto* matrix = qobject_cast<VABrowserMatrix*>(parent ? parent->parentWidget() : nullptr))
        matrix->prepareCellEditor(editor);
    return editor;
}

void VABrowserCell::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The base class would set the text as a property, which the editor's gate would take for a
    // first typed change; setStringValue gets past the gate.
    if (auto* cellEditor = qobject_cast<VABrowserCellEditor*>(editor))
        cellEditor->setStringValue(index.data(Qt::DisplayRole).toString());
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void VABrowserCell::setModelData(QWidget* /*editor*/, QAbstractItemModel* /*model*/, const QModelIndex& /*index*/) const {}

void VABrowserCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const VABrowserCellData* cell = VABrowserColumnModel::cellFor(index);
    if (!cell) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    const QFont font = cell->font.value_or(option.font);
    // The editor takes the row's own font, so the name keeps its look when editing starts.
    // toAlignedRect rounds outwards, so a frame from 1.5 to 16.5 becomes 1 to 17 and no part of
    // the line is lost.
    editor->setFont(font);
    editor->setGeometry(editingFrame(QRectF(option.rect), *cell, font).toAlignedRect());
}

bool VABrowserCell::eventFilter(QObject* object, QEvent* event)
{
    // The cell editor handles its own keys: Tab stays, Return commits.
    if (qobject_cast<VABrowserCellEditor*>(object)
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        return false;
    // Other events keep the base behaviour, such as asking the view to commit and close when the
    // editor loses the focus.
    return QStyledItemDelegate::eventFilter(object, event);
}
