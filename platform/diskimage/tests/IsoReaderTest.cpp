// Our ISO 9660 reader: what the peers write reads back as the peers
// themselves extract it, and hostile directories stay bounded, keep the
// rest and name what they leave out.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "ImageError.h"
#include "IsoBuilder.h"
#include "IsoReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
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
    // Names and link targets too long for their records: each goes on in a
    // continuation area of its own, sixty of them, all read.
    for (int i = 0; i < 40; ++i)
        writeFile(tmp.file("Src/Long/" + std::to_string(10 + i) + std::string(200, 'n')), "long");
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(::symlink(("../" + std::string(240, 't') + "/" + std::to_string(i)).c_str(),
                            tmp.file("Src/Long/link " + std::to_string(i)).c_str()),
                  0);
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
        if (c.rockRidge) {
            ASSERT_EQ(peer({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", expected}).status, 0);
            // xorriso keeps the folder the maker moved deep folders into,
            // empty once they stand in place; bsdtar leaves it out, as we do.
            ::chmod((expected + "/rr_moved").c_str(), 0755);
            ::rmdir((expected + "/rr_moved").c_str());
        } else
            ASSERT_EQ(peer({"7z", "x", "-y", "-o" + expected, image}).status, 0);
        if (c.rockRidge)
            keepAsSeed("iso", std::string("continuation areas of ") + c.name, readFile(image));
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
    // More entries lie in an area the image does not hold: the name may
    // be whole, but what else the item is cannot be told.
    auto continuedBeyond = [] {
        Node n = file("CUT.TXT", "c");
        n.rockName = "";
        n.systemUse = isobuild::entry("NM", std::string(1, '\0') + "cut") + isobuild::continuation(1000000, 0, 100);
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
    auto readAgain = [] {
        Node n = file("AGAIN.BIN", std::string(64 << 10, 'r'));
        n.extentCopies = 2000;
        return n;
    };
    auto interleaved = [](const char* name, uint8_t gap) {
        Node n = file(name, std::string(5000, 'i'));
        n.interleaveUnit = 1;
        n.interleaveGap = gap;
        return n;
    };
    // Its record says more pieces follow, but the next record is another
    // file's or the folder ends: the file would come out short.
    auto lastPieceLost = [](const char* name) {
        Node n = file(name, "");
        n.extents = {{18, 2048}};
        n.lastExtentGoesOn = true;
        return n;
    };
    auto overrun = [] {
        Node n = file("OVER.TXT", "o");
        n.nameOverrunsRecord = true;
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
        {"a name continued beyond the image", folder("", {file("A.TXT", "a"), continuedBeyond()}), true, "A.TXT|file|1\n",
         "CUT.TXT (its Rock Ridge data was not read: its entries are damaged)\n"},
        {"a file in two extents", folder("", {split()}), false, "SPLIT.BIN|file|9000\n", ""},
        // 64 KiB given 2,000 times would come out as 125 MiB.
        {"a file whose pieces read its data again", folder("", {file("A.TXT", "a"), readAgain()}), false, "A.TXT|file|1\n",
         "AGAIN.BIN (its extents overlap each other)\n"},
        // The root takes sector 18, the first file's data sector 19.
        {"two names for one file's data", folder("", {file("A.TXT", "abc"), sharing(19, 3)}), false,
         "A.TXT|file|3\nSHARE.TXT|file|3\n", ""},
        {"data overlapping another file's", folder("", {file("A.TXT", "abc"), sharing(19, 2)}), false, "A.TXT|file|3\n",
         "SHARE.TXT (its data overlaps another item's)\n"},
        {"an interleaved file", folder("", {file("A.TXT", "a"), interleaved("INTER.BIN", 1), interleaved("NOGAP.BIN", 0)}), false,
         "A.TXT|file|1\nNOGAP.BIN|file|5000\n", "INTER.BIN (it is recorded interleaved, which is not read here)\n"},
        {"a file whose last pieces are lost", folder("", {lastPieceLost("CUT.BIN"), file("Z.TXT", "z")}), true, "Z.TXT|file|1\n",
         "CUT.BIN (its last pieces are missing)\n"},
        {"a file whose last pieces are lost at the folder's end", folder("", {folder("SUB", {lastPieceLost("END.BIN")})}), false,
         "SUB|dir|\n", "SUB/END.BIN (its last pieces are missing)\n"},
        {"a record whose name overruns it",
         folder("", {file("A.TXT", "a"), folder("SUB", {overrun(), file("C.TXT", "c")}), overrun()}), false,
         "A.TXT|file|1\nSUB/C.TXT|file|1\nSUB|dir|\n",
         "SUB (1 damaged record in it passed over)\nthe root folder (1 damaged record in it passed over)\n"},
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

// Long names down a chain of folders: what lies past 4,096 bytes of path
// is named once, not walked; and thousands of items left out at a long
// path are named within a bound, the rest counted, where naming each made
// a small image take hundreds of megabytes and minutes.
TEST(IsoReader, ItemsLeftOutAtLongPathsAreNamedWithinABound)
{
    auto chain = [](int levels, int filesAtTheBottom) {
        isobuild::Node root = isobuild::folder("", {});
        isobuild::Node* at = &root;
        for (int level = 0; level < levels; ++level) {
            at->children.push_back(isobuild::folder(std::string(200, 'D') + std::to_string(10000 + level), {}));
            at = &at->children.back();
        }
        for (int i = 0; i < filesAtTheBottom; ++i)
            at->children.push_back(isobuild::file("X", ""));
        return isobuild::build(root, false);
    };
    // Each folder adds 206 bytes of path: the twentieth passes 4,095.
    const struct {
        const char* name;
        std::string image;
        std::size_t items;
        std::size_t leftOut;
    } cases[] = {
        {"a chain of long names past 4096 bytes", chain(25, 0), 19, 1},
        {"twenty thousand items of one name at a long path", chain(19, 20000), 20, 19999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed("iso", c.name, c.image);
        TempFolder tmp;
        writeFile(tmp.file("long.iso"), c.image);
        diskimage::RawFileSource source(tmp.file("long.iso"));
        IsoReader reader(source);
        EXPECT_EQ(reader.items().size(), c.items);
        std::size_t bytes = 0;
        std::size_t named = 0;
        uint64_t counted = 0;
        for (const std::string& line : reader.skipped()) {
            bytes += line.size();
            if (line.ends_with(" more items (too many to name)"))
                counted += std::stoull(line);
            else
                ++named;
        }
        EXPECT_EQ(named + counted, c.leftOut);
        EXPECT_LT(bytes, IsoReader::kMaxSkippedBytes + 8192);
        if (c.leftOut == 1) {
            EXPECT_EQ(reader.skipped().size(), 1u);
            EXPECT_TRUE(!reader.skipped().empty() && reader.skipped().front().ends_with("10019 (its path is longer than 4096 bytes)"));
        }
        const Unpacked ours = unpack(tmp.file("long.iso"), tmp.file("out"));
        EXPECT_EQ(ours.skipped, reader.skipped());
    }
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

namespace {

// An image in memory that counts what is read of it, and fails a reader
// that reads more than `budget` bytes.
class CountingSource : public diskimage::DiskSource {
public:
    CountingSource(std::string bytes, uint64_t budget) : m_bytes(std::move(bytes)), m_budget(budget) {}
    uint64_t size() const override { return m_bytes.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        m_read += length;
        if (m_read > m_budget)
            throw diskimage::ImageError("read more than the budget");
        if (offset > size() || length > size() - offset)
            throw diskimage::ImageError("read past the end");
        std::memcpy(buffer, m_bytes.data() + offset, length);
    }
    uint64_t bytesRead() const { return m_read; }

private:
    std::string m_bytes;
    uint64_t m_budget;
    uint64_t m_read = 0;
};

// "path|kind" lines of the reader's items, in its order.
std::string itemsOf(const IsoReader& reader)
{
    std::string lines;
    for (std::size_t i = 0; i < reader.items().size(); ++i) {
        const IsoReader::Kind kind = reader.items()[i].kind;
        lines += reader.pathOf(i) + (kind == IsoReader::Kind::Folder ? "|dir\n" : kind == IsoReader::Kind::Link ? "|link\n" : "|file\n");
    }
    return lines;
}

}  // namespace

// Continuation areas that point back at themselves or at each other are
// read once each: the open reads about what the image holds, keeps every
// file, and takes the names the areas give.
TEST(IsoReader, ContinuationAreasThatLoopAreReadOnceEach)
{
    using isobuild::continuation;
    using isobuild::entry;
    using isobuild::file;
    using isobuild::folder;
    auto namedInArea = [](const std::string& name, std::string systemUse) {
        isobuild::Node n = file(name, "data of " + name);
        n.rockName = "";
        n.systemUse = std::move(systemUse);
        return n;
    };
    // The areas lie after the volume's own sectors, where the same tree
    // without them ends.
    auto firstTailSector = [](const isobuild::Node& root) { return uint32_t(isobuild::build(root, true).size() / 2048); };
    struct Case {
        const char* name;
        isobuild::Node root;
        std::vector<std::string> tail;
        std::string items;
        std::string skipped;
    };
    std::vector<Case> cases;
    for (const int loops : {3, 8}) {
        // The area: its name, then `loops` entries pointing back at it.
        isobuild::Node root = folder("", {namedInArea("A.TXT", continuation(0, 0, 0)), file("B.TXT", "b")});
        const uint32_t at = firstTailSector(root);
        std::string area = entry("NM", std::string(1, '\0') + "long name of a.txt");
        const std::size_t size = area.size() + std::size_t(loops) * 28;
        for (int i = 0; i < loops; ++i)
            area += continuation(at, 0, uint32_t(size));
        root.children[0].systemUse = continuation(at, 0, uint32_t(size));
        cases.push_back({loops == 3 ? "an area pointing at itself three times" : "an area pointing at itself eight times", root,
                         {area}, "long name of a.txt|file\nB.TXT|file\n", ""});
    }
    {
        // Two areas, each the other's continuation, the name split between them.
        isobuild::Node root = folder("", {namedInArea("A.TXT", continuation(0, 0, 0))});
        const uint32_t at = firstTailSector(root);
        const std::string first = entry("NM", std::string(1, '\1') + "first half, ") + continuation(at + 1, 0, 0);
        const std::string second = entry("NM", std::string(1, '\0') + "second half") + continuation(at, 0, 0);
        const auto withLengths = [&](const std::string& area, uint32_t other, uint32_t length) {
            return area.substr(0, area.size() - 28) + continuation(other, 0, length);
        };
        const std::string a = withLengths(first, at + 1, uint32_t(second.size()));
        const std::string b = withLengths(second, at, uint32_t(first.size()));
        root.children[0].systemUse = continuation(at, 0, uint32_t(a.size()));
        cases.push_back({"two areas pointing at each other", root, {a, b}, "first half, second half|file\n", ""});
    }
    {
        // Two hundred records sharing one looping area of 2 KiB: the first
        // reads it, the others are named, not read with it again.
        std::vector<isobuild::Node> files;
        for (int i = 0; i < 200; ++i)
            files.push_back(file("F" + std::to_string(i), ""));
        isobuild::Node root = folder("", files);
        const uint32_t at = firstTailSector(root);
        std::string area;
        while (area.size() + 28 <= 2048)
            area += continuation(at, 0, 2044);
        area += entry("ST", "");
        std::string skipped;
        for (isobuild::Node& f : root.children) {
            f.systemUse = continuation(at, 0, 2044);
            if (f.name != "F0")
                skipped += f.name + " (its Rock Ridge data was not read: its continuation area is another item's)\n";
        }
        cases.push_back({"two hundred records sharing a looping area", root, {area}, "F0|file\n", skipped});
    }
    {
        // Forty records sharing one area of 2 KiB, far more than the image
        // holds together, then a link whose mode, name and target lie in an
        // area of its own: the link keeps them, whatever the others did.
        std::vector<isobuild::Node> files;
        for (int i = 0; i < 40; ++i)
            files.push_back(namedInArea("F" + std::to_string(i), continuation(0, 0, 0)));
        files.push_back(namedInArea("LINK", continuation(0, 0, 0)));
        isobuild::Node root = folder("", files);
        const uint32_t at = firstTailSector(root);
        const auto bothEndian32 = [](uint32_t v) {
            std::string s;
            for (int i = 0; i < 4; ++i)
                s += char(v >> (8 * i));
            for (int i = 3; i >= 0; --i)
                s += char(v >> (8 * i));
            return s;
        };
        const std::string shared = std::string(2044 - 4, 'x');
        const std::string own = entry("PX", bothEndian32(0120777) + bothEndian32(1) + bothEndian32(0) + bothEndian32(0))
                              + entry("NM", std::string(1, '\0') + "the link")
                              + entry("SL", std::string(2, '\0') + char(6) + "target");
        std::string skipped;
        for (isobuild::Node& f : root.children) {
            if (f.name == "LINK") {
                f.systemUse = continuation(at + 1, 0, uint32_t(own.size()));
                continue;
            }
            f.systemUse = continuation(at, 0, 2044);
            if (f.name != "F0")
                skipped += f.name + " (its Rock Ridge data was not read: its continuation area is another item's)\n";
        }
        cases.push_back({"a link after forty records sharing an area", root, {entry("ST", "") + shared, own},
                         "F0|file\nthe link|link\n", skipped});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = isobuild::build(c.root, true, "TEST", c.tail);
        keepAsSeed("iso", c.name, image);
        // Folders, descriptors and the areas once each, and the areas once
        // more for each record at most, within the image's size again.
        CountingSource source(image, 4 * image.size());
        IsoReader reader(source);
        EXPECT_EQ(itemsOf(reader), c.items);
        EXPECT_EQ(joined(reader.skipped()), c.skipped);
        EXPECT_LE(source.bytesRead(), 3 * image.size());
    }
}

// Rock Ridge link targets as the peers give them: a "root" component
// within a target adds its slash where it stands.
TEST(IsoReader, LinkTargetsKeepEveryComponentWhereItStands)
{
    auto component = [](uint8_t flags, const std::string& text = {}) { return std::string(1, char(flags)) + char(text.size()) + text; };
    const struct {
        const char* name;
        std::string components;
        std::string target;
    } cases[] = {
        {"current, root, root, name", component(0x02) + component(0x08) + component(0x08) + component(0, "file"), ".///file"},
        {"root, name", component(0x08) + component(0, "file"), "/file"},
        {"parent, name, name", component(0x04) + component(0, "a") + component(0, "b"), "../a/b"},
        {"a name in two components", component(0x01, "long") + component(0, "name"), "longname"},
        {"name, root, name", component(0, "a") + component(0x08) + component(0, "b"), "a//b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        isobuild::Node link = isobuild::file("LINK", "");
        link.mode = 0120777;
        link.systemUse = isobuild::entry("SL", std::string(1, '\0') + c.components);
        TempFolder tmp;
        writeFile(tmp.file("links.iso"), isobuild::build(isobuild::folder("", {link}), true));
        keepAsSeed("iso", std::string("link ") + c.name, readFile(tmp.file("links.iso")));
        diskimage::RawFileSource source(tmp.file("links.iso"));
        IsoReader reader(source);
        ASSERT_EQ(reader.items().size(), 1u);
        EXPECT_EQ(reader.linkTargetOf(reader.items()[0]), c.target);
        const Unpacked ours = unpack(tmp.file("links.iso"), tmp.file("out"));
        char target[64] = {};
        ASSERT_GT(::readlink((ours.folder + "/LINK").c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), c.target);
    }
}

// A folder moved for depth ("RE") that no "CL" record places stays where
// it lies, with its contents; dates before 1970 stay before 1970.
TEST(IsoReader, AMovedFolderNothingPlacesStaysWhereItLiesAndOldDatesStay)
{
    using isobuild::file;
    using isobuild::folder;
    isobuild::Node moved = folder("REAL", {file("X.TXT", "x")});
    moved.systemUse = isobuild::entry("RE", "");
    isobuild::Node old = file("OLD.TXT", "old");
    // 1960-07-20 20:17:00 UTC, its modification in the short form.
    old.systemUse = isobuild::entry("TF", std::string("\x02\x3c\x07\x14\x14\x11\x00\x00", 8));
    TempFolder tmp;
    writeFile(tmp.file("moved.iso"), isobuild::build(folder("", {old, folder("RR_MOVED", {moved})}), true));
    keepAsSeed("iso", "moved folder nothing places", readFile(tmp.file("moved.iso")));
    diskimage::RawFileSource source(tmp.file("moved.iso"));
    IsoReader reader(source);
    EXPECT_EQ(itemsOf(reader), "OLD.TXT|file\nRR_MOVED|dir\nRR_MOVED/REAL|dir\nRR_MOVED/REAL/X.TXT|file\n");
    EXPECT_EQ(joined(reader.skipped()), "");
    const Unpacked ours = unpack(tmp.file("moved.iso"), tmp.file("out"));
    EXPECT_EQ(readFile(ours.folder + "/RR_MOVED/REAL/X.TXT"), "x");
    struct stat st {};
    ASSERT_EQ(::stat((ours.folder + "/OLD.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -298179780);
}
