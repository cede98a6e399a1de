/*
 * Widens a message box by adding a row of its own to the box's grid layout, holding an empty
 * spacer that spans the columns and is as wide as the title is estimated to need.
 */
#include "AlertTitle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace AlertTitle {

namespace {
int widthForTitle(const QWidget& box, const QString& title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    // A title 200 pixels long in a font 16 high asks for 200 * 5 / 4 + 6 * 16 = 346.
    const int width = metrics.horizontalAdvance(title) * 5 / 4 + 6 * metrics.height();
    const QScreen* screen = box.screen();
    return screen ? std::min(width, screen->availableGeometry().width() * 3 / 4) : width;
}
}  // namespace

void makeRoomForWholeTitle(QMessageBox& box)
{
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(widthForTitle(box, box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace AlertTitle
