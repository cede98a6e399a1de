// Our ISO 9660 reader: what the peers write reads back as the peers
// themselves extract it, and hostile directories stay bounded, keep the
// rest and name what they leave out.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "IsoBuilder.h"
#include "IsoReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ditest;
using diskimage::IsoReader;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

struct Unpacked {
    std::string names;  // of the reader's tree
    std::vector<std::string> skipped;
    std::string folder;
    std::string namesFrom;
};

// The image's volume unpacked by our reader into `folder`.
Unpacked unpack(const std::string& image, const std::string& folder)
{
    diskimage::RawFileSource source(image);
    IsoReader reader(source);
    ::mkdir(folder.c_str(), 0700);
    Unpacked u;
    reader.extractAll(folder, u.skipped, true);
    u.folder = folder;
    u.namesFrom = reader.namesFrom();
    return u;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// "path|dir|" and "path|file|SIZE" lines of a tree, sorted.
std::string shapeOf(const std::string& folder)
{
    std::string lines;
    const std::string tree = describeTree(folder, false);
    for (std::size_t at = 0; at < tree.size(); at = tree.find('\n', at) + 1) {
        const std::string line = tree.substr(at, tree.find('\n', at) - at);
        std::size_t cut = line.find('|');
        for (int field = 0; field < 2 && cut != std::string::npos; ++field)
            cut = line.find('|', cut + 1);
        lines += line.substr(0, cut) + "\n";
    }
    return lines;
}

// The sample tree, a file with a date of its own, and a chain of folders
// deeper than ISO 9660's eight levels.
void makeSource(const std::string& folder)
{
    makeSampleTree(folder);
    std::string deep = folder + "/L1";
    ::mkdir(deep.c_str(), 0755);
    for (int level = 2; level <= 11; ++level) {
        deep += "/L" + std::to_string(level);
        ::mkdir(deep.c_str(), 0755);
    }
    writeFile(deep + "/bottom.txt", "at the bottom\n");
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ::utimensat(AT_FDCWD, (folder + "/read me.txt").c_str(), times, 0);
}

}  // namespace

