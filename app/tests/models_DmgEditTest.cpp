// Editing disk images and writing them back at closing: adds with overwrite
// questions, deletes and renames; the rewritten image keeps its format,
// segments and encryption and reads in the peers; failures anywhere leave
// the volume or the image as they were.
#include "models_DmgSupport.h"

#include "DiskSource.h"
#include "EncryptedContainer.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

// Shared fixture. Each test gets a private home with a sample tree to image and a Drop folder of
// files to add; alerts collects what the disk model would tell the user. The helpers open an image
// read-write, apply a standard edit and check the result with other tools.
struct DmgEditTest : ::testing::Test {
    IsolatedHome home;
    // Initialised from home, so it has to stay declared after it: members are built in declaration
    // order.
    QString work = home.path() + "/work";
    QStringList alerts;
    void SetUp() override
    {
        // Checked before anything is built. GTEST_SKIP returns from SetUp and the test body is not
        // run, but TearDown still is.
        if (!haveCommand("7z") || !haveCommand("dmg2img"))
            GTEST_SKIP() << "7z or dmg2img is missing";
        makeSampleTree(work + "/Sample");
        // The sample has a file of this name at its root, so adding this one raises the overwrite
        // question.
        writeBytes(work + "/Drop/read me.txt", "replaced\n");
        writeBytes(work + "/Drop/Folder/new.txt", "new file\n");
        // The type is looked for again after the rewrite, to show that Finder information of an
        // added file survives it.
        MacMetadata::writeFinderInfo(work + "/Drop/Folder/new.txt", finderInfo("TEXT", "ttxt"));
        // The hook is static and outlives the fixture, while the lambda holds this. TearDown
        // therefore has to clear it, or a later alert would write into a destroyed object.
        HCDmgDiskModel::alertFunction() = [this](const QString&, const QString& text) { alerts << text; };
    }
    void TearDown() override { HCDmgDiskModel::alertFunction() = {}; }

    // Opens with the read-write preference. A failure is recorded without stopping the test and
    // gives null, so callers assert the pointer before they use it.
    std::unique_ptr<DmgDocument> openReadWrite(const QString& image, const QStringList& passwords = {})
    {
        auto doc = std::make_unique<DmgDocument>();
        doc->preference = HCOpenReadWriteTag;
        doc->passwords = passwords;
        if (doc->open(image))
            return doc;
        ADD_FAILURE() << "cannot open " << image.toStdString() << ": " << doc->failures.join(' ').toStdString();
        return nullptr;
    }

    // The three edits of a user: add (replacing one file, asked), delete
    // folders, rename a file.
    void edit(DmgDocument& doc)
    {
        // Created ahead of the edits so that it catches every question and error of the three
        // steps.
        ModelWatcher watcher(doc);
        HCTreeModel* tree = doc.tree();
        runOnWorker([&] {
            // Two sources go into the root in one call. Only "read me.txt" meets an existing item,
            // hence exactly one question below.
            tree->insertChildrenWithParams({{work + "/Drop/read me.txt", work + "/Drop/Folder"}, VFNodePtr(tree->root())});
        });
        EXPECT_EQ(watcher.questions.size(), 1);
        // A read-only folder goes as well as any other.
        runOnWorker([&] {
            // Both nodes are looked up while the list is built, before the first deletion changes
            // the tree.
            tree->deleteNodes({VFNodePtr(tree->nodeForFullName("/Docs/Inner")), VFNodePtr(tree->nodeForFullName("/Empty Folder"))});
        });
        // The node is found by its full path, but the new name is a bare one without a slash.
        runOnWorker([&] { tree->renameNode(VFNodePtr(tree->nodeForFullName("/typed")), "renamed"); });
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        EXPECT_TRUE(doc.disk()->isChanged());
    }

    // The sample's names after edit(): "/Docs/Inner" and "/Empty Folder" are gone, "/typed" is
    // "/renamed", and the added folder is there. The comparison is between lists, so the order
    // counts too.
    QStringList expectedNames() const
    {
        return {"/.hidden",       "/Docs",          "/Docs/big.bin", "/Docs/empty.txt", "/Folder",
                "/Folder/new.txt", "/flagged.dat", "/link",          "/read me.txt",    "/renamed"};
    }

