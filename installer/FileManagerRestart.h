#pragma once
// Makes the user's own file manager load a newly installed (or removed)
// plug-in: the running host is asked to quit over the session bus, each
// running file manager is told to quit by its own command, and, once it has
// left the bus, is started again as it ran before: the same command line,
// environment (its display and session) and folder. Only this session is
// touched, and a file manager that was not running is not started.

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

void restart();

}  // namespace FileManagerRestart
