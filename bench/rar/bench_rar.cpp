// RAR extraction, ours against bsdtar, on the archives both decode; and the two
// decoders the engine uses, libarchive and libunarr, on the same RAR 3/4 entries.
// Every run is a child process, ours and the peer's interleaved; CPU seconds (user and
// system) are compared, medians of the rounds, since the machine is shared.
//
//   bench_rar [--rounds N] ARCHIVE...             ours ÷ bsdtar, per archive
//   bench_rar --decoders [--rounds N] ARCHIVE...  libunarr ÷ libarchive, RAR 3/4 only
//   bench_rar --extract ARCHIVE FOLDER            (the child that runs this engine)
//   bench_rar --decode libarchive|unarr ARCHIVE   (the child that runs one decoder)

#include "CommandData.h"
#include "Unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <unarr.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// CPU seconds of a child running argv, or a negative number when it failed.
double cpuSeconds(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int hook(unsigned int, unsigned long long, unsigned long long, unsigned long long) { return 0; }

int extract(const std::string& archive, const std::string& folder)
{
    rar::CommandData options;
    options.HookProc = hook;
    std::vector<std::string> args = {"bench", "x", "-idq", "-o+", "--", archive, folder + "/"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    rar::Unrar runner(&options);
    return runner.Run(int(argv.size()), argv.data()) == rar::RarExitSuccess ? 0 : 1;
}

// Every file entry decoded and dropped; 1 when the decoder failed on one.
int decode(const std::string& which, const std::string& archive)
{
    static char buffer[1 << 16];
    if (which == "libarchive") {
        struct archive* a = archive_read_new();
        archive_read_support_format_rar(a);
        if (archive_read_open_filename(a, archive.c_str(), 1 << 16) != ARCHIVE_OK)
            return 1;
        archive_entry* entry = nullptr;
        int r;
        while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
            la_ssize_t got;
            while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) {
            }
            if (got < 0)
                return 1;
        }
        archive_read_free(a);
        return r == ARCHIVE_EOF ? 0 : 1;
    }
    ar_stream* stream = ar_open_file(archive.c_str());
    ar_archive* ar = stream ? ar_open_rar_archive(stream) : nullptr;
    if (!ar)
        return 1;
    while (ar_parse_entry(ar)) {
        for (std::size_t left = ar_entry_get_size(ar); left > 0;) {
            const std::size_t chunk = std::min(left, sizeof buffer);
            if (!ar_entry_uncompress(ar, buffer, chunk))
                return 1;
            left -= chunk;
        }
    }
    const bool end = ar_at_eof(ar);
    ar_close_archive(ar);
    ar_close(stream);
    return end ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--extract")
        return extract(args[1], args[2]);
    if (args.size() == 3 && args[0] == "--decode")
        return decode(args[1], args[2]);
    bool decoders = false;
    int rounds = 5;
    std::vector<std::string> archives;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--decoders")
            decoders = true;
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else
            archives.push_back(args[i]);
    }
    if (archives.empty()) {
        std::fprintf(stderr, "usage: bench_rar [--decoders] [--rounds N] ARCHIVE...\n");
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("bench_rar." + std::to_string(getpid()));
    std::printf("%-36s %12s %12s %8s\n", "archive", decoders ? "libunarr s" : "ours s", decoders ? "libarchive s" : "bsdtar s",
                "ratio");
    for (const std::string& archive : archives) {
        std::vector<double> ours, theirs;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            std::filesystem::remove_all(scratch);
            std::filesystem::create_directories(scratch / "ours");
            std::filesystem::create_directories(scratch / "peer");
            const double a = decoders ? cpuSeconds({self, "--decode", "unarr", archive})
                                      : cpuSeconds({self, "--extract", archive, (scratch / "ours").string()});
            const double b = decoders ? cpuSeconds({self, "--decode", "libarchive", archive})
                                      : cpuSeconds({"bsdtar", "-xf", archive, "-C", (scratch / "peer").string()});
            failed = a < 0 || b < 0;
            ours.push_back(a);
            theirs.push_back(b);
        }
        const std::string name = std::filesystem::path(archive).filename().string();
        if (failed) {
            std::printf("%-36s %12s\n", name.c_str(), "(one of them cannot decode it)");
            continue;
        }
        const double x = median(ours), y = median(theirs);
        std::printf("%-36s %12.3f %12.3f %8.2f\n", name.c_str(), x, y, y > 0 ? x / y : 0.0);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
