// Extraction through the disk-image models from an open image, against
// cp -a of the attached volume and 7z x of the image.
//
//   bench_dmg_models [--size MiB] [--work DIR]

#include "HCDmgDiskModel.h"
#include "HCDmgToolRunner.h"
#include "HCDmgTreeModel.h"
#include "HCDocument.h"
#include "../BenchWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {

class BenchDocument : public HCDocument {
protected:
    class ReadOnlyDisk : public HCDmgDiskModel {
    public:
        using HCDmgDiskModel::HCDmgDiskModel;

    protected:
        int openModePreference() const override { return HCOpenReadOnlyTag; }
    };
    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCDmgTreeModel>(this), std::make_unique<ReadOnlyDisk>(this));
        return true;
    }
    void showOpenWindow(const QString&) override {}
    void closeOpenWindow() override {}
    void presentOpenFailure(const QString&) override
    {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(diskModel()->openFailureReason()));
    }
};

double seconds(const QStringList& command)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? timer.elapsed() / 1000.0 : -1;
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
    QString work = "/tmp/halcyon-bench-dmg-models";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            mib = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--work"))
            work = QString::fromLocal8Bit(argv[i + 1]);
    }
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    qputenv("XDG_CACHE_HOME", (work + "/cache").toUtf8());
    QApplication app(argc, argv);
    const QString hdiutil = HCDmgToolRunner::commandPath();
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
