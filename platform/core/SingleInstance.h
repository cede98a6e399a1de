#pragma once
// One process owns every document: the first start claims a name on the D-Bus
// session bus; a later start hands its files to that process and ends.
// Without a session bus every start runs on its own.
//
// A hand-over is answered only once the owner has taken the files on, or
// told that it never will (it is quitting): a start that is not told its
// files were taken keeps them, claims the name once the owner has gone, and
// opens them itself. So a file given to a start is never dropped between
// two processes.

#include <QDBusContext>
#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>

class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantor.Halcyon")
public:
    static constexpr const char* kServiceName = "com.vantor.Halcyon";
    static constexpr const char* kObjectPath = "/com/vantor/Halcyon";
    // The error a start is answered with when its files were not taken on.
    static constexpr const char* kNotTakenError = "com.vantor.Halcyon.Error.NotTaken";

    enum class Role {
        Primary,    // this process owns the name and receives files
        HandedOver, // another process took the files; this one should end
        Alone,      // no session bus, or no owner that answers: carry on without hand-over
    };

    // Called with true once the files of a hand-over are taken on, with false
    // when this process goes without opening them.
    using Answer = std::function<void(bool taken)>;
    using Receiver = std::function<void(const QStringList& paths, const Answer& answer)>;

    explicit SingleInstance(const QString& serviceName = kServiceName,
                            const QString& objectPath = kObjectPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or gives `files` (made absolute here, since the other
    // process runs elsewhere) to the process that holds it, one at a time.
    // The files no other process took are those this one is to open.
    Role claimOrHandOver(const QStringList& files);
    QStringList remainingFiles() const { return m_remaining; }

    // Where hand-overs go, from the event loop; those that came before wait.
    void setReceiver(Receiver receiver);
    // For a process that is going: the name is given up at once, so that the
    // next start claims it, and every hand-over not yet answered is refused.
    void release();

public slots:
    // Called over the bus by later starts; an empty list asks to come to the front.
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);

private:
    enum class HandOver { Taken, NotTaken };
    HandOver handOver(const QStringList& files);
    bool claim();
    void waitWhileOwnedBy(const QString& owner);
    void deliver(quint64 id, const QStringList& paths);
    void answer(quint64 id, bool taken);

    QString m_serviceName;
    QString m_objectPath;
    bool m_objectRegistered = false;
    bool m_registered = false;
    bool m_released = false;
    QStringList m_remaining;
    Receiver m_receiver;
    quint64 m_lastCall = 0;
    QMap<quint64, QDBusMessage> m_unanswered;
    QList<QPair<quint64, QStringList>> m_early;
};
