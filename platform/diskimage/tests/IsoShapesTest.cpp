// ISO 9660 images in the shapes peers make that the other tests leave
// out: plain names of each level, Joliet names that Rock Ridge contradicts,
// boot catalogs, devices and pipes, a second session, HFS hybrids, hard
// links to a file of several pieces over 4 GiB, descriptors in an unusual
// order, and peer images damaged on purpose. Our listing is the peer's,
// our extraction the peer's, and what we leave out is named.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "IsoBuilder.h"
#include "IsoReader.h"
#include "VolumeProbe.h"
#include "VolumeUnpacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ditest;
using diskimage::IsoReader;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

constexpr const char* kSpecial = " (devices, pipes and sockets are not unpacked)";

std::string sortedLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// "path|dir", "path|file|SIZE", "path|link|TARGET" of the reader's items,
// and "path|other" of the items it names as devices, pipes or sockets.
std::string ourListing(const IsoReader& reader)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < reader.items().size(); ++i) {
        const IsoReader::Item& item = reader.items()[i];
        const std::string path = reader.pathOf(i);
        if (item.kind == IsoReader::Kind::Folder)
            lines.push_back(path + "|dir");
        else if (item.kind == IsoReader::Kind::Link)
            lines.push_back(path + "|link|" + reader.linkTargetOf(item));
        else
            lines.push_back(path + "|file|" + std::to_string(item.size));
    }
    for (const std::string& skipped : reader.skipped())
        if (skipped.ends_with(kSpecial))
            lines.push_back(skipped.substr(0, skipped.size() - std::strlen(kSpecial)) + "|other");
    return sortedLines(lines);
}

// The same lines from "xorriso -find / -exec lsdl", which reads Rock Ridge.
std::string xorrisoListing(const std::string& image)
{
    const auto run = peer({"xorriso", "-indev", image, "-find", "/", "-exec", "lsdl"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < run.output.size()) {
        const std::size_t end = std::min(run.output.find('\n', at), run.output.size());
        const std::string line = run.output.substr(at, end - at);
        at = end + 1;
        // Only the lines of items, which start with a type and permissions.
        const std::size_t open = line.find(" '/");
        if (open == std::string::npos || line.size() < 10 || std::string("-dlpcbse").find(line[0]) == std::string::npos
            || line.find_first_not_of("-rwxsStT", 1) != 10)
            continue;
        const std::size_t close = line.find('\'', open + 2);
        const std::string path = line.substr(open + 3, close - open - 3);
        if (path.empty())
            continue;  // the root
        const char type = line[0];
        if (type == 'd') {
            lines.push_back(path + "|dir");
        } else if (type == 'l') {
            const std::size_t target = line.find(" -> '", close);
            lines.push_back(path + "|link|" + line.substr(target + 5, line.size() - target - 6));
        } else if (type == '-' || type == 'e') {  // "e": the boot catalog, a file of the tree
            // perms, links, owner, group, size
            std::vector<std::string> fields;
            std::size_t f = 0;
            while (fields.size() < 5) {
                f = line.find_first_not_of(' ', f);
                const std::size_t space = line.find(' ', f);
                fields.push_back(line.substr(f, space - f));
                f = space;
            }
            lines.push_back(path + "|file|" + fields[4]);
        } else {
            lines.push_back(path + "|other");
        }
    }
    return sortedLines(lines);
}

// The same lines from "7z l -slt", which reads Joliet, else plain names.
std::string sevenZipListing(const std::string& image)
{
    const auto run = peer({"7z", "l", "-slt", "-tiso", image});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::size_t at = run.output.find("----------");
    while ((at = run.output.find("\nPath = ", at)) != std::string::npos) {
        at += 8;
        const std::string path = run.output.substr(at, run.output.find('\n', at) - at);
        const std::size_t blockEnd = run.output.find("\n\n", at);
        const std::string block = run.output.substr(at, blockEnd - at);
        const auto field = [&block](const std::string& key) {
            const std::size_t k = block.find("\n" + key + " = ");
            return k == std::string::npos ? std::string() : block.substr(k + key.size() + 4, block.find('\n', k + 1) - k - key.size() - 4);
        };
        if (path.starts_with("[BOOT]"))
            continue;  // the boot image, which is no item of the tree
        lines.push_back(field("Folder") == "+" ? path + "|dir" : path + "|file|" + field("Size"));
    }
    return sortedLines(lines);
}

// The paths of "isoinfo -f", without the version ";1" and the dot before
// it that stands for an empty extension, as the Linux kernel gives them.
std::string isoinfoPaths(const std::string& image)
{
    const auto run = peer({"isoinfo", "-f", "-i", image});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < run.output.size()) {
        const std::size_t end = std::min(run.output.find('\n', at), run.output.size());
        std::string path = run.output.substr(at, end - at);
        at = end + 1;
        if (path.empty() || path[0] != '/')
            continue;
        if (path.ends_with(";1"))
            path.resize(path.size() - 2);
        if (path.ends_with("."))
            path.pop_back();
        lines.push_back(path.substr(1));
    }
    return sortedLines(lines);
}

