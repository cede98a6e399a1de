#pragma once
// The cell of the archive window's column view. Beside the ordinary rows it
// draws the preview of a file: the entry's icon at 128 points over a table of
// its attributes, names on the left and values on the right.

#include "VABrowserCell.h"
#include "VABrowserCellData.h"

#include <QColor>
#include <QFont>
#include <QStringList>

class HCBrowserCellData : public VABrowserCellData {
public:
    bool isPreviewCell = false;
    QStringList attrStrings;
    QStringList valueStrings;
};

class HCBrowserCell : public VABrowserCell {
    Q_OBJECT
public:
    using VABrowserCell::VABrowserCell;

    std::unique_ptr<VABrowserCellData> makeCellData() const override;

    // The height a preview `width` points wide needs for these rows.
    static qreal heightForWidth(qreal width, const QStringList& attrStrings, const QStringList& valueStrings);

    // The layout both the height and the drawing come from.
    struct PreviewRow {
        QRectF nameFrame;
        QRectF valueFrame;
        // The value's font: smaller than valueFont() where that keeps it on one line.
        QFont valueFont;
        bool valueOnOneLine = false;
    };
    static constexpr qreal kIconSize = 128.0;
    static constexpr qreal kIconBottom = 138.0;
    static constexpr qreal kFirstRowTop = 168.0;
    static QRectF iconFrame(qreal width);
    static QList<PreviewRow> previewRows(qreal width, const QStringList& attrStrings, const QStringList& valueStrings,
                                         qreal* bottom = nullptr);
    static QFont nameFont();
    static QFont valueFont();
    // The colour of the attribute names beside values of the text colour.
    static QColor previewNameColour(const QColor& text, const QColor& base);

protected:
    void drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const VABrowserCellData& cell) const override;
    bool isNameCut(const QStyleOptionViewItem& option, const VABrowserCellData& cell) const override;

private:
    void drawPreview(QPainter* painter, const QStyleOptionViewItem& option, const HCBrowserCellData& cell) const;
};
