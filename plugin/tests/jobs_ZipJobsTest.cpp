// Archive and extract jobs of the ZIP family, checked with peer tools.
#include "jobs_Support.h"

#include "HCDocument.h"
#include "HCDiskModel.h"
#include "HCTreeModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace plugintest;

namespace {
// Gives the jobs a nested folder, a file of one repeated byte that compresses well, and a hidden
// file. writeBytes() makes the folders on the way, so the folder need not exist yet.
void makePhotos(const QString& folder)
{
    writeBytes(folder + "/a.jpg", QByteArray::fromStdString(halcyon::test::sampleBytes(300000, 1, false)));
    writeBytes(folder + "/sub/b.txt", QByteArray(70000, 'b'));
    writeBytes(folder + "/.hidden", "h");
}

// Python's zipfile reads every member and compares it with the source tree.
bool pythonMatches(const QString& archive, const QString& sourceParent)
{
    // Each member's name is joined to the source parent, so an item archived as a folder must keep
    // its own name in front: "Photos/a.jpg" is looked up below the folder that holds Photos. Given
    // a text, sys.exit() prints it and ends with status 1, which puts the reason into the output
    // shown below. An archive without any file fails as "empty" instead of passing unchecked.
    const std::string script =
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "n = 0\n"
        "for i in z.infolist():\n"
        "    if i.is_dir(): continue\n"
        "    data = z.read(i)\n"
        "    if data != open(os.path.join(sys.argv[2], i.filename), 'rb').read(): sys.exit('differs: ' + i.filename)\n"
        "    n += 1\n"
        "sys.exit(0 if n else 'empty')\n";
    const CommandResult result = runCommand({"python3", "-c", script, archive.toStdString(), sourceParent.toStdString()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.status == 0;
}
}  // namespace

TEST(PlugInZipJobs, ArchiveMakesANewArchiveBesideTheItemThatPeersRead)
{
    Fixture f;
    makePhotos(f.path("Photos"));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("Photos.zip"));
    // finish() only runs the event loop and starts nothing itself, so the job is set going by
    // addChildren() at the latest. Parameters have to be in place before that call.
    document->setFileParameters({{HCCompressionLevelKey, 6}});
    document->addChildren({f.path("Photos")});
    const JobLog log = f.finish(document);
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(f.path("Photos.zip")));
    // entries() lists hidden names too, so a hidden work folder left behind would show up here.
    EXPECT_EQ(entries(f.path()), QStringList({"Photos", "Photos.zip"}));  // no work folder left
    EXPECT_EQ(runCommand({"unzip", "-t", f.path("Photos.zip").toStdString()}).status, 0);
    EXPECT_TRUE(pythonMatches(f.path("Photos.zip"), f.path()));
}

TEST(PlugInZipJobs, AKindNoModelHereCanWriteSaysSoAndMakesNothing)
{
    Fixture f;
    makePhotos(f.path("Photos"));
    hcm::HCDocument* document = f.newDocument(HCRarArchiveType, f.path("Photos.rar"));
    document->addChildren({f.path("Photos")});
    const JobLog log = f.finish(document);
    ASSERT_EQ(log.messages.size(), 1);
    EXPECT_TRUE(log.messages[0].contains("Archive \"Photos.rar\" could not be created.")) << log.messages[0].toStdString();
    // The source alone remains: neither a partial archive nor a hidden folder was left by the
    // refused job.
    EXPECT_EQ(entries(f.path()), QStringList({"Photos"}));
}

TEST(PlugInZipJobs, SeveralItemsGoIntoOneArchive)
{
    Fixture f;
    writeBytes(f.path("x.txt"), "x");
    writeBytes(f.path("y.txt"), "y");
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("Archive.zip"));
    document->addChildren({f.path("x.txt"), f.path("y.txt")});
    f.finish(document);
    const CommandResult listing = runCommand({"unzip", "-Z1", f.path("Archive.zip").toStdString()});
    // unzip -Z1 prints one bare name a line in the archive's own order, so this comparison checks
    // the order of the items and that nothing else was added.
    EXPECT_EQ(listing.output, "x.txt\ny.txt\n");
}

