#pragma once
// New and restored window frames fitted to the screen's working area: a
// frame made for a larger screen (or a larger scale) shrinks to it, and one
// that would start off the screen's edge moves onto it.

#include <QRect>

class QWidget;

// The frame no larger than `available` (nor smaller than `minimum`), moved
// inside it where it sticks out.
QRect HCFrameFittedTo(const QRect& frame, const QRect& available, const QSize& minimum = QSize());

// Fits a top-level window, shown or not, to the working area of the screen
// that holds its centre (the primary screen when none does).
void HCFitWindowToScreen(QWidget* window);
