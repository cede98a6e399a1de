// Times the application's ZIP models, driven headless as the archive window
// drives them (a document opened on the archive, each request on a worker
// thread while the main thread handles the notifications), against the ZIP
// engine alone and against the peers, on the same generated files:
//
//   extract  one entry of M MiB through the models, with progress reaching the
//            notifications, vs CZipArchive::ExtractFile alone and vs unzip;
//   add      a tree of N small files to a new archive vs zip -r (default level);
//   delete   one entry of an archive of 2 x M MiB vs zip -d;
//   bigs     all four entries of an archive of 4 x M MiB through the models vs
//            the engine alone and the peers;
//   many     all N small files extracted through the models (progress lines
//            counted) vs the engine alone and the peers (Python zipfile,
//            unzip, bsdtar, 7z -mmt=1);
//   entries  an archive of E tiny entries: opened into the tree (time in the
//            process, peak bytes per entry; beside it the engine alone opening
//            it and reading every entry's listing), every entry extracted through
//            the models, tested by the engine, one entry deleted through the
//            models, each against the fastest peer.
//
//   bench_zip_models [--dir FOLDER] [--small N] [--big-mib M] [--repeat R] [--keep]
//                    [--entries E] [--only PARTS]
//
// PARTS, separated by commas, picks some of: extract, add, delete, bigs, many,
// entries-open, entries-extract, entries-test, entries-delete (all by default).
//
// E is 100,000 by default; --entries 1000000 gives the million-entry figures.
//
// --keep leaves the generated files in the folder; a later run on the same
// folder with the same sizes takes them up again.
//
// Every run is a process of its own (ours: this program started again with a
// --run-* verb), so that times include starting a program, as the peers' do,
// and each peak of memory is that operation's own. Our edits write through a
// private copy that is flushed to disk before it replaces the archive; the
// peers do not flush, so the edits are also timed against the peer followed
// by an fsync of its result.

#include "BenchData.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCModelNotifications.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "ZipArchive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchdata;

// The parts that --only picks; empty for all.
std::string onlyParts;

bool wanted(const std::string& part)
{
    if (onlyParts.empty())
        return true;
    const std::string list = "," + onlyParts + ",";
    return list.find("," + part + ",") != std::string::npos
        || (part == "entries" && list.find(",entries-") != std::string::npos);
}


// ---- generated data ---------------------------------------------------------------------

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_zip_models: %s\n", what.c_str());
    std::exit(1);
}

void makeBigFile(const std::string& path, int mib)
{
    Random random(2);
    std::string block;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write " + path);
    for (int m = 0; m < mib; ++m) {
        if (m % 2 == 0)
            fillText(block, 1 << 20, random);
        else
            fillRandom(block, 1 << 20, random);
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size())
            fail("cannot write " + path);
    }
    std::fclose(f);
}

// An archive of about 2 x mib MiB: 64 stored parts of random bytes, each
// followed by 16 deflated text files. Returns the name of a text file in the
// middle, the entry that the delete benchmark takes out.
std::string makeLargeArchive(const std::string& path, int mib)
{
    const std::size_t partSize = std::size_t(mib) * 2 * 1024 * 1024 / 64;
    Random random(3);
    std::string data;
    CZipArchive zip;
    auto add = [&](const std::string& name, int level) {
        CZipFileHeader header;
        header.SetFileName(name.c_str());
        zip.SetFileHeaderAttr(header, 0100644ul << 16);
        header.SetTime(std::time(nullptr));
        if (!zip.OpenNewFile(header, level) || !zip.WriteNewFile(data.data(), (unsigned long)data.size())
            || !zip.CloseNewFile())
            fail("cannot write " + path);
    };
    try {
        zip.Open(path.c_str(), CZipArchive::zipCreate, 0);
        for (int part = 0; part < 64; ++part) {
            fillRandom(data, partSize, random);
            add("parts/part-" + std::to_string(part) + ".bin", 0);
            for (int note = 0; note < 16; ++note) {
                fillText(data, 4096 + random.next() % 12288, random);
                add("notes/" + std::to_string(part) + "/note-" + std::to_string(note) + ".txt", 6);
            }
        }
        zip.Close();
    } catch (const CZipException& e) {
        fail("cannot write " + path + ": " + e.GetErrorDescription());
    }
    return "notes/31/note-8.txt";
}

