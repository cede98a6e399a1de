#pragma once
// A text cell that draws an image in front of its text: the row's decoration
// when the model gives one, else the cell's own image.

#include "VATextFieldCell.h"

#include <QPixmap>

class VAImageAndTextFieldCell : public VATextFieldCell {
    Q_OBJECT
public:
    explicit VAImageAndTextFieldCell(QObject* parent = nullptr);

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap& image) { m_image = image; }

    // A new cell with the same settings and its own reference to the image.
    VAImageAndTextFieldCell* copy(QObject* parent = nullptr) const;

    // The image drawn for a row, null when there is none.
    QPixmap imageForIndex(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    static constexpr qreal kImageInset = 6.0;
    static constexpr qreal kImageGap = 2.0;

protected:
    void drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                      const QRectF& frame) const override;
    QRectF editingFrame(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPixmap m_image;
};
