// Rewriting through a copy: what is kept is kept byte for byte, and a rewrite that fails in
// any way leaves the archive as it was and no file beside it.

#include "TarTestUtil.h"

#include <algorithm>
#include <map>
#include <set>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tartest;

namespace {

// Hidden names are included, since the checks below look for a leftover copy under a name that
// begins with a dot. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // The order of readdir is not defined, and callers compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes the names and appends the items in one rewrite, as the tar models do.
int rewrite(const std::string& archive, int kind, const std::vector<const char*>& drop, const std::vector<Item>& add,
            tar_callback callback = nullptr, int64_t step = TAR_DEFAULT_STEP)
{
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t)
        return 0;
    tar_set_callbackfunc(t, callback);
    tar_set_callbck_step(t, step);
    // From here on a failed step keeps the later ones from running, so the errno of the first
    // failure is what the caller finds; one test reads it after this function returns.
    int ok = tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES) && tar_delete_files(t, drop.data(), int(drop.size()));
    for (const Item& item : add)
        ok = ok && tar_append_file(t, item.disk.c_str(), item.name.c_str());
    ok = ok && tar_append_eof(t);
    // Without the cancel, freeing the handle would be the moment to commit, so a rewrite that
    // failed half way has to be called off first.
    if (!ok)
        tar_set_cancel(t, 1);
    tar_free(t);
    return ok;
}

// The source tree and the archives have folders of their own, so whatever appears beside an
// archive comes from a rewrite.
struct Fixture {
    // This has to stay the first member: the two paths below are made from it while the members
    // are initialised in this order.
    TempFolder tmp;
    std::string src = tmp.file("src");
    std::string folder = tmp.file("archives");
    std::vector<Item> items;
    Fixture()
    {
        ::mkdir(src.c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        items = makeSourceTree(src, true);
    }
    // The path depends on the kind alone, so a further call puts a fresh archive over one that a
    // test has changed. The check inside is a non-fatal one because a fatal one can only stand in
    // a function that returns nothing.
    std::string archive(int kind)
    {
        std::string path = folder + "/a" + extension(kind);
        EXPECT_TRUE(createArchive(path, kind, items));
        return path;
    }
};

_tar* g_cancelHandle = nullptr;
// The callbacks capture nothing and so keep their count in these globals. A test has to set the
// count back to 0 before a run, or calls from an earlier run bring the chosen moment forward.
int g_cancelAt = 0;
int g_calls = 0;
void cancelAtCall(_tar* t, int64_t)
{
    // The count is raised before it is compared: 1 acts at the first call, and 0 is never reached.
    if (++g_calls == g_cancelAt)
        tar_set_cancel(t, 1);
    g_cancelHandle = t;
}

}  // namespace

TEST(Modify, DeleteKeepsEverythingElseInEveryFilter)
{
    Fixture f;
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        SCOPED_TRACE(extension(kind));
        const std::string archive = f.archive(kind);
        ::chmod(archive.c_str(), 0640);
        ::chown(archive.c_str(), 1234, 5678);
        // One of the names lies deeper in the tree, and neither is the target of a hard link, so
        // the remaining entries need no change.
        ASSERT_TRUE(rewrite(archive, kind, {"top/random.bin", "top/sub/nested.txt"}, {}));
        struct stat st{};
        ::stat(archive.c_str(), &st);
        // The archive is replaced by a new file, so its mode and owner survive only if the rewrite
        // carries them over.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // Only root may give a file away, so for other users the chown above had no effect and
        // there is nothing to compare.
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        for (const std::string& name : folderNames(f.folder))
            EXPECT_NE(name[0], '.') << "a copy was left: " << name;
        const std::string dest = f.tmp.file(std::string("x") + std::to_string(kind));
        EXPECT_EQ(extractAll(archive, kind, dest), std::vector<std::string>{});
        std::vector<std::string> expected = treeListing(f.src);
        // The bar closes the name in a listing line, so a longer name that begins the same way is
        // not removed from the expected list.
        std::erase_if(expected, [](const std::string& l) { return l.rfind("top/random.bin|", 0) == 0 || l.rfind("top/sub/nested.txt|", 0) == 0; });
        EXPECT_EQ(treeListing(dest), expected);
        CommandResult peer = runCommand({"tar", tarOption(kind), "-tf", archive});
        EXPECT_EQ(peer.status, 0) << peer.output;
    }
}

