// The other process of the shared-preferences test: it reports every change
// notification it receives with the value it then reads, and on "set" from
// standard input changes a setting itself.
#include "DistributedNotificationCenter.h"
#include "HCPrefsModel.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HCPrefsModel model;
    auto& center = DistributedNotificationCenter::defaultCenter();
    QObject observer;
    center.addObserver(&observer, {}, HCPrefsModelObject, [&](const QString& name, const QString&) {
        if (name == "peer-ready")
            say("ready");
        else if (name == HCPrefsModelShowInvisibleFilesChangedNotification)
            say(name + " " + (model.showInvisibleFiles() ? "true" : "false"));
        else if (name == HCPrefsModelZipCompressionLevelChangedNotification) {
            say(name + " " + QString::number(model.zipCompressionLevel()));
            QCoreApplication::quit();
        }
    });
    // Ready once our own notification came back: the subscription works.
    center.post("peer-ready", HCPrefsModelObject);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            QCoreApplication::exit(1);
        else if (QByteArray(buffer, int(n)).contains("set"))
            model.setZipCompressionLevel(3);
    });
    return app.exec();
}
