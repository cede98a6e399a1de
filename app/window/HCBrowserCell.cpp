/*
 * Lays out and paints the preview column: an icon on top and rows of names and values below it.
 * Cells not marked as a preview go to the base class. Both heightForWidth() and drawPreview() take
 * their rows from previewRows(), so the height asked for and the rows painted agree as long as the
 * width is the same.
 */
#include "HCBrowserCell.h"

#include "HCSystemFont.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <cmath>
#include <optional>

namespace {

constexpr qreal kPreviewFontSize = 11.0;
// Serves as the margin on both outer sides, not only beside the name.
constexpr qreal kNameRight = 2.0;
constexpr qreal kColumnGap = 10.0;
constexpr qreal kRowGap = 2.0;
constexpr qreal kBottomMargin = 20.0;
// Lets text without spaces break too. Measuring and painting must use the same flags, or the text
// would not fit its frame.
constexpr int kWrapFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

// The space a text takes when it wraps at `width`: one line when it fits.
QSizeF wrappedSize(const QString& text, const QFont& font, qreal width, int alignment)
{
    const QFontMetricsF metrics(font);
    // Without room there is nothing to wrap, but the row still takes the height of one line.
    if (width <= 0)
        return {0.0, metrics.height()};
    // The height is practically unlimited, so only the width makes the text wrap.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1.0e6), alignment | kWrapFlags, text);
    return {std::min(bounds.width(), width), std::max(bounds.height(), metrics.height())};
}

// A value a little too wide for its column (a date and time under a larger
// desktop font) keeps to one line in a font made smaller for it, down to
// this share of the size; a wider one wraps.
constexpr qreal kSmallestValueScale = 0.75;

// An empty result tells the caller to wrap the text at full size.
std::optional<QFont> fontFittingOneLine(const QString& text, const QFont& font, qreal width)
{
    if (width <= 0 || text.isEmpty())
        return std::nullopt;
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural <= width)
        return font;
    // Gives up early when even the smallest font would be too wide: 130 wide at a width of 90
    // still needs 97.5. A font set in pixels has no point size (-1) and can't be scaled this way.
    if (natural * kSmallestValueScale > width || font.pointSizeF() <= 0)
        return std::nullopt;
    QFont smaller = font;
    const qreal smallest = font.pointSizeF() * kSmallestValueScale;
    // Starts at the size the proportion suggests, rounded down to a quarter point: 11 points, 120
    // wide at a width of 100, gives 9.17 and so 9.0. Text widths do not scale exactly, so it goes
    // on down in quarters, here to 8.25 at the least.
    for (qreal size = std::floor(font.pointSizeF() * width / natural * 4) / 4; size >= smallest; size -= 0.25) {
        smaller.setPointSizeF(size);
        if (QFontMetricsF(smaller).horizontalAdvance(text) <= width)
            return smaller;
    }
    return std::nullopt;
}

// The name column fits the longest attribute name the previews show.
qreal nameColumnWidth()
{
    // Measured in bold with the colon, as the names are painted; the leading space adds a little
    // room. A longer name wraps.
    return std::ceil(QFontMetricsF(HCBrowserCell::nameFont()).horizontalAdvance(QStringLiteral(" Attributes:")));
}

}  // namespace

QColor HCBrowserCell::previewNameColour(const QColor& text, const QColor& base)
{
    // Grey between the text and its background, on light and dark views.
    return QColor::fromRgbF((text.redF() + base.redF()) / 2, (text.greenF() + base.greenF()) / 2,
                            (text.blueF() + base.blueF()) / 2);
}

std::unique_ptr<VABrowserCellData> HCBrowserCell::makeCellData() const
{
    // Drawing looks for this type by dynamic_cast; a cell with other data is drawn as an ordinary
    // one.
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
    // In a column narrower than the icon it starts at the left edge, so only its right side is
    // cut.
    const qreal x = width >= kIconSize ? std::ceil((width - kIconSize) / 2.0) : 0.0;
    return {x, kIconBottom - kIconSize, kIconSize, kIconSize};
}

