/*
 * Sets the texts before it makes them literal and widens the box, then returns it unshown.
 */
#include "HCAlert.h"

#include "AlertTitle.h"
#include "PlainText.h"

QMessageBox* HCMakeAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    // The title is passed twice, as window title and as main text.
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, window);
    box->setInformativeText(message);
    PlainText::showLiterally(*box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    AlertTitle::makeRoomForWholeTitle(*box);
    return box;
}
