#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>

SingleInstance::SingleInstance(const QString& serviceName, const QString& objectPath, QObject* parent)
    : QObject(parent)
    , m_serviceName(serviceName)
    , m_objectPath(objectPath)
{
}

SingleInstance::~SingleInstance()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(m_objectPath);
}

SingleInstance::Role SingleInstance::claimOrHandOver(const QStringList& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Role::Alone;
    // The object goes up before the name, so a caller that sees the name finds it.
    if (!m_registered && !bus.registerObject(m_objectPath, this, QDBusConnection::ExportScriptableSlots))
        return Role::Alone;
    QStringList absolute;
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    // Two tries: the owner may end between our failed claim and the hand-over.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply = bus.interface()->registerService(
            m_serviceName, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_registered = true;
            return Role::Primary;
        }
        if (handOver(absolute)) {
            bus.unregisterObject(m_objectPath);
            return Role::HandedOver;
        }
    }
    bus.unregisterObject(m_objectPath);
    return Role::Alone;
}

bool SingleInstance::handOver(const QStringList& files)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_serviceName, m_objectPath,
                                                       "com.vantor.Halcyon", "OpenFiles");
    call << files;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::OpenFiles(const QStringList& paths)
{
    // The caller waits for the answer: it goes at once, and the files follow
    // from the event loop, whatever question opening them may ask.
    QMetaObject::invokeMethod(this, [this, paths] { emit filesReceived(paths); }, Qt::QueuedConnection);
}