TEST(PlugInZipJobs, ATakenNameIsNumberedAndNothingExistingIsTouched)
{
    Fixture f;
    writeBytes(f.path("photos/p.txt"), "picture");
    writeBytes(f.path("photos.zip"), "not mine");
    // Both rounds ask for photos.zip. The first finds it taken and gets "photos 2.zip"; the second
    // finds both taken and gets "photos 3.zip". The number goes before the extension.
    for (const char* expected : {"photos 2.zip", "photos 3.zip"}) {
        hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("photos.zip"));
        document->addChildren({f.path("photos")});
        f.finish(document);
        EXPECT_TRUE(QFileInfo::exists(f.path(expected))) << expected;
    }
    EXPECT_EQ(readBytes(f.path("photos.zip")), "not mine");
    // A space sorts before a full stop, which is why the numbered archives come ahead of
    // photos.zip.
    EXPECT_EQ(entries(f.path()), QStringList({"photos", "photos 2.zip", "photos 3.zip", "photos.zip"}));
}

TEST(PlugInZipJobs, ItemsOfOneNameFromTwoFoldersMakeNoArchiveAndStayWhereTheyAre)
{
    for (const QString& type : {HCZipArchiveType, HCTarArchiveType}) {
        SCOPED_TRACE(type.toStdString());
        Fixture f;
        qputenv("XDG_DATA_HOME", (f.home.path() + "/data").toUtf8());
        // With deletion switched on, a job that took its failure for a success would remove the
        // sources. The checks at the end of the loop depend on this setting to mean anything.
        f.prefs()->setDeleteAfterArchiving(true);
        writeBytes(f.path("a/x.txt"), "from a");
        writeBytes(f.path("b/x.txt"), "from b");
        writeBytes(f.path("a/only.txt"), "only");
        // The target lies in folder a, so the listing of a below also shows any archive or work
        // folder left over.
        hcm::HCDocument* document = f.newDocument(type, f.path("a/Archive.out"));
        // The last path ends in a slash. Taking the text after its last slash as the name would
        // give an empty one and miss the clash with a/x.txt, yet the message has to name x.txt.
        document->addChildren({f.path("a/x.txt"), f.path("a/only.txt"), f.path("b/x.txt/")});
        const JobLog log = f.finish(document);
        // The environment belongs to the whole process, and a failing ASSERT leaves the test at
        // once. The variable is therefore cleared before the first check, or later tests would
        // inherit it.
        qunsetenv("XDG_DATA_HOME");
        ASSERT_EQ(log.messages.size(), 1);
        EXPECT_EQ(log.messages[0], "File I/O Error: Archive \"Archive.out\" could not be created: more than one of the "
                                   "items is named x.txt.");
        EXPECT_EQ(entries(f.path("a")), QStringList({"only.txt", "x.txt"}));
        EXPECT_EQ(readBytes(f.path("b/x.txt")), "from b");
    }
}

TEST(PlugInZipJobs, SplitVolumesWithACommentMoveTogetherUnderAFreeName)
{
    Fixture f;
    // 400000 bytes at 150000 a volume fill .z01 and .z02 and leave the rest for the closing .zip,
    // provided the sample hardly compresses. The three volumes expected below rest on these two
    // sizes.
    writeBytes(f.path("big/data.bin"), QByteArray::fromStdString(halcyon::test::sampleBytes(400000, 7, false)));
    // Only a volume clashes: the whole set takes the next name.
    writeBytes(f.path("big.z01"), "old volume");
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("big.zip"));
    // The comment has letters outside ASCII on purpose: Python's decode() further down reads the
    // stored bytes as UTF-8, so another encoding would not give the same text back.
    document->setArchiveParameters({{HCVolumeSizeKey, quint64(150000)}, {HCArchiveCommentKey, QString("Ünïcode note")}});
    document->addChildren({f.path("big")});
    const JobLog log = f.finish(document);
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(readBytes(f.path("big.z01")), "old volume");
    EXPECT_FALSE(QFileInfo::exists(f.path("big.zip")));
    ASSERT_TRUE(QFileInfo::exists(f.path("big 2.zip")));
    EXPECT_TRUE(QFileInfo::exists(f.path("big 2.z01")));
    EXPECT_TRUE(QFileInfo::exists(f.path("big 2.z02")));
    // 7-Zip reads the set through its last volume.
    const CommandResult test = runCommand({"7z", "t", f.path("big 2.zip").toStdString()});
    EXPECT_EQ(test.status, 0) << test.output;
    // Joined into one file, Python reads it, comment included.
    const CommandResult joined = runCommand({"zip", "-s", "0", f.path("big 2.zip").toStdString(), "--out",
                                             f.path("joined.zip").toStdString()});
    ASSERT_EQ(joined.status, 0) << joined.output;
    EXPECT_TRUE(pythonMatches(f.path("joined.zip"), f.path()));
    const CommandResult comment = runCommand(
        {"python3", "-c", "import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).comment.decode())",
         f.path("joined.zip").toStdString()});
    EXPECT_NE(comment.output.find("Ünïcode note"), std::string::npos) << comment.output;
}

