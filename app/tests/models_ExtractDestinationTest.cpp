// The destination side of extraction: what already stands under an item's
// name, a destination that goes or moves while the entries are written, and
// the scratch folder that extract-and-open writes into. Whatever happens,
// nothing is written outside, nothing is said to be whole that is not, and
// no work folder is left behind.
#include "models_ExtractSupport.h"
#include "models_SitSupport.h"

#include "IsolatedHome.h"
#include "RarTestUtil.h"
#include "SupportFolder.h"

#include <QDir>
#include <QRegularExpression>

#include <utility>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// A large incompressible entry (progress lines come while it is written)
// and a small one after it, "top/big.bin" and "top/z.txt", in each family.
const char* kMakeArchives = R"PY(
import io, os, subprocess, sys, tarfile, zipfile
out = sys.argv[1]
big = open(os.path.join(out, 'big.bin'), 'rb').read()
with zipfile.ZipFile(out + '/two.zip', 'w') as z:
    z.writestr('top/big.bin', big)
    z.writestr('top/z.txt', b'small')
t = tarfile.open(out + '/two.tar', 'w', format=tarfile.GNU_FORMAT)
for name, data in (('top/big.bin', big), ('top/z.txt', b'small')):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
t.close()
os.makedirs(out + '/tree/top')
open(out + '/tree/top/big.bin', 'wb').write(big)
open(out + '/tree/top/z.txt', 'wb').write(b'small')
subprocess.check_call(['genisoimage', '-quiet', '-R', '-o', out + '/two.iso', out + '/tree'])
with zipfile.ZipFile(out + '/docs.zip', 'w') as z:
    z.writestr('docs/readme.txt', b'readme')
    z.writestr('plain', b'new plain')
    z.writestr('tree/inner.txt', b'inner')
)PY";

struct Family {
    const char* archive;
    QString type;
};

const std::vector<Family>& families()
{
    static const std::vector<Family> all{
        {"two.zip", HCZipArchiveType},       {"two.tar", HCTarArchiveType}, {"two.sit", HCStuffItArchiveType},
        {"two.rar", HCRarArchiveType},       {"two.iso", HCIsoDiskImageType},
    };
    return all;
}

class ExtractDestinationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        const std::string big = sampleBytes(1 << 20, 11, false);
        writeFile(s_folder->file("big.bin"), big);
        sit::SitFile bigFile;
        bigFile.name = "big.bin";
        bigFile.data = big;
        sit::SitFile small;
        small.name = "z.txt";
        small.data = "small";
        writeFile(s_folder->file("two.sit"), sit::SitBuilder().folder("top").file(bigFile).file(small).endFolder().bytes());
        writeFile(s_folder->file("two.rar"), rartest::BuildRar5({{"top/", "", rartest::Rar5Item::Kind::Folder},
                                                                 {"top/big.bin", big},
                                                                 {"top/z.txt", "small"}}));
        s_ready = haveCommand("genisoimage") && makeArchives(*s_folder, kMakeArchives);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "python3 or genisoimage could not make the test archives";
        // The trash of a home of the test's own.
        m_savedHome = qgetenv("HOME");
        m_savedData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        destination = home.path() + "/out";
        QDir().mkpath(destination);
    }
    void TearDown() override
    {
        qputenv("HOME", m_savedHome);
        qputenv("XDG_DATA_HOME", m_savedData);
    }

    static QString archive(const char* name) { return qpath(s_folder->file(name)); }

    IsolatedHome home;
    QString destination;
    static TempFolder* s_folder;
    static bool s_ready;

private:
    QByteArray m_savedHome, m_savedData;
};

TempFolder* ExtractDestinationTest::s_folder = nullptr;
bool ExtractDestinationTest::s_ready = false;

// Removed, or moved to another name, at the first progress line of the large
// entry: one error, no warning that passes for a partial success, and no
// work folder left where the destination went.
TEST_F(ExtractDestinationTest, ADestinationThatGoesOrMovesMidwayFailsAndLeavesNothing)
{
    for (const Family& family : families()) {
        for (const bool moved : {false, true}) {
            SCOPED_TRACE(std::string(family.archive) + (moved ? " moved" : " removed"));
            const QString elsewhere = home.path() + "/elsewhere";
            QDir().mkpath(destination);
            Session session(archive(family.archive), family.type);
            ASSERT_TRUE(session.opened);
            session.document->holdsWorkerUntilShown = true;
            bool seen = false;
            session.onProgress = [&] {
                if (std::exchange(seen, true))
                    return;
                if (moved)
                    ASSERT_TRUE(QDir().rename(destination, elsewhere));
                else
                    ASSERT_TRUE(QDir(destination).removeRecursively());
            };
            session.extract(session.everything(), destination);

            ASSERT_EQ(session.errors.size(), 1);
            if (moved) {
                EXPECT_EQ(session.errors[0], "Can't extract files to specified destination.");
            } else {
                EXPECT_TRUE(session.errors[0].startsWith("An error occurred while extracting file"))
                    << session.errors[0].toStdString();
            }
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
            EXPECT_FALSE(QFileInfo::exists(destination));
            EXPECT_TRUE(treeOf(elsewhere).isEmpty()) << treeOf(elsewhere).join(u' ').toStdString();
            EXPECT_FALSE(session.tree()->isProcessingDocument());
            QDir(elsewhere).removeRecursively();
        }
    }
}

