/*
 * Draws a text cell in two passes and places its editor. paint fills in the option through
 * initStyleOption, lets the style draw the cell without text or icon, then hands the same option
 * to drawInterior for the text. The line-break mode decides the text's frame, its wrapping and
 * whether it is elided. Subclasses can replace drawInterior and editingFrame on their own, since
 * paint and updateEditorGeometry call them.
 */
#include "VATextFieldCell.h"

#include "VACellGeometry.h"

#include <QApplication>
#include <QPainter>

VATextFieldCell::VATextFieldCell(QObject* parent) : QStyledItemDelegate(parent) {}

void VATextFieldCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Comes after the base call, which fills in the font from the model and would overwrite this
    // one.
    if (m_font)
        option->font = *m_font;
    option->textElideMode = VAElideModeForLineBreakMode(m_lineBreakMode);
}

QRectF VATextFieldCell::textFrameForFrame(const QRectF& frame, const QFont& font) const
{
    // Wrapping modes may need several lines, so they keep the whole frame.
    if (!VAIsTruncatingLineBreakMode(m_lineBreakMode))
        return frame;
    return VACellGeometry::centredLineFrame(frame, VACellGeometry::lineHeight(font), -1.0);
}

void VATextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    // Background, selection and focus come from the style; the interior is ours.
    QStyleOptionViewItem background = opt;
    // Without this the style would draw the text and icon too, and drawInterior would write over
    // them.
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // drawInterior changes font, pen and clip; restoring them keeps the changes out of whatever
    // the view paints next.
    painter->save();
    drawInterior(painter, opt, index, QRectF(opt.rect));
    painter->restore();
}

void VATextFieldCell::drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& /*index*/,
                                   const QRectF& frame) const
{
    const QRectF textFrame = textFrameForFrame(frame, option.font);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    QColor color = option.palette.color(group, QPalette::Text);
    // Selection wins over the cell's own colour, so the text stays readable on the highlight.
    if (selected)
        color = option.palette.color(group, QPalette::HighlightedText);
    else if (m_textColor)
        color = *m_textColor;

    painter->setFont(option.font);
    painter->setPen(color);
    painter->setClipRect(frame);
    const QRectF inner = textFrame.adjusted(2, 0, -2, 0);
    int flags = Qt::AlignLeft | Qt::AlignVCenter;
    // The model's horizontal alignment replaces the left default; its vertical part is dropped, so
    // text stays centred.
    if ((option.displayAlignment & Qt::AlignHorizontal_Mask) != 0)
        flags = (option.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    if (m_lineBreakMode == VALineBreakByWordWrapping)
        flags |= Qt::TextWordWrap;
    else if (m_lineBreakMode == VALineBreakByCharWrapping)
        flags |= Qt::TextWrapAnywhere;
    QString text = option.text;
    // Measured against the inset frame: a cell 100 wide leaves 96 for the text.
    if (VAIsTruncatingLineBreakMode(m_lineBreakMode))
        text = QFontMetricsF(option.font).elidedText(text, option.textElideMode, inner.width());
    painter->drawText(inner, flags, text);
}

QWidget* VATextFieldCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!m_editable)
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

QRectF VATextFieldCell::editingFrame(const QStyleOptionViewItem& option, const QModelIndex& /*index*/) const
{
    return QRectF(option.rect);
}

void VATextFieldCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view's option lacks this cell's font and the index's data, so editingFrame gets a
    // filled-in copy, as drawInterior does.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    editor->setGeometry(editingFrame(opt, index).toAlignedRect());
}
