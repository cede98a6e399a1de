// Removing, renaming, copying, replacing and appending leave archives the peers accept,
// every untouched entry byte-identical, and a failed edit leaves the original file as it was.

#include "ZipTestUtil.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <sys/file.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace ziptest;

namespace {

// Five entries by zip (stored and deflated), to edit.
std::string makeBase(const TempFolder& tmp)
{
    // The sizes and the argument order of the zip call matter to the tests below: they address
    // entries by index, a.txt 0, b.bin 1, c.txt 2, d.txt 3 and e.bin 4, and several rely on b.bin
    // and e.bin not compressing.
    writeFile(tmp.file("a.txt"), sampleBytes(30000, 51, true));
    writeFile(tmp.file("b.bin"), sampleBytes(20000, 52, false));
    writeFile(tmp.file("c.txt"), sampleBytes(50000, 53, true));
    writeFile(tmp.file("d.txt"), "tiny");
    writeFile(tmp.file("e.bin"), sampleBytes(10000, 54, false));
    // zip runs inside the folder, so the names are stored without a path, and -X leaves out the
    // extra file attributes. The files stay in the folder, since tests add them again later.
    EXPECT_EQ(runCommand({"zip", "-q", "-X", "base.zip", "a.txt", "b.bin", "c.txt", "d.txt", "e.bin"}, tmp.path()).status, 0);
    // The bytes are returned so that each case can start from a fresh copy and a failed edit can
    // be compared with them.
    return readFile(tmp.file("base.zip"));
}

// Turns a listing into a set of its entry lines, so that comparisons ignore the order of the
// entries. The first line does not describe an entry and is dropped; the listing must therefore
// hold at least one line.
std::set<std::string> entriesOf(const std::vector<std::string>& listing)
{
    return std::set<std::string>(listing.begin() + 1, listing.end());
}

// Copies the entries of source at indexes, then its first entry again under another name.
void copyInto(CZipArchive& target, CZipArchive& source, std::initializer_list<ZIP_INDEX_TYPE> indexes,
              const char* renamedFirst)
{
    CZipArray<ZIP_INDEX_TYPE> list;
    for (ZIP_INDEX_TYPE index : indexes)
        list.Add(index);
    EXPECT_TRUE(target.GetFromArchive(source, list, true));
    // The second copy takes index 0 of the source whatever the list held, so the target ends up
    // with one entry more than the list: {1, 0} gives three.
    EXPECT_TRUE(target.GetFromArchive(source, 0, renamedFirst));
}

}  // namespace

