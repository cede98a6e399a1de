/*
 * Ties the tip to the cell's area, so Qt takes it down once the cursor leaves; empty text hides it
 * like uncut text.
 */
#include "VAToolTip.h"

#include "PlainText.h"

#include <QHelpEvent>
#include <QRect>
#include <QToolTip>

void VAShowToolTipForCutText(const QHelpEvent& event, QWidget* widget, const QRect& area, const QString& text, bool cut)
{
    if (cut && !text.isEmpty())
        QToolTip::showText(event.globalPos(), PlainText::toolTip(text), widget, area);
    else
        QToolTip::hideText();
}
