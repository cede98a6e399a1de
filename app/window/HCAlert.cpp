#include "HCAlert.h"

#include "PlainText.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace {
// The box leaves 50 pixels beside its title, measured in a plain font; a
// window manager draws it in its own, often bold, beside an icon and two to
// four buttons, and cut it short there ("Delete file(s) in arch").
int widthForTitle(const QWidget& box, const QString& title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(title) * 5 / 4 + 6 * metrics.height();
    const QScreen* screen = box.screen();
    return screen ? std::min(width, screen->availableGeometry().width() * 3 / 4) : width;
}
}  // namespace

QMessageBox* HCMakeAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, window);
    box->setInformativeText(message);
    PlainText::showLiterally(*box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Last: setting the box's texts or icon lays it out anew.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(widthForTitle(*box, title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}
