/*
 * Draws an image at the left of the cell and hands the rest of the frame to the text cell. Drawing
 * and editing both pick the image through imageForIndex and cut the same strip, so the editor
 * opens where the text is drawn.
 */
#include "VAImageAndTextFieldCell.h"

#include "VACellGeometry.h"

#include <QPainter>

VAImageAndTextFieldCell::VAImageAndTextFieldCell(QObject* parent) : VATextFieldCell(parent) {}

VAImageAndTextFieldCell* VAImageAndTextFieldCell::copy(QObject* parent) const
{
    auto* cell = new VAImageAndTextFieldCell(parent);
    cell->setLineBreakMode(lineBreakMode());
    // Font and colour are optional; an unset one is skipped so that it stays unset in the copy.
    if (font())
        cell->setFont(*font());
    if (textColor())
        cell->setTextColor(*textColor());
    cell->setEditable(isEditable());
    cell->setDrawsBackground(drawsBackground());
    cell->setBackgroundColor(backgroundColor());
    cell->setImage(m_image);
    return cell;
}

QPixmap VAImageAndTextFieldCell::imageForIndex(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    // A pixmap decoration is used as it is, even when null, while a null icon falls through to the
    // cell's own image.
    if (decoration.typeId() == QMetaType::QPixmap)
        return decoration.value<QPixmap>();
    if (decoration.typeId() == QMetaType::QIcon) {
        const QIcon icon = decoration.value<QIcon>();
        if (!icon.isNull())
            return icon.pixmap(option.decorationSize);
    }
    return m_image;
}

void VAImageAndTextFieldCell::drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                           const QRectF& frame) const
{
    const QPixmap image = imageForIndex(option, index);
    if (image.isNull()) {
        VATextFieldCell::drawInterior(painter, option, index, frame);
        return;
    }
    const QSizeF size = image.deviceIndependentSize();
    QRectF textFrame = frame;
    // An image 16 wide takes 6 + 16 + 2 = 24 off the left of the text.
    const QRectF imageArea = VACellGeometry::divideMinX(textFrame, size.width() + kImageInset + kImageGap);
    // The base class gets only the remaining frame, so the strip's background is filled here.
    if (drawsBackground())
        painter->fillRect(imageArea, backgroundColor());
    const QPointF at(imageArea.x() + kImageInset,
                     VACellGeometry::centredImageTop(imageArea.y(), textFrame.height(), size.height()));
    painter->drawPixmap(at, image);
    VATextFieldCell::drawInterior(painter, option, index, textFrame);
}

QRectF VAImageAndTextFieldCell::editingFrame(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QRectF frame(option.rect);
    const QPixmap image = imageForIndex(option, index);
    if (!image.isNull())
        VACellGeometry::divideMinX(frame, image.deviceIndependentSize().width() + kImageInset + kImageGap);
    return frame;
}
