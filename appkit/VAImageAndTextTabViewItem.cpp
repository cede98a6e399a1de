/*
 * Measures and draws a tab label with an optional image before the text. drawLabel relies on
 * imagePosition both to place the image and to narrow the text's area.
 */
#include "VAImageAndTextTabViewItem.h"

#include "VACellGeometry.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

VAImageAndTextTabViewItem::VAImageAndTextTabViewItem(const QString& label, QWidget* view)
    : m_label(label), m_view(view)
{
}

QSizeF VAImageAndTextTabViewItem::sizeOfLabel(const QFont& font) const
{
    const QFontMetricsF metrics(font);
    // A text 40 wide with an image 16 wide measures 40 + 16 + 2 = 58. The height is the font's
    // alone, whatever the image's.
    QSizeF size(metrics.horizontalAdvance(m_label), metrics.height());
    if (!m_image.isNull())
        size.rwidth() += m_image.deviceIndependentSize().width() + kImageGap;
    return size;
}

QPointF VAImageAndTextTabViewItem::imagePosition(const QRectF& rect, TabViewType type, QRectF* labelArea) const
{
    const QSizeF size = m_image.deviceIndependentSize();
    QRectF rest = rect;
    const QRectF area = VACellGeometry::divideMinX(rest, size.width() + kImageGap);
    if (labelArea)
        *labelArea = rest;
    qreal x = area.x();
    // Right tabs start one image width further along: with the area at 100 and an image 16 wide, x
    // is 116.
    if (type == RightTabs)
        x += size.width();
    // Left tabs run their labels the other way up, so the image is centred
    // from the other edge.
    const qreal y = type == LeftTabs ? area.y() + std::ceil((rest.height() - size.height()) * 0.5)
                                     : VACellGeometry::centredImageTop(area.y(), rest.height(), size.height());
    return {x, y};
}

void VAImageAndTextTabViewItem::drawLabel(QPainter* painter, const QRectF& rect, TabViewType type, bool truncate) const
{
    QRectF labelArea = rect;
    if (!m_image.isNull())
        painter->drawPixmap(imagePosition(rect, type, &labelArea), m_image);
    QString text = m_label;
    // Elided after the image has taken its strip, so the text is fitted to what is left.
    if (truncate)
        text = QFontMetricsF(painter->font()).elidedText(text, Qt::ElideRight, labelArea.width());
    painter->drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter, text);
}
