// Names too deep to extract, against the memory an opening takes: a .tar.gz
// of one GNU long name of N "d/" levels (and one plain file), and a classic
// StuffIt archive of N nested folders, each opened as a document and
// extracted whole through the models. A name deeper than 1,024 levels is one
// refused entry: time and memory must stay flat as N grows, within a few MiB
// of an archive that holds only the plain file. GNU tar extracts the same
// .tar.gz beside it.
//
//   bench_deep_names [--dir FOLDER] [--tar N...] [--sit N...]
//   bench_deep_names --run ARCHIVE TYPE DESTINATION   (one opening and
//                                                      extraction; prints
//                                                      open s, extract s,
//                                                      peak KiB)

#include "../BenchWorker.h"
#include "HCDocument.h"
#include "HCTreeModel.h"
#include "Tar.h"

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

// Measures what opening and extracting an archive costs as its folders get deeper, with a fresh
// process for each archive because a process's peak memory never falls. measure writes an archive
// with writeTar or writeSit, and runChild starts this same program again with --run. That child
// goes through runOne and prints three numbers, which runChild reads back, so the printf and
// fscanf formats must agree. For each format an archive with just the plain file runs first, and
// its peak is subtracted from that of the deep ones.
long peakKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    // VmHWM is the highest resident size the process has reached, in KiB. If the file cannot be
    // opened the result is 0.
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    if (status)
        std::fclose(status);
    return kib;
}

int runOne(char** argv)
{
    // Must be set before the QApplication exists; it lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown only the program name, not the --run arguments. QApplication keeps a reference
    // to this count, so it has to live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString archive = QString::fromLocal8Bit(argv[2]);
    const QString type = QString::fromLocal8Bit(argv[3]);
    const QString destination = QString::fromLocal8Bit(argv[4]);
    QElapsedTimer timer;
    timer.start();
    HCDocument document;
    document.setFileName(archive);
    document.setFileType(type);
    // On failure nothing goes to standard output, so the parent's fscanf comes up short and
    // reports the run as failed.
    if (!document.readFromFile(archive, type)) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    const double opened = timer.nsecsElapsed() / 1e9;
    timer.restart();
    HCTreeModel* tree = document.treeModel();
    runOnWorker([&] { tree->extractNodesToDestination(tree->root()->children(), destination); });
    // Handles events the extraction left queued for this thread; the timer is read afterwards, so
    // their cost counts as extraction.
    QCoreApplication::processEvents();
    std::printf("%.3f %.3f %ld\n", opened, timer.nsecsElapsed() / 1e9, peakKiB());
    return 0;
}

// One plain file, and with levels > 0 a file below that many "d" folders,
// stored under a GNU long name.
bool writeTar(const std::string& path, long levels)
{
    // Creates the file, or empties an old one, and closes it at once, before the tar library opens
    // the same path.
    std::ofstream(path, std::ios::trunc);
    _tar* t = tar_new(path.c_str(), TAR_FILTER_GZIP);
    if (!t || !tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES))
        return false;
    // Writes one whole entry. The size in the header must equal the bytes appended after it, so
    // both come from data.
    auto add = [&](const std::string& name, const std::string& data) {
        tar_header_new(t);
        tar_header_set_type(t, S_IFREG);
        tar_header_set_mode(t, S_IFREG | 0644);
        tar_header_set_size(t, int64_t(data.size()));
        tar_header_set_mtime(t, 1700000000);
        tar_header_set_path(t, name.c_str());
        return tar_header_write(t) && tar_append_from_mem(t, data.data(), int64_t(data.size()));
    };
    // Three levels give "d/d/d/", and the file is then stored as "d/d/d/f".
    std::string deep;
    for (long i = 0; i < levels; ++i)
        deep += "d/";
    // The plain file comes first, so a reader meets one good entry before the deep one. The first
    // failure skips the remaining steps, but the handle is still freed.
    const bool ok = add("plain.txt", "plain") && (levels == 0 || add(deep + "f", "deep")) && tar_append_eof(t);
    tar_free(t);
    return ok;
}