    // Segment sets are read whole by our command only: the peers take one
    // file. An encrypted image is opened by vfdecrypt with the password first.
    void expectPeersRead(const QString& image, const QString& password, bool segmented = false)
    {
        if (segmented)
            return;
        QString plain = image;
        if (!password.isEmpty()) {
            plain = work + "/decrypted.img";
            QFile::remove(plain);
            const CommandResult decrypted = runCommand({"vfdecrypt", "-i", image.toStdString(), "-p",
                                                        password.toStdString(), "-o", plain.toStdString()});
            // A fatal assertion in a helper leaves just the helper; the calling test goes on with
            // its own checks.
            ASSERT_EQ(decrypted.status, 0) << decrypted.output;
            // vfdecrypt writes whole blocks; the inner image ends where the container says.
            const diskimage::EncryptedContainer opened(
                std::make_shared<diskimage::RawFileSource>(image.toStdString()), password.toStdString());
            EXPECT_EQ(opened.variant(), diskimage::IvKeyVariant::FirstTwenty);
            // Cuts the block padding off, so that the tools below find the end of the image data
            // at the end of the file.
            ASSERT_EQ(::truncate(QFile::encodeName(plain).constData(), off_t(opened.size())), 0);
        }
        // The output is searched as well as the status, so a warning printed along with a status
        // of zero still fails the test.
        const CommandResult tested = runCommand({"7z", "t", plain.toStdString()});
        EXPECT_EQ(tested.status, 0) << tested.output;
        EXPECT_EQ(tested.output.find("WARNING"), std::string::npos) << tested.output;
        const CommandResult converted =
            runCommand({"dmg2img", "-i", plain.toStdString(), "-o", (work + "/check.img").toStdString()});
        EXPECT_EQ(converted.status, 0) << converted.output;
    }
};

