// Our UDIF images are read by the peers (7z t without warnings, dmg2img
// gives back the exact disk) and by us; segment sets join into an image
// the peers accept.

#include "DiskImageTestUtil.h"
#include "PropertyList.h"
#include "UdifTrailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>
#include <zlib.h>

using namespace ditest;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

// Tests that call this are skipped, not failed, on a machine without one of the three tools.
bool havePeers()
{
    return halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("7z") && halcyon::test::haveCommand("dmg2img");
}

// An ISO 9660 + HFS+ hybrid holding compressible, random and all-zero data.
std::string makeHybrid(const TempFolder& tmp)
{
    const std::string src = tmp.file("Volume");
    makeSampleTree(src);
    // Three MiB of zeros give the UDRO size check below its margin, and with the noise they make
    // the disk larger than 4 MiB, enough for several 1 MiB segments.
    writeFile(src + "/zeros.bin", std::string(3 << 20, '\0'));
    writeFile(src + "/noise.bin", halcyon::test::sampleBytes(1 << 20, 9, false));
    const ToolRun r = hdiutil({"makehybrid", "-o", tmp.file("hybrid.iso"), src, "-hfs"});
    // An ASSERT cannot be used in a function that returns a value, so a failed makehybrid is only
    // recorded and the caller goes on with the path.
    EXPECT_EQ(r.status, 0) << r.err;
    return tmp.file("hybrid.iso");
}

// `raw` is the disk that `image` was made from. The exit status alone does not decide: a warning
// or error that 7z prints fails the test too.
void expectPeersAccept(const std::string& image, const std::string& raw, const TempFolder& tmp)
{
    const auto test = peer({"7z", "t", image});
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("ERROR"), std::string::npos) << test.output;
    // Several images are checked in one temporary folder, so the output of the round before is
    // removed; otherwise a dmg2img that wrote nothing could pass on old bytes.
    const std::string back = tmp.file("dmg2img.out");
    ::unlink(back.c_str());
    const auto d2i = peer({"dmg2img", "-i", image, "-o", back});
    EXPECT_EQ(d2i.status, 0) << d2i.output;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(readFile(back) == readFile(raw)) << "dmg2img gives back another disk for " << image;
}

}  // namespace

// Each format goes from the same raw disk to an image, through the peers, and back to a plain disk
// with our own reader, so a mistake shared by our writer and reader still shows in the peers.
TEST(UdifPeers, EveryFormatPassesTheToolsAndReadsBack)
{
    if (!havePeers())
        GTEST_SKIP() << "xorriso, 7z or dmg2img is missing";
    Cache cache;
    TempFolder tmp;
    const std::string raw = makeHybrid(tmp);
    for (const char* format : {"UDZO", "UDBZ", "UDCO", "UDRO", "UDRW"}) {
        SCOPED_TRACE(format);
        const std::string image = tmp.file(std::string(format) + ".dmg");
        const ToolRun convert = hdiutil({"convert", raw, "-o", image, "-format", format, "-plist"}, std::string("mockentry"));
        ASSERT_EQ(convert.status, 0) << convert.err;
        expectPeersAccept(image, raw, tmp);
        const ToolRun info = hdiutil({"imageinfo", "-plist", "-stdinpass", image}, std::string("mockentry"));
        // The format is read back from the image itself and must be the code that convert was
        // given.
        EXPECT_EQ(plistString(info.out, "Format"), format) << info.out;
        const std::string back = tmp.file(std::string(format) + ".cdr");
        ASSERT_EQ(hdiutil({"convert", image, "-o", back, "-format", "UDTO"}).status, 0);
        EXPECT_TRUE(readFile(back) == readFile(raw));
    }
    // Compression really happens, and zero runs cost nothing.
    EXPECT_LT(readFile(tmp.file("UDZO.dmg")).size(), readFile(raw).size() / 2);
    // UDRO does not compress, so what it saves comes from zero runs. zeros.bin alone offers 3 MiB;
    // asking for 1 MiB leaves room for the property list and trailer.
    EXPECT_LT(readFile(tmp.file("UDRO.dmg")).size(), readFile(raw).size() - (1 << 20));
}

