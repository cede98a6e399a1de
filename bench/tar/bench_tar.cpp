// Times creating, listing and extracting tar, tar.gz, tar.bz2 and tar.Z archives with our
// engine against GNU tar and bsdtar (the same compressor each time), single files against
// compress/uncompress, gzip and bzip2, and a listing of 1,000,000 tiny entries; prints
// ours / peer and our peak memory.
//
//   bench_tar [--dir FOLDER] [--small N] [--big-mib M] [--repeat R] [--keep]
//
// Our side runs in a child process (this program started again with --ours), so that its
// time includes starting a program, as the peers' does, and its peak memory is its own.

#include "../zip/BenchData.h"
#include "Lzw.h"
#include "Tar.h"
#include "TarInternal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Measures by starting programs. main builds the test data, then benchmark and singleFiles hand
// command lines to measure, which repeats each one through run and keeps the best time and the
// highest peak. For our side the command is this same program: main sees --ours and passes control
// to ours, which picks one of the oursXxx functions and turns its result into an exit status.
// Parent and child share the BENCH_TAR_PEAK variable, which names a small file where the child
// leaves its peak memory and run picks it up. main has to set it before the first run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace benchdata;

// The index into both tables is the kind number that benchmark puts on the child's command line
// and the child hands to tar_new. Their order therefore has to match the engine's filter numbers,
// and the two tables have to stay in step: index 1 is tar.gz here and -z below.
const char* const kKindNames[] = {"tar", "tar.gz", "tar.bz2", "tar.Z"};
const char* const kPeerFlags[] = {"", "-z", "-j", "-Z"};

// Big files: text, random bytes, the two mixed in 1 MiB blocks, and more text.
void makeBigFiles(const std::string& root, int mib)
{
    fs::create_directories(root);
    Random random(2);
    std::string block;
    const char* names[] = {"text.log", "random.bin", "mixed.img", "words.txt"};
    for (int kind = 0; kind < 4; ++kind) {
        FILE* f = std::fopen((root + "/" + names[kind]).c_str(), "wb");
        for (int m = 0; m < mib; ++m) {
            // Kind 2 alternates by block number: with mib at 4, mixed.img holds text, random,
            // text, random.
            bool text = kind == 0 || kind == 3 || (kind == 2 && m % 2 == 0);
            if (text)
                fillText(block, 1 << 20, random);
            else
                fillRandom(block, 1 << 20, random);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
}

// The defaults stand for a program that could not be started: a status of -1 is not 0, so measure
// marks the timing as failed.
struct RunResult {
    double seconds = 0;
    long maxRssKiB = 0;
    int status = -1;
};

// Spawns one program, waits for it and returns its wall time, peak memory and exit status.
// Standard input and output are the given files or /dev/null, and error output is dropped, so no
// terminal slows a listing down. A child ended by a signal gets status -1.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = {}, const std::string& in = {},
              const std::string& out = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added, so the chdir comes after the opens: relative
    // input and output paths still resolve against the parent's folder, not against cwd.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The pointers refer to the strings in argv, which outlive the spawn. The null at the end
    // marks the end of the list for posix_spawnp.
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
        wait4(pid, &status, 0, &usage);
        // The clock is read right after the wait, so that handling the peak file below does not
        // count.
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.maxRssKiB = usage.ru_maxrss;
        // Only our own child writes this file; after a peer there is none and ru_maxrss stands.
        // The smaller value wins because ru_maxrss can carry over the peak of the parent that
        // spawned the child, while the child's own figure starts with its own program.
        if (const char* peak = std::getenv("BENCH_TAR_PEAK")) {
            if (FILE* f = std::fopen(peak, "r")) {
                long kib = 0;
                if (std::fscanf(f, "%ld", &kib) == 1 && kib > 0)
                    result.maxRssKiB = std::min(result.maxRssKiB, kib);
                std::fclose(f);
                // Removed at once, or the next peer's run would read our figure as its own.
                std::remove(peak);
            }
        }
        // compress answers 2 when the data would not shrink.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (result.status == 2 && (argv[0] == "compress"))
            result.status = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// ---- our side, in the child -------------------------------------------------------------

void reportPeak()
{
    // Copies the kernel's high-water mark of this process, in KiB like ru_maxrss, to the file the
    // parent named. Without the variable nothing is written, so a child started by hand just does
    // its job.
    const char* target = std::getenv("BENCH_TAR_PEAK");
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!target || !status)
        return;
    char line[256];
    long kib = 0;
    // sscanf returns 1 only on the line that begins with VmHWM:. If none does, kib stays 0, which
    // run ignores.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    std::fclose(status);
    if (FILE* out = std::fopen(target, "w")) {
        std::fprintf(out, "%ld\n", kib);
        std::fclose(out);
    }
}

// Every step hangs on ok, so the first failure ends the walk, skips the end blocks and gives exit
// status 1.
int oursCreate(const char* archive, int kind, const std::string& folder)
{
    _tar* t = tar_new(archive, kind);
    bool ok = t && tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES);
    // Parents first, as a folder walk gives them; names relative to the folder.
    for (auto it = fs::recursive_directory_iterator(folder); ok && it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        // Skips the folder and one slash: for folder /w/data and path /w/data/a/b.txt the entry is
        // named a/b.txt. The folder must therefore come without a slash at its end.
        ok = tar_append_file(t, path.c_str(), path.c_str() + folder.size() + 1);
    }
    ok = ok && tar_append_eof(t);
    tar_free(t);
    return ok ? 0 : 1;
}