// ---- running and timing -----------------------------------------------------------------

struct RunResult {
    double seconds = 0;
    int status = -1;
    std::string output;
};

// Runs a program with its output read into the result; fsyncs `flush` after
// it, inside the timed span, when given.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = {}, const std::string& flush = {})
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    if (started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!flush.empty()) {
            const int fd = ::open(flush.c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0)
                result.status = -1;
            if (fd >= 0)
                ::close(fd);
        }
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// What our runs print: the request's own seconds, the progress lines that
// reached the main thread, the peak of resident memory, and the resident
// memory just before the request.
struct Report {
    double requestSeconds = 0;
    long progressLines = 0;
    long peakKiB = 0;
    long baseKiB = 0;
};

Report parseReport(const std::string& output)
{
    Report r;
    if (std::sscanf(output.c_str(), "%lf %ld %ld %ld", &r.requestSeconds, &r.progressLines, &r.peakKiB, &r.baseKiB)
        != 4)
        r.requestSeconds = -1;
    return r;
}

struct Timing {
    double best = 1e30;
    Report report;  // of the best run
    bool ok = true;
};

// Best of `repeat` runs, each after `prepare` and a sync, so that no run
// pays for the write-back of the one before.
Timing measure(int repeat, const std::function<void()>& prepare, const std::function<RunResult()>& once,
               bool reports = false)
{
    Timing t;
    for (int r = 0; r < repeat; ++r) {
        prepare();
        ::sync();
        const RunResult result = once();
        const Report report = reports ? parseReport(result.output) : Report{};
        t.ok = t.ok && result.status == 0 && report.requestSeconds >= 0;
        if (result.seconds < t.best) {
            t.best = result.seconds;
            t.report = report;
        }
    }
    return t;
}

std::string mib(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
    return text;
}

void check(bool ok, const std::string& what)
{
    if (!ok)
        fail("check failed: " + what);
}

// ---- our side, in the child -------------------------------------------------------------

long statusKiB(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) {
            kib = std::atol(line + length);
            break;
        }
    std::fclose(status);
    return kib;
}

// Runs the request on a worker thread while the main thread handles events,
// as the window does; prints the report.
int runRequest(HCDocument& document, const std::function<void(HCTreeModel*)>& request)
{
    std::atomic<long> progressLines{0};
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                    document.diskModel(),
                                                    [&](const Notification&) { ++progressLines; });
    std::atomic<bool> failed{false};
    NotificationCenter::defaultCenter().addObserver(&observer, HCDiskModelFileIOErrorNotification, document.diskModel(),
                                                    [&](const Notification& note) {
                                                        std::fprintf(stderr, "%s\n",
                                                                     qPrintable(note.userInfo.value("description")
                                                                                    .toString()));
                                                        failed = true;
                                                    });
    const long base = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    // The main thread waits in its event loop, as the application's does.
    QEventLoop loop;
    std::thread worker([&] {
        request(document.treeModel());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QCoreApplication::processEvents();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.4f %ld %ld %ld\n", seconds, long(progressLines), statusKiB("VmHWM:"), base);
    return failed ? 1 : 0;
}

std::unique_ptr<HCDocument> openDocument(const QString& archive)
{
    auto document = std::make_unique<HCDocument>();
    document->setFileName(archive);
    document->setFileType(HCZipArchiveType);
    if (!document->readFromFile(archive, HCZipArchiveType))
        fail("cannot open " + archive.toStdString());
    return document;
}

// The node of a path, found as the window finds it, folder by folder: a
// look-up by full name would make the tree model's name map, which opening
// leaves out.
VFNode* findNode(VFNode* root, const QString& path)
{
    VFNode* node = root;
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        VFNode* next = nullptr;
        for (int i = 0; node && i < node->numberOfChildren() && !next; ++i)
            if (HCRecord(node->childAtIndex(i))->name() == name)
                next = node->childAtIndex(i);
        node = next;
    }
    return node;
}

