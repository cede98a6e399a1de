// The archive document: its types and list columns, building the entry tree
// from a listing, the multi-volume RAR warning, the decompress path, the
// first save and closing after running work.
#include "DocumentController.h"
#include "HCDigitOnlyFormatter.h"
#include "HCZipTreeModel.h"
#include "NotificationCenter.h"
#include "WindowController.h"
#include "models_Support.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace halcyon::test;

namespace {

// A disk model that answers a prepared listing and notes what it was asked.
class FakeDiskModel : public HCDiskModel {
public:
    using HCDiskModel::HCDiskModel;
    // Called anew for each request. Left empty, the model answers null, which the document treats
    // as a failed listing; a listing with no entries is a success.
    std::function<std::unique_ptr<HCListing>()> listing;
    bool clearsUI = false;
    int decompressed = 0;
    int closed = 0;
    QString createdAt;

    // The flag on the document drops before the listing goes back, so a document that looks at it
    // after listing already finds itself without a UI.
    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString&) override
    {
        if (clearsUI)
            document()->setHasUI(false);
        return listing ? listing() : nullptr;
    }
    void decompressFile() override { ++decompressed; }
    void close() override { ++closed; }
    bool createNewArchive(const QString& path) override
    {
        createdAt = path;
        return true;
    }
};

// Keeps the real tree model and swaps only the disk model, so the tree under test is built by the
// production code from a prepared listing. The path and type passed to makeModels are ignored, so
// the same fake serves RAR, GZIP and ZIP documents.
class FakeModelDocument : public QuietDocument {
public:
    // Not owned: the models belong to the document after setModels. Null until makeModels has run,
    // so read it only after an open or a first save.
    FakeDiskModel* disk = nullptr;
    std::function<void(FakeDiskModel&)> prepare;

protected:
    bool makeModels(const QString&, bool) override
    {
        auto fake = std::make_unique<FakeDiskModel>(this);
        // Taken before the move below, which leaves the local pointer empty.
        disk = fake.get();
        // Runs before setModels, so the listing and flags are in place before the document gets
        // hold of the model.
        if (prepare)
            prepare(*disk);
        setModels(std::make_unique<HCZipTreeModel>(this), std::move(fake));
        return true;
    }
};

// Each file counts 10 bytes and 4 packed, each folder nothing, so a folder's expected totals are
// its number of files times 10 and times 4.
std::unique_ptr<HCListing> listingOf(const QList<QPair<QString, bool>>& entries)
{
    auto listing = std::make_unique<HCListing>();
    for (const auto& [key, leaf] : entries) {
        auto record = std::make_unique<HCEntryRecord>();
        record->setLeaf(leaf);
        record->setSizeNumber(leaf ? 10 : 0);
        record->setPackedNumber(leaf ? 4 : 0);
        // Only the last part of the path decides: "a/.hidden" is invisible, ".svn/entries" is not,
        // and "folder/" has an empty last part and stays visible.
        record->setInvisible(key.section(u'/', -1).startsWith(u'.'));
        // Read before the insertion, so the first record gets 0 and the index tells which entry a
        // tree node took its record from.
        record->setIndex(listing->size());
        listing->insert(key, std::move(record));
    }
    return listing;
}

