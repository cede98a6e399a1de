#include "FileManagerRestart.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

namespace FileManagerRestart {

namespace {

struct FileManager {
    const char* program;
    const char* busName;  // owned while it runs in this session
};

const FileManager fileManagers[] = {
    {"nautilus", "org.gnome.Nautilus"},
    {"thunar", "org.xfce.Thunar"},
};

}  // namespace

void restart()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(hostService)) {
        QDBusMessage quit = QDBusMessage::createMethodCall(hostService, hostPath, hostInterface, QStringLiteral("Quit"));
        quit.setAutoStartService(false);
        bus.call(quit, QDBus::Block, 5000);
    }
    for (const FileManager& manager : fileManagers) {
        // A file manager that is not running is not started just to be told to quit.
        if (!daemon->isServiceRegistered(QString::fromLatin1(manager.busName)))
            continue;
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(manager.program));
        if (program.isEmpty())
            continue;
        QProcess quit;
        quit.setStandardInputFile(QProcess::nullDevice());
        quit.start(program, {QStringLiteral("-q")});
        if (quit.waitForStarted(5000) && !quit.waitForFinished(10000))
            quit.kill();
    }
}

}  // namespace FileManagerRestart