// Each case edits its own copy of the base archive and is then judged by the listing: lines that
// should be untouched must come back exactly, new names must be present and the number of entries
// must fit.
TEST(Edit, ChangesLeaveOtherEntriesByteIdentical)
{
    TempFolder tmp;
    std::string base = makeBase(tmp);
    writeFile(tmp.file("other.zip"), "");
    {
        CZipArchive other;
        other.Open(tmp.file("other.zip").c_str(), CZipArchive::zipCreate);
        CZipMemFile memory;
        memory.Write("copied entry", 12);
        other.AddNewFile(memory, "copied.txt");
        // The password is set between the two additions, so copied.txt goes in without encryption
        // and secret.txt with it. A copy from this archive then meets both kinds.
        other.SetPassword("pw");
        CZipMemFile secret;
        std::string content = sampleBytes(9000, 55, true);
        secret.Write(content.data(), unsigned(content.size()));
        other.AddNewFile(secret, "secret.txt");
        other.Close();
    }
    std::vector<std::string> before = pythonListing(tmp.file("base.zip"));
    struct Case {
        const char* what;
        std::function<void(CZipArchive&)> edit;
        std::vector<std::string> gone;   // names no longer there unchanged
        std::vector<std::string> added;  // names that appear
        // Entries expected after the edit, counted from the five of the base archive.
        std::size_t count;
    } cases[] = {
        {"remove the first", [](CZipArchive& z) { EXPECT_TRUE(z.RemoveFile(0)); }, {"a.txt"}, {}, 4},
        {"remove two in the middle",
         [](CZipArchive& z) {
             // The list is out of order and names index 3 twice. Only entries 1 and 3 may go, so 5
             // - 2 = 3 are left; taking the second 3 as a further removal would cost another
             // entry.
             CZipArray<ZIP_INDEX_TYPE> list;
             list.Add(3);
             list.Add(1);
             list.Add(3);
             EXPECT_TRUE(z.RemoveFiles(list));
         },
         {"b.bin", "d.txt"},
         {},
         3},
        {"remove the last", [](CZipArchive& z) { EXPECT_TRUE(z.RemoveFile(4)); }, {"e.bin"}, {}, 4},
        {"rename longer", [](CZipArchive& z) { EXPECT_TRUE(z.RenameFile(1, "a much longer name.bin")); }, {"b.bin"},
         {"a much longer name.bin"}, 5},
        {"rename shorter", [](CZipArchive& z) { EXPECT_TRUE(z.RenameFile(2, "c")); }, {"c.txt"}, {"c"}, 5},
        {"rename same length", [](CZipArchive& z) { EXPECT_TRUE(z.RenameFile(0, "z.txt")); }, {"a.txt"}, {"z.txt"}, 5},
        {"append a file",
         [&](CZipArchive& z) { EXPECT_TRUE(z.AddNewFile(tmp.file("a.txt").c_str(), "new/a.txt", 6)); },
         {},
         {"new/a.txt"},
         6},
        {"replace stored",
         [&](CZipArchive& z) {
             // The new data is stored, 10000 bytes in place of the 20000 of b.bin, so the entries
             // behind it have to move towards the start. The name stays the same, which is why
             // b.bin is listed both as gone (its old line) and as added (its name).
             CZipAddNewFileInfo info(tmp.file("e.bin").c_str(), "b.bin");
             info.m_iComprLevel = 0;
             info.m_uReplaceIndex = 1;
             EXPECT_TRUE(z.AddNewFile(info));
         },
         {"b.bin"},
         {"b.bin"},
         5},
        {"replace compressed",
         [&](CZipArchive& z) {
             // The same with compressed data, whose final size is known only once it has been
             // packed: a.txt takes the place of c.txt at index 2, and d.txt and e.bin behind it
             // must survive the move.
             CZipAddNewFileInfo info(tmp.file("a.txt").c_str(), "c.txt");
             info.m_uReplaceIndex = 2;
             EXPECT_TRUE(z.AddNewFile(info));
         },
         {"c.txt"},
         {"c.txt"},
         5},
        {"copy from another archive",
         [&](CZipArchive& z) {
             CZipArchive other;
             other.Open(tmp.file("other.zip").c_str(), CZipArchive::zipOpenReadOnly);
             // Takes secret.txt and copied.txt in reverse order, then copied.txt again under a new
             // name: 5 + 3 = 8 entries. The encrypted one is copied without setting a password on
             // either archive here.
             copyInto(z, other, {1, 0}, "renamed copy.txt");
             other.Close();
         },
         {},
         {"copied.txt", "secret.txt", "renamed copy.txt"},
         8},
    };
    // Paths are collected so that one call can list all the results after the loop; listing k
    // belongs to case k.
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        paths.push_back(tmp.file("edit" + std::to_string(k) + ".zip"));
        writeFile(paths.back(), base);
        CZipArchive zip;
        zip.Open(paths.back().c_str(), CZipArchive::zipOpen);
        cases[k].edit(zip);
        zip.Close();
        // The password is given in each case, though only the copy from the other archive brings
        // in an entry that needs it. The archive has to be closed before the peers read it.
        EXPECT_TRUE(peerAccepts({"unzip", "-tq", "-P", "pw", paths.back()}));
        EXPECT_TRUE(peerAccepts({"7z", "t", "-ppw", paths.back()}));
    }
    auto listings = pythonListings(paths);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::vector<std::string>& after = listings[k];
        std::set<std::string> expected;
        // What must survive is each earlier line whose name, the part before the first '|', is not
        // in gone.
        for (const std::string& line : entriesOf(before)) {
            std::string name = line.substr(0, line.find('|'));
            if (std::find(c.gone.begin(), c.gone.end(), name) == c.gone.end())
                expected.insert(line);
        }
        // Whole lines are compared, not just names: an entry that kept its name but changed in
        // anything the listing shows does not count as unchanged.
        std::set<std::string> unchanged;
        std::set<std::string> names;
        for (const std::string& line : entriesOf(after)) {
            names.insert(line.substr(0, line.find('|')));
            if (entriesOf(before).count(line))
                unchanged.insert(line);
        }
        // Equality checks both directions: a lost or altered entry is missing from unchanged, and
        // an entry that should have gone but is still there as before is one too many.
        EXPECT_EQ(unchanged, expected);
        for (const std::string& name : c.added)
            EXPECT_TRUE(names.count(name)) << name;
        // One more than the count for the first line of the listing, which entriesOf skips. This
        // catches stray entries that the checks by name would let pass.
        EXPECT_EQ(after.size(), c.count + 1);
    }
}

TEST(Edit, RemovingEverythingKeepsOnlyWhatStoodBefore)
{
    TempFolder tmp;
    std::string base = makeBase(tmp);
    std::string path = tmp.file("all.zip");
    // The stub is put in front without adjusting the offsets in the archive, so the library has to
    // find out by itself how many bytes come before it: 8, the length of "SFX stub".
    writeFile(path, "SFX stub" + base);
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpen);
    EXPECT_EQ(zip.m_storage.m_uBytesBeforeZip, 8u);
    CZipArray<ZIP_INDEX_TYPE> bad;
    // Index 5 is one past the last entry. The call has to refuse the list and leave the archive
    // usable, since all five entries are removed right after it.
    bad.Add(5);
    EXPECT_FALSE(zip.RemoveFiles(bad));
    CZipArray<ZIP_INDEX_TYPE> all;
    for (ZIP_INDEX_TYPE i = 0; i < 5; ++i)
        all.Add(i);
    EXPECT_TRUE(zip.RemoveFiles(all));
    EXPECT_EQ(zip.GetCount(), 0u);
    zip.Close();
    std::string after = readFile(path);
    EXPECT_EQ(after.substr(0, 8), "SFX stub");
    // What is left is the 8 byte stub and the end of central directory record, which takes 22
    // bytes when it has no comment.
    EXPECT_EQ(after.size(), 8u + 22u);
}

