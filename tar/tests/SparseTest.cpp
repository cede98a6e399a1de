// GNU sparse entries in each of their forms come out as the files they stand for, holes and
// all, as GNU tar extracts them; a rewrite keeps them sparse; a map that does not fit the data
// is a damaged entry that the reading passes over.

#include "TarTestUtil.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace tartest;

namespace {

// A file of 30 stretches of data between holes (more than the header and one extension block
// hold), and one that ends in data rather than in a hole.
void makeSparseFiles(const std::string& folder)
{
    // Stretch i of holes.bin starts at i * 300000 + (i % 3) * 1000 and is 700 + 37i bytes long.
    // The last, i = 29, covers 8,702,000 to 8,703,773, and the truncate to 9,123,456 leaves a hole
    // after it. The first starts at 0, so the file opens with data. All 30 come to 37,095 bytes.
    // ends.bin is 5,000,007 bytes long, all hole but its last seven.
    const std::string script = R"(
import os, sys
folder = sys.argv[1]
with open(os.path.join(folder, 'holes.bin'), 'wb') as f:
    for i in range(30):
        f.seek(i * 300000 + (i % 3) * 1000)
        f.write(bytes([65 + i % 26]) * (700 + i * 37))
    f.truncate(30 * 300000 + 123456)
with open(os.path.join(folder, 'ends.bin'), 'wb') as f:
    f.seek(5000000)
    f.write(b'the end')
)";
    CommandResult made = python(script, {folder});
    ASSERT_EQ(made.status, 0) << made.output;
}

// One way for GNU tar to write sparse entries. The options go into its command line; the name
// labels traces and is part of a folder name in the rewrite test, so names must differ.
struct Form {
    const char* name;
    std::vector<std::string> options;
};

// Built once and kept for the whole run, so the returned reference stays valid in the callers'
// loops.
const std::vector<Form>& forms()
{
    static const std::vector<Form> all = {
        {"old GNU", {"--format=gnu"}},
        {"pax 0.0", {"--format=pax", "--sparse-version=0.0"}},
        {"pax 0.1", {"--format=pax", "--sparse-version=0.1"}},
        {"pax 1.0", {"--format=pax", "--sparse-version=1.0"}},
    };
    return all;
}

// lstat describes a symbolic link itself, not its target. A failed call leaves the zeroed struct,
// and expectSameFile then fails, because no count of data bytes is below 0 / 4.
struct stat statOf(const std::string& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

// GNU tar's own extraction of an archive, into a fresh folder.
std::string peerExtract(TempFolder& tmp, const std::string& archive, const std::string& name)
{
    // The name must be new for each call: the result of mkdir isn't checked, and a folder already
    // there would be extracted into again, mixing old files with new.
    const std::string out = tmp.file(name);
    ::mkdir(out.c_str(), 0755);
    CommandResult r = runCommand({"tar", "-xf", archive, "-C", out});
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
}

// Compares size, content and holes of two files. The last check also demands that the first be
// mostly holes, so it suits only files such as holes.bin and ends.bin, not ordinary ones.
void expectSameFile(const std::string& ours, const std::string& theirs)
{
    const struct stat a = statOf(ours);
    const struct stat b = statOf(theirs);
    EXPECT_EQ(a.st_size, b.st_size) << ours;
    EXPECT_EQ(sha1Of(ours), sha1Of(theirs)) << ours;
    // Holes stay holes: wherever GNU tar's file has one, ours has one too.
    EXPECT_TRUE(halcyon::test::keepsHolesOf(ours, theirs)) << ours;
    // For holes.bin the limit is 9,123,456 / 4 = 2,280,864 bytes, far above its 37,095 bytes of
    // data, which leaves room for rounding to file system blocks, yet far below a file written out
    // in full.
    EXPECT_LT(halcyon::test::dataBytes(ours), uint64_t(a.st_size) / 4) << ours;
}

}  // namespace

