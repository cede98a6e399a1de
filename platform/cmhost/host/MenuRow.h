#pragma once
// One menu item as the host sends it over the bus: the host's own id for
// it, its parent's id (0 for the top menu), its text, its flags and an icon
// (a theme name or an image file). Never the plug-in's command id.

#include "MenuManager.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

struct MenuRow {
    enum Flag : uint { Submenu = 1, Separator = 2, Disabled = 4, Choosable = 8 };
    uint id = 0;
    uint parent = 0;
    QString title;
    uint flags = 0;
    QString icon;
};
Q_DECLARE_METATYPE(MenuRow)
using MenuRows = QList<MenuRow>;
Q_DECLARE_METATYPE(MenuRows)

QDBusArgument& operator<<(QDBusArgument& argument, const MenuRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuRow& row);
void registerMenuRowTypes();

// A title shows as plain text: control characters become U+FFFD.
QString plainTitle(const QString& text);
uint rowFlags(const cm::MenuItem& item);
// A theme name as it is; an image is written once to a file and named by path.
QString iconReference(const cm::MenuIcon& icon);