// The same comparison as for the plain archive, but with offsets that do not count the stub: an
// edit that mixes up positions in the file and positions in the archive would damage the stub or
// the entries.
TEST(Edit, EditsBehindLeadingBytesKeepThemAndEveryOtherEntry)
{
    TempFolder tmp;
    const std::string stub = "SFX stub";
    const std::string base = stub + makeBase(tmp);
    writeFile(tmp.file("stub.zip"), base);
    std::vector<std::string> before = pythonListing(tmp.file("stub.zip"));
    // Checks the result of the removal too, so the cases need only name the indexes.
    auto remove = [](CZipArchive& z, std::vector<ZIP_INDEX_TYPE> indexes) {
        CZipArray<ZIP_INDEX_TYPE> list;
        for (ZIP_INDEX_TYPE i : indexes)
            list.Add(i);
        EXPECT_TRUE(z.RemoveFiles(list));
    };
    struct Case {
        const char* what;
        std::function<void(CZipArchive&)> edit;
        std::vector<std::string> gone;
        std::size_t count;
    } cases[] = {
        {"remove the first", [&](CZipArchive& z) { remove(z, {0}); }, {"a.txt"}, 4},
        {"remove two in the middle", [&](CZipArchive& z) { remove(z, {1, 3}); }, {"b.bin", "d.txt"}, 3},
        {"remove the last two", [&](CZipArchive& z) { remove(z, {3, 4}); }, {"d.txt", "e.bin"}, 3},
        {"rename longer", [](CZipArchive& z) { EXPECT_TRUE(z.RenameFile(2, "a longer name.txt")); }, {"c.txt"}, 5},
        // The second edit goes on within the copy; after a flush the next one starts anew.
        {"rename, remove, flush, remove",
         [&](CZipArchive& z) {
             // Indexes follow the edits before them. After the rename and the removal of e.bin the
             // archive holds a, b.bin, c.txt and d.txt, so index 1 after the flush is b.bin. Three
             // entries remain, of which only c.txt and d.txt have their old lines.
             EXPECT_TRUE(z.RenameFile(0, "a"));
             remove(z, {4});
             z.Flush();
             remove(z, {1});
         },
         {"a.txt", "b.bin", "e.bin"},
         3},
    };
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        paths.push_back(tmp.file("stub" + std::to_string(k) + ".zip"));
        writeFile(paths.back(), base);
        CZipArchive zip;
        // Copies in many small steps that start anywhere.
        zip.SetAdvanced(65536, 1000, 32768);
        zip.Open(paths.back().c_str(), CZipArchive::zipOpen);
        cases[k].edit(zip);
        zip.Close();
        EXPECT_EQ(readFile(paths.back()).substr(0, stub.size()), stub);
        // unzip warns about the extra bytes at the beginning and then does not exit with 0,
        // although the entries are sound. The test therefore looks for its closing message and not
        // at the status.
        auto tested = runCommand({"unzip", "-tq", paths.back()});
        EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    }
    auto listings = pythonListings(paths);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        std::set<std::string> expected;
        for (const std::string& line : entriesOf(before)) {
            const std::vector<std::string>& gone = cases[k].gone;
            if (std::find(gone.begin(), gone.end(), line.substr(0, line.find('|'))) == gone.end())
                expected.insert(line);
        }
        std::set<std::string> unchanged;
        for (const std::string& line : entriesOf(listings[k])) {
            if (entriesOf(before).count(line))
                unchanged.insert(line);
        }
        // The renamed entries do not appear on either side: their old names are in gone, and their
        // new lines match none from before.
        EXPECT_EQ(unchanged, expected);
        EXPECT_EQ(listings[k].size(), cases[k].count + 1);
    }
}

TEST(Edit, MovesFollowTheChangedSizes)
{
    TempFolder tmp;
    makeBase(tmp);
    std::string path = tmp.file("base.zip");
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpen);
    // Both offsets are taken before any edit. Their difference is the whole length of the second
    // entry, header included, and stays valid when both move by the same amount.
    ZIP_SIZE_TYPE second = zip.GetFileInfo(1)->m_uOffset;
    ZIP_SIZE_TYPE third = zip.GetFileInfo(2)->m_uOffset;
    // The name is part of the local header, so going from 5 to 7 characters pushes each later
    // entry back by 2 bytes.
    EXPECT_TRUE(zip.RenameFile(0, "abc.txt"));
    EXPECT_EQ(zip.GetFileInfo(1)->m_uOffset, second + 2);
    // Renaming to the name the entry already has counts as success.
    EXPECT_TRUE(zip.RenameFile(0, "abc.txt"));
    EXPECT_TRUE(zip.RemoveFile(0));
    // With the first entry gone, the former second one starts the archive at 0, and the former
    // third one follows directly behind it, at the length of that second entry.
    EXPECT_EQ(zip.GetFileInfo(0)->m_uOffset, 0u);
    EXPECT_EQ(zip.GetFileInfo(1)->m_uOffset, third - second);
    // An archive may not be its own source: the call answers false, and the archive can still be
    // edited and closed.
    EXPECT_FALSE(zip.GetFromArchive(zip, 0));
    EXPECT_TRUE(zip.ShiftData(0));
    CZipMemFile empty;
    empty.Write("", 0);
    zip.Close();
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));
}

