#pragma once
// One process owns every document: the first start claims a name on the D-Bus
// session bus; a later start hands its files to that process and ends.
// Without a session bus every start runs on its own.

#include <QObject>
#include <QStringList>

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantor.Halcyon")
public:
    static constexpr const char* kServiceName = "com.vantor.Halcyon";
    static constexpr const char* kObjectPath = "/com/vantor/Halcyon";

    enum class Role {
        Primary,    // this process owns the name and receives files
        HandedOver, // another process took the files; this one should end
        Alone,      // no session bus: carry on without hand-over
    };

    explicit SingleInstance(const QString& serviceName = kServiceName,
                            const QString& objectPath = kObjectPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or gives `files` (made absolute here, since the other
    // process runs elsewhere) to the process that holds it.
    Role claimOrHandOver(const QStringList& files);

public slots:
    // Called over the bus by later starts; answered at once.
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);

signals:
    // Files from a later start, once the event loop runs after the call was
    // answered; an empty list asks to come to the front.
    void filesReceived(const QStringList& paths);

private:
    bool handOver(const QStringList& files);

    QString m_serviceName;
    QString m_objectPath;
    bool m_registered = false;
};
