// Every family beside its peers, in one run: each row times one thing a user
// does through the window's path (a document opened on the archive, each
// request on a worker thread while the main thread serves the
// notifications) against the peers doing the same on the same files.
//
//   bench_rows [--dir FOLDER] [--keep] [--rounds N] [--only ROW,ROW...]
//              [--entries E] [--small S] [--sit-entries N] [--big-mib M]
//              [--one-gib-mib M] [--gz-mib M] [--sit-lzw-mib M] [--rar-entries N]
//              [--deep-entries N]
//
// ROWs: startup, tar-open-big, tar-open-many, tar-extract, tar-extract-many,
// tar-z-extract, tar-extract-deep, tar-create, tar-add, tar-delete, gz-decompress,
// bz2-decompress, Z-decompress, sit-open,
// sit-extract-lzw, zip-add, zip-test, zip-open, zip-extract, rar-extract-flat,
// dmg-list-iso, dmg-extract-iso, dmg-extract-iso-big, dmg-extract-iso-empty,
// dmg-extract-udzo, dmg-make-iso, dmg-convert (all by default). The
// disk-image rows use --small files and a folder of --one-gib-mib MiB;
// zip-open takes --entries entries; zip-extract takes a tenth of --entries
// and --entries, and tells the memory of each program too; rar-extract-flat
// takes --rar-entries empty files in one folder; tar-extract-deep takes
// --deep-entries small files down chains of folders 64 names deep.
//
// An earlier build beside ours, in the same interleaved rounds (no peer: the
// ratio leaves it out): HALCYON_BENCH_BEFORE names its bench_rows, or
// HALCYON_BENCH_BEFORE_PROGRAM its program, whose build's bench/bench_rows
// is then taken. Every extraction, decompression and opening row runs it
// where it is given; the start-up row runs its program.
//
// Each round runs ours and every peer once, alternating who goes first; a row
// shows each one's median and spread (lowest to highest) over the rounds and
// the ratio of our median to the fastest single-threaded peer's. Every time
// is a whole process from start to exit. Our side is this program again in a
// child process (--ours VERB ...), linked and started as the program is: it
// makes what main() makes (the application object, the single-instance
// claim, the controller, the main menu shown), opens the archive as a start
// with it as argument does, waits until the window shows the listing, fonts
// and all, then runs the request as the window does. Beside its whole run
// stands its time inside the process, from after the loader to the end of
// the work. The start-up row runs the program itself. Pin the run to one
// core for steady figures, children included: taskset -c 3 bench_rows ...
// (the rows that give ours two cores then give it that one core too).

#include "FontCatalogWarmUp.h"
#include "HCApplication.h"
#include "HCDiskModel.h"
#include "HCDocController.h"
#include "HCDocument.h"
#include "HCIconCache.h"
#include "HCModelNotifications.h"
#include "HCTarDiskModel.h"
#include "HCPrefsModel.h"
#include "HCTreeModel.h"
#include "MainMenu.h"
#include "NotificationCenter.h"
#include "SingleInstance.h"
#include "ZipArchive.h"
#include "../BenchProcStatus.h"
#include "../BenchWorker.h"
#include "HCDmgToolRunner.h"
#include "../BenchZipWriter.h"
#include "../rar/BenchRarWriter.h"
#include "../stuffit/BenchSitWriter.h"
#include "../tar/BenchTarWriter.h"
#include "../zip/BenchData.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- our side, in the child ----------------------------------------------------------

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "bench_rows: %s\n", message.c_str());
    std::exit(1);
}

long minorFaults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Pages first touched cost far more than most of the work on some machines.
long faultsAtStart = 0;

// What a child prints: seconds of the work, then a number of its own (entries
// or progress lines), peak and resident KiB over its start, and the page
// faults taken during the work.
void report(double seconds, long long count, long base)
{
    std::printf("%.4f %lld %ld %ld %ld\n", seconds, count, statusKiB("VmHWM:") - base, statusKiB("VmRSS:") - base,
                minorFaults() - faultsAtStart);
}

// Runs the request on a worker while this thread serves the models and the
// window, as the window does; answers the progress lines posted.
long serveRequest(HCDocument& document, const std::function<void(HCTreeModel*)>& request)
{
    std::atomic<long> lines{0};
    QObject observer;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification, document.diskModel(),
                       [&](const Notification&) { ++lines; });
    center.addObserver(&observer, HCDiskModelFileIOErrorNotification, document.diskModel(), [](const Notification& note) {
        die(note.userInfo.value("description").toString().toStdString());
    });
    runOnWorker([&] { request(document.treeModel()); });
    QCoreApplication::processEvents();
    return lines;
}

QStringList childrenOf(const QString& folder)
{
    QStringList paths;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        paths << folder + u'/' + name;
    return paths;
}

// The node of a path, found folder by folder as the window finds it.
VFNode* findNode(VFNode* root, const QString& path)
{
    VFNode* node = root;
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        VFNode* next = nullptr;
        for (int i = 0; node && i < node->numberOfChildren() && !next; ++i)
            if (HCRecord(node->childAtIndex(i))->nameView() == name)
                next = node->childAtIndex(i);
        node = next;
    }
    return node;
}

// Set once a view of an archive window has painted rows: the listing is on
// the screen.
class ListingShown : public QObject {
public:
    bool shown = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (shown || event->type() != QEvent::Paint)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* view = widget ? qobject_cast<QAbstractItemView*>(widget->parentWidget()) : nullptr;
        shown = view && view->viewport() == widget && view->isVisible() && view->model()
                && view->model()->rowCount(view->rootIndex()) > 0;
        return false;
    }
};