TEST(Modify, NamesMissingTwiceOrNone)
{
    Fixture f;
    const std::string archive = f.archive(TAR_FILTER_GZIP);
    const std::string before = readFile(archive);
    // A name that is not in the archive fails the whole rewrite, and the file stays as it was,
    // also in its compressed bytes.
    EXPECT_FALSE(rewrite(archive, TAR_FILTER_GZIP, {"top/not-there"}, {}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(readFile(archive) == before);

    // The same name stored twice goes twice; no names and appends add to what is there.
    const std::string twice = f.folder + "/twice.tar";
    ASSERT_TRUE(createArchive(twice, TAR_FILTER_PLAIN, {{f.src + "/top/text.txt", "same"}, {f.src + "/top/empty", "other"}, {f.src + "/top/text.txt", "same"}}));
    ASSERT_TRUE(rewrite(twice, TAR_FILTER_PLAIN, {"same"}, {}));
    EXPECT_EQ(engineListing(twice, TAR_FILTER_PLAIN), std::vector<std::string>{"other|0|644|0|"});
    // With no names to drop, the rewrite is a plain append: the new entry stands after the kept
    // one, with its size of 1000 bytes.
    ASSERT_TRUE(rewrite(twice, TAR_FILTER_PLAIN, {}, {{f.src + "/top/sub/nested.txt", "added"}}));
    EXPECT_EQ(engineListing(twice, TAR_FILTER_PLAIN), (std::vector<std::string>{"other|0|644|0|", "added|0|644|1000|"}));
}

TEST(Modify, DeletedFileOfHardLinksPassesItsDataOn)
{
    Fixture f;
    const std::string archive = f.archive(TAR_FILTER_PLAIN);
    // The other hard link is stored as a reference to this name, without data of its own, so
    // dropping the entry as it stands would leave the link pointing at nothing.
    ASSERT_TRUE(rewrite(archive, TAR_FILTER_PLAIN, {"top/hard1"}, {}));
    const std::string dest = f.tmp.file("x");
    EXPECT_EQ(extractAll(archive, TAR_FILTER_PLAIN, dest), std::vector<std::string>{});
    // The expected bytes come from the source tree, as the name they were stored under is no
    // longer in the archive.
    EXPECT_EQ(readFile(dest + "/top/hard2"), readFile(f.src + "/top/hard1"));
    CommandResult peer = runCommand({"tar", "-tvf", archive});
    EXPECT_EQ(peer.status, 0) << peer.output;
}

TEST(Modify, CancelAtAnyBlockLeavesTheArchive)
{
    Fixture f;
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_BZIP}) {
        const std::string archive = f.archive(kind);
        const std::string before = readFile(archive);
        // The cancel points grow until one lies beyond the last callback. Small ones fall early in
        // the copy, larger ones in later steps, wherever the work of this archive happens to be by
        // then.
        for (int at : {1, 2, 100, 300, 650, 700, 2000}) {
            g_calls = 0;
            g_cancelAt = at;
            _tar* t = tar_new(archive.c_str(), kind);
            tar_set_callbackfunc(t, cancelAtCall);
            // A short step makes the callbacks frequent enough for the cancel points to fall at
            // different places in the work.
            tar_set_callbck_step(t, 512);
            ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
            const char* names[] = {"top/text.txt"};
            tar_delete_files(t, names, 1);
            // The cancel may have come during the step before, so the flag is looked at before
            // each further step.
            if (!t->cancel.load())
                tar_append_file(t, (f.src + "/top/random.bin").c_str(), "again");
            if (!t->cancel.load())
                tar_append_eof(t);
            // Taken before the handle is freed, as the flag lives in the handle.
            const bool cancelled = t->cancel.load();
            tar_free(t);
            if (cancelled) {
                EXPECT_TRUE(readFile(archive) == before) << "cancel at call " << at;
            }
            // The plain archive of the first pass stays in the folder, so the bzip2 pass finds two
            // files. One more would be a copy left behind.
            EXPECT_EQ(folderNames(f.folder).size(), std::size_t(kind == TAR_FILTER_PLAIN ? 1 : 2)) << at;
            // A run that was not cancelled has changed the archive, so it no longer equals the
            // bytes read before, and a later cancel point would not be reached either.
            if (!cancelled)
                break;
        }
    }
}

