#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <limits>
#include <utility>

namespace {
// A hand-over waits for as long as the owner lives: it may be asking the user
// about an earlier file. Should the owner go, the bus answers at once.
constexpr int kWhileTheOwnerLives = std::numeric_limits<int>::max();
// How long a start keeps trying to hand over or to claim the name while the
// owner goes away without answering; after that it runs on its own.
constexpr qint64 kGiveUpMs = 30000;
// How long one round waits for a refusing owner to give up its name.
constexpr qint64 kOwnerGoingMs = 1000;
}  // namespace

SingleInstance::SingleInstance(const QString& serviceName, const QString& objectPath, QObject* parent)
    : QObject(parent)
    , m_serviceName(serviceName)
    , m_objectPath(objectPath)
{
}

SingleInstance::~SingleInstance()
{
    release();
    if (m_objectRegistered)
        QDBusConnection::sessionBus().unregisterObject(m_objectPath);
}

SingleInstance::Role SingleInstance::claimOrHandOver(const QStringList& files)
{
    m_remaining.clear();
    for (const QString& file : files)
        m_remaining << QFileInfo(file).absoluteFilePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Role::Alone;
    // The object goes up before the name, so a caller that sees the name finds it.
    if (!m_objectRegistered && !bus.registerObject(m_objectPath, this, QDBusConnection::ExportScriptableSlots))
        return Role::Alone;
    m_objectRegistered = true;
    QElapsedTimer trying;
    trying.start();
    while (!trying.hasExpired(kGiveUpMs)) {
        if (claim())
            return Role::Primary;
        const QString owner = bus.interface()->serviceOwner(m_serviceName).value();
        if (handOver(m_remaining) == HandOver::Taken) {
            bus.unregisterObject(m_objectPath);
            m_objectRegistered = false;
            return Role::HandedOver;
        }
        // The owner went, or is going, without the files: claim its name
        // once it has let go of it.
        waitWhileOwnedBy(owner);
    }
    bus.unregisterObject(m_objectPath);
    m_objectRegistered = false;
    return Role::Alone;
}

bool SingleInstance::claim()
{
    const auto reply = QDBusConnection::sessionBus().interface()->registerService(
        m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_registered;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& files)
{
    // One file at a time, so that the files taken before the owner went stay
    // with it and only the others open here.
    QList<QStringList> calls;
    for (const QString& file : files)
        calls << QStringList{file};
    // No file: the owner is asked to come to the front.
    if (calls.isEmpty())
        calls << QStringList();
    for (const QStringList& paths : calls) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_serviceName, m_objectPath, "com.vantor.Halcyon", "OpenFiles");
        call << paths;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kWhileTheOwnerLives);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return HandOver::NotTaken;
        for (const QString& path : paths)
            m_remaining.removeOne(path);
    }
    return HandOver::Taken;
}

void SingleInstance::waitWhileOwnedBy(const QString& owner)
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waited;
    waited.start();
    while (!owner.isEmpty() && !waited.hasExpired(kOwnerGoingMs)) {
        const auto current = bus->serviceOwner(m_serviceName);
        if (!current.isValid() || current.value() != owner)
            return;
        QThread::msleep(10);
    }
}

void SingleInstance::setReceiver(Receiver receiver)
{
    m_receiver = std::move(receiver);
    for (const auto& [id, paths] : std::exchange(m_early, {}))
        QMetaObject::invokeMethod(this, [this, id = id, paths = paths] { deliver(id, paths); }, Qt::QueuedConnection);
}

void SingleInstance::release()
{
    if (m_released)
        return;
    m_released = true;
    if (m_registered)
        QDBusConnection::sessionBus().unregisterService(m_serviceName);
    m_registered = false;
    m_early.clear();
    for (const quint64 id : m_unanswered.keys())
        answer(id, false);
}

void SingleInstance::OpenFiles(const QStringList& paths)
{
    const quint64 id = ++m_lastCall;
    if (calledFromDBus()) {
        setDelayedReply(true);
        m_unanswered.insert(id, message());
    }
    // From the event loop: the files may ask questions while they open.
    QMetaObject::invokeMethod(this, [this, id, paths] { deliver(id, paths); }, Qt::QueuedConnection);
}

void SingleInstance::deliver(quint64 id, const QStringList& paths)
{
    if (m_released) {
        answer(id, false);
        return;
    }
    if (!m_receiver) {
        m_early.append({id, paths});
        return;
    }
    QPointer<SingleInstance> self(this);
    m_receiver(paths, [self, id](bool taken) {
        if (self)
            self->answer(id, taken);
    });
}

void SingleInstance::answer(quint64 id, bool taken)
{
    if (!m_unanswered.contains(id))
        return;
    const QDBusMessage call = m_unanswered.take(id);
    QDBusConnection::sessionBus().send(taken ? call.createReply()
                                             : call.createErrorReply(kNotTakenError, "Halcyon is quitting without opening the files."));
}