TEST(Edit, PrependedDataKeepsTheArchiveReadable)
{
    TempFolder tmp;
    makeBase(tmp);
    // The script ends with exit 0, so the shell stops there and does not try to read the archive
    // behind it as commands.
    writeFile(tmp.file("stub.sh"), "#!/bin/sh\necho stub\nexit 0\n");
    CZipArchive zip;
    zip.Open(tmp.file("base.zip").c_str(), CZipArchive::zipOpen);
    // The second argument becomes the new extension: base.zip turns into base.run. The call also
    // closes the archive, so the object can be opened again below under the new path.
    ASSERT_TRUE(zip.PrependData(tmp.file("stub.sh").c_str(), "run"));
    EXPECT_TRUE(zip.IsClosed());
    std::string renamed = tmp.file("base.run");
    EXPECT_EQ(readFile(renamed).substr(0, 9), "#!/bin/sh");
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", renamed}));
    // Runs the file itself. That works only if it was made executable and the script really stands
    // at its very start.
    EXPECT_TRUE(peerAccepts({renamed}));
    zip.Open(renamed.c_str(), CZipArchive::zipOpenReadOnly);
    // Entry 3 is d.txt; reading it through the library shows that offsets are still resolved
    // behind the script.
    EXPECT_EQ(readEntry(zip, 3), "tiny");
    zip.Close();
}

TEST(Edit, TraditionallyEncryptedEntriesSurviveRemovals)
{
    TempFolder tmp;
    makeBase(tmp);
    // 7z checks these passwords against the CRC, not the time: copies must keep that.
    std::string path = tmp.file("enc.zip");
    ASSERT_EQ(runCommand({"7z", "a", "-tzip", "-bd", "-ppw", "-mem=ZipCrypto", path, "a.txt", "b.bin", "c.txt"}, tmp.path()).status, 0);
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpen);
    // Removing b.bin from the middle makes c.txt move, so one encrypted entry stays in place and
    // another is shifted.
    EXPECT_TRUE(zip.RemoveFile(1));
    CZipArchive copy;
    copy.Open(tmp.file("copy.zip").c_str(), CZipArchive::zipCreate);
    CZipArray<ZIP_INDEX_TYPE> all;
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
        all.Add(i);
    // The copy is made from the archive while its own edit is still open, so entries are read at
    // their positions after the removal. Both results are tested with the password afterwards.
    EXPECT_TRUE(copy.GetFromArchive(zip, all, true));
    copy.Close();
    zip.Close();
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", "-P", "pw", path}));
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", "-P", "pw", tmp.file("copy.zip")}));
}

// An AES entry under 20 bytes stores no CRC (its record says version 2): a
// copy, as renaming or deleting from a split archive makes, must say so too,
// or peers check a CRC of 0 and call the password wrong.
TEST(Edit, AesEntriesKeepTheirVersionWhenCopied)
{
    TempFolder tmp;
    const std::string path = tmp.file("aes.zip");
    {
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipCreate);
        ASSERT_TRUE(zip.SetEncryptionMethod(encWinZipAes256));
        ASSERT_TRUE(zip.SetPassword("pw"));
        // One entry on each side of the limit: "tiny" has 4 bytes, under 20, and the other 5000.
        for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"small.txt", "tiny"},
                                          {"large.txt", sampleBytes(5000, 55, true)}}) {
            CZipMemFile file;
            file.Write(bytes.data(), bytes.size());
            ASSERT_TRUE(zip.AddNewFile(file, name));
        }
        zip.Close();
    }
    // The source is tested first, so that a failure further down can be put down to the copying.
    EXPECT_TRUE(peerAccepts({"7z", "t", "-ppw", path}));
    CZipArchive source;
    source.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
    const std::string copied = tmp.file("copy.zip");
    CZipArchive copy;
    copy.Open(copied.c_str(), CZipArchive::zipCreate);
    copyInto(copy, source, {0, 1}, "renamed small.txt");
    copy.Close();
    source.Close();
    EXPECT_TRUE(peerAccepts({"7z", "t", "-ppw", copied}));
    // The version is the two bytes after the record's 4 byte head of id and length, hence
    // extra[4:6]. This relies on the AES record being the first in the extra field.
    auto versions = python("import struct,sys,zipfile\n"
                           "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                           "    print(i.filename, struct.unpack('<H', i.extra[4:6])[0])",
                           {copied});
    // 2 for the 4 byte entry and 1 for the 5000 byte one, and the renamed copy of the small entry
    // must say 2 as well.
    EXPECT_EQ(versions.output, "small.txt 2\nlarge.txt 1\nrenamed small.txt 2\n");
}