// The application as the program's main() makes it, in its order: the
// single-instance claim (under a name of the bench's own, so that a running
// Halcyon never takes the files), the application and document controller,
// the main menu shown. Its preferences and support folder are the bench's
// own, beside the archives.
class UserApplication {
public:
    UserApplication()
    {
        QApplication::setApplicationName("Halcyon");
        QApplication::setOrganizationDomain("vantor.com");
        m_instance.claimOrHandOver({});
        m_app.setDelegate(&m_controller);
        m_controller.setMainMenu(&m_menu);
        m_controller.awakeFromNib();
        m_menu.show();
    }
    // As the Quit command does first: the index of the icons this run made
    // is written, so the next run reads them as a user's next start does.
    ~UserApplication() { m_controller.iconCache()->writeIndexIfChanged(); }
    HCDocController& controller() { return m_controller; }
    // Opens the file as a start with it as argument does, and serves the
    // events until its window shows the listing.
    HCDocument* launchWith(const QString& path)
    {
        ListingShown shown;
        qApp->installEventFilter(&shown);
        m_app.finishLaunching({path});
        auto* document = qobject_cast<HCDocument*>(m_controller.documents().value(0));
        if (!document)
            die("cannot open " + path.toStdString());
        QElapsedTimer bound;
        bound.start();
        while (!shown.shown && bound.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        qApp->removeEventFilter(&shown);
        if (!shown.shown)
            die("the listing of " + path.toStdString() + " was never shown");
        return document;
    }

private:
    SingleInstance m_instance{"com.vantor.HalcyonBench", "/com/vantor/HalcyonBench"};
    HCApplication m_app;
    HCDocController m_controller;
    MainMenu m_menu;
};

// The child's own preferences and support folder, beside the archive: the
// user's are never read or changed.
void keepSettingsBeside(const QString& archive)
{
    const QString base = QFileInfo(archive).absolutePath() + "/ours-home";
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString folder = base + "/" + QString::fromLatin1(name).section('_', 1, 1).toLower();
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
}

int ours(int argc, char** argv)
{
    // The clock starts before anything the program does after it has been
    // loaded: the application object, its fonts and its windows count.
    QElapsedTimer timer;
    timer.start();
    auto seconds = [&] { return double(timer.nsecsElapsed()) / 1e9; };
    auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    const std::string verb = argv[2];
    keepSettingsBeside(verb == "zip-test" ? arg(3) : arg(4));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    FontCatalogWarmUp fonts;
    QApplication qt(qtArgc, argv);
    UserApplication user;
    QCoreApplication::processEvents();
    // Memory and page faults count from the running application on, as
    // before: what an archive adds to it.
    const long base = statusKiB("VmRSS:");
    faultsAtStart = minorFaults();
    if (verb == "open") {  // TYPE ARCHIVE: until the window shows the listing
        HCDocument* document = user.launchWith(arg(4));
        report(seconds(), document->diskModel()->numberOfEntries(), base);
        return 0;
    }
    if (verb == "extract") {  // TYPE ARCHIVE DESTINATION [quiet]
        HCDocument* document = user.launchWith(arg(4));
        document->diskModel()->setWorkerReportsEnabled(arg(6) != "quiet");
        const QList<VFNodePtr> nodes = document->treeModel()->root()->children();
        const long lines = serveRequest(*document, [&](HCTreeModel* tree) { tree->extractNodesToDestination(nodes, arg(5)); });
        report(seconds(), lines, base);
        return 0;
    }
    if (verb == "extract-memory") {  // TYPE ARCHIVE DESTINATION: the count is what the open left held, in KiB
        HCDocument* document = user.launchWith(arg(4));
        const long opened = statusKiB("VmRSS:") - base;
        const QList<VFNodePtr> nodes = document->treeModel()->root()->children();
        serveRequest(*document, [&](HCTreeModel* tree) { tree->extractNodesToDestination(nodes, arg(5)); });
        report(seconds(), opened, base);
        return 0;
    }
    if (verb == "create") {  // TYPE ARCHIVE FOLDER [LEVEL]
        HCDocument document;
        document.setFileType(arg(3));
        document.setArchiveParameters({});
        if (!document.writeToFile(arg(4), arg(3)))
            die("cannot create " + arg(4).toStdString());
        document.setFileName(arg(4));
        if (!arg(6).isEmpty())
            document.setFileParameters({{HCCompressionLevelKey, arg(6).toInt()}});
        const HCInsertParams params{childrenOf(arg(5)), VFNodePtr(document.treeModel()->root()), false};
        const long lines = serveRequest(document, [&](HCTreeModel* tree) { tree->insertChildrenWithParams(params); });
        report(seconds(), lines, base);
        return 0;
    }
    if (verb == "add") {  // TYPE ARCHIVE FILE: the opening and the add
        HCDocument* document = user.launchWith(arg(4));
        const HCInsertParams params{{arg(5)}, VFNodePtr(document->treeModel()->root()), false};
        const long lines = serveRequest(*document, [&](HCTreeModel* tree) { tree->insertChildrenWithParams(params); });
        report(seconds(), lines, base);
        return 0;
    }
    if (verb == "delete") {  // TYPE ARCHIVE ENTRY: the request alone, the document being open
        HCDocument* document = user.launchWith(arg(4));
        VFNodePtr node(findNode(document->treeModel()->root(), arg(5)));
        if (!node)
            die("no entry " + arg(5).toStdString());
        timer.restart();
        const long lines = serveRequest(*document, [&](HCTreeModel* tree) { tree->deleteNodes({node}); });
        report(seconds(), lines, base);
        return 0;
    }
    if (verb == "decompress") {  // TYPE FILE FOLDER: the opening of a compressed file, which decompresses it
        HCTarDiskModel::decompressQuestion() = [](const QString&) { return true; };
        HCTarDiskModel::decompressDestinationQuestion() = [folder = arg(5)](const QString&) { return folder; };
        HCTarDiskModel::singleFileAlert() = [](const QString& title, const QString& text) {
            die((title + ": " + text).toStdString());
        };
        auto* document = new HCDocument;
        QPointer<HCDocument> guard(document);
        document->setFileName(arg(4));
        document->setFileType(arg(3));
        if (!document->readFromFile(arg(4), arg(3)))
            die("cannot open " + arg(4).toStdString());
        while (guard) {
            QEventLoop round;
            QTimer::singleShot(5, &round, &QEventLoop::quit);
            round.exec();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        report(seconds(), 0, base);
        return 0;
    }
    if (verb == "dmg-open" || verb == "dmg-extract") {  // TYPE IMAGE [DESTINATION]: read-only, as the window opens it
        // As for a user who chose to open images read-only.
        user.controller().preferences()->setOpenDMGAsReadOnly(HCOpenReadOnlyTag);
        HCDocument* document = user.launchWith(arg(4));
        long lines = 0;
        if (verb == "dmg-extract") {
            const QList<VFNodePtr> nodes = document->treeModel()->root()->children();
            lines = serveRequest(*document, [&](HCTreeModel* tree) { tree->extractNodesToDestination(nodes, arg(5)); });
        }
        report(seconds(), verb == "dmg-open" ? document->diskModel()->numberOfEntries() : lines, base);
        return 0;
    }
    if (verb == "zip-test") {  // ARCHIVE: the engine alone tests every entry
        try {
            CZipArchive zip;
            zip.Open(argv[3], CZipArchive::zipOpenToTest);
            if (!zip.TestAllFiles())
                die("an entry fails its test");
            zip.Close();
        } catch (const CZipException& e) {
            die(e.GetErrorDescription());
        }
        report(seconds(), 0, base);
        return 0;
    }
    return 2;
}

// ---- the measurements -----------------------------------------------------------------

struct Run {
    double seconds = -1;    // from start to exit: what the user waits for, and the ratio
    double inProcess = -1;  // ours only: inside the process, as the child reports it
    long long count = 0;
    long peakKiB = 0;
    long heldKiB = 0;
    bool ok = false;
};

Run spawn(const std::vector<std::string>& argv, const std::string& cwd = {}, const std::string& out = {},
          const std::vector<std::string>& environment = {})
{
    const std::string capture = out.empty() ? fs::temp_directory_path().string() + "/bench_rows-out-" + std::to_string(::getpid()) : out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // What the program started may need of the moment it was started.
    const std::string started = "HALCYON_PROBE_START=" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                            start.time_since_epoch()).count());
    envp.insert(envp.end() - 1, const_cast<char*>(started.c_str()));
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (out.empty()) {
        std::ifstream in(capture);
        std::stringstream text;
        text << in.rdbuf();
        double seconds = 0;
        if (run.ok && (text >> seconds >> run.count >> run.peakKiB >> run.heldKiB))
            run.inProcess = seconds;
        std::remove(capture.c_str());
    }
    return run;
}

