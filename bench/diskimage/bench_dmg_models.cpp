// The disk-image models as the window drives them, against the peers:
// opening a small UDZO image (read-only: a listing; read-write: a private
// working copy, by design), each beside 7z l and 7z x of the same image,
// runs interleaved, medians of --runs; then extracting a larger image
// against cp -a of the attached volume and 7z x.
//
//   bench_dmg_models [--size MiB] [--runs N] [--work DIR]

#include "HCDmgDiskModel.h"
#include "HCDmgToolRunner.h"
#include "HCDmgTreeModel.h"
#include "HCDocument.h"
#include "../BenchWorker.h"
#include "BenchDmgDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sys/resource.h>
#include <vector>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {

using BenchDocument = BenchDmgDocument;

// Processor time of this process and of every child it has waited for.
double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage {};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Wall and processor seconds of one step: on a shared machine the second
// is the steadier figure.
struct Cost {
    double wall = -1;
    double cpu = -1;
};

Cost measure(const std::function<bool()>& step)
{
    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds();
    timer.start();
    const bool ok = step();
    Cost c;
    if (ok) {
        c.wall = timer.elapsed() / 1000.0;
        c.cpu = cpuSeconds() - cpuBefore;
    }
    return c;
}

double seconds(const QStringList& command)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? timer.elapsed() / 1000.0 : -1;
}

Cost peer(const QStringList& command)
{
    return measure([&] {
        QProcess process;
        process.start(command.first(), command.mid(1));
        process.waitForFinished(-1);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(const Cost& c)
    {
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
    }
};

// "ours w s (c s cpu)  peer ... ratio w (c)", medians.
void row(const char* what, const Series& ours, const std::vector<std::pair<const char*, const Series*>>& peers)
{
    std::printf("  %-26s ours %.3f s (%.3f cpu)", what, median(ours.wall), median(ours.cpu));
    for (const auto& [name, p] : peers)
        std::printf("  %s %.3f s (%.3f cpu), ratio %.2f (%.2f cpu)", name, median(p->wall), median(p->cpu),
                    median(ours.wall) / median(p->wall), median(ours.cpu) / median(p->cpu));
    std::printf("\n");
}

// A small volume as users send them: a few hundred files in folders, text,
// some noise, a few larger ones.
void fillSmall(const QString& folder)
{
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        const QString sub = folder + "/Folder" + QString::number(i % 20);
        QDir().mkpath(sub);
        QFile out(sub + "/file" + QString::number(i) + (i % 3 ? ".txt" : ".bin"));
        if (!out.open(QIODevice::WriteOnly))
            return;
        QByteArray data(i % 50 == 0 ? 256 * 1024 : 2000 + int(random() % 30000), '\0');
        for (char& c : data)
            c = i % 3 ? char('a' + random() % 26) : char(random());
        out.write(data);
    }
}

// Opening the image as the window does; the detach afterwards is not counted.
Cost open(const QString& image, int mode)
{
    BenchDocument doc;
    doc.mode = mode;
    doc.setFileName(image);
    doc.setFileType(HCDiskImageType);
    const Cost c = measure([&] { return doc.readFromFile(image, HCDiskImageType); });
    if (doc.diskModel())
        doc.diskModel()->close();
    return c;
}

void fill(const QString& folder, int mib)
{
    QDir().mkpath(folder);
    std::mt19937 random(42);
    QByteArray piece(1 << 20, '\0');
    for (int file = 0; file * 8 < mib; ++file) {
        QFile out(folder + "/file" + QString::number(file));
        if (!out.open(QIODevice::WriteOnly))
            return;
        for (int m = 0; m < 8 && file * 8 + m < mib; ++m) {
            for (char& c : piece)
                c = m % 4 < 2 ? char('a' + random() % 26) : m % 4 == 2 ? char(random()) : '\0';
            out.write(piece);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int mib = 1024;
    int runs = 5;
    QString work = "/tmp/halcyon-bench-dmg-models";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            mib = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--work"))
            work = QString::fromLocal8Bit(argv[i + 1]);
    }
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    qputenv("XDG_CACHE_HOME", (work + "/cache").toUtf8());
    QApplication app(argc, argv);
    const QString hdiutil = HCDmgToolRunner::commandPath();

    fillSmall(work + "/Small");
    seconds({hdiutil, "makehybrid", "-o", work + "/small.iso", work + "/Small", "-hfs"});
    seconds({hdiutil, "convert", work + "/small.iso", "-format", "UDZO", "-o", work + "/small.dmg"});
    QFile::remove(work + "/small.iso");
    Series readOnly, readWrite, list, extract;
    for (int run = 0; run < runs; ++run) {
        readOnly.add(open(work + "/small.dmg", HCOpenReadOnlyTag));
        list.add(peer({"7z", "l", work + "/small.dmg"}));
        extract.add(peer({"7z", "x", "-y", "-o" + work + "/7z-small", work + "/small.dmg"}));
        QDir(work + "/7z-small").removeRecursively();
        readWrite.add(open(work + "/small.dmg", HCOpenReadWriteTag));
    }
    std::printf("open a small UDZO disk image (%lld KiB, 400 files), medians of %d:\n",
                QFileInfo(work + "/small.dmg").size() / 1024, runs);
    row("read-only (a listing)", readOnly, {{"7z l", &list}, {"7z x", &extract}});
    row("read-write (private copy)", readWrite, {{"7z x", &extract}});

    fill(work + "/Volume", mib);
    seconds({hdiutil, "makehybrid", "-o", work + "/hybrid.iso", work + "/Volume", "-hfs"});
    seconds({hdiutil, "convert", work + "/hybrid.iso", "-format", "UDZO", "-o", work + "/v.dmg"});
    QFile::remove(work + "/hybrid.iso");

    BenchDocument doc;
    doc.setFileName(work + "/v.dmg");
    doc.setFileType(HCDiskImageType);
    if (!doc.readFromFile(work + "/v.dmg", HCDiskImageType))
        return 1;
    HCTreeModel* tree = doc.treeModel();
    QDir().mkpath(work + "/ours");
    QElapsedTimer timer;
    timer.start();
    runOnWorker([&] { tree->extractNodesToDestination(tree->root()->children(), work + "/ours"); });
    const double ours = timer.elapsed() / 1000.0;
    const QString mount = static_cast<HCDmgDiskModel*>(doc.diskModel())->mountPoint();
    const double copy = seconds({"cp", "-a", mount, work + "/cp-out"});
    const double sevenZip = seconds({"7z", "x", "-y", "-o" + work + "/7z-out", work + "/v.dmg"});
    std::printf("extract %d MiB: model %.2f s  cp -a %.2f s (ratio %.2f)  7z x %.2f s (ratio %.2f)\n", mib, ours, copy,
                copy > 0 ? ours / copy : 0.0, sevenZip, sevenZip > 0 ? ours / sevenZip : 0.0);
    doc.diskModel()->close();
    QDir(work).removeRecursively();
    return 0;
}
