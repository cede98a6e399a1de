// Classic Mac archives, large forks: a classic StuffIt archive with one method-2 data fork
// (from compress -b14) and a MacBinary file (from macstream), each listed and extracted by
// this engine and by macunpack -3, in child processes so that each one's peak memory is its
// own. Run at two fork sizes, the peaks show whether memory grows with the fork.
//
//   bench_xad [--mib N[,N...]] [--dir FOLDER]     default sizes 64 and 256 MiB
//   bench_xad --extract ARCHIVE FOLDER            (the child that runs this engine)

#include "XadEngine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A status of -1 means that the child did not exit by itself, for instance because a signal ended
// it. Linux reports the peak in KiB.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs argv in cwd and measures its wall time and peak resident memory.
Run measure(const std::vector<std::string>& argv, const std::string& cwd)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        // Only standard output is silenced, which keeps the child's listing out of the result
        // table. Its error messages still appear.
        dup2(null, 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the stdio flush, so table text still
        // buffered from the parent is not printed a second time.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak among all children so far.
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Answers the raw wait status, so callers compare it only with 0, which means success.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Stores the low 16 bits with the high byte first, as classic Mac formats do: 0x1234 becomes 12
// 34.
void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// Text-like data that compresses about as well as ordinary files; answers its CRC-16.
uint16_t writeData(xadLibraryBase* base, const std::string& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary);
    const char* words[] = {"archive ", "resource ", "fork ", "Finder ", "comment\n", "type ", "creator ", "1904 "};
    std::string block;
    uint16_t crc = 0;
    // The fixed start value gives the same data on each run. Words are picked from bits 16 and up
    // because the low bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (uint64_t written = 0; written < size;) {
        block.clear();
        while (block.size() < (1u << 20)) {
            x = x * 1103515245u + 12345u;
            block += words[(x >> 16) % 8];
        }
        // The inner loop can overshoot 1 MiB by a few bytes, which is harmless between blocks. On
        // the last block this cuts the text so that the file has exactly the requested size.
        block.resize(size_t(std::min<uint64_t>(block.size(), size - written)));
        // The previous result is passed back in, so the sum covers the whole file though only
        // about 1 MiB is in memory at a time.
        crc = xadCalcCRC16(base, XCRC16_DEFAULT, crc, block.size(), reinterpret_cast<const uint8_t*>(block.data()));
        out.write(block.data(), std::streamsize(block.size()));
        written += block.size();
    }
    return crc;
}

// A classic archive holding one data fork packed with method 2.
bool writeSit(xadLibraryBase* base, const std::string& dir, uint64_t size, uint16_t crc)
{
    if (sh("compress -b14 -c '" + dir + "/data' > '" + dir + "/data.Z'") != 0)
        return false;
    struct stat st {};
    stat((dir + "/data.Z").c_str(), &st);
    // A .Z file opens with a 3-byte header that the archive does not store. The tail command below
    // starts at byte 4 for the same reason, and the two must agree.
    const uint32_t packed = uint32_t(st.st_size - 3);
    std::string h(112, '\0');
    h[1] = 2;
    // The length of the name "data", which follows directly.
    h[2] = 4;
    h.replace(3, 4, "data");
    h.replace(66, 8, "TEXTttxt");
    // The field has 32 bits, so forks must stay below 4096 MiB. 256 MiB is stored as 10 00 00 00.
    put32(h, 88, uint32_t(size));
    put32(h, 96, packed);
    put16(h, 102, crc);
    // Covers the first 110 bytes, so it must come after all the other header fields are set.
    put16(h, 110, xadCalcCRC16(base, XCRC16_DEFAULT, 0, 110, reinterpret_cast<const uint8_t*>(h.data())));
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    put16(head, 4, 1);
    // The length of the whole archive: 22 bytes of archive header, 112 of entry header and the
    // packed fork.
    put32(head, 6, uint32_t(22 + 112 + uint64_t(packed)));
    head.replace(10, 4, "rLau");
    {
        std::ofstream out(dir + "/big.sit", std::ios::binary);
        out << head << h;
    }
    return sh("tail -c +4 '" + dir + "/data.Z' >> '" + dir + "/big.sit'") == 0;
}

// The child's half of the benchmark: its exit status tells the parent whether the extraction
// worked. One failing entry sets it to 1 but the remaining entries are still unpacked.
int extractChild(const char* archive, const char* folder)
{
    xadLibraryBase* base = xadOpenLibrary(12);
    auto* ai = static_cast<xadArchiveInfo*>(xadAllocObjectA(base, XOBJ_ARCHIVE_INFO, nullptr));
    if (int32_t err = xadGetInfo(base, ai, XTAG_IN_FILE_NAME, archive, XTAG_END)) {
        std::fprintf(stderr, "listing: %s\n", xadGetErrorText(base, err));
        return 1;
    }
    int result = 0;
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
        const std::string path = std::string(folder) + "/" + fi->fileName;
        if (int32_t err = xadFileUnArc(base, ai, XTAG_ENTRY_NUMBER, fi->entryNumber, XTAG_OUT_FILE_NAME, path.c_str(),
                                       XTAG_OVERWRITE, 1, XTAG_END)) {
            std::fprintf(stderr, "%s: %s\n", fi->fileName, xadGetErrorText(base, err));
            result = 1;
        }
    }
    xadFreeInfo(base, ai);
    xadFreeObjectA(base, ai, nullptr);
    xadCloseLibrary(base);
    return result;
}

