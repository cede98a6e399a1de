#pragma once
// The alerts of the archive window: window-modal, the title in bold over the
// message, both shown as they are, and wide enough for the whole title in
// the title bar that the window manager draws around the box.

#include <QMessageBox>

class QWidget;

// A box that deletes itself when closed; the caller adds the buttons.
QMessageBox* HCMakeAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& message);