TEST(DocumentTest, ListColumnsFollowTheTypeFamily)
{
    // The lists are compared in order, so a column that moves fails the test just as a missing one
    // does.
    EXPECT_EQ(HCDocument::attributeKeysForDocType("Web Application Archive"),
              QStringList({"HCName", "HCModifDate", "HCSize", "HCPacked", "HCComment"}));
    EXPECT_EQ(HCDocument::attributeTagsForDocType("ZIP Archive"), QList<int>({25000, 25004, 25005, 25006}));
    EXPECT_EQ(HCDocument::attributeKeysForDocType("Disk Image Segment").size(), 5);
    // The RAR family has two tags more than ZIP, and 25007 stands before 25006: the list isn't
    // sorted by number.
    EXPECT_EQ(HCDocument::attributeTagsForDocType("Comic Book RAR Archive"),
              QList<int>({25000, 25001, 25004, 25005, 25007, 25006}));
    EXPECT_EQ(HCDocument::attributeGUINamesForDocType("UNIX Compressed File"),
              QStringList({"Name", "Modified", "Size", "Attributes"}));
    EXPECT_EQ(HCDocument::attributeGUINamesForDocType("StuffIt Archive"),
              QStringList({"Name", "Modified", "Created", "Size", "Packed"}));
    // Type names match by exact case, and an unknown or empty type yields an empty list rather
    // than a default set of columns.
    EXPECT_TRUE(HCDocument::attributeKeysForDocType("zip archive").isEmpty());
    EXPECT_TRUE(HCDocument::attributeTagsForDocType("").isEmpty());
}

TEST(DocumentTest, TwentyOneExtensionsSelectTheSixteenTypes)
{
    DocumentController controller;
    HCDocument::registerDocumentTypes(controller);
    EXPECT_EQ(controller.documentTypes().size(), 16);
    // Three extensions share the GZIP type and four the BZIP2 type; the other fourteen have a type
    // each, which makes 21 extensions for 16 types. These paths don't exist, so the extension
    // alone has to settle the type.
    const QList<QPair<QString, QString>> cases{
        {"zip", "ZIP Archive"}, {"jar", "Java Archive"}, {"war", "Web Application Archive"},
        {"ear", "Enterprise Archive"}, {"cbz", "Comic Book ZIP Archive"}, {"tar", "TAR Archive"},
        {"tgz", "GZIP Compressed File"}, {"gz", "GZIP Compressed File"}, {"gzip", "GZIP Compressed File"},
        {"tbz2", "BZIP2 Compressed File"}, {"tbz", "BZIP2 Compressed File"}, {"bz2", "BZIP2 Compressed File"},
        {"bz", "BZIP2 Compressed File"}, {"Z", "UNIX Compressed File"}, {"sit", "StuffIt Archive"},
        {"rar", "RAR Archive"}, {"cbr", "Comic Book RAR Archive"}, {"dmg", "Disk Image"},
        {"dmgpart", "Disk Image Segment"}, {"cdr", "DVD/CD-R Master Image"}, {"iso", "ISO Disk Image"},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(controller.typeForFile("/x/archive." + extension), type) << qPrintable(extension);
    std::unique_ptr<Document> document(controller.makeDocumentOfType("Java Archive"));
    EXPECT_TRUE(dynamic_cast<HCDocument*>(document.get()));
}

// A split archive opens from its last volume, NAME.zip: a file manager or the
// window handing over an earlier one reaches the ZIP model, which says so.
TEST(DocumentTest, AnEarlierVolumeOfASplitZipArchiveNamesTheLastOneThroughTheDocumentController)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    // Collects the messages instead of presenting them, so the test can compare their exact text
    // and number.
    struct Controller : DocumentController {
        QStringList messages;
        void presentError(const QString& message) override { messages << message; }
    } controller;
    HCDocument::registerDocumentTypes(controller);
    // The z may be of either case and is followed by two or more digits, so "z100" still counts as
    // a volume.
    for (const char* name : {"set.z01", "set.Z07", "set.z99", "set.z100"})
        EXPECT_EQ(controller.typeForFile(QString("/x/") + name), "ZIP Archive") << name;
    // A bare "Z" has no digits after it and must stay with the UNIX type, although volume names
    // begin with the same letter.
    EXPECT_EQ(controller.typeForFile("/x/set.Z"), "UNIX Compressed File");
    // One digit, a letter after the digits and a second z each break the pattern, and the type
    // comes back empty.
    for (const char* name : {"/x/set.z1", "/x/set.z01a", "/x/set.zz01"})
        EXPECT_EQ(controller.typeForFile(name), "") << name;
    // The Open panel offers the archive's own extension only.
    EXPECT_EQ(controller.fileExtensionsFromType("ZIP Archive"), QStringList{"zip"});

    TempFolder t;
    // The bytes must hardly shrink: 150000 of them in volumes of 64k (65536 bytes) fill split.z01
    // and split.z02 and leave the rest for split.zip. Data that packed well would not produce both
    // earlier volumes.
    writeFile(t.file("noise.bin"), sampleBytes(150000, 3, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "noise.bin"}, t.path()).status, 0);
    for (const char* volume : {"split.z01", "split.z02"}) {
        SCOPED_TRACE(volume);
        // Emptied for each volume, so the comparison below also proves that one attempt gives
        // exactly one message.
        controller.messages.clear();
        const QString path = QString::fromStdString(t.file(volume));
        EXPECT_EQ(controller.openDocumentWithContentsOfFile(path, false), nullptr);
        EXPECT_EQ(controller.messages,
                  QStringList{QString("Cannot open file \"%1\".\nIt is a volume of a split archive: open its last "
                                      "volume, \"split.zip\".")
                                  .arg(path)});
    }
    Document* whole = controller.openDocumentWithContentsOfFile(QString::fromStdString(t.file("split.zip")), false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(fullNames(dynamic_cast<HCDocument*>(whole)->treeModel()), QStringList{"/noise.bin"});
    // No delete follows, because a closed document deletes itself.
    whole->close();
}

