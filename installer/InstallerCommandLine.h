#pragma once
// PluginInstaller's command line:
//
//   PluginInstaller [BUNDLE]             install BUNDLE (by default the
//                                        HalcyonCM.plugin folder beside the program)
//   PluginInstaller --uninstall [BUNDLE] remove the installed copies of it
//   PluginInstaller --privileged ...     the steps that need rights (PrivilegedMode.h)
//
// --root DIR makes DIR stand for "/" in the all-users places; it is for tests.

#include <QString>
#include <QStringList>

#include <optional>

inline const QString defaultBundleFileName = QStringLiteral("HalcyonCM.plugin");

struct InstallerOptions {
    enum class Mode { Install, Uninstall, Privileged };
    Mode mode = Mode::Install;
    QString bundle;                    // empty: the default bundle
    QString allUsersRoot = QStringLiteral("/");
    QStringList privilegedArguments;   // after --privileged
};

std::optional<InstallerOptions> parseInstallerArguments(const QStringList& arguments, QString* error);

// Runs the install or uninstall mode with its alerts (a QApplication must
// exist); the program's exit status.
int runInstaller(const InstallerOptions& options, const QString& privilegedProgram = {});