// Prints each name, as the peers' -t does, so that both sides pay for the output.
int oursList(const char* archive, int kind)
{
    _tar* t = tar_new(archive, kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES))
        return 1;
    while (tar_header_read(t)) {
        std::printf("%s\n", tar_header_get_pathname(t));
        // The data of a regular file lies between its header and the next one and has to be passed
        // over before the next tar_header_read.
        if (tar_header_is_regular(t) && !tar_skip_regular_file(t))
            break;
    }
    // The loop ends at the end of the archive and on a read error alike; read_result tells the two
    // apart.
    const bool ok = t->read_result == 0;
    tar_free(t);
    return ok ? 0 : 1;
}

int oursExtract(const char* archive, int kind, const std::string& dest)
{
    _tar* t = tar_new(archive, kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES))
        return 1;
    tar_set_destination(t, dest.c_str());
    bool ok = true;
    while (ok && tar_header_read(t))
        ok = tar_extract_to_file(t, (dest + "/" + tar_header_get_pathname(t)).c_str()) != -1;
    ok = ok && t->read_result == 0;
    tar_free(t);
    return ok ? 0 : 1;
}

// One file through a filter, as the single-file commands use them.
int oursFilter(const char* in, const char* out, int kind, bool compressing)
{
    // The resource with the filter is the compressed side in both directions: the output when
    // compressing, the input when expanding. The other side is a plain descriptor, and the loop
    // copies from one to the other.
    tar_filter_ops* ops = tar_filter_create(kind);
    _tar_resource* r = tar_resource_new(compressing ? out : in, ops, 0644);
    r->flags = compressing ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    if (!r->ops->open(r))
        return 1;
    int fd = compressing ? ::open(in, O_RDONLY) : ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(1 << 18);
    bool ok = fd != -1;
    for (;;) {
        long n = compressing ? long(::read(fd, buffer.data(), buffer.size())) : r->ops->read(r, buffer.data(), buffer.size());
        // Zero is the end of the input, a negative count an error. A failed open also ends up
        // here, since reading or writing descriptor -1 fails.
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        long w = compressing ? r->ops->write(r, buffer.data(), std::size_t(n)) : long(::write(fd, buffer.data(), std::size_t(n)));
        if (w != n) {
            ok = false;
            break;
        }
    }
    // close stands first so that it runs even after a failed copy; its own failure turns a good
    // copy into a failed one.
    ok = r->ops->close(r) && ok;
    ::close(fd);
    tar_resource_free(r);
    return ok ? 0 : 1;
}

// An archive of count empty files, written header by header.
int oursTiny(const char* archive, int count)
{
    _tar* t = tar_new(archive, TAR_FILTER_PLAIN);
    bool ok = t && tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES);
    // One zeroed stat with a regular mode and a fixed time serves all entries: the size stays 0,
    // so no data follows a header and the headers differ in little but their names.
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_mtim.tv_sec = 1700000000;
    char name[64];
    for (int i = 0; ok && i < count; ++i) {
        tar_header_new(t);
        tar_header_set_from_stat(t, &st);
        // A thousand entries share a folder name: entry 123456 becomes d123/entry-0123456. The
        // folders get no entries of their own.
        std::snprintf(name, sizeof name, "d%03d/entry-%07d", i / 1000, i);
        tar_header_set_path(t, name);
        ok = tar_header_write(t);
    }
    ok = ok && tar_append_eof(t);
    tar_free(t);
    return ok ? 0 : 1;
}

int ours(int argc, char** argv)
{
    // The destructor runs after the return value has been worked out, so the peak covers the whole
    // job on every way out of this function.
    struct AtEnd {
        ~AtEnd() { reportPeak(); }
    } atEnd;
    if (argc < 5)
        return 2;
    const std::string op = argv[2];
    const int kind = std::atoi(argv[3]);
    if (op == "create")
        return oursCreate(argv[4], kind, argv[5]);
    if (op == "list")
        return oursList(argv[4], kind);
    if (op == "extract")
        return oursExtract(argv[4], kind, argv[5]);
    if (op == "compress" || op == "expand")
        return oursFilter(argv[4], argv[5], kind, op == "compress");
    // Here the kind argument carries the number of entries instead of a filter.
    if (op == "tiny")
        return oursTiny(argv[4], kind);
    return 2;
}

