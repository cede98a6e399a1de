/*
 * Turns an entry kind into an icon and remembers the result. iconForType() looks in a cache keyed
 * by the full kind; on a miss it strips the trailing "Locked", gets the plain icon from makeIcon()
 * and lets lockBadged() paint a lock on it if the suffix was there. Icons are looked up through
 * themed(), which falls back from one theme name to a second and then to the style's own icon.
 * Cached icons are not dropped, so a kind keeps its first icon even if the theme changes.
 */
#include "HCKindIcons.h"

#include "HCEntryRecord.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

namespace {
const QString kLocked = QStringLiteral("Locked");

QIcon themed(const QString& name, const QString& fallbackName, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !fallbackName.isEmpty())
        icon = QIcon::fromTheme(fallbackName);
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

QIcon makeIcon(const QString& kind)
{
    if (kind == HCFolderType)
        return themed(QStringLiteral("folder"), {}, QStyle::SP_DirIcon);
    if (kind == HCSymLinkType)
        return themed(QStringLiteral("inode-symlink"), {}, QStyle::SP_FileLinkIcon);
    static const QMimeDatabase database;
    // Matching by extension needs only a name, "x.zip" for the kind "zip", and reads no file.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + kind, QMimeDatabase::MatchExtension);
    return themed(type.iconName(), type.genericIconName(), QStyle::SP_FileIcon);
}

QIcon lockBadged(const QIcon& base)
{
    const QIcon lock = themed(QStringLiteral("emblem-readonly"), QStringLiteral("changes-prevent"),
                              QStyle::SP_MessageBoxWarning);
    QIcon badged;
    for (int size : {16, 32, 48, 128}) {
        QPixmap pixmap = base.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        // Half the icon's size but at least 8, in the lower left corner: at 48 the badge is 24
        // wide and starts at y = 24.
        const int badge = std::max(8, size / 2);
        painter.drawPixmap(0, size - badge, lock.pixmap(badge, badge));
        painter.end();
        badged.addPixmap(pixmap);
    }
    return badged.isNull() ? base : badged;
}
}  // namespace

QString HCKindIcons::unlockedKind(const QString& kind)
{
    return kind.endsWith(kLocked) ? kind.chopped(kLocked.size()) : kind;
}

QIcon HCKindIcons::iconForType(const QString& kind)
{
    static QHash<QString, QIcon> cache;
    auto found = cache.constFind(kind);
    if (found != cache.constEnd())
        return *found;
    const QString plain = unlockedKind(kind);
    QIcon icon = makeIcon(plain);
    // A shorter plain kind means that the suffix was there.
    if (plain.size() != kind.size())
        icon = lockBadged(icon);
    cache.insert(kind, icon);
    return icon;
}