// Runs the same edit over each format and checks the rewritten image from outside: leftovers on
// disk, foreign readers, the reported format, and a fresh read-only open with extraction. The
// rounds share one file name, so each ends by removing its files.
TEST_F(DmgEditTest, EditedImagesAreRewrittenInTheirFormatSegmentsAndEncryption)
{
    const struct {
        const char* name;
        QString format;
        // Null means one file; otherwise the size at which the image is split.
        QString segmentSize;
        bool encrypted;
    } cases[] = {
        {"zlib", "UDZO", {}, false},
        {"bzip2 in segments", "UDBZ", "300k", false},
        {"read-write", "UDRW", {}, false},
        {"encrypted", "UDZO", {}, true},
    };
    // Offered at every opening, even of plain images. The count of password questions further down
    // shows that it is asked for just when the image is encrypted.
    const QString password = "sesame";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = work + "/edited.dmg";
        makeImage(work + "/Sample", c.format, image, c.segmentSize);
        if (c.encrypted) {
            // The image is moved aside because the container is written under its name while the
            // plain data is still being read.
            QFile::rename(image, work + "/plain.dmg");
            diskimage::RawFileSource plain((work + "/plain.dmg").toStdString());
            diskimage::EncryptedContainer::writeNew(plain, image.toStdString(), password.toStdString(), 128,
                                                    diskimage::IvKeyVariant::FirstTwenty, 1000);
        }
        // Counts the files after the first one: the ".dmg" itself does not match the pattern.
        const int segments = QDir(work).entryList({"edited.*.dmgpart"}).size();
        // Works both ways: an unsplit image must have no parts, and a segment size must really
        // have split the image, or the segment case would test nothing.
        EXPECT_EQ(segments > 0, !c.segmentSize.isEmpty());
        const QByteArray original = fileBytes(image);
        {
            auto doc = openReadWrite(image, {password});
            ASSERT_TRUE(doc);
            edit(*doc);
            EXPECT_EQ(fullNames(doc->tree()), expectedNames());
            // The bar moves while the image is written back, in every format.
            QList<double> shown;
            // Declared after shown and doc, which the callback uses by reference, so it is
            // destroyed before them.
            QObject observer;
            // Registered after edit(), so the list holds the progress of the closing and none from
            // the edits.
            NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                            doc->diskModel(),
                                                            [&](const Notification&) { shown << doc->disk()->progressDone(); });
            closeDocument(*doc);
            // Equal neighbours are allowed: 0, 40, 40, 100 passes. An empty list would pass as
            // well, which the next check rules out.
            EXPECT_TRUE(std::is_sorted(shown.cbegin(), shown.cend())) << shown.size();
            // Asks for a value strictly between the ends, so a bar that jumps from 0 to 100 fails.
            EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](double p) { return p > 0 && p < 100; }));
            // last() must not be called on an empty list, so that case is turned into a plain
            // mismatch with 100.
            EXPECT_EQ(shown.isEmpty() ? 0.0 : shown.last(), 100.0);
        }
        EXPECT_TRUE(attachments().isEmpty());
        // QDir leaves dot names out unless Hidden is given; without the flag this check would pass
        // whatever was left behind.
        EXPECT_EQ(QDir(work).entryList({".Halcyon-*"}, QDir::AllEntries | QDir::Hidden).size(), 0);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        EXPECT_TRUE(workingCopies().isEmpty());
        // Only the presence of parts is compared, since the edits change the size of the volume
        // and may change the number of parts.
        EXPECT_EQ(QDir(work).entryList({"edited.*.dmgpart"}).size() > 0, segments > 0);
        // An empty password makes the helper hand the image to the tools directly, without
        // decrypting it first.
        expectPeersRead(image, c.encrypted ? password : QString(), segments > 0);
        if (c.encrypted) {
            // Sealed with the keys it had: the same password and key wrapping.
            EXPECT_EQ(fileBytes(image).left(4096).mid(680), original.left(4096).mid(680));
            // A password one character longer must be refused, which shows that the rewritten
            // image is still locked and not merely readable with the right one.
            const ToolResult wrong = hdiutil({"imageinfo", "-plist", "-stdinpass", image}, "sesame2");
            EXPECT_TRUE(wrong.err.contains("Authentication error")) << wrong.err.toStdString();
        }
        // The password goes in for plain images too, so one call serves all cases.
        const ToolResult info = hdiutil({"imageinfo", "-plist", "-stdinpass", image}, password.toUtf8());
        EXPECT_TRUE(info.out.contains("<string>" + c.format.toUtf8() + "</string>")) << info.out.toStdString();

        DmgDocument reopened;
        reopened.preference = HCOpenReadOnlyTag;
        reopened.passwords = {password};
        ASSERT_TRUE(reopened.open(image)) << reopened.failures.join(' ').toStdString();
        // One question for the encrypted image and none for the others, although the password was
        // supplied each time.
        EXPECT_EQ(reopened.passwordQuestions, c.encrypted ? 1 : 0);
        EXPECT_EQ(fullNames(reopened.tree()), expectedNames());
        // A read-only open lists without contents: they come with an extraction.
        const QString mount = work + "/reopened";
        QDir().mkpath(mount);
        runOnWorker([&] { reopened.tree()->extractNodesToDestination(reopened.tree()->root()->children(), mount); });
        EXPECT_EQ(fileBytes(mount + "/read me.txt"), "replaced\n");
        // This was "/typed" before the edit: the resource fork has to follow the file through the
        // rename and the rewrite.
        EXPECT_EQ(*MacMetadata::readResourceFork(mount + "/renamed"), QByteArray(30, 'r'));
        // The type written in SetUp, read back through the tree after the add, the rewrite and the
        // reopening.
        EXPECT_EQ(recordAt(reopened.tree(), "/Folder/new.txt")->fdType(), "'TEXT'");
        // Finder flags and modes as the volume had them.
        EXPECT_TRUE(recordAt(reopened.tree(), "/flagged.dat")->isInvisible());
        // Bytes 8 and 9 of the Finder information are the flags, high byte first; 0x4000 is the
        // invisible bit. The explicit length of 2 is needed because the second byte is zero and
        // would otherwise end the string.
        EXPECT_EQ(MacMetadata::readFinderInfo(mount + "/flagged.dat")->mid(8, 2), QByteArray("\x40\x00", 2));
        EXPECT_EQ(recordAt(reopened.tree(), "/Docs/empty.txt")->value(HCAttributesKey).toString(), "r--r--r--");
        closeDocument(reopened);
        // The extraction folder is emptied as well, so the next round cannot pass on files
        // extracted in this one.
        QDir(mount).removeRecursively();
        for (const QString& name : QDir(work).entryList({"edited*", "plain.dmg"}))
            QFile::remove(work + u'/' + name);
    }
}

