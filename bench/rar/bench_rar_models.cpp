// RAR archives of hostile or unusual shapes through the models, as the archive
// window does (a document opened on the archive, every entry extracted on a
// worker thread), and the same archives with bsdtar and 7z:
//
//   flat-100000     100,000 empty files in one folder: the cost of choosing
//                   entries must grow with the entries, not with their square;
//   cut-2^60        a 134-byte archive whose one file claims 2^60 bytes;
//   comments        RAR 5 and RAR 3 with encrypted headers and a comment,
//                   RAR 2.0 with its comment in the main header, a file comment
//                   in a solid archive, a damaged comment;
//   gap             a set opened at its third volume, the second missing;
//   devices         a file beside a device, a pipe and a socket.
//
// Each row: open and extraction seconds, peak memory of our process, and the
// files each program leaves.
//
//   bench_rar_models [--dir FOLDER] [--flat N]
//   bench_rar_models --run ARCHIVE DESTINATION PASSWORD   (one extraction; prints
//                                                          open s, extract s, peak KiB)

#include "../BenchWorker.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCModelDocument.h"
#include "HCModelNotifications.h"
#include "NotificationCenter.h"
#include "HCTreeModel.h"
#include "RarTestUtil.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rartest::Rar5Item;

// Scans the kernel's status lines for the one starting with VmHWM: and parses what follows those
// six characters; atol skips the padding. The mark covers the whole process, Qt and the opening
// included. Without such a line the answer is 0.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The child side of --run: argv[2] to argv[4] are archive, destination and password, so main()
// checks argc == 5 first. On failure nothing goes to stdout, which main() shows as "refused".
int runOne(char** argv)
{
    // Must be set before QApplication is constructed, since that is when Qt picks its platform; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, not the --run arguments. QApplication keeps a reference to
    // this count, so it must outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString archive = QString::fromLocal8Bit(argv[2]);
    const QString destination = QString::fromLocal8Bit(argv[3]);
    QElapsedTimer timer;
    timer.start();
    HCDocument document;
    document.setFileName(archive);
    document.setFileType(HCRarArchiveType);
    if (std::strlen(argv[4]) > 0)
        document.setFileParameters({{HCFilePasswordKey, HCPasswordData(QString::fromUtf8(argv[4]))}});
    if (!document.readFromFile(archive, HCRarArchiveType)) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    const double opened = double(timer.nsecsElapsed()) / 1e9;
    // The extraction is timed from zero, apart from the opening.
    timer.restart();
    // A warning during the extraction is dismissed at once, as a user would.
    HCDiskModel* disk = document.diskModel();
    NotificationCenter::defaultCenter().addObserver(&app, HCDiskModelProcessWarningNotification, disk,
                                                    [disk](const Notification&) { disk->setPaused(false); });
    HCTreeModel* tree = document.treeModel();
    runOnWorker([&] { tree->extractNodesToDestination(tree->root()->children(), destination); });
    // Delivers what is still queued for this thread once the worker is done; it counts towards the
    // extraction time read below.
    QCoreApplication::processEvents();
    std::printf("%.3f %.3f %ld\n", opened, double(timer.nsecsElapsed()) / 1e9, peakKiB());
    return 0;
}