TEST(DocumentTest, AMacBinaryFileCalledBinOpensThroughTheDocumentController)
{
    TempFolder temp;
    // The copy drops the ".sit" from the fixture's name, so nothing in "archive.bin" hints at
    // StuffIt.
    const QString bin = QString::fromStdString(temp.file("archive.bin"));
    writeFile(bin.toStdString(), readFile(fixturesDir() + "/stuffit/testfile.stuffit45_dlx.mac9.sit.bin"));
    const QString other = QString::fromStdString(temp.file("firmware.bin"));
    writeFile(other.toStdString(), sampleBytes(4096, 7, false));

    DocumentController controller;
    HCDocument::registerDocumentTypes(controller);
    // Both files end in .bin and only one gets a type, so the answer comes from the content. The
    // files therefore have to be written before the question is asked.
    EXPECT_EQ(controller.typeForFile(bin), "StuffIt Archive");
    EXPECT_EQ(controller.typeForFile(other), "") << "a .bin of another kind stays unknown";
    Document* document = controller.openDocumentWithContentsOfFile(bin, false);
    ASSERT_NE(document, nullptr);
    auto* archive = dynamic_cast<HCDocument*>(document);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->fileType(), "StuffIt Archive");
    EXPECT_FALSE(fullNames(archive->treeModel()).isEmpty());
    document->close();
}

TEST(DocumentTest, TheStatusLineCountsFoldersThatOnlyEntryPathsName)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    for (const char* file : {"a/b/c.txt", "a/d.txt", "e/f.txt", "g.txt"}) {
        // Makes the missing folders above each file, "source/a/b" for the first one, since plain
        // file writing creates none.
        QDir().mkpath(QFileInfo(QString::fromStdString(temp.file(std::string("source/") + file))).absolutePath());
        writeFile(temp.file(std::string("source/") + file), "x");
    }
    // -D: no entries for the folders, as many archivers write them.
    const std::string archive = temp.file("paths.zip");
    // Run from inside the source folder, so the entries are relative paths, while the archive lies
    // outside it and can't pack itself.
    ASSERT_EQ(runCommand({"zip", "-r", "-q", "-D", archive, "."}, temp.file("source")).status, 0);
    QuietDocument doc;
    ASSERT_TRUE(doc.open(QString::fromStdString(archive)));
    // The folders are a, a/b and e, known only from the paths of the files in them; the top level,
    // where g.txt lies, isn't counted.
    EXPECT_EQ(doc.diskModel()->statusInfo(), "4 files in 3 folders");
    EXPECT_EQ(doc.diskModel()->numberOfFolders(), 3);
}

