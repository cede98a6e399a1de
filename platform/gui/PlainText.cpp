/*
 * Prepares text for places where Qt would read parts of it as markup or marks.
 */
#include "PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace PlainText {

QString toolTip(const QString& text)
{
    // Converting an empty text would give paragraph markup, which is no longer an empty tool tip.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void showLiterally(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

QString windowTitle(const QString& text)
{
    return QString(text).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

QString menuItemText(const QString& text)
{
    return QString(text).replace(u'&', QLatin1String("&&"));
}

}  // namespace PlainText
