// Extracting from disk images: the same files as 7z x, with forks, Finder
// information, dates and modes; progress, cancel and the space check.
#include "models_DmgSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halcyon::test {
namespace {

struct DmgExtractTest : ::testing::Test {
    IsolatedHome home;
    QString work = home.path() + "/work";
    void SetUp() override
    {
        if (!haveCommand("7z"))
            GTEST_SKIP() << "7z is missing";
        QDir().mkpath(work + "/out");
        makeSampleTree(work + "/Sample");
    }

    QList<VFNodePtr> topNodes(const DmgDocument& doc) const { return doc.tree()->root()->children(); }
};

TEST_F(DmgExtractTest, FilesComeOutAs7zExtractsThemWithTheirMacMetadata)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    ASSERT_EQ(runCommand({"7z", "x", "-y", ("-o" + work + "/7z").toStdString(), image.toStdString()}).status, 0);
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    int progressLines = 0;
    QObject counter;
    NotificationCenter::defaultCenter().addObserver(&counter, HCDocumentModelsProgressInfoChangedNotification,
                                                    doc.diskModel(), [&](const Notification&) { ++progressLines; });
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();

    QMap<QString, QString> expected = describeTree(work + "/7z", false);
    // 7z x leaves folders to the umask, though it lists their stored modes.
    EXPECT_EQ(sevenZipListing(image)["Empty Folder"].mode, "dr-xr-xr-x");
    expected["Empty Folder"] = "40555";
    QMap<QString, QString> ours = describeTree(work + "/out", false);
    EXPECT_EQ(lines(ours), lines(expected));
    // What 7z leaves as partner files is the items' own metadata here.
    // Finder flags too: the invisible one of flagged.dat.
    EXPECT_EQ(lines(describeTree(work + "/out")), lines(describeTree(work + "/Sample")));
    EXPECT_EQ(*MacMetadata::readResourceFork(work + "/out/typed"), QByteArray(30, 'r'));
    EXPECT_FALSE(MacMetadata::readResourceFork(work + "/out/read me.txt").has_value());
    EXPECT_TRUE(QFileInfo(work + "/out/link").isSymLink());
    struct stat st;
    ::lstat(QFile::encodeName(work + "/out/Docs").constData(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000 + 5 * 1000) << "a folder keeps its date though files went in";
    EXPECT_EQ(doc.disk()->progressDone(), 100.0);
    const QString total = HCStringForSize(doc.tree()->totalBytes());
    EXPECT_EQ(doc.disk()->progressInfo(), total + " of " + total);
    EXPECT_LE(progressLines, int(doc.tree()->totalBytes() / 204800) + 1);
    EXPECT_GE(progressLines, 3);
    closeDocument(doc);
}

TEST_F(DmgExtractTest, CancelStopsWithinAChunkAndLeavesNothing)
{
    writeBytes(work + "/Sample/Docs/large.bin", QByteArray::fromStdString(sampleBytes(48 << 20, 3, false)));
    const QString image = makeImage(work + "/Sample", "UDRO", work + "/large.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    // Cancels as the window's button would, once the copy is under way.
    std::atomic<quint64> doneAtCancel{0};
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop && doc.disk()->bytesDone() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        doneAtCancel = doc.disk()->bytesDone();
        doc.setCancelling(true);
    });
    runOnWorker([&] { doc.tree()->extractNodesToDestination({doc.tree()->nodeForFullName("/Docs")}, work + "/out"); });
    stop = true;
    canceller.join();
    EXPECT_GT(doneAtCancel, 0u);
    EXPECT_LT(doc.disk()->bytesDone(), doc.tree()->totalBytes());
    EXPECT_LE(doc.disk()->bytesDone(), doneAtCancel + 2 * 204800) << "the copy stops within the chunk it is in";
    EXPECT_TRUE(watcher.errors.isEmpty()) << "a cancel says nothing";
    EXPECT_TRUE(QDir(work + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(doc.isCancelling()) << "the request clears the flag when it ends";
    closeDocument(doc);
}

TEST_F(DmgExtractTest, TooLittleSpaceIsRefusedBeforeAnythingIsCopied)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    DmgDocument::Tree* tree = doc.testTree();
    for (const qint64 spare : {0, -1}) {
        tree->extractedNodes().clear();
        tree->setTotalBytes(0);
        tree->prepareExtractedNodesWithNodes(topNodes(doc), work + "/out");
        tree->setFreeDiskSpace(quint64(qint64(tree->totalBytes()) + spare));
        doc.disk()->extractFiles(HCExtractedNodes(tree->extractedNodes()));
        EXPECT_TRUE(doc.isCancelling());
        doc.setCancelling(false);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(watcher.errors.size(), 2);
    const QString total = HCStringForSize(tree->totalBytes());
    EXPECT_EQ(watcher.errors.first(), "Not enough free disk space available to extract files. " + total
                                          + " of free disk space is needed, while only " + total
                                          + " is available. Free some disk space before extracting.");
    EXPECT_TRUE(QDir(work + "/out").isEmpty());
    closeDocument(doc);
}

TEST_F(DmgExtractTest, LinksPointingOutAreRefusedAsFromArchivesAndNothingLandsOutside)
{
    ::symlink("../../../outside", QFile::encodeName(work + "/Sample/Docs/escape").constData());
    ::symlink("/etc", QFile::encodeName(work + "/Sample/absolute").constData());
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    // Links are links from an archive: leading out, they are not made.
    EXPECT_FALSE(QFileInfo(work + "/out/Docs/escape").isSymLink());
    EXPECT_FALSE(QFileInfo(work + "/out/absolute").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(work + "/out/Docs"));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/outside"));
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3) << "Sample, out, x.dmg";
    closeDocument(doc);
}

}  // namespace
}  // namespace halcyon::test
