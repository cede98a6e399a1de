// Stands in for the plug-in's host: claims a name on the session bus (by
// default the host's), answers Quit, and notes in $HALCYON_STUB_MARKER which
// program it was and when it was asked to quit. It ends with its bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("com.vantor.HalcyonCM");
    note("started " + QCoreApplication::applicationFilePath().toLocal8Bit());
    QDBusConnection bus = QDBusConnection::sessionBus();
    StubHost host;
    if (!bus.isConnected() || !bus.registerObject(QStringLiteral("/com/vantor/HalcyonCM"), &host, QDBusConnection::ExportAllSlots)
        || !bus.registerService(name))
        return 1;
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
