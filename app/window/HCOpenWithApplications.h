#pragma once
// The applications that open an entry kind, from the desktop entries that
// name its MIME type (or a type it derives from), and the default one of
// the XDG MIME associations. Applications are given by their desktop-entry
// file path.

#include <QIcon>
#include <QString>
#include <QStringList>

namespace HCOpenWithApplications {

QStringList applicationsForKind(const QString& kind);
// Empty when the kind has no default application.
QString defaultApplicationForKind(const QString& kind);
QString applicationName(const QString& application);
QIcon applicationIcon(const QString& application);

}  // namespace HCOpenWithApplications
