// The StuffIt fixtures: every archive lists its files with sizes, dates and Finder comments,
// and every fork extracts byte-identical to expected/NAME and to the resource fork inside
// expected/._NAME (an AppleDouble file).

#include "TestClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace xadtest;
using halcyon::test::readFile;

namespace {

// The reference content of one fixture. A file without an AppleDouble companion keeps an empty
// resource fork and hasDouble false, and the flags comparison is then left out.
struct Expected {
    std::string data;
    std::string resource;
    bool hasDouble = false;
    uint16_t finderFlags = 0;
};

// Each byte passes through uint8_t because a plain char may be signed: 0x80 would otherwise spread
// ones over the higher bits. The caller keeps at + 3 inside the string.
uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

// The resource fork (entry 2) and the Finder flags (entry 9, bytes 8-9) of an AppleDouble file.
void readAppleDouble(const std::string& bytes, Expected& e)
{
    // The fixed part is 26 bytes long, with the entry count in its last two. A shorter file or
    // another magic leaves e as it was.
    if (bytes.size() < 26 || be32(bytes, 0) != 0x00051607)
        return;
    e.hasDouble = true;
    const size_t count = size_t(uint8_t(bytes[24])) << 8 | uint8_t(bytes[25]);
    // Descriptors of 12 bytes follow the header: id, offset and length. The second condition
    // guards against a count larger than the file: 50 bytes have room for two descriptors (26 +
    // 24), whatever the count says.
    for (size_t i = 0; i < count && 26 + 12 * i + 12 <= bytes.size(); ++i) {
        const uint32_t id = be32(bytes, 26 + 12 * i), offset = be32(bytes, 30 + 12 * i),
                       length = be32(bytes, 34 + 12 * i);
        if (id == 2)
            e.resource = bytes.substr(offset, length);
        else if (id == 9)
            e.finderFlags = uint16_t(uint8_t(bytes[offset + 8]) << 8 | uint8_t(bytes[offset + 9]));
    }
}

std::string stuffitDir() { return halcyon::test::fixturesDir() + "/stuffit"; }

std::map<std::string, Expected> expectedFiles()
{
    std::map<std::string, Expected> files;
    const std::string dir = stuffitDir() + "/expected";
    for (const char* name : {"Test Image", "Test Text", "testfile.PICT", "testfile.jpg", "testfile.png", "testfile.txt"}) {
        Expected& e = files[name];
        e.data = readFile(dir + "/" + name);
        // A missing companion file is no error here; it only means there is nothing to compare the
        // Finder flags with.
        if (access((dir + "/._" + name).c_str(), R_OK) == 0)
            readAppleDouble(readFile(dir + "/._" + name), e);
    }
    return files;
}

// A directory that can't be opened gives an empty list, which is why both tests first assert that
// the list isn't empty: a loop over nothing would pass.
std::vector<std::string> archives()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(stuffitDir().c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            auto ends = [&](const std::string& suffix) {
                // The strict comparison keeps the subtraction from wrapping below zero, and a name
                // that is nothing but ".sit" doesn't count as an archive.
                return n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            if (ends(".sit") || ends(".sea") || ends(".exe"))
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the order of the checks the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string baseName(std::string path)
{
    if (const size_t slash = path.rfind('/'); slash != std::string::npos)
        path.erase(0, slash + 1);
    return path;
}

}  // namespace

// Each archive is listed once, then its entries are walked and extracted one by one. What to
// expect follows from parts of the archive's file name, so a new fixture has to keep to the same
// naming.
TEST(StuffItFixtures, EveryArchiveListsAndExtractsItsFilesExactly)
{
    ASSERT_FALSE(archives().empty()) << "no fixtures in " << stuffitDir();
    const std::map<std::string, Expected> expected = expectedFiles();
    for (const std::string& name : archives()) {
        SCOPED_TRACE(name);
        const std::string path = stuffitDir() + "/" + name;
        const bool password = name.find(".password.") != std::string::npos;
        const bool receipt = name.find(".rreceipt.") != std::string::npos;
        Info ai;
        ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, path.c_str(), XTAG_END), 0);
        // A client can return 0 for a damaged listing and report the damage in this flag alone, as
        // getInfo of the test client does, so the return value isn't enough.
        EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
        EXPECT_EQ(bool(ai->flags & XAIF_ENCRYPTED), password);
        // The Windows archives hold three of the files in a folder, with Unix line ends and no
        // Finder information.
        const bool windows = name.find(".win.") != std::string::npos;
        // Keyed by the name without folder and fork suffix, so the two forks of one file count
        // once.
        std::map<std::string, int> seen;
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            SCOPED_TRACE(fi->fileName);
            // A wide range, but enough to catch a wrong epoch: seconds since 1904 taken as seconds
            // since 1970 would turn 2023 into 2089.
            EXPECT_GE(fi->modificationDate.year, 2000);
            EXPECT_LE(fi->modificationDate.year, 2030);
            if (fi->flags & XFIF_DIRECTORY) {
                EXPECT_TRUE(windows);
                EXPECT_STREQ(fi->fileName, "sources");
                // The literal is in pieces because two question marks followed by a slash form a
                // trigraph, which some language modes turn into a backslash. Joined, it is ten
                // characters: unknown type, slash, unknown creator and a space.
                EXPECT_EQ(std::string(fi->comment).substr(0, 10), "????" "/" "???? ");
                continue;
            }
            std::string file = baseName(fi->fileName);
            const bool resource = fi->flags & XFIF_RESOURCE_FORK;
            if (resource) {
                // Resource entries carry a five-character suffix, ".rsrc". The assertion keeps the
                // subtraction below from wrapping and leaves at least one character of the name.
                ASSERT_GT(file.size(), 5u);
                file.resize(file.size() - 5);
            }
            EXPECT_EQ(bool(fi->flags & XFIF_ENCRYPTED), password);
            // Counted before extraction, so that the entries of password archives, which leave the
            // loop early, are in the total too.
            ++seen[file];
            std::string out;
            const int32_t err = extractToMemory(ai.get(), fi->entryNumber, out, 1 << 20);
            if (password) {
                // Encrypted archives can be listed but not extracted, so there are no bytes to
                // compare.
                EXPECT_EQ(err, XERR_UNSUPPORTED);
                continue;
            }
            EXPECT_EQ(err, 0);
            const auto it = expected.find(file);
            if (it == expected.end()) {
                // The receipt archives hold one more file: a short receipt text.
                EXPECT_TRUE(receipt);
                EXPECT_GT(fi->size, 0u);
                EXPECT_EQ(out.size(), fi->size);
                continue;
            }
            const Expected& e = it->second;
            std::string fork = resource ? e.resource : e.data;
            // One byte replaces one byte, so the size check below holds for the converted text as
            // well.
            if (windows && file == "testfile.txt")
                std::replace(fork.begin(), fork.end(), '\r', '\n');
            EXPECT_EQ(fi->size, fork.size());
            // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing whole binary
            // forks.
            EXPECT_TRUE(out == fork);
            // The Finder comment: type and creator, the flags in hex.
            const bool commented = fi->comment && *fi->comment;
            // Only a resource entry with a partner may lack the comment; the data entry carries it
            // for both.
            EXPECT_TRUE(commented || (resource && fi->forkPartner));
            if (commented && e.hasDouble && !windows) {
                char flags[5];
                snprintf(flags, sizeof flags, "%04X", e.finderFlags);
                // In "TEXT/ttxt 0100" the type, slash, creator and space take ten characters, so
                // the four hex digits start at index 10.
                EXPECT_EQ(std::string(fi->comment).substr(10, 4), flags) << fi->comment;
            }
        }
        // The six expected files, one more with a receipt, or three in the Windows archives.
        EXPECT_EQ(seen.size(), windows ? 3u : receipt ? 7u : 6u);
    }
}