// ---- the measurements -------------------------------------------------------------------

struct Timing {
    double best = 0;
    long rssKiB = 0;
    bool ok = true;
};

// Runs the command options.repeat times, calling prepare before each run and outside the measured
// time. The time kept is the smallest, as the run least disturbed by other work, but the memory is
// the largest seen, and one failed run spoils ok for the whole timing.
Timing measure(const Options& options, const std::function<void()>& prepare, const std::vector<std::string>& argv,
               const std::string& cwd = {}, const std::string& in = {}, const std::string& out = {})
{
    Timing t;
    t.best = 1e30;
    for (int r = 0; r < options.repeat; ++r) {
        prepare();
        RunResult result = run(argv, cwd, in, out);
        t.ok = t.ok && result.status == 0;
        t.best = std::min(t.best, result.seconds);
        t.rssKiB = std::max(t.rssKiB, result.maxRssKiB);
    }
    return t;
}

// Prints one line. The ratio is our time over the peer's, so 1.5 s against 3.0 s gives 0.50 and
// values below 1 mean that we are faster. peer2 may be null, in which case t2 is not looked at.
void report(const std::string& op, const std::string& data, const Timing& ours, const char* peer1, const Timing& t1,
            const char* peer2 = nullptr, const Timing& t2 = {})
{
    std::printf("%-16s %-6s  ours %8.3f s  %-10s %8.3f s  ratio %5.2f", op.c_str(), data.c_str(), ours.best, peer1,
                t1.best, ours.best / t1.best);
    if (peer2)
        std::printf("   %-7s %8.3f s  ratio %5.2f", peer2, t2.best, ours.best / t2.best);
    std::printf("   our peak %7.1f MiB%s\n", ours.rssKiB / 1024.0, ours.ok && t1.ok && (!peer2 || t2.ok) ? "" : "   (a run failed)");
    std::fflush(stdout);
}

void benchmark(const Options& options, const std::string& self, const std::string& name, const std::string& data)
{
    const std::string work = options.dir + "/" + name;
    fs::create_directories(work);
    const std::string out = work + "/out";
    // Extraction starts from an empty folder each time, and the folder has to exist because the
    // peers are sent there with -C.
    auto removeOut = [&] { fs::remove_all(out); fs::create_directories(out); };
    auto nothing = [] {};
    for (int kind = 0; kind < 4; ++kind) {
        const std::string ext = kKindNames[kind];
        const std::string gnuArchive = work + "/by-gnu." + ext;
        const std::string bsdArchive = work + "/by-bsd." + ext;
        const std::string ourArchive = work + "/by-ours." + ext;
        std::vector<std::string> gnu = {"tar", "-cf", gnuArchive, "."};
        std::vector<std::string> bsd = {"bsdtar", "-cf", bsdArchive, "."};
        // The flag is empty for plain tar. Otherwise it goes right after the program name, as in
        // tar -z -cf ARCHIVE, since the archive name has to follow -cf directly.
        if (*kPeerFlags[kind]) {
            gnu.insert(gnu.begin() + 1, kPeerFlags[kind]);
            bsd.insert(bsd.begin() + 1, kPeerFlags[kind]);
        }
        Timing gnuCreate = measure(options, [&] { fs::remove(gnuArchive); }, gnu, data);
        Timing bsdCreate = measure(options, [&] { fs::remove(bsdArchive); }, bsd, data);
        Timing ourCreate = measure(options, [&] { fs::remove(ourArchive); },
                                   {self, "--ours", "create", std::to_string(kind), ourArchive, data});
        report("create " + ext, name, ourCreate, "GNU tar", gnuCreate, "bsdtar", bsdCreate);

        // Everyone reads the archive that GNU tar wrote.
        std::vector<std::string> gnuList = {"tar", "-tf", gnuArchive};
        std::vector<std::string> bsdList = {"bsdtar", "-tf", gnuArchive};
        std::vector<std::string> gnuExtract = {"tar", "-xf", gnuArchive, "-C", out};
        std::vector<std::string> bsdExtract = {"bsdtar", "-xf", gnuArchive, "-C", out};
        if (*kPeerFlags[kind]) {
            for (auto* v : {&gnuList, &bsdList, &gnuExtract, &bsdExtract})
                v->insert(v->begin() + 1, kPeerFlags[kind]);
        }
        // The three measurements are arguments of one call, so the language leaves their order
        // open. They only read the same archive and do not depend on one another.
        report("list " + ext, name, measure(options, nothing, {self, "--ours", "list", std::to_string(kind), gnuArchive}),
               "GNU tar", measure(options, nothing, gnuList), "bsdtar", measure(options, nothing, bsdList));
        // All three write to the same folder in whatever order they run, so each needs removeOut
        // as its own preparation.
        report("extract " + ext, name,
               measure(options, removeOut, {self, "--ours", "extract", std::to_string(kind), gnuArchive, out}), "GNU tar",
               measure(options, removeOut, gnuExtract), "bsdtar", measure(options, removeOut, bsdExtract));
        // Dropped before the next kind, which keeps the disk use to one set of archives at a time.
        fs::remove(gnuArchive);
        fs::remove(bsdArchive);
        fs::remove(ourArchive);
    }
    fs::remove_all(out);
}