// Deleting the large folder shrinks the volume, so the rewritten set is shorter. The old parts
// beyond its end must go, while a foreign file that merely carries the next number must stay.
TEST_F(DmgEditTest, AnImageRewrittenWithFewerSegmentsLosesTheSurplusOnes)
{
    const QString image = makeImage(work + "/Sample", "UDRO", work + "/set.dmg", "200k");
    const int before = QDir(work).entryList({"set.*.dmgpart"}).size();
    // Enough parts are needed for the set to become visibly shorter.
    ASSERT_GE(before, 3);
    // Named as a next segment, but no part of the set: it stays.
    const QString stray = HCDmgDiskModel::segmentName(image, before + 2);
    QFile strayFile(stray);
    ASSERT_TRUE(strayFile.open(QIODevice::WriteOnly));
    strayFile.write("mine");
    strayFile.close();
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    runOnWorker([&] { doc->tree()->deleteNodes({VFNodePtr(doc->tree()->nodeForFullName("/Docs"))}); });
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    // Opening read-only does not create the file, so this fails if the rewrite has removed it.
    ASSERT_TRUE(strayFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(strayFile.readAll(), QByteArray("mine"));
    strayFile.close();
    // Its name fits the pattern counted next; left in place it would add one to the number of
    // parts.
    ASSERT_TRUE(strayFile.remove());
    const int after = QDir(work).entryList({"set.*.dmgpart"}).size();
    EXPECT_LT(after, before) << "the smaller volume needs fewer segments";
    // The first number past the new set. With 1 part left that is segment 3, which belonged to the
    // old set and must not remain.
    EXPECT_FALSE(QFileInfo::exists(HCDmgDiskModel::segmentName(image, after + 2)));
    DmgDocument reopened;
    reopened.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(reopened.open(image)) << reopened.failures.join(' ').toStdString();
    EXPECT_FALSE(reopened.tree()->nodeForFullName("/Docs"));
    EXPECT_TRUE(reopened.tree()->nodeForFullName("/read me.txt"));
    closeDocument(reopened);
}

// The tree cannot foresee this conflict because it does not know the other item, so the refusal
// has to come from the volume itself. Both files and the tree must then be as before.
TEST_F(DmgEditTest, RenameNeverReplacesAnItemOfTheNewName)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    // An item the tree does not show yet, as another program left it.
    writeBytes(doc->disk()->mountPoint() + "/taken", "keep me");
    runOnWorker([&] { doc->tree()->renameNode(VFNodePtr(doc->tree()->nodeForFullName("/typed")), "taken"); });
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_TRUE(watcher.errors.first().startsWith("An error occurred while renaming file \"/typed\"."));
    EXPECT_EQ(fileBytes(doc->disk()->mountPoint() + "/taken"), "keep me");
    EXPECT_EQ(fileBytes(doc->disk()->mountPoint() + "/typed"), "typed data");
    // The node must keep its old name too, or the tree would no longer match the volume.
    EXPECT_TRUE(doc->tree()->nodeForFullName("/typed"));
    closeDocument(*doc);
}

