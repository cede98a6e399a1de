// Opens ZIP archives of 100,000 and 1,000,000 entries (or the counts given)
// as documents, into the entry tree, and times the same archives with
// `unzip -l` and `7z l`. Each opening runs in a process of its own, so that
// its peak memory per entry is its own.
//
//   bench_listing [--keep FOLDER] [COUNT...]
//   bench_listing --open ARCHIVE      (one opening; prints seconds, entries, bytes)

#include "HCDocument.h"
#include "HCTreeModel.h"
#include "../BenchZipWriter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using benchzip::ZipWriter;

// Resident set now, and its peak so far, from the kernel's view.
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

// A tree as projects pack them: 100 files to a folder, folders two deep,
// names of the lengths real ones have.
void writeArchive(const QString& path, int count)
{
    ZipWriter writer(path.toStdString());
    const char* const kinds[] = {".txt", ".jpg", ".c", ".pdf", ".html"};
    std::string lastFolder, lastTop;
    for (int i = 0; i < count; ++i) {
        const std::string top = "project-" + std::to_string(i / 10000) + "/";
        const std::string folder = top + "module_" + std::to_string((i / 100) % 100) + "/";
        if (top != lastTop)
            writer.add(lastTop = top, "");
        if (folder != lastFolder)
            writer.add(lastFolder = folder, "");
        char name[48];
        std::snprintf(name, sizeof name, "source_file_%07d%s", i, kinds[i % 5]);
        writer.add(folder + name, "content " + std::to_string(i));
    }
    writer.finish();
}

double timeCommand(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    return timer.elapsed() / 1000.0;
}

int openOne(const QString& path)
{
    const qint64 baseline = statusBytes("VmRSS:");
    HCDocument document;
    document.setFileName(path);
    QElapsedTimer timer;
    timer.start();
    const bool ok = document.readFromFile(path, HCZipArchiveType);
    const double seconds = timer.elapsed() / 1000.0;
    if (!ok) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    // Counted by walking the tree: the map of every full name, made when a name is
    // first looked up, is not part of an open and would double what it holds.
    qint64 entries = 0;
    std::vector<const VFNode*> pending{document.treeModel()->root()};
    while (!pending.empty()) {
        const VFNode* node = pending.back();
        pending.pop_back();
        entries += node->numberOfChildren();
        for (int i = 0; i < node->numberOfChildren(); ++i)
            pending.push_back(node->childAtIndex(i));
    }
    const qint64 peak = statusBytes("VmHWM:") - baseline;
    const qint64 held = statusBytes("VmRSS:") - baseline;
    std::printf("%.3f %lld %lld %lld\n", seconds, entries, peak, held);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return openOne(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString keep;
    if (arguments.size() >= 2 && arguments[0] == "--keep") {
        keep = arguments[1];
        arguments = arguments.mid(2);
    }
    QList<int> counts;
    for (const QString& argument : arguments)
        counts << argument.toInt();
    if (counts.isEmpty())
        counts = {100000, 1000000};

    QTemporaryDir temporary;
    const QString folder = keep.isEmpty() ? temporary.path() : keep;
    QDir().mkpath(folder);
    std::printf("%10s %9s %9s %9s %9s %11s %11s\n", "entries", "ours s", "unzip -l", "7z l", "tree", "peak B/ent",
                "held B/ent");
    for (int count : counts) {
        const QString archive = QStringLiteral("%1/listing-%2.zip").arg(folder).arg(count);
        if (!QFileInfo::exists(archive))
            writeArchive(archive, count);
        const double unzip = timeCommand("unzip", {"-l", archive});
        const double sevenZip = timeCommand("7z", {"l", archive});
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--open", archive});
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (child.exitCode() != 0 || fields.size() != 4) {
            std::fprintf(stderr, "opening %s failed: %s\n", qPrintable(archive), child.readAllStandardError().constData());
            return 1;
        }
        const qint64 entries = fields[1].toLongLong();
        std::printf("%10d %9.3f %9.3f %9.3f %9lld %11lld %11lld\n", count, fields[0].toDouble(), unzip, sevenZip,
                    entries, fields[2].toLongLong() / entries, fields[3].toLongLong() / entries);
        std::fflush(stdout);
    }
    return 0;
}