TEST(Sparse, EveryFormComesOutAsGnuTarExtractsIt)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    makeSparseFiles(src);
    int n = 0;
    for (const Form& form : forms()) {
        for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP}) {
            SCOPED_TRACE(std::string(form.name) + extension(kind));
            // The counter goes into the names of the archive and both output folders, so no round
            // finds files of an earlier one.
            const std::string archive = tmp.file("a" + std::to_string(++n) + extension(kind));
            std::vector<std::string> argv{"tar", "-cS", tarOption(kind), "-f", archive};
            argv.insert(argv.end(), form.options.begin(), form.options.end());
            // The ordinary file comes last on purpose: it is listed and extracted right only if
            // the reader has passed exactly the stored data and map of the sparse entries before
            // it. The second -C applies to the names after it.
            argv.insert(argv.end(), {"-C", src, "holes.bin", "ends.bin", "-C", "/etc", "hostname"});
            CommandResult made = runCommand(argv);
            ASSERT_EQ(made.status, 0) << made.output;

            // The real names and sizes; the entry after them is read in its place.
            int error = -1;
            const std::vector<std::string> listed = engineListing(archive, kind, &error);
            EXPECT_EQ(error, 0);
            ASSERT_EQ(listed.size(), 3u);
            EXPECT_EQ(listed[0].substr(0, listed[0].find('|')), "holes.bin");
            // The size of the file with its holes, 30 * 300000 + 123456, not the few bytes stored
            // in the archive.
            EXPECT_NE(listed[0].find("|9123456|"), std::string::npos) << listed[0];
            EXPECT_NE(listed[1].find("ends.bin|"), std::string::npos) << listed[1];
            EXPECT_NE(listed[1].find("|5000007|"), std::string::npos) << listed[1];
            EXPECT_EQ(listed[2].substr(0, listed[2].find('|')), "hostname");

            const std::string dest = tmp.file("ours" + std::to_string(n));
            ::mkdir(dest.c_str(), 0755);
            EXPECT_TRUE(extractAll(archive, kind, dest, &error).empty());
            EXPECT_EQ(error, 0);
            const std::string theirs = peerExtract(tmp, archive, "theirs" + std::to_string(n));
            for (const char* name : {"holes.bin", "ends.bin", "hostname"})
                EXPECT_EQ(sha1Of(dest + "/" + name), sha1Of(theirs + "/" + name)) << name;
            // Only the two sparse files get the check for holes. hostname is compared by content
            // above, as an ordinary file would break the limit of a quarter.
            expectSameFile(dest + "/holes.bin", theirs + "/holes.bin");
            expectSameFile(dest + "/ends.bin", theirs + "/ends.bin");
        }
    }
}

TEST(Sparse, ReadIntoMemoryWithHolesAsZeros)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    makeSparseFiles(tmp.path());
    const std::string archive = tmp.file("s.tar");
    ASSERT_EQ(runCommand({"tar", "-cS", "--format=pax", "-f", archive, "-C", tmp.path(), "holes.bin"}).status, 0);
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_header_read(t));
    ASSERT_TRUE(tar_header_is_sparse(t));
    // Filled with 'x' rather than zeros, so a hole that the extraction leaves untouched shows up
    // in the comparison.
    std::string data(std::size_t(tar_header_get_size(t)), 'x');
    // The buffer has the real size of 9,123,456 bytes, so the engine has to spread the stored
    // stretches over it.
    ASSERT_TRUE(tar_extract_to_mem(t, data.data(), int64_t(data.size())));
    EXPECT_EQ(data, readFile(tmp.file("holes.bin")));
    tar_free(t);
}

TEST(Sparse, ARewriteKeepsTheFileSparse)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    makeSparseFiles(tmp.path());
    writeFile(tmp.file("gone.txt"), "deleted");
    // A second name of the sparse file: deleting the first leaves it the data, holes and all.
    ASSERT_EQ(::link(tmp.file("holes.bin").c_str(), tmp.file("twin").c_str()), 0);
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        const std::string archive = tmp.file("r.tar.gz");
        std::vector<std::string> argv{"tar", "-czS", "-f", archive};
        argv.insert(argv.end(), form.options.begin(), form.options.end());
        // holes.bin is named before twin, so GNU tar stores the data under holes.bin and twin as a
        // link to it. Deleting holes.bin would leave twin pointing at nothing unless the rewrite
        // hands the data on.
        argv.insert(argv.end(), {"-C", tmp.path(), "gone.txt", "holes.bin", "ends.bin", "twin"});
        ASSERT_EQ(runCommand(argv).status, 0);
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
        tar_set_tmpdir(t, tmp.path().c_str());
        ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
        const char* names[] = {"gone.txt", "holes.bin"};
        ASSERT_TRUE(tar_delete_files(t, names, 2));
        // The archive must be finished and the handle freed before GNU tar reads the result.
        ASSERT_TRUE(tar_append_eof(t));
        tar_free(t);
        CommandResult listed = runCommand({"tar", "-tzf", archive});
        // The entries kept stay in their order, so twin is still after ends.bin though it now
        // carries data.
        EXPECT_EQ(listed.output, "ends.bin\ntwin\n");
        const std::string theirs = peerExtract(tmp, archive, std::string("x") + form.name);
        // Only the archive lost holes.bin. The file on disk is still there to compare with, and
        // GNU tar's extraction shows that the rewritten entry is readable outside the engine.
        expectSameFile(theirs + "/twin", tmp.file("holes.bin"));
        expectSameFile(theirs + "/ends.bin", tmp.file("ends.bin"));
    }
}

