// The MacBinary client: the fixtures' MacBinary files, macstream's output, and MacBinary
// II and III files made here with folders, comments and both forks.

#include "TestClient.h"
#include "TestSupport.h"
#include "XadClients.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

using namespace xadtest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;

namespace {

// Writes v most significant byte first, as MacBinary stores its numbers. It overwrites four bytes
// already there, so s must reach at least to at + 4.
void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// None leaves out the CRC and also the low flag byte and the mBIN mark; Bad writes them all but
// stores a CRC with one bit flipped.
enum class Crc { None, Good, Bad };

// Describes one 128-byte header. file() overwrites the three lengths with the real sizes, so they
// are set by hand only where header() is called directly.
struct Header {
    int version = 0;
    std::string name;
    std::string typeCreator = "TEXTttxt";
    uint16_t flags = 0;
    uint32_t dataLength = 0, resourceLength = 0;
    uint16_t commentLength = 0;
    // Seconds since the start of 1904, which falls in late January 1999, far enough from New Year
    // that no time zone changes the year.
    uint32_t modified = 3'000'000'000u;
    Crc crc = Crc::Good;
    bool mbin = false;
};

// Builds the header in place over 128 zero bytes, so fields that are not set stay zero. The name
// must end before offset 65 and typeCreator must hold exactly 8 bytes, or the later fields would
// be overwritten or shifted.
std::string header(const Header& h)
{
    std::string s(128, '\0');
    s[0] = char(h.version);
    s[1] = char(h.name.size());
    s.replace(2, h.name.size(), h.name);
    s.replace(65, 8, h.typeCreator);
    // The flags are split: the high byte stands here in every version, the low byte at 101 belongs
    // to the later ones and is written only together with a CRC.
    s[73] = char(h.flags >> 8);
    put32(s, 83, h.dataLength);
    put32(s, 87, h.resourceLength);
    put32(s, 95, h.modified);
    s[99] = char(h.commentLength >> 8);
    s[100] = char(h.commentLength);
    if (h.crc != Crc::None) {
        s[101] = char(h.flags & 0xFF);
        if (h.mbin)
            s.replace(102, 4, "mBIN");
        // The CRC covers bytes 0 to 123, so it has to come after every other field, the low flag
        // byte and mBIN included.
        uint16_t crc = xad::crc1021(reinterpret_cast<const uint8_t*>(s.data()), 124);
        if (h.crc == Crc::Bad)
            crc ^= 1;
        s[124] = char(crc >> 8);
        s[125] = char(crc);
    }
    return s;
}

// Rounds up to whole 128-byte blocks: 300 bytes become 384, while 0 and 128 stay as they are, so
// an empty fork takes no room.
std::string pad(std::string s)
{
    s.resize((s.size() + 127) / 128 * 128, '\0');
    return s;
}

// Lays out one whole file: header, data fork, resource fork, comment, each padded. The lengths in
// the header are the unpadded sizes; h is a copy, so the caller's Header can be used again.
std::string file(Header h, const std::string& data, const std::string& resource, const std::string& comment = "")
{
    h.dataLength = uint32_t(data.size());
    h.resourceLength = uint32_t(resource.size());
    h.commentLength = uint16_t(comment.size());
    return header(h) + pad(data) + pad(resource) + pad(comment);
}

// Opens a folder: the entries that follow belong to it until the matching folderEnd().
std::string folder(const std::string& name)
{
    Header h;
    h.version = 1;
    h.name = name;
    h.typeCreator = "fold????";
    return header(h);
}

// The same header as folder() but with an empty name, which closes the innermost open folder.
std::string folderEnd()
{
    Header h;
    h.version = 1;
    h.typeCreator = "fold????";
    return header(h);
}

// A copy of what the tests compare, with a null comment turned into an empty string.
struct EntryView {
    std::string name;
    uint32_t flags;
    uint64_t size;
    uint64_t position;
    std::string comment;
};

// Keeps the order of the list, so v[i] is the entry that extract() knows as number i + 1. Folders
// are counted too.
std::vector<EntryView> entries(const xadArchiveInfo* ai)
{
    std::vector<EntryView> v;
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
        v.push_back({fi->fileName, fi->flags & (XFIF_DIRECTORY | XFIF_DATA_FORK | XFIF_RESOURCE_FORK), fi->size,
                     fi->dataPosition, fi->comment ? fi->comment : ""});
    return v;
}

// A failed extraction is recorded without ending the test, and whatever was written so far is
// returned.
std::string extract(xadArchiveInfo* ai, uint32_t entry)
{
    std::string out;
    EXPECT_EQ(extractToMemory(ai, entry, out, 1 << 20), 0) << entry;
    return out;
}

}  // namespace

