#include "FileManagerRestart.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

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

QStringList nulSeparated(const QByteArray& bytes)
{
    QStringList parts;
    for (const QByteArray& part : bytes.split('\0'))
        if (!part.isEmpty())
            parts.append(QString::fromLocal8Bit(part));
    return parts;
}

QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitUntilGone(QDBusConnectionInterface* daemon, const QString& name, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (daemon->isServiceRegistered(name)) {
        if (waited.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void startAgain(const StartedAs& before)
{
    QProcessEnvironment environment;
    for (const QString& entry : before.environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    QString program = before.arguments.first();
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program, environment.value(QStringLiteral("PATH")).split(QLatin1Char(':')));
    if (program.isEmpty())
        return;
    QProcess process;
    process.setProgram(program);
    process.setArguments(before.arguments.mid(1));
    process.setProcessEnvironment(environment);
    if (QFileInfo(before.workingFolder).isDir())
        process.setWorkingDirectory(before.workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

}  // namespace

std::optional<StartedAs> startedAs(qint64 pid)
{
    // Only a process of this user is started again by it: an installer run
    // as root never starts a user's file manager as root.
    struct stat owner {};
    if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &owner) != 0 || owner.st_uid != ::geteuid())
        return std::nullopt;
    StartedAs started;
    started.arguments = nulSeparated(readProc(pid, "cmdline"));
    started.environment = nulSeparated(readProc(pid, "environ"));
    started.workingFolder = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    if (started.arguments.isEmpty())
        return std::nullopt;
    return started;
}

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
        const QString busName = QString::fromLatin1(manager.busName);
        // A file manager that is not running is not started just to be told to quit.
        if (!daemon->isServiceRegistered(busName))
            continue;
        const QDBusReply<uint> owner = daemon->servicePid(busName);
        const std::optional<StartedAs> before = owner.isValid() ? startedAs(owner.value()) : std::nullopt;
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(manager.program));
        if (program.isEmpty())
            continue;
        QProcess quit;
        quit.setStandardInputFile(QProcess::nullDevice());
        quit.start(program, {QStringLiteral("-q")});
        if (quit.waitForStarted(5000) && !quit.waitForFinished(10000))
            quit.kill();
        // Started again only once the old one has gone, or the new start
        // would only reach the one that is quitting.
        if (before && waitUntilGone(daemon, busName, 10000))
            startAgain(*before);
    }
}

}  // namespace FileManagerRestart
