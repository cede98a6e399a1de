// Small hostile images through the disk-image command: for each, the
// image's size, the time and peak memory of the attach (or convert), the
// bytes it wrote, and what came of the volume (items unpacked, items left
// out, or the reason it was refused). The images come from the tests'
// generators; every line should end within seconds having written little.
//
//   bench_dmg_hostile [--work DIR]

#include "FileUtil.h"
#include "HostileImages.h"
#include "PropertyList.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the hdiutil command as a child process over a series of spoiled images and prints a line
// for each attach or convert. main builds one small HFS volume from a folder of files, and the HFS
// cases change a copy of it, or claim a false size for it, before an image is written to the work
// folder. attachLine and convertLine both go through run, which hands back the time, peak memory,
// exit status and captured output of one child. The cache variable has to be set before the first
// child starts, because children inherit the environment.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    // Stays -1 when the fork fails or a signal ends the child; 127 means the command could not be
    // executed.
    int status = -1;
    std::string out;
    std::string err;
};

Run run(const std::vector<std::string>& argv)
{
    // Output goes to files rather than pipes, so the parent can block in wait4 without draining
    // anything and a talkative child cannot stall on a full pipe.
    char outName[] = "/tmp/bench-hostile-out-XXXXXX";
    char errName[] = "/tmp/bench-hostile-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    // These pointers borrow the strings in argv, which outlive the exec; execvp needs the closing
    // null to find the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Run r;
    const auto start = std::chrono::steady_clock::now();
    // A real fork: a child sharing our memory until exec would report our
    // own peak as its own.
    const pid_t pid = ::fork();
    // The child leaves through _exit, so stdio buffers copied from the parent are not flushed a
    // second time.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        // wait4 reports the usage of this one child. RUSAGE_CHILDREN would keep the largest peak
        // of all children so far, and one heavy case would hide the later ones.
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.peakKiB = usage.ru_maxrss;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(outFd);
    ::close(errFd);
    r.out = diskimage::readWholeFile(outName, 64 << 20);
    r.err = diskimage::readWholeFile(errName, 64 << 20);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

void writeText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    diskimage::writeAll(fd, text.data(), text.size());
    ::close(fd);
}

const std::string kHdiutil = HALCYON_HDIUTIL_PATH;

void attachLine(const char* what, const std::string& image)
{
    const Run r = run({kHdiutil, "attach", "-plist", image});
    std::string outcome;
    uint64_t bytes = 0;
    if (r.status == 0) {
        // Parsing starts at the XML header, so text printed before the property list does no harm.
        const diskimage::PlistValue plist = diskimage::parsePlist(r.out.substr(r.out.find("<?xml")));
        std::string devEntry;
        std::string mountPoint;
        // The first dev-entry is kept but the last mount-point, since entries without a mount
        // point leave that one unchanged.
        for (const diskimage::PlistValue& e : plist.find("system-entities")->array()) {
            if (const auto* dev = e.find("dev-entry"); dev && devEntry.empty())
                devEntry = dev->string();
            if (const auto* mp = e.find("mount-point"))
                mountPoint = mp->string();
        }
        const auto* skipped = plist.find("skipped-items");
        // Both trees are measured while the volume is still attached; the detach has to come
        // after.
        bytes = diskimage::measureTree(devEntry).allocated;
        outcome = std::to_string(diskimage::measureTree(mountPoint).items) + " items unpacked, "
                  + std::to_string(skipped ? skipped->array().size() : 0) + " left out";
        run({kHdiutil, "detach", devEntry});
    } else {
        // Keeps what follows the first " - ", so "attach failed - not recognized" gives "not
        // recognized"; without that separator the whole message is shown.
        outcome = "refused: " + r.err.substr(r.err.find(" - ") == std::string::npos ? 0 : r.err.find(" - ") + 3);
        // Trailing newlines would break the rule of one printed line for each case.
        while (!outcome.empty() && outcome.back() == '\n')
            outcome.pop_back();
    }
    std::printf("%-40s image %8llu B  attach %6.2f s  peak %7ld KiB  wrote %10llu B  %s\n", what,
                static_cast<unsigned long long>(diskimage::fileSize(image)), r.seconds, r.peakKiB,
                static_cast<unsigned long long>(bytes), outcome.c_str());
}