std::string pathsOf(const std::string& listing)
{
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1)
        paths.push_back(listing.substr(at, listing.find('|', at) - at));
    return sortedLines(paths);
}

// Removes what is neither file, folder nor link from a peer's extraction.
void removeSpecials(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        const std::string path = folder + "/" + name;
        ::lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
            removeSpecials(path);
            ::chmod(path.c_str(), st.st_mode & 07777);
        } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            ::unlink(path.c_str());
        }
    }
}

// Files, folders, links of each kind, a hard link, an empty file, a pipe,
// names ending in a dot or holding semicolons and a name too long for Joliet.
void makeShapes(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/dir").c_str(), 0755);
    ::mkdir((folder + "/dir/sub").c_str(), 0750);
    writeFile(folder + "/file.txt", "hello\n");
    writeFile(folder + "/empty", "");
    writeFile(folder + "/dir/sub/a.b.c", std::string(5000, 'x'));
    writeFile(folder + "/trailing.", "dot\n");
    writeFile(folder + "/semi;colon.txt", "semicolon\n");
    writeFile(folder + "/v;2", "not a version\n");
    writeFile(folder + "/private", "mine\n");
    ::chmod((folder + "/private").c_str(), 0600);
    writeFile(folder + "/" + std::string(90, 'n') + ".txt", "long\n");
    ::link((folder + "/file.txt").c_str(), (folder + "/hard").c_str());
    ::symlink("file.txt", (folder + "/rel").c_str());
    ::symlink("/etc/passwd", (folder + "/abs").c_str());
    ::symlink("nowhere", (folder + "/dangling").c_str());
    ::symlink("../../outside", (folder + "/dir/out").c_str());
    ::mkfifo((folder + "/pipe").c_str(), 0644);
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ::utimensat(AT_FDCWD, (folder + "/file.txt").c_str(), times, 0);
}

bool havePeers()
{
    for (const char* tool : {"xorriso", "genisoimage", "7z", "isoinfo"})
        if (!halcyon::test::haveCommand(tool))
            return false;
    return true;
}

std::vector<std::string> with(std::vector<std::string> command, const std::vector<std::string>& more)
{
    command.insert(command.end(), more.begin(), more.end());
    return command;
}

}  // namespace