int runModels(const std::string& verb, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString archive = QString::fromLocal8Bit(argv[2]);
    if (verb == "--run-models-extract" && argc == 5) {
        auto document = openDocument(archive);
        VFNodePtr node(findNode(document->treeModel()->root(), QString::fromLocal8Bit(argv[3])));
        if (!node)
            fail("no such entry");
        const QString destination = QString::fromLocal8Bit(argv[4]);
        return runRequest(*document, [&](HCTreeModel* tree) { tree->extractNodesToDestination({node}, destination); });
    }
    if (verb == "--run-models-add" && argc == 4) {
        HCDocument document;
        document.setFileType(HCZipArchiveType);
        document.setArchiveParameters({});
        if (!document.writeToFile(archive, HCZipArchiveType))
            fail("cannot create " + archive.toStdString());
        document.setFileName(archive);
        // zip's default level.
        document.setFileParameters({{HCCompressionLevelKey, 6}});
        HCInsertParams params{{QString::fromLocal8Bit(argv[3])}, VFNodePtr(document.treeModel()->root()), false};
        return runRequest(document, [&](HCTreeModel* tree) { tree->insertChildrenWithParams(params); });
    }
    if (verb == "--run-models-extract-all" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "quiet") == 0))) {
        auto document = openDocument(archive);
        // "quiet": the worker's progress and status lines go nowhere.
        document->diskModel()->setWorkerReportsEnabled(argc == 4);
        const QList<VFNodePtr> nodes = document->treeModel()->root()->children();
        const QString destination = QString::fromLocal8Bit(argv[3]);
        return runRequest(*document, [&](HCTreeModel* tree) { tree->extractNodesToDestination(nodes, destination); });
    }
    if (verb == "--run-models-open" && argc == 3) {
        // The opening alone, inside the process: the listing, the tree, its
        // sizes and its sort, as the document does them.
        const long base = statusKiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        auto document = openDocument(archive);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.4f %lld %ld %ld\n", seconds, document->diskModel()->numberOfEntries(), statusKiB("VmHWM:"),
                    base);
        return 0;
    }
    if (verb == "--run-models-delete" && argc == 4) {
        auto document = openDocument(archive);
        VFNodePtr node(findNode(document->treeModel()->root(), QString::fromLocal8Bit(argv[3])));
        if (!node)
            fail("no such entry");
        return runRequest(*document, [&](HCTreeModel* tree) { tree->deleteNodes({node}); });
    }
    return 2;
}

// The engine alone: the same entry extracted with the buffer the models use.
int runEngineExtract(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    try {
        CZipArchive zip;
        zip.Open(argv[2], CZipArchive::zipOpenReadOnly);
        const ZIP_INDEX_TYPE index = zip.FindFile(argv[3]);
        if (index == ZIP_INDEX_NONE || !zip.ExtractFile(index, argv[4], false, nullptr, 204800))
            return 1;
        zip.Close();
    } catch (const CZipException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorDescription().c_str());
        return 1;
    }
    std::printf("%.4f 0 %ld 0\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                statusKiB("VmHWM:"));
    return 0;
}

// The engine alone on every entry: extracted with the models' buffer, or tested.
int runEngineAll(bool extract, int argc, char** argv)
{
    if (argc != (extract ? 4 : 3))
        return 2;
    const auto start = std::chrono::steady_clock::now();
    try {
        CZipArchive zip;
        zip.Open(argv[2], extract ? CZipArchive::zipOpenReadOnly : CZipArchive::zipOpenToTest);
        if (extract) {
            const ZIP_INDEX_TYPE count = zip.GetCount(false);
            for (ZIP_INDEX_TYPE i = 0; i < count; ++i)
                if (!zip.ExtractFile(i, argv[3], true, nullptr, 204800))
                    return 1;
        } else if (!zip.TestAllFiles()) {
            return 1;
        }
        zip.Close();
    } catch (const CZipException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorDescription().c_str());
        return 1;
    }
    std::printf("%.4f 0 %ld 0\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                statusKiB("VmHWM:"));
    return 0;
}

