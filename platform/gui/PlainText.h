#pragma once
// Texts that may hold a name from an archive are shown as they are. A name
// such as "<b>x</b>.txt" or one with an <img> tag is a valid file name; read
// as markup it would be garbled, or pull a picture into the window.

#include <QString>

class QMessageBox;

namespace PlainText {

// A tool tip that shows the text literally (tool tips take markup whenever a
// text looks like it).
QString toolTip(const QString& text);

// Every text of the box shown literally: its text and its informative text,
// whose label exists only once the box has one and which the box's own
// setTextFormat does not reach. Call it once the texts are set.
void showLiterally(QMessageBox& box);

// A window title that shows the text as it is: a "[*]" in a title is the
// window's modified mark unless doubled.
QString windowTitle(const QString& text);

// A menu item's text that shows the text as it is: an "&" in a menu item
// marks its shortcut letter unless doubled.
QString menuItemText(const QString& text);

}  // namespace PlainText