TEST(PlugInZipJobs, ExtractGivesWhatUnzipGivesForArchivesOfPeers)
{
    Fixture f;
    makePhotos(f.path("src/Photos"));
    writeBytes(f.path("src/top.txt"), "top");
    ASSERT_EQ(runCommand({"zip", "-qr", f.path("byzip.zip").toStdString(), "Photos", "top.txt"}, f.path("src").toStdString()).status, 0);
    ASSERT_EQ(runCommand({"7z", "a", "-tzip", f.path("by7z.zip").toStdString(), "Photos", "top.txt"}, f.path("src").toStdString()).status, 0);
    // Only files are written here, so this archive has no entries for folders, and the job must
    // make Photos and Photos/sub from the file names alone. zip -r and 7z do store folder entries.
    ASSERT_EQ(runCommand({"python3", "-c",
                          "import zipfile,os,sys\n"
                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                          "for r,d,fs in os.walk('.'):\n"
                          "  for n in fs: z.write(os.path.join(r,n))\n",
                          f.path("bypy.zip").toStdString()}, f.path("src").toStdString()).status, 0);
    for (const QString name : {"byzip", "by7z", "bypy"}) {
        SCOPED_TRACE(name.toStdString());
        const QString out = f.path("out-" + name);
        // What unzip makes of the same archive is the reference. diff -r reports names found on
        // one side only as well as differing contents, so missing and surplus files both fail.
        const QString oracle = f.path("oracle-" + name);
        QDir().mkpath(out);
        ASSERT_EQ(runCommand({"unzip", "-q", f.path(name + ".zip").toStdString(), "-d", oracle.toStdString()}).status, 0);
        hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path(name + ".zip"));
        document->readAndExtractAllToDestination(out);
        const JobLog log = f.finish(document);
        EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
        // Several items come out together, in a folder named after the archive.
        EXPECT_EQ(entries(out), QStringList({name}));
        const CommandResult diff = runCommand({"diff", "-r", oracle.toStdString(), (out + "/" + name).toStdString()});
        EXPECT_EQ(diff.status, 0) << diff.output;
    }
}

TEST(PlugInZipJobs, EncryptedEntriesAskInTheJobViewAndAWrongPasswordAsksAgain)
{
    Fixture f;
    writeBytes(f.path("src/secret.txt"), "the secret text");
    // The traditional ZIP encryption tests a password against a single byte, so about 1 wrong
    // password in 256 gets past that test. The archive must be one for which "wrong" is refused,
    // or the second question would not come reliably.
    ASSERT_TRUE(halcyon::test::makeZipRefusingPassword({"zip", "-q", "-P", "right", f.path("locked.zip").toStdString(), "secret.txt"},
                                                       f.path("locked.zip").toStdString(), "wrong", f.path("src").toStdString()));
    QDir().mkpath(f.path("out"));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("locked.zip"));
    document->readAndExtractAllToDestination(f.path("out"));
    const JobLog log = f.finish(document, {"wrong", "right"});
    ASSERT_EQ(log.questions.size(), 2);
    EXPECT_TRUE(log.questions[0].contains("secret.txt"));
    EXPECT_TRUE(log.questions[1].startsWith("Incorrect password.")) << log.questions[1].toStdString();
    // A single item lands directly in the destination, without the folder named after the archive
    // that several items get.
    EXPECT_EQ(readBytes(f.path("out/secret.txt")), "the secret text");
}