// What stands under the name of an item at the top: a link to a folder
// outside, a file where the archive has a folder, a folder where it has a
// file. Kept, it stays as it was; replaced, it goes to the trash whole (a
// link as a link) and nothing outside changes.
TEST_F(ExtractDestinationTest, WhatStandsInTheWayIsKeptOrTrashedAndNothingOutsideChanges)
{
    const QString outside = home.path() + "/outside";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        QDir(destination).removeRecursively();
        QDir(home.path() + "/data").removeRecursively();
        QDir(outside).removeRecursively();
        QDir().mkpath(outside);
        QDir().mkpath(destination + "/plain");
        writeFile((outside + "/mine.txt").toStdString(), "mine");
        writeFile((destination + "/plain/old.txt").toStdString(), "old");
        writeFile((destination + "/tree").toStdString(), "a file");
        ASSERT_TRUE(QFile::link(outside, destination + "/docs"));

        Session session(archive("docs.zip"));
        ASSERT_TRUE(session.opened);
        session.overwriteAnswers = {replace, replace, replace};
        session.extract(session.everything(), destination);

        EXPECT_EQ(session.questions.size(), 3);
        EXPECT_TRUE(session.errors.isEmpty() && session.warnings.isEmpty());
        EXPECT_EQ(treeOf(outside), QStringList{"mine.txt"});
        EXPECT_EQ(readFile((outside + "/mine.txt").toStdString()), "mine");
        if (replace) {
            EXPECT_EQ(treeOf(destination), QStringList({"docs", "docs/readme.txt", "plain", "tree", "tree/inner.txt"}));
            EXPECT_EQ(readFile((destination + "/plain").toStdString()), "new plain");
            const QString trash = home.path() + "/data/Trash/files";
            EXPECT_EQ(linkTarget(trash + "/docs"), outside);
            EXPECT_EQ(readFile((trash + "/plain/old.txt").toStdString()), "old");
            EXPECT_EQ(readFile((trash + "/tree").toStdString()), "a file");
        } else {
            EXPECT_EQ(treeOf(destination), QStringList({"docs", "plain", "plain/old.txt", "tree"}));
            EXPECT_EQ(linkTarget(destination + "/docs"), outside);
            EXPECT_EQ(readFile((destination + "/tree").toStdString()), "a file");
        }
    }
}

// Extract-and-open writes in a folder of its own inside the scratch folder:
// a file of the same name there (another request's) is neither replaced nor
// opened, and a cancelled request leaves nothing behind.
TEST_F(ExtractDestinationTest, ExtractAndOpenNeverTouchesAnotherRequestsFilesAndACancelLeavesNothing)
{
    const QString scratch = SupportFolder::temporaryFolder("tempApp");
    for (const Family& family : {families()[0], families()[1]}) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(family.archive) + (cancel ? " cancelled" : " opened"));
            QDir(scratch).removeRecursively();
            QDir().mkpath(scratch);
            writeFile((scratch + "/z.txt").toStdString(), "another request's");
            Session session(archive(family.archive), family.type);
            ASSERT_TRUE(session.opened);
            session.document->holdsWorkerUntilShown = true;
            if (cancel)
                session.onProgress = [&session] { session.document->setCancelling(true); };
            session.run([&] {
                session.tree()->extractNodesOpenWithApp(session.nodes({"/top/big.bin", "/top/z.txt"}), "/bin/true");
            });

            EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
            EXPECT_EQ(readFile((scratch + "/z.txt").toStdString()), "another request's");
            QStringList items = treeOf(scratch);
            items.removeOne("z.txt");
            if (cancel) {
                EXPECT_TRUE(items.isEmpty()) << items.join(u' ').toStdString();
                continue;
            }
            ASSERT_EQ(items.size(), 2) << items.join(u' ').toStdString();
            EXPECT_TRUE(QRegularExpression("^big-[A-Za-z0-9]{6}\\.bin$").match(items[0]).hasMatch());
            EXPECT_TRUE(QRegularExpression("^z-[A-Za-z0-9]{6}\\.txt$").match(items[1]).hasMatch());
            EXPECT_EQ(readFile((scratch + u'/' + items[1]).toStdString()), "small");
        }
    }
}

}  // namespace