TEST(DocumentTest, TreeIsBuiltWithMadeUpFoldersAndHiddenCounts)
{
    FakeModelDocument doc;
    doc.prepare = [](FakeDiskModel& disk) {
        disk.listing = [] {
            return listingOf({{"a/b/c.txt", true}, {"a/d.txt", true}, {"a/.hidden", true}, {".top", true},
                              {"/x", true}, {"x", true}, {".svn/entries", true}, {"B/f", true}, {"b/f", true},
                              {"folder/", false}, {"folder/inside", true}});
        };
    };
    ASSERT_TRUE(doc.open("/archive.zip"));
    const HCTreeModel* tree = doc.treeModel();
    // "/B" and "/b" are separate nodes, so names are compared by case. "/.svn" appears although
    // only a file below it was listed.
    EXPECT_EQ(fullNames(tree), QStringList({"/.svn", "/.svn/entries", "/.top", "/B", "/B/f", "/a", "/a/.hidden",
                                            "/a/b", "/a/b/c.txt", "/a/d.txt", "/b", "/b/f", "/folder",
                                            "/folder/inside", "/x"}));
    // Made up, numbered in the plain order of their names: "/B" before "/a".
    const QList<QPair<QString, qint64>> madeUp{{"/.svn", -10000000}, {"/B", -9999999}, {"/a", -9999998},
                                               {"/a/b", -9999997}, {"/b", -9999996}, {"/folder", -9999995}};
    // Numbering starts at -10000000 and goes up by one for each made-up folder, which keeps these
    // indexes apart from the listing's own, counted from 0. "/folder" is among them although
    // "folder/" was listed, as entry 9.
    for (const auto& [name, index] : madeUp) {
        const HCEntryRecord* r = recordAt(tree, name);
        EXPECT_EQ(r->index(), index) << qPrintable(name);
        EXPECT_EQ(r->indexOfResFork(), -1);
        EXPECT_FALSE(r->isLeaf());
        // A folder made up for the path isn't marked invisible, even when its name starts with a
        // dot, as "/.svn" does.
        EXPECT_FALSE(r->isInvisible());
        EXPECT_EQ(r->fdType(), "directory");
        EXPECT_EQ(r->name(), name.section(u'/', -1));
    }
    // "/x" and "x" are one node, with the record listed under "x".
    EXPECT_EQ(recordAt(tree, "/x")->index(), 5);
    // The count covers a folder's direct children only: "/a" has .hidden and the root has .top,
    // and the root does not add the one inside "/a".
    EXPECT_EQ(recordAt(tree, "/a")->invisibleCount(), 1);
    EXPECT_EQ(HCRecord(tree->root())->invisibleCount(), 1);
    // Sizes, unlike the hidden counts, add up through all levels: c.txt, d.txt and .hidden make 30
    // for "/a". The root has nine files, "/x" being counted once, so 9 times 10 and 9 times 4.
    EXPECT_EQ(recordAt(tree, "/a")->sizeNumber(), 30u);
    EXPECT_EQ(HCRecord(tree->root())->sizeNumber(), 90u);
    EXPECT_EQ(HCRecord(tree->root())->packedNumber(), 36u);
    EXPECT_EQ(doc.openWindowsShown, 1);
}