TEST(Sparse, AMapThatDoesNotFitIsADamagedEntry)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    makeSparseFiles(tmp.path());
    const std::string archive = tmp.file("m.tar");
    ASSERT_EQ(runCommand({"tar", "-cS", "--format=gnu", "-f", archive, "-C", tmp.path(), "ends.bin", "holes.bin"})
                  .status,
              0);
    std::string bytes = readFile(archive);
    // ends.bin: one stretch of 7 bytes at 5,000,000; move it past the real size.
    tar_header* h = reinterpret_cast<tar_header*>(bytes.data());
    // ends.bin was named first, so its header is at the very start of the archive. The type
    // confirms that the bytes changed below belong to a sparse header.
    ASSERT_EQ(h->typeflag, 'S');
    std::memcpy(reinterpret_cast<char*>(h) + 386, "00023045000", 11);
    // The checksum counts its own field as spaces, so it is blanked before the sum is taken.
    // Without a new checksum the header would be refused for that, and the map would never be
    // judged.
    std::memset(h->chksum, ' ', sizeof h->chksum);
    std::snprintf(h->chksum, sizeof h->chksum, "%06o", tar_header_crc_calc(h));
    writeFile(archive, bytes);
    int error = -1;
    const std::vector<std::string> listed = engineListing(archive, TAR_FILTER_PLAIN, &error);
    // Damage to one entry is no reading error: the walk goes on to holes.bin and ends cleanly.
    EXPECT_EQ(error, 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].substr(0, listed[0].find('|')), "holes.bin");
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    // Damaged entries are noted as the reading meets them, so the walk runs to the end before the
    // counts are checked.
    while (tar_header_read(t)) {
    }
    EXPECT_EQ(t->damaged_entries, 1);
    EXPECT_EQ(t->damaged_names, std::vector<std::string>{"ends.bin"});
    tar_free(t);
}

TEST(Sparse, AMapOutOfOrderComesOutAsBsdtarExtractsIt)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "no bsdtar";
    TempFolder tmp;
    // A pax 0.1 entry whose map gives the later stretch first; its data follows the map's order.
    const std::string records = paxRecord("GNU.sparse.major", "0") + paxRecord("GNU.sparse.minor", "1")
        + paxRecord("GNU.sparse.name", "late.bin") + paxRecord("GNU.sparse.size", "20000")
        + paxRecord("GNU.sparse.numblocks", "2") + paxRecord("GNU.sparse.map", "12000,5,10000,3");
    const std::string archive = rawHeader("PaxHeaders/late.bin", 'x', octalSize(records.size()))
        + blockPadded(records) + rawHeader("GNUSparseFile/late.bin", '0', octalSize(8)) + blockPadded("LATERabc")
        + std::string(1024, '\0');
    writeFile(tmp.file("late.tar"), archive);
    const std::string theirs = tmp.file("theirs");
    ::mkdir(theirs.c_str(), 0755);
    // bsdtar complains of the map's version, and writes the file right all the same.
    runCommand({"bsdtar", "-xf", tmp.file("late.tar"), "-C", theirs});
    // The stored bytes are LATERabc. The map's first pair, 12000,5, takes LATER and its second,
    // 10000,3, takes abc, although abc belongs earlier in the file.
    std::string expected(20000, '\0');
    expected.replace(12000, 5, "LATER");
    expected.replace(10000, 3, "abc");
    // Checks the expectation against bsdtar before the engine is judged by it. A plain == inside
    // ASSERT_TRUE keeps 20,000 bytes out of a failure message.
    ASSERT_TRUE(readFile(theirs + "/late.bin") == expected);
    const std::string ours = tmp.file("ours");
    EXPECT_TRUE(extractAll(tmp.file("late.tar"), TAR_FILTER_PLAIN, ours).empty());
    EXPECT_TRUE(readFile(ours + "/late.bin") == expected);

    // Stretches that overlap still make the entry damaged.
    std::string overlapping = archive;
    const std::size_t at = overlapping.find("12000,5,10000,3");
    // The new map has the same 15 characters, so the record's length and the header's size field
    // still hold. Its second stretch covers 11999 to 12001 and runs into the first, which starts
    // at 12000.
    overlapping.replace(at, 15, "12000,5,11999,3");
    writeFile(tmp.file("overlap.tar"), overlapping);
    _tar* t = tar_new(tmp.file("overlap.tar").c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    // The damaged entry is the only one, so the first header read already finds nothing to return.
    // It is noted under its real name from the record, not the GNUSparseFile path of its header.
    EXPECT_FALSE(tar_header_read(t));
    EXPECT_EQ(t->damaged_names, std::vector<std::string>{"late.bin"});
    tar_free(t);
}

