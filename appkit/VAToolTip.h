#pragma once
// The tool tip of a cell whose text is drawn cut short: the whole text, shown
// as it is. A cell that shows its text whole has none.

#include <QString>

class QHelpEvent;
class QRect;
class QWidget;

// Answers a tool-tip event over `area` of `widget`: shows `text` when `cut`,
// else hides whatever tip is up.
void VAShowToolTipForCutText(const QHelpEvent& event, QWidget* widget, const QRect& area, const QString& text, bool cut);