TEST(Modify, FailuresLeaveTheArchiveAndNoCopy)
{
    Fixture f;
    const std::string archive = f.archive(TAR_FILTER_GZIP);
    const std::string before = readFile(archive);
    const std::vector<Item> big = {{f.src + "/top/random.bin", "big1"}, {f.src + "/top/random.bin", "big2"}};

    // The file size limit, in a child so that the limit ends with it.
    pid_t child = ::fork();
    // The child leaves through _exit, which runs no destructors, so the temporary folder that the
    // parent still needs is not cleared away. With SIGXFSZ ignored, a write past the limit fails
    // with an error where it would otherwise end the process.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The copy may grow 4096 bytes past the present archive, so the existing data fits but two
        // further copies of the random file do not.
        struct rlimit limit = {rlim_t(before.size() + 4096), rlim_t(before.size() + 4096)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(rewrite(archive, TAR_FILTER_GZIP, {}, big) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 3 is the child's own code for a rewrite that returned failure, as distinct from a success.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(folderNames(f.folder), std::vector<std::string>{"a.tar.gz"});

    // Killed in the middle of the copy.
    child = ::fork();
    // SIGKILL cannot be caught, so no code of the engine runs to clean up. The folder can hold
    // just the archive afterwards only if the unfinished copy never had a name there.
    if (child == 0) {
        g_calls = 0;
        g_cancelAt = 50;
        rewrite(archive, TAR_FILTER_GZIP, {}, big, [](_tar*, int64_t) {
            if (++g_calls == g_cancelAt)
                ::raise(SIGKILL);
        }, 512);
        ::_exit(0);
    }
    ::waitpid(child, &status, 0);
    // Shows that the fiftieth callback was reached, so the checks after it are about an
    // interrupted copy and not about one that had finished.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(folderNames(f.folder), std::vector<std::string>{"a.tar.gz"});

    // A damaged source: the copy stops at the damage and is not committed.
    const std::string plain = f.folder + "/d.tar";
    ASSERT_TRUE(createArchive(plain, TAR_FILTER_PLAIN, f.items));
    std::string bytes = readFile(plain);
    // The first entry takes a single block, so the second header begins at 512 and its checksum
    // field at 512 + 148 = 660.
    bytes[512 + 148] ^= 1;  // the second header
    writeFile(plain, bytes);
    _tar* t = tar_new(plain.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
    // With no names to drop this only copies, and still has to fail when it comes to the damaged
    // header.
    EXPECT_FALSE(tar_delete_files(t, nullptr, 0));
    EXPECT_EQ(errno, EINVAL);
    // Called in spite of the failure, with its result ignored: ending the archive must not turn a
    // broken copy into one that can be committed.
    tar_append_eof(t);
    tar_free(t);  // no cancel: the engine itself refuses to commit
    EXPECT_TRUE(readFile(plain) == bytes);
    ::unlink(plain.c_str());

    // A full file system.
    if (::geteuid() != 0)
        return;
    // Mounting needs root, so the part from here on is left out for other users. The file system
    // holds the archive itself but not the enlarged copy beside it.
    const std::string small = f.tmp.file("small");
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=400k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string onSmall = small + "/a.tar.gz";
    writeFile(onSmall, before);
    EXPECT_FALSE(rewrite(onSmall, TAR_FILTER_GZIP, {"top/text.txt"}, big));
    EXPECT_TRUE(readFile(onSmall) == before);
    EXPECT_EQ(folderNames(small), std::vector<std::string>{"a.tar.gz"});
    ::umount(small.c_str());
}

TEST(Modify, AppendModeAndTheCopysLevel)
{
    Fixture f;
    const std::string archive = f.folder + "/l.tar.gz";
    // The last argument is the compression level. The ninth byte of a gzip file records it, with 2
    // for the slowest and 4 for the fastest, which makes the level visible without unpacking.
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_GZIP, {{f.src + "/top/text.txt", "text"}}, 9));
    EXPECT_EQ(readFile(archive)[8], '\x02') << "gzip's mark of the best level";

    // Append mode copies at once; the caller adds, ends and frees, which commits.
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    // The level has to be set before the reset, because the reset already writes the kept entries
    // into the copy.
    tar_set_filter_compression(t, 1);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_APPEND, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_append_file(t, (f.src + "/top/empty").c_str(), "empty"));
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);
    EXPECT_EQ(readFile(archive)[8], '\x04') << "gzip's mark of the fastest level";
    EXPECT_EQ(engineListing(archive, TAR_FILTER_GZIP), (std::vector<std::string>{"text|0|644|20000|", "empty|0|644|0|"}));

    // A second reset ends an append that added nothing without changing the archive.
    const std::string before = readFile(archive);
    // The copy made by the first reset is given up at the second one. An exact comparison is
    // needed, since a rewritten gzip stream could list the same entries and still be a different
    // file.
    t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_APPEND, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    tar_free(t);
    EXPECT_TRUE(readFile(archive) == before);
    // One that added something commits at the next reset.
    t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_APPEND, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_append_file(t, (f.src + "/top/sub/nested.txt").c_str(), "nested"));
    ASSERT_TRUE(tar_append_eof(t));
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    tar_free(t);
    EXPECT_EQ(engineListing(archive, TAR_FILTER_GZIP).size(), 3u);
}

TEST(Modify, UpdateReplacesEntriesAndCommits)
{
    Fixture f;
    const std::string archive = f.archive(TAR_FILTER_BZIP);
    writeFile(f.tmp.file("new-text"), "replaced");
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_BZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_UPDATE, TAR_OPT_LONG_NAMES));
    // The old entry is dropped and the new one added in one call, and freeing the handle commits,
    // with no separate step to end the archive.
    EXPECT_TRUE(tar_update_file(t, f.tmp.file("new-text").c_str(), "top/text.txt"));
    tar_free(t);
    const std::vector<std::string> listing = engineListing(archive, TAR_FILTER_BZIP);
    // The replacement stands at the end and not in the old place; its size 8 is the length of
    // "replaced".
    EXPECT_EQ(listing.back(), "top/text.txt|0|644|8|");
    // Counting the name shows that the old entry is gone and not merely followed by a newer one.
    EXPECT_EQ(std::count_if(listing.begin(), listing.end(), [](const std::string& l) { return l.rfind("top/text.txt|", 0) == 0; }), 1);
}

