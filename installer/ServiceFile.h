#pragma once
// The D-Bus service file that starts the plug-in's host by activation. In
// the bundle its Exec line names the host relative to the bundle
// ("Exec=bin/halcyon-cm"); the installed file names it inside the copy.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ServiceFile {

// The file to install for a copy at `copyPath`; nothing when the bundle's
// file has no Exec line or its program is not a path inside the bundle.
std::optional<QByteArray> forInstalledCopy(const QByteArray& bundleFile, const QString& copyPath, QString* error);

// The program the Exec line starts, unquoted; empty when there is none.
QString execProgram(const QByteArray& serviceFile);

// A path quoted for an Exec line where it needs quoting.
QByteArray quotedForExec(const QByteArray& path);

}  // namespace ServiceFile
