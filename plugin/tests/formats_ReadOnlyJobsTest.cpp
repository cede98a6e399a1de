// The plug-in's jobs on read-only formats: RAR fixtures extract as bsdtar
// extracts them, an archive with encrypted headers browses as one that
// needs a password, StuffIt fixtures extract as their expected folder with
// nothing made executable, and browsed entries carry their formats' ids.
#include "formats_JobSupport.h"

#include "HCEntryRecord.h"
#include "MacMetadata.h"
#include "VFNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace halcyon::test;
using namespace halcyon::test::jobs;

namespace {

// A missing fixture fails the test that asks for it.
QString fixture(const QString& relative)
{
    const QString path = qpath(fixturesDir()) + u'/' + relative;
    // ADD_FAILURE records the failure but does not return, so the path comes back all the same and
    // the calling test runs on with it.
    if (!QFile::exists(path))
        ADD_FAILURE() << "missing fixture " << path.toStdString();
    return path;
}

// Each test runs on a new object of this class, so it starts with its own TempFolder, and names
// such as "out-..." cannot clash between tests.
class ReadOnlyJobsTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString at(const std::string& relative) const { return qpath(folder.file(relative)); }
};

TEST_F(ReadOnlyJobsTest, RarFixturesExtractAsBsdtarDoes)
{
    const QStringList names{"rar.rar", "rar5_compressed.rar", "rar5_multiple_files.rar", "rar5_solid.rar",
                            "rar5_stored.rar", "rar5_unicode.rar", "rar_compress_best.rar"};
    // Counts the fixtures that bsdtar could unpack. Those it fails on are skipped, so without the
    // check after the loop the test could pass with nothing compared.
    int compared = 0;
    for (const QString& name : names) {
        const QString archive = fixture("rar/" + name);
        SCOPED_TRACE(name.toStdString());
        const std::string peer = folder.file("peer-" + name.toStdString());
        QDir().mkpath(qpath(peer));
        // bsdtar unpacks into its working directory, the peer folder. If it hangs, timeout ends it
        // after 20 seconds and exits with a status other than 0, which skips the fixture like any
        // other bsdtar failure.
        const CommandResult result = runCommand({"timeout", "20", "bsdtar", "-xf", archive.toStdString()}, peer);
        if (result.status != 0)
            continue;
        const QString ours = at("ours-" + name.toStdString());
        QDir().mkpath(ours);
        const JobOutcome outcome = extractAll(HCRarArchiveType, archive, ours);
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        // Several top items come out in one folder named after the archive.
        QString root = ours;
        const QStringList top = namesIn(ours);
        // bsdtar adds no folder of its own, so the comparison steps into ours only when the peer
        // has several top items and the job made one. An archive with a single top folder is
        // compared from both roots, with that folder's name in the keys.
        if (namesIn(qpath(peer)).size() > 1 && top.size() == 1)
            root = ours + u'/' + top.first();
        EXPECT_EQ(contentsOf(root), contentsOf(qpath(peer)));
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST_F(ReadOnlyJobsTest, EncryptedHeadersBrowseAsPasswordRootWithoutAsking)
{
    const QString archive = fixture("rar/rar_encryption_header.rar");
    controller();
    auto* document = new hcm::HCDocument;
    document->setFileType(HCRarArchiveType);
    document->setFileName(archive);
    document->setDocKey(1);
    VFNode* root = document->readAndReturnRoot();
    ASSERT_NE(root, nullptr);
    // A root comes back even though no entry can be listed, so the null check alone proves little.
    // The marker name, the lack of children and isOpenProtected() together tell this archive from
    // an empty one.
    EXPECT_EQ(HCRecord(root)->name(), "._.");
    EXPECT_EQ(root->numberOfChildren(), 0);
    EXPECT_TRUE(document->isOpenProtected());
    document->close();
}

TEST_F(ReadOnlyJobsTest, BrowsedEntriesCarryEachFormatsIds)
{
    const QString rar = fixture("rar/rar5_multiple_files.rar");
    const QString sit = fixture("stuffit/testfile.stuffit7.win.sit");
    controller();
    const struct {
        QString type;
        QString path;
        // With document key 2, a RAR entry of index 0 has the id 20000000, while a StuffIt entry
        // of index 1 has 20000000 and one of index 5 has 20000004.
        qint64 offset;  // id less key x 10,000,000 less the entry's index
    } cases[] = {{HCRarArchiveType, rar, 0}, {HCStuffItArchiveType, sit, -1}};
    for (const auto& c : cases) {
        auto* document = new hcm::HCDocument;
        document->setFileType(c.type);
        document->setFileName(c.path);
        document->setDocKey(2);
        ASSERT_NE(document->readAndReturnRoot(), nullptr) << c.type.toStdString();
        int checked = 0;
        for (auto it = document->treeModel()->nodes().cbegin(); it != document->treeModel()->nodes().cend(); ++it) {
            const HCEntryRecord* record = HCRecord(it.value().get());
            // The root and nodes with a negative index have no place in the archive from which an
            // id could be worked out.
            if (it.key() == "/" || record->index() < 0)
                continue;
            EXPECT_EQ(record->value(HCCommandIDKey).toLongLong(), 20000000 + record->index() + c.offset)
                << c.type.toStdString() << " " << it.key().toStdString();
            // The id must also lead back to the same node. The keys are 32 bits wide, which ids
            // near 20000000 fit with plenty of room.
            EXPECT_EQ(document->treeModel()->nodesByID().value(quint32(record->value(HCCommandIDKey).toLongLong())),
                      it.value());
            ++checked;
        }
        // Fails when the loop passed over every node and so compared no id.
        EXPECT_GT(checked, 0);
        document->close();
    }
}

TEST_F(ReadOnlyJobsTest, StuffItFixturesExtractAsExpectedWithForksAndNothingExecutable)
{
    const QString expected = fixture("stuffit/expected");
    // Names that begin with a dot are left out, so the "._" partners are not compared as files.
    // Their sizes serve below to tell which files should have a resource fork.
    const QStringList files = QDir(expected).entryList(QDir::Files, QDir::Name).filter(QRegularExpression("^[^.]"));
    int compared = 0;
    for (const char* name : {"testfile.stuffit45_dlx.mac9.sit", "testfile.stuffit651_dlx.mac9.sit"}) {
        const QString archive = fixture(QString("stuffit/") + name);
        SCOPED_TRACE(name);
        const QString ours = at(std::string("out-") + name);
        QDir().mkpath(ours);
        const JobOutcome outcome = extractAll(HCStuffItArchiveType, archive, ours);
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        // Several top items come out in one folder named after the archive.
        QString root = ours;
        const QStringList top = namesIn(ours);
        // There is no peer folder to count here, so a single top item is entered only if it is a
        // folder; a lone file stays directly under ours.
        if (top.size() == 1 && QFileInfo(ours + u'/' + top.first()).isDir())
            root = ours + u'/' + top.first();
        for (const QString& file : files) {
            QFile a(expected + u'/' + file), b(root + u'/' + file);
            a.open(QIODevice::ReadOnly);
            ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << file.toStdString();
            EXPECT_EQ(b.readAll(), a.readAll()) << file.toStdString();
            // The limit is 164 bytes: a file whose "._" partner is no larger must have come out
            // without a resource fork, and one with a larger partner must have a fork. A partner
            // that does not exist has size 0 and so also means no fork; value_or treats an absent
            // fork like an empty one.
            EXPECT_EQ(MacMetadata::readResourceFork(root + u'/' + file).value_or(QByteArray()).isEmpty(),
                      QFileInfo(expected + "/._" + file).size() <= 82 + 32 + 50)
                << file.toStdString();
            struct stat st {};
            ::stat(QFile::encodeName(root + u'/' + file).constData(), &st);
            // The mask covers the execute bits of owner, group and others, so one of them set is
            // enough to fail.
            EXPECT_EQ(st.st_mode & 0111, 0u) << file.toStdString() << " is not executable";
        }
        ++compared;
    }
    EXPECT_EQ(compared, 2);
}

}  // namespace