TEST(Modify, KeptEntriesAreCarriedAsTheyStand)
{
    // pax records of a kept entry, the 'g' record of a dropped one, a GNU long name.
    TempFolder tmp;
    // 154 characters do not fit the 100 bytes of a header's name field, so the real name stands in
    // the pax record and the header carries just "one".
    const std::string longName = std::string(150, 'n') + ".txt";
    const std::string pax = paxRecord("path", longName) + paxRecord("comment", "kept as written");
    const std::string first = rawHeader("PaxHeaders/one", 'x', octalSize(pax.size())) + blockPadded(pax)
                              + rawHeader("one", '0', octalSize(3)) + blockPadded("one");
    const std::string global = paxRecord("comment", "for every later entry");
    // A global record applies to the entries after it, so it must outlive the entry right behind
    // it, which is the one to be dropped.
    const std::string globalRecord = rawHeader("GlobalHead", 'g', octalSize(global.size())) + blockPadded(global);
    // 600 bytes of data take two blocks, so 1024 bytes and the header have to disappear.
    const std::string dropped = rawHeader("two.txt", '0', octalSize(600)) + blockPadded(std::string(600, '2'));
    // At 130 characters this name needs a GNU long-name record. The header after it holds the
    // first 100, and the full name is lost if the record is not carried along.
    const std::string gnuName = std::string(120, 'l') + "/three.txt";
    const std::string third = rawHeader("././@LongLink", 'L', octalSize(gnuName.size())) + blockPadded(gnuName)
                              + rawHeader(gnuName.substr(0, 100), '0', octalSize(5)) + blockPadded("three");
    const std::string fourth = rawHeader("four.txt", '0', octalSize(0));
    // The kept parts in their old order, then two zero blocks. The source is written with 10240
    // zero bytes, so its padding is not part of what is carried.
    const std::string expected = first + globalRecord + third + fourth + std::string(1024, '\0');
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP}) {
        SCOPED_TRACE(extension(kind));
        const std::string archive = tmp.file(std::string("kept") + extension(kind));
        const std::string plain = tmp.file("kept-plain.tar");
        writeFile(kind == TAR_FILTER_GZIP ? plain : archive, first + globalRecord + dropped + third + fourth + std::string(10240, '\0'));
        // The gzip pass packs the plain bytes with the outside tool, so both kinds start from the
        // same archive.
        if (kind == TAR_FILTER_GZIP) {
            ASSERT_EQ(runCommand({"sh", "-c", "gzip -c '" + plain + "' > '" + archive + "'"}).status, 0);
        }
        _tar* t = tar_new(archive.c_str(), kind);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
        const char* names[] = {"two.txt"};
        ASSERT_TRUE(tar_delete_files(t, names, 1));
        ASSERT_EQ(tar_dropped_entries(t).size(), 1u);
        // The index counts entries from 0 and leaves out the extension records: "one" is 0 and
        // "two.txt" is 1, although five headers come before or with it.
        EXPECT_EQ(tar_dropped_entries(t)[0].index, 1);
        EXPECT_EQ(tar_dropped_entries(t)[0].path, "two.txt");
        ASSERT_TRUE(tar_append_eof(t));
        tar_free(t);
        // The gzip result is unpacked first, because the same entries may be compressed into
        // different bytes.
        const std::string result =
            kind == TAR_FILTER_GZIP ? runCommand({"gzip", "-dc", archive}).output : readFile(archive);
        EXPECT_TRUE(result == expected) << "the kept entries were not carried byte for byte";
        CommandResult peer = runCommand({"tar", tarOption(kind), "-tf", archive});
        EXPECT_EQ(peer.status, 0) << peer.output;
        EXPECT_EQ(peer.output, longName + "\n" + gnuName + "\nfour.txt\n");
    }
}

// Runs of kept entries longer than the part copied at a time arrive whole and in order,
// also where a record of a dropped entry is written between two of them.
TEST(Modify, LongRunsOfKeptEntriesArriveInOrder)
{
    TempFolder tmp;
    auto entry = [](const std::string& name, char fill) {
        // 12 MiB and 100 bytes: the odd 100 forces padding in the last block, so the data takes
        // 24577 blocks.
        const std::size_t size = (std::size_t(12) << 20) + 100;
        // A different fill byte for each entry makes pieces that arrive in the wrong order show up
        // in the comparison.
        return rawHeader(name, '0', octalSize(size)) + blockPadded(std::string(size, fill));
    };
    const std::string global = paxRecord("comment", "for every later entry");
    const std::string globalRecord = rawHeader("GlobalHead", 'g', octalSize(global.size())) + blockPadded(global);
    const std::string head = entry("a", 'a') + entry("b", 'b') + entry("c", 'c');
    const std::string tail = entry("d", 'd') + entry("e", 'e');
    const std::string archive = tmp.file("long.tar");
    // The global record stands directly before the dropped entry, so it has to be written between
    // the long run a, b, c and the run d, e.
    writeFile(archive, head + globalRecord + rawHeader("x", '0', octalSize(3)) + blockPadded("xxx") + tail
                           + std::string(1024, '\0'));
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
    const char* names[] = {"x"};
    ASSERT_TRUE(tar_delete_files(t, names, 1));
    ASSERT_TRUE(tar_append_eof(t));
    // The end is called outright here so that its result can be checked while the handle still
    // exists.
    ASSERT_EQ(tar_modify_end(t, 1), 1);
    tar_free(t);
    EXPECT_TRUE(readFile(archive) == head + globalRecord + tail + std::string(1024, '\0'))
        << "the kept entries were not carried byte for byte";
    CommandResult peer = runCommand({"tar", "-tf", archive});
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(peer.output, "a\nb\nc\nd\ne\n");
}

