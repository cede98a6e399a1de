#pragma once
// PluginInstaller's command line:
//
//   PluginInstaller [BUNDLE]             install BUNDLE (by default the
//                                        HalcyonCM.plugin folder beside the program)
//   PluginInstaller --uninstall [BUNDLE] remove the installed copies of it
//   PluginInstaller --privileged ...     the steps that need rights (PrivilegedMode.h)
//
// Without a display, or from a package script, the questions take their
// answers from the command line and nothing is shown; the alerts' texts go
// to standard error (an uninstall without a display needs none: it
// restarts nothing):
//
//   --for current-user|all-users   who to install for (makes an install non-interactive)
//   --newer replace|keep           a newer installed copy: replace it, or keep it
//                                  and stop (the default)
//   --restart now|later            restart the file managers afterwards, or
//                                  not (the default; makes an uninstall
//                                  non-interactive)
//
// --root DIR makes DIR stand for "/" in the all-users places; it is for tests.

#include <QString>
#include <QStringList>

#include <optional>

inline const QString defaultBundleFileName = QStringLiteral("HalcyonCM.plugin");

// The answers of a run that asks nothing.
struct InstallerAnswers {
    bool forAllUsers = false;
    bool replaceNewer = false;
    bool restartNow = false;
};

struct InstallerOptions {
    enum class Mode { Install, Uninstall, Privileged };
    Mode mode = Mode::Install;
    QString bundle;                    // empty: the default bundle
    QString allUsersRoot = QStringLiteral("/");
    QStringList privilegedArguments;   // after --privileged
    std::optional<InstallerAnswers> answers;  // set: nothing is asked
};

std::optional<InstallerOptions> parseInstallerArguments(const QStringList& arguments, QString* error);

// Whether a run that asks has a display to ask on: one that can be opened,
// not only named. Where QT_QPA_PLATFORM is not set, sets it to the platform
// that opens.
bool hasDisplay();
// Without a display an uninstall asks nothing: the file managers are left
// running. An install must still be told for whom: false, with the reason.
bool answerWithoutDisplay(InstallerOptions& options, QString* error);

// Runs the install or uninstall mode, with its alerts or with the answers
// given (a QApplication, or for answers a QCoreApplication, must exist);
// the program's exit status.
int runInstaller(const InstallerOptions& options, const QString& privilegedProgram = {});
