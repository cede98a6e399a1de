// The library's functions beyond what the models use, each against GNU tar: storing a folder
// tree and data from memory, reading into memory, finding, globbing and extracting everything
// beneath a prefix, making parent folders, handles with a filter of one's own, and resets
// that move to another archive.

#include "TarTestUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tartest;

namespace {

// Works in a folder for the scope, then goes back.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder)
    {
        // With a null buffer getcwd allocates the string itself, so it has to be freed here once
        // copied.
        char* was = ::getcwd(nullptr, 0);
        m_was = was ? was : "/";
        std::free(was);
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    // Goes back even when a failed ASSERT leaves the test early, so that later tests do not start
    // in this folder.
    ~WorkingFolder() { EXPECT_EQ(::chdir(m_was.c_str()), 0); }

private:
    std::string m_was;
};

// Sorting makes two listings comparable when their entries come in different orders, as they may
// when each side walks a folder by itself.
std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// GNU tar's verbose listing, one line per entry, in name order.
std::vector<std::string> peerVerbose(const std::string& archive)
{
    // UTC and numeric owners keep the text independent of the machine's time zone and of its user
    // names.
    CommandResult r = runCommand({"env", "TZ=UTC", "tar", "--utc", "--numeric-owner", "-tvf", archive});
    EXPECT_EQ(r.status, 0) << r.output;
    return sortedLines(r.output);
}

// Answers a handle ready for its first tar_header_read, or null when it could not be made or
// reset; the caller frees it with tar_free.
_tar* openForReading(const std::string& archive, int kind = TAR_FILTER_PLAIN)
{
    _tar* t = tar_new(archive.c_str(), kind);
    if (t && !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        return nullptr;
    }
    return t;
}

_tar* openForWriting(const std::string& archive, int kind = TAR_FILTER_PLAIN)
{
    // The archive starts out as an empty file, whatever stood at that path before.
    writeFile(archive, "");
    _tar* t = tar_new(archive.c_str(), kind);
    if (t && !tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        return nullptr;
    }
    return t;
}

// Packs the folder "top" with GNU tar. The tree it was packed from stays at src/top within tmp,
// where tests find it to compare with.
std::string peerArchiveOf(TempFolder& tmp, const std::string& name)
{
    const std::string src = tmp.file("src");
    // The source tree is made once per temporary folder; a second archive asked of the same one is
    // packed from the same files.
    if (::access(src.c_str(), F_OK) != 0) {
        ::mkdir(src.c_str(), 0755);
        makeSourceTree(src, true);
    }
    const std::string archive = tmp.file(name);
    CommandResult r = runCommand({"tar", "--format=gnu", "-cf", archive, "-C", src, "top"});
    EXPECT_EQ(r.status, 0) << r.output;
    return archive;
}

}  // namespace

// Both archives are made from the same src/top, one by a single tar_append_tree call and one by
// GNU tar. Verbose listings are compared, not bytes, so the order of entries may differ while
// names, types, modes, owners, sizes and times may not.
TEST(Api, AppendTreeListsAsGnuTarsOwnArchive)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    const std::string theirs = peerArchiveOf(tmp, "theirs.tar");
    const std::string ours = tmp.file("ours.tar");
    _tar* t = openForWriting(ours);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(tar_append_tree(t, tmp.file("src/top").c_str(), "top"));
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);
    EXPECT_EQ(peerVerbose(ours), peerVerbose(theirs));

    // Without a name to store under, the tree goes under its own path; a file stores itself.
    WorkingFolder here(tmp.path());
    t = openForWriting(tmp.file("own.tar"));
    ASSERT_TRUE(tar_append_tree(t, "src/top/sub", nullptr));
    ASSERT_TRUE(tar_append_tree(t, "src/top/text.txt", nullptr));
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);
    CommandResult listed = runCommand({"tar", "-tf", tmp.file("own.tar")});
    // Only the tree asked for is stored: its parents "src/" and "src/top/" get no entries of their
    // own.
    EXPECT_EQ(sortedLines(listed.output),
              (std::vector<std::string>{"src/top/sub/", "src/top/sub/nested.txt", "src/top/text.txt"}));
    t = openForWriting(tmp.file("none.tar"));
    // Cleared first, here and in the checks like it, so that an errno left by an earlier call
    // cannot satisfy the comparison.
    errno = 0;
    EXPECT_FALSE(tar_append_tree(t, tmp.file("missing").c_str(), "x"));
    EXPECT_EQ(errno, ENOENT);
    tar_free(t);
}