TEST(Modify, HardLinksNamedByTheCallerPassTheirDataOn)
{
    TempFolder tmp;
    writeFile(tmp.file("data"), sampleBytes(70000, 7, false));
    ::link(tmp.file("data").c_str(), tmp.file("second").c_str());
    const std::string archive = tmp.file("links.tar");
    // Both paths are one inode, so the first name stored gets the data and the other three become
    // links to "data".
    const std::vector<Item> items = {{tmp.file("data"), "data"}, {tmp.file("second"), "link2"},
                                     {tmp.file("data"), "link3"}, {tmp.file("second"), "link4"}};
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN, items));
    ASSERT_EQ(engineListing(archive, TAR_FILTER_PLAIN)[2], "link3|1|644|0|data");
    {
        // The links a new archive makes of its own are told as a copy's are.
        _tar* made = tar_new(tmp.file("made.tar").c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(made, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES));
        ASSERT_TRUE(tar_append_file(made, tmp.file("data").c_str(), "first"));
        ASSERT_TRUE(tar_append_file(made, tmp.file("second").c_str(), "again"));
        // The second path is the same file, so it was stored as a link, and the name it refers to
        // is the one reported.
        EXPECT_EQ(tar_copy_link_targets(made), std::set<std::string>{"first"});
        tar_free(made);
    }

    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
    const char* targets[] = {"data"};
    // The names that links refer to have to be known before the deletion begins, for it is then
    // that the first link to a dropped target must receive the data.
    tar_set_link_targets(t, targets, 1);
    // One is the target that holds the data, the other a plain link to it whose removal needs
    // nothing passed on.
    const char* names[] = {"data", "link4"};
    ASSERT_TRUE(tar_delete_files(t, names, 2));
    ASSERT_EQ(tar_dropped_entries(t).size(), 2u);
    EXPECT_EQ(tar_dropped_entries(t)[0].index, 0);
    EXPECT_EQ(tar_dropped_entries(t)[1].index, 3);
    // "link2" is the first link left, so it takes over the data, and "link3" now refers to it
    // where it named "data" before.
    EXPECT_EQ(tar_copy_link_targets(t), std::set<std::string>{"link2"});
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);
    // The type of "link2" changes from 1 to 0 and its size from 0 to 70000, while "link3" stays a
    // link with a new target.
    EXPECT_EQ(engineListing(archive, TAR_FILTER_PLAIN),
              (std::vector<std::string>{"link2|0|644|70000|", "link3|1|644|0|link2"}));
    const std::string out = tmp.file("out");
    ::mkdir(out.c_str(), 0755);
    CommandResult peer = runCommand({"tar", "-xf", archive, "-C", out});
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_TRUE(readFile(out + "/link3") == readFile(tmp.file("data")));
}

TEST(Modify, AnAppendOrADeleteKilledOrNotLeavesAWholeArchive)
{
    Fixture f;
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP}) {
        for (bool append : {true, false}) {
            const std::vector<const char*> drop = append ? std::vector<const char*>{} : std::vector<const char*>{"top/text.txt"};
            const std::vector<Item> add = append ? std::vector<Item>{{f.src + "/top/random.bin", "added.bin"}} : std::vector<Item>{};
            // 0 is never equal to the count, which starts at 1, so that round runs to its end and
            // checks the finished rewrite.
            for (int killAt : {1, 30, 400, 0}) {
                SCOPED_TRACE(std::string(extension(kind)) + (append ? " append" : " delete") + " killed at call "
                             + std::to_string(killAt));
                // Made anew in each round, since a round that was not killed has changed it.
                const std::string archive = f.archive(kind);
                const std::string before = readFile(archive);
                pid_t child = ::fork();
                if (child == 0) {
                    g_calls = 0;
                    g_cancelAt = killAt;
                    const int ok = rewrite(archive, kind, drop, add, [](_tar*, int64_t) {
                        if (++g_calls == g_cancelAt)
                            ::raise(SIGKILL);
                    }, 512);
                    ::_exit(ok ? 0 : 3);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                // Just the two ends are certain: the first callback always comes and the 0 round
                // is never killed. Whether the calls 30 and 400 are reached depends on the kind
                // and the work.
                if (killAt == 1 || killAt == 0) {
                    EXPECT_EQ(WIFSIGNALED(status), killAt == 1);
                }
                for (const std::string& name : folderNames(f.folder))
                    EXPECT_NE(name[0], '.') << "a copy was left: " << name;
                CommandResult peer = runCommand({"tar", tarOption(kind), "-tf", archive});
                EXPECT_EQ(peer.status, 0) << peer.output;
                // A killed round must leave the old archive bit for bit; one that ended by itself
                // goes on to the checks of the new contents.
                if (WIFSIGNALED(status)) {
                    EXPECT_TRUE(readFile(archive) == before);
                    continue;
                }
                ASSERT_EQ(WEXITSTATUS(status), 0);
                // The left side is true when the name is gone. An append must keep it, and a
                // delete must have removed it, so the two values have to differ.
                EXPECT_NE(peer.output.find("top/text.txt") == std::string::npos, append);
                EXPECT_EQ(peer.output.find("added.bin") != std::string::npos, append);
            }
        }
    }
}

