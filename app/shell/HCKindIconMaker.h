#pragma once
// Makes the icon of an entry kind (an extension, an HFS type in single
// quotes, or "directory") from the freedesktop icon theme, and the lock-badged
// variant of any icon. Where the platform names no theme, or only hicolor, a
// fallback theme found in the XDG icon folders is used, and where even that
// lacks an icon, a drawing of our own. Knows nothing of windows or caches.

#include <QIcon>
#include <QString>

namespace HCKindIconMaker {

// Puts the XDG icon folders on the search path and picks a fallback theme
// when the platform gave none worth the name. Answers the theme in use.
QString prepareIconTheme();

// The kind's icon, never null.
QIcon iconForKind(const QString& kind);
// The icon with our lock emblem drawn over its lower left corner.
QIcon lockBadged(const QIcon& icon);

// The freedesktop icon name tried first for a quoted HFS type; empty for an
// unknown type.
QString iconNameForHFSType(const QString& quotedType);

// The sides every cached icon is drawn at.
inline constexpr int kIconSides[] = {16, 24, 32, 48, 64, 128};

}  // namespace HCKindIconMaker