// Rebuilds macunpack's lines from the library's own listing and compares the two texts whole, so
// the order of the entries counts as well as their values.
TEST(StuffItFixtures, ClassicListingsAgreeWithMacunpack)
{
    // Type, creator and fork sizes are the archive's own: macunpack -l shows them, while the
    // AppleDouble files of expected/ carry other type codes.
    ASSERT_FALSE(archives().empty()) << "no fixtures in " << stuffitDir();
    // Without the tool the whole test is skipped, including the date check at its end.
    if (!halcyon::test::haveCommand("macunpack"))
        GTEST_SKIP() << "no macunpack";
    for (const char* name : {"testfile.stuffit45_dlx.mac9.sit", "testfile.stuffit45_dlx.mac9.comment.sit"}) {
        SCOPED_TRACE(name);
        const std::string path = stuffitDir() + "/" + name;
        const auto peer = halcyon::test::runCommand({"macunpack", "-3", "-l", path});
        Info ai;
        ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, path.c_str(), XTAG_END), 0);
        std::string ours;
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            if (fi->flags & XFIF_RESOURCE_FORK && fi->forkPartner)
                continue;  // the data entry says it for both
            std::string file = fi->fileName;
            const bool resourceOnly = fi->flags & XFIF_RESOURCE_FORK;
            if (resourceOnly)
                file.resize(file.size() - 5);
            // macunpack's listing has underscores for spaces: "Test Image" is compared as
            // "Test_Image".
            std::replace(file.begin(), file.end(), ' ', '_');
            const std::string comment = fi->comment;
            const uint64_t data = resourceOnly ? 0 : fi->size;
            // A data entry of 100 bytes with a partner of 40 gives data=100, rsrc=40; a resource
            // fork of 40 bytes on its own gives data=0, rsrc=40.
            const uint64_t rsrc = resourceOnly ? fi->size : fi->forkPartner ? fi->forkPartner->size : 0;
            ours += "name=\"" + file + "\", type=" + comment.substr(0, 4) + ", author=" + comment.substr(5, 4) +
                    ", data=" + std::to_string(data) + ", rsrc=" + std::to_string(rsrc) + "\n";
        }
        std::string listed;
        std::istringstream lines(peer.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("name=", 0) == 0)
                listed += line + "\n";
        EXPECT_EQ(ours, listed);
    }
    // The first entry's dates, from seconds since 1904 (3758308965: 2023-02-03 22:42:45, by Python).
    Info ai;
    const std::string path = stuffitDir() + "/testfile.stuffit45_dlx.mac9.sit";
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, path.c_str(), XTAG_END), 0);
    // Less the 2,082,844,800 seconds between 1904 and 1970, the value is Unix time 1675464165, the
    // moment expected below.
    const xadDateTime& d = ai->fileInfo->modificationDate;
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
              std::vector<int>({2023, 2, 3, 22, 42, 45}));
}
