// Disk images against the peers: attaching a UDZO (HFS+) image against 7z x,
// an ISO image against xorriso and 7z x, converting to UDZO and UDBZ against
// gzip -6 and bzip2 -9 of the raw disk. Prints ours ÷ peer for time and the
// peak memory of our command at each size, which should stay flat.
//
//   bench_diskimage [--sizes 256,1024] [--work DIR]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to the spawn hands the children the
// XDG_CACHE_HOME that main() sets.
extern char** environ;

namespace {

// A status of -1 means that the command could not be started or was ended by a signal.
struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs without a shell; `outputFile` takes standard output when given.
Measure run(const std::vector<std::string>& argv, const std::string& outputFile = "/dev/null")
{
    // Input from /dev/null gives a command that asks a question end of file instead of a wait.
    // Errors are discarded, so a failure shows in the status alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the call; the list must end with a
    // null pointer.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return m;
    int status = 0;
    rusage usage {};
    // wait4 gives the usage of this one child, where getrusage for children would keep the largest
    // peak of the runs so far.
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

// Writes files of 8 MiB, the last one shorter when mib is no multiple of 8: 20 gives two full
// files and one of 4 MiB. The fixed seed repeats the same contents in each run.
void fill(const std::string& folder, std::size_t mib)
{
    mkdir(folder.c_str(), 0755);
    std::mt19937 random(42);
    std::string piece(1 << 20, '\0');
    for (std::size_t file = 0; file * 8 < mib; ++file) {
        const std::string path = folder + "/file" + std::to_string(file);
        FILE* f = std::fopen(path.c_str(), "wb");
        // Each MiB has one kind of data, chosen by m % 4: 0 and 1 are letters with a space for
        // about one in seven, 2 is noise and 3 is zeros.
        for (int m = 0; m < 8 && file * 8 + std::size_t(m) < mib; ++m) {
            // Half text-like, a quarter noise, a quarter zeros: a plausible disk.
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = m % 4 < 2 ? char('a' + (random() % 7 == 0 ? ' ' - 'a' : int(random() % 26))) : m % 4 == 2 ? char(random()) : '\0';
            std::fwrite(piece.data(), 1, piece.size(), f);
        }
        std::fclose(f);
    }
}

// A ratio below 1 means ours was faster: 2 s against 4 s prints 0.50. A peer that did not start
// has 0 seconds, and the ratio is then printed as 0 instead of dividing by it.
void report(const char* what, const Measure& ours, const Measure& peer, const char* peerName)
{
    std::printf("%-28s ours %7.2f s  %-10s %7.2f s  ratio %5.2f  our peak %ld KiB%s\n", what, ours.seconds, peerName, peer.seconds,
                peer.seconds > 0 ? ours.seconds / peer.seconds : 0.0, ours.peakKiB, ours.status == 0 && peer.status == 0 ? "" : "  (a run failed)");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes = {256, 1024};
    std::string work = "/tmp/halcyon-bench-diskimage";
    // Options come in pairs; a last option without its value is ignored, and an unknown one is
    // skipped with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--sizes")) {
            sizes.clear();
            // strtok cuts the argument in place, putting zeros where the commas were.
            for (char* p = std::strtok(argv[i + 1], ","); p; p = std::strtok(nullptr, ","))
                sizes.push_back(std::strtoul(p, nullptr, 10));
        } else if (!std::strcmp(argv[i], "--work")) {
            work = argv[i + 1];
        }
    }
    const std::string hdiutil = HALCYON_HDIUTIL_PATH;
    // Keeping the cache under the work folder lets the runs below empty it.
    setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    for (std::size_t mib : sizes) {
        // The work folder is deleted here for each size and again at the end, so --work must name
        // one that holds nothing else. Its parent must exist, as mkdir makes one level.
        run({"rm", "-rf", work});
        mkdir(work.c_str(), 0755);
        std::printf("== %zu MiB volume\n", mib);
        fill(work + "/Volume", mib);
        run({hdiutil, "makehybrid", "-o", work + "/hybrid.iso", work + "/Volume", "-hfs"});
        run({hdiutil, "makehybrid", "-o", work + "/plain.iso", work + "/Volume", "-iso"});

        const Measure udzo = run({hdiutil, "convert", work + "/hybrid.iso", "-format", "UDZO", "-o", work + "/v.udzo.dmg"});
        // The peer compresses the same hybrid image and also writes its result to disk, as the
        // conversion does.
        report("convert UDZO", udzo, run({"gzip", "-6", "-c", work + "/hybrid.iso"}, work + "/raw.gz"), "gzip -6");
        const Measure udbz = run({hdiutil, "convert", work + "/hybrid.iso", "-format", "UDBZ", "-o", work + "/v.udbz.dmg"});
        report("convert UDBZ", udbz, run({"bzip2", "-9", "-c", work + "/hybrid.iso"}, work + "/raw.bz2"), "bzip2 -9");

        const Measure attachUdzo = run({hdiutil, "attach", "-plist", work + "/v.udzo.dmg"}, work + "/attach1.plist");
        report("attach UDZO (HFS+)", attachUdzo, run({"7z", "x", "-y", "-o" + work + "/7z-udzo", work + "/v.udzo.dmg"}), "7z x");
        run({"rm", "-rf", work + "/cache", work + "/7z-udzo"});

        const Measure attachIso = run({hdiutil, "attach", "-plist", work + "/plain.iso"}, work + "/attach2.plist");
        report("attach ISO vs xorriso", attachIso,
               run({"xorriso", "-osirrox", "on", "-indev", work + "/plain.iso", "-extract", "/", work + "/xorriso-out"}), "xorriso");
        // The next attach takes the same plain.iso, so the cache is emptied to keep anything left
        // by the first from shortening it.
        run({"rm", "-rf", work + "/cache", work + "/xorriso-out"});
        const Measure attachIso2 = run({hdiutil, "attach", "-plist", work + "/plain.iso"}, work + "/attach3.plist");
        report("attach ISO vs 7z", attachIso2, run({"7z", "x", "-y", "-o" + work + "/7z-iso", work + "/plain.iso"}), "7z x");
    }
    run({"rm", "-rf", work});
    return 0;
}