TEST(Edit, AFailedEditLeavesTheOriginalFile)
{
    TempFolder tmp;
    std::string base = makeBase(tmp);
    // The type selects the callback that will stop the edit, so each case is broken off in a
    // different phase.
    struct Case {
        const char* what;
        int type;
        std::function<void(CZipArchive&)> edit;
        int cause;
    } cases[] = {
        {"removing", CZipActionCallback::cbDelete, [](CZipArchive& z) { z.RemoveFile(0); }, CZipException::abortedAction},
        {"renaming", CZipActionCallback::cbRename, [](CZipArchive& z) { z.RenameFile(0, "longer name.txt"); },
         CZipException::abortedAction},
        {"replacing", CZipActionCallback::cbMoveData,
         [&](CZipArchive& z) {
             // Stored, c.txt takes 50000 bytes, more than the 30000 a.txt had even before packing.
             // The entries behind it must therefore be moved, and it is this move that gets
             // stopped.
             CZipAddNewFileInfo info(tmp.file("c.txt").c_str(), "a.txt");
             info.m_iComprLevel = 0;
             info.m_uReplaceIndex = 0;
             z.AddNewFile(info);
         },
         CZipException::abortedAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tmp.file("fail.zip");
        writeFile(path, base);
        CZipArchive zip;
        // The small second value makes the copying go in short steps, so the callback is asked
        // often enough to stop the edit at the third call, while data is still being moved.
        zip.SetAdvanced(65536, 1024, 32768);
        zip.Open(path.c_str(), CZipArchive::zipOpen);
        RecordingCallback callback;
        callback.m_stopAt = 3;
        zip.m_callbacks.Set(&callback, c.type);
        EXPECT_EQ(causeOf([&] { c.edit(zip); }), c.cause);
        // The callback is told of the end exactly once, also when it was the one to stop the
        // action.
        EXPECT_EQ(callback.m_ends, 1);
        // As the archive models do after an abort.
        zip.Close(CZipArchive::afNoException);
        EXPECT_EQ(readFile(path), base);
    }
}

TEST(Edit, OpeningForAnEditRemovesOnlyStaleCopies)
{
    TempFolder tmp;
    std::string base = makeBase(tmp);
    // The archive gets a folder of its own, so the listing below shows nothing but the archive and
    // the copies planted beside it.
    const std::string path = tmp.file("arch/edit.zip");
    ::mkdir(tmp.file("arch").c_str(), 0755);
    writeFile(path, base);
    // Copies as a killed editor leaves them, one still held by a running
    // edit, and names that only look alike.
    writeFile(tmp.file("arch/.edit.zip.Ab12Cd"), "stale");
    // Six characters after the archive's name, as in the stale one; only the lock taken below
    // tells them apart. The next name has seven characters, and the last belongs to another
    // archive.
    writeFile(tmp.file("arch/.edit.zip.Lk34Mn"), "in use");
    writeFile(tmp.file("arch/.edit.zip.toolong"), "other");
    writeFile(tmp.file("arch/.other.zip.Ab12Cd"), "other archive");
    // flock needs no write access, and its lock belongs to this opening of the file. Another
    // opening conflicts with it even in the same process, so the test can play the other editor
    // itself.
    const int held = ::open(tmp.file("arch/.edit.zip.Lk34Mn").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        // Reading leaves everything alone.
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
        zip.Close();
        EXPECT_TRUE(::access(tmp.file("arch/.edit.zip.Ab12Cd").c_str(), F_OK) == 0);
    }
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpen);
    zip.RemoveFile(0);
    // While the edit runs, its own copy is not to be seen.
    std::vector<std::string> names;
    // The order of a directory iterator is not specified, so the names are sorted before they are
    // compared. Only the stale copy may be missing.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.file("arch")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".edit.zip.Lk34Mn", ".edit.zip.toolong", ".other.zip.Ab12Cd", "edit.zip"}));
    zip.Close();
    ::close(held);
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));
    // The held copy must also outlive the closing of the edit, not just its opening.
    EXPECT_EQ(::access(tmp.file("arch/.edit.zip.Lk34Mn").c_str(), F_OK), 0);
}

TEST(Edit, TheRewrittenFileKeepsOwnerAndMode)
{
    TempFolder tmp;
    makeBase(tmp);
    std::string path = tmp.file("base.zip");
    ::chmod(path.c_str(), 0640);
    // Only root may give a file to another owner; otherwise the test checks the mode alone.
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    }
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpen);
    EXPECT_TRUE(zip.RenameFile(0, "renamed.txt"));
    zip.Close();
    struct stat st;
    // Asked by path after closing, so it describes whichever file now stands there, also when a
    // new one took the place of the old.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions and the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));
}

