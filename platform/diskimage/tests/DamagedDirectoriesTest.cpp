// A damaged chunk of an image that holds folder records, not file data:
// the folders whose records are lost are left out by name, and everything
// else lists and unpacks as a peer lists the image whole.

#include "DiskImageTestUtil.h"
#include "Bytes.h"
#include "DiskSource.h"
#include "HostileImages.h"
#include "ImageError.h"
#include "IsoBuilder.h"
#include "IsoReader.h"
#include "TestSupport.h"
#include "HfsPlusReader.h"
#include "VolumeCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace ditest;
using halcyon::test::haveCommand;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

constexpr uint64_t kChunk = 32 << 10;
constexpr char kDamage[] = "a zlib chunk is damaged";

// A disk whose reads of some sectors fail, as those of a damaged chunk do.
class DamagedDisk : public diskimage::DiskSource {
public:
    DamagedDisk(std::string bytes, std::set<uint64_t> lost, uint64_t sectorSize)
        : m_bytes(std::move(bytes)), m_lost(std::move(lost)), m_sectorSize(sectorSize) {}
    uint64_t size() const override { return m_bytes.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        if (offset > m_bytes.size() || length > m_bytes.size() - offset)
            throw diskimage::ImageError("read past the end");
        for (uint64_t s = offset / m_sectorSize; length && s <= (offset + length - 1) / m_sectorSize; ++s)
            if (m_lost.count(s))
                throw diskimage::ImageError(kDamage);
        std::memcpy(buffer, m_bytes.data() + offset, length);
    }

private:
    std::string m_bytes;
    std::set<uint64_t> m_lost;
    uint64_t m_sectorSize;
};

// The reader's items as paths, sorted.
std::set<std::string> readerPaths(const diskimage::IsoReader& reader)
{
    std::set<std::string> paths;
    for (std::size_t i = 0; i < reader.items().size(); ++i)
        paths.insert(reader.pathOf(i));
    return paths;
}

// The catalog's items as paths below the volume's root, sorted.
std::set<std::string> catalogPaths(const diskimage::VolumeCatalog& catalog)
{
    std::vector<std::string> paths;
    std::set<std::string> sorted;
    for (std::size_t i = 0; i < catalog.entries().size(); ++i) {
        const uint32_t parent = catalog.entries()[i].parent;
        paths.push_back((parent == diskimage::VolumeCatalog::kRoot ? std::string() : paths[parent] + "/")
                        + std::string(catalog.nameOf(i)));
        sorted.insert(paths.back());
    }
    return sorted;
}

// What xorriso lists of an ISO image, without the root, "/" between names.
std::set<std::string> peerPaths(const std::string& iso)
{
    const halcyon::test::CommandResult r = peer({"xorriso", "-indev", iso, "-find", "/"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> paths;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && line.front() == '\'' && line.back() == '\'' && line[1] == '/')
            paths.insert(line.substr(2, line.size() - 3));
    return paths;
}

// The root's folders whose records lie in the sectors [first, end), as
// isoinfo shows where each folder's records start.
std::set<std::string> foldersIn(const std::string& iso, uint64_t first, uint64_t end)
{
    const halcyon::test::CommandResult r = peer({"isoinfo", "-R", "-l", "-i", iso});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> found;
    std::istringstream lines(r.output);
    bool root = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory listing of ", 0) == 0)
            root = line == "Directory listing of /";
        const std::size_t open = line.find('[');
        if (!root || line.empty() || line[0] != 'd' || open == std::string::npos)
            continue;
        const uint64_t sector = std::stoull(line.substr(open + 1));
        std::string name = line.substr(line.find(']') + 3);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name != "." && name != ".." && sector >= first && sector < end)
            found.insert(name);
    }
    return found;
}

// Every item below the folder, "/" between names.
std::set<std::string> pathsBelow(const std::string& root, const std::string& relative = {})
{
    std::set<std::string> paths;
    DIR* dir = ::opendir((relative.empty() ? root : root + "/" + relative).c_str());
    if (!dir)
        return paths;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        paths.insert(path);
        struct stat st {};
        if (::lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            paths.merge(pathsBelow(root, path));
    }
    return paths;
}