// Big-endian, as the StuffIt headers need: 0x1234 is stored as 0x12, 0x34.
void put16(std::string& s, std::size_t at, uint32_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

void put32(std::string& s, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

// CRC-16/ARC: starts at 0, takes the low bit first and uses the reflected polynomial 0xA001.
// "123456789" gives 0xBB3D, and empty data gives 0, which suits the folder entries.
uint16_t crcArc(const std::string& s)
{
    uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// A classic StuffIt entry header: a folder's start (32) or end (33), or a stored file.
std::string sitEntry(uint8_t method, const std::string& name, const std::string& data)
{
    std::string h(112, '\0');
    h[0] = char(method);
    h[1] = char(method);
    // The name starts at byte 3 and the type code at 66, so a name may have at most 63 bytes.
    h[2] = char(name.size());
    h.replace(3, name.size(), name);
    h.replace(66, 8, method ? std::string(8, '\0') : "TEXTttxt");
    put32(h, 76, 3'000'000'000u);
    put32(h, 80, 3'000'000'000u);
    // The unpacked and packed lengths are equal because the data is stored uncompressed.
    put32(h, 88, uint32_t(data.size()));
    put32(h, 96, uint32_t(data.size()));
    put16(h, 102, crcArc(data));
    // Has to be the last field written, as it covers the 110 bytes before it, including the data's
    // own checksum at 102.
    put16(h, 110, crcArc(h.substr(0, 110)));
    return h + data;
}

bool writeSit(const std::string& path, long levels)
{
    std::string body = sitEntry(0, "plain.txt", "plain");
    // Nesting comes from order alone: two levels give start, start, file, end, end, so each start
    // needs its matching end.
    for (long i = 0; i < levels; ++i)
        body += sitEntry(32, "d", "");
    if (levels > 0)
        body += sitEntry(0, "f", "deep");
    for (long i = 0; i < levels; ++i)
        body += sitEntry(33, "", "");
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    // Counts top-level entries only: the plain file, and the outermost folder if there is one,
    // however deep it goes.
    put16(head, 4, levels > 0 ? 2 : 1);
    // The total includes this 22-byte header. The plain archive is 22 + 112 + 5 = 139 bytes, and
    // each level adds two 112-byte entries.
    put32(head, 6, uint32_t(22 + body.size()));
    head.replace(10, 4, "rLau");
    head[14] = 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head << body;
    return bool(out);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void removeTree(const std::string& path)
{
    if (std::system(("rm -rf " + quoted(path)).c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

double seconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    // A failed command still returns its time, since tar may give up on a name too deep to create
    // and the row is wanted anyway.
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed (not counted as an error): %s\n", command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double opened = 0, extracted = 0;
    long peak = 0;
};

Run runChild(const std::string& self, const std::string& archive, const char* type, const std::string& out)
{
    removeTree(out);
    fs::create_directories(out);
    Run run;
    // The type names contain spaces; unquoted, the child would get more than the five arguments
    // that main expects with --run.
    const std::string command = quoted(self) + " --run " + quoted(archive) + " " + quoted(type) + " " + quoted(out);
    FILE* pipe = ::popen(command.c_str(), "r");
    // Numbers that could not be read stay 0, and the table goes on with the next archive.
    if (!pipe || std::fscanf(pipe, "%lf %lf %ld", &run.opened, &run.extracted, &run.peak) != 3)
        std::fprintf(stderr, "the run of %s failed\n", archive.c_str());
    // pclose waits for the child to end, so the folder is not removed while files are still being
    // written to it.
    if (pipe)
        ::pclose(pipe);
    removeTree(out);
    return run;
}

void measure(const std::string& self, const std::string& dir, bool tar, const std::vector<long>& levels)
{
    const char* type = tar ? "GZIP Compressed File" : "StuffIt Archive";
    const std::string suffix = tar ? ".tar.gz" : ".sit";
    const std::string empty = dir + "/plain-only" + suffix;
    if (!(tar ? writeTar(empty, 0) : writeSit(empty, 0)))
        return;
    const Run baseline = runChild(self, empty, type, dir + "/out");
    for (long n : levels) {
        const std::string archive = dir + "/deep-" + std::to_string(n) + suffix;
        if (!(tar ? writeTar(archive, n) : writeSit(archive, n))) {
            std::fprintf(stderr, "cannot write %s\n", archive.c_str());
            continue;
        }
        const Run run = runChild(self, archive, type, dir + "/out");
        std::string peer = "-";
        // Only the tar.gz rows have a peer to compare with; StuffIt rows show "-".
        if (tar) {
            fs::create_directories(dir + "/peer");
            char text[32];
            std::snprintf(text, sizeof text, "%.2f s",
                          seconds("tar -xzf " + quoted(archive) + " -C " + quoted(dir + "/peer") + " >/dev/null 2>&1"));
            peer = text;
            removeTree(dir + "/peer");
        }
        // The difference is printed with its sign: a peak of 51,200 KiB over a baseline of 49,152
        // KiB shows as +2.0 MiB.
        std::printf("| %s | %ld | %lld | %.2f s | %.2f s | %.1f MiB | %+.1f MiB | %s |\n", tar ? "tar.gz" : "StuffIt", n,
                    static_cast<long long>(fs::file_size(archive)), run.opened, run.extracted, run.peak / 1024.0,
                    (run.peak - baseline.peak) / 1024.0, peer.c_str());
        std::fflush(stdout);
        fs::remove(archive);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Child mode is checked before the options, which would otherwise skip over --run and start
    // the whole benchmark again.
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argv);
    std::string dir;
    std::vector<long> tarLevels, sitLevels;
    std::vector<long>* list = nullptr;
    // Numbers go to the list named last, so "--tar 10 20 --sit 30" gives two tar depths and one
    // StuffIt depth; numbers before either option are ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--tar") == 0)
            list = &tarLevels;
        else if (std::strcmp(argv[i], "--sit") == 0)
            list = &sitLevels;
        else if (list)
            list->push_back(std::atol(argv[i]));
    }
    // The defaults apply only when neither list was given. With one list given, the other format
    // still runs its plain archive but prints no rows.
    if (tarLevels.empty() && sitLevels.empty()) {
        // The deepest name is 524,285 times "d/" plus "f", or 1,048,571 bytes, just under 1 MiB.
        tarLevels = {1000, 6000, 24000, 48000, 524285};
        sitLevels = {1000, 12000, 48000};
    }
    // Noted before dir is filled in, because only a folder made here may be removed at the end;
    // one given with --dir is kept.
    const bool ownDir = dir.empty();
    if (ownDir) {
        char pattern[] = "/tmp/bench-deep-XXXXXX";
        if (!::mkdtemp(pattern))
            return 1;
        dir = pattern;
    }
    // Resolved here because the path is run through a shell, where /proc/self/exe would mean the
    // shell itself.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("| archive | levels | bytes | open | extract | peak | over plain | GNU tar |\n|---|---|---|---|---|---|---|---|\n");
    measure(self, dir, true, tarLevels);
    measure(self, dir, false, sitLevels);
    if (ownDir)
        removeTree(dir);
    return 0;
}