// Failure points of an edit: the volume is as it was, the replaced item
// is back, and the user is told why (a cancel says nothing).
TEST_F(DmgEditTest, AFailedOrCancelledEditLeavesTheVolumeAsItWas)
{
    // 16 MiB, so that the copy is long enough to be cancelled while it is under way.
    writeBytes(work + "/Drop/large.bin", QByteArray::fromStdString(sampleBytes(16 << 20, 5, false)));
    // A named pipe has no contents to copy as a file, which gives a source that fails reliably.
    ASSERT_EQ(::mkfifo(QFile::encodeName(work + "/Drop/pipe").constData(), 0600), 0);
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    const QString mount = doc->disk()->mountPoint();
    // Taken once and compared after both blocks: the second one also relies on the first having
    // been undone completely.
    const QMap<QString, QString> before = describeTree(mount);
    HCTreeModel* tree = doc->tree();
    const QStringList namesBefore = fullNames(tree);

    {
        SCOPED_TRACE("unreadable source after a replaced file");
        ModelWatcher watcher(*doc);
        QStringList statuses;
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsStatusInfoChangedNotification,
                                                        doc->diskModel(),
                                                        [&](const Notification&) { statuses << doc->disk()->statusInfo(); });
        runOnWorker([&] {
            // The pipe comes last, so by the time it fails a file has been replaced and a folder
            // added, and both have to be undone.
            tree->insertChildrenWithParams({{work + "/Drop/read me.txt", work + "/Drop/Folder", work + "/Drop/pipe"},
                                            VFNodePtr(tree->root())});
        });
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors.first().startsWith("An error occurred while archiving file \"" + work + "/Drop/pipe\""))
            << watcher.errors.first().toStdString();
        EXPECT_EQ(lines(describeTree(mount)), lines(before));
        EXPECT_EQ(fullNames(tree), namesBefore);
        // Shows that the replaced file was really set aside first; without this, an add that
        // failed before touching anything would pass as well.
        EXPECT_TRUE(statuses.contains("Preserving: read me.txt")) << lines(statuses);
    }
    {
        SCOPED_TRACE("cancel in the middle of a file");
        ModelWatcher watcher(*doc);
        // Once the large file's first chunk is on the volume.
        doc->cancelsWhen = [&] { return QFileInfo(mount + "/large.bin").size() > 0; };
        runOnWorker([&] {
            tree->insertChildrenWithParams({{work + "/Drop/read me.txt", work + "/Drop/large.bin"}, VFNodePtr(tree->root())});
        });
        // Cleared so that the condition cannot cancel later work, such as the closing.
        doc->cancelsWhen = nullptr;
        EXPECT_TRUE(watcher.errors.isEmpty());
        // Less than the size of the large file alone, so the copy stopped inside it and did not
        // finish before being undone.
        EXPECT_LT(doc->disk()->bytesDone(), quint64(16 << 20));
        EXPECT_EQ(lines(describeTree(mount)), lines(before));
        EXPECT_EQ(fullNames(tree), namesBefore);
    }
    // Looks beside the mount point, in its parent folder, for hidden folders left by the two
    // undone adds.
    EXPECT_EQ(QDir(QFileInfo(mount).path()).entryList({".Halcyon-*"}, QDir::AllEntries | QDir::Hidden).size(), 0);
    EXPECT_FALSE(doc->disk()->isChanged()) << "a rolled-back add changes nothing";
    closeDocument(*doc);
    EXPECT_TRUE(workingCopies().isEmpty());
}