struct Contender {
    std::string name;
    bool single = true;  // single-threaded: counts for the ratio
    std::function<void()> prepare;
    std::function<Run()> run;
    std::vector<Run> runs;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Settings {
    std::string dir;
    std::string self;
    int rounds = 5;
    int entries = 1000000;
    int small = 20000;
    int sitEntries = 100000;
    int bigMiB = 512;
    int oneGiBMiB = 1024;
    int gzMiB = 1024;
    int sitLzwMiB = 128;
    int rarEntries = 100000;
    int deepEntries = 100000;
    bool keep = false;
    std::set<std::string> only;
    bool wanted(const std::string& row) const { return only.empty() || only.count(row); }
};

// Interleaved rounds; prints the row. `ours` is the first contender. Answers
// our median over the fastest single-threaded peer's.
double measureRow(const Settings& settings, const std::string& row, std::vector<Contender>& contenders,
                  const std::string& note = {})
{
    for (int round = 0; round < settings.rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(round % 2 ? contenders.size() - 1 - k : k)];
            if (c.prepare)
                c.prepare();
            c.runs.push_back(c.run());
        }
    }
    auto stats = [](const Contender& c, double* low, double* high, bool* ok) {
        std::vector<double> times;
        *ok = true;
        for (const Run& r : c.runs) {
            *ok = *ok && r.ok;
            if (r.ok)
                times.push_back(r.seconds);
        }
        *low = times.empty() ? -1 : *std::min_element(times.begin(), times.end());
        *high = times.empty() ? -1 : *std::max_element(times.begin(), times.end());
        return median(times);
    };
    double fastest = -1;
    for (std::size_t k = 1; k < contenders.size(); ++k) {
        double low, high;
        bool ok;
        const double m = stats(contenders[k], &low, &high, &ok);
        if (contenders[k].single && ok && m > 0 && (fastest < 0 || m < fastest))
            fastest = m;
    }
    std::printf("%s%s\n", row.c_str(), note.empty() ? "" : ("  (" + note + ")").c_str());
    double ratio = -1;
    for (std::size_t k = 0; k < contenders.size(); ++k) {
        double low, high;
        bool ok;
        const double m = stats(contenders[k], &low, &high, &ok);
        std::printf("  %-48s %9.3f s  [%.3f - %.3f]", contenders[k].name.c_str(), m, low, high);
        if (k == 0) {
            ratio = fastest > 0 ? m / fastest : -1;
            std::printf("  ratio %5.2f", ratio);
            // Beside it, ours inside the process: from after the loader to the end of the work.
            std::vector<double> inside;
            for (const Run& r : contenders[0].runs)
                if (r.ok && r.inProcess >= 0)
                    inside.push_back(r.inProcess);
            const double w = median(inside);
            if (w > 0)
                std::printf("  in-process %.3f s, ratio %5.2f", w, fastest > 0 ? w / fastest : -1);
        } else if (contenders[0].runs.size() && m > 0) {
            double l0, h0;
            bool ok0;
            std::printf("  ours/this %5.2f", stats(contenders[0], &l0, &h0, &ok0) / m);
        }
        if (!contenders[k].single)
            std::printf("  (not single-threaded)");
        if (!ok)
            std::printf("  (a run failed)");
        std::printf("\n");
    }
    std::fflush(stdout);
    return ratio;
}

Contender oursRun(const Settings& s, const std::string& name, std::vector<std::string> args,
                  std::function<void()> prepare = {})
{
    args.insert(args.begin(), {s.self, "--ours"});
    return {name, true, std::move(prepare), [args] { return spawn(args); }, {}};
}

Contender peerRun(const std::string& name, std::vector<std::string> args, const std::string& cwd = {},
                  std::function<void()> prepare = {}, bool single = true, const std::string& out = "/dev/null")
{
    return {name, single, std::move(prepare), [args, cwd, out] { return spawn(args, cwd, out); }, {}};
}

bool have(const std::string& program)
{
    return spawn({"sh", "-c", "command -v " + program}, {}, "/dev/null").ok;
}

void emptied(const std::string& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void printMemory(const Contender& ours, long long entries)
{
    long peak = 0;
    long held = 0;
    for (const Run& r : ours.runs) {
        peak = std::max(peak, r.peakKiB);
        held = std::max(held, r.heldKiB);
    }
    if (entries > 0)
        std::printf("  %lld entries: %.0f B/entry held after the opening, %.0f B/entry at the peak\n", entries,
                    held * 1024.0 / double(entries), peak * 1024.0 / double(entries));
}

// The earlier build's bench_rows, or "" where none is given: HALCYON_BENCH_BEFORE,
// else the one its build made beside the program HALCYON_BENCH_BEFORE_PROGRAM
// names (build/app/halcyon gives build/bench/bench_rows).
std::string beforeRows()
{
    if (const char* rows = std::getenv("HALCYON_BENCH_BEFORE"); rows && *rows)
        return rows;
    const char* program = std::getenv("HALCYON_BENCH_BEFORE_PROGRAM");
    if (!program || !*program)
        return {};
    const fs::path beside = fs::path(program).parent_path().parent_path() / "bench" / "bench_rows";
    if (!fs::exists(beside))
        die("HALCYON_BENCH_BEFORE_PROGRAM: no " + beside.string() + " beside it; name it in HALCYON_BENCH_BEFORE");
    return beside.string();
}

// ---- the rows ---------------------------------------------------------------------------

void addOursBefore(std::vector<Contender>& c, const std::vector<std::string>& args, std::function<void()> prepare);

// The tar of --entries small files.
std::string manyEntriesTar(const Settings& s)
{
    const std::string many = s.dir + "/many-" + std::to_string(s.entries) + ".tar";
    if (!fs::exists(many))
        benchtar::writeSmallFiles(QString::fromStdString(many), s.entries, false);
    return many;
}

void tarOpenRows(const Settings& s)
{
    if (s.wanted("tar-open-big")) {
        const std::string big = s.dir + "/big-" + std::to_string(s.bigMiB) + ".tar";
        if (!fs::exists(big)) {
            benchtar::TarWriter writer(QString::fromStdString(big), false, true);
            for (int i = 0; i < 4; ++i)
                writer.add("large-" + std::to_string(i) + ".bin", '0', (unsigned long long)s.bigMiB << 20);
        }
        std::vector<Contender> c{oursRun(s, "ours", {"open", HCTarArchiveType.toStdString(), big}),
                                 peerRun("tar -tf", {"tar", "-tf", big}), peerRun("bsdtar -tf", {"bsdtar", "-tf", big})};
        addOursBefore(c, {"open", HCTarArchiveType.toStdString(), big}, {});
        measureRow(s, "open a plain tar of 4 x " + std::to_string(s.bigMiB) + " MiB", c);
    }
    if (s.wanted("tar-open-many")) {
        const std::string many = manyEntriesTar(s);
        std::vector<Contender> c{oursRun(s, "ours", {"open", HCTarArchiveType.toStdString(), many}),
                                 peerRun("tar -tf", {"tar", "-tf", many}), peerRun("bsdtar -tf", {"bsdtar", "-tf", many})};
        addOursBefore(c, {"open", HCTarArchiveType.toStdString(), many}, {});
        measureRow(s, "open a tar of " + std::to_string(s.entries) + " entries", c);
        printMemory(c[0], c[0].runs.empty() ? 0 : c[0].runs.front().count);
        const std::string gz = many + ".gz";
        if (!fs::exists(gz))
            benchtar::writeSmallFiles(QString::fromStdString(gz), s.entries, true);
        std::vector<Contender> z{oursRun(s, "ours", {"open", HCGzipCompressedFileType.toStdString(), gz}),
                                 peerRun("tar -tzf (gzip in a 2nd process)", {"tar", "-tzf", gz}),
                                 peerRun("bsdtar -tf", {"bsdtar", "-tf", gz})};
        addOursBefore(z, {"open", HCGzipCompressedFileType.toStdString(), gz}, {});
        measureRow(s, "open a tar.gz of " + std::to_string(s.entries) + " entries", z);
        printMemory(z[0], z[0].runs.empty() ? 0 : z[0].runs.front().count);
    }
}


// Where the --small files lie as a folder tree.
std::string smallTree(const Settings& s)
{
    return s.dir + "/small-tree-" + std::to_string(s.small);
}

// The small files as a plain tar and in the three compressed kinds, and as a
// folder tree (what GNU tar extracts of them).
std::string smallFiles(const Settings& s)
{
    const std::string plain = s.dir + "/small-" + std::to_string(s.small) + ".tar";
    const std::string tree = smallTree(s);
    if (!fs::exists(plain))
        benchtar::writeSmallFiles(QString::fromStdString(plain), s.small, false);
    const struct {
        const char* ext;
        const char* command;
    } kinds[] = {{".gz", "gzip -6 -c"}, {".Z", "compress -c"}, {".bz2", "bzip2 -9 -c"}};
    for (const auto& k : kinds)
        if (!fs::exists(plain + k.ext))
            spawn({"sh", "-c", std::string(k.command) + " '" + plain + "' > '" + plain + k.ext + "'"}, {}, "/dev/null");
    if (!fs::exists(tree)) {
        fs::create_directories(tree);
        spawn({"tar", "-xf", plain, "-C", tree}, {}, "/dev/null");
    }
    return plain;
}

void tarExtractRows(const Settings& s)
{
    const std::string plain = smallFiles(s);
    const std::string out = s.dir + "/out";
    const struct {
        const char* ext;
        QString type;
        const char* flag;
        const char* helper;
    } kinds[] = {{"", HCTarArchiveType, "", nullptr},
                 {".gz", HCGzipCompressedFileType, "-z", "gzip"},
                 {".Z", HCUnixCompressedFileType, "-Z", "compress"},
                 {".bz2", HCBzip2CompressedFileType, "-j", "bzip2"}};
    for (const auto& k : kinds) {
        const std::string archive = plain + k.ext;
        auto clean = [out] { emptied(out); };
        std::vector<std::string> gnu = {"tar", "-xf", archive, "-C", out};
        if (*k.flag)
            gnu.insert(gnu.begin() + 1, k.flag);
        const std::string gnuName = std::string("tar -x") + (*k.flag ? k.flag + 1 : "") + "f"
                                    + (k.helper ? std::string(" (") + k.helper + " in a 2nd process)" : "");
        std::vector<Contender> c{oursRun(s, "ours (open + extract all)", {"extract", k.type.toStdString(), archive, out}, clean),
                                 oursRun(s, "ours without progress or status", {"extract", k.type.toStdString(), archive, out, "quiet"}, clean),
                                 peerRun(gnuName, gnu, {}, clean),
                                 peerRun("bsdtar -xf", {"bsdtar", "-xf", archive, "-C", out}, {}, clean)};
        // The second of ours is no peer: it shows what progress and status cost.
        c[1].single = false;
        addOursBefore(c, {"extract", k.type.toStdString(), archive, out}, clean);
        measureRow(s, "extract " + std::to_string(s.small) + " small files from a tar" + k.ext, c);
    }
    fs::remove_all(out);
}

// The cores a pinned row gives ours (two) and a peer (one): of three or more this process may
// use, the last three, the peer on a core of its own; of two, the peer on the second.
std::pair<std::string, std::string> pinnedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    if (cpus.empty())
        return {"0", "0"};
    // Pinned to one core: everything stays on it.
    if (cpus.size() == 1)
        return {std::to_string(cpus[0]), std::to_string(cpus[0])};
    const std::string last = std::to_string(cpus.back());
    if (cpus.size() == 2)
        return {std::to_string(cpus[0]) + "," + last, last};
    return {std::to_string(cpus[cpus.size() - 3]) + "," + std::to_string(cpus[cpus.size() - 2]), last};
}

