// The plug-in's jobs on the tar family beside the application's models and
// the peers, on the same files in one run: a gzip tar archive extracted by a
// plug-in job, by the application's models and by GNU tar; a tree archived
// by a plug-in job and by GNU tar; one file compressed by plug-in jobs and by
// gzip and bzip2. The data is text-like and random in turn, 256 MiB by
// default (or the MiB given).
//
//   bench_cm_jobs [MIB]

#include "HCDocument.h"
#include "HCMCocoaController.h"
#include "HCMDocument.h"
#include "HCTreeModel.h"
#include "VFNode.h"
#include "../BenchWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

// Quotes a path for the shell; the path itself must hold no single quote, which would end the
// quoting early.
std::string quoted(const QString& path)
{
    return "'" + path.toStdString() + "'";
}

// The time includes starting the shell. A failing command is named on stderr, but its time is
// still returned and printed like the others.
double timedShell(const std::string& command)
{
    QElapsedTimer clock;
    clock.start();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return clock.nsecsElapsed() / 1e9;
}

// Splits the amount evenly over 16 files, so 256 MiB gives 16 MiB each, written in chunks of 64
// KiB. The fixed seed repeats the same data in each run.
void writeData(const QString& folder, int mib)
{
    QDir().mkpath(folder);
    std::mt19937 random(7);
    const char* words[] = {"archive ", "folder ", "entry ", "stream ", "block ", "name\n"};
    const int files = 16;
    for (int f = 0; f < files; ++f) {
        QFile file(folder + QStringLiteral("/part%1.dat").arg(f));
        file.open(QIODevice::WriteOnly);
        QByteArray chunk;
        const qint64 size = qint64(mib) * 1048576 / files;
        while (file.size() < size) {
            chunk.clear();
            // Odd files get random bytes. Even files get letter i % 6 of a word drawn anew for
            // each byte; the shortest, "name\n", has five characters, so index 5 is its closing
            // zero, still inside the array.
            for (int i = 0; i < 65536; ++i)
                chunk += (f % 2) ? char(random()) : words[random() % 6][i % 6];
            file.write(chunk);
        }
    }
}

// Runs a plug-in job to its end.
double timedJob(const QString& type, const QString& path, const std::function<void(hcm::HCDocument*)>& start,
                const QVariantMap& parameters = {})
{
    auto* document = new hcm::HCDocument;
    document->setFileType(type);
    document->setFileName(path);
    if (!parameters.isEmpty())
        document->setFileParameters(parameters);
    bool ended = false;
    // Connected before the job starts, since an end that came earlier would be missed and the loop
    // below would not stop.
    QObject::connect(document, &hcm::HCDocument::closed, [&ended] { ended = true; });
    QElapsedTimer clock;
    clock.start();
    start(document);
    // Serves this thread's events until closed arrives; a plain wait here would keep queued
    // signals from being delivered.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.nsecsElapsed() / 1e9;
}

// Times opening and listing as well as extracting, as the peers' times cover their whole run.
// Returns -1 when the archive cannot be read.
double timedModels(const QString& archive, const QString& destination)
{
    QElapsedTimer clock;
    clock.start();
    HCDocument document;
    document.setFileName(archive);
    document.setFileType(HCGzipCompressedFileType);
    if (!document.readFromFile(archive, HCGzipCompressedFileType))
        return -1;
    HCTreeModel* tree = document.treeModel();
    runOnWorker([&] { tree->extractNodesToDestination(tree->root()->children(), destination); });
    return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    // The environment is set before QApplication is made, which chooses its platform then;
    // offscreen needs no display. The temporary home keeps the user's own settings and cache out
    // of the run.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    // Qt sees just the program name, not the MIB argument. QApplication keeps a reference to this
    // variable, so it must live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    new HCMCocoaController;
    QTemporaryDir work;
    const QString root = work.path();
    writeData(root + "/src/data", mib);
    const std::string src = quoted(root + "/src");
    // GNU tar makes the one archive that the three extractions share.
    timedShell("tar -C " + src + " -czf " + quoted(root + "/peer.tgz") + " data");

    // Warm the page cache, so that no contender pays for the first read.
    QDir().mkpath(root + "/x0");
    timedShell("tar -C " + quoted(root + "/x0") + " -xzf " + quoted(root + "/peer.tgz") + " && rm -rf " + quoted(root + "/x0"));
    std::printf("%d MiB in 16 files\n", mib);
    std::printf("extract .tgz   plug-in job     %7.2f s\n", timedJob(HCGzipCompressedFileType, root + "/peer.tgz", [&](hcm::HCDocument* d) {
                    QDir().mkpath(root + "/x1");
                    d->readAndExtractAllToDestination(root + "/x1");
                }));
    // Each contender gets a folder of its own, so that none has to replace files another wrote.
    QDir().mkpath(root + "/x2");
    std::printf("extract .tgz   app models      %7.2f s\n", timedModels(root + "/peer.tgz", root + "/x2"));
    QDir().mkpath(root + "/x3");
    std::printf("extract .tgz   GNU tar -xzf    %7.2f s\n",
                timedShell("tar -C " + quoted(root + "/x3") + " -xzf " + quoted(root + "/peer.tgz")));
    // Level 6 is also gzip's default, which tar -czf uses, so both sides do comparable work.
    std::printf("create .tgz    plug-in job     %7.2f s\n",
                timedJob(HCGzipCompressedFileType, root + "/ours.tgz",
                         [&](hcm::HCDocument* d) { d->addChildren({root + "/src/data"}); },
                         {{HCCompressionLevelKey, 6}}));
    std::printf("create .tgz    GNU tar -czf    %7.2f s\n",
                timedShell("tar -C " + src + " -czf " + quoted(root + "/peer2.tgz") + " data"));
    // Part 0 is one of the text-like files, a sixteenth of the data.
    const QString one = root + "/src/data/part0.dat";
    std::printf("compress gzip  plug-in job     %7.2f s\n", timedJob(HCGzipCompressedFileType, one, [&](hcm::HCDocument* d) {
                    d->compressFiles({one});
                }));
    // With -c the input stays in place for the runs that follow, and the output costs no disk
    // writes.
    std::printf("compress gzip  gzip -6         %7.2f s\n", timedShell("gzip -6 -c " + quoted(one) + " > /dev/null"));
    std::printf("compress bzip2 plug-in job     %7.2f s\n", timedJob(HCBzip2CompressedFileType, one, [&](hcm::HCDocument* d) {
                    d->compressFiles({one});
                }));
    std::printf("compress bzip2 bzip2 -9        %7.2f s\n", timedShell("bzip2 -9 -c " + quoted(one) + " > /dev/null"));
    return 0;
}
