// The tar models against GNU tar and bsdtar, one run: opening a tar.gz of a
// million entries (or the count given) and a plain tar of large files,
// extracting 20,000 small files and a 1 GiB file, adding 20,000 small files
// to a new tar.gz, deleting one entry of a 2 GiB tar. Each opening runs in
// a process of its own, so that its peak memory per entry is its own.
//
//   bench_tar_models [--keep FOLDER] [ENTRIES]
//   bench_tar_models --open ARCHIVE TYPE     (one opening; prints seconds, entries, bytes)
//   bench_tar_models --extract ARCHIVE TYPE FOLDER   (opens and extracts everything; prints the
//                                                  seconds of both, the files written and what
//                                                  the user was told)

#include "HCDocument.h"
#include "HCTarDiskModel.h"
#include "HCTreeModel.h"
#include "HCModelNotifications.h"
#include "NotificationCenter.h"
#include "../BenchWorker.h"
#include "BenchTarWriter.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using benchtar::TarWriter;
using benchtar::writeSmallFiles;

namespace {

// Measures the document and tree models as a user's actions would drive them. main writes its test
// archives with TarWriter, times one action after another on our side and the same work by a peer
// through timeCommand, and prints each pair with line. Openings go through openInChild, which
// starts this program again in --open mode and reads back the four numbers openOne prints;
// extracting, adding and deleting run in this process through timeRequest. The steps build on one
// another: adding reads the folder that extracting filled, and deleting works on a copy of the
// large tar. A time of -1 stands for a step that could not be done.
qint64 statusBytes(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

double timeCommand(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    // A peer that is not installed gives -1, which line prints with a ratio of 0.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // -1 lifts the default limit of 30 seconds, which large archives could exceed.
    process.waitForFinished(-1);
    return timer.elapsed() / 1000.0;
}

int openOne(const QString& path, const QString& type)
{
    // Taken before the document exists, so that Qt and the program itself are left out of the
    // memory figures.
    const qint64 baseline = statusBytes("VmRSS:");
    HCDocument document;
    document.setFileName(path);
    QElapsedTimer timer;
    timer.start();
    if (!document.readFromFile(path, type)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const double seconds = timer.elapsed() / 1000.0;
    // One node fewer than the tree holds, so that the root does not count as an entry.
    const qint64 entries = document.treeModel()->nodes().size() - 1;
    // Four fields with single spaces between them: seconds, entries, peak and held bytes.
    // openInChild splits on the spaces and expects this order.
    std::printf("%.3f %lld %lld %lld\n", seconds, entries, statusBytes("VmHWM:") - baseline,
                statusBytes("VmRSS:") - baseline);
    return 0;
}

// The defaults are the answer for a failed opening: seconds of -1 and no entries, which also keeps
// main from dividing by zero.
struct Opened {
    double seconds = -1;
    qint64 entries = 0, peak = 0, held = 0;
};

Opened openInChild(const QString& archive, const QString& type)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--open", archive, type});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    // Anything but a clean exit with exactly four fields counts as a failed opening.
    if (child.exitCode() != 0 || fields.size() != 4)
        return {};
    return {fields[0].toDouble(), fields[1].toLongLong(), fields[2].toLongLong(), fields[3].toLongLong()};
}

// Runs a request on a worker thread while the main thread serves it.
double timeRequest(const std::function<void()>& request)
{
    QElapsedTimer timer;
    timer.start();
    runOnWorker(request);
    return timer.elapsed() / 1000.0;
}

// Returns the seconds of the extraction alone, as the clock starts after the document has been
// opened, or -1 if it does not open. The destination is deleted first, so it must be a folder the
// benchmark owns.
double extractAll(const QString& archive, const QString& type, const QString& destination)
{
    HCDocument document;
    document.setFileName(archive);
    if (!document.readFromFile(archive, type))
        return -1;
    // What a kept run left there would make the extraction wait for an
    // answer to "replace?" that nobody gives.
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    HCTreeModel* tree = document.treeModel();
    return timeRequest([&] { tree->extractNodesToDestination(tree->root()->children(), destination); });
}

int extractOne(const QString& path, const QString& type, const QString& folder)
{
    QStringList told;
    // Answers no and notes the question, so that an archive that would make the program ask cannot
    // stall a run without a user.
    HCTarDiskModel::decompressQuestion() = [&told](const QString& name) {
        told << "asked to decompress " + name;
        return false;
    };
    HCDocument document;
    document.setFileName(path);
    QElapsedTimer timer;
    timer.start();
    if (!document.readFromFile(path, type)) {
        std::printf("open %.3f s: not opened %s\n", timer.elapsed() / 1000.0, qPrintable(told.join("; ")));
        return 1;
    }
    const double opened = timer.elapsed() / 1000.0;
    HCDiskModel* disk = document.diskModel();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The observers are bound to this object and to this one disk model as the sender. What they
    // receive goes to told, which is declared first and so outlives them.
    QObject observer;
    for (const QString& name : {HCDiskModelOpenWarningNotification, HCDiskModelFileIOErrorNotification,
                                HCDiskModelProcessWarningNotification})
        center.addObserver(&observer, name, disk,
                           [&told](const Notification& n) { told << n.userInfo.value("description").toString(); });
    // Called once the observers are in place, so that any notification it posts reaches told. Its
    // result is not needed.
    disk->isWarningOnOpen();
    QDir().mkpath(folder);
    HCTreeModel* tree = document.treeModel();
    const double extracted =
        timeRequest([&] { tree->extractNodesToDestination(tree->root()->children(), folder); });
    // Lets events still queued for the main thread run before told is printed, so that late
    // messages are not lost.
    QCoreApplication::processEvents();
    qint64 files = 0;
    // Counts what lies in the folder, hidden files included, so the number equals the files
    // written only if the folder was empty at the start.
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    std::printf("open %.3f s, extract %.3f s, %lld entries listed, %lld files written\n%s\n", opened, extracted,
                qint64(tree->nodes().size() - 1), files, qPrintable(told.join("\n")));
    return 0;
}

void line(const char* what, double ours, const char* peerName, double peer)
{
    // Guards the division against a missing peer: its -1 gives a ratio of 0.00. A negative ratio
    // means that our own step failed.
    std::printf("%-44s %9.3f s   %-10s %9.3f s   ratio %5.2f\n", what, ours, peerName, peer, peer > 0 ? ours / peer : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform in the constructor; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--open") == 0)
        return openOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "--extract") == 0)
        return extractOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QString::fromLocal8Bit(argv[4]));
    QStringList arguments = app.arguments().mid(1);
    QString keep;
    if (arguments.size() >= 2 && arguments[0] == "--keep") {
        keep = arguments[1];
        arguments = arguments.mid(2);
    }
    const int count = arguments.isEmpty() ? 1000000 : arguments.first().toInt();
    QTemporaryDir temporary;
    // The temporary folder goes away with its object at the end of main. A folder given with
    // --keep stays, and the archives found in it are used again as they are, so it should serve
    // one entry count only.
    const QString folder = keep.isEmpty() ? temporary.path() : keep;
    QDir().mkpath(folder);

