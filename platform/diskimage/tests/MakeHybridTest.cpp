// Images built by makehybrid are read by the peers, carry Finder types and
// creators into HFS+ and forks as "._NAME" files, loop-mount where the
// kernel can, and refuse what UDF cannot hold, naming the item.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "FileUtil.h"
#include "MacMetadataStore.h"
#include "TestSupport.h"
#include "VolumeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace ditest;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

std::string finderInfo(const char* type, const char* creator, uint16_t flags)
{
    std::string info(32, '\0');
    info.replace(0, 4, type);
    info.replace(4, 4, creator);
    info[8] = char(flags >> 8);
    info[9] = char(flags);
    return info;
}

std::string withoutLink(const std::string& tree)
{
    const std::size_t at = tree.find("\nlink|");
    return at == std::string::npos ? tree : tree.substr(0, at + 1) + tree.substr(tree.find('\n', at + 1) + 1);
}

std::string listing(const std::vector<std::string>& argv)
{
    return peer(argv).output;
}

}  // namespace

TEST(MakeHybrid, PeersListTheImageAndMacMetadataTravels)
{
    if (!halcyon::test::haveCommand("xorriso") || !halcyon::test::haveCommand("7z"))
        GTEST_SKIP() << "xorriso or 7z is missing";
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Mac Volume");
    makeSampleTree(src);
    writeFile(src + "/typed.txt", "typed\n");
    writeFile(src + "/forked", "data fork\n");
    ASSERT_TRUE(diskimage::storeMacMetadata(src + "/typed.txt", finderInfo("TEXT", "ttxt", 0), ""));
    ASSERT_TRUE(diskimage::storeMacMetadata(src + "/forked", finderInfo("APPL", "????", 0x4000), "resource fork bytes"));

    const std::string image = tmp.file("hybrid.iso");
    const ToolRun r = hdiutil({"makehybrid", "-o", image, src, "-iso", "-joliet", "-hfs"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sevenZip = listing({"7z", "l", image});
    const std::string xorriso = listing({"xorriso", "-indev", image, "-find", "/"});
    for (const char* name : {"read me.txt", "Docs/Deep/b.bin", "typed.txt", "forked", "._forked"}) {
        EXPECT_NE(sevenZip.find(name), std::string::npos) << name << "\n" << sevenZip;
        EXPECT_NE(xorriso.find(std::string("'/") + name + "'"), std::string::npos) << name << "\n" << xorriso;
    }
    EXPECT_EQ(xorriso.find("._typed.txt"), std::string::npos) << "type and creator alone need no sidecar";
    const std::string info = hdiutil({"imageinfo", "-plist", image}).out;
    for (const char* fs : {"<key>ISO9660</key>", "<key>HFS+</key>"})
        EXPECT_NE(info.find(fs), std::string::npos) << fs << info;
    EXPECT_NE(info.find("<string>Mac Volume</string>"), std::string::npos) << "the volume is named after the folder";

    const ToolRun attached = hdiutil({"attach", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(diskimage::readFinderInfo(mp + "/typed.txt").substr(0, 8), "TEXTttxt");
    EXPECT_EQ(diskimage::readFinderInfo(mp + "/forked").substr(0, 10), std::string("APPL????\x40\x00", 10)) << "flags survive";
    EXPECT_EQ(diskimage::readResourceFork(mp + "/forked"), "resource fork bytes");
    EXPECT_EQ(readFile(mp + "/forked"), "data fork\n");

    // Loop-mounted by the kernel where it has the file system.
    const std::string mountDir = tmp.file("mnt");
    ::mkdir(mountDir.c_str(), 0755);
    const auto mounted = peer({"mount", "-o", "loop,ro", image, mountDir});
    if (mounted.status == 0) {
        EXPECT_EQ(readFile(mountDir + "/read me.txt"), "Hello from the volume\n");
        peer({"umount", mountDir});
    }
}

// Without HFS+ our own writer makes the image; the peers and the kernel
// read it as the folder it was made of, and the volume keeps its name as
// far as each descriptor holds it.
TEST(MakeHybrid, AnIsoWithoutHfsReadsBackInThePeers)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z") && halcyon::test::haveCommand("isovfy"));
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Vacances d\xC3\xA9t\xC3\xA9 \xC3\xA0 la mer, 2024");
    makeSampleTree(src);
    std::string deep = src;
    for (int level = 1; level <= 10; ++level) {
        deep += "/level " + std::to_string(level);
        ::mkdir(deep.c_str(), 0755);
    }
    writeFile(deep + "/bottom.txt", "deeper than ISO 9660 alone goes\n");
    const std::string image = tmp.file("made.iso");
    const ToolRun r = hdiutil({"makehybrid", "-o", image, src, "-iso", "-joliet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(image);
    // Neither peer writer's name in the application or preparer fields.
    EXPECT_EQ(bytes.substr(16 * 2048 + 446, 256), std::string(256, ' '));
    EXPECT_EQ(bytes.substr(16 * 2048 + 40, 32), "Vacances d\xC3\xA9t\xC3\xA9 \xC3\xA0 la mer, 2024 ");
    const std::string sevenZip = tmp.file("7z");
    const std::string xorriso = tmp.file("xorriso");
    ASSERT_EQ(peer({"7z", "x", "-y", "-o" + sevenZip, image}).status, 0);
    ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", xorriso}).status, 0);
    // 7z reads the Joliet names, and Joliet has no links.
    EXPECT_EQ(withoutLink(describeTree(sevenZip, false)), withoutLink(describeTree(src, false)));
    EXPECT_EQ(describeTree(xorriso), describeTree(src));
    const auto verified = peer({"isovfy", image});
    EXPECT_NE(verified.output.find("No errors found"), std::string::npos) << verified.output;
    const ToolRun attached = hdiutil({"attach", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(diskimage::lastComponent(mp), "Vacances d\xC3\xA9t\xC3\xA9 \xC3\xA0") << "Joliet holds 16 characters";
    EXPECT_EQ(describeTree(mp), describeTree(src));
    const std::string mountDir = tmp.file("mnt");
    ::mkdir(mountDir.c_str(), 0755);
    if (peer({"mount", "-o", "loop,ro", image, mountDir}).status == 0) {
        EXPECT_EQ(describeTree(mountDir, false), describeTree(src, false));
        peer({"umount", mountDir});
    }
}

// Names that ISO 9660 level 1 folds together, names longer than a record
// and than Joliet holds, characters beyond 16 bits, links longer than a
// record, folders of many sectors, files across the copy buffer's bounds:
// every peer reads each back as it was.
TEST(MakeHybrid, OurWriterKeepsEveryNameLinkAndByte)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z") && halcyon::test::haveCommand("isovfy"));
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Edges");
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/many").c_str(), 0755);
    ::mkdir((src + "/empty folder").c_str(), 0700);
    for (int i = 0; i < 300; ++i)
        writeFile(src + "/many/file number " + std::to_string(i) + " with a shared start.txt", i % 7 ? std::to_string(i) : "");
    for (const char* name : {"read me.txt", "READ_ME.TXT", "read.me.txt", ".hidden", "no extension", "x.", "Read Me.txt"})
        writeFile(src + "/" + name, name);
    std::string euros;
    for (int i = 0; i < 83; ++i)
        euros += "\xE2\x82\xAC";
    writeFile(src + "/" + euros + ".tx", "252 bytes of name, 86 characters");
    writeFile(src + "/\xF0\x9F\x93\xA6 box.txt", "a character outside 16 bits");
    writeFile(src + "/what? a*b:c.txt", "characters Joliet refuses");
    for (const std::size_t size : {std::size_t(2047), std::size_t(2048), std::size_t(2049), std::size_t(3 << 20) + 5})
        writeFile(src + "/size " + std::to_string(size), halcyon::test::sampleBytes(size, unsigned(size % 251), false));
    // Two "SL" entries, within what isovfy and xorriso read of a link.
    std::string far = "..";
    while (far.size() < 450)
        far += "/a rather long folder name";
    for (const auto& [name, target] : std::initializer_list<std::pair<const char*, std::string>>{
             {"absolute", "/etc/hostname"}, {"dots", "./x/../read me.txt"}, {"far", far}})
        ASSERT_EQ(::symlink(target.c_str(), (src + "/" + name).c_str()), 0);

    const std::string image = tmp.file("edges.iso");
    const ToolRun r = hdiutil({"makehybrid", "-o", image, src, "-iso", "-joliet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(image).substr(16 * 2048 + 446, 256), std::string(256, ' ')) << "our writer made it";
    const auto verified = peer({"isovfy", image});
    EXPECT_NE(verified.output.find("No errors found"), std::string::npos) << verified.output;
    const auto complaints = peer({"xorriso", "-report_about", "SORRY", "-indev", image, "-find", "/"});
    EXPECT_EQ(complaints.output.find("SORRY"), std::string::npos) << complaints.output;
    const std::string xorriso = tmp.file("xorriso");
    ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", xorriso}).status, 0);
    EXPECT_EQ(describeTree(xorriso), describeTree(src));
    const ToolRun attached = hdiutil({"attach", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(describeTree(mp), describeTree(src));
    // Joliet, as 7z reads it: the same names but for the characters it refuses.
    const std::string sevenZip = tmp.file("7z");
    ASSERT_EQ(peer({"7z", "x", "-y", "-o" + sevenZip, image}).status, 0);
    EXPECT_EQ(readFile(sevenZip + "/what_ a_b_c.txt"), "characters Joliet refuses");
    EXPECT_EQ(readFile(sevenZip + "/" + euros + ".tx"), "252 bytes of name, 86 characters");
    EXPECT_EQ(readFile(sevenZip + "/\xF0\x9F\x93\xA6 box.txt"), "a character outside 16 bits");
    EXPECT_EQ(readFile(sevenZip + "/size 3145733"), readFile(src + "/size 3145733"));
    EXPECT_EQ(describeTree(sevenZip + "/many", false), describeTree(src + "/many", false));
}

// What our writer leaves (here a named pipe) goes to genisoimage, and
// where that fails, to xorriso.
TEST(MakeHybrid, WhatOurWriterLeavesGoesToGenisoimageThenXorriso)
{
    ASSERT_TRUE(halcyon::test::haveCommand("genisoimage") && halcyon::test::haveCommand("xorriso"));
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Volume");
    makeSampleTree(src);
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0644), 0);
    // A stand-in that always fails, found first on the path in the second round.
    ::mkdir(tmp.file("bin").c_str(), 0755);
    writeFile(tmp.file("bin/genisoimage"), "#!/bin/sh\nexit 1\n");
    ::chmod(tmp.file("bin/genisoimage").c_str(), 0755);
    const std::string path = std::getenv("PATH");
    for (const char* writer : {"GENISOIMAGE", "XORRISO"}) {
        SCOPED_TRACE(writer);
        if (writer == std::string("XORRISO"))
            ::setenv("PATH", (tmp.file("bin") + ":" + path).c_str(), 1);
        const std::string image = tmp.file(std::string(writer) + ".iso");
        const ToolRun r = hdiutil({"makehybrid", "-o", image, src, "-iso", "-joliet"});
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = readFile(image);
        // Which one wrote it: genisoimage names itself as the application, xorriso as the preparer.
        EXPECT_EQ(bytes.substr(16 * 2048 + 574, 11) == "GENISOIMAGE", writer == std::string("GENISOIMAGE"));
        EXPECT_EQ(bytes.substr(16 * 2048 + 446, 7) == "XORRISO", writer == std::string("XORRISO"));
        const std::string listed = listing({"xorriso", "-indev", image, "-find", "/"});
        for (const char* name : {"'/pipe'", "'/read me.txt'", "'/Docs/Deep/b.bin'", "'/link'"})
            EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
    }
}

TEST(MakeHybrid, UdfLimitsAreCheckedFirstAndNameTheItem)
{
    if (!halcyon::test::haveCommand("genisoimage") || !halcyon::test::haveCommand("7z"))
        GTEST_SKIP() << "genisoimage or 7z is missing";
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("UDF Volume");
    makeSampleTree(src);
    ::unlink((src + "/link").c_str());
    const std::string longName(103, 'n');
    writeFile(src + "/Docs/" + longName, "fits\n");
    const ToolRun ok = hdiutil({"makehybrid", "-o", tmp.file("u.iso"), src, "-iso", "-joliet", "-udf"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    const std::string udf = listing({"7z", "l", "-tudf", tmp.file("u.iso")});
    EXPECT_NE(udf.find("Docs/" + longName), std::string::npos) << udf;
    EXPECT_NE(hdiutil({"imageinfo", "-plist", tmp.file("u.iso")}).out.find("<key>UDF</key>"), std::string::npos);

    struct Case {
        std::function<void(const std::string& folder)> make;
        std::string reason;
    };
    const std::string tooLong(104, 'x');
    const Case cases[] = {
        {[&](const std::string& f) { writeFile(f + "/Docs/" + tooLong, ""); }, "Docs/" + tooLong + ": UDF names are limited to 103 characters"},
        {[](const std::string& f) { ASSERT_EQ(::symlink("a.txt", (f + "/Docs/alias").c_str()), 0); }, "Docs/alias: UDF images cannot hold links here"},
        {[](const std::string& f) {
             const int fd = ::open((f + "/big").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);
             ::close(fd);
         },
         "big: UDF images cannot hold files of 4 GiB or more here"},
    };
    for (const Case& c : cases) {
        TempFolder fresh;
        ASSERT_EQ(peer({"cp", "-a", src, fresh.path()}).status, 0);
        const std::string copy = fresh.path() + "/UDF Volume";
        c.make(copy);
        const ToolRun r = hdiutil({"makehybrid", "-o", fresh.file("x.iso"), copy, "-udf"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hdiutil: makehybrid failed - " + c.reason + "\n");
        struct stat st {};
        EXPECT_NE(::stat(fresh.file("x.iso").c_str(), &st), 0) << "nothing is written";
    }
}

TEST(MakeHybrid, AListingAttachLeavesTheContentsOutWhereOurReadersCan)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Volume");
    makeSampleTree(src);
    writeFile(src + "/big.bin", std::string(1 << 20, 'b'));
    writeFile(src + "/forked", "data fork\n");
    ASSERT_TRUE(diskimage::storeMacMetadata(src + "/forked", finderInfo("APPL", "????", 0x4000), "resource fork bytes"));
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool contentsOut;
    } cases[] = {{"hfs.iso", {"-hfs"}, true}, {"plain.iso", {"-iso"}, true}, {"udf.iso", {}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> make{"makehybrid", "-o", tmp.file(c.name), src};
        make.insert(make.end(), c.options.begin(), c.options.end());
        // UDF without Rock Ridge is unpacked by 7z, whole.
        if (c.options.empty())
            ASSERT_EQ(peer({"genisoimage", "-quiet", "-udf", "-o", tmp.file(c.name), src}).status, 0);
        else
            ASSERT_EQ(hdiutil(make).status, 0);
        const ToolRun attached = hdiutil({"attach", "-noverify", "-nocontents", "-plist", tmp.file(c.name)});
        ASSERT_EQ(attached.status, 0) << attached.err;
        EXPECT_NE(attached.out.find(std::string("<key>contents-attached</key>\n\t") + (c.contentsOut ? "<false/>" : "<true/>")),
                  std::string::npos)
            << attached.out;
        const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
        // The same items, kinds, modes and sizes; the data only where it was asked for.
        // ("._NAME" files carry Mac metadata in the volume, the source keeps it in attributes.)
        const auto items = [](const std::string& tree) {
            std::size_t count = 0;
            for (std::size_t at = 0; (at = tree.find('\n', at)) != std::string::npos; ++at)
                ++count;
            for (std::size_t at = 0; (at = tree.find("._", at)) != std::string::npos; ++at)
                --count;
            return count;
        };
        if (!c.options.empty()) {
            EXPECT_EQ(items(describeTree(mp, true)), items(describeTree(src, true)));
        }
        struct stat st {};
        ASSERT_EQ(::stat((mp + "/big.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1 << 20);
        if (c.contentsOut) {
            EXPECT_EQ(halcyon::test::dataBytes(mp + "/big.bin"), 0u);
        } else {
            EXPECT_EQ(readFile(mp + "/big.bin"), std::string(1 << 20, 'b'));
        }
        // Finder information and small forks are there for the listing.
        if (c.options == std::vector<std::string>{"-hfs"}) {
            EXPECT_EQ(diskimage::readFinderInfo(mp + "/forked"), finderInfo("APPL", "????", 0x4000));
            EXPECT_EQ(diskimage::readResourceFork(mp + "/forked"), "resource fork bytes");
        }
    }
}

// HFS+ keeps names decomposed; here they are precomposed like every other
// tool's. Unpacked names come out precomposed, and an image written from
// them holds them decomposed again, as 7z reads the volume.
TEST(MakeHybrid, HfsNamesArePrecomposedHereAndDecomposedOnTheVolume)
{
    if (!halcyon::test::haveCommand("xorriso") || !halcyon::test::haveCommand("7z"))
        GTEST_SKIP() << "xorriso or 7z is missing";
    Cache cache;
    TempFolder tmp;
    const std::string resume = "R\xC3\xA9sum\xC3\xA9.txt";                       // NFC
    const std::string resumeDecomposed = "Re\xCC\x81sume\xCC\x81.txt";          // NFD
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt";      // three syllables
    const std::string koreanDecomposed = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xAE\xE1\x86\xA8"
                                         "\xE1\x84\x8B\xE1\x85\xA5.txt";       // their jamo
    ::mkdir(tmp.file("Src").c_str(), 0755);
    ::mkdir(tmp.file("Src/Docs").c_str(), 0755);
    writeFile(tmp.file("Src/" + resume), "cv\n");
    writeFile(tmp.file("Src/Docs/" + korean), "k\n");
    using Names = std::vector<std::string>;
    const Names names = {"Docs", "Docs/" + korean, resume};
    const Names decomposed = {"Docs", "Docs/" + koreanDecomposed, resumeDecomposed};

    // What 7z sees in the image's HFS+ volume, and what an attach unpacks.
    const auto hfsNames = [&](const std::string& image) {
        diskimage::RawFileSource disk(image);
        std::string volume;
        for (const diskimage::FoundVolume& v : diskimage::probeDisk(disk).volumes)
            if (v.partitionHint == "Apple_HFS")
                volume = disk.readString(v.offset, std::size_t(v.length));
        writeFile(tmp.file("volume.hfs"), volume);
        // Paths below the volume's own folder, which 7z lists first.
        Names paths;
        const std::string listed = listing({"7z", "l", "-slt", "-thfs", tmp.file("volume.hfs")});
        for (std::size_t at = listed.find("\nPath = ", listed.find("----------")); at != std::string::npos;
             at = listed.find("\nPath = ", at + 1)) {
            const std::string path = listed.substr(at + 8, listed.find('\n', at + 8) - at - 8);
            if (path.find('/') != std::string::npos)
                paths.push_back(path.substr(path.find('/') + 1));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const auto unpackedNames = [&](const std::string& image) {
        const ToolRun attached = hdiutil({"attach", "-plist", image});
        EXPECT_EQ(attached.status, 0) << attached.err;
        const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
        Names found;
        for (const std::string& name : names)
            if (diskimage::pathExists(mp + "/" + name))
                found.push_back(name);
        EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
        return found;
    };

    ASSERT_EQ(hdiutil({"makehybrid", "-o", tmp.file("first.iso"), tmp.file("Src"), "-hfs"}).status, 0);
    EXPECT_EQ(hfsNames(tmp.file("first.iso")), decomposed);
    EXPECT_EQ(unpackedNames(tmp.file("first.iso")), names);
    // Round trip: a working image holds them precomposed, its rebuild decomposed.
    ASSERT_EQ(hdiutil({"convert", tmp.file("first.iso"), "-format", "UDSP", "-o", tmp.file("work")}).status, 0);
    EXPECT_TRUE(diskimage::pathExists(tmp.file("work.sparseimage/Src/" + resume)));
    ASSERT_EQ(hdiutil({"makehybrid", "-o", tmp.file("second.iso"), tmp.file("work.sparseimage/Src"), "-hfs"}).status, 0);
    EXPECT_EQ(hfsNames(tmp.file("second.iso")), decomposed);
    EXPECT_EQ(unpackedNames(tmp.file("second.iso")), names);
}

// Writers crash now and then on inputs they take the next time: a writer
// that dies by a signal, or says it caught one and gave up, is run again on
// a fresh output; one that keeps dying is named with its signal.
TEST(MakeHybrid, AWriterThatDiesByASignalIsRunAgainThenNamed)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z"));
    std::string realXorriso = peer({"sh", "-c", "command -v xorriso"}).output;
    realXorriso.erase(realXorriso.find_last_not_of('\n') + 1);
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Volume");
    makeSampleTree(src);
    // How the stand-in fails: killed outright, or xorriso's own report of a
    // signal it caught, after which it exits with a status.
    const std::string dies = "ulimit -c 0; kill -SEGV $$\n";
    const std::string reports = "echo 'UNIX-SIGNAL:  SIGSEGV  errno= 2'; "
                                "echo 'xorriso : ABORT : Program done. Even if you do not see a shell prompt.'; exit 1\n";
    const struct {
        const char* name;
        std::string failure;
        int failingRuns;  // then the real program
    } cases[] = {{"dies once", dies, 1}, {"reports once", reports, 1}, {"always dies", dies, 99}, {"always reports", reports, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder bin;
        const std::string counter = bin.file("runs");
        // Each failing run first leaves half an image behind, as a crash does.
        writeFile(bin.file("xorriso"), "#!/bin/sh\n"
                                       "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" + counter + "'\n"
                                       "if [ $n -le " + std::to_string(c.failingRuns) + " ]; then\n"
                                       "  prev=; for a in \"$@\"; do [ \"$prev\" = -outdev ] && head -c 4096 /dev/urandom > \"$a\"; prev=$a; done\n"
                                       "  " + c.failure +
                                       "fi\n"
                                       "exec '" + realXorriso + "' \"$@\"\n");
        ASSERT_EQ(::chmod(bin.file("xorriso").c_str(), 0755), 0);
        const std::string oldPath = std::getenv("PATH");
        ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
        const std::string image = bin.file("out.iso");
        const ToolRun r = hdiutil({"makehybrid", "-o", image, src, "-hfs"});
        ::setenv("PATH", oldPath.c_str(), 1);
        if (c.failingRuns == 1) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(counter), "2\n");
            EXPECT_NE(listing({"7z", "l", image}).find("read me.txt"), std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hdiutil: makehybrid failed - xorriso died of SIGSEGV in each of 3 runs\n");
            EXPECT_EQ(readFile(counter), "3\n");
            EXPECT_FALSE(diskimage::pathExists(image));
        }
        // Nothing half made stays beside the output.
        EXPECT_EQ(peer({"sh", "-c", "ls -A '" + bin.path() + "' | grep -v '^xorriso$\\|^runs$\\|^out.iso$' | wc -l"}).output, "0\n");
    }
}

// An empty folder under the default volume name is no change to xorriso,
// which then writes nothing: the image of an emptied volume is still written.
TEST(MakeHybrid, AnEmptyVolumeUnderTheDefaultNameIsWritten)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z"));
    Cache cache;
    TempFolder tmp;
    ASSERT_EQ(::mkdir(tmp.file("ISOIMAGE").c_str(), 0755), 0);
    for (const char* option : {"-iso", "-hfs"}) {
        SCOPED_TRACE(option);
        const std::string image = tmp.file(std::string("empty") + option + ".iso");
        const ToolRun r = hdiutil({"makehybrid", "-o", image, tmp.file("ISOIMAGE"), option});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(peer({"7z", "l", image}).status, 0);
        EXPECT_NE(hdiutil({"imageinfo", "-plist", image}).out.find("<key>ISO9660</key>"), std::string::npos);
    }
}

// xorriso writes the names of one hard-linked file into HFS+ as files of
// the same blocks, and dates as far back as 1904: each image the models
// make from a folder gives back every name, linked, and each date.
TEST(MakeHybrid, HardLinksAndDatesBefore1970ComeBackFromHfs)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z"));
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Links");
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/Docs").c_str(), 0755);
    writeFile(src + "/one", halcyon::test::sampleBytes(5000, 3, false));
    ASSERT_EQ(::link((src + "/one").c_str(), (src + "/two").c_str()), 0);
    ASSERT_EQ(::link((src + "/one").c_str(), (src + "/Docs/three").c_str()), 0);
    writeFile(src + "/old", "from 1960\n");
    constexpr time_t k1960 = -315619200;
    const timespec times[2] = {{k1960, 0}, {k1960, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/old").c_str(), times, 0), 0);

    const std::string hybrid = tmp.file("links.iso");
    ASSERT_EQ(hdiutil({"makehybrid", "-o", hybrid, src, "-hfs"}).status, 0);
    const std::string compressed = tmp.file("links.dmg");
    ASSERT_EQ(hdiutil({"convert", hybrid, "-format", "UDZO", "-o", compressed}).status, 0);
    // 7z reads the names from the volume as we wrote them.
    const std::string sevenZip = listing({"7z", "l", compressed});
    for (const char* name : {"two", "three"})
        EXPECT_NE(sevenZip.find(name), std::string::npos) << name << "\n" << sevenZip;
    for (const std::string& image : {hybrid, compressed}) {
        SCOPED_TRACE(image);
        const ToolRun attached = hdiutil({"attach", "-plist", image});
        ASSERT_EQ(attached.status, 0) << attached.err;
        EXPECT_EQ(attached.out.find("skipped-items"), std::string::npos) << attached.out;
        const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
        struct stat first {};
        ASSERT_EQ(::stat((mp + "/one").c_str(), &first), 0);
        for (const char* name : {"two", "Docs/three"}) {
            struct stat st {};
            ASSERT_EQ(::stat((mp + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_ino, first.st_ino) << name;
            EXPECT_EQ(readFile(mp + "/" + name), readFile(src + "/one")) << name;
        }
        struct stat old {};
        ASSERT_EQ(::stat((mp + "/old").c_str(), &old), 0);
        EXPECT_EQ(old.st_mtime, k1960);
        EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    }
}