TEST(IsoShapes, PeerImagesListAndExtractAsThePeersDo)
{
    if (!havePeers())
        GTEST_SKIP() << "a peer tool is missing";
    TempFolder tmp;
    const std::string src = tmp.file("src");
    makeShapes(src);
    ::mkdir(tmp.file("second").c_str(), 0755);
    writeFile(tmp.file("second/later.txt"), "a later session\n");
    writeFile(tmp.file("second/file.txt"), "replaced\n");
    ::mkdir(tmp.file("boot").c_str(), 0755);
    writeFile(tmp.file("boot/boot.img"), halcyon::test::sampleBytes(2048, 5, false));
    writeFile(tmp.file("boot/readme"), "boots\n");
    const std::vector<std::string> mkisofs = {"xorriso", "-as", "mkisofs", "-quiet"};
    enum class Oracle { Xorriso, SevenZip };
    struct Case {
        const char* name;
        // Commands run in turn; "IMG" stands for the image.
        std::vector<std::vector<std::string>> make;
        Oracle oracle;
        const char* namesFrom;
        bool peerExtracts = true;
        // Whether the maker gives "hard" and "file.txt" the same data.
        bool sharesData = true;
    };
    const std::vector<Case> cases = {
        // Level 1 names: "TRAILING.;1", "A_B.C;1", versions and dots.
        {"plain level 1", {{"genisoimage", "-quiet", "-o", "IMG", src}}, Oracle::SevenZip, "ISO 9660"},
        {"plain level 2", {{"genisoimage", "-quiet", "-iso-level", "2", "-o", "IMG", src}}, Oracle::SevenZip, "ISO 9660"},
        // Names as they are, semicolons included, without versions.
        {"relaxed names", {{"genisoimage", "-quiet", "-U", "-o", "IMG", src}}, Oracle::SevenZip, "ISO 9660"},
        {"plain level 4, no versions", {{"genisoimage", "-quiet", "-iso-level", "4", "-o", "IMG", src}}, Oracle::SevenZip, "ISO 9660"},
        {"Rock Ridge only", {{"genisoimage", "-quiet", "-R", "-o", "IMG", src}}, Oracle::Xorriso, "Rock Ridge"},
        // Joliet cuts the long name to 64 characters; Rock Ridge keeps it.
        {"Joliet cut short beside Rock Ridge", {{"genisoimage", "-quiet", "-R", "-J", "-o", "IMG", src}}, Oracle::Xorriso, "Rock Ridge"},
        {"level 3", {with(mkisofs, {"-R", "-J", "-iso-level", "3", "-o", "IMG", src})}, Oracle::Xorriso, "Rock Ridge"},
        {"El Torito",
         {with(mkisofs, {"-R", "-J", "-b", "boot.img", "-c", "boot.cat", "-no-emul-boot", "-o", "IMG", tmp.file("boot")})},
         Oracle::Xorriso, "Rock Ridge", true, false},
        {"HFS hybrid with a partition map", {{"genisoimage", "-quiet", "-R", "-J", "-hfs", "-part", "-o", "IMG", src}}, Oracle::Xorriso,
         "Rock Ridge", true, false},
        // The newest session shows, with what it removed and replaced.
        {"two sessions",
         {{"xorriso", "-dev", "IMG", "-map", src, "/", "-commit"},
          {"xorriso", "-dev", "IMG", "-map", tmp.file("second"), "/", "-rm", "/empty", "--", "-commit"}},
         Oracle::Xorriso, "Rock Ridge", true, false},
        // A character device stored beside the files: named, not made.
        {"a device", {{"xorriso", "-outdev", "IMG", "-map", src, "/", "-map", "/dev/null", "/null"}}, Oracle::Xorriso, "Rock Ridge",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = tmp.file(std::string(c.name) + ".iso");
        for (std::vector<std::string> command : c.make) {
            std::replace(command.begin(), command.end(), std::string("IMG"), image);
            const auto made = peer(command);
            ASSERT_EQ(made.status, 0) << made.output;
        }
        diskimage::RawFileSource source(image);
        IsoReader reader(source);
        EXPECT_EQ(reader.namesFrom(), std::string(c.namesFrom));
        const std::string ours = ourListing(reader);
        const std::string theirs = c.oracle == Oracle::Xorriso ? xorrisoListing(image) : sevenZipListing(image);
        EXPECT_EQ(ours, theirs);
        if (c.oracle == Oracle::SevenZip) {
            EXPECT_EQ(pathsOf(ours), isoinfoPaths(image));
        }
        // Only devices and pipes are left out, each named.
        for (const std::string& skipped : reader.skipped())
            EXPECT_TRUE(skipped.ends_with(kSpecial)) << skipped;
        // The volume the opening picks is the one read here.
        diskimage::RawFileSource disk(image);
        std::string fileSystem;
        const diskimage::DiskLayout layout = diskimage::probeDisk(disk);
        const diskimage::FoundVolume* volume = diskimage::preferredVolume(layout, &fileSystem);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->offset, 0u);
        EXPECT_EQ(fileSystem, "ISO9660");

        const std::string mine = tmp.file(std::string(c.name) + "-ours");
        ::mkdir(mine.c_str(), 0700);
        std::vector<std::string> skipped;
        reader.extractAll(mine, skipped, true);
        EXPECT_EQ(skipped, reader.skipped());
        // "dir/out" leads to where nothing may be written.
        EXPECT_NE(::access(tmp.file("outside").c_str(), F_OK), 0);
        if (c.sharesData) {
            // Two names of one file's data come out as hard links.
            // Level 1 and 2 names are upper case.
            const bool upper = ::access((mine + "/HARD").c_str(), F_OK) == 0;
            struct stat a {}, b {};
            ASSERT_EQ(::stat((mine + (upper ? "/HARD" : "/hard")).c_str(), &a), 0);
            ASSERT_EQ(::stat((mine + (upper ? "/FILE.TXT" : "/file.txt")).c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);
        }
        if (!c.peerExtracts)
            continue;
        const std::string expected = tmp.file(std::string(c.name) + "-expected");
        const auto extracted = c.oracle == Oracle::Xorriso
                                   ? peer({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", expected})
                                   : peer({"7z", "x", "-y", "-tiso", "-o" + expected, image});
        ASSERT_EQ(extracted.status, 0) << extracted.output;
        removeSpecials(expected);
        EXPECT_EQ(describeTree(mine, c.oracle == Oracle::Xorriso), describeTree(expected, c.oracle == Oracle::Xorriso));
    }
}

// A file over 4 GiB lies in pieces of under 4 GiB each, and a hard link to
// it names the very same pieces: two names of one file, as xorriso
// writes them. The image keeps the data as a hole, and so does the copy.
TEST(IsoShapes, AHardLinkToAFileInPiecesOver4GiBIsTheSameFile)
{
    const uint64_t first = 0xFFFFF800;  // the largest piece, a whole number of sectors
    const uint64_t second = 3 << 20;
    const uint64_t size = first + second;
    auto build = [&](uint32_t dataSector) {
        isobuild::Node big = isobuild::file("BIG.BIN", "");
        big.extents = {{dataSector, uint32_t(first)}, {dataSector + uint32_t(first / 2048), uint32_t(second)}};
        isobuild::Node link = big;
        link.name = "LINK.BIN";
        return isobuild::build(isobuild::folder("", {big, link, isobuild::file("SMALL.TXT", "small\n")}), true);
    };
    const uint32_t dataSector = uint32_t(build(0).size() / 2048);
    TempFolder tmp;
    const std::string image = tmp.file("big.iso");
    const std::string directories = build(dataSector);
    writeFile(image, directories);
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(uint64_t(dataSector) * 2048 + size)), 0);
        const std::string head = "head of the big file";
        const std::string tail = "tail of the big file";
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), off_t(uint64_t(dataSector) * 2048)), ssize_t(head.size()));
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(uint64_t(dataSector) * 2048 + size - tail.size())), ssize_t(tail.size()));
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    if (uint64_t(st.st_blocks) * 512 > (64u << 20))
        GTEST_SKIP() << "the file system here keeps no holes";
    keepAsSeed("iso", "hard link to a file in pieces", directories);

    diskimage::RawFileSource source(image);
    IsoReader reader(source);
    EXPECT_EQ(ourListing(reader), "BIG.BIN|file|" + std::to_string(size) + "\nLINK.BIN|file|" + std::to_string(size) + "\nSMALL.TXT|file|6\n");
    EXPECT_TRUE(reader.skipped().empty()) << reader.skipped().front();
    // What unpacking writes: what the image stores of the big file, once.
    EXPECT_LT(reader.bytesToWrite(true), uint64_t(8) << 20);
    if (halcyon::test::haveCommand("7z")) {
        EXPECT_EQ(sevenZipListing(image), ourListing(reader));
    }

    const std::string out = tmp.file("out");
    ::mkdir(out.c_str(), 0700);
    std::vector<std::string> skipped;
    reader.extractAll(out, skipped, true);
    EXPECT_TRUE(skipped.empty());
    struct stat big {}, link {};
    ASSERT_EQ(::stat((out + "/BIG.BIN").c_str(), &big), 0);
    ASSERT_EQ(::stat((out + "/LINK.BIN").c_str(), &link), 0);
    EXPECT_EQ(big.st_ino, link.st_ino);
    EXPECT_EQ(uint64_t(big.st_size), size);
    EXPECT_LT(uint64_t(big.st_blocks) * 512, uint64_t(64) << 20);
    const int fd = ::open((out + "/BIG.BIN").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char head[20] = {}, tail[20] = {}, middle[20] = {};
    EXPECT_EQ(::pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    EXPECT_EQ(::pread(fd, middle, sizeof middle, off_t(first)), ssize_t(sizeof middle));
    EXPECT_EQ(::pread(fd, tail, sizeof tail, off_t(size - sizeof tail)), ssize_t(sizeof tail));
    ::close(fd);
    EXPECT_EQ(std::string(head, sizeof head), "head of the big file");
    EXPECT_EQ(std::string(middle, sizeof middle), std::string(sizeof middle, '\0'));
    EXPECT_EQ(std::string(tail, sizeof tail), "tail of the big file");
}

namespace {

constexpr std::size_t kSector = 2048;

uint32_t le32At(const std::string& image, std::size_t at)
{
    return uint32_t(uint8_t(image[at])) | uint32_t(uint8_t(image[at + 1])) << 8 | uint32_t(uint8_t(image[at + 2])) << 16
         | uint32_t(uint8_t(image[at + 3])) << 24;
}

// Writes `value` in both byte orders at `at`, as directory records keep numbers.
void putBoth32(std::string& image, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image[at + std::size_t(i)] = char(value >> (8 * i));
        image[at + 7 - std::size_t(i)] = char(value >> (8 * i));
    }
}

// Where the directory record of the plain ISO 9660 name starts.
std::size_t recordOf(const std::string& image, const std::string& isoName)
{
    const std::size_t name = image.find(char(isoName.size()) + isoName);
    EXPECT_NE(name, std::string::npos) << isoName;
    return name == std::string::npos ? 0 : name - 32;
}

}  // namespace

