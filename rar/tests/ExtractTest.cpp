// Extraction of the fixtures: messages and their order, and what libarchive 3.6.2
// cannot read ending in a clear code while the rest still comes out.

#include "RarTestUtil.h"
#include "TestSupport.h"
#include "Unrar.h"
#include "VFDestination.h"

#include <gtest/gtest.h>


#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Copies fixtures into a folder of their own, so that volumes can be left out.
void CopyFixtures(const TempFolder& to, const std::vector<std::string>& names)
{
    // The copies keep their names, because the next volume is looked for by name. copy_file throws
    // when it fails, so a test does not go on with an incomplete set.
    for (const std::string& name : names)
        fs::copy_file(Fixture(name), to.file(name));
}

}  // namespace

TEST(ExtractTest, FoldersAreReportedBeforeTheFilesInThem)
{
    TempFolder out;
    // Nothing makes this folder beforehand, so the run has to, and its creation is the first one
    // expected below.
    const std::string dest = out.file("dest");
    RunResult r = RunRar({"x", "-idq", "-o+", Fixture("rar.rar"), dest + "/"});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // The destination is made too; "testdir" is made on the way to its file, so its own
    // entry (which comes later) reports nothing.
    std::vector<std::string> expected = {dest, dest + "/test.txt", dest + "/testlink", dest + "/testdir",
                                         dest + "/testdir/test.txt", dest + "/testemptydir"};
    EXPECT_EQ(r.paths(rar::RarHookCreatingItem), expected);
    // Every block is reported before it is written, and adds up to the data (the
    // link's target of 8 bytes among them).
    EXPECT_EQ(r.progressBytes, 48u);
    // The size of the event list stands for "no progress seen yet". Only the first progress event
    // replaces it, as the condition then no longer holds.
    std::size_t lastCreate = 0, firstProgress = r.events.size();
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        if (r.events[i].message == rar::RarHookCreatingItem && r.events[i].text == dest + "/test.txt")
            lastCreate = i;
        if (r.events[i].message == rar::RarHookProgress && firstProgress == r.events.size())
            firstProgress = i;
    }
    // The create message for the first file must come before any progress, so a caller knows which
    // file the bytes belong to.
    EXPECT_LT(lastCreate, firstProgress);
}