// Extraction as the speed report measures it: ours on two cores, each peer on one (GNU tar's
// decompressing child with it), whole process and in-process, interleaved. The plain tar holds
// ten times --small files (200,000 by default); the .Z the --small files; the deep tree
// --deep-entries files down chains of folders, the deepest 64 names down.
void tarPinnedExtractRows(const Settings& s)
{
    const auto [two, one] = pinnedCores();
    const std::string out = s.dir + "/out";
    auto clean = [out] { emptied(out); };
    auto pinned = [](const std::string& cores, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"taskset", "-c", cores});
        return argv;
    };
    struct Row {
        const char* name;
        std::string archive;
        QString type;
        const char* flag;
        std::string what;
    };
    std::vector<Row> rows;
    if (s.wanted("tar-extract-many")) {
        const std::string many = s.dir + "/many-small-" + std::to_string(10 * s.small) + ".tar";
        if (!fs::exists(many))
            benchtar::writeSmallFiles(QString::fromStdString(many), 10 * s.small, false);
        rows.push_back({"tar-extract-many", many, HCTarArchiveType, "", std::to_string(10 * s.small) + " small files from a tar"});
    }
    if (s.wanted("tar-z-extract"))
        rows.push_back({"tar-z-extract", smallFiles(s) + ".Z", HCUnixCompressedFileType, "-Z",
                        std::to_string(s.small) + " small files from a tar.Z"});
    if (s.wanted("tar-extract-deep")) {
        constexpr int kDepth = 64;
        const std::string deep = s.dir + "/deep-" + std::to_string(s.deepEntries) + ".tar";
        if (!fs::exists(deep))
            benchtar::writeDeepTree(QString::fromStdString(deep), s.deepEntries, kDepth);
        rows.push_back({"tar-extract-deep", deep, HCTarArchiveType, "",
                        std::to_string(s.deepEntries) + " small files from a tar of a tree " + std::to_string(kDepth)
                            + " deep"});
    }
    // Nothing asked: the folder of the extractions is not touched.
    if (rows.empty())
        return;
    for (const Row& r : rows) {
        std::vector<std::string> gnu = {"tar", "-xf", r.archive, "-C", out};
        if (*r.flag)
            gnu.insert(gnu.begin() + 1, r.flag);
        Contender ours = oursRun(s, "ours (open + extract all), 2 cores", {"extract", r.type.toStdString(), r.archive, out}, clean);
        std::vector<std::string> oursArgv = pinned(two, {s.self, "--ours", "extract", r.type.toStdString(), r.archive, out});
        ours.run = [oursArgv] { return spawn(oursArgv); };
        std::vector<Contender> c{ours, peerRun(std::string("tar -x") + (*r.flag ? r.flag + 1 : "") + "f, 1 core", pinned(one, gnu), {}, clean),
                                 peerRun("bsdtar -xf, 1 core", pinned(one, {"bsdtar", "-xf", r.archive, "-C", out}), {}, clean)};
        // An earlier build on the same two cores, when asked for; no peer.
        if (const std::string before = beforeRows(); !before.empty()) {
            const std::vector<std::string> argv = pinned(two, {before, "--ours", "extract", r.type.toStdString(), r.archive, out});
            c.push_back({"ours before (" + before + "), 2 cores", false, clean, [argv] { return spawn(argv); }, {}});
        }
        measureRow(s, std::string(r.name) + ": extract " + r.what, c);
    }
    fs::remove_all(out);
}

void tarCreateRow(const Settings& s)
{
    smallFiles(s);
    const std::string tree = smallTree(s);
    const std::string archive = s.dir + "/created.tar";
    auto clean = [archive] { fs::remove(archive); };
    std::vector<Contender> c{oursRun(s, "ours", {"create", HCTarArchiveType.toStdString(), archive, tree}, clean),
                             peerRun("tar -cf", {"tar", "-cf", archive, "."}, tree, clean),
                             peerRun("bsdtar -cf", {"bsdtar", "-cf", archive, "."}, tree, clean)};
    measureRow(s, "create a tar of " + std::to_string(s.small) + " small files", c);
    fs::remove(archive);
}

