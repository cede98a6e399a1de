/*
 * Brings setting values into the ranges the views accept, and works out label and row heights from
 * a text size. The functions share no state. The height functions do not clamp what they are
 * given, so range checks have to come before them.
 */
#include "HCViewSettings.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kRowIconSmall = 16;
constexpr int kRowIconLarge = 32;
constexpr int kLargeIconRowHeight = 34;
constexpr int kMinRowHeight = 18;
constexpr double kDefaultTextSize = 12;

double clampedSide(double side, double low, double high, double fallback)
{
    // std::clamp would hand a NaN straight back, so non-finite input is caught first; an infinity
    // also takes the fallback, not the nearer end.
    return std::isfinite(side) ? std::clamp(side, low, high) : fallback;
}
}  // namespace

QList<int> HCTextSizeChoices()
{
    return {9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 24};
}

QSizeF HCClampedIconsIconSize(const QSizeF& size)
{
    return {clampedSide(size.width(), HCIconsIconSizeMin, HCIconsIconSizeMax, 48),
            clampedSide(size.height(), HCIconsIconSizeMin, HCIconsIconSizeMax, 48)};
}

QSizeF HCClampedRowIconSize(const QSizeF& size)
{
    return {clampedSide(size.width(), kRowIconSmall, kRowIconLarge, kRowIconSmall),
            clampedSide(size.height(), kRowIconSmall, kRowIconLarge, kRowIconSmall)};
}

float HCClampedTextSize(double size)
{
    const QList<int> choices = HCTextSizeChoices();
    return float(clampedSide(size, choices.first(), choices.last(), kDefaultTextSize));
}

int HCClampedLabelPosition(int position)
{
    return std::clamp(position, 0, HCLabelPositionMax);
}

int HCClampedBackgroundChoice(int choice)
{
    return choice >= HCBackgroundWhiteTag && choice <= HCBackgroundPictureTag ? choice : HCBackgroundWhiteTag;
}

int HCIconLabelHeight(double textSize)
{
    const double lineHeight = textSize + 4;
    // 12 points make a line of 16, so the label gets 36; 16 points make 20, so it gets 40.
    return lineHeight > kMinRowHeight ? int(2 * lineHeight) : 2 * kMinRowHeight;
}

int HCRowHeight(bool iconShown, const QSizeF& iconSize, double textSize)
{
    if (iconShown && iconSize.height() != kRowIconSmall)
        return kLargeIconRowHeight;
    // 14 points reach only 18 and keep the minimum; 15 points give 20.
    return textSize + 4 > kMinRowHeight ? int(textSize + 5) : kMinRowHeight;
}

int HCColumnRowHeight(double textSize)
{
    return textSize + 4 > kMinRowHeight ? int(textSize + 5) : kMinRowHeight;
}