namespace {

struct Placed {
    // Keyed by path, so of two entries with the same name the later place is the one that remains.
    std::map<std::string, tar_entry_place> entries;
    int64_t end = 0;  // where the end blocks begin
};

// Every entry's place, as a listing finds them.
Placed placesOf(const std::string& archive)
{
    Placed placed;
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    EXPECT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    for (int64_t index = 0; tar_header_read(t) == 1; ++index) {
        tar_entry_place place;
        // The start is that of the entry as a whole, with its long-name records where it has them,
        // so cutting from start to end leaves none of them behind.
        place.start = t->entry_start;
        // The data left is counted in blocks right after the header: 600 bytes are 2 blocks, so
        // the entry ends 1024 bytes after its header. The overall end is overwritten by each entry
        // and so stays at the last one; an archive without entries leaves it 0.
        place.end = placed.end = t->header_end + t->data_left * 512;
        place.index = index;
        placed.entries[tar_header_get_pathname(t)] = place;
    }
    tar_free(t);
    return placed;
}

// Deletes by place, falling back to names as the tar model does: the by-place result.
int deleteAt(const std::string& archive, std::vector<tar_entry_place> places, int64_t end,
             const std::vector<const char*>* linkTargets, std::vector<std::string>* paths,
             tar_callback callback = nullptr)
{
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    tar_set_callbackfunc(t, callback);
    tar_set_callbck_step(t, 512);
    EXPECT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
    // Known to be none is an empty list, not a null one.
    static const char* const none[] = {nullptr};
    // A null list leaves the targets unknown, and the setter is not called. An empty vector may
    // give a null pointer, so the static array stands in for it to say that there are none.
    if (linkTargets)
        tar_set_link_targets(t, linkTargets->empty() ? none : linkTargets->data(), int(linkTargets->size()));
    std::vector<const char*> names;
    // Both lists point into the caller's strings, which have to stay in place until the handle is
    // freed. There must be at least as many paths as places.
    for (std::size_t i = 0; i < places.size(); ++i)
        names.push_back(places[i].path = (*paths)[i].c_str());
    EXPECT_TRUE(tar_modify_start(t));
    // 1 means that the copy was made by place, -1 that it has to be done by name, and 0 that it
    // failed, in which case names are not tried.
    int result = tar_delete_at(t, places.data(), places.size(), end);
    // Kept before the work by name and the freeing of the handle, which may set errno to something
    // else, and put back for the caller.
    const int error = errno;
    const bool done = result == 1 || (result == -1 && tar_modify(t, names.data(), nullptr, int(names.size())));
    if (!done || !tar_append_eof(t))
        tar_set_cancel(t, 1);
    tar_free(t);
    errno = error;
    return result;
}

}  // namespace

TEST(Modify, DeleteByPlaceCopiesTheRestAsItStandsOrLeavesTheWorkToNames)
{
    Fixture f;
    const std::string longName = "top/" + std::string(120, 'f') + "/file-with-a-long-path.txt";
    const std::vector<const char*> noLinks;
    const std::vector<const char*> hardTarget{"top/hard1"};
    struct Case {
        const char* what;
        std::vector<std::string> drop;
        const std::vector<const char*>* links;
        // Makes a place that no longer fits the archive: 512 moves the start past the entry's
        // first block.
        int64_t nudge;  // moves the first place by this many bytes
        int expected;
    };
    // Expected is 1 where the ranges can be cut out as they are, and -1 where a link needs new
    // data, the links are unknown or a place is wrong.
    const std::vector<Case> cases = {
        {"one entry", {"top/text.txt"}, &noLinks, 0, 1},
        {"an entry with long-name records, and the last one", {longName, "top/fifo"}, &noLinks, 0, 1},
        {"nothing", {}, &noLinks, 0, 1},
        {"a target of hard links", {"top/hard1"}, &hardTarget, 0, -1},
        {"links not known", {"top/text.txt"}, nullptr, 0, -1},
        {"a place one block off", {"top/random.bin"}, &noLinks, 512, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = f.folder + "/p.tar";
        ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN, f.items));
        const std::string before = readFile(archive);
        const Placed placed = placesOf(archive);
        std::vector<tar_entry_place> places;
        std::vector<std::string> paths = c.drop;
        for (const std::string& name : c.drop)
            places.push_back(placed.entries.at(name));
        // Only the start moves; the end stays right, so the mistake has to be noticed from what
        // stands at the start.
        if (!places.empty())
            places[0].start += c.nudge;
        const int result = deleteAt(archive, places, placed.end, c.links, &paths);
        EXPECT_EQ(result, c.expected);
        if (result == -1) {
            EXPECT_EQ(errno, ESTALE);
        }
        // Either way the entries are gone and everything else is as it was.
        const std::string after = readFile(archive);
        if (result == 1) {
            std::string expected = before.substr(0, std::size_t(placed.end));
            // Cut from the back, so that removing a range does not move the ones still to be cut.
            // This needs the names of a case to be listed in archive order.
            for (auto place = places.rbegin(); place != places.rend(); ++place)
                expected.erase(std::size_t(place->start), std::size_t(place->end - place->start));
            const std::size_t kept = expected.size();
            // At least two zero blocks have to follow the kept entries, and the check below allows
            // nothing but zeros after them.
            ASSERT_GE(after.size(), kept + 1024);
            EXPECT_TRUE(after.compare(0, kept, expected, 0, kept) == 0) << "kept bytes differ";
            EXPECT_EQ(after.find_first_not_of('\0', kept), std::string::npos);
        }
        const std::string dest = f.tmp.file("px");
        // The shell takes the archive as $0 and the folder as $1, which keeps the paths out of the
        // command text. The folder is emptied first because the cases share it.
        CommandResult peer = runCommand({"sh", "-c", "rm -rf \"$1\" && mkdir \"$1\" && tar -xf \"$0\" -C \"$1\"", archive, dest});
        EXPECT_EQ(peer.status, 0) << peer.output;
        std::vector<std::string> expected = treeListing(f.src);
        // The same check serves both outcomes: after -1 the fallback by name must have removed the
        // same entries.
        std::erase_if(expected, [&](const std::string& line) {
            for (const std::string& name : c.drop)
                if (line.rfind(name + "|", 0) == 0)
                    return true;
            return false;
        });
        // A dropped target's data goes to the link that named it.
        EXPECT_EQ(treeListing(dest), expected);
        for (const std::string& name : folderNames(f.folder))
            EXPECT_NE(name[0], '.') << "a copy was left: " << name;
    }
}

