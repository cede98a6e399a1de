// Extraction stays inside its destination, masks unsafe permissions and leaves no partial files.

#include "ZipTestUtil.h"

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ziptest;

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is missing, and a link is
// never mistaken for what it points to.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes entries with the given names and Unix modes through Python.
void makeArchive(const std::string& path, const std::vector<std::pair<std::string, unsigned>>& entries)
{
    // After the archive path the arguments alternate name and mode, which the script takes apart
    // again with the slices [2::2] and [3::2].
    std::vector<std::string> args{path};
    for (const auto& e : entries) {
        args.push_back(e.first);
        args.push_back(std::to_string(e.second));
    }
    // The Unix mode sits in the upper 16 bits of the external attributes, and create_system 3
    // marks them as Unix ones. Each entry's content is derived from its name, so a test can tell
    // which entry ended up in a file.
    auto r = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                    "for n,m in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                    "    i=zipfile.ZipInfo(n)\n    i.external_attr=int(m)<<16\n    i.create_system=3\n"
                    "    z.writestr(i, 'content of '+n)\nz.close()",
                    args);
    // A failed ASSERT returns from this helper only, not from the test that called it; it also
    // requires the helper to return void.
    ASSERT_EQ(r.status, 0) << r.output;
}

// Lists hidden names too, in whatever order readdir gives them, and returns an empty list if the
// folder can't be opened.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const struct dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

