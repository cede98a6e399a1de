// The plug-in's jobs on disk images: an ISO made by xorriso extracts as
// xorriso extracts it, browsed entries carry walk-order ids and one of them
// extracts alone beside the image, a browsed disk image is listed without
// unpacking its contents, and an image that needs a password browses as
// such without asking and without being attached.
#include "formats_JobSupport.h"

#include "DiskSource.h"
#include "EncryptedContainer.h"
#include "HCDmgToolRunner.h"
#include "HCEntryRecord.h"
#include "VFNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace halcyon::test;
using namespace halcyon::test::jobs;

namespace {

class DiskImageJobsTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString at(const std::string& relative) const { return qpath(folder.file(relative)); }

    void SetUp() override
    {
        controller();
        if (!haveCommand("xorriso"))
            GTEST_SKIP() << "xorriso is missing";
    }

    // An ISO of a small tree made by xorriso (Rock Ridge): a file of several
    // copy chunks, nested folders, a link inside and one pointing outside.
    QString makeIso()
    {
        const QString source = at("source");
        write(source + "/a.txt", "alpha\n");
        write(source + "/sub/b.bin", QByteArray::fromStdString(sampleBytes(500000, 3, false)));
        write(source + "/sub/deep/c.txt", "gamma\n");
        write(source + "/sub/empty.txt", {});
        ::symlink("a.txt", QFile::encodeName(source + "/link").constData());
        ::symlink("../../outside", QFile::encodeName(source + "/up").constData());
        const QString iso = at("disc.iso");
        const CommandResult made = runCommand(
            {"xorriso", "-outdev", iso.toStdString(), "-map", source.toStdString(), "/", "-commit"});
        EXPECT_EQ(made.status, 0) << made.output;
        return iso;
    }

    // The walk-order listing of the tree above: each folder before its
    // contents, names in byte order.
    static QStringList walkOrder()
    {
        return {"a.txt", "link", "sub", "sub/b.bin", "sub/deep", "sub/deep/c.txt", "sub/empty.txt", "up"};
    }
};

TEST_F(DiskImageJobsTest, IsoExtractsAsXorrisoExtractsIt)
{
    const QString iso = makeIso();
    const QString peer = at("peer");
    const CommandResult peerRun =
        runCommand({"xorriso", "-osirrox", "on", "-indev", iso.toStdString(), "-extract", "/", peer.toStdString()});
    ASSERT_EQ(peerRun.status, 0) << peerRun.output;

    const QString ours = at("ours");
    QDir().mkpath(ours);
    const JobOutcome outcome = extractAll(HCIsoDiskImageType, iso, ours);
    EXPECT_TRUE(outcome.ended);
    // The one link that leads out is refused, as from any archive, and named.
    ASSERT_EQ(outcome.messages.size(), 1) << outcome.messages.join(u'\n').toStdString();
    EXPECT_TRUE(outcome.messages[0].contains("outside the destination folder: up")) << outcome.messages[0].toStdString();
    QFile::remove(peer + "/up");
    // Several top items come out in one folder named after the image.
    ASSERT_EQ(namesIn(ours), QStringList{"disc"});
    EXPECT_EQ(contentsOf(ours + "/disc"), contentsOf(peer));
    EXPECT_FALSE(QFileInfo::exists(at("outside")));
    EXPECT_TRUE(QFile::exists(iso)) << "the image is kept";
}

