// The other process of the shared-preferences tests: it reports every change
// notification it receives with the value it then reads, and on "set" from
// standard input changes a setting itself. With "--window" it reports every
// notification as "notified NAME" and takes generic lines instead:
//   read KEY                          prints "value KEY=TEXT"
//   store KEY TYPE TEXT NOTIFICATION  writes and announces a value
// (TYPE bool, int, string, bytes (hex), list ("|" between items)).
#include "DistributedNotificationCenter.h"
#include "HCPrefsModel.h"

#include "UserDefaults.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// One text form of a stored value, the same in both processes.
QString rendered(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList().join(u'|');
    return value.toString();
}

QVariant parsed(const QString& type, const QString& text)
{
    if (type == "bool")
        return text == "true";
    if (type == "int")
        return text.toLongLong();
    if (type == "bytes")
        return QByteArray::fromHex(text.toLatin1());
    if (type == "list")
        return text.isEmpty() ? QStringList() : text.split(u'|');
    return text;
}

void runWindowPeer(HCPrefsModel& model, DistributedNotificationCenter& center, QObject& observer)
{
    center.addObserver(&observer, {}, HCPrefsModelObject, [](const QString& name, const QString&) {
        say(name == "peer-ready" ? QStringLiteral("ready") : "notified " + name);
    });
    center.post("peer-ready", HCPrefsModelObject);
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &observer);
    auto* pending = new QByteArray;
    QObject::connect(&observer, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(input, &QSocketNotifier::activated, [&model, &center, pending] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(1);
            return;
        }
        pending->append(buffer, int(n));
        while (pending->contains('\n')) {
            const qsizetype end = pending->indexOf('\n');
            const QStringList words = QString::fromUtf8(pending->left(end)).split(u' ');
            pending->remove(0, end + 1);
            UserDefaults& defaults = model.userDefaults();
            if (words.value(0) == "read" && words.size() == 2) {
                defaults.synchronize();
                say("value " + words[1] + "=" + rendered(defaults.objectForKey(words[1])));
            } else if (words.value(0) == "store" && words.size() == 5) {
                defaults.setObject(parsed(words[2], words[3]), words[1]);
                defaults.synchronize();
                center.post(words[4], HCPrefsModelObject);
            } else if (words.value(0) == "quit") {
                QCoreApplication::quit();
            }
        }
    });
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HCPrefsModel model;
    auto& center = DistributedNotificationCenter::defaultCenter();
    QObject observer;
    if (app.arguments().contains("--window")) {
        runWindowPeer(model, center, observer);
        return app.exec();
    }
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