// Makes one shell word, even of nothing: an empty password becomes '' and keeps its place, so the
// child still gets five arguments.
std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Wall-clock time, the shell started by system() included. The exit status is dropped: a program
// that fails still gets its time, and the count of its files shows how far it came.
double seconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    (void)std::system(command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts whatever is not a directory, at any depth, so a pipe or device that was created counts
// too. With the error code a missing root gives 0, and a failing step ends the walk with the count
// so far.
long filesBelow(const std::string& root)
{
    long count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (!it->is_directory())
            ++count;
    return count;
}

struct Case {
    std::string name;
    std::string opened;    // the volume opened
    std::string password;  // "" for none
};

// The temporary stream is closed at the end of the statement, so the bytes are on file when
// makeCases asks for the file's size.
void write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the archives into dir, which must exist already, and answers the table's rows in order.
std::vector<Case> makeCases(const std::string& dir, long flat)
{
    std::vector<Case> cases;
    {
        std::vector<Rar5Item> items;
        items.reserve(size_t(flat));
        char name[32];
        for (long i = 0; i < flat; ++i) {
            // Zero-padded, so the names are distinct and equally long up to seven digits: 42 gives
            // f0000042.
            std::snprintf(name, sizeof name, "f%07ld", i);
            items.push_back({name, ""});
        }
        write(dir + "/flat.rar", rartest::BuildRar5(items));
        cases.push_back({"flat-" + std::to_string(flat), dir + "/flat.rar", ""});
    }
    {
        Rar5Item huge{"huge.bin", std::string(60, 'x')};
        // The shift needs the 64-bit operand; 2^60 is 1,152,921,504,606,846,976 bytes, claimed
        // over 60 bytes of real data.
        huge.claimedSize = uint64_t(1) << 60;
        write(dir + "/cut.rar", rartest::BuildRar5({huge}));
        cases.push_back({"cut-2^60 (" + std::to_string(fs::file_size(dir + "/cut.rar")) + " bytes)", dir + "/cut.rar",
                         ""});
        Rar5Item good{"good.txt", "hello"};
        write(dir + "/cut-beside.rar", rartest::BuildRar5({good, huge}));
        cases.push_back({"cut-2^60 after a good file", dir + "/cut-beside.rar", ""});
    }
    {
        // RAR 5 keeps an archive comment in a service header named CMT. The solid and damaged
        // variants below are changed copies, so this one stays intact.
        Rar5Item comment{"CMT", "a comment", Rar5Item::Kind::Service};
        const std::string rar5 = rartest::BuildRar5({comment, {"a.txt", "alpha"}, {"b.txt", "beta"}});
        write(dir + "/rar5-hp-comment.rar", rartest::EncryptRar5(rar5, "pw", true));
        cases.push_back({"RAR 5, headers and comment encrypted", dir + "/rar5-hp-comment.rar", "pw"});
        write(dir + "/rar3-hp-comment.rar",
              rartest::EncryptRar4(rartest::BuildRar4({{"a.txt", "alpha"}, {"b.txt", "beta"}}, "a comment"), "pw", true));
        cases.push_back({"RAR 3, headers and comment encrypted", dir + "/rar3-hp-comment.rar", "pw"});
        write(dir + "/rar20-comment.rar", rartest::BuildRar20("a.txt", "alpha", "an old comment"));
        cases.push_back({"RAR 2.0, comment in the main header", dir + "/rar20-comment.rar", ""});
        Rar5Item fileComment = comment;
        fileComment.solid = true;
        write(dir + "/solid-file-comment.rar",
              rartest::BuildRar5({{"a.txt", "alpha"}, fileComment, {"b.txt", "beta"}}, {.solid = true}));
        cases.push_back({"RAR 5, file comment in a solid archive", dir + "/solid-file-comment.rar", ""});
        Rar5Item damaged = comment;
        damaged.wrongCrc = true;
        write(dir + "/damaged-comment.rar", rartest::BuildRar5({damaged, {"a.txt", "alpha"}}));
        cases.push_back({"RAR 5, damaged comment", dir + "/damaged-comment.rar", ""});
    }
    {
        // b.txt starts in part1 and c.txt ends in part3; part2, which would join them, is not
        // written. Only a.txt and d.txt are whole. Volume numbers count from 0, so part3 is volume
        // 2.
        Rar5Item bStart{"b.txt", "b1"}, cEnd{"c.txt", "c2"};
        bStart.splitAfter = true;
        cEnd.splitBefore = true;
        fs::create_directories(dir + "/gap");
        write(dir + "/gap/set.part1.rar", rartest::BuildRar5({{"a.txt", "alpha"}, bStart}, {.volume = 0, .moreVolumes = true}));
        write(dir + "/gap/set.part3.rar", rartest::BuildRar5({cEnd, {"d.txt", "delta"}}, {.volume = 2}));
        cases.push_back({"set opened at part3, part2 missing", dir + "/gap/set.part3.rar", ""});
    }
    // The octal modes carry the Unix file type in their upper digits: 0020000 is a character
    // device, 0010000 a pipe, 0140000 a socket; the rest are permissions.
    write(dir + "/devices.rar", rartest::BuildRar5({{"a.txt", "alpha"},
                                                    {"tty", "", Rar5Item::Kind::File, 0020620},
                                                    {"pipe", "", Rar5Item::Kind::File, 0010644},
                                                    {"socket", "", Rar5Item::Kind::File, 0140755}}));
    cases.push_back({"a file, a device, a pipe, a socket", dir + "/devices.rar", ""});
    return cases;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argv);
    std::string dir;
    long flat = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--flat") == 0 && i + 1 < argc) {
            flat = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--flat N]\n", argv[0]);
            return 2;
        }
    }
    // Remembered before dir is filled in: only the default folder is removed at the end, while one
    // given with --dir keeps its archives and output.
    const bool made = dir.empty();
    if (made) {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_rar_models";
    }
    fs::create_directories(dir);
    // The running binary's own path, so the child starts whatever argv[0] or the current folder
    // is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("| case | open | extract | peak | files: ours | bsdtar | bsdtar time | 7z | 7z time |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : makeCases(dir, flat)) {
        const std::string ours = dir + "/out-ours", peer = dir + "/out-bsdtar", seven = dir + "/out-7z";
        // Emptied for each case, so that the counts hold no files of the case before.
        for (const std::string& out : {ours, peer, seven}) {
            fs::remove_all(out);
            fs::create_directories(out);
        }
        double opened = -1, extracted = -1;
        long peak = 0;
        const std::string command =
            quoted(self) + " --run " + quoted(c.opened) + " " + quoted(ours) + " " + quoted(c.password) + " 2>/dev/null";
        if (FILE* out = ::popen(command.c_str(), "r")) {
            // Anything short of three numbers means the child failed; both times are reset, as
            // some may have been stored already.
            if (std::fscanf(out, "%lf %lf %ld", &opened, &extracted, &peak) != 3)
                opened = extracted = -1;
            ::pclose(out);
        }
        const double bsdtar = seconds("bsdtar -xf " + quoted(c.opened) + " -C " + quoted(peer) +
                                      (c.password.empty() ? "" : " --passphrase " + quoted(c.password)) + " >/dev/null 2>&1");
        // 7z takes the values of -p and -o without a space; the shell joins -p'pw' into -ppw.
        const double sevenZip = seconds("7z x -y -p" + quoted(c.password) + " -o" + quoted(seven) + " " + quoted(c.opened) +
                                        " >/dev/null 2>&1");
        // The opening time is cut to five characters, not rounded: 0.012345 shows as 0.012,
        // 12.345678 as 12.34.
        std::printf("| %s | %s | %.2f s | %.1f MiB | %ld | %ld | %.2f s | %ld | %.2f s |\n", c.name.c_str(),
                    opened < 0 ? "refused" : (std::to_string(opened).substr(0, 5) + " s").c_str(), extracted,
                    double(peak) / 1024.0, filesBelow(ours), filesBelow(peer), bsdtar, filesBelow(seven), sevenZip);
        std::fflush(stdout);
    }
    if (made)
        fs::remove_all(dir);
    return 0;
}
