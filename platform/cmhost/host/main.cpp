// halcyon-cm: plays the Finder for the HalcyonCM plug-in. Started by D-Bus
// activation, one per session; or --print-menu FILE... for people.

#include "CMHostService.h"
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

    QList<cm::LoadedPlugIn> plugIns;
    for (const cm::PlugInBundle& bundle : cm::discoverPlugInBundles()) {
        QString error;
        const auto loaded = cm::loadPlugIn(bundle, &error);
        if (loaded.isEmpty())
            std::fprintf(stderr, "halcyon-cm: %s not loaded: %s\n", qPrintable(bundle.path), qPrintable(error));
        plugIns.append(loaded);
    }

    if (!arguments.isEmpty() && arguments.first() == QStringLiteral("--print-menu")) {
        QTextStream out(stdout);
        return printMenu(plugIns, arguments.mid(1), out);
    }
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "usage: halcyon-cm [--print-menu FILE...]\n");
        return 2;
    }

    CMHostService host(plugIns);
    if (!host.registerOnBus()) {
        // Another host serves this session, or there is no session bus.
        return 0;
    }
    // A host killed during a job left its work folders beside the user's
    // files: they go on a thread of their own, however many files they
    // hold, while this host serves menus. This host's own are noted as it
    // makes them. One that quits first leaves the rest to the next.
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