TEST(Modify, DeleteByPlaceRefusesWhatItCannotCopyAsItStands)
{
    TempFolder tmp;
    writeFile(tmp.file("a"), "first");
    writeFile(tmp.file("b"), "second");
    // A 'g' record belongs to the entry after it but holds for every later one.
    const std::string global = tmp.file("g.tar");
    // The pax option makes GNU tar write a global record at the front, which falls into the range
    // of the first entry, "a".
    ASSERT_EQ(runCommand({"tar", "--format=pax", "--pax-option=comment=kept", "-C", tmp.path(), "-cf", global, "a", "b"}).status, 0);
    const Placed placed = placesOf(global);
    const std::vector<const char*> noLinks;
    std::vector<std::string> paths{"a"};
    // Cutting out that range would take the record from "b" as well, so the work is left to names,
    // which still removes "a".
    EXPECT_EQ(deleteAt(global, {placed.entries.at("a")}, placed.end, &noLinks, &paths), -1);
    CommandResult peer = runCommand({"tar", "-tf", global});
    EXPECT_EQ(peer.output, "b\n");

    // Data where the end blocks should be: the archive changed since it was listed.
    const std::string grown = tmp.file("grown.tar");
    ASSERT_EQ(runCommand({"tar", "-C", tmp.path(), "-cf", grown, "a", "b"}).status, 0);
    // The places are taken before the next command appends to the archive, so the end recorded
    // here now falls on the header of the added entry.
    const Placed listed = placesOf(grown);
    ASSERT_EQ(runCommand({"tar", "-C", tmp.path(), "-rf", grown, "a"}).status, 0);
    paths = {"b"};
    EXPECT_EQ(deleteAt(grown, {listed.entries.at("b")}, listed.end, &noLinks, &paths), -1);
    // The first "a" and the added one are both there: the fallback read the archive as it is now,
    // and only "b" was dropped.
    EXPECT_EQ(runCommand({"tar", "-tf", grown}).output, "a\na\n");
}