// The engine alone opens the archive and reads what a listing shows of every
// entry: its share of opening through the models.
int runEngineOpen(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const long base = statusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    try {
        CZipArchive zip;
        zip.Open(argv[2], CZipArchive::zipOpenReadOnly);
        const ZIP_INDEX_TYPE count = zip.GetCount(false);
        std::size_t folders = 0;
        for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
            const CZipFileHeader* header = zip.GetFileInfo(i);
            folders += header->GetFileName(true).empty() || header->IsDirectory();
            (void)header->GetTime();
        }
        std::printf("%.4f %zu %ld %ld\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), folders,
                    statusKiB("VmHWM:"), base);
        zip.Close();
    } catch (const CZipException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorDescription().c_str());
        return 1;
    }
    return 0;
}

// ---- the measurements -------------------------------------------------------------------

// A fresh, empty output folder before each run.
std::function<void()> emptied(const std::string& out)
{
    return [out] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
}

std::string countMembers(const std::string& archive)
{
    const RunResult listed = run({"unzip", "-Z1", archive});
    return std::to_string(std::count(listed.output.begin(), listed.output.end(), '\n'));
}

void benchExtract(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/extract";
    fs::create_directories(work);
    const std::string source = work + "/big.img";
    const std::string archive = work + "/big.zip";
    const std::string out = work + "/out";
    if (!fs::exists(archive)) {
        makeBigFile(source, options.bigMiB);
        check(run({"zip", "-q", "-j", archive, source}).status == 0, "zip made the archive");
    }
    const auto clean = emptied(out);
    const Timing models = measure(options.repeat, clean,
                                  [&] { return run({self, "--run-models-extract", archive, "big.img", out}); }, true);
    const auto extracted = static_cast<std::uintmax_t>(options.bigMiB) << 20;
    check(fs::exists(out + "/big.img") && fs::file_size(out + "/big.img") == extracted,
          "the models extracted the whole entry");
    check(run({"cmp", "-s", source, out + "/big.img"}).status == 0, "the models extracted the entry's bytes");
    const Timing engine = measure(options.repeat, clean,
                                  [&] { return run({self, "--run-engine-extract", archive, "big.img", out}); }, true);
    const Timing unzip = measure(options.repeat, clean, [&] { return run({"unzip", "-q", "-o", archive, "-d", out}); });
    fs::remove_all(out);

    std::printf("extract  one entry of %d MiB\n", options.bigMiB);
    std::printf("  models %8.3f s (request %.3f s, %ld progress lines)   peak %s, %s over the open document%s\n",
                models.best, models.report.requestSeconds, models.report.progressLines,
                mib(models.report.peakKiB).c_str(), mib(models.report.peakKiB - models.report.baseKiB).c_str(),
                models.ok ? "" : "   (a run failed)");
    std::printf("  engine %8.3f s (extraction %.3f s)   ratio models/engine %.3f (request/extraction %.3f)%s\n",
                engine.best, engine.report.requestSeconds, models.best / engine.best,
                models.report.requestSeconds / engine.report.requestSeconds, engine.ok ? "" : "   (a run failed)");
    std::printf("  unzip  %8.3f s   ratio models/unzip %.3f%s\n", unzip.best, models.best / unzip.best,
                unzip.ok ? "" : "   (a run failed)");
    std::fflush(stdout);
}

void benchAdd(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/add";
    const std::string tree = work + "/tree";
    if (!fs::exists(tree))
        makeSmallTree(tree, options.small);
    const std::string ours = work + "/by-models.zip";
    const std::string theirs = work + "/by-zip.zip";
    const Timing models = measure(options.repeat, [&] { fs::remove(ours); },
                                  [&] { return run({self, "--run-models-add", ours, tree}); }, true);
    check(run({"unzip", "-tqq", ours}).status == 0, "unzip tests the archive the models made");
    const Timing zip = measure(options.repeat, [&] { fs::remove(theirs); },
                               [&] { return run({"zip", "-q", "-r", theirs, "."}, tree); });
    const Timing zipSynced = measure(options.repeat, [&] { fs::remove(theirs); },
                                     [&] { return run({"zip", "-q", "-r", theirs, "."}, tree, theirs); });

    std::printf("add      a tree of %d small files to a new archive (level 6)\n", options.small);
    std::printf("  models %8.3f s (request %.3f s)   %s members, %ju bytes   peak %s, %s over the open document%s\n",
                models.best, models.report.requestSeconds, countMembers(ours).c_str(), fs::file_size(ours),
                mib(models.report.peakKiB).c_str(), mib(models.report.peakKiB - models.report.baseKiB).c_str(),
                models.ok ? "" : "   (a run failed)");
    std::printf("  zip -r %8.3f s   %s members, %ju bytes   ratio models/zip %.3f%s\n", zip.best,
                countMembers(theirs).c_str(), fs::file_size(theirs), models.best / zip.best,
                zip.ok ? "" : "   (a run failed)");
    std::printf("  zip -r, then fsync %8.3f s   ratio models/(zip + fsync) %.3f\n", zipSynced.best,
                models.best / zipSynced.best);
    std::fflush(stdout);
}

