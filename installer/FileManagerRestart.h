#pragma once
// Makes the user's own file manager load a newly installed (or removed)
// plug-in: the running host is asked to quit over the session bus, each
// running file manager is told to quit by its own command, and, once it has
// left the bus, is started again as it ran before: the same program,
// environment (its display and session) and folder. Nautilus tells over the
// bus which folders its windows show, and gets those windows back (one a
// window, at the first folder it lists for it); Thunar tells nothing, so it
// runs again only with what its own command line opens. Only this session
// is touched, and a file manager that was not running is not started.

#include <QString>
#include <QStringList>

#include <optional>

namespace FileManagerRestart {

// The host's name, object and interface on the session bus.
inline const QString hostService = QStringLiteral("com.vantor.HalcyonCM");
inline const QString hostPath = QStringLiteral("/com/vantor/HalcyonCM");
inline const QString hostInterface = QStringLiteral("com.vantor.HalcyonCM.Host");

// How a process was started, read from /proc.
struct StartedAs {
    QStringList arguments;  // the program first
    QStringList environment;
    QString workingFolder;
};
std::optional<StartedAs> startedAs(qint64 pid);

// The folders of a running file manager's windows, in the order they were
// opened; empty when it cannot tell.
QStringList openWindows(const QString& busName);

// What the question before a restart adds for the file managers running
// now: Thunar's windows do not come back. Empty when there is nothing to add.
QString notice();

void restart();

}  // namespace FileManagerRestart
