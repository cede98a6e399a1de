// The peer suite's odd and damaged tar archives through the engine alone: what is an entry,
// what is damage and what is the end, the times of its records, and links made with their
// times. The damaged ones are kept as fuzz seeds.
#include "TarTestUtil.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tartest;

namespace {

struct Read {
    std::vector<std::string> lines;  // "path mtime"
    int64_t damaged = 0;
    int result = 0;
};

Read readAll(const std::string& archive, int kind)
{
    Read read;
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        read.result = -2;
        return read;
    }
    while (tar_header_read(t)) {
        read.lines.push_back(std::string(tar_header_get_pathname(t)) + " " + std::to_string(tar_header_get_mtime(t)));
        if (tar_header_is_regular(t))
            tar_skip_regular_file(t);
    }
    read.damaged = t->damaged_entries;
    read.result = t->read_result;
    tar_free(t);
    return read;
}

}  // namespace

TEST(PeerFixtures, EntriesDamageAndEndAsThePeersReadThem)
{
    TempFolder folder;
    const struct {
        const char* name;
        int kind;
        std::vector<std::string> lines;
        int64_t damaged;
        bool seed;
    } cases[] = {
        // One end block, then a block of junk and the end of the file: the end, not damage.
        {"test_compat_plexus_archiver_tar.tar", TAR_FILTER_PLAIN, {"commons-logging-1.2/NOTICE.txt 1404583896"}, 0, true},
        // A pax time with junk after its fraction keeps its seconds.
        {"test_read_format_tar_pax_timestamps.tar", TAR_FILTER_PLAIN, {"empty 1748089464"}, 0, true},
        {"test_read_format_tar_pax_negative_time.tar", TAR_FILTER_PLAIN, {"empty -2146608000"}, 0, false},
        // A record that runs over its block: the damaged blocks that follow are one damaged entry.
        {"test_read_format_tar_acl_oob_read.tar", TAR_FILTER_PLAIN, {"file 0"}, 1, true},
        {"test_read_format_tar_empty_filename.tar", TAR_FILTER_PLAIN, {}, 1, true},
        // A header summed over signed bytes after records partly past reading: GNU tar lists it.
        {"test_read_format_tar_invalid_pax_size.tar", TAR_FILTER_PLAIN, {"aaa 1432668920"}, 0, true},
        {"test_read_format_tar_V_negative_size.tar", TAR_FILTER_PLAIN, {}, 1, true},
        {"test_read_pax_empty_val_no_nl.tar", TAR_FILTER_PLAIN, {"empty 1748163748"}, 0, true},
        // The sparse file's pax size, with leading zeros, covers its map and data: "b" follows.
        {"test_read_format_gtar_sparse_skip_entry.tar.Z", TAR_FILTER_LZW, {"a 1405126626", "b 1405131728"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = halcyon::test::decodedFixture(c.name, folder.path());
        const Read read = readAll(archive, c.kind);
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.damaged, c.damaged);
        EXPECT_EQ(read.result, 0);
        if (c.seed)
            keepAsSeed(std::string("peer-") + c.name, readFile(archive));
    }
    // A global record that claims 4 GiB of a file of 2 KiB: an error, at once.
    const Read large = readAll(halcyon::test::decodedFixture("test_read_format_tar_pax_g_large.tar", folder.path()),
                               TAR_FILTER_PLAIN);
    EXPECT_TRUE(large.lines.empty());
    EXPECT_EQ(large.result, -1);
    keepAsSeed("peer-test_read_format_tar_pax_g_large.tar", readFile(folder.file("test_read_format_tar_pax_g_large.tar")));
}

TEST(PeerFixtures, SymbolicLinksTakeTheirStoredTime)
{
    TempFolder folder;
    const std::string archive = halcyon::test::decodedFixture("test_compat_gtar_1.tar", folder.path());
    const std::string dest = folder.file("out");
    ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
    int error = -1;
    EXPECT_TRUE(extractAll(archive, TAR_FILTER_PLAIN, dest, &error).empty());
    EXPECT_EQ(error, 0);
    // The link's name is "abcdefghij" twenty times.
    std::string link = dest + "/";
    for (int i = 0; i < 20; ++i)
        link += "abcdefghij";
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_mtime, 1197179043);
}