TEST(UdifPeers, SegmentsStayUnderTheirSizeAndJoinIntoOneImage)
{
    if (!havePeers())
        GTEST_SKIP() << "xorriso, 7z or dmg2img is missing";
    Cache cache;
    TempFolder tmp;
    const std::string raw = makeHybrid(tmp);
    const ToolRun convert = hdiutil({"convert", raw, "-o", tmp.file("Set.dmg"), "-format", "UDRW", "-segmentSize", "1024k", "-plist"},
                                    std::string("mockentry"));
    ASSERT_EQ(convert.status, 0) << convert.err;
    std::vector<std::string> files = {tmp.file("Set.dmg")};
    // The first segment keeps the plain name, so numbering starts at 2 with Set.002.dmgpart. The
    // first number without a file ends the list.
    for (int n = 2; ; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Set.%03d.dmgpart", n);
        struct stat st {};
        if (::stat(tmp.file(name).c_str(), &st) != 0)
            break;
        files.push_back(tmp.file(name));
    }
    // At least four files are required, which also makes the uses of files[1] and files[2] below
    // valid.
    ASSERT_GT(files.size(), 3u);
    for (const std::string& f : files) {
        // The limit holds for the whole file, trailer included, not just for its share of the
        // data.
        EXPECT_LE(readFile(f).size(), 1024u * 1024u) << f;
        EXPECT_NE(convert.out.find("<string>" + f + "</string>"), std::string::npos) << f;
    }

    // Opened through a later segment, the set reads from its first.
    const ToolRun info = hdiutil({"imageinfo", "-plist", "-stdinpass", files[1]}, std::string("mockentry"));
    ASSERT_EQ(info.status, 0) << info.err;
    // Although files[1] was opened, files[0] must be listed directly before it.
    EXPECT_NE(info.out.find("<string>" + files[0] + "</string>\n\t\t<string>" + files[1] + "</string>"), std::string::npos) << info.out;
    ASSERT_EQ(hdiutil({"convert", files[2], "-o", tmp.file("joined.cdr"), "-format", "UDTO"}).status, 0);
    EXPECT_TRUE(readFile(tmp.file("joined.cdr")) == readFile(raw));
    // Through a link in another folder, it reads beside the segment linked to.
    ::mkdir(tmp.file("links").c_str(), 0755);
    // The links are called Set0.dmg and Set2.dmg and their folder holds no segments, so looking
    // beside the link would find none. One leads to the first segment, the other to a later one.
    for (const std::size_t segment : {std::size_t(0), std::size_t(2)}) {
        const std::string link = tmp.file("links/Set" + std::to_string(segment) + ".dmg");
        ASSERT_EQ(::symlink(files[segment].c_str(), link.c_str()), 0);
        const std::string back = tmp.file("linked.cdr");
        ::unlink(back.c_str());
        const ToolRun linked = hdiutil({"convert", link, "-o", back, "-format", "UDTO"});
        ASSERT_EQ(linked.status, 0) << linked.err;
        EXPECT_TRUE(readFile(back) == readFile(raw));
    }

    // Data forks in order, the first segment's property list, one trailer.
    std::string joined;
    // Set by a segment whose trailer gives a property list length above zero; if several did, the
    // last would win.
    std::string plist;
    for (const std::string& f : files) {
        const std::string bytes = readFile(f);
        const auto t = diskimage::UdifTrailer::parse(bytes.substr(bytes.size() - 512));
        ASSERT_TRUE(t);
        // The offsets in a trailer count from the start of its own segment file, so each piece is
        // cut out before it is appended.
        joined += bytes.substr(t->dataForkOffset, t->dataForkLength);
        if (t->xmlLength)
            plist = bytes.substr(t->xmlOffset, t->xmlLength);
    }
    const std::string first = readFile(files[0]);
    // Fields not set below carry over from the first segment, among them dataForkOffset, which has
    // to be 0 because the joined data is written at the start of the file.
    diskimage::UdifTrailer one = *diskimage::UdifTrailer::parse(first.substr(first.size() - 512));
    one.segmentCount = 1;
    one.segmentNumber = 1;
    one.dataForkLength = joined.size();
    one.dataForkChecksum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(joined.data()), uInt(joined.size())));
    // The property list follows the data directly: with 4,000,000 bytes of data and a list of
    // 10,000, it starts at 4,000,000 and the trailer at 4,010,000.
    one.xmlOffset = joined.size();
    one.xmlLength = plist.size();
    writeFile(tmp.file("flat.dmg"), joined + plist + one.serialize());
    expectPeersAccept(tmp.file("flat.dmg"), raw, tmp);
}

TEST(UdifPeers, AMissingSegmentIsNamed)
{
    if (!havePeers())
        GTEST_SKIP() << "xorriso, 7z or dmg2img is missing";
    Cache cache;
    TempFolder tmp;
    const std::string raw = makeHybrid(tmp);
    ASSERT_EQ(hdiutil({"convert", raw, "-o", tmp.file("Set.dmg"), "-format", "UDRO", "-segmentSize", "1m"}).status, 0);
    // This also proves that the set reached a third segment; a shorter one would fail here and not
    // at the message below.
    ASSERT_EQ(::unlink(tmp.file("Set.003.dmgpart").c_str()), 0);
    const ToolRun info = hdiutil({"imageinfo", "-plist", tmp.file("Set.dmg")});
    EXPECT_EQ(info.status, 1);
    // The whole error text is compared: the segment is given by file name, without its folder.
    EXPECT_EQ(info.err, "hdiutil: imageinfo failed - the segment Set.003.dmgpart is missing\n");
}

