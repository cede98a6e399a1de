/*
 * Plugs its own matrix and cell classes into the column browser and turns the delete key in a
 * column into one signal of the whole browser.
 */
#include "HCBrowser.h"

#include "HCBrowserCell.h"
#include "HCViewDelegates.h"

#include <QKeyEvent>

HCBrowserMatrix::HCBrowserMatrix(VABrowser* browser, QWidget* parent)
    : VABrowserMatrix(browser, parent)
{
}

void HCBrowserMatrix::keyPressEvent(QKeyEvent* event)
{
    if (HCIsDeleteKey(event)) {
        if (auto* owner = qobject_cast<HCBrowser*>(owningBrowser()))
            emit owner->deleteRequested(this);
        // The key goes no further, even when no HCBrowser owns the matrix.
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
    setCellClass<HCBrowserCell>();
}