TEST(ExtractTest, WithoutPathsAndUnderAFolderInTheArchive)
{
    {
        TempFolder out;
        // The command "e" drops the folders from the names, so files from different folders of the
        // archive land side by side.
        RunResult r = RunRar({"e", "-idq", "-o+", Fixture("rar_unicode.rar"), out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        // No folders; the link is made beside the file it names.
        EXPECT_EQ(ItemsBelow(out.path()), (std::vector<std::string>{"abcdefghijklmnopqrsテスト.txt", "ファイル",
                                                               "新規テキスト ドキュメント.txt",
                                                               "漢字長いファイル名long-filename-in-漢字.txt"}));
    }
    {
        TempFolder out;
        // The mask chooses what lies under the folder, and -ap takes that folder off the names:
        // "表だよ/ファイル" comes out as "ファイル". The file expected inside "新しいフォルダ" shows that the mask
        // reaches into subfolders too.
        RunResult r = RunRar({"x", "-idq", "-o+", "-ap表だよ", Fixture("rar_unicode.rar"), "表だよ/*", out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        EXPECT_EQ(ItemsBelow(out.path()),
                  (std::vector<std::string>{"ファイル", "新しいフォルダ", "新しいフォルダ/新規テキスト ドキュメント.txt",
                                            "漢字長いファイル名long-filename-in-漢字.txt"}));
    }
}

TEST(ExtractTest, NamesMatchingNothingGiveAWarning)
{
    TempFolder out;
    RunResult r = RunRar({"x", "-idq", "-o+", Fixture("rar.rar"), "nothing-here", out.path()});
    // A mask that finds nothing is neither success nor an error in the archive, so it has a code
    // of its own.
    EXPECT_EQ(r.code, rar::RarExitWarning);
    EXPECT_TRUE(ItemsBelow(out.path()).empty());
}

TEST(ExtractTest, WrongPasswordsAndDamageEndInACodeAndTheRestComesOut)
{
    // Each case gives the exit code and the complete list of what is left in the destination. An
    // entry that fails must leave no partial file, or the list would differ.
    struct Case {
        const char* archive;
        rar::RarExitCode code;
        std::vector<std::string> files;
    } cases[] = {
        {"rar_encryption_data.rar", rar::RarExitWrongPassword, {}},
        {"rar_encryption_partially.rar", rar::RarExitWrongPassword, {"bar.txt"}},
        {"rar5_encrypted.rar", rar::RarExitWrongPassword, {"a.txt", "c.txt"}},
        {"rar_encryption_header.rar", rar::RarExitWrongPassword, {}},
        {"testfile.rar3.solid.cbr", rar::RarExitSuccess, {"testfile.jpg", "testfile.png"}},
        {"rar_invalid1.rar", rar::RarExitCRC, {}},
        {"rar_noeof.rar", rar::RarExitSuccess, {"test.txt"}},
        {"rar5_truncated_huff.rar", rar::RarExitOpen, {}},  // its main header is broken
        {"rar5_dirdata.rar", rar::RarExitOpen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempFolder out;
        // The password given fits none of the encrypted fixtures. For the archives without
        // encryption it must change nothing.
        RunResult r = RunRar({"x", "-idq", "-o+", "-pright", "-y", Fixture(c.archive), out.path()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(ItemsBelow(out.path()), c.files);
        // A password on the command line, even a wrong one, must keep the run from asking through
        // the hook.
        EXPECT_TRUE(r.paths(rar::RarHookNeedPassword).empty());
        // Each encrypted entry that did not come out is named as such.
        if (c.code == rar::RarExitWrongPassword && std::string(c.archive) != "rar_encryption_header.rar") {
            // The archive with encrypted headers is left out of this check because its entry names
            // cannot be read without the password, so there is no entry to name.
            EXPECT_FALSE(r.failures(rar::RarReasonWrongPassword).empty());
        }
    }
}

TEST(ExtractTest, TestAndPrintWriteNoFiles)
{
    TempFolder out;
    for (const char* command : {"t", "i"}) {
        // No destination is given, since neither command writes files.
        RunResult r = RunRar({command, "-idq", Fixture("rar5_multiple_files.rar")});
        EXPECT_EQ(r.code, rar::RarExitSuccess) << command;
        // Progress is still counted, because the data is decoded in full: four files of 4096 bytes
        // make 16,384.
        EXPECT_EQ(r.progressBytes, 4u * 4096u) << command;
        EXPECT_TRUE(r.paths(rar::RarHookCreatingItem).empty()) << command;
    }
    RunResult broken = RunRar({"t", "-idq", Fixture("rar_invalid1.rar")});
    // Testing has to end in the same code as extracting this archive does in the cases above.
    EXPECT_EQ(broken.code, rar::RarExitCRC);
}

TEST(ExtractTest, LaterVolumeRestartsFromTheFirstBesideIt)
{
    TempFolder set, out;
    // All four volumes are present, so the run can go back from the third to the first.
    CopyFixtures(set, {"rar_multivolume.part0001.rar", "rar_multivolume.part0002.rar", "rar_multivolume.part0003.rar",
                       "rar_multivolume.part0004.rar"});
    RunResult r = RunRar({"x", "-idq", "-o+", set.file("rar_multivolume.part0003.rar"), "testdir/*", out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // The warning about an earlier volume belongs to sets whose first volume is missing, so it
    // must not come here.
    EXPECT_TRUE(r.paths(rar::RarHookPreviousVolume).empty());
    // The mask leaves out the files outside "testdir", although the run passes over them on its
    // way from the first volume.
    EXPECT_EQ(ItemsBelow(out.path()),
              (std::vector<std::string>{"testdir", "testdir/LibarchiveAddingTest.html", "testdir/test.txt"}));
}

TEST(ExtractTest, LaterVolumeWithoutTheFirstGivesWhatBeginsInIt)
{
    // "skipped" is the entry that began before the opened volume. Its remaining part cannot be
    // decoded alone, so it must be reported and must not show up in "files".
    struct Case {
        std::vector<std::string> volumes;
        std::string opened;
        std::string skipped;
        std::vector<std::string> files;
    } cases[] = {
        {{"rar_multivolume.part0002.rar", "rar_multivolume.part0003.rar", "rar_multivolume.part0004.rar"},
         "rar_multivolume.part0002.rar",
         "ppmd_lzss_conversion_test.txt",
         {"LibarchiveAddingTest.html", "testdir", "testdir/LibarchiveAddingTest.html", "testdir/test.txt", "testemptydir",
          "testlink"}},
        {{"rar5_multiarchive.part03.rar", "rar5_multiarchive.part04.rar", "rar5_multiarchive.part05.rar",
          "rar5_multiarchive.part06.rar", "rar5_multiarchive.part07.rar", "rar5_multiarchive.part08.rar"},
         "rar5_multiarchive.part03.rar",
         "home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test",
         // What begins in the opened volume comes out, checked by its CRC.
         {"home", "home/antek", "home/antek/temp", "home/antek/temp/build", "home/antek/temp/build/unrar5",
          "home/antek/temp/build/unrar5/libarchive", "home/antek/temp/build/unrar5/libarchive/bin",
          "home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        TempFolder set, out;
        CopyFixtures(set, c.volumes);
        RunResult r = RunRar({"x", "-idq", "-o+", set.file(c.opened), out.path()});
        // The entry is told twice: through the hook, which lets the caller stop, and as a failure
        // with its reason.
        EXPECT_EQ(r.paths(rar::RarHookPreviousVolume), std::vector<std::string>{c.skipped});
        EXPECT_EQ(r.failures(rar::RarReasonMissingVolume), std::vector<std::string>{c.skipped});
        // The run still counts as a success, since the caller was warned and let it go on. Callers
        // that want to know about the skipped entry must look at the failures.
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        EXPECT_EQ(ItemsBelow(out.path()), c.files);
        // -1 to the warning stops the run.
        TempFolder again;
        // A second folder keeps this run apart from the files the first one made. Only the answer
        // to the warning is -1; other messages get 0, so the abort can come from nothing else.
        RunResult stopped = RunRar({"x", "-idq", "-o+", set.file(c.opened), again.path()},
                                   [](const Event& e) { return e.message == rar::RarHookPreviousVolume ? -1 : 0; });
        EXPECT_EQ(stopped.code, rar::RarExitAborted);
    }
}

TEST(ExtractTest, SplitEntryWithoutItsNextVolumeIsAnError)
{
    TempFolder set, out;
    // Only the first volume is copied, so the file that runs on into the second has no end.
    CopyFixtures(set, {"rar5_multiarchive.part01.rar"});
    // libarchive alone answers success with 0 bytes here.
    RunResult r = RunRar({"x", "-idq", "-o+", set.file("rar5_multiarchive.part01.rar"), out.path()});
    EXPECT_EQ(r.code, rar::RarExitCRC);
    // Folders made on the way may stay, but a file here would be a cut one that looks whole.
    for (const std::string& path : ItemsBelow(out.path()))
        EXPECT_TRUE(fs::is_directory(out.file(path))) << path;
}

TEST(ExtractTest, HugeEntryLibarchiveGetsWrongComesOutWhole)
{
    TempFolder out;
    // libarchive 3.6.2 writes wrong bytes after 241,631,232 of its 241,647,978: the
    // entry is decoded again by libunarr and checked against the CRC in its header.
    RunResult r = RunRar({"x", "-idq", "-o+", Fixture("rar_multivolume.part0001.rar"), out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // The last 16,746 bytes are the ones at stake (241,647,978 less 241,631,232). The size alone
    // would not show wrong bytes there; that rests on the CRC check behind the success code.
    EXPECT_EQ(fs::file_size(out.file("ppmd_lzss_conversion_test.txt")), 241647978u);
    EXPECT_EQ(ItemsBelow(out.path()), (std::vector<std::string>{"LibarchiveAddingTest.html", "ppmd_lzss_conversion_test.txt",
                                                           "testdir", "testdir/LibarchiveAddingTest.html",
                                                           "testdir/test.txt", "testemptydir", "testlink"}));
}

TEST(ExtractTest, PrintSendsTheDataToStandardOutput)
{
    if (!halcyon::test::haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    TempFolder folder;
    const std::string captured = folder.file("stdout");
    // Text still in the buffer would otherwise be written after the switch and end up in the
    // captured file.
    std::fflush(stdout);
    // The duplicate keeps the real standard output open, so that it can be put back after the run.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    // Whatever the run prints lands in the file, messages too, so -idq is needed for a comparison
    // byte by byte. The output must also be written out by the time the run returns, as nothing
    // flushes it before the switch back.
    RunResult r = RunRar({"p", "-idq", Fixture("rar_compress_best.rar"), "testdir/*"});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // The peer is given the names of the two files that the mask above takes.
    auto peer = halcyon::test::runCommand({"bsdtar", "-xOf", Fixture("rar_compress_best.rar"), "testdir/test.txt",
                                           "testdir/LibarchiveAddingTest.html"});
    EXPECT_EQ(readFile(captured), peer.output);
    EXPECT_TRUE(r.paths(rar::RarHookCreatingItem).empty());
}

namespace {
// A 0 from the data procedure stops the run.
int refuseData(unsigned char*, unsigned int) { return 0; }
// For the hook a 0 means go on, the opposite of the data procedure. The abort expected below can
// therefore come only from refuseData.
int acceptAll(unsigned int, unsigned long long, unsigned long long, unsigned long long) { return 0; }
}  // namespace

TEST(ExtractTest, DataProcedureSeesEveryBlockAndCanStopTheRun)
{
    TempFolder out;
    std::string archive = Fixture("rar_binary_data.rar"), dest = out.path();
    // The pointers lead into the two strings above, which must stay alive and unchanged during the
    // run. The closing nullptr is not counted, so Run gets 5.
    std::vector<char*> argv = {const_cast<char*>("Halcyon"), const_cast<char*>("x"), const_cast<char*>("-idq"),
                               archive.data(), dest.data(), nullptr};
    rar::CommandData options;
    options.HookProc = acceptAll;
    options.HookDataProc = refuseData;
    rar::Unrar runner(&options);
    EXPECT_EQ(runner.Run(5, argv.data()), rar::RarExitAborted);
    EXPECT_TRUE(ItemsBelow(out.path()).empty());  // the file being written went with the run
}

TEST(ExtractTest, LaterVolumeWithAMiddleVolumeMissingGivesWhatItHolds)
{
    // part1: a.txt, b.txt begins; part2 (missing): b.txt ends, c.txt begins; part3: c.txt
    // ends, d.txt whole. Opened at part3, the scan starts again at part1 beside it.
    Rar5Item bStart{"b.txt", "b1"}, cEnd{"c.txt", "c2"};
    // The flags mark b.txt as going on in the next volume and c.txt as coming from the one before.
    // Each item holds only the part that lies in its own volume.
    bStart.splitAfter = true;
    cEnd.splitBefore = true;
    TempFolder set;
    halcyon::test::writeFile(set.file("set.part1.rar"),
                             BuildRar5({{"a.txt", "alpha"}, bStart}, {.volume = 0, .moreVolumes = true}));
    // Volumes count from 0, so part3 is number 2. Without moreVolumes it is the last of the set.
    halcyon::test::writeFile(set.file("set.part3.rar"), BuildRar5({cEnd, {"d.txt", "delta"}}, {.volume = 2}));

    RunResult listed = RunRar({"l", "-idq", "-v", set.file("set.part3.rar")});
    EXPECT_EQ(listed.code, rar::RarExitSuccess);
    // Listing stays with the opened volume: c.txt and d.txt are counted, while a.txt and b.txt
    // from part1 are not.
    ASSERT_EQ(listed.listed.size(), 2u);

    // As the models ask: the entries of the opened volume by name.
    TempFolder out;
    // c.txt is asked for by name but its beginning is in the missing part2, so it can only be
    // reported.
    RunResult r = RunRar({"x", "-idq", "-o+", set.file("set.part3.rar"), "c.txt", "d.txt", out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // a.txt is whole in part1 and the scan passes it, yet it stays out because it was not asked
    // for.
    EXPECT_EQ(ItemsBelow(out.path()), std::vector<std::string>{"d.txt"});
    EXPECT_EQ(readFile(out.file("d.txt")), "delta");
    EXPECT_EQ(r.paths(rar::RarHookPreviousVolume), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(r.failures(rar::RarReasonMissingVolume), std::vector<std::string>{"c.txt"});

    // Everything: what part1 holds whole as well; what spans the gap is named.
    TempFolder all;
    RunResult whole = RunRar({"x", "-idq", "-o+", set.file("set.part3.rar"), all.path()});
    EXPECT_EQ(ItemsBelow(all.path()), (std::vector<std::string>{"a.txt", "d.txt"}));
    // b.txt lacks its end and c.txt its beginning; both are put down to the missing volume, in the
    // order the scan meets them.
    EXPECT_EQ(whole.failures(rar::RarReasonMissingVolume), (std::vector<std::string>{"b.txt", "c.txt"}));
}

TEST(ExtractTest, DevicesPipesAndSocketsAreNamedNotMade)
{
    TempFolder folder, out;
    const std::string archive = folder.file("special.rar");
    // The modes carry the file type above the permission bits: 0020620 is a character device with
    // 0620, 0060660 a block device, 0010644 a pipe and 0140755 a socket.
    halcyon::test::writeFile(archive, BuildRar5({{"a.txt", "alpha"},
                                                 {"tty", "", Rar5Item::Kind::File, 0020620},
                                                 {"disk", "", Rar5Item::Kind::File, 0060660},
                                                 {"pipe", "", Rar5Item::Kind::File, 0010644},
                                                 {"socket", "", Rar5Item::Kind::File, 0140755}}));
    // The peer reads the same kinds from the headers.
    const auto peer = halcyon::test::runCommand({"bsdtar", "-tvf", archive});
    ASSERT_EQ(peer.status, 0) << peer.output;
    // The leading newline ties each pattern to the start of a line. One is put before the output
    // too, so that its first line can match.
    for (const char* line : {"\ncrw--w----", "\nbrw-rw----", "\nprw-r--r--", "\nsrwxr-xr-x"})
        EXPECT_NE(("\n" + peer.output).find(line), std::string::npos) << line << peer.output;

    RunResult r = RunRar({"x", "-idq", "-o+", archive, out.path()});
    // Items left out by their kind give a warning and not an error, and the ordinary file beside
    // them still comes out.
    EXPECT_EQ(r.code, rar::RarExitWarning);
    EXPECT_EQ(ItemsBelow(out.path()), std::vector<std::string>{"a.txt"});
    // This check has to stop the test when it fails, because the lines below index into the
    // failures by position.
    ASSERT_EQ(r.failures(rar::RarReasonNotMade), (std::vector<std::string>{"tty", "disk", "pipe", "socket"}));
    EXPECT_EQ(r.failed[0].detail, "devices are not extracted");
    EXPECT_EQ(r.failed[2].detail, "pipes are not extracted");
    EXPECT_EQ(r.failed[3].detail, "sockets are not extracted");
    // Testing passes over them.
    EXPECT_EQ(RunRar({"t", "-idq", archive}).code, rar::RarExitSuccess);
}

TEST(ExtractTest, FilesTakeTheirModesLessTheUmaskWhetherNewOrReplacing)
{
    TempFolder folder, out;
    const std::string archive = folder.file("modes.rar");
    // The names tell the modes apart in a failure. "none" and "r--r--r--" matter most in the
    // second run: an ordinary user cannot open such files for writing, so replacing them must not
    // depend on that.
    const std::vector<std::pair<std::string, uint32_t>> modes = {
        {"rw-r--r--", 0644}, {"rw-------", 0600}, {"rwxr-xr-x", 0755}, {"r--r--r--", 0444},
        {"none", 0000},      {"rw-rw-rw-", 0666}, {"rwxrwxrwx", 0777}, {"setuid", 04755}};
    std::vector<Rar5Item> items;
    for (const auto& [name, mode] : modes)
        items.push_back({name, "data of " + name, Rar5Item::Kind::File, mode});
    halcyon::test::writeFile(archive, BuildRar5(items));
    // The umask can be read only by setting it, so it is set to 022 for a moment and put back at
    // once.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    // Made fresh, then each one replacing what the first run made.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunResult r = RunRar({"x", "-idq", "-o+", archive, out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        for (const auto& [name, mode] : modes) {
            struct stat st;
            ASSERT_EQ(::stat(out.file(name).c_str(), &st), 0) << name;
            // With a umask of 022, 0666 becomes 0644 and 0777 becomes 0755. The mask 0777 drops
            // the set-user-ID bit, so 04755 must come out as 0755.
            EXPECT_EQ(st.st_mode & 07777, mode & 0777 & ~umask) << name;
            // The size comes from stat because an ordinary user could not open the file with mode
            // 0000 to read it back.
            EXPECT_EQ(uint64_t(st.st_size), ("data of " + name).size()) << name;
        }
    }
    // The count also catches temporary files left beside the eight, in the second run above all.
    EXPECT_EQ(ItemsBelow(out.path()).size(), modes.size());
}

// With "-o+", items whose names are taken in the destination (a file, a folder, a link) are
// neither replaced, entered nor followed where the caller hands in its own destination: they
// go aside with everything below them, a hard link to one of them too; free names are made
// and told, and every item the run made is the caller's record.
TEST(ExtractTest, ACallersDestinationSendsItemsWhoseNamesAreTakenAside)
{
    TempFolder folder, out;
    const std::string archive = folder.file("top.rar");
    // "f", "d", "l" and "h" meet names already taken, while "g" and the folder "e" are free. "bad"
    // is built with a wrong checksum, so the run also has a failure to deal with.
    halcyon::test::writeFile(archive, BuildRar5({{"f", "archive's"},
                                                 {"d", "", Rar5Item::Kind::Folder, 0755},
                                                 {"d/in", "inner"},
                                                 {"l", "f", Rar5Item::Kind::Symlink, 0777},
                                                 {"h", "f", Rar5Item::Kind::Hardlink},
                                                 {"e/in", "implied folder"},
                                                 {"g", "new"},
                                                 {"bad", "damaged", Rar5Item::Kind::File, 0644, true}}));
    const std::string dest = out.file("dest");
    ::mkdir(dest.c_str(), 0755);
    halcyon::test::writeFile(dest + "/f", "mine");
    ::mkdir((dest + "/d").c_str(), 0755);
    halcyon::test::writeFile(dest + "/d/own", "own");
    halcyon::test::writeFile(out.file("outside"), "outside");
    // The link leads out of the destination, so writing through it would change "outside", which
    // is checked after the run.
    ASSERT_EQ(::symlink("../outside", (dest + "/l").c_str()), 0);
    halcyon::test::writeFile(dest + "/h", "mine too");
    // The descriptor is handed over in the options and stays open until stop() is done, as the
    // test closes it only at the end.
    const int parent = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(parent, -1);
    VFDestination::Options options;
    options.asideParent = parent;
    VFDestination destination(dest, options);

    // The last argument puts the destination into the options before the run starts. The test
    // keeps ownership and uses the object again after the run, for the aside path and for stop().
    RunResult r = RunRar({"x", "-idq", "-o+", archive, dest + "/"}, {}, true,
                         [&](rar::CommandData& o) { o.Destination = &destination; });
    // The damaged entry alone decides the code; items that went aside are no error.
    EXPECT_EQ(r.code, rar::RarExitCRC);
    EXPECT_EQ(r.failures(rar::RarReasonDamaged), std::vector<std::string>{"bad"});
    // The user's items are joined only by "e", "e/in" and "g". "bad" left nothing behind.
    EXPECT_EQ(ItemsBelow(dest), (std::vector<std::string>{"d", "d/own", "e", "e/in", "f", "g", "h", "l"}));
    EXPECT_EQ(readFile(dest + "/f"), "mine");
    EXPECT_EQ(readFile(dest + "/h"), "mine too");
    EXPECT_EQ(readFile(out.file("outside")), "outside");
    EXPECT_EQ(fs::read_symlink(dest + "/l"), "../outside");
    EXPECT_EQ(readFile(dest + "/g"), "new");
    // The aside folder is made only under a name the run chooses, so the test asks for its path;
    // an empty one would make the checks below look in the wrong place.
    ASSERT_FALSE(destination.asidePath().empty());
    const std::string aside = destination.asidePath();
    // "d/in" went aside although "in" was free in the user's folder, since a folder goes with
    // everything below it.
    EXPECT_EQ(ItemsBelow(aside), (std::vector<std::string>{"d", "d/in", "f", "h", "l"}));
    EXPECT_EQ(readFile(aside + "/h"), "archive's");
    // The link keeps its text, so beside the archive's own "f" it leads to that one and not to the
    // user's.
    EXPECT_EQ(fs::read_symlink(aside + "/l"), "f");
    struct stat file {}, link {};
    ASSERT_EQ(::stat((aside + "/f").c_str(), &file), 0);
    ASSERT_EQ(::stat((aside + "/h").c_str(), &link), 0);
    // Equal inode numbers show a real hard link to the file set aside, where equal contents could
    // also come from a copy.
    EXPECT_EQ(file.st_ino, link.st_ino);
    // A stop takes back what the run made, and nothing of the user's.
    destination.stop();
    // This is the destination as it was before the run: "e" and "g" are gone, and "d/own" is still
    // there.
    EXPECT_EQ(ItemsBelow(dest), (std::vector<std::string>{"d", "d/own", "f", "h", "l"}));
    // The aside folder goes as well, with the items in it, since it was made by the run.
    EXPECT_FALSE(fs::exists(aside));
    ::close(parent);
}
