#pragma once
// Icons of entry kinds (the HCFDType values: an extension, an HFS type in
// single quotes, "directory", each possibly with "Locked"), from the icon
// theme by MIME type, cached per kind. Main thread only.

#include <QIcon>
#include <QString>

namespace HCKindIcons {

QIcon iconForType(const QString& kind);
// The kind without a trailing "Locked".
QString unlockedKind(const QString& kind);

}  // namespace HCKindIcons