// A name listed twice, an entry below a file, a folder listed after what it
// holds: one node each, the later record its content; the name map made
// afterwards holds exactly the tree.
TEST(DocumentTest, RepeatedAndLateNamesShareOneNode)
{
    FakeModelDocument doc;
    doc.prepare = [](FakeDiskModel& disk) {
        disk.listing = [] {
            auto listing = std::make_unique<HCListing>();
            const QList<QPair<QString, bool>> entries{{"f", true},   {"f/x", true}, {"twice", true},
                                                      {"d/y", true}, {"twice", true}, {"d", false}};
            for (qsizetype i = 0; i < entries.size(); ++i) {
                auto record = std::make_unique<HCEntryRecord>();
                record->setLeaf(entries[i].second);
                record->setIndex(i);
                // The key is set on the record itself with a leading slash, as no insert call
                // takes it here.
                record->setFullName(u'/' + entries[i].first);
                // Straight in, as a listing hands over repeated keys.
                listing->insertRecord(std::move(record));
            }
            return listing;
        };
    };
    ASSERT_TRUE(doc.open("/archive.zip"));
    const HCTreeModel* tree = doc.treeModel();
    EXPECT_EQ(tree->root()->numberOfChildren(), 3);
    EXPECT_EQ(fullNames(tree), QStringList({"/d", "/d/y", "/f", "/f/x", "/twice"}));
    // "f" was listed as a file and still gets a child from "f/x"; it keeps its own record, number
    // 0, and isn't replaced by a made-up folder.
    EXPECT_EQ(recordAt(tree, "/f")->index(), 0);
    EXPECT_EQ(tree->nodeForFullName("/f/x")->parent(), tree->nodeForFullName("/f"));
    // Entries 2 and 4 carry this name, and the later one wins.
    EXPECT_EQ(recordAt(tree, "/twice")->index(), 4);
    // "d/y" came first and needed a folder; the real record, number 5, then takes the place of the
    // made-up one with its negative index.
    EXPECT_EQ(recordAt(tree, "/d")->index(), 5);
    // The five names above and the root.
    EXPECT_EQ(tree->nodes().size(), 6);
}

// The build lets a folder's name table go when the entries move on to
// another folder: entries that come back to it still find their names.
TEST(DocumentTest, EntriesComingBackToAFolderFindTheirNames)
{
    FakeModelDocument doc;
    doc.prepare = [](FakeDiskModel& disk) {
        disk.listing = [] {
            auto listing = std::make_unique<HCListing>();
            // The entries leave "a" and return to it twice, each time with a name already known or
            // a new one beside it. A lookup that forgot the earlier names would add a second node
            // for "a/2".
            const QStringList names{"a/1", "a/2", "b/1", "a/2", "b/2", "a/3", "b/1", "c", "a/1"};
            for (qsizetype i = 0; i < names.size(); ++i) {
                auto record = std::make_unique<HCEntryRecord>();
                record->setLeaf(true);
                record->setIndex(i);
                record->setFullName(u'/' + names[i]);
                listing->insertRecord(std::move(record));
            }
            return listing;
        };
    };
    ASSERT_TRUE(doc.open("/archive.zip"));
    const HCTreeModel* tree = doc.treeModel();
    EXPECT_EQ(fullNames(tree), QStringList({"/a", "/a/1", "/a/2", "/a/3", "/b", "/b/1", "/b/2", "/c"}));
    // Last index of each repeated name: "a/1" is listed at 0 and 8, "a/2" at 1 and 3, "b/1" at 2
    // and 6.
    EXPECT_EQ(recordAt(tree, "/a/1")->index(), 8);
    EXPECT_EQ(recordAt(tree, "/a/2")->index(), 3);
    EXPECT_EQ(recordAt(tree, "/b/1")->index(), 6);
    // Counted apart from the name list, so a duplicate node hidden behind the same full name would
    // show here.
    EXPECT_EQ(tree->nodeForFullName("/a")->numberOfChildren(), 3);
    EXPECT_EQ(tree->nodeForFullName("/b")->numberOfChildren(), 2);
}