// The descriptors of a Joliet image moved about: Joliet before the primary,
// an enhanced descriptor, a boot record or a partition descriptor among
// them, or Joliet alone. The names are the Joliet ones all the same, for
// the opening too; a Joliet root past the image leaves the plain names.
TEST(IsoShapes, DescriptorsInAnyOrderGiveTheJolietNames)
{
    if (!halcyon::test::haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    TempFolder tmp;
    makeShapes(tmp.file("src"));
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-J", "-joliet-long", "-o", tmp.file("joliet.iso"), tmp.file("src")}).status, 0);
    const std::string image = readFile(tmp.file("joliet.iso"));
    auto descriptor = [&](int sector) { return image.substr(std::size_t(sector) * kSector, kSector); };
    const std::string primary = descriptor(16), joliet = descriptor(17), terminator = descriptor(18);
    ASSERT_EQ(primary.substr(0, 6), "\1CD001");
    ASSERT_EQ(joliet.substr(0, 6), "\2CD001");
    ASSERT_EQ(terminator.substr(0, 6), "\xff" "CD001");
    // The fourth place, where the set may grow, is free.
    ASSERT_EQ(descriptor(19), std::string(kSector, '\0'));
    std::string enhanced = primary;
    enhanced[0] = 2;
    enhanced[6] = 2;
    std::string boot(kSector, '\0');
    boot.replace(0, 7, std::string("\0CD001\1", 7));
    // Whatever boot system it names: the reader passes boot records over.
    boot.replace(7, 11, "SOME SYSTEM");
    std::string partition(kSector, '\0');
    partition.replace(0, 7, std::string("\3CD001\1", 7));

    diskimage::RawFileSource plainSource(tmp.file("joliet.iso"));
    const std::string expected = ourListing(IsoReader(plainSource));
    ASSERT_NE(expected.find(std::string(90, 'n') + ".txt|file|5\n"), std::string::npos);
    const struct {
        const char* name;
        std::vector<std::string> descriptors;
    } cases[] = {
        {"Joliet before the primary", {joliet, primary, terminator}},
        {"an enhanced descriptor before Joliet", {primary, enhanced, joliet, terminator}},
        {"a boot record first", {boot, primary, joliet, terminator}},
        {"a partition descriptor between", {primary, partition, joliet, terminator}},
        // No primary at all: 7z reads the Joliet tree, as we do.
        {"Joliet alone", {joliet, terminator}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string moved = image;
        for (std::size_t k = 0; k < c.descriptors.size(); ++k)
            moved.replace((16 + k) * kSector, kSector, c.descriptors[k]);
        writeFile(tmp.file("moved.iso"), moved);
        keepAsSeed("iso", std::string("descriptors: ") + c.name, moved);
        diskimage::RawFileSource source(tmp.file("moved.iso"));
        IsoReader reader(source);
        EXPECT_EQ(reader.namesFrom(), std::string("Joliet"));
        EXPECT_EQ(ourListing(reader), expected);
        std::string fileSystem;
        const diskimage::DiskLayout layout = diskimage::probeDisk(source);
        EXPECT_NE(diskimage::preferredVolume(layout, &fileSystem), nullptr);
        EXPECT_EQ(fileSystem, "Joliet");
    }
    // A Joliet root past the image: the plain names, as isoinfo gives them.
    std::string lost = joliet;
    putBoth32(lost, 156 + 2, 0x7FFFFF00);
    std::string damaged = image;
    damaged.replace(17 * kSector, kSector, lost);
    writeFile(tmp.file("lost.iso"), damaged);
    keepAsSeed("iso", "descriptors: a Joliet root past the image", damaged);
    diskimage::RawFileSource source(tmp.file("lost.iso"));
    IsoReader reader(source);
    EXPECT_EQ(reader.namesFrom(), std::string("ISO 9660"));
    if (halcyon::test::haveCommand("isoinfo")) {
        EXPECT_EQ(pathsOf(ourListing(reader)), isoinfoPaths(tmp.file("lost.iso")));
    }
    EXPECT_NE(ourListing(reader).find("FILE.TXT|file|6\n"), std::string::npos);
}

// A peer's image with one number made to lie: a file's length or a
// folder's running past the image, a folder moved for depth placed back at
// the root, at its own parent or past the image. Each names the item it
// leaves out and keeps the rest; the moved folder then shows where it lies.
TEST(IsoShapes, APeerImageWithALyingNumberNamesWhatItLeavesOut)
{
    if (!halcyon::test::haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    TempFolder tmp;
    const std::string src = tmp.file("src");
    makeShapes(src);
    std::string deep = src + "/deep";
    ::mkdir(deep.c_str(), 0755);
    for (int level = 1; level <= 10; ++level) {
        deep += "/d" + std::to_string(level);
        ::mkdir(deep.c_str(), 0755);
    }
    writeFile(deep + "/bottom", "at the bottom\n");
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-R", "-J", "-o", tmp.file("peer.iso"), src}).status, 0);
    const std::string image = readFile(tmp.file("peer.iso"));
    diskimage::RawFileSource intactSource(tmp.file("peer.iso"));
    const std::string intact = ourListing(IsoReader(intactSource));
    // genisoimage moves the folder that would be the ninth level.
    const std::string movedPath = "deep/d1/d2/d3/d4/d5/d6/d7";
    ASSERT_NE(intact.find("deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/bottom|file|14\n"), std::string::npos) << intact;
    const std::size_t placing = image.find(std::string("CL\x0c\x01", 4));
    ASSERT_NE(placing, std::string::npos);
    ASSERT_EQ(image.find(std::string("CL\x0c\x01", 4), placing + 1), std::string::npos);
    const uint32_t root = le32At(image, 16 * kSector + 156 + 2);
    const uint32_t volumeSectors = uint32_t(image.size() / kSector);

    const struct {
        const char* name;
        std::function<void(std::string&)> lie;
        std::string skipped;  // besides the pipe
    } cases[] = {
        {"a file's length past the image", [&](std::string& i) { putBoth32(i, recordOf(i, "FILE.TXT;1") + 10, 0xFFFFF000); },
         "file.txt (its data lies outside the image)"},
        {"a file's data past the image", [&](std::string& i) { putBoth32(i, recordOf(i, "PRIVATE.;1") + 2, volumeSectors + 10); },
         "private (its data lies outside the image)"},
        // An empty file has no data to lie about.
        {"an empty file placed past the image", [&](std::string& i) { putBoth32(i, recordOf(i, "EMPTY.;1") + 2, volumeSectors + 10); },
         ""},
        {"a folder's length past the image", [&](std::string& i) { putBoth32(i, recordOf(i, "DIR") + 10, uint32_t(i.size())); },
         "dir (its folder lies outside the image)"},
        {"a moved folder placed at the root", [&](std::string& i) { putBoth32(i, placing + 4, root); },
         movedPath + " (it leads back to a folder read before)"},
        {"a moved folder placed at its own parent", [&](std::string& i) { putBoth32(i, placing + 4, uint32_t(placing / kSector)); },
         movedPath + " (it leads back to a folder read before)"},
        {"a moved folder placed past the image", [&](std::string& i) { putBoth32(i, placing + 4, 0xFFFFFFF0); },
         movedPath + " (its folder lies outside the image)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lying = image;
        c.lie(lying);
        writeFile(tmp.file("lying.iso"), lying);
        keepAsSeed("iso", std::string("peer image: ") + c.name, lying);
        diskimage::RawFileSource source(tmp.file("lying.iso"));
        IsoReader reader(source);
        std::vector<std::string> skipped = {"pipe (devices, pipes and sockets are not unpacked)"};
        if (!c.skipped.empty())
            skipped.push_back(c.skipped);
        EXPECT_EQ(sortedLines(reader.skipped()), sortedLines(skipped));
        const std::string listed = ourListing(reader);
        // What is listed was in the intact image, the moved folder where
        // it lies when nothing places it; the file it holds shows once.
        for (std::size_t at = 0; at < listed.size(); at = listed.find('\n', at) + 1) {
            std::string line = listed.substr(at, listed.find('\n', at) - at + 1);
            if (line.starts_with("rr_moved/"))
                line = movedPath.substr(0, movedPath.rfind('/') + 1) + line.substr(9);
            if (line != "rr_moved|dir\n") {
                EXPECT_NE(intact.find(line), std::string::npos) << line;
            }
        }
        std::size_t bottoms = 0;
        for (std::size_t at = listed.find("/bottom|"); at != std::string::npos; at = listed.find("/bottom|", at + 1))
            ++bottoms;
        EXPECT_EQ(bottoms, 1u);
        // Unpacking writes what the listing holds, inside the destination.
        const std::string out = tmp.file(std::string(c.name));
        ::mkdir(out.c_str(), 0700);
        std::vector<std::string> unpackSkipped;
        reader.extractAll(out, unpackSkipped, true);
        EXPECT_EQ(unpackSkipped, reader.skipped());
    }
}
