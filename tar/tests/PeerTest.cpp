// What we write, GNU tar and bsdtar read and extract byte for byte; what GNU tar, bsdtar,
// Python, pigz and pbzip2 write, we list and extract the same way.

#include "TarTestUtil.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace tartest;

namespace {

// Both the archive name and the extraction folders are derived from the kind, so a kind listed
// twice would extract over its own earlier output.
const int kKinds[] = {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW};

// Keeps what stands before the first '|' of each line. A line without one stays whole, since find
// gives npos and substr then runs to the end. A name holding '|' itself would be cut short.
// Sorting makes the order of entries in the archive irrelevant to the comparison.
std::vector<std::string> namesOf(const std::vector<std::string>& listing)
{
    std::vector<std::string> names;
    for (const std::string& line : listing)
        names.push_back(line.substr(0, line.find('|')));
    return sortedNames(names);
}

// Owners beyond octal fields can only be given, and restored, by the super-user.
void expectOwner(const std::string& path, uid_t uid, gid_t gid)
{
    if (::geteuid() != 0)
        return;
    struct stat st;
    // lstat looks at the entry itself, not at what a link points to. A failed ASSERT leaves only
    // this helper, so the calling test goes on.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
}

}  // namespace

// The listing taken from the source tree is the single reference: each kind is archived once, then
// extracted by both peers and by our own reader, and all three results must match it.
TEST(Peers, ReadAndExtractWhatWeWrite)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar") || !haveCommand("compress"))
        GTEST_SKIP() << "no GNU tar, bsdtar or compress";
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    const std::vector<Item> items = makeSourceTree(src, true);
    const std::vector<std::string> expected = treeListing(src);
    for (int kind : kKinds) {
        SCOPED_TRACE(extension(kind));
        const std::string archive = tmp.file(std::string("ours") + extension(kind));
        ASSERT_TRUE(createArchive(archive, kind, items));
        // tar -d compares the members with the files under src and exits non-zero on a difference,
        // so a wrong archive shows up before any extraction.
        CommandResult diff = runCommand({"tar", tarOption(kind), "-d", "-f", archive, "-C", src});
        EXPECT_EQ(diff.status, 0) << diff.output;

        const std::string gnu = tmp.file(std::string("gnu") + std::to_string(kind));
        const std::string bsd = tmp.file(std::string("bsd") + std::to_string(kind));
        ::mkdir(gnu.c_str(), 0755);
        ::mkdir(bsd.c_str(), 0755);
        // GNU tar is told the kind outright, while bsdtar below has to recognise the compression
        // from the bytes.
        CommandResult x1 = runCommand({"tar", tarOption(kind), "-xf", archive, "-C", gnu});
        EXPECT_EQ(x1.status, 0) << x1.output;
        CommandResult x2 = runCommand({"bsdtar", "-xf", archive, "-C", bsd});
        EXPECT_EQ(x2.status, 0) << x2.output;
        EXPECT_EQ(treeListing(gnu), expected);
        EXPECT_EQ(treeListing(bsd), expected);
        // A seven-digit octal field ends at 2097151: 300000 still fits, 5000000 does not, so the
        // group id needs an extended form.
        expectOwner(gnu + "/top/owned", 300000, 5000000);
        expectOwner(bsd + "/top/owned", 300000, 5000000);

        // And we read our own.
        const std::string back = tmp.file(std::string("back") + std::to_string(kind));
        // Unlike the folders for the peers, this one is not made beforehand, so extractAll must
        // cope with a missing destination.
        EXPECT_EQ(extractAll(archive, kind, back), std::vector<std::string>{});
        EXPECT_EQ(treeListing(back), expected);
        expectOwner(back + "/top/owned", 300000, 5000000);
    }
}