TEST(DocumentTest, LaterRarVolumesWarnOnOpen)
{
    // The number is read as a number, so part1 and part01 are both the first volume. "Part2" with
    // a capital doesn't match, and a name without a part has nothing to warn about.
    const QList<QPair<QString, bool>> cases{
        {"set.part2.rar", true}, {"photos.part3.rar", true}, {"set.part1.rar", false}, {"set.part01.rar", false},
        {"set.Part2.rar", false}, {"set.rar", false},
    };
    for (const auto& [name, warns] : cases) {
        FakeModelDocument doc;
        // An empty listing rather than none, so the open succeeds and the warning can be read from
        // the disk model.
        doc.prepare = [](FakeDiskModel& disk) { disk.listing = [] { return std::make_unique<HCListing>(); }; };
        ASSERT_TRUE(doc.open("/volumes/" + name, "RAR Archive"));
        EXPECT_EQ(doc.diskModel()->warningOnOpen(), warns) << qPrintable(name);
    }
    FakeModelDocument comic;
    comic.prepare = [](FakeDiskModel& disk) { disk.listing = [] { return std::make_unique<HCListing>(); }; };
    // The name follows the same part2 pattern, but the warning belongs to the plain RAR type
    // alone.
    ASSERT_TRUE(comic.open("/volumes/set.part2.cbr", "Comic Book RAR Archive"));
    EXPECT_FALSE(comic.diskModel()->warningOnOpen());
}

TEST(DocumentTest, UnknownTypesAndFailedListingsOpenNothing)
{
    QuietDocument unknown;
    // An unknown type is turned down without a recorded failure, whereas a failed listing, further
    // down, records the path.
    EXPECT_FALSE(unknown.open("/some/file.xyz", "Plain Text"));
    EXPECT_EQ(unknown.openWindowsShown, 0);
    EXPECT_TRUE(unknown.failures.isEmpty());
    EXPECT_FALSE(unknown.treeModel());

    // No prepare function is set, so the fake has no listing to give and answers null.
    FakeModelDocument failing;
    EXPECT_FALSE(failing.open("/some/broken.zip"));
    EXPECT_EQ(failing.failures, QStringList{"/some/broken.zip"});
}

// What the user reads when a listing fails: the platform says nothing itself.
TEST(DocumentTest, FailedListingTellsTheUserWhichFile)
{
    // The document below is never handed this controller, yet its message arrives here, so the
    // controller must be alive before the read starts.
    struct Controller : DocumentController {
        QStringList messages;
        void presentError(const QString& message) override { messages << message; }
    } controller;
    // Derives from HCDocument directly so that the failure takes the ordinary way to the user
    // instead of being collected by the test document.
    struct Failing : HCDocument {
        bool makeModels(const QString&, bool) override
        {
            setModels(std::make_unique<HCZipTreeModel>(this), std::make_unique<FakeDiskModel>(this));
            return true;
        }
    } doc;
    EXPECT_FALSE(doc.readFromFile("/archives/broken.zip", "ZIP Archive"));
    EXPECT_EQ(controller.messages, QStringList{"Cannot open file \"/archives/broken.zip\"."});
    // A document whose read failed has no window to offer.
    EXPECT_FALSE(doc.openWindow());
}

TEST(DocumentTest, SavePanelTakesTheWindowsAccessoryForANewArchiveOnly)
{
    // One object is both the window controller and the accessory's provider, and the document is
    // only told of the first role.
    struct Window : WindowController, HCSaveAccessoryProvider {
        QWidget accessory;
        QPushButton* okButton = nullptr;
        QWidget* saveAccessoryView() override { return &accessory; }
        void setSavePanelOkButton(QPushButton* button) override { okButton = button; }
        QVariantMap newArchiveParameters() const override { return {}; }
    };
    HCDocument doc;
    auto* window = new Window;
    doc.addWindowController(window);
    QFileDialog panel;
    panel.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_TRUE(doc.prepareSavePanel(&panel));
    EXPECT_EQ(window->accessory.parentWidget(), &panel);
    // Fatal on failure, since the next line goes through the pointer.
    ASSERT_TRUE(window->okButton);
    EXPECT_EQ(window->okButton->window(), &panel);

    // With a file name the document counts as opened, so the same panel prepared again has to lose
    // the accessory it got before.
    doc.setFileName("/archives/opened.zip");
    EXPECT_TRUE(doc.prepareSavePanel(&panel));
    // The layout answers -1 for a widget it doesn't hold.
    EXPECT_LT(panel.layout()->indexOf(&window->accessory), 0);
    // The accessory is a member of the window, not a heap object. The panel is destroyed first and
    // deletes its children, so the accessory must not be one of them by then.
    window->accessory.setParent(nullptr);
}