TEST(IsoReader, ReadsWhatPeersWriteAsThePeersExtractIt)
{
    ASSERT_TRUE(halcyon::test::haveCommand("genisoimage") && halcyon::test::haveCommand("xorriso")
                && halcyon::test::haveCommand("7z"));
    TempFolder tmp;
    makeSource(tmp.file("Src"));
    // Rock Ridge images against xorriso's extraction, modes and links
    // included; a Joliet image against 7z's, which reads Joliet names.
    const struct {
        const char* name;
        std::vector<std::string> maker;
        const char* namesFrom;
        bool rockRidge;
    } cases[] = {
        {"genisoimage -R -J", {"genisoimage", "-quiet", "-R", "-J", "-joliet-long"}, "Rock Ridge", true},
        {"xorriso -R -J", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"}, "Rock Ridge", true},
        {"genisoimage -J", {"genisoimage", "-quiet", "-J", "-joliet-long"}, "Joliet", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = tmp.file(std::string(c.name) + ".iso");
        std::vector<std::string> maker = c.maker;
        maker.insert(maker.end(), {"-V", "Peer", "-o", image, tmp.file("Src")});
        ASSERT_EQ(peer(maker).status, 0);
        const std::string expected = tmp.file(std::string(c.name) + "-expected");
        if (c.rockRidge)
            ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", expected}).status, 0);
        else
            ASSERT_EQ(peer({"7z", "x", "-y", "-o" + expected, image}).status, 0);
        const Unpacked ours = unpack(image, tmp.file(std::string(c.name) + "-ours"));
        EXPECT_EQ(ours.namesFrom, c.namesFrom);
        EXPECT_EQ(joined(ours.skipped), "");
        EXPECT_EQ(describeTree(ours.folder, c.rockRidge), describeTree(expected, c.rockRidge));
        if (c.rockRidge) {
            struct stat st {};
            ASSERT_EQ(::stat((ours.folder + "/read me.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        }
    }
}

TEST(IsoReader, HostileDirectoriesKeepTheRestAndNameWhatIsLeftOut)
{
    using isobuild::file;
    using isobuild::folder;
    using isobuild::Node;
    auto withName = [](Node n, const std::string& rockName) {
        n.rockName = rockName;
        return n;
    };
    auto pointingAtRoot = [] {
        Node n = folder("LOOP", {});
        n.pointsAtRoot = true;
        return n;
    };
    auto beyond = [] {
        Node n = file("FAR.TXT", "x");
        n.sector = 1000000;
        return n;
    };
    auto device = [] {
        Node n = file("DEV", "");
        n.mode = 020644;
        return n;
    };
    auto split = [] {
        Node n = file("SPLIT.BIN", std::string(6000, 'a') + std::string(3000, 'b'));
        n.twoExtents = true;
        return n;
    };
    auto sharing = [](uint32_t sector, uint32_t length) {
        Node n = file("SHARE.TXT", "");
        n.sector = sector;
        n.length = length;
        return n;
    };
    const struct {
        const char* name;
        Node root;
        bool rockRidge;
        std::string kept;     // the shape of what comes out
        std::string skipped;  // the reader's reasons
    } cases[] = {
        {"a folder pointing back at the root",
         folder("", {file("A.TXT", "a"), folder("SUB", {file("B.TXT", "bb"), pointingAtRoot()})}), false,
         "A.TXT|file|1\nSUB/B.TXT|file|2\nSUB|dir|\n", "SUB/LOOP (it leads back to a folder read before)\n"},
        {"data beyond the image", folder("", {file("A.TXT", "a"), beyond()}), false, "A.TXT|file|1\n",
         "FAR.TXT (its data lies outside the image)\n"},
        {"names no file here can carry",
         folder("", {withName(file("A", "1"), ".."), withName(file("B", "2"), "x/y"), withName(file("C", "3"), std::string("n\0l", 3)),
                     file("E", "5")}),
         true, "E|file|1\n",
         ".. (its name cannot be used here)\nx/y (its name holds a slash)\n" + std::string("n\0l", 3)
             + " (its name holds a NUL character)\n"},
        {"two items of one name", folder("", {withName(file("A", "1"), "same"), withName(file("B", "22"), "same")}), true,
         "same|file|1\n", "same (another item has the same name)\n"},
        {"a device", folder("", {file("A.TXT", "a"), device()}), true, "A.TXT|file|1\n",
         "DEV (devices, pipes and sockets are not unpacked)\n"},
        {"a file in two extents", folder("", {split()}), false, "SPLIT.BIN|file|9000\n", ""},
        // The root takes sector 18, the first file's data sector 19.
        {"two names for one file's data", folder("", {file("A.TXT", "abc"), sharing(19, 3)}), false,
         "A.TXT|file|3\nSHARE.TXT|file|3\n", ""},
        {"data overlapping another file's", folder("", {file("A.TXT", "abc"), sharing(19, 2)}), false, "A.TXT|file|3\n",
         "SHARE.TXT (its data overlaps another item's)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        writeFile(tmp.file("hostile.iso"), isobuild::build(c.root, c.rockRidge));
        const Unpacked ours = unpack(tmp.file("hostile.iso"), tmp.file("out"));
        EXPECT_EQ(shapeOf(ours.folder), c.kept);
        EXPECT_EQ(joined(ours.skipped), c.skipped);
        keepAsSeed("iso", c.name, readFile(tmp.file("hostile.iso")));
    }
}

TEST(IsoReader, ADeepChainOfFoldersStopsAtTheLimitAndNamesTheRest)
{
    isobuild::Node root = isobuild::folder("", {});
    isobuild::Node* at = &root;
    for (int level = 0; level < IsoReader::kMaxLevels + 5; ++level) {
        at->children.push_back(isobuild::folder("D", {}));
        at = &at->children.back();
    }
    TempFolder tmp;
    writeFile(tmp.file("deep.iso"), isobuild::build(root, false));
    diskimage::RawFileSource source(tmp.file("deep.iso"));
    IsoReader reader(source);
    EXPECT_EQ(reader.items().size(), std::size_t(IsoReader::kMaxLevels));
    ASSERT_EQ(reader.skipped().size(), 1u);
    EXPECT_NE(reader.skipped().front().find("(it lies deeper than 1024 folders)"), std::string::npos);
}

// The image that made the open run for ever: the command now lists it at
// once, with the looping folder named.
TEST(IsoReader, AnImageWhoseFolderPointsAtItselfAttachesAtOnce)
{
    isobuild::Node loop = isobuild::folder("LOOP", {});
    loop.pointsAtRoot = true;
    Cache cache;
    TempFolder tmp;
    writeFile(tmp.file("loop.iso"), isobuild::build(isobuild::folder("", {isobuild::file("A.TXT", "a"), loop}), true));
    for (const char* contents : {"-nocontents", "-noverify"}) {
        const ToolRun r = hdiutil({"attach", contents, "-plist", tmp.file("loop.iso")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("<string>LOOP (it leads back to a folder read before)</string>"), std::string::npos) << r.out;
        const std::string mountPoint = plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point");
        EXPECT_EQ(readFile(mountPoint + "/A.TXT"), contents == std::string("-nocontents") ? std::string(1, '\0') : "a");
        EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
    }
}
