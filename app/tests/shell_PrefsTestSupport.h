#pragma once
// Shared by the preference tests: a model on a preference file of its own and
// a recorder of the change notifications it posts.

#include "DistributedNotificationCenter.h"
#include "HCPrefsModel.h"
#include "IsolatedHome.h"
#include "NotificationCenter.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

struct PrefsFixture {
    halcyon::test::IsolatedHome home;
    QString file = home.configHome() + "/Halcyon/com.vantor.Halcyon.conf";
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HCPrefsModel> model;

    void start()
    {
        model.reset();
        defaults = std::make_unique<UserDefaults>(file);
        model = std::make_unique<HCPrefsModel>(*defaults);
    }
    QByteArray fileText() const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Records distributed notifications (as "name") and local ones (as "local:name").
struct NotificationRecorder : QObject {
    QStringList seen;
    NotificationRecorder()
    {
        DistributedNotificationCenter::defaultCenter().addObserver(
            this, {}, {}, [this](const QString& name, const QString& object) {
                seen << (object == HCPrefsModelObject ? name : name + " (wrong object)");
            });
        NotificationCenter::defaultCenter().addObserver(this, {}, nullptr, [this](const Notification& n) {
            if (qobject_cast<HCPrefsModel*>(n.object))
                seen << "local:" + n.name;
        });
    }
    // Distributed delivery is asynchronous and ordered: a marker posted last
    // arrives after everything posted before it.
    QStringList settle()
    {
        const QString marker = "marker";
        DistributedNotificationCenter::defaultCenter().post(marker, HCPrefsModelObject);
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(marker) && timer.elapsed() < halcyon::test::kHangMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QStringList out = seen;
        out.removeAll(marker);
        seen.clear();
        return out;
    }
};

// Reads the process's output into `output` until it holds the line; false
// when the process ends first (or hangs).
inline bool waitForLine(QProcess& process, const QByteArray& line, QByteArray& output)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < halcyon::test::kHangMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForReadyRead(10);
        output += process.readAllStandardOutput();
        if (output.contains(line))
            return true;
        if (process.state() == QProcess::NotRunning)
            break;
    }
    output += process.readAllStandardOutput();
    return output.contains(line);
}