TEST(Sparse, MapCommentsAndDataBeyondTheMapReadAsBsdtarReadsThem)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "no bsdtar";
    TempFolder tmp;
    // Version 1.0: the map leads the data, after lines that say what it is; and a map that
    // places fewer bytes than the entry holds, whose rest is passed over.
    auto entry = [](const std::string& name, const std::string& minor, const std::string& extra,
                    const std::string& data) {
        // The major number follows from the minor: "0" makes version 1.0 and "1" makes 0.1. The
        // real size is given under both keys because the versions name it differently.
        const std::string records = paxRecord("GNU.sparse.major", minor == "0" ? "1" : "0")
            + paxRecord("GNU.sparse.minor", minor) + paxRecord("GNU.sparse.name", name)
            + paxRecord("GNU.sparse.realsize", "9000") + paxRecord("GNU.sparse.size", "9000") + extra;
        return rawHeader("PaxHeaders/" + name, 'x', octalSize(records.size())) + blockPadded(records)
            + rawHeader("GNUSparseFile/" + name, '0', octalSize(data.size())) + blockPadded(data);
    };
    // The map says one stretch, at 4000, of 5 bytes. It is padded to a whole block, so HELLO
    // starts at byte 512 of the entry's data and the entry's size is 517. In short.bin the map
    // places abc at 6000 and leaves defgh without a place.
    const std::string archive = entry("commented.bin", "0", "", blockPadded("#!gnu-sparse-format\n#format:1.0\n1\n4000\n5\n") + "HELLO")
        + entry("short.bin", "1", paxRecord("GNU.sparse.map", "6000,3"), "abcdefgh")
        + std::string(1024, '\0');
    writeFile(tmp.file("s.tar"), archive);
    const std::string theirs = tmp.file("theirs");
    ::mkdir(theirs.c_str(), 0755);
    // The exit status is not looked at; the files that bsdtar writes are what count.
    runCommand({"bsdtar", "-xf", tmp.file("s.tar"), "-C", theirs});
    const std::string ours = tmp.file("ours");
    EXPECT_TRUE(extractAll(tmp.file("s.tar"), TAR_FILTER_PLAIN, ours).empty());
    for (const char* name : {"commented.bin", "short.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(ours + "/" + name).size(), 9000u);
        EXPECT_TRUE(readFile(ours + "/" + name) == readFile(theirs + "/" + name));
    }
    EXPECT_EQ(readFile(ours + "/commented.bin").substr(4000, 5), "HELLO");
    EXPECT_EQ(readFile(ours + "/short.bin").substr(6000, 3), "abc");
}

// Sparse keys describe one file: in a global record they are passed over, never kept to be
// carried into every entry after it.
TEST(Sparse, GlobalRecordsKeepNoMap)
{
    TempFolder tmp;
    // Gives a map both ways, as one list and as repeated pairs of offset and numbytes, so that
    // neither form can slip into the global state.
    std::string records = paxRecord("GNU.sparse.size", "100") + paxRecord("GNU.sparse.map", "0,1,10,1,20,1");
    for (int i = 0; i < 3; ++i)
        records += paxRecord("GNU.sparse.offset", std::to_string(40 + i)) + paxRecord("GNU.sparse.numbytes", "1");
    std::string archive = rawHeader("global", 'g', octalSize(records.size())) + blockPadded(records);
    for (const char* name : {"a.txt", "b.txt"})
        archive += rawHeader(name, '0', octalSize(3)) + blockPadded("abc");
    writeFile(tmp.file("g.tar"), archive + std::string(1024, '\0'));
    _tar* t = tar_new(tmp.file("g.tar").c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    int entries = 0;
    // One byte more than is extracted, so the text stays terminated for EXPECT_STREQ.
    char data[4] = {};
    for (; tar_header_read(t); ++entries) {
        EXPECT_FALSE(tar_header_is_sparse(t));
        EXPECT_TRUE(tar_extract_to_mem(t, data, 3));
        EXPECT_STREQ(data, "abc");
        // Checked at each entry, since the global state outlives the header that set it. A map
        // kept here would turn the plain three-byte files after it into sparse ones.
        EXPECT_TRUE(t->pax_global.sparseMap.empty());
        EXPECT_FALSE(t->pax_global.sparseSize);
    }
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(t->read_result, 0);
    tar_free(t);
}
