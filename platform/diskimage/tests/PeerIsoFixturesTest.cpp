// The ISO 9660 images of a peer's test suite read as bsdtar reads them:
// the same items, types, sizes, dates, link targets and bytes. Images
// damaged on purpose name what cannot be read, with the reason, and keep
// the rest; none hangs.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "IsoReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ditest;
using diskimage::IsoReader;

namespace {

namespace fs = std::filesystem;

// "path|dir|MODE|MTIME", "path|file|SIZE|MODE|MTIME" and "path|link|TARGET"
// lines, sorted.
std::string treeOf(const std::string& folder)
{
    std::vector<std::string> lines;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        const std::string path = e.path().lexically_relative(folder).string();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string mode = std::to_string((st.st_mode >> 6 & 7) * 100 + (st.st_mode >> 3 & 7) * 10 + (st.st_mode & 7));
        if (S_ISLNK(st.st_mode))
            lines.push_back(path + "|link|" + fs::read_symlink(e.path()).string());
        else if (S_ISDIR(st.st_mode))
            lines.push_back(path + "|dir|" + mode + "|" + std::to_string(st.st_mtim.tv_sec));
        else
            lines.push_back(path + "|file|" + std::to_string(st.st_size) + "|" + mode + "|" + std::to_string(st.st_mtim.tv_sec));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::string sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        lines.push_back(text.substr(at, text.find('\n', at) - at));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The fixture decoded, and uncompressed where the suite keeps it so.
std::string imageOf(const std::string& name, const std::string& folder)
{
    const std::string path = halcyon::test::decodedFixture(name, folder);
    if (!path.ends_with(".Z"))
        return path;
    EXPECT_EQ(peer({"gzip", "-d", "-f", path}).status, 0) << name;
    return path.substr(0, path.size() - 2);
}

}  // namespace

TEST(PeerIsoFixtures, ReadAsBsdtarReadsThemAndDamageIsNamed)
{
    ASSERT_TRUE(halcyon::test::haveCommand("bsdtar") && halcyon::test::haveCommand("gzip"));
    const std::string a103(103, 'A');
    const std::string deep = a103 + "/" + std::string(103, 'B') + "/" + std::string(103, 'C') + "/" + std::string(103, 'D');
    const std::string deepest = deep + "/" + std::string(96, 'E');
    const std::string digits = [] {
        std::string s;
        for (int i = 0; i < 10; ++i)
            s += "1234567890";
        return s;
    }();
    const std::string a151(151, 'a'), a152(152, 'a'), a153(153, 'a');
    const std::string big = "|file|12345684|644|86401\n";
    const std::string compressed = " (it is compressed in a way that cannot be read here)\n";
    const std::string damaged = " (its Rock Ridge data was not read: its entries are damaged)\n";
    struct Case {
        const char* fixture;
        const char* namesFrom;
        std::string tree;
        std::string skipped;
        // Whether bsdtar reads the image whole, so that every file's bytes
        // can be held against what it extracts.
        bool bsdtarBytes;
    };
    // Without Rock Ridge, files get 644 and folders 755 where bsdtar gives
    // 400 and 700: the volume records no modes.
    const std::vector<Case> cases = {
        {"test_read_format_iso.iso.Z", "ISO 9660", "", "", true},
        {"test_read_format_iso_2.iso.Z", "ISO 9660",
         "A/B|file|6|644|1313381406\nA|dir|755|1313381406\nC/D|file|6|644|1313381411\nC|dir|755|1313381411\n", "", true},
        // Its root record's length is wrong; bsdtar then lists nothing,
        // 7z and xorriso read the tree, as we do.
        {"test_read_format_iso_3.iso.Z", "ISO 9660",
         "A/B|file|6|644|1313381406\nA|dir|755|1313381406\nC/D|file|6|644|1313381411\nC|dir|755|1313381411\n", "", false},
        {"test_read_format_iso_joliet.iso.Z", "Rock Ridge",
         "dir|dir|755|86401\nhardlink|file|6|644|172802\nlong-joliet-file-name.textfile|file|6|644|172802\n"
         "symlink|link|long-joliet-file-name.textfile\n",
         "", true},
        {"test_read_format_iso_joliet_by_nero.iso.Z", "Joliet", "test/test.txt|file|8|644|1277811649\ntest|dir|755|1277813133\n", "",
         true},
        {"test_read_format_iso_joliet_long.iso.Z", "Rock Ridge",
         digits + "123|file|6|644|86401\n" + digits + "dir|dir|755|86401\nhardlink|file|6|644|86401\n", "", true},
        {"test_read_format_iso_joliet_rockridge.iso.Z", "Rock Ridge",
         "dir|dir|755|86401\nhardlink|file|6|644|86401\nlong-joliet-file-name.textfile|file|6|644|86401\n"
         "symlink|link|long-joliet-file-name.textfile\n",
         "", true},
        // Joliet names that fill bsdtar's buffer for a path: it stops at
        // the last; ours has room for the whole path.
        {"test_read_format_iso_joliet_utf16be_overflow.iso", "Joliet",
         deepest + "/F|file|0|644|1704067200\n" + deepest + "|dir|755|1704067200\n" + deep + "|dir|755|1704067200\n"
             + a103 + "/" + std::string(103, 'B') + "/" + std::string(103, 'C') + "|dir|755|1704067200\n" + a103 + "/"
             + std::string(103, 'B') + "|dir|755|1704067200\n" + a103 + "|dir|755|1704067200\n",
         "", false},
        {"test_read_format_iso_multi_extent.iso.Z", "Rock Ridge", "file|file|262280|444|86401\n", "", true},
        {"test_read_format_iso_rockridge.iso.Z", "Rock Ridge",
         "dir|dir|755|86401\nfile" + big + "hardlink" + big
             + "symlink2|link|/tmp\nsymlink3|link|/tmp/..\nsymlink4|link|.././../tmp\nsymlink5|link|.///file\n"
               "symlink6|link|/tmp//..\nsymlink|link|file\n",
         "", true},
        {"test_read_format_iso_rockridge_new.iso.Z", "Rock Ridge",
         "dir|dir|755|86401\nfile" + big + "hardlink" + big
             + "symlink2|link|/tmp/\nsymlink3|link|/tmp/../\nsymlink4|link|.././../tmp/\nsymlink5|link|.///file\n"
               "symlink6|link|/tmp//../\nsymlink|link|file\n",
         "", true},
        {"test_read_format_iso_rockridge_ce.iso.Z", "Rock Ridge",
         a151 + "|file|4090|644|86401\n" + a152 + "|file|4090|644|86401\n" + a153 + "|file|4090|644|86401\n" + "dir|dir|755|86401\nsym1|link|"
             + a151 + "\nsym2|link|" + a152 + "\nsym3|link|" + a153 + "\n",
         "", true},
        // One name goes on in an area that points back at itself: the
        // rest of the name is nowhere, and the item is named by its ISO
        // 9660 name. bsdtar 3.6 loops there.
        {"test_read_format_iso_rockridge_ce_loop.iso.Z", "Rock Ridge",
         a151 + "|file|4090|644|86401\n" + a152 + "|file|4090|644|86401\n" + "dir|dir|755|86401\nsym1|link|" + a151
             + "\nsym2|link|" + a152 + "\nsym3|link|" + a153 + "\n",
         "AAAAA000" + damaged, false},
        // The folder the deep ones were moved into shows nothing.
        {"test_read_format_iso_rockridge_rr_moved.iso.Z", "Rock Ridge",
         [&] {
             std::string tree, path;
             for (int i = 1; i <= 10; ++i) {
                 path += (i > 1 ? "/dir" : "dir") + std::to_string(i);
                 tree += path + "|dir|755|86401\n";
             }
             return tree + path + "/deep" + big + "file" + big;
         }(),
         "", true},
        // A continuation area whose last entry runs past its end: the
        // folder keeps what its own record says.
        {"test_read_format_iso_rockridge_zf_overflow.iso", "Rock Ridge", "A|dir|755|1640995200\n", "", false},
        {"test_read_format_iso_xorriso.iso.Z", "Rock Ridge",
         "dir/file2|file|7|644|86401\ndir/file3|file|7|644|86401\ndir2/file4|file|7|644|86401\ndir2|dir|755|86401\n"
         "dir|dir|755|86401\nempty|file|0|644|86401\nfile|file|6|644|86401\nhardlink|file|6|644|86401\nsymlink|link|file\n",
         "", true},
        // Compressed data is named, never written as the file's bytes.
        {"test_read_format_iso_zisofs.iso.Z", "Rock Ridge",
         "dir|dir|755|86401\nsymlink2|link|/tmp\nsymlink3|link|/tmp/..\nsymlink4|link|.././../tmp\nsymlink|link|file\n",
         "file" + compressed + "hardlink" + compressed, false},
        {"test_read_format_iso_zisofs_overflow.iso", "Rock Ridge", "", "OVERFLOW.BIN" + compressed, false},
    };
    const std::vector<std::string> damagedOnPurpose = {"test_read_format_iso_3.iso.Z", "test_read_format_iso_joliet_utf16be_overflow.iso",
                                                       "test_read_format_iso_rockridge_ce_loop.iso.Z",
                                                       "test_read_format_iso_rockridge_zf_overflow.iso", "test_read_format_iso_zisofs_overflow.iso"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempFolder tmp;
        const std::string image = imageOf(c.fixture, tmp.path());
        if (std::find(damagedOnPurpose.begin(), damagedOnPurpose.end(), c.fixture) != damagedOnPurpose.end())
            keepAsSeed("iso", fs::path(image).filename().string(), halcyon::test::readFile(image));
        diskimage::RawFileSource source(image);
        IsoReader reader(source);
        EXPECT_EQ(reader.namesFrom(), std::string(c.namesFrom));
        EXPECT_EQ(joined(reader.skipped()), c.skipped);
        const std::string ours = tmp.file("ours");
        ::mkdir(ours.c_str(), 0700);
        std::vector<std::string> skipped;
        reader.extractAll(ours, skipped, true);
        EXPECT_EQ(joined(skipped), c.skipped);
        EXPECT_EQ(treeOf(ours), sortedLines(c.tree));
        if (!c.bsdtarBytes)
            continue;
        const std::string theirs = tmp.file("bsdtar");
        ::mkdir(theirs.c_str(), 0700);
        ASSERT_EQ(peer({"bsdtar", "-xf", image, "-C", theirs}).status, 0);
        // The same bytes, and hard links where bsdtar makes them.
        std::map<ino_t, std::string> firstOfTheirs;
        std::map<ino_t, std::string> firstOfOurs;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(ours)) {
            if (e.is_symlink() || !e.is_regular_file())
                continue;
            const std::string path = e.path().lexically_relative(ours).string();
            EXPECT_TRUE(halcyon::test::readFile(e.path().string()) == halcyon::test::readFile(theirs + "/" + path)) << path;
            struct stat mine {}, peers {};
            ASSERT_EQ(::stat(e.path().c_str(), &mine), 0);
            ASSERT_EQ(::stat((theirs + "/" + path).c_str(), &peers), 0);
            const std::string sharedByThem = firstOfTheirs.emplace(peers.st_ino, path).first->second;
            const std::string sharedByUs = firstOfOurs.emplace(mine.st_ino, path).first->second;
            EXPECT_EQ(sharedByUs, sharedByThem) << path;
        }
    }
}