TEST(DocumentTest, CompressedFileWithoutArchiveIsDecompressedWithoutAWindow)
{
    FakeModelDocument doc;
    doc.prepare = [](FakeDiskModel& disk) {
        // A cleared UI flag together with an empty listing is what sends the document down the
        // decompress path during open.
        disk.clearsUI = true;
        disk.listing = [] { return std::make_unique<HCListing>(); };
    };
    ASSERT_TRUE(doc.open("/some/file.gz", "GZIP Compressed File"));
    EXPECT_EQ(doc.disk->decompressed, 1);
    // Asked outright, the document still makes no window, so the cleared flag outlives the open.
    doc.makeWindowControllers();
    EXPECT_TRUE(doc.windowControllers().isEmpty());
}

TEST(DocumentTest, EveryTypeChangeIsAnnounced)
{
    HCDocument doc;
    int posted = 0;
    QObject observer;
    // Registered for this document alone, so changes in other documents wouldn't be counted.
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentDocTypeChangedNotification, &doc,
                                                    [&](const Notification&) { ++posted; });
    doc.setFileType("ZIP Archive");
    doc.setFileType("ZIP Archive");
    doc.setFileType("TAR Archive");
    // The second call sets the type already in force and is still announced: observers can't take
    // a notification as proof of a different type.
    EXPECT_EQ(posted, 3);
}

TEST(DocumentTest, FirstSaveCreatesTheArchiveOrCopiesTheOpenedOne)
{
    HCDocument java;
    // The refused save must leave no models behind, or the document would look as if it had an
    // archive.
    EXPECT_FALSE(java.writeToFile("/nowhere/new.jar", "Java Archive"));
    EXPECT_FALSE(java.diskModel());

    FakeModelDocument zip;
    QObject observer;
    int written = 0;
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentFileWrittenNotification, &zip,
                                                    [&](const Notification&) { ++written; });
    // The fake only notes the path, so nothing is written to disk; the save itself creates the
    // models, and zip.disk is valid from here on.
    EXPECT_TRUE(zip.writeToFile("/somewhere/new.zip", "ZIP Archive"));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(zip.disk->createdAt, "/somewhere/new.zip");
    EXPECT_EQ(zip.diskModel()->statusInfo(), "0 files in 0 folders");

    TempFolder folder;
    const std::string bytes = sampleBytes(300000, 3, false);
    writeFile(folder.file("opened.zip"), bytes);
    writeFile(folder.file("copy.zip"), "an older file in the way");
    HCDocument opened;
    // The file name alone makes this an opened document. It was never read, and the bytes aren't a
    // ZIP archive, so the save can only be a plain copy.
    opened.setFileName(qpath(folder.file("opened.zip")));
    EXPECT_TRUE(opened.writeToFile(qpath(folder.file("copy.zip")), "ZIP Archive"));
    EXPECT_EQ(readFile(folder.file("copy.zip")), bytes);
    // The target folder isn't created on the way; the copy fails and the save reports it.
    EXPECT_FALSE(opened.writeToFile(qpath(folder.file("missing/copy.zip")), "ZIP Archive"));
}