// One file of the size asked, of words, as a tar.
std::string oneLargeTar(const Settings& s)
{
    const std::string archive = s.dir + "/one-" + std::to_string(s.oneGiBMiB) + ".tar";
    if (fs::exists(archive))
        return archive;
    benchdata::Random random(5);
    std::string block;
    const std::string data = s.dir + "/one.bin";
    {
        std::ofstream out(data, std::ios::binary);
        for (int m = 0; m < s.oneGiBMiB; ++m) {
            benchdata::fillText(block, 1 << 20, random);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    spawn({"tar", "-cf", archive, "one.bin"}, s.dir, "/dev/null");
    fs::remove(data);
    return archive;
}

void tarAddRow(const Settings& s)
{
    const std::string original = oneLargeTar(s);
    const std::string mine = s.dir + "/add-ours.tar";
    const std::string theirs = s.dir + "/add-peer.tar";
    fs::copy_file(original, mine, fs::copy_options::overwrite_existing);
    fs::copy_file(original, theirs, fs::copy_options::overwrite_existing);
    const std::string addFolder = s.dir + "/add-items";
    fs::create_directories(addFolder);
    // A new name each time: a name already there would ask to replace it.
    auto item = [addFolder](const std::string& who) {
        static int counter = 0;
        const std::string path = addFolder + "/" + who + "-" + std::to_string(++counter) + ".txt";
        std::ofstream(path) << "a file added to a large archive\n";
        return path;
    };
    std::string next;
    std::vector<Contender> c;
    c.push_back({"ours (open + add, flushed before the rename)", true, [&] { next = item("ours"); },
                 [&] { return spawn({s.self, "--ours", "add", HCTarArchiveType.toStdString(), mine, next}); }, {}});
    c.push_back({"tar -rf", true, [&] { next = item("gnu"); },
                 [&] { return spawn({"tar", "-rf", theirs, next}, {}, "/dev/null"); }, {}});
    c.push_back({"tar -rf, then sync of the archive", true, [&] { next = item("gnusync"); },
                 [&] { return spawn({"sh", "-c", "tar -rf \"$0\" \"$1\" && sync \"$0\"", theirs, next}, {}, "/dev/null"); }, {}});
    c.push_back({"copy, tar -rf, sync, rename (our way)", true, [&] { next = item("gnucopy"); },
                 [&] {
                     return spawn({"sh", "-c", "cp \"$0\" \"$0.new\" && tar -rf \"$0.new\" \"$1\" && sync \"$0.new\" && mv \"$0.new\" \"$0\"",
                                   theirs, next}, {}, "/dev/null");
                 }, {}});
    measureRow(s, "add one file to a tar of " + std::to_string(s.oneGiBMiB) + " MiB", c,
               "ours rewrites through a copy flushed to disk before it replaces the archive; tar -r writes in place");
    fs::remove(mine);
    fs::remove(theirs);
    fs::remove_all(addFolder);
}

void tarDeleteRow(const Settings& s)
{
    const std::string many = manyEntriesTar(s);
    const std::string mine = s.dir + "/delete-ours.tar";
    const std::string theirs = s.dir + "/delete-peer.tar";
    fs::copy_file(many, mine, fs::copy_options::overwrite_existing);
    fs::copy_file(many, theirs, fs::copy_options::overwrite_existing);
    // A different entry each time, from the middle of the archive on.
    auto entry = [&s](int k) {
        const int i = s.entries / 2 + k;
        char name[48];
        std::snprintf(name, sizeof name, "source_file_%07d.txt", i);
        return "project-" + std::to_string(i / 10000) + "/module_" + std::to_string((i / 100) % 100) + "/" + name;
    };
    int counter = 0;
    std::string next;
    auto pick = [&] { next = entry(counter++); };
    std::vector<Contender> c;
    c.push_back({"ours (the request, flushed before the rename)", true, pick,
                 [&] { return spawn({s.self, "--ours", "delete", HCTarArchiveType.toStdString(), mine, next}); }, {}});
    c.push_back({"tar --delete", true, pick, [&] { return spawn({"tar", "--delete", "-f", theirs, next}, {}, "/dev/null"); }, {}});
    c.push_back({"tar --delete, then sync of the archive", true, pick,
                 [&] { return spawn({"sh", "-c", "tar --delete -f \"$0\" \"$1\" && sync \"$0\"", theirs, next}, {}, "/dev/null"); }, {}});
    measureRow(s, "delete one entry of a tar of " + std::to_string(s.entries) + " entries", c,
               "ours rewrites through a copy flushed to disk before it replaces the archive; tar --delete works in place");
    fs::remove(mine);
    fs::remove(theirs);
}

// A single compressed file of --gz-mib MiB of text, decompressed by opening it (the opening reads
// its start, finds no tar archive and decompresses it: each byte decoded once), beside the
// kind's own decompressor.
void singleFileRows(const Settings& s)
{
    struct Codec {
        const char* row;
        QString type;
        const char* extension;
        std::vector<std::string> compress;
        std::vector<std::vector<std::string>> peers;  // the first single-threaded; pigz is not
    };
    const std::vector<Codec> codecs{
        {"gz-decompress", HCGzipCompressedFileType, "gz", {"gzip", "-6", "-c"}, {{"gzip", "-dc"}, {"pigz", "-p1", "-dc"}}},
        {"bz2-decompress", HCBzip2CompressedFileType, "bz2", {"bzip2", "-9", "-c"}, {{"bzip2", "-dc"}}},
        {"Z-decompress", HCUnixCompressedFileType, "Z", {"compress", "-c"}, {{"uncompress", "-c"}}},
    };
    const std::string data = s.dir + "/data-" + std::to_string(s.gzMiB) + ".txt";
    for (const Codec& codec : codecs) {
        if (!s.wanted(codec.row))
            continue;
        const std::string packed = data + "." + codec.extension;
        if (!fs::exists(packed)) {
            if (!fs::exists(data)) {
                benchdata::Random random(9);
                std::string block;
                std::ofstream out(data, std::ios::binary);
                for (int m = 0; m < s.gzMiB; ++m) {
                    benchdata::fillText(block, 1 << 20, random);
                    out.write(block.data(), std::streamsize(block.size()));
                }
            }
            std::vector<std::string> args = codec.compress;
            args.push_back(data);
            spawn(args, {}, packed);
        }
        const std::string out = s.dir + "/single-out";
        auto clean = [out] { emptied(out); };
        std::vector<Contender> c{oursRun(s, "ours (opening the file decompresses it)",
                                         {"decompress", codec.type.toStdString(), packed, out}, clean)};
        for (const std::vector<std::string>& peer : codec.peers) {
            if (!have(peer.front()))
                continue;
            std::vector<std::string> args = peer;
            args.push_back(packed);
            std::string name;
            for (const std::string& part : peer)
                name += (name.empty() ? "" : " ") + part;
            c.push_back(peerRun(name, args, {}, clean, peer.front() != "pigz", out + "/" + fs::path(data).filename().string()));
        }
        addOursBefore(c, {"decompress", codec.type.toStdString(), packed, out}, clean);
        measureRow(s, std::string("decompress a .") + codec.extension + " of " + std::to_string(s.gzMiB) + " MiB", c);
        fs::remove_all(out);
    }
}

// The start-up itself: the program started on an archive as a user starts it,
// until its window shows the listing (the probe, loaded into the program,
// reports that moment and quits it), beside the bench's own child that does
// what main() does, and the peers listing the same archive. With
// HALCYON_BENCH_BEFORE_PROGRAM naming an earlier build's program, that one
// runs beside them too.
void startupRow(const Settings& s)
{
    for (const int entries : {200, 10000}) {
        const std::string archive = s.dir + "/startup-" + std::to_string(entries) + ".tar";
        if (!fs::exists(archive))
            benchtar::writeSmallFiles(QString::fromStdString(archive), entries, false);
        const std::string home = s.dir + "/ours-home";
        const std::vector<std::string> environment = {
            "LD_PRELOAD=" HALCYON_PROBE_PATH, "HALCYON_PROBE_FD=1", "QT_QPA_PLATFORM=offscreen",
            "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"};
        std::vector<Contender> c{
            {"ours: halcyon ARCHIVE (in-process: exec to the listing)", true, {},
             [=] { return spawn({HALCYON_PROGRAM_PATH, archive}, {}, {}, environment); }, {}},
            oursRun(s, "ours: the bench's child, as main() does", {"open", HCTarArchiveType.toStdString(), archive}),
            peerRun("tar -tf", {"tar", "-tf", archive}), peerRun("bsdtar -tf", {"bsdtar", "-tf", archive})};
        c[1].single = false;
        // An earlier build of the program, started the same way; no peer, so not in the ratio.
        if (const char* before = std::getenv("HALCYON_BENCH_BEFORE_PROGRAM"); before && *before) {
            const std::string program = before;
            c.push_back({"ours before: " + program + " ARCHIVE", false, {},
                         [=] { return spawn({program, archive}, {}, {}, environment); }, {}});
        }
        measureRow(s, "start on a tar of " + std::to_string(entries) + " entries until the listing is shown", c);
    }
}

// StuffIt LZW: one data fork packed as compress -b14 packs it (method 2),
// extracted through the window's path and by macunpack.
void sitLzwRow(const Settings& s)
{
    const std::string data = s.dir + "/lzw-data";
    const std::string archive = s.dir + "/lzw-" + std::to_string(s.sitLzwMiB) + ".sit";
    const uint64_t size = uint64_t(s.sitLzwMiB) << 20;
    if (!fs::exists(archive)) {
        benchdata::Random random(13);
        std::string block;
        {
            std::ofstream out(data, std::ios::binary);
            for (uint64_t written = 0; written < size; written += block.size()) {
                benchdata::fillText(block, std::size_t(std::min<uint64_t>(1 << 20, size - written)), random);
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
        const std::string packed = s.dir + "/lzw-data.Z";
        spawn({"sh", "-c", "compress -b14 -c \"$0\" > \"$1\"", data, packed}, {}, "/dev/null");
        std::ifstream in(packed, std::ios::binary);
        std::string z((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ifstream original(data, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        std::ofstream(archive, std::ios::binary) << benchsit::lzwArchive("data", bytes, z.substr(3));
        fs::remove(packed);
    }
    fs::remove(data);
    const std::string out = s.dir + "/lzw-out";
    auto clean = [out] { emptied(out); };
    std::vector<Contender> c{oursRun(s, "ours (open + extract)", {"extract", HCStuffItArchiveType.toStdString(), archive, out}, clean),
                             peerRun("macunpack -3", {"macunpack", "-3", archive}, out, clean),
                             peerRun("macunpack -d", {"macunpack", "-d", archive}, out, clean)};
    addOursBefore(c, {"extract", HCStuffItArchiveType.toStdString(), archive, out}, clean);
    measureRow(s, "extract a StuffIt archive of one " + std::to_string(s.sitLzwMiB) + " MiB LZW fork", c);
    fs::remove_all(out);
}

void sitRow(const Settings& s)
{
    const std::string archive = s.dir + "/many-" + std::to_string(s.sitEntries) + ".sit";
    if (!fs::exists(archive)) {
        const std::string bytes = benchsit::classicArchive(s.sitEntries);
        std::ofstream(archive, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::vector<Contender> c{oursRun(s, "ours", {"open", HCStuffItArchiveType.toStdString(), archive}),
                             peerRun("macunpack -i", {"macunpack", "-i", archive}, s.dir)};
    addOursBefore(c, {"open", HCStuffItArchiveType.toStdString(), archive}, {});
    measureRow(s, "open a StuffIt archive of " + std::to_string(s.sitEntries) + " entries", c);
    printMemory(c[0], c[0].runs.empty() ? 0 : c[0].runs.front().count);
}

void zipAddRow(const Settings& s)
{
    smallFiles(s);
    const std::string tree = smallTree(s);
    const std::string archive = s.dir + "/added.zip";
    auto clean = [archive] { fs::remove(archive); };
    std::vector<Contender> c{oursRun(s, "ours", {"create", HCZipArchiveType.toStdString(), archive, tree, "6"}, clean),
                             peerRun("zip -qr", {"zip", "-qr", archive, "."}, tree, clean)};
    measureRow(s, "add " + std::to_string(s.small) + " small files to a new ZIP", c);
    fs::remove(archive);
}

// A ZIP of small entries (--entries unless told), a thousand to a folder.
std::string manyEntriesZip(const Settings& s, int entries = -1)
{
    if (entries < 0)
        entries = s.entries;
    const std::string archive = s.dir + "/many-" + std::to_string(entries) + ".zip";
    if (!fs::exists(archive)) {
        benchzip::ZipWriter writer(archive);
        for (int i = 0; i < entries; ++i)
            writer.add("d" + std::to_string(i / 1000) + "/file-" + std::to_string(i) + ".txt", std::to_string(i));
        writer.finish();
    }
    return archive;
}

void zipOpenRow(const Settings& s)
{
    const std::string archive = manyEntriesZip(s);
    std::vector<Contender> c{oursRun(s, "ours", {"open", HCZipArchiveType.toStdString(), archive}),
                             peerRun("unzip -l", {"unzip", "-l", archive}), peerRun("bsdtar -tf", {"bsdtar", "-tf", archive}),
                             peerRun("7z l", {"7z", "l", archive})};
    addOursBefore(c, {"open", HCZipArchiveType.toStdString(), archive}, {});
    measureRow(s, "open a ZIP of " + std::to_string(s.entries) + " entries", c);
    printMemory(c[0], c[0].runs.empty() ? 0 : c[0].runs.front().count);
}

void zipTestRow(const Settings& s)
{
    const std::string archive = manyEntriesZip(s);
    std::vector<Contender> c{oursRun(s, "ours (the engine)", {"zip-test", archive}),
                             peerRun("unzip -tq", {"unzip", "-tq", archive})};
    measureRow(s, "test a ZIP of " + std::to_string(s.entries) + " entries", c);
}

// Another build of ours beside this one, for a before-and-after in one run:
// the earlier build's bench_rows (beforeRows), run as this one runs itself.
// It is no peer: the ratio leaves it out.
void addOursBefore(std::vector<Contender>& c, const std::vector<std::string>& args, std::function<void()> prepare)
{
    const std::string before = beforeRows();
    if (before.empty())
        return;
    std::vector<std::string> argv{before, "--ours"};
    argv.insert(argv.end(), args.begin(), args.end());
    c.push_back({"ours before (" + before + ")", false, std::move(prepare), [argv] { return spawn(argv); }, {}});
}

// A peer's peak memory in KiB, from one run of its own under GNU time.
long peerPeakKiB(const std::vector<std::string>& argv, const std::string& cwd)
{
    const std::string file = fs::temp_directory_path().string() + "/bench_rows-time-" + std::to_string(::getpid());
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", file};
    timed.insert(timed.end(), argv.begin(), argv.end());
    spawn(timed, cwd, "/dev/null");
    long kib = -1;
    std::ifstream(file) >> kib;
    std::remove(file.c_str());
    return kib;
}

// A ZIP of a tenth of --entries entries, then one of --entries, extracted
// whole; after each the memory each program takes, and what ours still holds
// once the request has ended.
void zipExtractRow(const Settings& s, int entries)
{
    const std::string archive = manyEntriesZip(s, entries);
    const std::string out = s.dir + "/zip-out";
    auto clean = [out] { emptied(out); };
    const std::vector<std::pair<std::string, std::vector<std::string>>> peers{
        {"unzip -q", {"unzip", "-q", archive, "-d", out}},
        {"bsdtar -xf", {"bsdtar", "-xf", archive, "-C", out}},
        {"7z x -mmt=1", {"7z", "x", "-mmt=1", "-y", "-o" + out, archive}}};
    const std::vector<std::string> ours{"extract-memory", HCZipArchiveType.toStdString(), archive, out};
    std::vector<Contender> c{oursRun(s, "ours (open + extract all)", ours, clean)};
    for (const auto& [name, argv] : peers)
        c.push_back(peerRun(name, argv, {}, clean));
    // An earlier build may not know "extract-memory": it extracts, and tells its peak and what it holds.
    addOursBefore(c, {"extract", HCZipArchiveType.toStdString(), archive, out}, clean);
    measureRow(s, "extract a ZIP of " + std::to_string(entries) + " entries", c);
    for (const Contender& ours : c) {
        if (ours.name.rfind("ours", 0) != 0)
            continue;
        long opened = 0, peak = 0, held = 0;
        for (const Run& r : ours.runs) {
            opened = std::max(opened, long(r.count));
            peak = std::max(peak, r.peakKiB);
            held = std::max(held, r.heldKiB);
        }
        if (&ours == &c[0])
            std::printf("  memory over start, %s: %.0f MiB after the open, %.0f MiB at the peak, %.0f MiB once the "
                        "request ended (%.0f MiB more than the open left)\n",
                        ours.name.c_str(), opened / 1024.0, peak / 1024.0, held / 1024.0, (held - opened) / 1024.0);
        else
            std::printf("  memory over start, %s: %.0f MiB at the peak, %.0f MiB once the request ended\n",
                        ours.name.c_str(), peak / 1024.0, held / 1024.0);
    }
    std::printf("  peak memory, whole process:");
    for (const auto& [name, argv] : peers) {
        clean();
        std::printf(" %s %.0f MiB;", name.c_str(), peerPeakKiB(argv, {}) / 1024.0);
    }
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(out);
}

// --rar-entries empty files in one folder, the archive's top: every one of
// them is an item of its own in the destination.
void rarExtractFlatRow(const Settings& s)
{
    const std::string archive = s.dir + "/flat-" + std::to_string(s.rarEntries) + ".rar";
    if (!fs::exists(archive)) {
        benchrar::RarWriter writer(archive);
        char name[32];
        for (int i = 0; i < s.rarEntries; ++i) {
            std::snprintf(name, sizeof name, "f%07d", i);
            writer.add(name, "");
        }
    }
    const std::string out = s.dir + "/rar-out";
    auto clean = [out] { emptied(out); };
    const std::vector<std::string> ours{"extract", HCRarArchiveType.toStdString(), archive, out};
    std::vector<Contender> c{oursRun(s, "ours (open + extract all)", ours, clean),
                             peerRun("bsdtar -xf", {"bsdtar", "-xf", archive, "-C", out}, {}, clean),
                             peerRun("7z x -mmt=1", {"7z", "x", "-mmt=1", "-y", "-o" + out, archive}, {}, clean)};
    addOursBefore(c, ours, clean);
    measureRow(s, "extract a RAR 5 of " + std::to_string(s.rarEntries) + " entries in one folder", c);
    fs::remove_all(out);
}

// The tree of --small files as an ISO (genisoimage -J -R) and as a compressed
// image of our own (makehybrid -hfs, then convert), made for the rows that
// take them: the tree's path, its images beside it (".iso", ".dmg").
std::string smallImages(const Settings& s, const std::string& hdiutil)
{
    const std::string tree = s.dir + "/dmg-tree-" + std::to_string(s.small);
    if (!s.wanted("dmg-list-iso") && !s.wanted("dmg-extract-iso") && !s.wanted("dmg-extract-udzo"))
        return tree;
    if (!fs::exists(tree)) {
        fs::create_directories(tree);
        for (int i = 0; i < s.small; ++i) {
            const std::string folder = tree + "/dir" + std::to_string(i / 200) + "/sub" + std::to_string(i / 20 % 10);
            fs::create_directories(folder);
            benchdata::Random random(unsigned(i + 1));
            std::string text;
            benchdata::fillText(text, 100 + random.next() % 8000, random);
            std::ofstream(folder + "/file" + std::to_string(i) + ".txt", std::ios::binary).write(text.data(), std::streamsize(text.size()));
        }
    }
    if (!fs::exists(tree + ".iso"))
        spawn({"genisoimage", "-quiet", "-J", "-R", "-o", tree + ".iso", tree}, {}, "/dev/null");
    if (!fs::exists(tree + ".dmg")) {
        const std::string hybrid = tree + "-hfs.iso";
        spawn({hdiutil, "makehybrid", "-o", hybrid, tree, "-hfs"}, {}, "/dev/null");
        spawn({hdiutil, "convert", hybrid, "-format", "UDZO", "-o", tree + ".dmg"}, {}, "/dev/null");
        fs::remove(hybrid);
    }
    return tree;
}

// The disk-image rows: a tree of small files as an ISO (genisoimage -J -R)
// and as a compressed image of our own (makehybrid -hfs, then convert), and
// a folder of large files made into an ISO; ours read-only through the
// models, or the disk-image command itself.
void dmgRows(const Settings& s)
{
    const std::string hdiutil = HCDmgToolRunner::commandPath().toStdString();
    const std::string tree = smallImages(s, hdiutil);
    const std::string iso = tree + ".iso";
    const std::string udzo = tree + ".dmg";
    const std::string out = s.dir + "/dmg-out";
    auto clean = [out] { emptied(out); };
    const std::string small = std::to_string(s.small) + " small files";
    if (s.wanted("dmg-list-iso")) {
        std::vector<Contender> c{oursRun(s, "ours (read-only open: the listing)", {"dmg-open", HCIsoDiskImageType.toStdString(), iso}),
                                 peerRun("7z l", {"7z", "l", iso})};
        addOursBefore(c, {"dmg-open", HCIsoDiskImageType.toStdString(), iso}, {});
        measureRow(s, "list an ISO of " + small, c);
        printMemory(c[0], c[0].runs.empty() ? 0 : c[0].runs.front().count);
    }
    if (s.wanted("dmg-extract-iso")) {
        // As the speed report measures it: ours on two cores, each peer on one of its own.
        const auto [two, one] = pinnedCores();
        auto pinned = [](const std::string& cores, std::vector<std::string> argv) {
            argv.insert(argv.begin(), {"taskset", "-c", cores});
            return argv;
        };
        const std::vector<std::string> oursArgv = pinned(two, {s.self, "--ours", "dmg-extract", HCIsoDiskImageType.toStdString(), iso, out});
        std::vector<Contender> c{{"ours (open + extract all), 2 cores", true, clean, [oursArgv] { return spawn(oursArgv); }, {}},
                                 peerRun("7z x -mmt=1, 1 core", pinned(one, {"7z", "x", "-mmt=1", "-y", "-o" + out, iso}), {}, clean),
                                 peerRun("bsdtar -xf, 1 core", pinned(one, {"bsdtar", "-xf", iso, "-C", out}), {}, clean),
                                 peerRun("xorriso -osirrox, 1 core",
                                         pinned(one, {"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out + "/x"}), {}, clean)};
        // An earlier build on the same two cores, when asked for; no peer.
        if (const std::string before = beforeRows(); !before.empty()) {
            const std::vector<std::string> argv = pinned(two, {before, "--ours", "dmg-extract", HCIsoDiskImageType.toStdString(), iso, out});
            c.push_back({"ours before (" + before + "), 2 cores", false, clean, [argv] { return spawn(argv); }, {}});
        }
        measureRow(s, "extract everything from an ISO of " + small, c);
    }
    if (s.wanted("dmg-extract-iso-big")) {
        // Four large files: the copy itself, nothing per entry.
        const std::string folder = s.dir + "/dmg-large";
        const std::string image = s.dir + "/dmg-large.iso";
        if (!fs::exists(image)) {
            fs::create_directories(folder);
            benchdata::Random random(13);
            std::string block;
            for (int m = 0; m < 4 * 256; ++m) {
                benchdata::fillText(block, 1 << 20, random);
                std::ofstream(folder + "/large" + std::to_string(m / 256) + ".bin", std::ios::binary | std::ios::app)
                    .write(block.data(), std::streamsize(block.size()));
            }
            spawn({"genisoimage", "-quiet", "-J", "-R", "-o", image, folder}, {}, "/dev/null");
            fs::remove_all(folder);
        }
        std::vector<Contender> c{oursRun(s, "ours (open + extract all)", {"dmg-extract", HCIsoDiskImageType.toStdString(), image, out}, clean),
                                 peerRun("7z x -mmt=1", {"7z", "x", "-mmt=1", "-y", "-o" + out, image}, {}, clean),
                                 peerRun("xorriso -osirrox", {"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out + "/x"}, {}, clean)};
        addOursBefore(c, {"dmg-extract", HCIsoDiskImageType.toStdString(), image, out}, clean);
        measureRow(s, "extract everything from an ISO of four 256 MiB files", c);
    }
    if (s.wanted("dmg-extract-iso-empty")) {
        // --entries empty files, a thousand a folder: the memory of the
        // extraction against the listing's.
        const std::string folder = s.dir + "/dmg-empty-" + std::to_string(s.entries);
        const std::string image = folder + ".iso";
        if (!fs::exists(image)) {
            for (int i = 0; i < s.entries; ++i) {
                const std::string sub = folder + "/d" + std::to_string(i / 1000);
                if (i % 1000 == 0)
                    fs::create_directories(sub);
                const int fd = ::open((sub + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
            spawn({"genisoimage", "-quiet", "-R", "-o", image, folder}, {}, "/dev/null");
            fs::remove_all(folder);
        }
        std::vector<Contender> c{oursRun(s, "ours (open + extract all)", {"dmg-extract", HCIsoDiskImageType.toStdString(), image, out}, clean),
                                 oursRun(s, "ours (open only)", {"dmg-open", HCIsoDiskImageType.toStdString(), image}),
                                 peerRun("bsdtar -xf", {"bsdtar", "-xf", image, "-C", out}, {}, clean),
                                 peerRun("7z x -mmt=1", {"7z", "x", "-mmt=1", "-y", "-o" + out, image}, {}, clean)};
        // The open alone is no peer: it shows what the extraction adds.
        c[1].single = false;
        addOursBefore(c, {"dmg-extract", HCIsoDiskImageType.toStdString(), image, out}, clean);
        measureRow(s, "extract everything from an ISO of " + std::to_string(s.entries) + " empty files", c);
        for (const Contender* ours : {&c[0], &c[1]}) {
            long peak = 0;
            for (const Run& r : ours->runs)
                peak = std::max(peak, r.peakKiB);
            std::printf("  %s: peak %.0f MiB over the start, %.0f B/entry\n", ours->name.c_str(), peak / 1024.0,
                        peak * 1024.0 / double(std::max(1, s.entries)));
        }
    }
    if (s.wanted("dmg-extract-udzo")) {
        std::vector<Contender> c{oursRun(s, "ours (open + extract all)", {"dmg-extract", HCDiskImageType.toStdString(), udzo, out}, clean),
                                 peerRun("7z x -mmt=1", {"7z", "x", "-mmt=1", "-y", "-o" + out, udzo}, {}, clean)};
        addOursBefore(c, {"dmg-extract", HCDiskImageType.toStdString(), udzo, out}, clean);
        measureRow(s, "extract everything from a UDZO image of " + small, c);
    }
    const std::string big = s.dir + "/dmg-big-" + std::to_string(s.oneGiBMiB);
    if ((s.wanted("dmg-make-iso") || s.wanted("dmg-convert")) && !fs::exists(big)) {
        fs::create_directories(big);
        benchdata::Random random(11);
        std::string block;
        for (int m = 0; m < s.oneGiBMiB; ++m) {
            benchdata::fillText(block, 1 << 20, random);
            std::ofstream(big + "/part" + std::to_string(m / 64) + ".bin", std::ios::binary | std::ios::app)
                .write(block.data(), std::streamsize(block.size()));
        }
    }
    const std::string made = s.dir + "/dmg-made.iso";
    auto removeMade = [made] { fs::remove(made); };
    const std::string folder = std::to_string(s.oneGiBMiB) + " MiB folder";
    if (s.wanted("dmg-make-iso")) {
        std::vector<Contender> c{{"ours (hdiutil makehybrid -iso -joliet)", true, removeMade,
                                  [&] { return spawn({hdiutil, "makehybrid", "-o", made, big, "-iso", "-joliet"}, {}, "/dev/null"); }, {}},
                                 peerRun("genisoimage -R -J", {"genisoimage", "-quiet", "-R", "-J", "-o", made, big}, {}, removeMade),
                                 peerRun("xorriso -as mkisofs -R -J", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", made, big}, {}, removeMade)};
        measureRow(s, "make an ISO (ISO 9660 + Joliet) of a " + folder, c);
    }
    if (s.wanted("dmg-convert")) {
        const std::string hybrid = big + "-hfs.iso";
        if (!fs::exists(hybrid))
            spawn({hdiutil, "makehybrid", "-o", hybrid, big, "-hfs"}, {}, "/dev/null");
        const std::string converted = s.dir + "/dmg-converted.dmg";
        auto removeConverted = [converted] { fs::remove(converted); };
        std::vector<Contender> c{{"ours (hdiutil convert -format UDZO)", true, removeConverted,
                                  [&] { return spawn({hdiutil, "convert", hybrid, "-format", "UDZO", "-o", converted}, {}, "/dev/null"); }, {}},
                                 peerRun("pigz -p1 -6 of the raw image", {"pigz", "-p1", "-6", "-c", hybrid}, {}, removeConverted, true, converted),
                                 peerRun("gzip -6 of the raw image", {"gzip", "-6", "-c", hybrid}, {}, removeConverted, true, converted)};
        measureRow(s, "convert an HFS+ image of a " + folder + " to UDZO", c);
    }
    fs::remove_all(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--ours") == 0)
        return ours(argc, argv);
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc)
                die("missing value of " + a);
            return std::string(argv[++i]);
        };
        if (a == "--dir")
            s.dir = value();
        else if (a == "--keep")
            s.keep = true;
        else if (a == "--rounds")
            s.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--entries")
            s.entries = std::atoi(value().c_str());
        else if (a == "--small")
            s.small = std::atoi(value().c_str());
        else if (a == "--sit-entries")
            s.sitEntries = std::atoi(value().c_str());
        else if (a == "--big-mib")
            s.bigMiB = std::atoi(value().c_str());
        else if (a == "--one-gib-mib")
            s.oneGiBMiB = std::atoi(value().c_str());
        else if (a == "--gz-mib")
            s.gzMiB = std::atoi(value().c_str());
        else if (a == "--sit-lzw-mib")
            s.sitLzwMiB = std::atoi(value().c_str());
        else if (a == "--rar-entries")
            s.rarEntries = std::atoi(value().c_str());
        else if (a == "--deep-entries")
            s.deepEntries = std::atoi(value().c_str());
        else if (a == "--only") {
            std::stringstream list(value());
            for (std::string row; std::getline(list, row, ',');)
                s.only.insert(row);
        } else
            die("unknown argument " + a + " (see the top of bench/rows/bench_rows.cpp)");
    }
    const bool made = s.dir.empty();
    if (made)
        s.dir = fs::temp_directory_path().string() + "/bench_rows-" + std::to_string(::getpid());
    fs::create_directories(s.dir);
    s.self = fs::read_symlink("/proc/self/exe").string();
    std::printf("bench_rows: median of %d interleaved rounds, [lowest - highest]; ratio = ours / fastest "
                "single-threaded peer; in %s\n\n", s.rounds, s.dir.c_str());
    std::fflush(stdout);
    if (s.wanted("startup"))
        startupRow(s);
    tarOpenRows(s);
    if (s.wanted("tar-extract"))
        tarExtractRows(s);
    tarPinnedExtractRows(s);
    if (s.wanted("tar-create"))
        tarCreateRow(s);
    if (s.wanted("tar-add"))
        tarAddRow(s);
    if (s.wanted("tar-delete"))
        tarDeleteRow(s);
    singleFileRows(s);
    if (s.wanted("sit-open"))
        sitRow(s);
    if (s.wanted("sit-extract-lzw"))
        sitLzwRow(s);
    if (s.wanted("zip-add"))
        zipAddRow(s);
    if (s.wanted("zip-test"))
        zipTestRow(s);
    if (s.wanted("zip-open"))
        zipOpenRow(s);
    if (s.wanted("zip-extract"))
        for (const int entries : {s.entries / 10, s.entries})
            zipExtractRow(s, entries);
    if (s.wanted("rar-extract-flat"))
        rarExtractFlatRow(s);
    dmgRows(s);
    if (made && !s.keep)
        fs::remove_all(s.dir);
    return 0;
}
