// Images made by the peers open: the attached volume holds what the peers
// themselves extract, byte for byte, with modes, dates, links, and the
// Finder type and creator of HFS+ items.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "FileUtil.h"
#include "VolumeProbe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace ditest;
using diskimage::lastComponent;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

// Declared ahead because `sevenZipNames` calls it before its definition.
std::string sortedLines(std::vector<std::string> names);

struct Attached {
    std::string dev;
    std::string mountPoint;
    std::string output;
};

// A failed attach is recorded but does not stop the test, and the mount point stays empty when the
// list has none. Detaching is left to the caller.
Attached attach(const std::string& image)
{
    const ToolRun r = hdiutil({"attach", "-noidme", "-noidmereveal", "-noidmetrash", "-noverify", "-nobrowse", "-noautoopen", "-plist", image});
    EXPECT_EQ(r.status, 0) << r.err;
    Attached a;
    a.output = r.out;
    a.dev = plistString(r.out, "dev-entry");
    // Cutting the list at the first mount point key makes `plistString` read the value that
    // belongs to it.
    const std::size_t mp = r.out.find("<key>mount-point</key>");
    if (mp != std::string::npos)
        a.mountPoint = plistString(r.out.substr(mp), "mount-point");
    return a;
}

std::string finderTypeCreator(const std::string& path)
{
    char info[32] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), "user.com.apple.FinderInfo", info, sizeof info);
    // The first four bytes are the type and the next four the creator. A missing attribute, one
    // longer than the buffer or one under 8 bytes gives an empty string.
    return n >= 8 ? std::string(info, 8) : std::string();
}

std::string sevenZipNames(const std::string& image, const std::string& type)
{
    const auto r = peer({"7z", "l", "-slt", type, image});
    std::vector<std::string> names;
    // 7z prints a Path line for the archive itself above the dashes, and starting there leaves it
    // out. Without the dashes the search starts at `npos` and finds nothing.
    std::size_t at = r.output.find("----------");
    while ((at = r.output.find("\nPath = ", at)) != std::string::npos) {
        // 8 is the length of the searched text, line break included, so `at` now stands on the
        // name.
        at += 8;
        names.push_back(r.output.substr(at, r.output.find('\n', at) - at));
    }
    return sortedLines(names);
}

std::string sortedLines(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += n + "\n";
    return out;
}

// Takes the part before the first '|' of each line. Every line must end in a line break: without
// one, `npos + 1` wraps to 0 and the walk starts again.
std::string namesOf(const std::string& tree)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < tree.size(); at = tree.find('\n', at) + 1)
        names.push_back(tree.substr(at, tree.find('|', at) - at));
    return sortedLines(names);
}

std::string xorrisoNames(const std::string& image)
{
    const auto r = peer({"xorriso", "-indev", image, "-find", "/"});
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < r.output.size()) {
        // The last line may lack a line break; it then ends with the output.
        std::size_t nl = r.output.find('\n', at);
        if (nl == std::string::npos)
            nl = r.output.size();
        const std::string line = r.output.substr(at, nl - at);
        // Paths come quoted, among other messages. '/read me.txt' has 14 characters with its
        // quotes, and dropping the leading quote and slash and the closing quote leaves 11. The
        // root, '/', has only 3 and is skipped.
        if (line.size() > 3 && line.compare(0, 2, "'/") == 0 && line.back() == '\'')
            names.push_back(line.substr(2, line.size() - 3));
        at = nl + 1;
    }
    return sortedLines(names);
}

bool havePeers()
{
    return halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z") && halcyon::test::haveCommand("genisoimage");
}

}  // namespace

TEST(PeerImages, RockRidgeAndJolietImageFromXorriso)
{
    if (!havePeers())
        GTEST_SKIP() << "a peer tool is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    ASSERT_EQ(peer({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "Peer Disc", "-o", tmp.file("peer.iso"), tmp.file("Src")}).status, 0);
    // xorriso restores files to disk only with `-osirrox` on.
    ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", tmp.file("peer.iso"), "-extract", "/", tmp.file("expected")}).status, 0);
    const Attached a = attach(tmp.file("peer.iso"));
    EXPECT_EQ(halcyon::test::readFile(a.mountPoint + "/read me.txt"), "Hello from the volume\n");
    EXPECT_EQ(lastComponent(a.mountPoint), "Peer Disc");
    EXPECT_EQ(describeTree(a.mountPoint), describeTree(tmp.file("expected")));
    // Compares with xorriso's listing of the image as well, which does not depend on its
    // extraction.
    EXPECT_EQ(namesOf(describeTree(a.mountPoint)), xorrisoNames(tmp.file("peer.iso")));
    // A passphrase is offered on standard input although the image is not encrypted; the format
    // must be reported all the same.
    const ToolRun info = hdiutil({"imageinfo", "-plist", "-stdinpass", tmp.file("peer.iso")}, std::string("mockentry"));
    EXPECT_EQ(plistString(info.out, "Format"), "UDTO");
    EXPECT_NE(info.out.find("<key>ISO9660</key>"), std::string::npos);
    EXPECT_EQ(hdiutil({"detach", a.dev}).status, 0);
}

