#include "HCBrowserCell.h"

#include "HCSystemFont.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal kPreviewFontSize = 11.0;
constexpr qreal kNameRight = 2.0;
constexpr qreal kColumnGap = 10.0;
constexpr qreal kRowGap = 2.0;
constexpr qreal kBottomMargin = 20.0;
constexpr int kWrapFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

// The space a text takes when it wraps at `width`: one line when it fits.
QSizeF wrappedSize(const QString& text, const QFont& font, qreal width, int alignment)
{
    const QFontMetricsF metrics(font);
    if (width <= 0)
        return {0.0, metrics.height()};
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1.0e6), alignment | kWrapFlags, text);
    return {std::min(bounds.width(), width), std::max(bounds.height(), metrics.height())};
}

// The name column fits the longest attribute name the previews show.
qreal nameColumnWidth()
{
    return std::ceil(QFontMetricsF(HCBrowserCell::nameFont()).horizontalAdvance(QStringLiteral(" Attributes:")));
}

}  // namespace

std::unique_ptr<VABrowserCellData> HCBrowserCell::makeCellData() const
{
    return std::make_unique<HCBrowserCellData>();
}

QFont HCBrowserCell::nameFont()
{
    QFont font = HCSystemFontOfSize(kPreviewFontSize);
    font.setBold(true);
    return font;
}

QFont HCBrowserCell::valueFont()
{
    return HCSystemFontOfSize(kPreviewFontSize);
}

QRectF HCBrowserCell::iconFrame(qreal width)
{
    const qreal x = width >= kIconSize ? std::ceil((width - kIconSize) / 2.0) : 0.0;
    return {x, kIconBottom - kIconSize, kIconSize, kIconSize};
}

QList<HCBrowserCell::PreviewRow> HCBrowserCell::previewRows(qreal width, const QStringList& attrStrings,
                                                           const QStringList& valueStrings, qreal* bottom)
{
    const qreal nameWidth = nameColumnWidth();
    const qreal valueWidth = width - kNameRight - kColumnGap - kNameRight - nameWidth;
    const QFont names = nameFont();
    const QFont values = valueFont();
    QList<PreviewRow> rows;
    qreal y = kFirstRowTop;
    for (int i = 0; i < attrStrings.size(); ++i) {
        const QSizeF name = wrappedSize(attrStrings[i] + QLatin1Char(':'), names, nameWidth, Qt::AlignRight);
        const QSizeF value = i < valueStrings.size() ? wrappedSize(valueStrings[i], values, valueWidth, Qt::AlignLeft)
                                                     : QSizeF(0.0, 0.0);
        PreviewRow row;
        row.nameFrame = QRectF(kNameRight, y, nameWidth, name.height());
        row.valueFrame = QRectF(nameWidth + kNameRight + kColumnGap + 1.0, y, std::max(valueWidth, 0.0), value.height());
        rows << row;
        y = std::max(row.nameFrame.bottom(), row.valueFrame.bottom()) + kRowGap;
    }
    if (bottom)
        *bottom = y;
    return rows;
}

qreal HCBrowserCell::heightForWidth(qreal width, const QStringList& attrStrings, const QStringList& valueStrings)
{
    qreal bottom = kFirstRowTop;
    previewRows(width, attrStrings, valueStrings, &bottom);
    return bottom + kBottomMargin;
}

void HCBrowserCell::drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const VABrowserCellData& cell) const
{
    const auto* preview = dynamic_cast<const HCBrowserCellData*>(&cell);
    if (preview && preview->isPreviewCell)
        drawPreview(painter, option, *preview);
    else
        VABrowserCell::drawInterior(painter, option, cell);
}

bool HCBrowserCell::isNameCut(const QStyleOptionViewItem& option, const VABrowserCellData& cell) const
{
    // The preview shows no name to cut.
    const auto* preview = dynamic_cast<const HCBrowserCellData*>(&cell);
    return !(preview && preview->isPreviewCell) && VABrowserCell::isNameCut(option, cell);
}

void HCBrowserCell::drawPreview(QPainter* painter, const QStyleOptionViewItem& option, const HCBrowserCellData& cell) const
{
    // The preview is for looking only: its column takes no clicks.
    if (auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget)); view && view->isEnabled())
        view->setEnabled(false);

    const QRectF frame(option.rect);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->fillRect(frame, Qt::white);
    if (!cell.image.isNull()) {
        const QRectF icon = iconFrame(frame.width()).translated(frame.topLeft());
        painter->drawPixmap(icon, cell.image, QRectF(cell.image.rect()));
    }

    const QList<PreviewRow> rows = previewRows(frame.width(), cell.attrStrings, cell.valueStrings);
    for (int i = 0; i < rows.size(); ++i) {
        painter->setFont(nameFont());
        painter->setPen(Qt::gray);
        painter->drawText(rows[i].nameFrame.translated(frame.topLeft()), Qt::AlignRight | Qt::AlignTop | kWrapFlags,
                          cell.attrStrings[i] + QLatin1Char(':'));
        if (i >= cell.valueStrings.size())
            continue;
        painter->setFont(valueFont());
        painter->setPen(Qt::black);
        painter->drawText(rows[i].valueFrame.translated(frame.topLeft()), Qt::AlignLeft | Qt::AlignTop | kWrapFlags,
                          cell.valueStrings[i]);
    }
}
