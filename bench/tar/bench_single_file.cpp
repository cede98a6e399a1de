// Single-file compression and decompression through the tar model's own
// jobs (a windowless document, as the Compress command and the opening of a
// compressed file make them) against gzip -6, bzip2 -6 and compress -b13 and
// their decompressors, one run. Every job runs in a process of its own, so
// that its peak memory is its own; the input is 1 GiB of text-like data (or
// the MiB given). A second run on a sixteenth of the data shows whether the
// peak memory grows with the file.
//
//   bench_single_file [--keep FOLDER] [MIB]
//   bench_single_file --job compress|decompress TYPE FILE FOLDER   (one job)

#include "HCDocument.h"
#include "HCSingleFileCoder.h"
#include "HCTarDiskModel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs the program with its output to a file (or nowhere) and measures its
// time and peak memory. The peak comes from /usr/bin/time, which forks the
// program from its own small process: a program started straight from this
// one would inherit this process's peak along with its address space.
Run runMeasured(const std::vector<std::string>& command, const std::string& output = "/dev/null")
{
    static const bool haveTime = QFileInfo::exists(QStringLiteral("/usr/bin/time"));
    const std::string peakFile = (QDir::tempPath() + "/bench_single_file-peak").toStdString();
    std::vector<std::string> argv = command;
    if (haveTime)
        argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    if (haveTime) {
        QFile peak(QString::fromStdString(peakFile));
        if (peak.open(QIODevice::ReadOnly))
            run.peakKiB = peak.readAll().trimmed().split('\n').last().toLong();
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Text-like data: lines of words from a small vocabulary with numbers, so
// that the three coders have something to find and something to miss.
void writeInput(const QString& path, quint64 size)
{
    static const char* words[] = {"archive", "entry",  "folder", "halcyon", "stream", "block", "header",
                                  "member",  "level",  "buffer", "output",  "source", "data",  "index",
                                  "record",  "offset", "length", "name",    "file",   "time"};
    std::mt19937 random(42);
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    std::string chunk;
    quint64 written = 0;
    while (written < size) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            chunk += std::to_string(random() % 100000);
            for (int word = 0; word < 8; ++word) {
                chunk += ' ';
                chunk += words[random() % 20];
            }
            chunk += ' ';
            chunk += std::to_string(random());
            chunk += '\n';
        }
        const std::size_t part = std::size_t(std::min<quint64>(chunk.size(), size - written));
        std::fwrite(chunk.data(), 1, part, file);
        written += part;
    }
    std::fclose(file);
}

// One job in this process: the document closes itself at the end.
int runJob(const QString& direction, const QString& type, const QString& file, const QString& folder)
{
    bool failed = false;
    HCTarDiskModel::singleFileAlert() = [&](const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        failed = true;
    };
    auto* document = new HCDocument;
    QPointer<HCDocument> guard(document);
    if (direction == QLatin1String("compress")) {
        document->setFileType(type);
        document->setHasUI(false);
        document->compressFiles({file}, type, folder);
    } else {
        HCTarDiskModel::decompressQuestion() = [](const QString&) { return true; };
        HCTarDiskModel::decompressDestinationQuestion() = [folder](const QString&) { return folder; };
        document->setFileName(file);
        document->setFileType(type);
        if (!document->readFromFile(file, type)) {
            delete document;
            return 2;
        }
    }
    while (guard) {
        QEventLoop round;
        QTimer::singleShot(50, &round, &QEventLoop::quit);
        round.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return failed ? 1 : 0;
}

struct Codec {
    const char* name;
    QString type;
    const char* extension;
    std::vector<std::string> peerCompress;
    std::vector<std::string> peerDecompress;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--job") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runJob(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                      QString::fromLocal8Bit(argv[5]));
    }
    QString keep;
    quint64 mib = 1024;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else
            mib = std::strtoull(argv[i], nullptr, 10);
    }
    QTemporaryDir scratch(QDir::tempPath() + "/bench_single_file-XXXXXX");
    const QString root = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(root);
    const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();

    const std::vector<Codec> codecs{
        {"gzip", HCGzipCompressedFileType, "gz", {"gzip", "-6", "-c"}, {"gzip", "-dc"}},
        {"bzip2", HCBzip2CompressedFileType, "bz2", {"bzip2", "-6", "-c"}, {"bzip2", "-dc"}},
        {"compress", HCUnixCompressedFileType, "Z", {"compress", "-b13", "-c"}, {"uncompress", "-c"}},
    };
    std::printf("single files through the tar model's jobs (peak memory of each process)\n");
    for (const quint64 size : {mib << 20, (mib << 20) / 16}) {
        const QString folder = root + QStringLiteral("/%1").arg(size >> 20);
        QDir().mkpath(folder + "/ours");
        QDir().mkpath(folder + "/back");
        const QString input = folder + "/input.txt";
        writeInput(input, size);
        std::printf("\n%llu MiB of text-like data\n", static_cast<unsigned long long>(size >> 20));
        std::printf("%-9s %-10s %9s %10s %8s %10s %8s %10s\n", "coder", "who", "ratio", "compress", "peak", "expand",
                    "peak", "identical");
        for (const Codec& codec : codecs) {
            const std::string in = input.toStdString();
            const std::string ours = (folder + "/ours/input.txt." + codec.extension).toStdString();
            const std::string peer = (folder + "/peer." + codec.extension).toStdString();
            const Run ourPack = runMeasured({self, "--job", "compress", codec.type.toStdString(), in,
                                             (folder + "/ours").toStdString()});
            std::vector<std::string> packArgs = codec.peerCompress;
            packArgs.push_back(in);
            const Run peerPack = runMeasured(packArgs, peer);
            const Run ourUnpack = runMeasured({self, "--job", "decompress", codec.type.toStdString(), ours,
                                               (folder + "/back").toStdString()});
            std::vector<std::string> unpackArgs = codec.peerDecompress;
            unpackArgs.push_back(peer);
            const std::string peerBack = (folder + "/peer-back").toStdString();
            const Run peerUnpack = runMeasured(unpackArgs, peerBack);
            const std::string ourBack = (folder + "/back/input.txt").toStdString();
            const bool ourSame = runMeasured({"cmp", "-s", in, ourBack}).status == 0;
            const bool peerSame = runMeasured({"cmp", "-s", in, peerBack}).status == 0;
            const double inSize = double(size);
            std::printf("%-9s %-10s %9.4f %9.2fs %6.1fMB %9.2fs %6.1fMB %10s\n", codec.name, "ours",
                        double(QFileInfo(QString::fromStdString(ours)).size()) / inSize, ourPack.seconds,
                        ourPack.peakKiB / 1024.0, ourUnpack.seconds, ourUnpack.peakKiB / 1024.0,
                        ourSame && ourPack.status == 0 && ourUnpack.status == 0 ? "yes" : "NO");
            std::printf("%-9s %-10s %9.4f %9.2fs %6.1fMB %9.2fs %6.1fMB %10s\n", "", codec.peerCompress.front().c_str(),
                        double(QFileInfo(QString::fromStdString(peer)).size()) / inSize, peerPack.seconds,
                        peerPack.peakKiB / 1024.0, peerUnpack.seconds, peerUnpack.peakKiB / 1024.0,
                        peerSame ? "yes" : "NO");
            QFile::remove(QString::fromStdString(ourBack));
            QFile::remove(QString::fromStdString(peerBack));
            QFile::remove(QString::fromStdString(ours));
            QFile::remove(QString::fromStdString(peer));
        }
        QFile::remove(input);
    }
    return 0;
}