// The scratch folder on a small volume of its own, for the life of the object.
class SmallCache {
public:
    // A mount that fails, for instance for lack of rights, is not an error here: callers ask
    // isMounted() and skip the test.
    SmallCache(const QString& folder, const char* size)
        : m_folder(folder)
    {
        // The folder has to exist before something can be mounted on it.
        QDir().mkpath(folder);
        m_mounted = runCommand({"mount", "-t", "tmpfs", "-o", std::string("size=") + size, "tmpfs", folder.toStdString()})
                        .status
                    == 0;
    }
    ~SmallCache()
    {
        // Only what the constructor mounted is unmounted. The lazy form detaches the volume even
        // if something still has a file open on it.
        if (m_mounted)
            runCommand({"umount", "-l", m_folder.toStdString()});
    }
    bool isMounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// With 4 MiB of scratch space, a 6 MiB file can neither be unpacked by a read-write opening nor
// added to a small image. Both must end with a message about space and leave nothing behind, while
// read-only use still works.
TEST_F(DmgEditTest, AFullScratchVolumeFailsOpeningsAndEditsCleanly)
{
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    writeBytes(work + "/Large/large.bin", QByteArray::fromStdString(sampleBytes(6 << 20, 4, false)));
    // Both images are made before the small volume is mounted, so making them is not held to its
    // size.
    const QString large = makeImage(work + "/Large", "UDZO", work + "/large.dmg");
    const QString small = makeImage(work + "/Sample", "UDZO", work + "/small.dmg");
    // Declared before the documents, so it is unmounted after they are gone.
    SmallCache scratch(cache, "4m");
    if (!scratch.isMounted())
        GTEST_SKIP() << "no small volume can be mounted here";
    {
        SCOPED_TRACE("opening an image larger than the scratch volume");
        // Read-only, the image is read in place: neither the listing nor the
        // extraction takes any of the scratch volume.
        for (const int preference : {HCOpenReadOnlyTag, HCOpenReadWriteTag}) {
            DmgDocument doc;
            doc.preference = preference;
            const bool opened = doc.open(large);
            EXPECT_EQ(opened, preference == HCOpenReadOnlyTag);
            if (opened) {
                ModelWatcher watcher(doc);
                QDir().mkpath(work + "/out");
                runOnWorker([&] { doc.tree()->extractNodesToDestination(doc.tree()->root()->children(), work + "/out"); });
                // Lets notices queued by the worker arrive on this thread before the errors are
                // examined.
                QCoreApplication::processEvents();
                EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
                EXPECT_EQ(fileBytes(work + "/out/large.bin"), fileBytes(work + "/Large/large.bin"));
                QDir(work + "/out").removeRecursively();
                closeDocument(doc);
            } else {
                ASSERT_EQ(doc.failures.size(), 1);
                EXPECT_TRUE(doc.failures.first().contains("not enough space")) << doc.failures.first().toStdString();
            }
            // Checked after both outcomes: a refused opening must clean up just as a closed
            // document does.
            EXPECT_TRUE(attachments().isEmpty());
            EXPECT_TRUE(workingCopies().isEmpty());
        }
    }
    {
        SCOPED_TRACE("adding more than the scratch volume holds");
        auto doc = openReadWrite(small);
        ASSERT_TRUE(doc);
        const QString mount = doc->disk()->mountPoint();
        const QMap<QString, QString> before = describeTree(mount);
        ModelWatcher watcher(*doc);
        runOnWorker([&] {
            // The small file goes first and is replaced before space runs out, so the failure has
            // a replacement to undo.
            doc->tree()->insertChildrenWithParams(
                {{work + "/Drop/read me.txt", work + "/Large/large.bin"}, VFNodePtr(doc->tree()->root())});
        });
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors.first().contains("space")) << watcher.errors.first().toStdString();
        EXPECT_EQ(lines(describeTree(mount)), lines(before));
        closeDocument(*doc);
        EXPECT_TRUE(workingCopies().isEmpty());
    }
}