void benchDelete(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/delete";
    fs::create_directories(work);
    const std::string original = work + "/large.zip";
    const std::string copy = work + "/edited.zip";
    std::string entry = "notes/31/note-8.txt";
    if (!fs::exists(original))
        entry = makeLargeArchive(original, options.bigMiB);
    const std::uintmax_t size = fs::file_size(original);
    auto fresh = [&] { fs::copy_file(original, copy, fs::copy_options::overwrite_existing); };
    const Timing models = measure(options.repeat, fresh,
                                  [&] { return run({self, "--run-models-delete", copy, entry}); }, true);
    check(run({"unzip", "-tqq", copy}).status == 0, "unzip tests the archive the models changed");
    const std::string left = countMembers(copy);
    const Timing zip = measure(options.repeat, fresh, [&] { return run({"zip", "-q", "-d", copy, entry}); });
    check(countMembers(copy) == left, "zip -d left as many members as the models");
    const Timing zipSynced = measure(options.repeat, fresh, [&] { return run({"zip", "-q", "-d", copy, entry}, {}, copy); });
    fs::remove(copy);

    std::printf("delete   one entry from the middle of an archive of %.0f MiB (%s members left)\n", size / 1048576.0,
                left.c_str());
    std::printf("  models %8.3f s (request %.3f s)   peak %s, %s over the open document%s\n", models.best,
                models.report.requestSeconds, mib(models.report.peakKiB).c_str(),
                mib(models.report.peakKiB - models.report.baseKiB).c_str(), models.ok ? "" : "   (a run failed)");
    std::printf("  zip -d %8.3f s   ratio models/zip %.3f%s\n", zip.best, models.best / zip.best,
                zip.ok ? "" : "   (a run failed)");
    std::printf("  zip -d, then fsync %8.3f s   ratio models/(zip + fsync) %.3f\n", zipSynced.best,
                models.best / zipSynced.best);
    std::fflush(stdout);
}

// The fastest of the peers that ran, for the ratio; 0 when none did.
struct Peer {
    const char* name;
    Timing timing;
};

double fastest(const std::vector<Peer>& peers)
{
    double best = 0;
    for (const Peer& peer : peers)
        if (peer.timing.ok && (best == 0 || peer.timing.best < best))
            best = peer.timing.best;
    return best;
}