// Archives joined with `cat`, the first written in records of 1.5 MB (GNU tar -b 3000), so that
// the second begins far past the first's end blocks, where GNU tar -i still finds it: a rewrite
// reads all that follows the end before it commits, and refuses, by name or by place, in every
// filter, leaving the file as it was. So does junk joined after it: other data, which the copy
// would lose too.
TEST(Modify, AnArchiveJoinedFarPastTheEndIsNeverDropped)
{
    TempFolder tmp;
    writeFile(tmp.file("a.txt"), "first\n");
    writeFile(tmp.file("b.txt"), "second\n");
    ASSERT_EQ(runCommand({"tar", "-b", "3000", "-cf", "first.tar", "a.txt"}, tmp.path()).status, 0);
    ASSERT_EQ(runCommand({"tar", "-cf", "second.tar", "b.txt"}, tmp.path()).status, 0);
    const std::string first = readFile(tmp.file("first.tar"));
    // 3000 blocks of 512 bytes are 1536000 bytes, nearly all of them zeros after the one small
    // entry; the second archive begins behind them.
    ASSERT_EQ(first.size(), 3000u * 512);
    const std::string joined = first + readFile(tmp.file("second.tar"));
    writeFile(tmp.file("joined.tar"), joined);
    writeFile(tmp.file("junk.tar"), first + std::string(2048, 'j'));
    keepAsSeed("joined-far-past-the-end.tar", joined);
    // For the extraction target: plain, copied as an edit copies it.
    keepAsSeed("x-copied-joined-far-past-the-end", '\x08' + joined);
    EXPECT_EQ(lines(runCommand({"tar", "-itf", tmp.file("joined.tar")}).output), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Indexed by the filter kind, so the order has to follow the values of the filter constants.
    const char* const compressors[] = {"cat", "gzip -c", "bzip2 -c", "compress -c"};
    for (const int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        for (const std::string shape : {"joined", "junk"}) {
            SCOPED_TRACE(shape + extension(kind));
            const std::string archive = tmp.file("k-" + shape + extension(kind));
            ASSERT_EQ(runCommand({"sh", "-c", std::string(compressors[kind]) + " < " + shape + ".tar > \"$0\"", archive},
                                 tmp.path()).status,
                      0);
            const std::string before = readFile(archive);
            _tar* t = tar_new(archive.c_str(), kind);
            ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
            const char* name = "a.txt";
            const int deleted = tar_delete_files(t, &name, 1);
            // The two flags tell a further archive from other data, and they are already set when
            // the deletion returns, before the end is written.
            EXPECT_EQ(t->joined_after_end, shape == "joined");
            EXPECT_EQ(t->data_after_end, shape == "junk");
            // If the deletion wrongly succeeded, the rewrite would be carried through here, and
            // the comparison below would show the loss.
            if (deleted && tar_append_eof(t)) {
                tar_free(t);
            } else {
                tar_set_cancel(t, 1);
                tar_free(t);
            }
            EXPECT_EQ(deleted, 0);
            EXPECT_EQ(readFile(archive), before);
        }
    }
    // By place the copy would stop where the end blocks begin: the work is left to names, which
    // refuse.
    const Placed placed = placesOf(tmp.file("joined.tar"));
    const std::vector<const char*> noLinks;
    std::vector<std::string> paths{"a.txt"};
    // Both ways refuse: -1 is the answer by place, and the attempt by name that follows fails as
    // well, so the handle is cancelled and the file keeps its bytes.
    EXPECT_EQ(deleteAt(tmp.file("joined.tar"), {placed.entries.at("a.txt")}, placed.end, &noLinks, &paths), -1);
    EXPECT_EQ(readFile(tmp.file("joined.tar")), joined);
}

TEST(Modify, ADeleteByPlaceKilledOrOnAFullDiskLeavesTheArchive)
{
    Fixture f;
    const std::string archive = f.folder + "/k.tar";
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN, f.items));
    const std::string before = readFile(archive);
    const Placed placed = placesOf(archive);
    pid_t child = ::fork();
    if (child == 0) {
        const std::vector<const char*> noLinks;
        std::vector<std::string> paths{"top/text.txt"};
        // The first callback kills the child, so a child that ended by a signal also proves that
        // the copy by place calls back at all.
        deleteAt(archive, {placed.entries.at("top/text.txt")}, placed.end, &noLinks, &paths,
                 [](_tar*, int64_t) { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(folderNames(f.folder), std::vector<std::string>{"k.tar"});
    EXPECT_EQ(runCommand({"tar", "-tf", archive}).status, 0);

    // Room for the archive but not for its copy.
    if (::geteuid() != 0)
        return;
    const std::string small = f.tmp.file("small");
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=500k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string onSmall = small + "/k.tar";
    writeFile(onSmall, before);
    const Placed onSmallPlaced = placesOf(onSmall);
    const std::vector<const char*> noLinks;
    std::vector<std::string> paths{"top/text.txt"};
    // 0 and not -1: a full disk is a failure of the copy itself, and repeating the work by name
    // would need the same room again.
    EXPECT_EQ(deleteAt(onSmall, {onSmallPlaced.entries.at("top/text.txt")}, onSmallPlaced.end, &noLinks, &paths), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(readFile(onSmall) == before);
    EXPECT_EQ(folderNames(small), std::vector<std::string>{"k.tar"});
    ::umount(small.c_str());
}

TEST(Modify, RewritesOneAfterAnotherFindTheSpaceOfTheArchiveTheyReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a tmpfs of its own";
    Fixture f;
    const std::string built = f.folder + "/r.tar";
    ASSERT_TRUE(createArchive(built, TAR_FILTER_PLAIN, f.items));
    const std::string bytes = readFile(built);
    // Room for the archive and one copy, not for two: the replaced archive must be freed
    // before the next rewrite copies.
    const std::string small = f.tmp.file("small");
    ::mkdir(small.c_str(), 0755);
    // Two archives and 48 KiB to spare, in whole KiB: for 300000 bytes that is (600000 + 49152) /
    // 1024, so 633k. A replaced archive that was still held open would take the room of the next
    // copy.
    const std::string size = "size=" + std::to_string((2 * bytes.size() + 48 * 1024) / 1024) + "k";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string archive = small + "/r.tar";
    writeFile(archive, bytes);
    const Item added{f.src + "/top/sub/nested.txt", "again/nested.txt"};
    // Three rewrites in a row, by name, by appending and by place, so the space has to be given
    // back after each way of writing the copy.
    EXPECT_EQ(rewrite(archive, TAR_FILTER_PLAIN, {"top/text.txt"}, {}), 1) << std::strerror(errno);
    EXPECT_EQ(rewrite(archive, TAR_FILTER_PLAIN, {}, {added}), 1) << std::strerror(errno);
    // Taken only now, because the two rewrites before have moved the entries and the end.
    const Placed placed = placesOf(archive);
    const std::vector<const char*> noLinks;
    std::vector<std::string> paths{"top/empty"};
    EXPECT_EQ(deleteAt(archive, {placed.entries.at("top/empty")}, placed.end, &noLinks, &paths), 1) << std::strerror(errno);
    CommandResult listed = runCommand({"tar", "-tf", archive});
    EXPECT_EQ(listed.status, 0) << listed.output;
    // The line break closes the name, so a longer name that begins the same way is not taken for
    // it.
    EXPECT_EQ(listed.output.find("top/text.txt\n"), std::string::npos);
    EXPECT_EQ(listed.output.find("top/empty\n"), std::string::npos);
    EXPECT_NE(listed.output.find("again/nested.txt\n"), std::string::npos);
    EXPECT_EQ(folderNames(small), std::vector<std::string>{"r.tar"});
    ::umount2(small.c_str(), MNT_DETACH);
}
