#pragma once
// The archive window's view settings: the tags of the view-option controls,
// the settings of the icon view and of the two row views, the rules that
// turn them into heights, and the ranges every value read from the shared
// preference file is kept in before it reaches a view.

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

// All-windows choice of each group.
inline constexpr int HCThisWindowOnlyTag = 27007;
inline constexpr int HCAllWindowsTag = 27008;
// A text-size item's tag is its size in points plus this.
inline constexpr int HCTextSizeTagBase = 26990;
// A label-position cell's tag is the position plus this.
inline constexpr int HCLabelPositionTagBase = 27009;
inline constexpr int HCBackgroundWhiteTag = 27013;
inline constexpr int HCBackgroundColourTag = 27014;
inline constexpr int HCBackgroundPictureTag = 27015;
inline constexpr int HCSmallIconsTag = 27016;
inline constexpr int HCLargeIconsTag = 27017;

// The ranges of the controls.
inline constexpr int HCIconsIconSizeMin = 16;
inline constexpr int HCIconsIconSizeMax = 128;
inline constexpr int HCLabelPositionMax = 3;
// The point sizes the text-size pop-ups offer.
QList<int> HCTextSizeChoices();

struct HCIconsViewSettings {
    QSizeF iconSize{48, 48};
    float textSize = 12;
    int labelPosition = 0;
    int backgroundChoice = HCBackgroundWhiteTag;
    QColor backgroundColour{Qt::white};
    QString backgroundPicture;
};

struct HCRowViewSettings {
    bool iconShown = true;
    QSizeF iconSize{16, 16};
    float textSize = 12;
    bool alternatingRows = false;
};

// Values kept in the controls' ranges; what is not a number takes the default.
QSizeF HCClampedIconsIconSize(const QSizeF& size);
QSizeF HCClampedRowIconSize(const QSizeF& size);
float HCClampedTextSize(double size);
int HCClampedLabelPosition(int position);
int HCClampedBackgroundChoice(int choice);

// The icon view's label height for a text size.
int HCIconLabelHeight(double textSize);
// A list or search-table row: 34 with icons shown that are not 16 high,
// else the text's height with a margin and at least 18.
int HCRowHeight(bool iconShown, const QSizeF& iconSize, double textSize);
// A column-view row for the column text size.
int HCColumnRowHeight(double textSize);