TEST(MacBinary, TheFixturesListAsTheArchiveTheyWrap)
{
    const std::string dir = halcyon::test::fixturesDir() + "/stuffit";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // The length test comes first because a shorter name would make the position given to
        // substr wrap around.
        if (n.size() > 8 && n.substr(n.size() - 8) == ".sit.bin")
            names.push_back(n);
    }
    closedir(d);
    // Without this the loop below would pass with nothing tested.
    ASSERT_FALSE(names.empty());
    TempFolder tmp;
    for (const std::string& n : names) {
        const std::string wrapped = readFile(dir + "/" + n);
        halcyon::test::writeFile(tmp.file(n), wrapped);
        const auto* h = reinterpret_cast<const uint8_t*>(wrapped.data());
        // The result tells the kind of MacBinary found, not just yes or no: 1 for the stuffit45
        // fixtures and 3 for the others.
        EXPECT_EQ(MacBinary_RecogData(128, h, testBase()), n.find("stuffit45") != std::string::npos ? 1 : 3) << n;
        Info ai;
        ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, tmp.file(n).c_str(), XTAG_END), 0) << n;
        EXPECT_EQ(ai->client->identifier, 5036u) << n;
        EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR) << n;
        const xadFileInfo* data = ai->fileInfo;
        while (data && !(data->flags & XFIF_DATA_FORK))
            data = data->next;
        ASSERT_NE(data, nullptr) << n;
        // The name is a Pascal string at offset 1. The uint8_t cast keeps a length above 127 from
        // turning negative.
        EXPECT_EQ(std::string(data->fileName), std::string(wrapped.substr(2, uint8_t(wrapped[1])))) << n;
        // Cutting the 4 characters of ".bin" turns "x.sit.bin" into "x.sit".
        const std::string sit = readFile(dir + "/" + n.substr(0, n.size() - 4));
        // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
        EXPECT_TRUE(extract(ai.get(), data->entryNumber) == sit) << n;
    }
}

// Checks the client against headers made by another program, so that a mistake shared by header()
// and the client would not go unseen.
TEST(MacBinary, MacstreamOutputIsMacBinaryOne)
{
    if (!halcyon::test::haveCommand("macstream"))
        GTEST_SKIP() << "no macstream";
    TempFolder tmp;
    halcyon::test::writeFile(tmp.file("notes.txt"), "hello data");
    const auto run = halcyon::test::runCommand(
        {"sh", "-c", "timeout 10 macstream -d -t TEXT -c ttxt notes.txt > notes.bin"}, tmp.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string bytes = readFile(tmp.file("notes.bin"));
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(MacBinary_RecogData(128, reinterpret_cast<const uint8_t*>(bytes.data()), testBase()), 1);
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), bytes), 0);
    const auto v = entries(ai.get());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, "notes.txt");
    // The entry's comment is made from type, creator and the flags in hexadecimal.
    EXPECT_EQ(v[0].comment, "TEXT/ttxt 0000");
    EXPECT_EQ(v[0].size, 10u);
    EXPECT_EQ(extract(ai.get(), 1), "hello data");
}