bool have(const char* program)
{
    return run({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

void printPeers(const std::vector<Peer>& peers, double ours)
{
    for (const Peer& peer : peers)
        std::printf("  %-14s %8.3f s   ratio ours/peer %.3f%s\n", peer.name, peer.timing.best, ours / peer.timing.best,
                    peer.timing.ok ? "" : "   (a run failed)");
    const double best = fastest(peers);
    if (best > 0)
        std::printf("  ratio to the fastest single-threaded peer: %.3f\n", ours / best);
}

// Every entry extracted by each peer into a fresh folder.
std::vector<Peer> extractPeers(const Options& options, const std::string& archive, const std::string& out)
{
    const auto clean = emptied(out);
    std::vector<Peer> peers;
    const char* python = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])";
    if (have("python3"))
        peers.push_back({"python zipfile", measure(options.repeat, clean,
                                                   [&] { return run({"python3", "-c", python, archive, out}); })});
    if (have("unzip"))
        peers.push_back({"unzip -q", measure(options.repeat, clean,
                                             [&] { return run({"unzip", "-q", "-o", archive, "-d", out}); })});
    if (have("bsdtar"))
        peers.push_back({"bsdtar -x", measure(options.repeat, clean,
                                              [&] { return run({"bsdtar", "-xf", archive, "-C", out}); })});
    if (have("7z"))
        peers.push_back({"7z x -mmt=1", measure(options.repeat, clean, [&] {
                             return run({"7z", "x", "-mmt=1", "-y", "-bd", "-o" + out, archive});
                         })});
    fs::remove_all(out);
    return peers;
}

// Every entry extracted through the models (with their progress and status
// lines, or "quiet" without), then by the engine alone.
std::pair<Timing, Timing> timeExtractAll(const Options& options, const std::string& self, const std::string& archive,
                                         const std::string& out)
{
    const Timing models = measure(options.repeat, emptied(out),
                                  [&] { return run({self, "--run-models-extract-all", archive, out}); }, true);
    const Timing engine = measure(options.repeat, emptied(out),
                                  [&] { return run({self, "--run-engine-extract-all", archive, out}); }, true);
    return {models, engine};
}

void printModelsAndEngine(const char* what, const Timing& models, const Timing& engine, double entries)
{
    std::printf("  models %8.3f s (request %.3f s, %ld progress lines)   peak %s, %.0f B/entry over the open "
                "document%s\n",
                models.best, models.report.requestSeconds, models.report.progressLines,
                mib(models.report.peakKiB).c_str(), (models.report.peakKiB - models.report.baseKiB) * 1024.0 / entries,
                models.ok ? "" : "   (a run failed)");
    std::printf("  engine %8.3f s (%s %.3f s)   models over the engine alone: %+.1f %% (request %+.1f %%)%s\n",
                engine.best, what, engine.report.requestSeconds, (models.best / engine.best - 1) * 100,
                (models.report.requestSeconds / engine.report.requestSeconds - 1) * 100,
                engine.ok ? "" : "   (a run failed)");
}

void benchMany(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/many";
    const std::string tree = work + "/tree";
    const std::string archive = work + "/many.zip";
    const std::string out = work + "/out";
    if (!fs::exists(archive)) {
        makeSmallTree(tree, options.small);
        check(run({"zip", "-q", "-r", archive, "."}, tree).status == 0, "zip made the archive of small files");
        fs::remove_all(tree);
    }
    const auto [models, engine] = timeExtractAll(options, self, archive, out);
    const Timing quiet = measure(options.repeat, emptied(out),
                                 [&] { return run({self, "--run-models-extract-all", archive, out, "quiet"}); }, true);
    const std::vector<Peer> peers = extractPeers(options, archive, out);
    std::printf("many     all %d small files extracted\n", options.small);
    printModelsAndEngine("extraction", models, engine, options.small);
    std::printf("  models without progress or status lines %8.3f s (request %.3f s)   progress costs %+.1f %% "
                "(request %+.1f %%)%s\n",
                quiet.best, quiet.report.requestSeconds, (models.best / quiet.best - 1) * 100,
                (models.report.requestSeconds / quiet.report.requestSeconds - 1) * 100,
                quiet.ok ? "" : "   (a run failed)");
    printPeers(peers, models.best);
    std::fflush(stdout);
}

// Every entry of an archive of four big files, through the models, the
// engine alone and the peers: the big-file case of extracting everything.
void benchBigs(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/bigs";
    const std::string archive = work + "/bigs.zip";
    const std::string out = work + "/out";
    fs::create_directories(work);
    if (!fs::exists(archive)) {
        std::vector<std::string> zipArgs = {"zip", "-q", "-j", archive};
        for (int i = 1; i <= 4; ++i) {
            zipArgs.push_back(work + "/big-" + std::to_string(i) + ".img");
            makeBigFile(zipArgs.back(), options.bigMiB);
        }
        check(run(zipArgs).status == 0, "zip made the archive of big files");
        for (std::size_t i = 4; i < zipArgs.size(); ++i)
            fs::remove(zipArgs[i]);
    }
    const auto [models, engine] = timeExtractAll(options, self, archive, out);
    const std::vector<Peer> peers = extractPeers(options, archive, out);
    std::printf("bigs     all 4 entries of %d MiB extracted\n", options.bigMiB);
    printModelsAndEngine("extraction", models, engine, 4);
    printPeers(peers, models.best);
    std::fflush(stdout);
}

// An archive of `count` entries of a few bytes each, stored, in folders of
// 1,000, written by the engine.
void makeEntriesArchive(const std::string& path, int count)
{
    CZipArchive zip;
    try {
        zip.Open(path.c_str(), CZipArchive::zipCreate, 0);
        const std::time_t now = std::time(nullptr);
        for (int i = 0; i < count; ++i) {
            CZipFileHeader header;
            const std::string name = "d" + std::to_string(i / 1000) + "/file-" + std::to_string(i) + ".txt";
            header.SetFileName(name.c_str());
            zip.SetFileHeaderAttr(header, 0100644ul << 16);
            header.SetTime(now);
            const std::string data = std::to_string(i);
            if (!zip.OpenNewFile(header, 0) || !zip.WriteNewFile(data.data(), (unsigned long)data.size())
                || !zip.CloseNewFile())
                fail("cannot write " + path);
        }
        zip.Close();
    } catch (const CZipException& e) {
        fail("cannot write " + path + ": " + e.GetErrorDescription());
    }
}

void benchEntriesOpen(const Options& options, const std::string& self, const std::string& archive)
{
    const double entries = options.entries;
    const Timing open = measure(options.repeat, [] {}, [&] { return run({self, "--run-models-open", archive}); }, true);
    const Timing engineOpen =
        measure(options.repeat, [] {}, [&] { return run({self, "--run-engine-open", archive}); }, true);
    std::vector<Peer> listers;
    if (have("unzip"))
        listers.push_back({"unzip -l", measure(options.repeat, [] {}, [&] { return run({"unzip", "-l", archive}); })});
    if (have("7z"))
        listers.push_back({"7z l", measure(options.repeat, [] {}, [&] { return run({"7z", "l", archive}); })});
    if (have("bsdtar"))
        listers.push_back({"bsdtar -t", measure(options.repeat, [] {}, [&] { return run({"bsdtar", "-tf", archive}); })});
    std::printf(" open into the tree\n  models %8.3f s (in the process %.3f s)   peak %.0f B/entry over the start%s\n",
                open.best, open.report.requestSeconds,
                (open.report.peakKiB - open.report.baseKiB) * 1024.0 / entries, open.ok ? "" : "   (a run failed)");
    std::printf("  engine %8.3f s (in the process %.3f s)   peak %.0f B/entry over the start%s\n", engineOpen.best,
                engineOpen.report.requestSeconds, (engineOpen.report.peakKiB - engineOpen.report.baseKiB) * 1024.0 / entries,
                engineOpen.ok ? "" : "   (a run failed)");
    printPeers(listers, open.best);
    std::fflush(stdout);
}

void benchEntriesExtract(const Options& options, const std::string& self, const std::string& archive,
                         const std::string& out)
{
    const double entries = options.entries;
    const auto [models, engine] = timeExtractAll(options, self, archive, out);
    std::printf(" extract every entry\n");
    printModelsAndEngine("extraction", models, engine, entries);
    printPeers(extractPeers(options, archive, out), models.best);
    std::fflush(stdout);
}

void benchEntriesTest(const Options& options, const std::string& self, const std::string& archive)
{
    const double entries = options.entries;
    const Timing test = measure(options.repeat, [] {}, [&] { return run({self, "--run-engine-test", archive}); }, true);
    std::vector<Peer> testers;
    if (have("unzip"))
        testers.push_back({"unzip -tq", measure(options.repeat, [] {}, [&] { return run({"unzip", "-tq", archive}); })});
    if (have("7z"))
        testers.push_back(
            {"7z t -mmt=1", measure(options.repeat, [] {}, [&] { return run({"7z", "t", "-mmt=1", "-bd", archive}); })});
    std::printf(" test every entry\n  engine %8.3f s   peak %.0f B/entry%s\n", test.best,
                test.report.peakKiB * 1024.0 / entries, test.ok ? "" : "   (a run failed)");
    printPeers(testers, test.best);
    std::fflush(stdout);
}

void benchEntriesDelete(const Options& options, const std::string& self, const std::string& archive,
                        const std::string& copy)
{
    const double entries = options.entries;
    const std::string entry = "d" + std::to_string(options.entries / 2000) + "/file-" + std::to_string(options.entries / 2) + ".txt";
    auto fresh = [&] { fs::copy_file(archive, copy, fs::copy_options::overwrite_existing); };
    const Timing removed = measure(options.repeat, fresh, [&] { return run({self, "--run-models-delete", copy, entry}); }, true);
    check(removed.ok && run({"unzip", "-tqq", copy}).status == 0, "unzip tests the archive the models changed");
    std::vector<Peer> deleters;
    Timing zipSynced;
    if (have("zip")) {
        deleters.push_back({"zip -d", measure(options.repeat, fresh, [&] { return run({"zip", "-q", "-d", copy, entry}); })});
        zipSynced = measure(options.repeat, fresh, [&] { return run({"zip", "-q", "-d", copy, entry}, {}, copy); });
    }
    fs::remove(copy);
    std::printf(" delete one entry\n  models %8.3f s (request %.3f s)   peak %.0f B/entry, %.0f B/entry over the open "
                "document\n",
                removed.best, removed.report.requestSeconds, removed.report.peakKiB * 1024.0 / entries,
                (removed.report.peakKiB - removed.report.baseKiB) * 1024.0 / entries);
    printPeers(deleters, removed.best);
    if (!deleters.empty())
        std::printf("  zip -d, then fsync %8.3f s   ratio models/(zip + fsync) %.3f\n", zipSynced.best,
                    removed.best / zipSynced.best);
    std::fflush(stdout);
}

void benchEntries(const Options& options, const std::string& self)
{
    const std::string work = options.dir + "/entries";
    fs::create_directories(work);
    const std::string archive = work + "/entries.zip";
    const std::string copy = work + "/edited.zip";
    const std::string out = work + "/out";
    if (!fs::exists(archive))
        makeEntriesArchive(archive, options.entries);
    std::printf("entries  an archive of %d entries (%.0f MiB)\n", options.entries, fs::file_size(archive) / 1048576.0);
    if (wanted("entries-open"))
        benchEntriesOpen(options, self, archive);
    if (wanted("entries-extract"))
        benchEntriesExtract(options, self, archive, out);
    if (wanted("entries-test"))
        benchEntriesTest(options, self, archive);
    if (wanted("entries-delete"))
        benchEntriesDelete(options, self, archive, copy);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--run-models-", 13) == 0)
        return runModels(argv[1], argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run-engine-extract") == 0)
        return runEngineExtract(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run-engine-extract-all") == 0)
        return runEngineAll(true, argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run-engine-test") == 0)
        return runEngineAll(false, argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run-engine-open") == 0)
        return runEngineOpen(argc, argv);
    // --only is this program's own: the others are the shared options.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            onlyParts = argv[++i];
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    Options options;
    options.bigMiB = 256;
    if (!parseOptions(argc, argv, options))
        return 2;
    const bool madeDir = makeWorkFolder(options, "bench_zip_models");
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::printf("bench_zip_models: entry of %d MiB, %d small files, archive of about %d MiB; best of %d; in %s\n",
                options.bigMiB, options.small, 2 * options.bigMiB, options.repeat, options.dir.c_str());
    std::fflush(stdout);
    if (wanted("extract"))
        benchExtract(options, self);
    if (wanted("add"))
        benchAdd(options, self);
    if (wanted("delete"))
        benchDelete(options, self);
    if (wanted("bigs"))
        benchBigs(options, self);
    if (wanted("many"))
        benchMany(options, self);
    if (wanted("entries"))
        benchEntries(options, self);
    if (!options.keep) {
        for (const char* made : {"extract", "add", "delete", "bigs", "many", "entries"})
            fs::remove_all(options.dir + "/" + made);
        if (madeDir)
            fs::remove_all(options.dir);
    }
    return 0;
}