TEST_F(DiskImageJobsTest, BrowseGivesWalkOrderIdsAndOneEntryExtractsBesideTheImage)
{
    const QString iso = makeIso();
    auto* document = new hcm::HCDocument;
    document->setFileType(HCIsoDiskImageType);
    document->setFileName(iso);
    document->setDocKey(5);
    ASSERT_NE(document->readAndReturnRoot(), nullptr);
    QMap<QString, qint64> ids;
    for (auto it = document->treeModel()->nodes().cbegin(); it != document->treeModel()->nodes().cend(); ++it)
        if (it.key() != "/")
            ids.insert(it.key().mid(1), HCRecord(it.value().get())->value(HCCommandIDKey).toLongLong());
    QMap<QString, qint64> expected;
    const QStringList order = walkOrder();
    for (int i = 0; i < order.size(); ++i)
        expected.insert(order.at(i), 50000000 + i);
    EXPECT_EQ(ids, expected);

    // The browse menu's command for "sub/deep": the folder comes out beside
    // the image, then the job ends.
    bool ended = false;
    QObject::connect(document, &hcm::HCDocument::closed, [&ended] { ended = true; });
    document->extractNodeWithID(quint32(expected.value("sub/deep")));
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(ended);
    EXPECT_EQ(contentsOf(at("deep")), (QMap<QString, QByteArray>{{"c.txt", "file:gamma\n"}}));
    // A second time the name is taken: a numbered one, no question.
    QDir().mkpath(at("again"));
    QFile::copy(iso, at("again/disc.iso"));
    auto* second = new hcm::HCDocument;
    second->setFileType(HCIsoDiskImageType);
    second->setFileName(at("again/disc.iso"));
    second->setDocKey(6);
    ASSERT_NE(second->readAndReturnRoot(), nullptr);
    QDir().mkpath(at("again/a.txt"));
    ended = false;
    QObject::connect(second, &hcm::HCDocument::closed, [&ended] { ended = true; });
    second->extractNodeWithID(60000000);
    clock.restart();
    while (!ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(ended);
    EXPECT_EQ(namesIn(at("again")), (QStringList{"a 2.txt", "a.txt", "disc.iso"}));
    EXPECT_EQ(contentsOf(at("again")).value("a 2.txt"), "file:alpha\n");
}

TEST_F(DiskImageJobsTest, ABrowsedDiskImageIsListedWithoutItsContentsAndAnEntryStillExtractsWhole)
{
    const QByteArray big = QByteArray::fromStdString(sampleBytes(3000000, 5, false));
    write(at("source/big.bin"), big);
    write(at("source/sub/c.txt"), "gamma\n");
    ASSERT_TRUE(HCDmgToolRunner::run({"makehybrid", "-o", at("volume.iso"), at("source"), "-hfs"}).succeeded);
    ASSERT_TRUE(
        HCDmgToolRunner::run({"convert", at("volume.iso"), "-format", "UDZO", "-o", at("Photos.dmg")}).succeeded);

    auto* document = new hcm::HCDocument;
    document->setFileType(HCDiskImageType);
    document->setFileName(at("Photos.dmg"));
    document->setDocKey(7);
    ASSERT_NE(document->readAndReturnRoot(), nullptr);
    const VFNodePtr node = document->treeModel()->nodes().value("/big.bin");
    ASSERT_TRUE(node);
    EXPECT_EQ(HCRecord(node.get())->sizeNumber(), quint64(big.size()));
    // Whatever a browse puts in the cache holds no file's data.
    const QString attached = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/attached";
    qint64 cachedBytes = 0;
    for (QDirIterator it(attached, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(it.next()).constData(), &st), 0);
        cachedBytes += qint64(st.st_blocks) * 512;
    }
    EXPECT_LT(cachedBytes, 65536) << "the contents were unpacked for a browse";

    bool ended = false;
    QObject::connect(document, &hcm::HCDocument::closed, [&ended] { ended = true; });
    document->extractNodeWithID(quint32(HCRecord(node.get())->value(HCCommandIDKey).toLongLong()));
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(ended);
    QFile extracted(at("big.bin"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_TRUE(extracted.readAll() == big);
    EXPECT_EQ(QDir(attached).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList()) << "left attached";
}

TEST_F(DiskImageJobsTest, ImageNeedingAPasswordBrowsesAsPasswordRootWithoutAsking)
{
    const QString iso = makeIso();
    const QString image = at("locked.dmg");
    diskimage::RawFileSource plain(iso.toStdString());
    diskimage::EncryptedContainer::writeNew(plain, image.toStdString(), "sesame", 128,
                                            diskimage::IvKeyVariant::FirstTwenty, 1000);
    const QString attached = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/attached";
    const int attachedBefore = QDir(attached).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();

    auto* document = new hcm::HCDocument;
    document->setFileType(HCDiskImageType);
    document->setFileName(image);
    document->setDocKey(1);
    VFNode* root = document->readAndReturnRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(HCRecord(root)->name(), "._.");
    EXPECT_EQ(root->numberOfChildren(), 0);
    EXPECT_TRUE(document->isOpenProtected());
    EXPECT_EQ(QDir(attached).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), attachedBefore)
        << "nothing attached for a browse";
    document->close();
}

}  // namespace