TEST(Edit, StoppedAddsAndCopies)
{
    TempFolder tmp;
    std::string base = makeBase(tmp);
    writeFile(tmp.file("large.bin"), sampleBytes(300000, 56, false));
    std::string path = tmp.file("stop.zip");
    // An abort counts as safe in both cases, but the outcome differs: stopped midway, the new
    // entry is dropped; stopped once all its data is in, it is kept.
    struct Case {
        int stopAt;
        int cause;
        bool kept;
    } cases[] = {{2, CZipException::abortedSafely, false}, {5, CZipException::abortedSafely, true}};
    // b.bin does not compress: three chunks of 8 KiB when copied packed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        writeFile(path, base);
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipOpen);
        RecordingCallback callback;
        callback.m_stopAt = c.stopAt;
        zip.m_callbacks.Set(&callback, CZipActionCallback::cbAdd);
        // 300000 bytes in chunks of 65536 make five calls, the last one with 37856 bytes. Stopping
        // at 2 leaves data missing, so the count goes back to 5; stopping at 5 comes after the
        // last chunk, so the entry stays as the sixth.
        EXPECT_EQ(causeOf([&] { zip.AddNewFile(tmp.file("large.bin").c_str(), "large.bin", 6, 0, 65536); }), c.cause);
        EXPECT_EQ(zip.GetCount(), c.kept ? 6u : 5u);
        zip.Close();
        EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));

        CZipArchive source;
        source.Open(tmp.file("base.zip").c_str(), CZipArchive::zipOpenReadOnly);
        CZipArchive target;
        target.SetAdvanced(65536, 8192, 32768);
        target.Open(tmp.file("copy.zip").c_str(), CZipArchive::zipCreate);
        RecordingCallback copying;
        // The 20000 bytes of b.bin make chunks of 8192, 8192 and 3616. Stopping at the third finds
        // the entry complete, stopping at the first does not.
        copying.m_stopAt = c.kept ? 3 : 1;
        target.m_callbacks.Set(&copying, CZipActionCallback::cbGet);
        EXPECT_EQ(causeOf([&] { target.GetFromArchive(source, 1); }), CZipException::abortedSafely);
        EXPECT_EQ(target.GetCount(), c.kept ? 1u : 0u);
        target.Close();
        source.Close();
    }
}

namespace {

// What the kernel's copy does in the test below: the real one, refused, cut
// short, or failing at a given call.
struct KernelCopyPlan {
    int refusal = 0;     // errno of a refusal at every call
    std::size_t most = 0;  // at most this many bytes a call (0: as asked)
    int failAt = 0;      // this call (from 1) fails with failure
    int failure = 0;
    bool ends = false;   // the original seems to end at failAt
    int calls = 0;
};
// Kept outside the function because plannedCopy has the fixed signature of copy_file_range and
// cannot be handed a plan.
KernelCopyPlan kernelPlan;

// Stands in for copy_file_range. A refusal comes first and applies to each call; then the one
// failing call; otherwise the real copy runs, perhaps on fewer bytes.
ssize_t plannedCopy(int from, loff_t* in, int to, loff_t* out, std::size_t size, unsigned flags)
{
    // Counted before anything else, so that failAt counts from 1 and refused calls are counted
    // too.
    ++kernelPlan.calls;
    if (kernelPlan.refusal) {
        errno = kernelPlan.refusal;
        return -1;
    }
    // A return of 0 is how the kernel reports the end of the source, which is no error and sets no
    // errno; the caller has to notice that bytes are still missing.
    if (kernelPlan.calls == kernelPlan.failAt) {
        if (kernelPlan.ends)
            return 0;
        errno = kernelPlan.failure;
        return -1;
    }
    // A short copy is a legal answer: the caller must go on with the rest by itself.
    if (kernelPlan.most)
        size = std::min(size, kernelPlan.most);
    return ::copy_file_range(from, in, to, out, size, flags);
}

// Puts a plan in force for one scope. The destructor restores the real call even when an ASSERT
// leaves the test early. Plan and pointer are shared, so two of these must not overlap.
struct KernelCopyInPlace {
    explicit KernelCopyInPlace(const KernelCopyPlan& plan)
    {
        kernelPlan = plan;
        CZipStorage::KernelCopy() = &plannedCopy;
    }
    ~KernelCopyInPlace() { CZipStorage::KernelCopy() = &::copy_file_range; }
};

// The iterator also gives names that begin with a dot, so a private copy left behind would show up
// here.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Removing and renaming copy the kept bytes into a private copy: a refused
// kernel copy gives way to plain reads and writes with the same result; any
// other failure, also a file size limit in the middle, leaves the original
// byte for byte and no copy behind.
TEST(Edit, TheCopyOfKeptBytesFallsBackOrFailsWhole)
{
    // Stored with -0, the entries keep their sizes in the archive. Without a.bin more than 7 MiB
    // remain to be copied, so at 1 MiB a call it takes at least eight calls, and a failure at the
    // third or fourth falls in the middle.
    TempFolder tmp;
    writeFile(tmp.file("a.bin"), sampleBytes(70000, 61, false));
    writeFile(tmp.file("b.bin"), sampleBytes(3 << 20, 62, false));
    writeFile(tmp.file("c.txt"), sampleBytes(300000, 63, true));
    writeFile(tmp.file("d.bin"), sampleBytes(4 << 20, 64, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-0", "base.zip", "a.bin", "b.bin", "c.txt", "d.bin"}, tmp.path()).status, 0);
    const std::string base = readFile(tmp.file("base.zip"));
    ::mkdir(tmp.file("arch").c_str(), 0755);
    const std::string path = tmp.file("arch/edit.zip");
    auto remove = [](CZipArchive& zip) { zip.RemoveFile(0); };
    auto rename = [](CZipArchive& zip) { zip.RenameFile(0, "a much longer name than before.bin"); };
    // Runs an edit with the real kernel copy. The results are the reference: an edit that had to
    // fall back must give the same bytes.
    auto edited = [&](const std::function<void(CZipArchive&)>& edit) {
        writeFile(path, base);
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipOpen);
        edit(zip);
        zip.Close();
        return readFile(path);
    };
    const std::string removed = edited(remove);
    const std::string renamed = edited(rename);
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));
    EXPECT_EQ(pythonListing(path).size(), 5u);