// MacBinary I holds forks of at most 16 MiB; version II, with its header CRC, any 32-bit size.
bool makeMacBinaryTwo(const std::string& path)
{
    // Opening for both reading and writing keeps the existing contents, so only the header is
    // replaced and the fork stays in place.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string h(128, '\0');
    if (!f.read(h.data(), 128))
        return false;
    // Must be set before the CRC loop, which covers bytes 0 to 123 and so includes these two.
    h[122] = h[123] = char(129);
    uint16_t crc = 0;
    for (int i = 0; i < 124; ++i) {
        // A bitwise CRC-16 with polynomial 0x1021, starting at 0 and taking the high bit first. A
        // single byte 01 would give 0x1021.
        crc = uint16_t(crc ^ (uint8_t(h[size_t(i)]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    put16(h, 124, crc);
    // A file stream needs a seek between reading and writing, and the header has to go back to the
    // start.
    f.seekp(0);
    return bool(f.write(h.data(), 128));
}

bool same(const std::string& a, const std::string& b) { return sh("cmp -s '" + a + "' '" + b + "'") == 0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0)
        return extractChild(argv[2], argv[3]);
    std::vector<uint64_t> sizes = {64, 256};
    std::string root = "/tmp";
    // Arguments are taken in pairs, so a last one without a value is ignored, as is a pair with an
    // unknown name.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) {
            sizes.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                sizes.push_back(std::strtoull(item.c_str(), nullptr, 10));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            root = argv[i + 1];
        }
    }
    char self[4096] = {};
    // The children change folder before they start the program, so a relative argv[0] might not be
    // found. readlink adds no terminator; the zeroed array, read one byte short, supplies it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    xadLibraryBase* base = xadOpenLibrary(12);
    std::string templ = root + "/bench_xad.XXXXXX";
    if (!mkdtemp(templ.data()))
        return 1;
    const std::string dir = templ;
    std::printf("%-10s %8s %10s %10s %8s %12s %12s %s\n", "input", "MiB", "ours s", "macunp s", "ratio", "ours KiB",
                "macunp KiB", "output");
    bool ok = true;
    for (const uint64_t mib : sizes) {
        const uint64_t size = mib << 20;
        const uint16_t crc = writeData(base, dir + "/data", size);
        // The order matters: both archives are made from the data file just written, and the last
        // call patches the header of the file macstream produced.
        if (!writeSit(base, dir, size, crc) || sh("cd '" + dir + "' && macstream -d data > big.bin") != 0 ||
            !makeMacBinaryTwo(dir + "/big.bin")) {
            std::fprintf(stderr, "compress or macstream failed\n");
            return 1;
        }
        struct Input {
            const char* label;
            std::string file;
            std::string oursOut;     // what this engine writes
            std::string peerOut;     // what macunpack -3 writes
        };
        const Input inputs[] = {{"sit m2", "big.sit", "ours/data", "peer/data.data"},
                                {"macbinary", "big.bin", "ours/data", "peer/data.data"}};
        for (const Input& in : inputs) {
            // Empty folders for each input, so that output left by an earlier run cannot pass the
            // comparison.
            sh("rm -rf '" + dir + "/ours' '" + dir + "/peer' && mkdir '" + dir + "/ours' '" + dir + "/peer'");
            const Run ours = measure({self, "--extract", dir + "/" + in.file, dir + "/ours"}, dir);
            // macunpack writes to its current folder, so it runs inside peer, while our child is
            // told its folder by argument.
            const Run peer = measure({"macunpack", "-3", dir + "/" + in.file}, dir + "/peer");
            const bool oursRight = ours.status == 0 && same(dir + "/" + in.oursOut, dir + "/data");
            const bool peerRight = peer.status == 0 && same(dir + "/" + in.peerOut, dir + "/data");
            // Only our own result decides the exit status. A failure of macunpack shows just in
            // the printed row.
            ok = ok && oursRight;
            std::printf("%-10s %8llu %10.2f %10.2f %8.2f %12ld %12ld %s\n", in.label, (unsigned long long)mib,
                        ours.seconds, peer.seconds, ours.seconds / (peer.seconds > 0 ? peer.seconds : 1), ours.peakKiB,
                        peer.peakKiB, oursRight && peerRight ? "both identical" : oursRight ? "ours identical" : "OURS WRONG");
            std::fflush(stdout);
        }
    }
    if (!std::getenv("BENCH_XAD_KEEP"))
        sh("rm -rf '" + dir + "'");
    xadCloseLibrary(base);
    return ok ? 0 : 1;
}
