// ISO 9660 images in the shapes peers make that the other tests leave
// out: plain names of each level, Joliet names that Rock Ridge contradicts,
// boot catalogs, devices and pipes, a second session, HFS hybrids, hard
// links to a file of several pieces over 4 GiB, descriptors in an unusual
// order, and peer images damaged on purpose. Our listing is the peer's,
// our extraction the peer's, and what we leave out is named.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "ImageError.h"
#include "IsoBuilder.h"
#include "IsoReader.h"
#include "VolumeProbe.h"
#include "VolumeUnpacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// The paths of "isoinfo -f", without versions and without the dot that
// stands for an empty extension, as the Linux kernel gives them.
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
        if (const std::size_t semicolon = path.rfind(';'); semicolon != std::string::npos)
            path.erase(semicolon);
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
// a name ending in a dot and a name too long for Joliet.
void makeShapes(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/dir").c_str(), 0755);
    ::mkdir((folder + "/dir/sub").c_str(), 0750);
    writeFile(folder + "/file.txt", "hello\n");
    writeFile(folder + "/empty", "");
    writeFile(folder + "/dir/sub/a.b.c", std::string(5000, 'x'));
    writeFile(folder + "/trailing.", "dot\n");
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
        const diskimage::FoundVolume* volume = diskimage::preferredVolume(diskimage::probeDisk(disk), &fileSystem);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->offset, 0u);
        EXPECT_EQ(fileSystem, "ISO9660");

        const std::string mine = tmp.file(std::string(c.name) + "-ours");
        ::mkdir(mine.c_str(), 0700);
        std::vector<std::string> skipped;
        reader.extractAll(mine, skipped, true);
        EXPECT_EQ(skipped, reader.skipped());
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