TEST(Peers, WeListAndExtractWhatTheyWrite)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar") || !haveCommand("pigz") || !haveCommand("pbzip2"))
        GTEST_SKIP() << "no GNU tar, bsdtar, pigz or pbzip2";
    TempFolder tmp;
    const std::string full = tmp.file("full");
    const std::string basic = tmp.file("basic");
    ::mkdir(full.c_str(), 0755);
    ::mkdir(basic.c_str(), 0755);
    // The returned items are not needed here, because the peers archive the folder "top" by name.
    makeSourceTree(full, true);
    makeSourceTree(basic, false);
    struct Case {
        const char* name;
        std::string command;  // run in the tree's folder, writes the archive to $OUT
        // Picks the tree to store: false for the ustar and v7 formats, whose octal fields cannot
        // hold the group id 5000000.
        bool full;
        int kind;
    };
    // The closing bracket test sets the command's status: 2 from compress passes, 1 fails. In the
    // concatenated case head takes bytes 1 to 123457 and tail starts at 123458, so none is lost or
    // repeated. As 123457 is 241 * 512 + 65, the members meet inside a tar block.
    const std::vector<Case> cases = {
        {"GNU tar, gnu", "tar --format=gnu -cf \"$OUT\" top", true, TAR_FILTER_PLAIN},
        {"GNU tar, oldgnu", "tar --format=oldgnu -cf \"$OUT\" top", true, TAR_FILTER_PLAIN},
        {"GNU tar, posix", "tar --format=posix -cf \"$OUT\" top", true, TAR_FILTER_PLAIN},
        {"GNU tar, ustar", "tar --format=ustar -cf \"$OUT\" top", false, TAR_FILTER_PLAIN},
        {"GNU tar, v7", "tar --format=v7 -cf \"$OUT\" top", false, TAR_FILTER_PLAIN},
        {"GNU tar, gzip", "tar --format=gnu -czf \"$OUT\" top", true, TAR_FILTER_GZIP},
        {"GNU tar, bzip2", "tar --format=gnu -cjf \"$OUT\" top", true, TAR_FILTER_BZIP},
        // compress answers 2 when the data does not shrink.
        {"GNU tar, compress", "tar --format=gnu -cf - top | compress -c > \"$OUT\"; [ $? -ne 1 ]", true, TAR_FILTER_LZW},
        {"bsdtar, pax", "bsdtar --format pax -cf \"$OUT\" top", true, TAR_FILTER_PLAIN},
        {"bsdtar, ustar", "bsdtar --format ustar -cf \"$OUT\" top", false, TAR_FILTER_PLAIN},
        {"bsdtar, pax, compress", "bsdtar --format pax -cf - top | compress -c > \"$OUT\"; [ $? -ne 1 ]", true, TAR_FILTER_LZW},
        {"Python, GNU", "$PY -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w\",format=tarfile.GNU_FORMAT); t.add(\"top\"); t.close()' \"$OUT\"", true, TAR_FILTER_PLAIN},
        {"Python, pax, gzip", "$PY -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w:gz\",format=tarfile.PAX_FORMAT); t.add(\"top\"); t.close()' \"$OUT\"", true, TAR_FILTER_GZIP},
        {"Python, pax, bzip2", "$PY -c 'import tarfile,sys; t=tarfile.open(sys.argv[1],\"w:bz2\",format=tarfile.PAX_FORMAT); t.add(\"top\"); t.close()' \"$OUT\"", true, TAR_FILTER_BZIP},
        {"concatenated gzip members", "tar --format=gnu -cf - top > whole && head -c 123457 whole | gzip -c > \"$OUT\" && tail -c +123458 whole | gzip -c >> \"$OUT\" && rm whole", true, TAR_FILTER_GZIP},
        {"pigz", "tar --format=gnu -cf - top | pigz -p 2 -c > \"$OUT\"", true, TAR_FILTER_GZIP},
        {"pbzip2, one stream per 100 kB", "tar --format=gnu -cf - top | pbzip2 -p2 -b1 -c > \"$OUT\"", true, TAR_FILTER_BZIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = c.full ? full : basic;
        const std::string archive = tmp.file("peer.archive");
        // All cases share this path, so a leftover archive could otherwise stand in for one that
        // was not written.
        std::remove(archive.c_str());
        // Both values enter the script unquoted, so they must hold no spaces or shell characters.
        CommandResult made = runCommand({"sh", "-c", "PY=" + pythonProgram() + "; OUT=" + archive + "; " + c.command}, tree);
        ASSERT_EQ(made.status, 0) << made.output;
        int error = 0;
        std::vector<std::string> listing = engineListing(archive, c.kind, &error);
        EXPECT_EQ(error, 0);
        CommandResult peerList = runCommand({"tar", "-tf", archive});
        EXPECT_EQ(namesOf(listing), sortedNames(lines(peerList.output)));

        const std::string dest = tmp.file("out");
        // Files left by the previous case would otherwise appear in this one's listing.
        runCommand({"rm", "-rf", dest});
        EXPECT_EQ(extractAll(archive, c.kind, dest, &error), std::vector<std::string>{});
        EXPECT_EQ(error, 0);
        EXPECT_EQ(treeListing(dest + "/top"), treeListing(tree + "/top"));
        if (c.full && std::string(c.name).find("v7") == std::string::npos)
            expectOwner(dest + "/top/owned", 300000, 5000000);
    }
}