    struct Case {
        const char* what;
        // The values fill the plan in the order of its fields: {0, 1 << 20, 4, ENOSPC} means no
        // refusal, 1 MiB a call at most, and the fourth call failing with ENOSPC.
        KernelCopyPlan plan;
        int cause;  // 0: the edit succeeds
    } cases[] = {
        {"cross-device", {EXDEV}, 0},
        {"not supported", {EOPNOTSUPP}, 0},
        {"no such call", {ENOSYS}, 0},
        {"invalid pair", {EINVAL}, 0},
        {"short copies", {0, 1 << 20}, 0},
        {"full disk", {0, 1 << 20, 4, ENOSPC}, ENOSPC},
        {"read error", {0, 0, 1, EIO}, EIO},
        {"original ends early", {0, 1 << 20, 3, 0, true}, EIO},
    };
    for (const Case& c : cases) {
        for (const bool renaming : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (renaming ? ", renaming" : ", removing"));
            // Made anew for each edit, so the call count starts at 0 and the plan of one case does
            // not reach into the next.
            KernelCopyInPlace planned(c.plan);
            writeFile(path, base);
            CZipArchive zip;
            zip.Open(path.c_str(), CZipArchive::zipOpen);
            const int cause = causeOf([&] { renaming ? rename(zip) : remove(zip); });
            // Proves that the edit went through the planned copy; without this a case could
            // succeed without having met its failure.
            EXPECT_GT(kernelPlan.calls, 0);
            if (c.cause == 0) {
                // -1 is what causeOf gives when nothing was thrown.
                EXPECT_EQ(cause, -1);
                zip.Close();
                EXPECT_EQ(readFile(path), renaming ? renamed : removed);
            } else {
                EXPECT_EQ(cause, c.cause);
                zip.Close(CZipArchive::afAfterException);
                EXPECT_EQ(readFile(path), base);
            }
            // Whether the edit succeeded or failed, the archive must be alone in its folder: the
            // private copy has either taken its place or is gone.
            EXPECT_EQ(namesIn(tmp.file("arch")), std::vector<std::string>{"edit.zip"});
        }
    }
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));

    // A real failure of both ways of copying, in a process of its own: a
    // file size limit stops the copy halfway.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "plain copy" : "kernel copy");
        writeFile(path, base);
        // The limit would hold for the rest of the process and could hit later tests, so it is set
        // only in a child.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // EXDEV at each call forces plain reads and writes; 0 leaves the kernel copy at work.
            // SIGXFSZ is ignored next because it would otherwise end the process, whereas the test
            // needs the write to fail with EFBIG.
            KernelCopyInPlace planned({refused ? EXDEV : 0});
            ::signal(SIGXFSZ, SIG_IGN);
            // 4 MiB is less than the 7 MiB and more to be copied, so the limit is met partway.
            const rlimit limit{4 << 20, 4 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            CZipArchive zip;
            zip.Open(path.c_str(), CZipArchive::zipOpen);
            // The child's only report is its exit status, 0 if the edit failed with EFBIG. Leaving
            // through _exit skips the destructors and the rest of the test run, which belong to
            // the parent.
            const int cause = causeOf([&] { zip.RemoveFile(0); });
            zip.Close(CZipArchive::afAfterException);
            ::_exit(cause == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal fails here as well, as it did not exit normally.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(path), base);
        EXPECT_EQ(namesIn(tmp.file("arch")), std::vector<std::string>{"edit.zip"});
    }
}