void singleFiles(const Options& options, const std::string& self, const std::string& big)
{
    const std::string work = options.dir + "/single";
    fs::create_directories(work);
    struct Peer {
        int kind;
        const char* compress;
        const char* expand;
        const char* suffix;
    };
    const Peer peers[] = {{TAR_FILTER_LZW, "compress", "uncompress", ".Z"}, {TAR_FILTER_GZIP, "gzip", "gzip", ".gz"},
                          {TAR_FILTER_BZIP, "bzip2", "bzip2", ".bz2"}};
    for (const auto& entry : fs::directory_iterator(big)) {
        const std::string file = entry.path().string();
        // Cut to the six columns that report gives the data name: random.bin becomes random.
        const std::string label = entry.path().filename().string().substr(0, 6);
        for (const Peer& p : peers) {
            const std::string ourOut = work + "/ours" + p.suffix;
            const std::string peerOut = work + "/peer" + p.suffix;
            const std::string back = work + "/back";
            Timing mine = measure(options, [] {}, {self, "--ours", "compress", std::to_string(p.kind), file, ourOut});
            Timing theirs = measure(options, [] {}, {p.compress, "-c"}, {}, file, peerOut);
            report(std::string(p.compress) + " file", label, mine, p.compress, theirs);
            // Both sides expand the file the peer wrote, so the decoders get the same input. Both
            // write to back, which is truncated at each start.
            Timing mineBack = measure(options, [] {}, {self, "--ours", "expand", std::to_string(p.kind), peerOut, back});
            std::vector<std::string> expand = {p.expand, "-c"};
            // gzip and bzip2 need -d to expand; uncompress does so by its name.
            if (std::string(p.expand) != "uncompress")
                expand.insert(expand.begin() + 1, "-d");
            Timing theirsBack = measure(options, [] {}, expand, {}, peerOut, back);
            report(std::string(p.expand) + " file", label, mineBack, p.expand, theirsBack);
        }
    }
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before the options and the work folder, so that a child goes straight to its one job.
    if (argc > 1 && std::strcmp(argv[1], "--ours") == 0)
        return ours(argc, argv);
    Options options;
    options.bigMiB = 256;
    options.repeat = 1;
    if (!parseOptions(argc, argv, options))
        return 2;
    const bool madeDir = makeWorkFolder(options, "bench_tar");
    // The absolute path of this program, which holds whatever folder it was started from.
    std::string self = fs::read_symlink("/proc/self/exe");
    // The children inherit the variable through environ, so this has to come before the first run.
    setenv("BENCH_TAR_PEAK", (options.dir + "/peak").c_str(), 1);
    std::printf("bench_tar: %d small files; 4 files of %d MiB (text, random, mixed, text); best of %d; in %s\n",
                options.small, options.bigMiB, options.repeat, options.dir.c_str());
    std::fflush(stdout);
    const std::string small = options.dir + "/data-small";
    const std::string big = options.dir + "/data-big";
    makeSmallTree(small, options.small);
    makeBigFiles(big, options.bigMiB);
    benchmark(options, self, "small", small);
    benchmark(options, self, "big", big);
    singleFiles(options, self, big);

    // Memory grows with entries, never with sizes: a listing of a million tiny entries.
    const std::string tiny = options.dir + "/tiny.tar";
    run({self, "--ours", "tiny", "1000000", tiny});
    // Kind 0 is the plain tar of kKindNames. All three list the archive that our own engine has
    // just written.
    report("list 1,000,000", "tiny", measure(options, [] {}, {self, "--ours", "list", "0", tiny}), "GNU tar",
           measure(options, [] {}, {"tar", "-tf", tiny}), "bsdtar", measure(options, [] {}, {"bsdtar", "-tf", tiny}));
    // The work folder goes only if makeWorkFolder reported it as made by this run and --keep was
    // not given.
    if (madeDir && !options.keep)
        fs::remove_all(options.dir);
    return 0;
}