TEST(PeerImages, UdfImageFromGenisoimage)
{
    if (!havePeers())
        GTEST_SKIP() << "a peer tool is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    ::unlink(tmp.file("Src/link").c_str());
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-udf", "-J", "-V", "UDFDISC", "-o", tmp.file("udf.iso"), tmp.file("Src")}).status, 0);
    // The image also carries ISO 9660 and Joliet trees, so `-tudf` makes 7z read the UDF one.
    ASSERT_EQ(peer({"7z", "x", "-y", "-tudf", "-o" + tmp.file("expected"), tmp.file("udf.iso")}).status, 0);
    const Attached a = attach(tmp.file("udf.iso"));
    EXPECT_EQ(describeTree(a.mountPoint, false), describeTree(tmp.file("expected"), false));
    EXPECT_EQ(namesOf(describeTree(a.mountPoint, false)), sevenZipNames(tmp.file("udf.iso"), "-tudf"));
    const ToolRun info = hdiutil({"imageinfo", "-plist", tmp.file("udf.iso")});
    EXPECT_NE(info.out.find("<key>UDF</key>"), std::string::npos) << info.out;
}

TEST(PeerImages, HfsPlusFromXorrisoWithTypeAndCreatorAlsoAsBareVolume)
{
    if (!havePeers())
        GTEST_SKIP() << "a peer tool is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    // The colon must come back as a colon after being stored as a slash.
    writeFile(tmp.file("Src/ratio 1:2.txt"), "HFS+ stores this name with a slash\n");
    // `set_hfs_crtp` takes the creator first and then the type, the reverse of the "TEXTttxt"
    // expected below.
    ASSERT_EQ(peer({"xorriso", "-hfsplus", "on", "-outdev", tmp.file("hfs.iso"), "-volid", "Mac Disc", "-map", tmp.file("Src"), "/",
                    "-find", "/read me.txt", "-exec", "set_hfs_crtp", "ttxt", "TEXT", "--", "-commit"})
                  .status,
              0);
    ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", tmp.file("hfs.iso"), "-extract", "/", tmp.file("expected")}).status, 0);
    const ToolRun info = hdiutil({"imageinfo", "-plist", tmp.file("hfs.iso")});
    EXPECT_NE(info.out.find("<key>HFS+</key>"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Apple_partition_scheme"), std::string::npos) << info.out;

    const Attached a = attach(tmp.file("hfs.iso"));
    EXPECT_NE(a.output.find("<string>Apple_HFS</string>"), std::string::npos) << "HFS+ is preferred";
    EXPECT_EQ(describeTree(a.mountPoint), describeTree(tmp.file("expected")));
    EXPECT_EQ(finderTypeCreator(a.mountPoint + "/read me.txt"), "TEXTttxt");

    // The HFS+ partition alone, wrapped by our convert, reads the same.
    diskimage::RawFileSource disk(tmp.file("hfs.iso"));
    const diskimage::DiskLayout layout = diskimage::probeDisk(disk);
    // Points into `layout.volumes`, so `layout` has to stay alive and unchanged while it is used.
    const diskimage::FoundVolume* hfs = nullptr;
    for (const auto& v : layout.volumes)
        if (v.partitionHint == "Apple_HFS")
            hfs = &v;
    // Fatal, since the next line dereferences the pointer.
    ASSERT_TRUE(hfs);
    // Copies only the partition's bytes, so the file has no partition map around the volume.
    writeFile(tmp.file("bare.hfs"), disk.readString(hfs->offset, std::size_t(hfs->length)));
    ASSERT_EQ(hdiutil({"convert", tmp.file("bare.hfs"), "-format", "UDZO", "-o", tmp.file("bare.dmg")}).status, 0);
    const auto test = peer({"7z", "t", tmp.file("bare.dmg")});
    EXPECT_EQ(test.status, 0) << test.output;
    // Warnings are looked for in the text too, not just through the exit status.
    EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output;
    const Attached bare = attach(tmp.file("bare.dmg"));
    // The name must come from the volume itself, since the files are called "bare".
    EXPECT_EQ(lastComponent(bare.mountPoint), "Mac Disc");
    EXPECT_EQ(describeTree(bare.mountPoint), describeTree(tmp.file("expected")));
    EXPECT_EQ(finderTypeCreator(bare.mountPoint + "/read me.txt"), "TEXTttxt");
}