// Nothing extracted, no folder: the folder named after the archive that
// holds several items is not left empty behind a refused password.
TEST(PlugInZipJobs, AnExtractJobThatWritesNothingLeavesNoFolderBehind)
{
    Fixture f;
    writeBytes(f.path("src/one.txt"), "one");
    writeBytes(f.path("src/two.txt"), "two");
    // With sh -c, the first argument after the script becomes $0 and the next $1. Passing the
    // paths this way keeps them out of the script text, so they need no escaping there.
    ASSERT_EQ(runCommand({"sh", "-c", "cd \"$0\" && zip -q -P right \"$1\" one.txt two.txt", f.path("src").toStdString(),
                          f.path("locked.zip").toStdString()})
                  .status,
              0);
    QDir().mkpath(f.path("out"));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("locked.zip"));
    document->readAndExtractAllToDestination(f.path("out"));
    // Each entry's password question is passed over.
    const JobLog log = f.finish(document, {kSkipAnswer, kSkipAnswer});
    EXPECT_EQ(log.questions.size(), 2);
    EXPECT_TRUE(entries(f.path("out")).isEmpty()) << entries(f.path("out")).join(' ').toStdString();
}

TEST(PlugInZipJobs, AnExtractJobOnAFileNoModelCanListSaysSoAndEnds)
{
    Fixture f;
    writeBytes(f.path("broken.zip"), "this is no archive at all");
    QDir().mkpath(f.path("out"));
    // Deleting after extraction is switched on to show that an archive which could not be opened
    // is still kept.
    f.prefs()->setDeleteAfterExtracting(true);
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("broken.zip"));
    document->readAndExtractAllToDestination(f.path("out"));
    const JobLog log = f.finish(document);
    ASSERT_EQ(log.messages.size(), 1);
    EXPECT_TRUE(log.messages[0].contains("Archive \"broken.zip\" could not be opened.")) << log.messages[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.path("broken.zip")));
    EXPECT_TRUE(entries(f.path("out")).isEmpty());
}

// Notes whether anything opened the pipe to read it, and lets such a reader
// go at once (it meets the end) so that the test ends either way.
class PipeWatch {
public:
    explicit PipeWatch(const QString& path)
        : m_path(QFile::encodeName(path))
        , m_thread([this] {
            while (!m_stop) {
                // Opening a pipe for writing with O_NONBLOCK fails while nobody has it open for
                // reading, so success proves that a reader is there. It also releases a reader
                // blocked in its own open(), and the close that follows gives that reader the end
                // of the data.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_readerCame = true;
                    ::close(fd);
                }
                QThread::msleep(10);
            }
        })
    {
    }
    ~PipeWatch()
    {
        // The loop ends only on this flag, so it must be set before join(), which would otherwise
        // wait for ever.
        m_stop = true;
        m_thread.join();
    }
    bool readerCame() const { return m_readerCame; }

private:
    QByteArray m_path;
    // Both flags are shared between the polling thread and the test's thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerCame{false};
    // Must stay the last member. Members are initialised in the order they are declared, and the
    // thread starts running at once, using m_path and both flags.
    std::thread m_thread;
};