    const QString many = folder + "/many.tar.gz";
    if (!QFileInfo::exists(many))
        writeSmallFiles(many, count);
    const Opened opened = openInChild(many, HCGzipCompressedFileType);
    line(qPrintable(QString("open tar.gz of %1 entries").arg(count)), opened.seconds, "tar -tzf",
         timeCommand("tar", {"-tzf", many}));
    line("  the same", opened.seconds, "bsdtar -tf", timeCommand("bsdtar", {"-tf", many}));
    // Divides by the entries actually listed, not by count: writeSmallFiles adds folders, so
    // 1,000,000 files come with 10,000 module and 100 project entries.
    if (opened.entries > 0)
        std::printf("  %lld entries: peak %lld, held %lld bytes per entry\n", opened.entries, opened.peak / opened.entries,
                    opened.held / opened.entries);

    const QString large = folder + "/large.tar";
    if (!QFileInfo::exists(large)) {
        // The block ends the writer's life before the archive is read: its destructor writes the
        // end blocks and closes the file.
        TarWriter writer(large, false);
        for (int i = 0; i < 4; ++i)
            writer.add("large-" + std::to_string(i) + ".bin", '0', quint64(512) << 20);
    }
    line("open plain tar of 4 files of 512 MiB", openInChild(large, HCTarArchiveType).seconds, "tar -tf",
         timeCommand("tar", {"-tf", large}));