// Without -ov a set is refused where a name of one of its segments is
// taken, as where its first is: nothing of the user's is replaced.
TEST(UdifPeers, ASegmentNameTakenIsNotReplacedUnasked)
{
    Cache cache;
    TempFolder tmp;
    const std::string raw = makeHybrid(tmp);
    // The third name is taken, not the first, so a convert that looked only at Set.dmg would not
    // notice.
    writeFile(tmp.file("Set.003.dmgpart"), "mine");
    const ToolRun refused = hdiutil({"convert", raw, "-o", tmp.file("Set.dmg"), "-format", "UDRO", "-segmentSize", "1m"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "hdiutil: convert failed - File exists\n");
    EXPECT_TRUE(readFile(tmp.file("Set.003.dmgpart")) == "mine");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Neither Set.dmg nor Set.002.dmgpart may be left by the refused run. Directory order is
    // unspecified, hence the sort, which puts capitals before small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Set.003.dmgpart", "Volume", "hybrid.iso"}));
    ASSERT_EQ(hdiutil({"convert", raw, "-o", tmp.file("Set.dmg"), "-format", "UDRO", "-segmentSize", "1m", "-ov"}).status, 0);
    ASSERT_EQ(hdiutil({"convert", tmp.file("Set.dmg"), "-o", tmp.file("joined.cdr"), "-format", "UDTO"}).status, 0);
    // Had "mine" stayed in place of the third segment, the joined disk would differ.
    EXPECT_TRUE(readFile(tmp.file("joined.cdr")) == readFile(raw));
}

// The agreement is put into a finished image by rewriting its property list, while the untouched
// image serves as the counterexample.
TEST(UdifPeers, ALicenceAgreementIsReportedAndPrintedBeforeTheAttachList)
{
    if (!havePeers())
        GTEST_SKIP() << "xorriso, 7z or dmg2img is missing";
    Cache cache;
    TempFolder tmp;
    const std::string raw = makeHybrid(tmp);
    ASSERT_EQ(hdiutil({"convert", raw, "-o", tmp.file("plain.dmg"), "-format", "UDZO"}).status, 0);
    const std::string image = readFile(tmp.file("plain.dmg"));
    auto trailer = *diskimage::UdifTrailer::parse(image.substr(image.size() - 512));
    diskimage::PlistValue plist = diskimage::parsePlist(image.substr(trailer.xmlOffset, trailer.xmlLength));
    diskimage::PlistDict fork = plist.find("resource-fork")->dict();
    fork.emplace_back("LPic", diskimage::PlistArray{diskimage::PlistValue(diskimage::PlistDict{{"Data", diskimage::PlistData{std::string(8, '\0')}}})});
    fork.emplace_back("TEXT", diskimage::PlistArray{diskimage::PlistValue(diskimage::PlistDict{{"Data", diskimage::PlistData{"Use it kindly."}}})});
    const std::string xml = diskimage::writePlist(diskimage::PlistDict{{"resource-fork", diskimage::PlistValue(fork)}});
    // Only the length changes: the list lies after the data, so its offset and the data before it
    // stay as they were.
    trailer.xmlLength = xml.size();
    writeFile(tmp.file("sla.dmg"), image.substr(0, trailer.xmlOffset) + xml + trailer.serialize());

    const ToolRun info = hdiutil({"imageinfo", "-plist", tmp.file("sla.dmg")});
    EXPECT_NE(info.out.find("<key>Software License Agreement</key>\n\t\t<true/>"), std::string::npos) << info.out;
    const ToolRun attached = hdiutil({"attach", "-plist", tmp.file("sla.dmg")});
    ASSERT_EQ(attached.status, 0) << attached.err;
    // Searching backwards from position 0 matches only at the very start, so nothing may come
    // before the text. The resource has no final newline; the output must add one before the XML.
    EXPECT_EQ(attached.out.rfind("Use it kindly.\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << attached.out;
    const ToolRun plain = hdiutil({"imageinfo", "-plist", tmp.file("plain.dmg")});
    EXPECT_NE(plain.out.find("<key>Software License Agreement</key>\n\t\t<false/>"), std::string::npos);
}
