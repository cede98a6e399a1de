// halcyon-cm: plays the Finder for the HalcyonCM plug-in. Started by D-Bus
// activation, one per session; or --print-menu FILE... for people.

#include "CMHostService.h"
#include "PlugInFailures.h"
#include "PrintMenu.h"
#include "SupportFolder.h"
#include "WorkFolders.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Tests hold the removal back until a file of their choosing exists, to see
// the host serve menus meanwhile.
void waitForGate(const std::atomic<bool>& stop)
{
    const QString gate = qEnvironmentVariable("HALCYON_CM_LEFTOVERS_GATE");
    while (!gate.isEmpty() && !QFileInfo::exists(gate) && !stop)
        QThread::msleep(20);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halcyon-cm"));
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList arguments = QApplication::arguments().mid(1);

    // A bundle that is there but does not load (a library of it deleted
    // or damaged) is named in the log and, in the menus, by one item.
    QList<cm::LoadedPlugIn> plugIns;
    QStringList unreadable;
    bool failed = false;
    for (const cm::PlugInBundle& bundle : cm::discoverPlugInBundles(cm::contextualMenuFolders(), &unreadable)) {
        QString error;
        const auto loaded = cm::loadPlugIn(bundle, &error);
        if (loaded.isEmpty()) {
            PlugInFailures::log(bundle.path, error.isEmpty() ? QStringLiteral("it made no menu plug-in") : error);
            failed = true;
        }
        plugIns.append(loaded);
    }
    for (const QString& bundle : std::as_const(unreadable))
        PlugInFailures::log(bundle, QStringLiteral("its manifest.json is missing or damaged"));
    failed = failed || !unreadable.isEmpty();

    if (!arguments.isEmpty() && arguments.first() == QStringLiteral("--print-menu")) {
        QTextStream out(stdout);
        return printMenu(plugIns, arguments.mid(1), out, failed);
    }
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "usage: halcyon-cm [--print-menu FILE...]\n");
        return 2;
    }

    CMHostService host(plugIns, failed);
    if (!host.registerOnBus()) {
        // Another host serves this session, or there is no session bus.
        return 0;
    }
    // A host killed during a job left its work folders beside the user's
    // files: what it made in them goes on a thread of their own, however
    // much it is, while this host serves menus; what the user put there
    // comes out beside them. This host's own are journaled as it makes them
    // and taken back the same way as it quits. One that quits first leaves
    // the rest to the next.
    const QString journals = SupportFolder::temporaryFolder(QStringLiteral("jobs"));
    std::atomic<bool> stopRemoval{false};
    std::thread removal;
    if (SupportFolder::prepare()) {
        WorkFolders::keepJournal(journals);
        removal = std::thread([journals, &stopRemoval] {
            waitForGate(stopRemoval);
            WorkFolders::removeLeftovers(journals, &stopRemoval);
        });
    }
    const int status = app.exec();
    stopRemoval = true;
    if (removal.joinable())
        removal.join();
    return status;
}