TEST(DocumentTest, CloseWaitsForRunningWorkThatSeesTheClosingFlag)
{
    // A closed document deletes itself.
    QPointer<FakeModelDocument> owner = new FakeModelDocument;
    FakeModelDocument& doc = *owner;
    doc.prepare = [](FakeDiskModel& disk) { disk.listing = [] { return std::make_unique<HCListing>(); }; };
    ASSERT_TRUE(doc.open("/some/archive.zip"));
    HCTreeModel* tree = doc.treeModel();

    std::atomic<bool> sawClosing{false};
    std::atomic<bool> workDone{false};
    std::atomic<int> mainThreadCalls{0};
    // Set before the thread starts, otherwise close could find the tree idle and return before the
    // worker has begun.
    tree->setProcessingDocument(true);
    std::thread worker([&] {
        while (!doc.isClosing())
            QThread::msleep(10);
        sawClosing = true;
        // The worker's last calls on the main thread still get through.
        QMetaObject::invokeMethod(tree, [&] { ++mainThreadCalls; }, Qt::BlockingQueuedConnection);
        // Work that takes a while yet: close must wait for it.
        QThread::msleep(200);
        // Set before the processing flag is cleared: once close sees the cleared flag, workDone is
        // already true.
        workDone = true;
        tree->setProcessingDocument(false);
    });
    // While it waits, close must keep handling events on this thread. The worker's blocking call
    // needs the main thread to answer, and a plain wait would leave both stuck.
    doc.close();
    // Checked before the join, after which it would hold no matter how early close had returned.
    EXPECT_TRUE(workDone) << "close returned while the worker still ran";
    worker.join();
    EXPECT_TRUE(sawClosing);
    EXPECT_EQ(mainThreadCalls, 1);
    // Closed once, whoever asks again (the window's close does).
    doc.close();
    // The disk model is still reachable after two closes because the deletion is only queued.
    EXPECT_EQ(doc.disk->closed, 1);
    // No event loop runs here to deliver the queued deletion, so it is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owner.isNull());
}

TEST(DocumentTest, DigitOnlyFormatterAcceptsOnlyInsertedDigits)
{
    // Proposed text and selection start, original text and selection start.
    const struct {
        const char* proposed;
        int proposedStart;
        const char* original;
        int originalStart;
        bool accepted;
    } cases[] = {
        {"127", 3, "12", 2, true},     // typing 7 after 12
        {"12a", 3, "12", 2, false},    // a letter
        {"12 ", 3, "12", 2, false},    // a space
        {"13459", 4, "1999", 1, true}, // pasting 345 over a selection
        {"13a59", 4, "1999", 1, false},
        {"12", 2, "123", 3, true},     // Backspace
        {"13", 1, "123", 1, true},     // Delete
    };
    // The inserted text lies between the original start and the proposed one: "13459" from 1 to 4
    // gives "345", and "13a59" gives "3a5", which is refused. For Backspace the proposed start is
    // before the original one, and for Delete they are equal, so nothing was inserted and the edit
    // passes.
    for (const auto& c : cases)
        EXPECT_EQ(HCDigitOnlyFormatter::isPartialStringValid(c.proposed, c.proposedStart, c.original, c.originalStart),
                  c.accepted)
            << c.proposed;

    QLineEdit field;
    HCDigitOnlyFormatter::attachTo(&field);
    field.setText("12");
    field.setCursorPosition(2);
    // The keys arrive one at a time, so the refused x leaves the text at "127" and the 8 still
    // goes in.
    QTest::keyClicks(&field, "7x8");
    EXPECT_EQ(field.text(), "1278");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "127");
    EXPECT_EQ(HCDigitOnlyFormatter::stringForObjectValue(QString("5")), QVariant(QString("5")));
    // Only strings pass through; a number gives an invalid variant instead of being converted.
    EXPECT_FALSE(HCDigitOnlyFormatter::stringForObjectValue(5).isValid());
}

}  // namespace
