// Times listing, testing, extracting and creating ZIP archives with our engine against
// unzip, zip and 7z on the same generated data, and reports our peak memory.
//
//   bench_zip [--dir FOLDER] [--small N] [--big-mib M] [--repeat R] [--keep]
//
// Our side runs in a child process (this program started again with --ours), so that its
// time includes starting a program, as the peers' does, and its peak memory is its own.

#include "BenchData.h"
#include "ZipArchive.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Generates two data sets, a tree of small files and three big files, and times four operations on
// each with our engine and with the command-line peers. main passes each set to benchmark, which
// has measure repeat a command through run and report print one line per operation. For our side
// the command is this same program with --ours, which lands in ours instead of the measurements.
// Parent and child share the BENCH_ZIP_PEAK variable: it names a file the child writes as it ends
// and run reads and deletes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchdata;

// Big files: text, random bytes, and the two mixed in 1 MiB blocks.
void makeBigFiles(const std::string& root, int mib)
{
    fs::create_directories(root);
    // One generator with a fixed seed feeds all three files in turn, so equal sizes give equal
    // bytes on every run. Changing how much one file draws also changes the content of the files
    // after it.
    Random random(2);
    std::string block;
    const char* names[] = {"text.log", "random.bin", "mixed.img"};
    for (int kind = 0; kind < 3; ++kind) {
        FILE* f = std::fopen((root + "/" + names[kind]).c_str(), "wb");
        for (int m = 0; m < mib; ++m) {
            // For the mixed file the even blocks are text and the odd ones random: with 200 MiB,
            // 100 blocks of each.
            bool text = kind == 0 || (kind == 2 && m % 2 == 0);
            if (text)
                fillText(block, 1 << 20, random);
            else
                fillRandom(block, 1 << 20, random);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
}

struct RunResult {
    double seconds = 0;
    long maxRssKiB = 0;
    int status = -1;
};

// Starts argv[0] with its streams on /dev/null, waits for it and returns wall time, peak memory
// and exit code. A program that cannot be started, or that a signal ends, leaves status at -1,
// which measure counts as a failed run.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // These pointers refer to the strings in argv, which must stay unchanged until the spawn. The
    // closing null marks the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    RunResult result;
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        // wait4 returns the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
        // largest of all children so far.
        wait4(pid, &status, 0, &usage);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.maxRssKiB = usage.ru_maxrss;
        if (const char* peak = std::getenv("BENCH_ZIP_PEAK")) {
            if (FILE* f = std::fopen(peak, "r")) {
                long kib = 0;
                // Only our child writes this file, so a peer keeps its ru_maxrss. The smaller
                // figure wins because ru_maxrss can include the parent's pages: 90000 from wait4
                // and 40000 from the file give 40000.
                if (std::fscanf(f, "%ld", &kib) == 1 && kib > 0)
                    result.maxRssKiB = std::min(result.maxRssKiB, kib);
                std::fclose(f);
                // Removed at once, or the next peer run would take our figure for its own.
                std::remove(peak);
            }
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// ---- our side, in the child -------------------------------------------------------------

// The child's own high-water mark. ru_maxrss of a spawned child also counts the parent's
// pages it ran on until exec, so the child reports its own figure through a file.
void reportPeak()
{
    const char* target = std::getenv("BENCH_ZIP_PEAK");
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!target || !status)
        return;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    std::fclose(status);
    if (FILE* out = std::fopen(target, "w")) {
        std::fprintf(out, "%ld\n", kib);
        std::fclose(out);
    }
}

int ours(int argc, char** argv)
{
    // The destructor reports on every way out of this function, including early returns and caught
    // exceptions. Being declared before the archive object, it runs after that one is destroyed,
    // so the peak covers the whole operation.
    struct AtEnd {
        ~AtEnd() { reportPeak(); }
    } atEnd;
    // Each verb needs an archive path; create and extract also read argv[4], which benchmark
    // always passes for them.
    if (argc < 4)
        return 2;
    std::string op = argv[2];
    const char* archive = argv[3];
    try {
        CZipArchive zip;
        if (op == "create") {
            zip.Open(archive, CZipArchive::zipCreate);
            ZipArchiveLib::CFileFilter all;
            bool ok = zip.AddNewFiles(argv[4], all, true, -1, true);
            zip.Close();
            return ok ? 0 : 1;
        }
        zip.Open(archive, op == "test" ? CZipArchive::zipOpenToTest : CZipArchive::zipOpenReadOnly);
        ZIP_INDEX_TYPE count = zip.GetCount();
        if (op == "list") {
            ZIP_SIZE_TYPE total = 0;
            for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
                // The DOS date holds years since 1980 in the top 7 bits, then 4 bits of month and
                // 5 of day: 0x5A21 gives 45, 1 and 1, printed as 2025-01-01. The time holds hours
                // in the top 5 bits and minutes in the next 6; the seconds are not shown.
                const CZipFileHeader* h = zip.GetFileInfo(i);
                // The recorded date and time, as unzip -l shows them.
                std::printf("%10" PRIu64 "  %04d-%02d-%02d %02d:%02d   %s\n", uint64_t(h->m_uUncomprSize),
                            1980 + (h->m_uModDate >> 9), (h->m_uModDate >> 5) & 0xF, h->m_uModDate & 0x1F,
                            h->m_uModTime >> 11, (h->m_uModTime >> 5) & 0x3F, h->GetFileNameRef().c_str());
                total += h->m_uUncomprSize;
            }
            std::printf("%10" PRIu64 "  %llu files\n", uint64_t(total), (unsigned long long)count);
        } else if (op == "test") {
            if (!zip.TestAllFiles(1 << 18))
                return 1;
        } else if (op == "extract") {
            for (ZIP_INDEX_TYPE i = 0; i < count; ++i)
                if (!zip.ExtractFile(i, argv[4], true, nullptr, 1 << 18))
                    return 1;
        }
        zip.Close();
    } catch (const CZipException& e) {
        std::fprintf(stderr, "%s: %s\n", e.m_szFileName.c_str(), e.GetErrorDescription().c_str());
        return 1;
    }
    return 0;
}

// ---- the measurements -------------------------------------------------------------------

struct Timing {
    double best = 0;
    long rssKiB = 0;
    bool ok = true;
};

// Calls prepare before each run, outside the timed span. Keeps the shortest time but the largest
// peak, and one failed run clears ok for the whole measurement.
Timing measure(const Options& options, const std::function<void()>& prepare, const std::vector<std::string>& argv,
               const std::string& cwd = {})
{
    Timing t;
    // Larger than a real run time, so that the first result replaces it.
    t.best = 1e30;
    for (int r = 0; r < options.repeat; ++r) {
        prepare();
        RunResult result = run(argv, cwd);
        t.ok = t.ok && result.status == 0;
        t.best = std::min(t.best, result.seconds);
        t.rssKiB = std::max(t.rssKiB, result.maxRssKiB);
    }
    return t;
}

// Ratios are our time over the peer's, so below 1 means we were faster: 0.5 s against 2 s prints
// 0.25.
void report(const char* op, const char* data, const Timing& ours, const char* peerName, const Timing& peer,
            const Timing& sevenZip)
{
    std::printf("%-8s %-6s  ours %7.3f s  %-5s %7.3f s  ratio %5.2f   7z %7.3f s  ratio %5.2f   our peak %6.1f MiB%s\n", op,
                data, ours.best, peerName, peer.best, ours.best / peer.best, sevenZip.best, ours.best / sevenZip.best,
                ours.rssKiB / 1024.0, ours.ok && peer.ok && sevenZip.ok ? "" : "   (a run failed)");
    std::fflush(stdout);
}

void benchmark(const Options& options, const std::string& self, const std::string& name, const std::string& data)
{
    std::string work = options.dir + "/" + name;
    fs::create_directories(work);
    std::string zipArchive = work + "/by-zip.zip";
    std::string ourArchive = work + "/by-ours.zip";
    std::string sevenArchive = work + "/by-7z.zip";
    std::string out = work + "/out";
    auto removeOut = [&] { fs::remove_all(out); };
    auto nothing = [] {};

    // The old archive goes before each run, since zip would otherwise update it instead of
    // creating one. The last run's archive stays, and the list, test and extract steps below
    // depend on it.
    Timing zipCreate = measure(options, [&] { fs::remove(zipArchive); }, {"zip", "-q", "-r", zipArchive, "."}, data);
    Timing sevenCreate = measure(options, [&] { fs::remove(sevenArchive); }, {"7z", "a", "-tzip", sevenArchive, "."}, data);
    // Our child gets the data folder as an argument, whereas zip and 7z are started inside it and
    // given ".".
    Timing ourCreate = measure(options, [&] { fs::remove(ourArchive); }, {self, "--ours", "create", ourArchive, data});
    report("create", name.c_str(), ourCreate, "zip", zipCreate, sevenCreate);

    // Everyone reads the archive that zip wrote.
    report("list", name.c_str(), measure(options, nothing, {self, "--ours", "list", zipArchive}), "unzip",
           measure(options, nothing, {"unzip", "-l", zipArchive}), measure(options, nothing, {"7z", "l", zipArchive}));
    report("test", name.c_str(), measure(options, nothing, {self, "--ours", "test", zipArchive}), "unzip",
           measure(options, nothing, {"unzip", "-tq", zipArchive}), measure(options, nothing, {"7z", "t", zipArchive}));
    // C++ does not fix the order in which these three arguments are evaluated, so each measurement
    // clears the output folder itself instead of relying on the one before.
    report("extract", name.c_str(), measure(options, removeOut, {self, "--ours", "extract", zipArchive, out}), "unzip",
           measure(options, removeOut, {"unzip", "-q", "-o", zipArchive, "-d", out}),
           measure(options, removeOut, {"7z", "x", "-y", "-o" + out, zipArchive}));
    removeOut();
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before parseOptions, which does not know --ours.
    if (argc > 1 && std::strcmp(argv[1], "--ours") == 0)
        return ours(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    const bool madeDir = makeWorkFolder(options, "bench_zip");
    // The link gives the full path of the running program, so the child starts whatever the
    // current folder or PATH is.
    std::string self = fs::read_symlink("/proc/self/exe");
    // Set before the first run, because the children inherit it through environ.
    setenv("BENCH_ZIP_PEAK", (options.dir + "/peak").c_str(), 1);
    std::printf("bench_zip: %d small files; 3 files of %d MiB (text, random, mixed); best of %d; in %s\n", options.small,
                options.bigMiB, options.repeat, options.dir.c_str());
    std::fflush(stdout);
    std::string small = options.dir + "/data-small";
    std::string big = options.dir + "/data-big";
    makeSmallTree(small, options.small);
    makeBigFiles(big, options.bigMiB);
    benchmark(options, self, "small", small);
    benchmark(options, self, "big", big);
    // A folder given with --dir is kept, with its data and archives, even without --keep.
    if (madeDir && !options.keep)
        fs::remove_all(options.dir);
    return 0;
}