void convertLine(const char* what, const std::string& image, const std::string& output)
{
    // -ov lets the command replace an output file that already exists; the output is deleted again
    // once its size has been printed.
    const Run r = run({kHdiutil, "convert", image, "-format", "UDZO", "-ov", "-o", output});
    std::printf("%-40s image %8llu B  convert %5.2f s  peak %7ld KiB  wrote %10llu B  %s\n", what,
                static_cast<unsigned long long>(diskimage::fileSize(image)), r.seconds, r.peakKiB,
                static_cast<unsigned long long>(r.status == 0 ? diskimage::fileSize(output) : 0),
                r.status == 0 ? "converted" : ("refused: " + r.err.substr(r.err.find(" - ") + 3, r.err.size() - r.err.find(" - ") - 4)).c_str());
    ::unlink(output.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string work = "/tmp/halcyon-bench-dmg-hostile";
    // Options are read in pairs, so a last argument without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--work"))
            work = argv[i + 1];
    diskimage::removeTree(work);
    diskimage::makeFolders(work + "/Src", 0755);
    setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    // A small volume: a few text files and the ones the cases spoil.
    for (int i = 0; i < 50; ++i)
        writeText(work + "/Src/keep" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + char(i % 26)));
    // Counting from 100 gives names f100 to f139, which the shared-extent case below looks up
    // again.
    for (int i = 0; i < 40; ++i)
        writeText(work + "/Src/f" + std::to_string(100 + i), "shared " + std::to_string(i) + "\n");
    writeText(work + "/Src/big", "claims a terabyte\n");
    writeText(work + "/Src/" + std::string(255, 'w'), "a long name\n");
    diskimage::makeFolders(work + "/Src/Orphan", 0755);
    writeText(work + "/Src/Orphan/lost", "never reached\n");
    const hostile::HfsVolume base = hostile::makeHfsVolume(work + "/Src", work);
    // The spoiled extents start 16 blocks past the end of the real volume, so they never overlap
    // its own files or catalog.
    const uint32_t free = base.totalBlocks + 16;

    std::printf("== hostile images (every line within seconds, writing little)\n");
    {
        hostile::HfsVolume v = base;
        const uint64_t tib = 1ULL << 40;
        // The volume has to grow first, so that the claimed extent lies inside it. With 4 KiB
        // blocks, 1 TiB is 268,435,456 blocks, followed by 16 spare ones.
        hostile::growVolume(v, free + uint32_t(tib / v.blockSize) + 16);
        hostile::setDataFork(v, hostile::findRecord(v, 2, "big"), tib, free, uint32_t(tib / v.blockSize));
        hostile::writeUdifWithZeros(work + "/tib.dmg", v.bytes, uint64_t(v.totalBlocks) * v.blockSize);
        attachLine("one file of 1 TiB over one extent", work + "/tib.dmg");
    }
    {
        hostile::HfsVolume v = base;
        // With 4 KiB blocks this is 65,536 blocks. All 40 files point at the same ones, so
        // together they claim 10 GiB from a 256 MiB extent.
        const uint32_t blocks = (256u << 20) / v.blockSize;
        hostile::growVolume(v, free + blocks + 16);
        for (int i = 0; i < 40; ++i)
            hostile::setDataFork(v, hostile::findRecord(v, 2, "f" + std::to_string(100 + i)), 256u << 20, free, blocks);
        // The block count is widened before the multiplication, as a 32-bit product would wrap at
        // 4 GiB.
        hostile::writeUdifWithZeros(work + "/shared.dmg", v.bytes, uint64_t(v.totalBlocks) * v.blockSize);
        attachLine("40 files sharing one 256 MiB extent", work + "/shared.dmg");
    }
    for (const bool bzip2 : {false, true}) {
        const std::string image = work + (bzip2 ? "/chunks-bz.dmg" : "/chunks-z.dmg");
        hostile::writeSharedChunkImage(image, bzip2, 2000, 131072);
        attachLine(bzip2 ? "2,000 bzip2 chunks on one stream" : "2,000 zlib chunks on one stream", image);
        convertLine(bzip2 ? "  the same, converted to UDZO" : "  the same, converted to UDZO", image, work + "/out.dmg");
    }
    {
        // The volume itself is unchanged here and only the claimed size is extreme: 2^50 bytes in
        // 512-byte sectors is 2^41 sectors.
        hostile::writeUdifWithZeros(work + "/peta.dmg", base.bytes, 1ULL << 50);
        convertLine("one zero chunk of 2^41 sectors", work + "/peta.dmg", work + "/out.dmg");
    }
    for (const uint64_t claim : {2ULL << 30, 8ULL << 30}) {
        uint64_t size = 0;
        // mbrAround fills in size, which the image writer then takes as the full length of the
        // disk.
        const std::string disk = hostile::mbrAround(hostile::makeIso(work + "/Src", work), claim, &size);
        hostile::writeUdifWithZeros(work + "/mbr.dmg", disk, size);
        attachLine(claim == (2ULL << 30) ? "MBR partition of 2 GiB around an ISO" : "MBR partition of 8 GiB around an ISO",
                   work + "/mbr.dmg");
    }
    {
        hostile::HfsVolume v = base;
        // Both names are 255 UTF-16 units long, but each new character takes 3 bytes in UTF-8,
        // hence 765 bytes, where Linux file systems commonly allow 255 for a name.
        hostile::replaceName(v, std::string(255, 'w'), std::u16string(255, u'\u6f22'));
        const hostile::Record r = hostile::findRecord(v, 2, "Orphan");
        const uint32_t id = hostile::idOf(v, r);
        // A catalog key starts with a two-byte length and then the big-endian parent ID. Writing
        // the folder's own ID there makes it its own parent, so no walk from the root folder, ID
        // 2, arrives at it or at the file inside.
        for (int i = 0; i < 4; ++i)
            v.bytes[r.keyAt + 2 + std::size_t(i)] = char(id >> (24 - 8 * i));
        hostile::writeUdifWithZeros(work + "/bad.dmg", v.bytes, v.bytes.size());
        attachLine("a 765-byte name and an unreached folder", work + "/bad.dmg");
    }
    diskimage::removeTree(work);
    return 0;
}
