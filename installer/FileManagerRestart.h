#pragma once
// Makes the user's own file manager load a newly installed (or removed)
// plug-in: the running host is asked to quit over the session bus and each
// running file manager is told to quit by its own command, so its next start
// loads the adapter and host anew. Only this session is touched.

#include <QString>

namespace FileManagerRestart {

// The host's name, object and interface on the session bus.
inline const QString hostService = QStringLiteral("com.vantor.HalcyonCM");
inline const QString hostPath = QStringLiteral("/com/vantor/HalcyonCM");
inline const QString hostInterface = QStringLiteral("com.vantor.HalcyonCM.Host");

void restart();

}  // namespace FileManagerRestart