QList<HCBrowserCell::PreviewRow> HCBrowserCell::previewRows(qreal width, const QStringList& attrStrings,
                                                           const QStringList& valueStrings, qreal* bottom)
{
    const qreal nameWidth = nameColumnWidth();
    // At a width of 200 with names 70 wide, 200 - 2 - 10 - 2 - 70 leaves 116. In a narrow column
    // this goes below zero, which the helpers accept and the frame below raises to 0.
    const qreal valueWidth = width - kNameRight - kColumnGap - kNameRight - nameWidth;
    const QFont names = nameFont();
    const QFont values = valueFont();
    QList<PreviewRow> rows;
    qreal y = kFirstRowTop;
    for (int i = 0; i < attrStrings.size(); ++i) {
        const QSizeF name = wrappedSize(attrStrings[i] + QLatin1Char(':'), names, nameWidth, Qt::AlignRight);
        PreviewRow row;
        QSizeF value(0.0, 0.0);
        // There may be fewer values than names; such a row keeps an empty value frame.
        if (i < valueStrings.size()) {
            const std::optional<QFont> oneLine = fontFittingOneLine(valueStrings[i], values, valueWidth);
            row.valueOnOneLine = oneLine.has_value();
            row.valueFont = oneLine.value_or(values);
            // A value in a smaller font still gets the line height of the full-size one, so the
            // row spacing stays even.
            value = oneLine ? QSizeF(valueWidth, QFontMetricsF(values).height())
                            : wrappedSize(valueStrings[i], values, valueWidth, Qt::AlignLeft);
        }
        row.nameFrame = QRectF(kNameRight, y, nameWidth, name.height());
        row.valueFrame = QRectF(nameWidth + kNameRight + kColumnGap + 1.0, y, std::max(valueWidth, 0.0), value.height());
        rows << row;
        // The taller side decides: a name 14 high beside a value 28 high puts the next row 30
        // further down.
        y = std::max(row.nameFrame.bottom(), row.valueFrame.bottom()) + kRowGap;
    }
    if (bottom)
        *bottom = y;
    return rows;
}

qreal HCBrowserCell::heightForWidth(qreal width, const QStringList& attrStrings, const QStringList& valueStrings)
{
    // With no attributes this stays the result, and the height is kFirstRowTop plus the margin.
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

    // The background is the column's own below the cell (the column is
    // disabled); the text reads as in an active view.
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled;
    const QColor background = option.palette.color(group, QPalette::Base);
    const QColor valueColour = option.palette.color(QPalette::Active, QPalette::Text);
    const QColor nameColour = previewNameColour(valueColour, background);
    const QRectF frame(option.rect);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->fillRect(frame, background);
    if (!cell.image.isNull()) {
        // The frames are computed from the cell's own corner, so they are moved to where the cell
        // is painted.
        const QRectF icon = iconFrame(frame.width()).translated(frame.topLeft());
        painter->drawPixmap(icon, cell.image, QRectF(cell.image.rect()));
    }

    const QList<PreviewRow> rows = previewRows(frame.width(), cell.attrStrings, cell.valueStrings);
    for (int i = 0; i < rows.size(); ++i) {
        // Set again for each row, because the value painted before it left its own font and
        // colour.
        painter->setFont(nameFont());
        painter->setPen(nameColour);
        painter->drawText(rows[i].nameFrame.translated(frame.topLeft()), Qt::AlignRight | Qt::AlignTop | kWrapFlags,
                          cell.attrStrings[i] + QLatin1Char(':'));
        if (i >= cell.valueStrings.size())
            continue;
        painter->setFont(rows[i].valueFont);
        painter->setPen(valueColour);
        // Matches how the row was measured. A fitted value must not wrap after all through
        // rounding, and its smaller font is centred in the full-size line.
        const int flags = rows[i].valueOnOneLine ? Qt::TextSingleLine | Qt::AlignVCenter : kWrapFlags | Qt::AlignTop;
        painter->drawText(rows[i].valueFrame.translated(frame.topLeft()), Qt::AlignLeft | flags, cell.valueStrings[i]);
    }
}