TEST(PlugInZipJobs, APipeNamedLikeAnArchiveIsNeverOpenedToBeRead)
{
    const struct {
        QString type;
        const char* name;
    } cases[] = {{HCZipArchiveType, "p.zip"},     {HCTarArchiveType, "p.tar"},   {HCGzipCompressedFileType, "p.tgz"},
                 {HCRarArchiveType, "p.rar"},     {HCStuffItArchiveType, "p.sit"}, {HCIsoDiskImageType, "p.iso"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const QString pipe = f.path(c.name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        QDir().mkpath(f.path("out"));
        // Declared after the fixture, so it is destroyed first and its thread has ended before the
        // work folder goes. It has to be running before a document touches the pipe, because a
        // blocking open() would otherwise hang the test.
        const PipeWatch watch(pipe);
        // Browsing and extracting are separate ways into the reading code, so each gets its own
        // document on the same pipe.
        hcm::HCDocument* browsed = f.newDocument(c.type, pipe);
        browsed->setDocKey(1);
        EXPECT_EQ(browsed->readAndReturnRoot(), nullptr);
        f.finish(browsed);
        hcm::HCDocument* extracted = f.newDocument(c.type, pipe);
        extracted->readAndExtractAllToDestination(f.path("out"));
        const JobLog log = f.finish(extracted);
        EXPECT_EQ(log.messages, QStringList{QString("File I/O Error: Archive \"%1\" could not be opened.").arg(c.name)});
        EXPECT_TRUE(entries(f.path("out")).isEmpty());
        EXPECT_FALSE(watch.readerCame());
    }
}

TEST(PlugInZipJobs, HostileNamesStayInsideTheDestinationAndTheRestComesOut)
{
    Fixture f;
    // The upper 16 bits of external_attr hold the Unix mode, and 0o120777 marks a symbolic link
    // whose target is the entry's content, here /tmp. If the link were made and followed,
    // link/through.txt would be written as /tmp/through.txt.
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.writestr('good.txt','good')\n"
        "z.writestr('../evil.txt','evil')\n"
        "z.writestr('/abs.txt','abs')\n"
        "i=zipfile.ZipInfo('link'); i.external_attr=(0o120777<<16); z.writestr(i,'/tmp')\n"
        "z.writestr('link/through.txt','through')\n"
        "z.writestr('also/fine.txt','fine')\n";
    ASSERT_EQ(runCommand({"python3", "-c", script, f.path("hostile.zip").toStdString()}).status, 0);
    // Taken from dest/out, "../evil.txt" means dest/evil.txt. The extra level gives such a file a
    // place where the listing of dest shows it.
    QDir().mkpath(f.path("dest/out"));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("hostile.zip"));
    document->readAndExtractAllToDestination(f.path("dest/out"));
    const JobLog log = f.finish(document);
    // The refused names lead to one message for the whole job, not one each, and the good entries
    // still come out after it.
    EXPECT_EQ(log.messages.size(), 1) << log.messages.join('\n').toStdString();
    EXPECT_EQ(entries(f.path("dest")), QStringList({"out"}));
    // /tmp is shared with other programs, so a file of that name counts only if it has this
    // entry's content.
    EXPECT_FALSE(QFileInfo::exists("/tmp/through.txt") && readBytes("/tmp/through.txt") == "through");
    EXPECT_EQ(readBytes(f.path("dest/out/hostile/good.txt")), "good");
    EXPECT_EQ(readBytes(f.path("dest/out/hostile/also/fine.txt")), "fine");
}

TEST(PlugInZipJobs, BrowseReadGivesCommandIdsAndOneEntryExtractsBesideTheArchive)
{
    Fixture f;
    writeBytes(f.path("src/a/b/c.txt"), "c");
    writeBytes(f.path("src/a/d.txt"), "d");
    writeBytes(f.path("src/e/f.txt"), "f");
    writeBytes(f.path("src/e/.g"), "g");
    // -D leaves out folder entries, so a, a/b and e exist only as parts of file names. They must
    // still become nodes with ids of their own.
    ASSERT_EQ(runCommand({"zip", "-qrD", f.path("tree.zip").toStdString(), "a", "e"}, f.path("src").toStdString()).status, 0);
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("tree.zip"));
    document->setDocKey(2);
    // The read is finished when this returns, so the tree can be examined without running the
    // event loop.
    VFNode* root = document->readAndReturnRoot();
    ASSERT_TRUE(root);
    HCTreeModel* tree = document->treeModel();
    auto id = [&](const QString& fullName) {
        return quint32(HCRecord(tree->nodeForFullName(fullName))->value(HCCommandIDKey).toLongLong());
    };
    // Folders count up from 19990000 in tree order, a folder before its subfolders: a, a/b, then
    // e. Files are numbered apart from them: with document key 2, the id of c.txt divided by
    // 10000000 gives 2, so it lies from 20000000 to 29999999.
    EXPECT_EQ(id("/a"), 19990000u);
    EXPECT_EQ(id("/a/b"), 19990001u);
    EXPECT_EQ(id("/e"), 19990002u);
    EXPECT_EQ(id("/a/b/c.txt") / 10000000u, 2u);
    EXPECT_EQ(HCRecord(tree->nodeForFullName("/e"))->invisibleCount(), 1);
    // Three folders (a, a/b, e) and four files (c.txt, d.txt, f.txt, .g) make 7. The hidden file
    // has an id as well, while the root is not counted.
    EXPECT_EQ(tree->nodesByID().size(), 7);
    // The map leads to the very node in the tree, not to a copy.
    EXPECT_EQ(tree->nodesByID().value(19990000u).get(), tree->nodeForFullName("/a"));

    // The folder a, chosen from the menu, comes out beside the archive; the
    // source folder of that name stays, so it is numbered.
    writeBytes(f.path("a/keep.txt"), "keep");
    document->extractNodeWithID(19990000u);
    // finish() also lets the document's deferred deletion run, so the document and the tree taken
    // from it must not be used after this line.
    f.finish(document);
    EXPECT_EQ(readBytes(f.path("a 2/b/c.txt")), "c");
    EXPECT_EQ(readBytes(f.path("a 2/d.txt")), "d");
    EXPECT_EQ(readBytes(f.path("a/keep.txt")), "keep");
}