// Stores the same items through four different calls, one archive for each, then holds every
// archive against GNU tar's listing and the four against one another byte for byte.
TEST(Api, AppendingAsARegularFileStoresWhatStandsThere)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    ::mkdir(tmp.file("src").c_str(), 0755);
    const std::vector<Item> items = makeSourceTree(tmp.file("src"), true);
    // GNU tar given the same items in the same order, so that the same name of a hard link comes first.
    const std::string theirs = tmp.file("theirs.tar");
    // Every item is named on the command line, so without --no-recursion a folder would bring in
    // its contents a second time.
    std::vector<std::string> command{"tar", "--format=gnu", "--no-recursion", "-cf", theirs, "-C", tmp.file("src")};
    for (const Item& item : items)
        command.push_back(item.name);
    CommandResult made = runCommand(command);
    ASSERT_EQ(made.status, 0) << made.output;
    // By path, by name within the folder held open, as if every item were a regular file (a
    // folder, FIFO, link or hard link standing there is stored as such all the same), and as
    // the caller described it, with a regular file open.
    enum Way { ByPath, InFolder, AsRegularFile, Described };
    // Indexed by Way, which counts from 0 to 3.
    std::string bytes[4];
    for (Way way : {ByPath, InFolder, AsRegularFile, Described}) {
        const std::string archive = tmp.file("way" + std::to_string(int(way)) + ".tar");
        _tar* t = openForWriting(archive);
        ASSERT_NE(t, nullptr);
        for (const Item& item : items) {
            // Splits the path for the calls that take a folder and a name: "/x/src/top/a" gives
            // the folder "/x/src/top" and the name "a".
            const std::size_t slash = item.disk.rfind('/');
            const int folder = ::open(item.disk.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_NE(folder, -1);
            const char* name = item.disk.c_str() + slash + 1;
            struct stat st {};
            // Only Described needs st and an open file. The && chain runs fstatat for that way
            // alone, which fills st as a side effect; links are not followed, so a symlink is
            // described as itself and, like a folder or FIFO, keeps file at -1.
            const int file = way == Described && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                ? ::openat(folder, name, O_RDONLY | O_CLOEXEC) : -1;
            const int ok = way == ByPath     ? tar_append_file(t, item.disk.c_str(), item.name.c_str())
                           : way == InFolder ? tar_append_file_at(t, folder, name, item.name.c_str())
                           : way == Described ? tar_append_described_at(t, folder, name, &st, file, item.name.c_str())
                                             : tar_append_regular_file_at(t, folder, name, item.name.c_str());
            // Both descriptors are closed before the result is asserted, because a failed ASSERT
            // returns from the test at once.
            if (file != -1)
                ::close(file);
            ::close(folder);
            ASSERT_TRUE(ok) << item.name << ": " << std::strerror(errno);
        }
        ASSERT_TRUE(tar_append_eof(t));
        tar_free(t);
        bytes[way] = readFile(archive);
        EXPECT_EQ(peerVerbose(archive), peerVerbose(theirs)) << "way " << int(way);
        if (haveCommand("bsdtar")) {
            CommandResult r = runCommand({"bsdtar", "-tf", archive});
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
    // The items, their order and the files on disk are the same for each way, so the archives must
    // agree in every byte and not just in what a listing shows.
    EXPECT_EQ(bytes[InFolder], bytes[ByPath]);
    EXPECT_EQ(bytes[AsRegularFile], bytes[ByPath]);
    EXPECT_EQ(bytes[Described], bytes[ByPath]);

    // What is missing, or not a name in the folder, fails with its cause.
    _tar* t = openForWriting(tmp.file("none.tar"));
    errno = 0;
    EXPECT_FALSE(tar_append_regular_file_at(t, AT_FDCWD, tmp.file("missing").c_str(), "x"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A relative name needs a valid folder descriptor, so -1 gives EBADF.
    EXPECT_FALSE(tar_append_file_at(t, -1, "relative", "x"));
    EXPECT_EQ(errno, EBADF);
    // A regular file needs its data open.
    struct stat regular {};
    // The description says regular file while the descriptor passed is -1, so there is nothing to
    // take the data from.
    regular.st_mode = S_IFREG | 0644;
    errno = 0;
    EXPECT_FALSE(tar_append_described_at(t, AT_FDCWD, "x", &regular, -1, "x"));
    EXPECT_EQ(errno, EINVAL);
    tar_free(t);
}

// Writes entries whose data never was a file, then reads each one back twice, through GNU tar and
// through tar_extract_to_mem.
TEST(Api, AppendFromMemoryAndExtractToMemory)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    const std::string archive = tmp.file("mem.tar.gz");
    _tar* t = openForWriting(archive, TAR_FILTER_GZIP);
    ASSERT_NE(t, nullptr);
    // Chosen around the 512-byte block of tar: 511 leaves one byte of padding, 512 none, and 513
    // needs a second block with 511 bytes of padding. 70000 fills 136 blocks and puts 368 bytes in
    // another.
    const std::vector<std::size_t> sizes = {1, 511, 512, 513, 70000};
    for (std::size_t size : sizes) {
        // The size doubles as the second argument, so the same call further down yields the same
        // bytes to compare with.
        const std::string data = sampleBytes(size, int(size), false);
        tar_header_new(t);
        tar_header_set_type(t, S_IFREG);
        tar_header_set_mode(t, S_IFREG | 0640);
        tar_header_set_mtime(t, 1700000000);
        tar_header_set_size(t, int64_t(size));
        tar_header_set_user(t, ::getuid());
        tar_header_set_group(t, ::getgid());
        tar_header_set_path(t, ("mem/" + std::to_string(size)).c_str());
        // The header goes out once its fields are set, and the data must follow it directly with
        // the size the header announced.
        ASSERT_TRUE(tar_header_write(t));
        ASSERT_TRUE(tar_append_from_mem(t, data.data(), int64_t(size)));
    }
    errno = 0;
    // A length of zero is refused with EINVAL, and the archive can still be ended properly after
    // it.
    EXPECT_FALSE(tar_append_from_mem(t, "x", 0));
    EXPECT_EQ(errno, EINVAL);
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);

    // GNU tar reads back what memory gave, and memory reads back what GNU tar reads.
    t = openForReading(archive, TAR_FILTER_GZIP);
    ASSERT_NE(t, nullptr);
    for (std::size_t size : sizes) {
        const std::string name = "mem/" + std::to_string(size);
        // With -O GNU tar writes the entry's data to its output, so r.output can be compared
        // without a file being made.
        CommandResult peer = runCommand({"tar", "-xzOf", archive, name});
        EXPECT_EQ(peer.output, sampleBytes(size, int(size), false)) << name;
        ASSERT_TRUE(tar_header_read(t));
        EXPECT_EQ(std::string(tar_header_get_pathname(t)), name);
        // A buffer shorter than the data takes what fits; the next header is still found.
        const std::size_t capacity = size == 513 ? 100 : size;
        std::string read(capacity, '\0');
        ASSERT_TRUE(tar_extract_to_mem(t, read.data(), int64_t(capacity)));
        EXPECT_EQ(read, peer.output.substr(0, capacity)) << name;
    }
    EXPECT_FALSE(tar_header_read(t));
    // No header was read after the fifth entry, and a result of 0 tells the end of the archive
    // from a read error.
    EXPECT_EQ(t->read_result, 0);
    tar_free(t);
}

// Looks for entries by a list of names, then extracts by pattern or altogether and compares the
// resulting tree with what GNU tar extracts from the same archive.
TEST(Api, FindGlobAndExtractAllAsGnuTarDoes)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    const std::string archive = peerArchiveOf(tmp, "peer.tar");

    _tar* t = openForReading(archive);
    ASSERT_NE(t, nullptr);
    // "nothing" is not in the archive, so a name without a match must not keep the others from
    // being found.
    const char* names[] = {"nothing", "top/sub/nested.txt", "top/text.txt"};
    ASSERT_TRUE(tar_extract_find(t, names, 3));
    // The first of them in the archive wins.
    const std::string listed = runCommand({"tar", "-tf", archive}).output;
    // Which of the two comes first depends on the order in which GNU tar read the folder, so it is
    // taken from the listing and not assumed.
    const std::string first = listed.find(names[1]) < listed.find(names[2]) ? names[1] : names[2];
    EXPECT_EQ(std::string(tar_header_get_pathname(t)), first);
    const char* none[] = {"nothing"};
    // The search goes through the entries that remain and fails at their end; an empty list of
    // names, below, is an error of its own.
    EXPECT_FALSE(tar_extract_find(t, none, 1));
    errno = 0;
    EXPECT_FALSE(tar_extract_find(t, none, 0));
    EXPECT_EQ(errno, EINVAL);
    tar_free(t);

    struct Case {
        const char* pattern;  // null: everything
        std::vector<std::string> gnuArgs;
    };
    const std::vector<Case> cases = {
        {nullptr, {}},
        {"top/*.txt", {"--wildcards", "--no-wildcards-match-slash", "top/*.txt"}},
        {"top/*/*", {"--wildcards", "--no-wildcards-match-slash", "top/*/*"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "all");
        const std::string ours = tmp.file("ours" + std::to_string(++n));
        const std::string theirs = tmp.file("theirs" + std::to_string(n));
        ::mkdir(theirs.c_str(), 0755);
        std::vector<std::string> argv{"tar", "-xf", archive, "-C", theirs};
        // The patterns come last as the members to extract; with none GNU tar extracts everything,
        // which matches the null pattern.
        argv.insert(argv.end(), c.gnuArgs.begin(), c.gnuArgs.end());
        CommandResult peer = runCommand(argv);
        ASSERT_EQ(peer.status, 0) << peer.output;
        t = openForReading(archive);
        // The prefix is made when missing.
        EXPECT_EQ(c.pattern ? tar_extract_glob(t, c.pattern, ours.c_str()) : tar_extract_all(t, ours.c_str()), 1);
        tar_free(t);
        EXPECT_EQ(treeListing(ours), treeListing(theirs));
    }
}

// Extracts an archive whose entries try to leave the destination by name, by absolute path and
// through links. Refused entries must make the call fail without keeping the good ones, before and
// after them, from being extracted.
TEST(Api, ExtractAllRefusesWaysOutAndExtractsTheRest)
{
    TempFolder tmp;
    const std::string outside = tmp.file("outside");
    ::mkdir(outside.c_str(), 0755);
    // The order matters: the link "out" comes before "out/through.txt", so that following it would
    // write into the outside folder. "before.txt" and "after.txt" stand around the refused entries
    // to show that extraction carries on.
    const std::string script = R"(
import io, sys, tarfile
out, outside = sys.argv[1], sys.argv[2]
t = tarfile.open(out, 'w', format=tarfile.GNU_FORMAT)
def add(name, type=tarfile.REGTYPE, data=b'', link=''):
    i = tarfile.TarInfo(name); i.type = type; i.linkname = link; i.size = len(data)
    t.addfile(i, io.BytesIO(data) if data else None)
add('before.txt', data=b'first')
add('../up.txt', data=b'climbs out')
add('a/../../up2.txt', data=b'climbs out')
add(outside + '/abs.txt', data=b'absolute')
add('out', tarfile.SYMTYPE, link=outside)
add('out/through.txt', data=b'through a link')  # the link was refused: lands inside
add('up', tarfile.SYMTYPE, link='../outside')
add('inside', tarfile.SYMTYPE, link='before.txt')
add('dev', tarfile.CHRTYPE)
add('after.txt', data=b'last')
t.close()
)";
    const std::string archive = tmp.file("hostile.tar");
    CommandResult made = python(script, {archive, outside});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const bool withPrefix : {true, false}) {
        SCOPED_TRACE(withPrefix ? "beneath a prefix" : "beneath the working folder");
        const std::string dest = tmp.file(withPrefix ? "dest" : "cwd");
        ::mkdir(dest.c_str(), 0755);
        // Left again at the end of each pass. With a null prefix the entries land in the working
        // folder, so this makes dest the destination in both passes.
        WorkingFolder here(dest);
        _tar* t = openForReading(archive);
        errno = 0;
        // 0 reports that something was refused, with EPERM as the cause, although the remaining
        // entries are on disk.
        EXPECT_EQ(tar_extract_all(t, withPrefix ? dest.c_str() : nullptr), 0);
        EXPECT_EQ(errno, EPERM);
        tar_free(t);
        // The whole tree is compared, so an entry too many fails as well: "dev" and "up" must be
        // absent, and "out" must be a real folder made for through.txt. "inside" stays a link
        // because its target lies within the destination.
        EXPECT_EQ(treeListing(dest),
                  (std::vector<std::string>{"after.txt|f|4|644||" + sha1Of(dest + "/after.txt"),
                                            "before.txt|f|5|644||" + sha1Of(dest + "/before.txt"),
                                            "inside|l|0|777|before.txt|",
                                            "out/through.txt|f|14|644||" + sha1Of(dest + "/out/through.txt"),
                                            "out|d|0|755||"}));
        EXPECT_TRUE(treeListing(outside).empty());
        // "../up.txt" taken literally from dest would land here, directly in the temporary folder.
        EXPECT_NE(::access(tmp.file("up.txt").c_str(), F_OK), 0);
    }
}

