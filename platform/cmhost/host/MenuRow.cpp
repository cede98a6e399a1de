/*
 * Turns a menu item's text, attributes and icon into values fit for a MenuRow, and marshals such
 * rows over D-Bus. The conversions don't depend on each other; only iconReference keeps state
 * between calls, a cache of the images it has already written. registerMenuRowTypes has to run
 * before rows travel in D-Bus messages.
 */
#include "MenuRow.h"

#include <QCryptographicHash>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>

QDBusArgument& operator<<(QDBusArgument& argument, const MenuRow& row)
{
    // Field order and types give the struct signature (uusus); the reading operator has to take
    // the fields in the same order.
    argument.beginStructure();
    argument << row.id << row.parent << row.title << row.flags << row.icon;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuRow& row)
{
    argument.beginStructure();
    argument >> row.id >> row.parent >> row.title >> row.flags >> row.icon;
    argument.endStructure();
    return argument;
}

void registerMenuRowTypes()
{
    qDBusRegisterMetaType<QByteArrayList>();
    qDBusRegisterMetaType<MenuRow>();
    qDBusRegisterMetaType<MenuRows>();
}

QString plainTitle(const QString& text)
{
    QString plain = text;
    for (QChar& c : plain) {
        const char16_t u = c.unicode();
        // Replaced one for one, so the length stays the same: "a", newline, "b" becomes "a",
        // U+FFFD, "b".
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029)
            c = QChar(0xFFFD);
    }
    return plain;
}

uint rowFlags(const cm::MenuItem& item)
{
    uint flags = 0;
    if (item.submenu)
        flags |= MenuRow::Submenu;
    if (item.separator)
        flags |= MenuRow::Separator;
    if (item.attributes & cm::kMenuItemAttrDisabled)
        flags |= MenuRow::Disabled;
    // A plug-in's item that opens a submenu can be chosen only with the parent-choosable
    // attribute: with a command and that attribute it gets 1 | 8 = 9, without the attribute just
    // 1. Other items with a submenu never can.
    const bool plugInCommand = item.insertedByPlugIn && item.command != 0 && (!item.submenu || (item.attributes & cm::kMenuItemAttrSubmenuParentChoosable));
    const bool listedCommand = !item.insertedByPlugIn && !item.submenu && item.command != 0 && !item.separator;
    if (!(flags & MenuRow::Disabled) && (plugInCommand || listedCommand))
        flags |= MenuRow::Choosable;
    return flags;
}

QString iconReference(const cm::MenuIcon& icon)
{
    // A theme name wins over an image; with neither, the result is empty.
    if (!icon.name.isEmpty() || icon.image.isNull())
        return icon.name;
    // Most entries of a menu share a few icons: each image is named by its
    // bits once, and written once, not looked up on the disk for every row.
    static QHash<QByteArray, QString> written;
    const QByteArray bits(reinterpret_cast<const char*>(icon.image.constBits()), icon.image.sizeInBytes());
    if (const auto found = written.constFind(bits); found != written.constEnd())
        return found.value();
    static const QString folder = [] {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/halcyon-cm-icons");
    }();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString path = folder + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(bits, QCryptographicHash::Sha1).toHex()) + QStringLiteral(".png");
    // The name comes from the pixels, so a file left by an earlier run is reused. A failed save
    // returns before the cache is touched, and the next call tries again.
    if (!QFile::exists(path) && !icon.image.save(path, "PNG"))
        return {};
    if (written.size() >= 4096)
        written.clear();  // a long-lived host meets more kinds than any menu shows
    written.insert(bits, path);
    return path;
}
