#pragma once
// Plug-in bundles that were found but could not be loaded: a library of
// theirs is missing or damaged, or their manifest is. Menus then show one
// disabled item that says so, in place of the items that would have come.

#include <QString>

namespace PlugInFailures {

// The text of that item, the same in the host and in the file-manager adapters.
inline const QString notice = QStringLiteral("Halcyon cannot start: reinstall it with PluginInstaller");

// Writes why the bundle was not loaded to standard error and to the system log.
void log(const QString& bundle, const QString& cause);

}  // namespace PlugInFailures
