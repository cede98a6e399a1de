// Stands in for the plug-in's host, or for a file manager: claims a name on
// the session bus ($HALCYON_STUB_NAME, else the first argument, by default
// the host's), answers Quit, and notes in $HALCYON_STUB_MARKER which program
// it was, its arguments, when it was asked to quit, and when it found the
// name taken and ended. With $HALCYON_STUB_WINDOWS ("PATH=URI,URI;PATH=...")
// it tells the folders of its windows as Nautilus does. It ends with its bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <QTimer>

namespace {

void note(const QByteArray& line)
{
    const QString marker = qEnvironmentVariable("HALCYON_STUB_MARKER");
    if (marker.isEmpty())
        return;
    QFile file(marker);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

using Windows = QMap<QString, QStringList>;

Windows windowsFromEnvironment()
{
    Windows windows;
    const QStringList entries = qEnvironmentVariable("HALCYON_STUB_WINDOWS").split(u';', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        windows.insert(entry.left(equals), entry.mid(equals + 1).split(u',', Qt::SkipEmptyParts));
    }
    return windows;
}

}  // namespace

class StubHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantor.HalcyonCM.Host")
public slots:
    void Quit()
    {
        note("quit");
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

class StubFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
    Q_PROPERTY(Windows OpenWindowsWithLocations READ openWindowsWithLocations)
public:
    Windows openWindowsWithLocations() const { return windowsFromEnvironment(); }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Windows>();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QString name = qEnvironmentVariable("HALCYON_STUB_NAME");
    if (name.isEmpty())
        name = arguments.isEmpty() ? QStringLiteral("com.vantor.HalcyonCM") : arguments.first();
    note("started " + QCoreApplication::applicationFilePath().toLocal8Bit());
    note("arguments " + arguments.join(u' ').toLocal8Bit());
    QDBusConnection bus = QDBusConnection::sessionBus();
    StubHost host;
    StubFileManager fileManager;
    if (!bus.isConnected() || !bus.registerObject(QStringLiteral("/com/vantor/HalcyonCM"), &host, QDBusConnection::ExportAllSlots)
        || (qEnvironmentVariableIsSet("HALCYON_STUB_WINDOWS")
            && !bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                   QDBusConnection::ExportAllProperties)))
        return 1;
    // A second start while the name is held ends here, as a file manager's
    // second start hands over to the first; noted, so that a test can wait
    // for it before it frees the name.
    if (!bus.registerService(name)) {
        note("name taken");
        return 1;
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [] {
        if (!QDBusConnection::sessionBus().isConnected())
            QCoreApplication::quit();
    });
    watch.start(100);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "StubHost.moc"