    const QString small = folder + "/small.tar.gz";
    if (!QFileInfo::exists(small))
        writeSmallFiles(small, 20000);
    const QString peerOut = folder + "/peer-out";
    QDir(peerOut).removeRecursively();
    QDir().mkpath(peerOut);
    const double peerSmall = timeCommand("tar", {"-xzf", small}, peerOut);
    // ours-out is left in place, since the adding step below reads it.
    line("extract 20,000 small files", extractAll(small, HCGzipCompressedFileType, folder + "/ours-out"), "tar -xzf",
         peerSmall);
    const QString one = folder + "/one.tar";
    if (!QFileInfo::exists(one)) {
        TarWriter writer(one, false);
        writer.add("one.bin", '0', quint64(1) << 30);
    }
    QDir(peerOut).removeRecursively();
    QDir().mkpath(peerOut);
    const double peerOne = timeCommand("tar", {"-xf", one}, peerOut);
    line("extract a 1 GiB file", extractAll(one, HCTarArchiveType, folder + "/ours-one"), "tar -xf", peerOne);
    // Frees the 1 GiB at once, as no later step needs it.
    QDir(folder + "/ours-one").removeRecursively();

    // Adding: the 20,000 files the peer extracted.
    const QString added = folder + "/added.tar.gz";
    // An archive from a kept run must not be there when the new one is created.
    QFile::remove(added);
    double ours = -1;
    {
        HCDocument document;
        document.setFileType(HCGzipCompressedFileType);
        // Writes an empty archive first, and the document then takes its name, so that the
        // insertion has a file to work on. If this fails, ours stays -1.
        if (document.writeToFile(added, HCGzipCompressedFileType)) {
            document.setFileName(added);
            HCTreeModel* tree = document.treeModel();
            QStringList paths;
            // Only the top level is listed: 20,000 files in projects of 10,000 give the two paths
            // project-0 and project-1, and the insertion has to go down into them. The peer packs
            // the same ours-out folder.
            for (const QString& name : QDir(folder + "/ours-out").entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                paths << folder + "/ours-out/" + name;
            const HCInsertParams params{paths, VFNodePtr(tree->root()), false};
            ours = timeRequest([&] { tree->insertChildrenWithParams(params); });
        }
    }
    line("add 20,000 small files to a new tar.gz", ours, "tar -czf",
         timeCommand("tar", {"-czf", folder + "/peer-added.tar.gz", "."}, folder + "/ours-out"));

    // Deleting one entry of 2 GiB.
    const QString copy = folder + "/delete.tar";
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(copy);
    QFile::copy(large, copy);
    double deleted = -1;
    {
        HCDocument document;
        document.setFileName(copy);
        if (document.readFromFile(copy, HCTarArchiveType)) {
            HCTreeModel* tree = document.treeModel();
            // The second of four entries, so 1 GiB of data lies behind it and cutting off the end
            // of the file would not be enough. The tree's full names start with a slash; the name
            // given to the peer below does not.
            const QList<VFNodePtr> nodes{VFNodePtr(tree->nodeForFullName("/large-1.bin"))};
            deleted = timeRequest([&] { tree->deleteNodes(nodes); });
        }
    }
    QFile::remove(copy);
    // The peer needs a fresh copy, as our deletion has changed the first one. The block above has
    // closed the document by then.
    QFile::copy(large, copy);
    line("delete one entry of a 2 GiB tar", deleted, "tar --delete",
         timeCommand("tar", {"--delete", "-f", copy, "large-1.bin"}));
    QFile::remove(copy);
    return 0;
}
