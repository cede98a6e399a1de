#pragma once
// A tab whose label has an image in front of it. Tab bars that draw their own
// labels ask it for the label's size and let it draw into the label's rectangle.

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

class VAImageAndTextTabViewItem {
public:
    // Where the tabs sit, numbered as the tab view's type.
    enum TabViewType { TopTabs = 0, LeftTabs = 1, BottomTabs = 2, RightTabs = 3 };

    explicit VAImageAndTextTabViewItem(const QString& label = {}, QWidget* view = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }
    QWidget* view() const { return m_view; }
    void setView(QWidget* view) { m_view = view; }
    QPixmap image() const { return m_image; }
    void setImage(const QPixmap& image) { m_image = image; }

    QSizeF sizeOfLabel(const QFont& font) const;
    // The image's top-left corner for a label drawn in `rect`; `labelArea`
    // receives what is left for the text.
    QPointF imagePosition(const QRectF& rect, TabViewType type, QRectF* labelArea) const;
    void drawLabel(QPainter* painter, const QRectF& rect, TabViewType type, bool truncate) const;

    static constexpr qreal kImageGap = 2.0;

private:
    QString m_label;
    QPointer<QWidget> m_view;
    QPixmap m_image;
};
