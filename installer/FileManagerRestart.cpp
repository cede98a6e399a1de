#include "FileManagerRestart.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace FileManagerRestart {

namespace {

struct FileManager {
    const char* program;
    const char* busName;  // owned while it runs in this session
    bool tellsWindows;    // answers its windows' folders (openWindows)
};

const FileManager fileManagers[] = {
    {"nautilus", "org.gnome.Nautilus", true},
    {"thunar", "org.xfce.Thunar", false},
};

const QString gapplicationService = QStringLiteral("--gapplication-service");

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

// Until the name is owned (`owned`) or free; false when that took too long.
bool waitForName(QDBusConnectionInterface* daemon, const QString& name, bool owned, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (daemon->isServiceRegistered(name).value() != owned) {
        if (waited.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void startDetached(const StartedAs& before, const QStringList& arguments)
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
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (QFileInfo(before.workingFolder).isDir())
        process.setWorkingDirectory(before.workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

// Started again as it ran, with the windows it had: a file manager that
// was started by the bus as a service is started so again and then asked
// for its windows; one started from a command line gets them on its own,
// in place of what that command line opened.
void startAgain(QDBusConnectionInterface* daemon, const QString& busName, const StartedAs& before,
                const QStringList& windows)
{
    if (windows.isEmpty()) {
        startDetached(before, before.arguments.mid(1));
        return;
    }
    const QStringList newWindows = QStringList{QStringLiteral("--new-window")} + windows;
    if (!before.arguments.contains(gapplicationService)) {
        startDetached(before, newWindows);
        return;
    }
    startDetached(before, before.arguments.mid(1));
    if (waitForName(daemon, busName, true, 10000))
        startDetached(before, newWindows);
}

// The number at the end of a window's object path: the order of opening.
qint64 windowNumber(const QString& objectPath)
{
    return objectPath.mid(objectPath.lastIndexOf(QLatin1Char('/')) + 1).toLongLong();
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

QStringList openWindows(const QString& busName)
{
    QDBusMessage get = QDBusMessage::createMethodCall(busName, QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.FileManager1") << QStringLiteral("OpenWindowsWithLocations");
    get.setAutoStartService(false);
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (!reply.isValid())
        return {};
    const QDBusArgument argument = reply.value().variant().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sas}"))
        return {};
    QMap<QString, QStringList> byWindow;
    argument >> byWindow;
    QList<std::pair<qint64, QString>> windows;
    for (auto it = byWindow.cbegin(); it != byWindow.cend(); ++it)
        if (!it.value().isEmpty())  // a window still loading its folder
            windows.append({windowNumber(it.key()), it.value().first()});
    std::sort(windows.begin(), windows.end());
    QStringList folders;
    for (const auto& window : std::as_const(windows))
        folders.append(window.second);
    return folders;
}

QString notice()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};
    for (const FileManager& manager : fileManagers)
        if (!manager.tellsWindows && bus.interface()->isServiceRegistered(QString::fromLatin1(manager.busName)))
            return QCoreApplication::translate("FileManagerRestart",
                                               "Thunar is started again as it was first started: the windows it "
                                               "opened since then do not come back.");
    return {};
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
        const QStringList windows = manager.tellsWindows && before ? openWindows(busName) : QStringList();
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
        if (before && waitForName(daemon, busName, false, 10000))
            startAgain(daemon, busName, *before, windows);
    }
}

}  // namespace FileManagerRestart