TEST(ExtractSafety, NamesThatLeaveTheDestinationAreRefused)
{
    TempFolder tmp;
    std::string archive = tmp.file("evil.zip");
    makeArchive(archive, {{"../evil.txt", 0100644}, {"a/../../evil2.txt", 0100644}, {"/abs/file.txt", 0100644},
                          {"link/escape.txt", 0100644}, {"..", 0100644}, {"ok/fine.txt", 0100644}});
    std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    ::mkdir(tmp.file("outside").c_str(), 0755);
    // The entry "link/escape.txt" contains no "..", yet it would land in "outside" if extraction
    // walked through this link.
    ASSERT_EQ(::symlink(tmp.file("outside").c_str(), (dest + "/link").c_str()), 0);

    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    // A cause of -1 stands for a call that throws nothing. Without the full path only the last
    // part of the name counts: "../evil.txt" becomes the harmless "evil.txt", while ".." is still
    // refused because its last part is itself the parent folder. A leading slash is dropped, so
    // "/abs/file.txt" lands below the destination.
    struct Case {
        const char* name;
        bool fullPath;
        int cause;
    } cases[] = {
        {"../evil.txt", true, CZipException::unsafePath},  {"a/../../evil2.txt", true, CZipException::unsafePath},
        {"link/escape.txt", true, CZipException::unsafePath}, {"..", false, CZipException::unsafePath},
        {"/abs/file.txt", true, -1},                          {"ok/fine.txt", true, -1},
        {"../evil.txt", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZIP_INDEX_TYPE index = zip.FindFile(c.name);
        // The names are found exactly as stored, so the refusal comes from the extraction and not
        // from opening or searching the archive.
        ASSERT_NE(index, ZIP_INDEX_NONE);
        EXPECT_EQ(causeOf([&] { zip.ExtractFile(index, dest.c_str(), c.fullPath); }), c.cause);
    }
    zip.Close();
    // These are the places the refused names resolve to: from "dest", both "../evil.txt" and
    // "a/../../evil2.txt" lead to the folder above it.
    EXPECT_FALSE(exists(tmp.file("evil.txt")));
    EXPECT_FALSE(exists(tmp.file("evil2.txt")));
    EXPECT_FALSE(exists(tmp.file("outside/escape.txt")));
    EXPECT_FALSE(exists("/abs/file.txt"));
    EXPECT_EQ(readFile(dest + "/abs/file.txt"), "content of /abs/file.txt");
    EXPECT_EQ(readFile(dest + "/ok/fine.txt"), "content of ok/fine.txt");
    EXPECT_EQ(readFile(dest + "/evil.txt"), "content of ../evil.txt");
}

TEST(ExtractSafety, PermissionsAreMaskedAndLinksNotFollowed)
{
    TempFolder tmp;
    std::string archive = tmp.file("modes.zip");
    // The leading 0100000 marks a regular file. The rest is what matters: 04755 carries the setuid
    // bit and 01777 the sticky bit, and both must be gone after extraction, leaving 0755 and 0777.
    makeArchive(archive, {{"setuid", 0104755}, {"sticky", 0101777}, {"plain", 0100640}, {"target", 0100644}});
    {
        // An entry that records no permissions at all (Python would give it 0600).
        CZipArchive writer;
        writer.Open(archive.c_str(), CZipArchive::zipOpen);
        CZipFileHeader header;
        header.SetFileName("nomode");
        ASSERT_TRUE(writer.OpenNewFile(header));
        writer.WriteNewFile("x", 1);
        writer.CloseNewFile();
        // The four entries from Python have the indexes 0 to 3, so the appended one is 4. Its
        // attributes must be zero for the "nomode" row below to test the default of 0644.
        EXPECT_EQ(writer.GetFileInfo(4)->m_uExternalAttr, 0u);
        writer.Close();
    }
    std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    writeFile(tmp.file("victim"), "keep me");
    // The name of one entry is already taken by a link to a file outside the destination. Writing
    // through it would overwrite "victim".
    ASSERT_EQ(::symlink(tmp.file("victim").c_str(), (dest + "/target").c_str()), 0);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
        EXPECT_TRUE(zip.ExtractFile(i, dest.c_str(), true));
    zip.Close();
    // The 0777 row also depends on how the mode is set: under a umask of 022, a mode passed only
    // when creating the file would end up as 0755.
    struct Case {
        const char* name;
        unsigned mode;
    } cases[] = {{"setuid", 0755}, {"sticky", 0777}, {"plain", 0640}, {"nomode", 0644}, {"target", 0644}};
    for (const Case& c : cases) {
        struct stat st;
        // With stat instead of lstat, a link left in place would pass as the regular file it
        // points to.
        ASSERT_EQ(::lstat((dest + "/" + c.name).c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
    // The link in the way was replaced, not followed.
    EXPECT_EQ(readFile(tmp.file("victim")), "keep me");
}

// Into a folder held open under a name that must be new: a file, folder or link of that name
// is left as it is and the system error EEXIST thrown; a free name is written as always.
TEST(ExtractSafety, ANewNameLeavesWhatStandsThere)
{
    TempFolder tmp;
    std::string archive = tmp.file("names.zip");
    makeArchive(archive, {{"file", 0100644}, {"folder", 0100644}, {"link", 0100644}, {"free", 0100644}});
    std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    writeFile(dest + "/file", "mine");
    ::mkdir((dest + "/folder").c_str(), 0755);
    writeFile(tmp.file("outside"), "outside");
    // The target is relative to the folder holding the link, so it names the "outside" file
    // written just above.
    ASSERT_EQ(::symlink("../outside", (dest + "/link").c_str()), 0);
    // This overload of ExtractFile takes a folder descriptor instead of a path. O_DIRECTORY makes
    // the open fail if the name is not a folder.
    const int folder = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    for (const char* name : {"file", "folder", "link"}) {
        SCOPED_TRACE(name);
        // Stays 0 if nothing is thrown and becomes -1 for an archive error without a system error,
        // so neither can be taken for EEXIST.
        int error = 0;
        try {
            zip.ExtractFile(zip.FindFile(name), folder, name, 65536, true);
        } catch (const CZipException& e) {
            error = e.IsSystemError() ? e.m_iSystemError : -1;
        }
        EXPECT_EQ(error, EEXIST);
    }
    EXPECT_TRUE(zip.ExtractFile(zip.FindFile("free"), folder, "free", 65536, true));
    // Without a new name, the complete file replaces what stands there.
    writeFile(dest + "/older", "older");
    EXPECT_TRUE(zip.ExtractFile(zip.FindFile("free"), folder, "older", 65536, false));
    zip.Close();
    ::close(folder);
    EXPECT_EQ(readFile(dest + "/older"), "content of free");
    EXPECT_EQ(readFile(dest + "/file"), "mine");
    EXPECT_EQ(readFile(tmp.file("outside")), "outside");
    EXPECT_EQ(readFile(dest + "/free"), "content of free");
    // The full listing, hidden names included, shows that neither the refused nor the successful
    // calls left a temporary file behind.
    EXPECT_EQ(runCommand({"ls", "-A", dest}).output, "file\nfolder\nfree\nlink\nolder\n");
    // The entry must not have been put inside the existing folder either.
    EXPECT_EQ(runCommand({"ls", "-A", dest + "/folder"}).output, "");
}

TEST(ExtractSafety, FailedExtractionsLeaveNoPartialFile)
{
    TempFolder tmp;
    std::string content = sampleBytes(400000, 61, false);
    writeFile(tmp.file("big.bin"), content);
    // Traditional zip encryption checks a password against very few bits, so a wrong one can pass
    // by chance and fail only later. The row expecting badPassword needs an archive that turns
    // "nope" down at once.
    ASSERT_TRUE(halcyon::test::makeZipRefusingPassword({"zip", "-q", "-X", "-0", "-P", "pw", "enc.zip", "big.bin"},
                                                       tmp.file("enc.zip"), "nope", tmp.path()));
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-0", "plain.zip", "big.bin"}, tmp.path()).status, 0);
    std::string damaged = readFile(tmp.file("plain.zip"));
    // The entry is stored uncompressed (-0), so an offset in the middle of the archive falls
    // inside its 400000 data bytes. The changed byte still reads without trouble, and only the
    // checksum reveals it.
    damaged[200000] ^= 0x55;
    writeFile(tmp.file("crc.zip"), damaged);
    std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    writeFile(dest + "/existing.bin", "older file");

    // A stopAt of 0 never stops, and a null newName keeps the entry's own name. In blocks of 65536
    // the 400000 bytes take seven, so stopping at 2 interrupts the extraction with data already
    // written and more to come.
    struct Case {
        const char* what;
        const char* archive;
        const char* password;
        int stopAt;
        const char* newName;
        int cause;
    } cases[] = {
        {"wrong password", "enc.zip", "nope", 0, nullptr, CZipException::badPassword},
        {"damaged data", "crc.zip", nullptr, 0, nullptr, CZipException::badCrc},
        {"cancelled", "plain.zip", nullptr, 2, nullptr, CZipException::abortedAction},
        {"damaged over an existing file", "crc.zip", nullptr, 0, "existing.bin", CZipException::badCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipArchive zip;
        zip.Open(tmp.file(c.archive).c_str(), CZipArchive::zipOpenReadOnly);
        zip.SetPassword(c.password);
        RecordingCallback callback;
        callback.m_stopAt = c.stopAt;
        zip.m_callbacks.Set(&callback, CZipActionCallback::cbExtract);
        EXPECT_EQ(causeOf([&] { zip.ExtractFile(0, dest.c_str(), false, c.newName, 65536); }), c.cause);
        EXPECT_FALSE(exists(dest + "/big.bin"));
        zip.Close();
        // Checked in each round, though only the last row extracts under this name: there the
        // damage shows up after data was written, and the older file must still be whole.
        EXPECT_EQ(readFile(dest + "/existing.bin"), "older file");
    }
    // All rows share one destination, so a temporary file left by any of them would show up here.
    EXPECT_EQ(runCommand({"ls", "-A", dest}).output, "existing.bin\n");
}

// While an entry is written, the user puts an item of their own where the unfinished file
// stands: a file, or a second name of a file outside. Whatever ends the write (a stop, damaged
// data), the user's item stays, and a file that stood there before is replaced only by a
// complete one.
TEST(ExtractSafety, AFailedFileTakesBackOnlyWhatItMade)
{
    TempFolder tmp;
    const std::string content = sampleBytes(400000, 64, false);
    writeFile(tmp.file("big.bin"), content);
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-0", "plain.zip", "big.bin"}, tmp.path()).status, 0);
    std::string damaged = readFile(tmp.file("plain.zip"));
    damaged[300000] ^= 0x55;
    writeFile(tmp.file("crc.zip"), damaged);
    writeFile(tmp.file("outside"), "outside");

    // What the user puts in place of the unfinished file during the write: nothing, a new file, or
    // a hard link to "outside".
    enum class Users { None, File, Link };
    struct Case {
        const char* what;
        const char* archive;
        bool older;
        Users users;
        int stopAt;
        int cause;
    } cases[] = {
        {"stopped, the user's file in its place", "plain.zip", false, Users::File, 3, CZipException::abortedAction},
        {"damaged, a link to a file outside in its place", "crc.zip", false, Users::Link, 0, CZipException::badCrc},
        {"stopped over an older file", "plain.zip", true, Users::File, 3, CZipException::abortedAction},
        {"damaged over an older file", "crc.zip", true, Users::Link, 0, CZipException::badCrc},
        {"complete over an older file", "plain.zip", true, Users::None, 0, -1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each round, so the listing made during the write can hold only the
        // older file and the unfinished one.
        const std::string dest = tmp.file("dest" + std::to_string(++round));
        ::mkdir(dest.c_str(), 0755);
        if (c.older)
            writeFile(dest + "/big.bin", "older file");
        std::string unfinished;
        std::string olderMidway;
        struct Acting : RecordingCallback {
            std::function<void()> act;
            bool Callback(ZIP_SIZE_TYPE progress) override
            {
                // The action runs ahead of the base class, which decides about stopping. The item
                // is thus in place before the stop at 3, and before the checksum can be compared
                // at the end of the data.
                if (m_calls == 1)
                    act();
                return RecordingCallback::Callback(progress);
            }
        } callback;
        callback.m_stopAt = c.stopAt;
        callback.act = [&] {
            // Read in the middle of the write, to show that the older file is still untouched
            // under its name while the new data goes elsewhere.
            olderMidway = c.older ? readFile(dest + "/big.bin") : "";
            // The test does not assume a name for the unfinished file but finds it by listing the
            // folder. Only when an older file is present must "big.bin" be skipped, since that is
            // then the older one.
            for (const std::string& name : namesIn(dest))
                if (!c.older || name != "big.bin")
                    unfinished = name;
            const std::string path = dest + "/" + unfinished;
            if (c.users == Users::None || unfinished.empty())
                return;
            // Unlinking removes only the name; a descriptor still open keeps the old file alive.
            // What is created next is therefore a different file under the same name, which a
            // cleanup going by name alone would delete.
            ASSERT_EQ(::unlink(path.c_str()), 0);
            if (c.users == Users::File)
                writeFile(path, "mine");
            else
                ASSERT_EQ(::link(tmp.file("outside").c_str(), path.c_str()), 0);
        };
        CZipArchive zip;
        zip.Open(tmp.file(c.archive).c_str(), CZipArchive::zipOpenReadOnly);
        zip.m_callbacks.Set(&callback, CZipActionCallback::cbExtract);
        EXPECT_EQ(causeOf([&] { zip.ExtractFile(0, dest.c_str(), false, nullptr, 65536); }), c.cause);
        zip.Close();
        // The action returns early when it finds no name, which would make the checks below
        // meaningless, so that case fails here.
        ASSERT_FALSE(unfinished.empty()) << "the file being written was not found";
        if (c.older) {
            EXPECT_EQ(olderMidway, "older file");
            EXPECT_EQ(readFile(dest + "/big.bin"), c.cause == -1 ? content : "older file");
        }
        if (c.users != Users::None) {
            // The placeholder makes a deleted item show up as such in the failure message. For the
            // link, reading "outside" also shows that no archive data was written through it.
            EXPECT_EQ(exists(dest + "/" + unfinished) ? readFile(dest + "/" + unfinished) : "(gone)",
                      c.users == Users::File ? "mine" : "outside");
        }
        // Exactly these names may remain: the older or completed "big.bin", and the user's item.
        // Sets are compared because the folder listing has no fixed order.
        std::set<std::string> expected;
        if (c.older)
            expected.insert("big.bin");
        if (c.users != Users::None)
            expected.insert(unfinished);
        const std::vector<std::string> names = namesIn(dest);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    }
    struct stat st;
    ASSERT_EQ(::stat(tmp.file("outside").c_str(), &st), 0);
    // The original name plus the hard links made in the two Link rounds. Had extraction removed
    // either link, the count would be lower.
    EXPECT_EQ(st.st_nlink, 3u);
}

TEST(ExtractSafety, CallbackStopsAtTheEndKeepTheFile)
{
    TempFolder tmp;
    writeFile(tmp.file("f.bin"), sampleBytes(100000, 62, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-0", "f.zip", "f.bin"}, tmp.path()).status, 0);
    CZipArchive zip;
    zip.Open(tmp.file("f.zip").c_str(), CZipArchive::zipOpenReadOnly);
    RecordingCallback callback;
    callback.m_stopAt = 2;  // the second block of 65536 is the last, shorter one
    zip.m_callbacks.Set(&callback, CZipActionCallback::cbExtract | CZipActionCallback::cbTest);
    // The 100000 bytes make one block of 65536 and one of 34464. A stop at the second comes when
    // all data is written, so it is reported as abortedSafely and the file is kept. The "out"
    // folder does not exist yet and is created by the call.
    EXPECT_EQ(causeOf([&] { zip.ExtractFile(0, tmp.file("out").c_str(), false, nullptr, 65536); }), CZipException::abortedSafely);
    EXPECT_EQ(readFile(tmp.file("out/f.bin")), readFile(tmp.file("f.bin")));
    EXPECT_EQ(callback.m_ends, 1);
    // The counter carries over from the extraction, so it is reset before the callback is used
    // again. Stopping at the first of two blocks leaves data unchecked, hence abortedAction this
    // time.
    callback.m_calls = 0;
    callback.m_stopAt = 1;
    EXPECT_EQ(causeOf([&] { zip.TestFile(0, 65536); }), CZipException::abortedAction);
    // A buffer size of zero is answered with false, not with an exception.
    EXPECT_FALSE(zip.TestFile(0, 0));

    CZipMemFile memory;
    callback.m_calls = 0;
    callback.m_stopAt = 0;
    EXPECT_TRUE(zip.ExtractFile(0, memory));
    EXPECT_EQ(memory.GetLength(), 100000u);
    // The memory file is rewound, so a caller can read the content without seeking first.
    EXPECT_EQ(memory.GetPosition(), 0u);
    zip.Close();
}

TEST(ExtractSafety, ReadingEntriesInPieces)
{
    TempFolder tmp;
    writeFile(tmp.file("f.txt"), sampleBytes(50000, 63, true));
    writeFile(tmp.file("empty"), "");
    ::mkdir(tmp.file("docs").c_str(), 0755);
    // Without -r, zip stores "docs" as a folder entry alone. The entries keep the order of the
    // command: 0 is the text, 1 the empty file, 2 the folder.
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "p.zip", "f.txt", "empty", "docs"}, tmp.path()).status, 0);
    CZipArchive zip;
    zip.Open(tmp.file("p.zip").c_str(), CZipArchive::zipOpenReadOnly);
    char buffer[100];
    // With no entry open, reading gives 0 bytes and closing returns 0.
    EXPECT_EQ(zip.ReadFile(buffer, sizeof buffer), 0u);
    EXPECT_EQ(zip.CloseFile(), 0);
    ASSERT_TRUE(zip.OpenFile(0));
    // Only one entry can be open at a time; the refused call leaves the first one open, as the
    // next read shows.
    EXPECT_FALSE(zip.OpenFile(1));
    EXPECT_EQ(zip.ReadFile(buffer, sizeof buffer), sizeof buffer);
    // Only 100 of 50000 bytes were read, so closing returns -1. The archive stays usable, and the
    // next extraction succeeds.
    EXPECT_EQ(zip.CloseFile(), -1);
    EXPECT_TRUE(zip.ExtractFile(1, tmp.file("out").c_str(), false));
    EXPECT_EQ(readFile(tmp.file("out/empty")), "");
    RecordingCallback callback;
    zip.m_callbacks.Set(&callback, CZipActionCallback::cbExtract);
    EXPECT_TRUE(zip.ExtractFile(2, tmp.file("out").c_str(), false));
    EXPECT_TRUE(exists(tmp.file("out/docs")));
    // A folder has no data to report, yet the callback is still ended once, with a total of 0.
    EXPECT_EQ(callback.m_ends, 1);
    EXPECT_EQ(callback.m_uTotalToProcess, 0u);
    // A new name replaces the entry's whole path, not just its last part. In the second call the
    // folder "a" is dropped, and the trailing slash of the destination is not doubled.
    EXPECT_EQ(zip.PredictExtractedFileName("a/b.txt", "/tmp/out", true, "x/y.txt"), "/tmp/out/x/y.txt");
    EXPECT_EQ(zip.PredictExtractedFileName("a/b.txt", "/tmp/out/", false), "/tmp/out/b.txt");
    zip.Close();
}