// Copying an entry (as renaming does, and deleting from a split archive)
// takes its packed bytes over as they are: entries of methods that are not
// decompressed here, encrypted or not, are copied whole, with the flags that
// describe their data, and 7z reads them back.
TEST(Edit, EntriesOfMethodsNotDecompressedHereAreCopiedAsTheyAre)
{
    TempFolder tmp;
    makeBase(tmp);
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"bzip2.zip", {"-mm=BZip2"}},
        {"lzma.zip", {"-mm=LZMA"}},
        {"ppmd.zip", {"-mm=PPMd"}},
        {"deflate64.zip", {"-mm=Deflate64"}},
        {"aes-bzip2.zip", {"-mm=BZip2", "-mem=AES256", "-ppw"}},
    };
    // Reads the packed bytes without decompressing them: a local header has 30 fixed bytes, with
    // the lengths of name and extra field at 26 and 28, and the data follows both. Names are left
    // out of the output on purpose, so a renamed copy gives the same line.
    const char* rawListing = "import hashlib,struct,sys,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1])\n"
                             "for i in z.infolist():\n"
                             "    z.fp.seek(i.header_offset)\n"
                             "    n,e=struct.unpack('<HH',z.fp.read(30)[26:30])\n"
                             "    z.fp.seek(i.header_offset+30+n+e)\n"
                             "    print(hashlib.sha1(z.fp.read(i.compress_size)).hexdigest(),i.compress_type,i.flag_bits,i.CRC)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        std::vector<std::string> command{"7z", "a", "-tzip", "-bd"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {path, "a.txt", "c.txt"});
        ASSERT_EQ(runCommand(command, tmp.path()).status, 0);
        const std::string copied = tmp.file(std::string("copy-") + c.name);
        CZipArchive source;
        source.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
        CZipArchive copy;
        copy.Open(copied.c_str(), CZipArchive::zipCreate);
        copyInto(copy, source, {0, 1}, "renamed a.txt");
        copy.Close();
        source.Close();
        EXPECT_TRUE(peerAccepts({"7z", "t", "-ppw", copied}));
        const auto before = python(rawListing, {path}).output;
        const auto after = python(rawListing, {copied}).output;
        // Had the script failed on the source, there would be nothing to compare; this keeps the
        // next check from passing on empty output.
        ASSERT_FALSE(before.empty());
        // The copy holds both entries and then the first one again, so its listing is the source's
        // followed by the source's first line.
        EXPECT_EQ(after, before + before.substr(0, before.find('\n') + 1));
    }
}

// A renamed entry keeps no Unicode path field (0x7075): one would name it as
// it was called before, wherever a reader does not check it against the new
// name. Copied under its own name, an entry keeps the field in both records.
TEST(Edit, ARenamedEntryLeavesItsUnicodePathBehind)
{
    // Builds the field: id and length, then a version byte of 1, the CRC-32 of the name as stored,
    // and the name in UTF-8. The CRC ties it to the stored name, so a reader can tell when that
    // has changed. For the euro name the body is 1 + 4 + 7 = 12 bytes.
    auto field = [](const std::string& stored, const std::string& name) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stored.data()), uInt(stored.size())));
        const std::string body = std::string(1, '\x01') + le32(crc) + name;
        return le16(0x7075) + le16(unsigned(body.size())) + body;
    };
    const std::string euro("\x80.txt"), cafe("caf\x82.txt"), seen("vu\x85.txt");
    const RawZip raw = rawZip({{euro, "euro", field(euro, "\xe2\x82\xac.txt"), field(euro, "\xe2\x82\xac.txt")},
                               {cafe, "coffee", field(cafe, "caf\xc3\xa9.txt"), field(cafe, "caf\xc3\xa9.txt")},
                               {seen, "seen", field(seen, "vu\xc3\xa0.txt"), field(seen, "vu\xc3\xa0.txt")}});
    TempFolder tmp;
    writeFile(tmp.file("source.zip"), raw.bytes);
    {
        CZipArchive source, target;
        source.Open(tmp.file("source.zip").c_str(), CZipArchive::zipOpenReadOnly);
        target.Open(tmp.file("copy.zip").c_str(), CZipArchive::zipCreate);
        // Three ways to end up with a name: the first entry is renamed while it is copied, the
        // second keeps its own name (nullptr), and the third is copied under its own name and
        // renamed in place later.
        EXPECT_TRUE(target.GetFromArchive(source, 0, "euro.txt", ZIP_INDEX_NONE, true));
        EXPECT_TRUE(target.GetFromArchive(source, 1, nullptr, ZIP_INDEX_NONE, true));
        EXPECT_TRUE(target.GetFromArchive(source, 2, nullptr, ZIP_INDEX_NONE, true));
        target.Close();
        source.Close();
    }
    {
        CZipArchive copy;
        copy.Open(tmp.file("copy.zip").c_str(), CZipArchive::zipOpen);
        EXPECT_TRUE(copy.RenameFile(2, "seen.txt"));
        copy.Close();
    }
    // Per member: the name as stored, and whether the directory's record and
    // the local header carry the field.
    const auto fields = python(R"PY(
import struct, sys, zipfile
def has7075(e):
    while len(e) >= 4:
        t, l = struct.unpack('<HH', e[:4])
        if t == 0x7075:
            return True
        e = e[4 + l:]
    return False
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    z.fp.seek(i.header_offset)
    n, e = struct.unpack('<HH', z.fp.read(30)[26:30])
    print(i.orig_filename.encode('cp437').hex(), has7075(i.extra), has7075(z.fp.read(n + e)[n:]))
)PY",
                               {tmp.file("copy.zip")});
    ASSERT_EQ(fields.status, 0) << fields.output;
    // In place, the local header keeps its own, whose check no longer matches.
    EXPECT_EQ(fields.output, "6575726f2e747874 False False\n636166822e747874 True True\n7365656e2e747874 False True\n");
    // unzip takes the accented name from the field that still matches its entry, and shows the two
    // renamed entries under their new names.
    EXPECT_EQ(runCommand({"unzip", "-Z1", tmp.file("copy.zip")}).output, "euro.txt\ncaf\xc3\xa9.txt\nseen.txt\n");
}