// Failure points of the rebuild at closing: the original stays
// byte-identical, the edited volume is kept and named, nothing stays attached.
TEST_F(DmgEditTest, AFailedRebuildKeepsTheImageAndTheEditedVolume)
{
    const struct {
        const char* name;
        // Each row fills either this or fail, naming the hdiutil step at which the closing is to
        // break; reason is the text to be found in the alert, where there is a fixed one.
        QString kill;
        QString fail;
        QString reason;
    } cases[] = {
        {"the command killed", "makehybrid", {}, {}},
        {"not enough space", {}, "convert", "not enough space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(work + "/x.dmg");
        const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
        const QByteArray bytes = fileBytes(image);
        auto doc = openReadWrite(image);
        ASSERT_TRUE(doc);
        runOnWorker([&] { doc->tree()->deleteNodes({VFNodePtr(doc->tree()->nodeForFullName("/Docs"))}); });
        // Kept now because the path is needed after the document is closed.
        const QString mount = doc->disk()->mountPoint();
        {
            // Exists only during the closing, so the image is made and opened with the command
            // undisturbed.
            CommandWrapper wrapper(work, c.kill, c.fail, c.reason);
            closeDocument(*doc);
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().startsWith("Error closing image \"x.dmg\". Image cannot be modified."))
            << alerts.first().toStdString();
        // The killed command leaves no fixed message, so that row has nothing to look for.
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(alerts.first().contains(c.reason));
        }
        EXPECT_TRUE(alerts.first().contains(mount)) << alerts.first().toStdString();
        EXPECT_EQ(fileBytes(image), bytes);
        // Read through the old mount path after closing: the files must be there although nothing
        // is attached any more, and the deletion must be kept.
        EXPECT_TRUE(QFileInfo::exists(mount + "/read me.txt"));
        EXPECT_FALSE(QFileInfo::exists(mount + "/Docs"));
        EXPECT_TRUE(attachments().isEmpty());
        EXPECT_EQ(QDir(work).entryList({".Halcyon-*"}, QDir::AllEntries | QDir::Hidden).size(), 0);
        alerts.clear();
        // The edited volume is left behind on purpose; it is removed here, as the alerts are, so
        // that the next round starts from nothing.
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/tempApp").removeRecursively();
    }
}

TEST_F(DmgEditTest, AFailedRebuildKeepsWhatTheUserPutInTheHiddenFolder)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    const QByteArray bytes = fileBytes(image);
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    // A change is needed, so that closing has an image to rebuild.
    runOnWorker([&] { doc->tree()->deleteNodes({VFNodePtr(doc->tree()->nodeForFullName("/Docs"))}); });
    // The conversion that writes the image into the hidden folder finds a
    // file of the user's there, and fails.
    const QString script = work + "/hdiutil-meddling";
    // The loop remembers the previous argument, so for "-o /a/b/c" out becomes /a/b/c and the file
    // is written to /a/b. Any call other than convert is passed on unchanged to the real command,
    // whose path is filled in before the variable below is switched to this script.
    writeBytes(script, QStringLiteral("#!/bin/sh\n"
                                      "if [ \"$1\" = convert ]; then\n"
                                      "  previous=; for a in \"$@\"; do [ \"$previous\" = -o ] && out=$a; previous=$a; done\n"
                                      "  printf mine > \"$(dirname \"$out\")/mine.txt\"\n"
                                      "  echo 'hdiutil: convert failed - not enough space' >&2; exit 1\n"
                                      "fi\n"
                                      "exec '%1' \"$@\"\n")
                           .arg(HCDmgToolRunner::commandPath())
                           .toUtf8());
    ::chmod(QFile::encodeName(script).constData(), 0755);
    const QByteArray old = qgetenv("HALCYON_HDIUTIL");
    qputenv("HALCYON_HDIUTIL", script.toUtf8());
    closeDocument(*doc);
    // A variable that was not set gives a null array. It is unset again, since setting it to an
    // empty value would not restore the earlier state.
    if (old.isNull())
        qunsetenv("HALCYON_HDIUTIL");
    else
        qputenv("HALCYON_HDIUTIL", old);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains("not enough space")) << alerts.first().toStdString();
    EXPECT_EQ(fileBytes(image), bytes);
    // The user's file has been moved out of the hidden folder with its contents intact.
    EXPECT_EQ(fileBytes(work + "/mine.txt"), "mine");
    // Nothing else may remain: no hidden folder, and no intermediate hybrid image moved out along
    // with the user's file.
    EXPECT_EQ(QDir(work).entryList({".Halcyon-*", "x_hybrid*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

}  // namespace
}  // namespace halcyon::test
