#include "HCBrowser.h"

#include "HCViewDelegates.h"

#include <QKeyEvent>

HCBrowserMatrix::HCBrowserMatrix(VABrowser* browser, QWidget* parent)
    : VABrowserMatrix(browser, parent)
{
}

void HCBrowserMatrix::keyPressEvent(QKeyEvent* event)
{
    const bool isDelete = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (isDelete && event->modifiers().testFlag(Qt::ControlModifier)) {
        if (auto* owner = qobject_cast<HCBrowser*>(owningBrowser()))
            emit owner->deleteRequested(this);
        return;
    }
    VABrowserMatrix::keyPressEvent(event);
}

Qt::DropAction HCBrowserMatrix::execDrag(QDrag* drag)
{
    return HCRunDrag(drag);
}

HCBrowser::HCBrowser(QWidget* parent)
    : VABrowser(parent)
{
    setMatrixClass<HCBrowserMatrix>();
}