// mkdirhier answers 1 when the folder was already there, 0 when it made it and -1 with errno when
// it could not.
TEST(Api, MakingParentFolders)
{
    TempFolder tmp;
    EXPECT_EQ(mkdirhier("/tmp"), 1);
    // A doubled slash and one at the end must not count as folders without a name; the plain path
    // a/b/c is checked below.
    const std::string deep = tmp.file("a/b//c/");
    EXPECT_EQ(mkdirhier(deep.c_str()), 0);
    EXPECT_EQ(mkdirhier(deep.c_str()), 1);
    struct stat st{};
    EXPECT_EQ(::stat(tmp.file("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A regular file in the place of a parent cannot hold a folder, hence ENOTDIR.
    writeFile(tmp.file("file"), "x");
    errno = 0;
    EXPECT_EQ(mkdirhier(tmp.file("file/below").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    // 1024 characters without a slash are a single name, far beyond the 255 bytes that Linux file
    // systems usually allow.
    EXPECT_EQ(mkdirhier(std::string(1024, 'x').c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Takes one handle through two archives written and one read, to show that the filter and its
// level belong to the handle and outlast a change of path.
TEST(Api, FilterTablesOfOnesOwnAndResetsToAnotherArchive)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    writeFile(tmp.file("f.txt"), "filtered");
    errno = 0;
    // A missing filter table and, next, a missing path are each refused with EINVAL and no handle.
    EXPECT_EQ(tar_new_full_with_filter(tmp.file("x").c_str(), nullptr, 0644), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tar_new_full_with_filter(nullptr, gzip_create(), 0644), nullptr);
    EXPECT_EQ(errno, EINVAL);

    const std::string first = tmp.file("first.tar.bz2");
    // The mode given here is that of the archive file to be created; it is checked at the end of
    // the test.
    _tar* t = tar_new_full_with_filter(first.c_str(), bzip_create(), 0600);
    ASSERT_NE(t, nullptr);
    tar_set_filter_compression(t, 1);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_append_file(t, tmp.file("f.txt").c_str(), "f.txt"));
    ASSERT_TRUE(tar_append_eof(t));
    // The same handle, level and filter make a second archive elsewhere.
    const std::string second = tmp.file("second.tar.bz2");
    // The first archive has been ended with tar_append_eof before the handle moves on, so it must
    // be complete by itself.
    ASSERT_TRUE(tar_reset_new(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES, second.c_str()));
    ASSERT_TRUE(tar_append_file(t, tmp.file("f.txt").c_str(), "again.txt"));
    ASSERT_TRUE(tar_append_eof(t));
    EXPECT_EQ(tar_get_filter_compression(t), 1);
    // The same handle now turns from writing to reading, back on the first archive.
    ASSERT_TRUE(tar_reset_new(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES, first.c_str()));
    ASSERT_TRUE(tar_header_read(t));
    EXPECT_EQ(std::string(tar_header_get_pathname(t)), "f.txt");
    tar_free(t);
    // GNU tar decompresses both files independently, which shows that each is a whole bzip2 stream
    // and that "again.txt" went to the second one.
    EXPECT_EQ(runCommand({"tar", "-xjOf", first, "f.txt"}).output, "filtered");
    EXPECT_EQ(runCommand({"tar", "-xjOf", second, "again.txt"}).output, "filtered");
    struct stat st{};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // 0600 has no bits for group or others, so a usual umask takes nothing away and the mode can
    // be compared exactly.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
