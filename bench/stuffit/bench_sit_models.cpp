// The StuffIt models at scale, one run: a classic archive of 100,000 stored
// entries (a tenth with resource forks) opened into the tree (peak and held
// bytes per entry) and extracted through the models, against macunpack -3
// extracting the same archive.
//
//   bench_sit_models [entries]

#include "HCDocument.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "../BenchWorker.h"
#include "BenchSitWriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>

using benchsit::classicArchive;

namespace {

// The field name must include its colon: the one character skipped after it is the tab, and stol
// stops before the unit. A field that is not found gives 0.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return 0;
}

// Counts bytes in allocated blocks, leaving out freed memory that malloc still keeps.
size_t heapBytes()
{
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which loads the platform plugin as it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
    QTemporaryDir work;
    const QString archive = work.filePath("bench.sit");
    {
        // The inner scope frees this string before the baselines are read.
        const std::string bytes = classicArchive(entries);
        std::ofstream(archive.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    // Hands the freed archive string's pages back to the system; otherwise opening could reuse
    // them and the peak would come out too low.
    malloc_trim(0);
    const size_t heapBefore = heapBytes();
    // Writing 5 to clear_refs next resets VmHWM to the current resident size, so the later peak
    // leaves out building the archive.
    const long rssBefore = statusKiB("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    QElapsedTimer clock;
    clock.start();
    auto document = std::make_unique<HCDocument>();
    document->setFileName(archive);
    document->setFileType(HCStuffItArchiveType);
    if (!document->readFromFile(archive, HCStuffItArchiveType)) {
        std::fprintf(stderr, "the archive did not open\n");
        return 1;
    }
    const double openSeconds = clock.elapsed() / 1000.0;
    const long peakKiB = statusKiB("VmHWM:") - rssBefore;
    malloc_trim(0);
    // The document is still alive here, so the difference includes what it keeps after opening.
    const size_t held = heapBytes() - heapBefore;
    const qsizetype nodes = document->treeModel()->nodes().size() - 1;

    const QString out = work.filePath("out");
    QDir().mkpath(out);
    clock.restart();
    const QList<VFNodePtr> all = document->treeModel()->root()->children();
    runOnWorker([&] { document->treeModel()->extractNodesToDestination(all, out); });
    const double extractSeconds = clock.elapsed() / 1000.0;

    const QString peer = work.filePath("peer");
    QDir().mkpath(peer);
    QProcess macunpack;
    macunpack.setWorkingDirectory(peer);
    clock.restart();
    macunpack.start("macunpack", {"-3", archive});
    // Waits without limit, since the default of 30 seconds could cut a long extraction short.
    macunpack.waitForFinished(-1);
    const double peerSeconds = clock.elapsed() / 1000.0;
    // A program that never started still has the default NormalExit status, so the error must be
    // checked too.
    const bool peerRan = macunpack.exitStatus() == QProcess::NormalExit && macunpack.error() == QProcess::UnknownError;

    std::printf("entries %d, nodes %lld\n", entries, static_cast<long long>(nodes));
    // The peak is in KiB and the heap figure in bytes, hence the factor: 50,000 KiB over 100,000
    // entries prints 512.
    std::printf("open: %.2f s, peak %.0f bytes/entry (resident), held %.0f bytes/entry (heap)\n", openSeconds,
                double(peakKiB) * 1024.0 / entries, double(held) / entries);
    std::printf("extract: %.2f s through the models\n", extractSeconds);
    // A ratio above 1 means the models took longer: 3 s against 2 s prints 1.50.
    if (peerRan)
        std::printf("macunpack -3: %.2f s; ratio %.2f\n", peerSeconds, extractSeconds / peerSeconds);
    else
        std::printf("macunpack -3: not run\n");
    return 0;
}