TEST(MacBinary, BothForksCommentsAndFolders)
{
    Header a;
    a.version = 0;
    a.name = "Caf\x8E/Menu";
    // Both bytes are in use, so "1234" can come out only if the low byte at 101 is read as well.
    a.flags = 0x1234;
    const std::string data(300, 'd'), resource(10, 'r');
    Header b;
    b.name = "inner";
    b.mbin = true;
    Header c;
    c.name = "..";
    // The explicit length is needed, since a plain literal would end at its first NUL and leave
    // typeCreator empty.
    c.typeCreator = std::string("\0\0\0\0\0\0\0\0", 8);
    const std::string bytes = file(a, data, resource, "a comment") + folder("Folder") + folder("Sub") +
                              file(b, "", "only resource") + folderEnd() + file(b, "in folder", "") + folderEnd() +
                              file(c, "last", "");
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), bytes), 0);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    const auto v = entries(ai.get());
    // Two entries for the file with both forks, two folders, two files called inner and the last
    // file. The folder ends make no entries.
    ASSERT_EQ(v.size(), 7u);
    // Byte 8E is an e with acute accent in Mac Roman. A slash inside a Mac name becomes a colon,
    // as the slash separates folders here.
    EXPECT_EQ(v[0].name, "Caf\xC3\xA9:Menu");
    EXPECT_EQ(v[0].flags, XFIF_DATA_FORK);
    EXPECT_EQ(v[0].position, 128u);
    // The text "a comment" is not shown, but its padded block must be skipped, or the header of
    // Folder would not be found.
    EXPECT_EQ(v[0].comment, "TEXT/ttxt 1234");
    EXPECT_EQ(v[1].name, "Caf\xC3\xA9:Menu.rsrc");
    EXPECT_EQ(v[1].flags, XFIF_RESOURCE_FORK);
    // The resource fork begins after the 300 data bytes have been padded to 384.
    EXPECT_EQ(v[1].position, 128u + 384u);
    EXPECT_EQ(v[1].comment, "");
    EXPECT_EQ(ai->fileInfo->forkPartner, ai->fileInfo->next);
    EXPECT_EQ(ai->fileInfo->next->forkPartner, ai->fileInfo);
    EXPECT_EQ(v[2].name, "Folder");
    EXPECT_EQ(v[2].flags, XFIF_DIRECTORY);
    EXPECT_EQ(v[3].name, "Folder/Sub");
    EXPECT_EQ(v[4].name, "Folder/Sub/inner.rsrc");
    EXPECT_EQ(v[4].comment, "TEXT/ttxt 0000");  // a file without a data fork keeps its comment here
    // The first folder end closed only Sub, so this file is back in Folder.
    EXPECT_EQ(v[5].name, "Folder/inner");
    // A name made of dots alone would mean the parent folder, so the dots are replaced.
    EXPECT_EQ(v[6].name, "__");
    EXPECT_EQ(v[6].comment, "");  // no flags and NULs in type and creator: no comment
    EXPECT_EQ(ai->fileInfo->modificationDate.year, 1999);

    EXPECT_EQ(extract(ai.get(), 1), data);
    EXPECT_EQ(extract(ai.get(), 2), resource);
    EXPECT_EQ(extract(ai.get(), 5), "only resource");
    EXPECT_EQ(extract(ai.get(), 6), "in folder");
    EXPECT_EQ(extract(ai.get(), 7), "last");
}

TEST(MacBinary, VersionsPaddingAndDamage)
{
    Header h;
    h.name = "plain";
    // One bit in each byte: the comment reads 0140 if the low byte counts and 0100 if it does not.
    h.flags = 0x0140;
    // A wrong header CRC with version 0 is MacBinary I: the low flag byte is not read.
    Header bad = h;
    bad.crc = Crc::Bad;
    std::string one = file(bad, "abc", "");
    EXPECT_EQ(MacBinary_RecogData(128, reinterpret_cast<const uint8_t*>(one.data()), testBase()), 1);
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), one), 0);
    EXPECT_STREQ(ai->fileInfo->comment, "TEXT/ttxt 0100");
    // One Info serves all four listings, so each is freed before the next begins.
    xadFreeInfo(testBase(), ai.get());

    // A fork that ends the input is not padded.
    std::string unpadded = header([&] {
        Header x = h;
        x.dataLength = 5;
        return x;
    }()) + "12345";
    ASSERT_EQ(listMemory(ai.get(), unpadded), 0);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(extract(ai.get(), 1), "12345");
    xadFreeInfo(testBase(), ai.get());

    // A later header that is no MacBinary, and a fork running past the input.
    std::string later = file(h, "first", "") + std::string(128, 'x');
    // Damage after the first file does not fail the call: the entries found so far stay, and the
    // error is kept in flags and lastError.
    ASSERT_EQ(listMemory(ai.get(), later), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_UNKNOWN_FORMAT);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"plain"}));
    xadFreeInfo(testBase(), ai.get());
    // The second file keeps its 128-byte header and 172 of its 1000 data bytes. It is left out of
    // the list entirely.
    std::string cut = file(h, "first", "") + file(h, std::string(1000, 'z'), "").substr(0, 300);
    ASSERT_EQ(listMemory(ai.get(), cut), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_READ_INPUT);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"plain"}));
    xadFreeInfo(testBase(), ai.get());

    // A folder header needs its CRC; a version-1 header without one is refused.
    Header noCrcFolder;
    noCrcFolder.version = 1;
    noCrcFolder.name = "F";
    noCrcFolder.typeCreator = "fold????";
    noCrcFolder.crc = Crc::None;
    EXPECT_EQ(MacBinary_RecogData(128, reinterpret_cast<const uint8_t*>(header(noCrcFolder).data()), testBase()), 0);
    // An empty name is refused here although the CRC is right; the type is not that of a folder.
    const std::string zeroName = header(Header{});
    EXPECT_EQ(MacBinary_RecogData(128, reinterpret_cast<const uint8_t*>(zeroName.data()), testBase()), 0);
}