// The image's working copy holds exactly `expected`, and attaching it
// names the `named` items, says that they were all lost with the image's
// damaged part, and that its checksums cannot vouch for the rest.
void expectWorkingCopy(const TempFolder& tmp, const std::string& image, const std::set<std::string>& expected,
                       const std::vector<std::string>& named)
{
    const ToolRun converted = hdiutil({"convert", image, "-format", "UDSP", "-o", tmp.file("work")});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.err.find("parts of the image cannot be read"), std::string::npos) << converted.err;
    const ToolRun attached = hdiutil({"attach", "-plist", tmp.file("work.sparseimage")});
    ASSERT_EQ(attached.status, 0) << attached.err;
    for (const std::string& line : named)
        EXPECT_NE(attached.out.find("<string>" + line + "</string>"), std::string::npos) << line;
    for (const char* fact : {"<key>damaged</key>\n\t<true/>", "<key>checksums-match</key>\n\t<false/>",
                             "<key>skipped-items-unreadable</key>\n\t<true/>"})
        EXPECT_NE(attached.out.find(fact), std::string::npos) << fact << attached.out;
    const std::string mountPoint = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(pathsBelow(mountPoint), expected);
    EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
}

}  // namespace

// A peer's image of thirty folders in chunks of 32 KiB, whose chunk at
// 64-96 KiB holds only folder records and cannot be decoded: listing,
// attaching and the working copy each leave out exactly those folders,
// named in words, and keep the rest as xorriso lists the whole image.
TEST(DamagedDirectories, AChunkOfIsoFolderRecordsCostsOnlyThoseFolders)
{
    if (!haveCommand("genisoimage") || !haveCommand("xorriso") || !haveCommand("isoinfo"))
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo is missing";
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Src");
    ::mkdir(src.c_str(), 0755);
    for (int i = 0; i < 30; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        ::mkdir((src + "/dir" + n).c_str(), 0755);
        writeFile(src + "/dir" + n + "/f" + n + ".txt", "file in " + n + "\n");
    }
    writeFile(src + "/top.txt", "at the top\n");
    const std::string iso = tmp.file("folders.iso");
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-R", "-o", iso, src}).status, 0);
    const std::set<std::string> lost = foldersIn(iso, 2 * kChunk / 2048, 3 * kChunk / 2048);
    ASSERT_EQ(lost.size(), 16u) << "the chunk holds the records of sixteen folders";
    std::set<std::string> expected;
    for (const std::string& path : peerPaths(iso))
        if (!lost.count(path.substr(0, path.find('/'))))
            expected.insert(path);
    ASSERT_EQ(expected.size(), 31u - 16 + 14);
    std::vector<std::string> named;
    for (const std::string& folder : lost)
        named.push_back(folder + " (its contents cannot be read: a zlib chunk is damaged)");

    const std::string image = tmp.file("folders.dmg");
    hostile::ChunkedUdif shape;
    shape.damagedAt = 2 * kChunk;
    hostile::writeUdifInChunks(image, readFile(iso), shape);
    keepAsSeed("udif", "iso folder records in a damaged chunk.dmg", readFile(image));

    const std::unique_ptr<diskimage::VolumeCatalog> catalog = diskimage::VolumeCatalog::open(image, std::nullopt);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalogPaths(*catalog), expected);
    std::vector<std::string> skipped = catalog->skipped();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, named);

    // Unverified, as the window attaches: the damaged chunk fails the checksums.
    const ToolRun attached = hdiutil({"attach", "-noverify", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    for (const std::string& line : named)
        EXPECT_NE(attached.out.find("<string>" + line + "</string>"), std::string::npos) << line;
    const std::string mountPoint = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    std::set<std::string> unpacked;
    for (const std::string& path : expected) {
        struct stat st {};
        if (::lstat((mountPoint + "/" + path).c_str(), &st) == 0)
            unpacked.insert(path);
    }
    EXPECT_EQ(unpacked, expected);
    EXPECT_EQ(readFile(mountPoint + "/top.txt"), "at the top\n");
    for (const std::string& path : expected) {
        if (path.size() > 6 && path.compare(path.size() - 4, 4, ".txt") == 0 && path != "top.txt") {
            EXPECT_EQ(readFile(mountPoint + "/" + path), "file in " + path.substr(3, 2) + "\n") << path;
        }
    }
    EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    expectWorkingCopy(tmp, image, expected, named);
}

// Sectors of folder records that cannot be read, in our own images: a
// folder wholly lost is left out with what lies in it, one partly lost
// keeps the items of its other sectors, an item whose Rock Ridge
// continuation is lost is named by its ISO 9660 name, and only a root
// that cannot be read at all refuses the volume.
TEST(DamagedDirectories, UnreadableIsoSectorsCostOnlyWhatTheyHold)
{
    using isobuild::file;
    using isobuild::folder;
    std::vector<isobuild::Node> many;
    for (int i = 0; i < 60; ++i)
        many.push_back(file("A_RATHER_LONG_FILE_NAME_" + std::to_string(100 + i) + ".TXT", "x"));
    isobuild::Node continued = file("LONG.TXT", "continued");
    continued.rockName = "";
    const std::string nameArea = isobuild::entry("NM", std::string(1, '\0') + "a name from elsewhere.txt");
    const uint32_t tailSector = uint32_t(isobuild::build(folder("", {continued}), true).size() / 2048);
    continued.systemUse = isobuild::continuation(tailSector, 0, uint32_t(nameArea.size()));
    const struct {
        const char* name;
        isobuild::Node root;
        std::vector<std::string> tail;
        std::set<uint64_t> lost;  // sectors: the root's records at 18, then each folder's in turn
        std::set<std::string> kept;
        std::vector<std::string> skipped;
        const char* refused;
    } cases[] = {
        {"a nested folder",
         folder("", {folder("A", {folder("B", {file("X.TXT", "x")}), file("Y.TXT", "y")}), file("KEEP.TXT", "k")}), {}, {20},
         {"A", "A/Y.TXT", "KEEP.TXT"}, {"A/B (its contents cannot be read: a zlib chunk is damaged)"}, nullptr},
        {"the second sector of a folder", folder("", {folder("BIG", many), file("KEEP.TXT", "k")}), {}, {20},
         {}, {"BIG (1 of the 5 sectors of its contents cannot be read (a zlib chunk is damaged): the items in them are not shown)"},
         nullptr},
        {"a continuation area", folder("", {continued, file("KEEP.TXT", "k")}), {nameArea}, {tailSector},
         {"KEEP.TXT"}, {"LONG.TXT (its Rock Ridge data cannot be read: a zlib chunk is damaged)"}, nullptr},
        {"the root", folder("", {file("KEEP.TXT", "k")}), {}, {18}, {}, {},
         "the ISO 9660 root folder cannot be read: a zlib chunk is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = isobuild::build(c.root, true, "TEST", c.tail);
        DamagedDisk disk(iso, c.lost, 2048);
        if (c.refused) {
            try {
                diskimage::IsoReader reader(disk);
                ADD_FAILURE() << "the volume was read";
            } catch (const diskimage::ImageError& e) {
                EXPECT_STREQ(e.what(), c.refused);
            }
            continue;
        }
        const diskimage::IsoReader reader(disk);
        EXPECT_EQ(reader.skipped(), c.skipped);
        const std::set<std::string> paths = readerPaths(reader);
        if (std::string(c.name) == "the second sector of a folder") {
            // What the first sector holds is kept: the folder and the files before the lost sector.
            EXPECT_TRUE(paths.count("BIG") && paths.count("KEEP.TXT") && paths.count("BIG/A_RATHER_LONG_FILE_NAME_100.TXT"));
            EXPECT_LT(paths.size(), 62u);
            EXPECT_GT(paths.size(), 40u);
        } else {
            EXPECT_EQ(paths, c.kept);
        }
    }
}

namespace {

// A volume with one folder of many files, so that its catalog has many
// leaves, and a folder among those files holding three more.
hostile::HfsVolume manyFiles(const TempFolder& tmp)
{
    const std::string src = tmp.file("Src");
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/Many").c_str(), 0755);
    for (int i = 0; i < 300; ++i)
        writeFile(src + "/Many/file-" + std::to_string(1000 + i) + ".txt", "file " + std::to_string(i) + "\n");
    ::mkdir((src + "/Many/file-1050-folder").c_str(), 0755);
    for (const char* name : {"a", "b", "c"})
        writeFile(src + "/Many/file-1050-folder/" + name, name);
    writeFile(src + "/top.txt", "top\n");
    return hostile::makeHfsVolume(src, tmp.path());
}

// The paths an HFS+ listing gives, sorted.
std::set<std::string> listedPaths(const std::vector<diskimage::HfsPlusReader::ListedItem>& items)
{
    std::vector<std::string> paths;
    std::set<std::string> sorted;
    for (const auto& item : items) {
        paths.push_back((item.parent == SIZE_MAX ? std::string() : paths[item.parent] + "/") + *item.name);
        sorted.insert(paths.back());
    }
    return sorted;
}

// What 7z lists of a bare HFS+ volume, without the volume's own name.
std::set<std::string> peerHfsPaths(const std::string& volume)
{
    const halcyon::test::CommandResult r = peer({"7z", "l", "-slt", "-thfs", volume});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> paths;
    std::istringstream lines(r.output);
    // The items follow the archive's own description.
    bool items = false;
    for (std::string line; std::getline(lines, line);) {
        items = items || line == "----------";
        if (items && line.rfind("Path = ", 0) == 0 && line.find('/') != std::string::npos)
            paths.insert(line.substr(line.find('/') + 1));
    }
    return paths;
}

// One leaf of an HFS+ catalog: where it lies in the volume, and the kind,
// parent and name (ASCII) of each of its records.
struct CatalogLeaf {
    uint64_t offset = 0;
    struct Entry {
        int16_t type = 0;
        uint32_t parent = 0;
        std::string name;
    };
    std::vector<Entry> records;
};

// The catalog's leaves along their chain; xorriso writes the catalog in one extent.
std::vector<CatalogLeaf> catalogLeaves(const hostile::HfsVolume& v, uint32_t* nodeSize)
{
    using diskimage::be16;
    using diskimage::be32;
    using diskimage::bytes;
    const uint64_t catalog = uint64_t(be32(bytes(v.bytes, 1024 + 272 + 16))) * v.blockSize;
    *nodeSize = be16(bytes(v.bytes, std::size_t(catalog + 32)));
    std::vector<CatalogLeaf> leaves;
    for (uint32_t node = be32(bytes(v.bytes, std::size_t(catalog + 24))); node && leaves.size() < 100000;) {
        CatalogLeaf leaf;
        leaf.offset = catalog + uint64_t(node) * *nodeSize;
        const unsigned char* p = bytes(v.bytes, std::size_t(leaf.offset));
        for (uint16_t r = 0; r < be16(p + 10); ++r) {
            const unsigned char* key = p + be16(p + *nodeSize - 2 * (r + 1));
            CatalogLeaf::Entry e;
            e.parent = be32(key + 2);
            for (uint16_t u = 0; u < be16(key + 6); ++u)
                e.name += char(be16(key + 8 + 2 * u));
            e.type = int16_t(be16(key + 2 + be16(key)));
            leaf.records.push_back(e);
        }
        leaves.push_back(leaf);
        node = be32(p);
    }
    return leaves;
}

}  // namespace


// A damaged chunk holding one leaf of an HFS+ catalog, among the records
// of a folder's files: listing, attaching and unpacking each leave out the
// items whose records it held, named by their thread records (a folder
// with what lies in it), and keep the rest as 7z lists the volume whole.
TEST(DamagedDirectories, AnHfsCatalogLeafLostCostsOnlyTheItemsItHeld)
{
    if (!haveCommand("xorriso") || !haveCommand("7z"))
        GTEST_SKIP() << "xorriso or 7z is missing";
    Cache cache;
    TempFolder tmp;
    const hostile::HfsVolume volume = manyFiles(tmp);
    uint32_t nodeSize = 0;
    const std::vector<CatalogLeaf> leaves = catalogLeaves(volume, &nodeSize);
    const auto victim = std::find_if(leaves.begin(), leaves.end(), [](const CatalogLeaf& leaf) {
        return std::any_of(leaf.records.begin(), leaf.records.end(), [](const auto& e) { return e.name == "file-1050-folder"; });
    });
    ASSERT_NE(victim, leaves.end());
    ASSERT_NE(victim, leaves.begin());
    std::set<std::string> lost;
    std::vector<std::string> named;
    for (const CatalogLeaf::Entry& e : victim->records) {
        ASSERT_TRUE(e.type == 1 || e.type == 2) << "the leaf holds records of the folder's items alone";
        lost.insert("Many/" + e.name);
        named.push_back("Many/" + e.name + " (its catalog record cannot be read: a zlib chunk is damaged"
                        + (e.type == 1 ? ", with 3 items inside)" : ")"));
    }
    named.push_back("the catalog (1 of its nodes cannot be read: a zlib chunk is damaged; the items whose records it held are "
                    "not shown)");
    std::sort(named.begin(), named.end());
    writeFile(tmp.file("whole.hfs"), volume.bytes);
    keepAsSeed("hfsplus", "a catalog of many leaves.hfs", volume.bytes);
    std::set<std::string> expected;
    for (const std::string& path : peerHfsPaths(tmp.file("whole.hfs")))
        if (!lost.count(path) && !lost.count(path.substr(0, path.rfind('/'))))
            expected.insert(path);
    ASSERT_TRUE(expected.count("top.txt") && expected.count("Many/file-1299.txt")) << expected.size();

    const std::string image = tmp.file("leaf.dmg");
    hostile::ChunkedUdif shape;
    // Chunks of one allocation block: the catalog's nodes start at block boundaries.
    shape.chunkBytes = volume.blockSize;
    shape.damagedAt = victim->offset;
    hostile::writeUdifInChunks(image, volume.bytes, shape);
    keepAsSeed("udif", "hfs catalog leaf in a damaged chunk.dmg", readFile(image));

    const std::unique_ptr<diskimage::VolumeCatalog> catalog = diskimage::VolumeCatalog::open(image, std::nullopt);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalogPaths(*catalog), expected);
    std::vector<std::string> skipped = catalog->skipped();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, named);

    const ToolRun attached = hdiutil({"attach", "-noverify", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    for (const std::string& line : named)
        EXPECT_NE(attached.out.find("<string>" + line + "</string>"), std::string::npos) << line;
    const std::string mountPoint = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    std::set<std::string> unpacked;
    for (const std::string& path : expected) {
        struct stat st {};
        if (::lstat((mountPoint + "/" + path).c_str(), &st) == 0)
            unpacked.insert(path);
    }
    EXPECT_EQ(unpacked, expected);
    EXPECT_EQ(readFile(mountPoint + "/Many/file-1299.txt"), "file 299\n");
    EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    expectWorkingCopy(tmp, image, expected, named);
}

// Leaves lost where the index cannot bridge them, and indexes of hostile
// shapes: the walk keeps what it read before, names the loss, and reads
// no node twice. A first leaf lost takes the root's record along: the
// rest of the volume still lists, what lay in a folder lost with its
// thread record in one line.
TEST(DamagedDirectories, LostHfsLeavesStayBoundedWhateverTheIndex)
{
    if (!haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    TempFolder tmp;
    const hostile::HfsVolume whole = manyFiles(tmp);
    uint32_t nodeSize = 0;
    const std::vector<CatalogLeaf> leaves = catalogLeaves(whole, &nodeSize);
    ASSERT_GT(leaves.size(), 4u);
    const uint64_t catalog = uint64_t(diskimage::be32(diskimage::bytes(whole.bytes, 1024 + 272 + 16))) * whole.blockSize;
    const uint32_t root = diskimage::be32(diskimage::bytes(whole.bytes, std::size_t(catalog + 16)));
    auto sectorsOf = [](uint64_t offset, uint32_t size) {
        std::set<uint64_t> sectors;
        for (uint64_t s = offset / 512; s < (offset + size) / 512; ++s)
            sectors.insert(s);
        return sectors;
    };
    // Every pointer of the index's root node made to point at itself.
    hostile::HfsVolume looping = whole;
    {
        unsigned char* node = reinterpret_cast<unsigned char*>(looping.bytes.data()) + catalog + uint64_t(root) * nodeSize;
        ASSERT_EQ(int8_t(node[8]), 0) << "the root is an index node";
        for (uint16_t r = 0; r < diskimage::be16(node + 10); ++r) {
            unsigned char* key = node + diskimage::be16(node + nodeSize - 2 * (r + 1));
            diskimage::putBe32(key + 2 + diskimage::be16(key), root);
        }
    }
    std::set<uint64_t> secondAndRoot = sectorsOf(leaves[1].offset, nodeSize);
    secondAndRoot.merge(sectorsOf(catalog + uint64_t(root) * nodeSize, nodeSize));
    const struct {
        const char* name;
        const hostile::HfsVolume& volume;
        std::set<uint64_t> lost;
        bool keepsOnlyTheFirstLeaf;
    } cases[] = {
        {"a leaf and the index above it", whole, secondAndRoot, true},
        {"a leaf under an index pointing at itself", looping, sectorsOf(leaves[1].offset, nodeSize), true},
        {"the first leaf", whole, sectorsOf(leaves[0].offset, nodeSize), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DamagedDisk disk(c.volume.bytes, c.lost, 512);
        diskimage::HfsPlusReader reader(disk);
        std::vector<std::string> skipped;
        const std::set<std::string> paths = listedPaths(reader.list(skipped));
        const std::string lostLine = "the catalog (1 of its nodes cannot be read: a zlib chunk is damaged; the items whose "
                                     "records it held are not shown)";
        EXPECT_NE(std::find(skipped.begin(), skipped.end(), lostLine), skipped.end());
        if (c.keepsOnlyTheFirstLeaf) {
            // The first leaf's files, and the folders and files its records name.
            EXPECT_TRUE(paths.count("top.txt") && paths.count("Many") && paths.count("Many/file-1011.txt"));
            EXPECT_FALSE(paths.count("Many/file-1299.txt"));
            EXPECT_EQ(paths.size(), 14u);
            continue;
        }
        // The root's and Many's records and threads are lost: top.txt is named by its
        // thread, Many's items stand in one line.
        EXPECT_TRUE(paths.empty());
        EXPECT_NE(std::find(skipped.begin(), skipped.end(),
                            "top.txt (its catalog record cannot be read: a zlib chunk is damaged)"), skipped.end());
        EXPECT_NE(std::find_if(skipped.begin(), skipped.end(), [](const std::string& line) {
                      return line.find(" other items (not reached from the root: the record of their folder cannot be read)")
                          != std::string::npos;
                  }), skipped.end());
    }
}

// Only the reason that ends an item's line tells that it was lost with the
// image's damaged part: a name may hold the same words, and such an item,
// left out for another reason, must keep a working copy from being saved.
TEST(DamagedDirectories, OnlyTheReasonTellsOfDamageNotTheName)
{
    const std::pair<const char*, bool> cases[] = {
        {"a zlib chunk is damaged", true},
        {"dir03 (its contents cannot be read: a zlib chunk is damaged)", true},
        {"b victim.txt (a zlib chunk is damaged)", true},
        {"Docs (its folder record is lost: the image is truncated, with 3 items inside)", true},
        {"f (its resource fork cannot be read: an ADC chunk is damaged)", true},
        {"a zlib chunk is damaged.txt (devices, pipes and sockets are not unpacked)", false},
        {"x (a zlib chunk is damaged) (devices, pipes and sockets are not unpacked)", false},
        {"x: a zlib chunk is damaged (its name cannot be used here)", false},
        {"x (its path is longer than 4096 bytes, with 2 items inside)", false},
        {"the catalog (1 of its nodes cannot be read: a zlib chunk is damaged; the items whose records it held are not "
         "shown)", true},
        {"the catalog (1 of its nodes cannot be read: the node is damaged; the items whose records it held are not shown)",
         false},
        {"12 more items (too many to name)", false},
    };
    for (const auto& [text, damaged] : cases)
        EXPECT_EQ(diskimage::tellsOfDamagedImage(text), damaged) << text;
}
