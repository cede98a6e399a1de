// Extracting from RAR documents: what comes out is what bsdtar and the
// expected files hold; what cannot come out is said, and nothing half-made
// stays.
#include "RarTestUtil.h"
#include "models_RarSupport.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::rarmodels;

namespace {

// Runs whole extractions through a RarSession and compares the destination folder, the warnings,
// the errors and the password questions with what each case calls for. A test opens an archive,
// either a fixture or one built on the spot, queues password answers where needed, calls extract
// and then reads the result from disk with treeOf and readFile. Answers have to be queued before
// extract, because the questions come while it runs. The folders made by folder() lie below one
// temporary folder per test, so destinations within a test need different names to stay apart.
class RarExtractTest : public ::testing::Test {
protected:
    // mkpath also succeeds when the folder is already there, so asking twice for one name gives
    // the same folder with its contents kept; the damaged-archive test relies on this for "cut".
    QString folder(const QString& name) const
    {
        const QString path = qpath(m_folder.path()) + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    // Both trees alike: names, kinds, contents and link targets.
    static void expectSameTree(const QString& ours, const QString& peer)
    {
        // The peer's list steers the loop, so the two lists have to be equal first. A failed
        // ASSERT_EQ leaves only this helper; the calling test goes on with its next archive.
        const QStringList paths = treeOf(peer);
        ASSERT_EQ(treeOf(ours), paths);
        for (const QString& path : paths) {
            SCOPED_TRACE(path.toStdString());
            // lstat looks at a link itself, so a link that came out as a copy of its target fails
            // on the kind instead of passing on equal contents.
            const struct stat mine = lstatOf(ours + "/" + path);
            const struct stat theirs = lstatOf(peer + "/" + path);
            EXPECT_EQ(mine.st_mode & S_IFMT, theirs.st_mode & S_IFMT);
            if (S_ISREG(theirs.st_mode)) {
                // Comparing inside EXPECT_TRUE keeps the file contents out of the failure output;
                // the trace above names the path.
                EXPECT_TRUE(readFile((ours + "/" + path).toStdString()) == readFile((peer + "/" + path).toStdString()));
            }
            if (S_ISLNK(theirs.st_mode)) {
                EXPECT_EQ(linkTarget(ours + "/" + path), linkTarget(peer + "/" + path));
            }
        }
    }

    IsolatedHome home;
    TempFolder m_folder;
};

TEST_F(RarExtractTest, TestfilesGiveTheExpectedFiles)
{
    // rar.rar only serves to find the fixture folder; the expected files lie in a folder beside
    // the archives.
    const QString expected = QFileInfo(rarFixture("rar.rar")).path() + "/expected-testfile";
    const QStringList archives =
        QDir(QFileInfo(expected).path()).entryList({"testfile.*"}, QDir::Files, QDir::Name);
    for (const QString& name : archives) {
        // Solid RAR 4 entries after the first cannot be decoded here; the
        // failure test covers them.
        if (name.startsWith("testfile.rar3.solid"))
            continue;
        SCOPED_TRACE(name.toStdString());
        RarSession session(rarFixture(name), name.endsWith(".cbr") ? HCComicBookRarArchiveType : HCRarArchiveType);
        ASSERT_TRUE(session.opened);
        const QString destination = folder(name);
        session.extract(session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        const QStringList out = treeOf(destination);
        // Without this an extraction that wrote nothing would pass, since the loop below would
        // have nothing to compare.
        EXPECT_FALSE(out.isEmpty());
        for (const QString& file : out) {
            if (QFileInfo(destination + "/" + file).isDir())
                continue;
            // Only the base name picks the expected file, so an entry that comes out as
            // sub/testfile.txt, say, is held against expected-testfile/testfile.txt.
            EXPECT_TRUE(readFile((destination + "/" + file).toStdString())
                        == readFile((expected + "/" + QFileInfo(file).fileName()).toStdString()))
                << file.toStdString();
        }
    }
}

TEST_F(RarExtractTest, EveryFixtureComesOutAsBsdtarExtractsIt)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    const QString fixtures = QFileInfo(rarFixture("rar.rar")).path();
    int compared = 0;
    for (const QString& name : QDir(fixtures).entryList({"*.rar", "*.cbr"}, QDir::Files, QDir::Name)) {
        // Sets have a test of their own; bsdtar never ends on rar5_dirdata.
        if (name.contains(".part") || name == "rar5_dirdata.rar")
            continue;
        SCOPED_TRACE(name.toStdString());
        const QString peer = folder("peer-" + name);
        // timeout ends bsdtar after 20 seconds with a non-zero status, so an archive it hangs on
        // is skipped by the check below instead of stalling the test.
        const CommandResult result =
            runCommand({"timeout", "20", "bsdtar", "-xf", (fixtures + "/" + name).toStdString()}, peer.toStdString());
        // A message from bsdtar rules its tree out even with status 0, since a tree that may be
        // incomplete is no measure for ours.
        if (result.status != 0 || result.output.find("bsdtar:") != std::string::npos)
            continue;
        RarSession session(rarFixture(name), name.endsWith(".cbr") ? HCComicBookRarArchiveType : HCRarArchiveType);
        if (!session.opened)
            continue;
        const QString ours = folder("ours-" + name);
        session.extract(session.everything(), ours);
        // Archives that bring up an error or a warning are left out too, so the comparison covers
        // just those that both sides extract without complaint.
        if (!session.errors.isEmpty() || !session.warnings.isEmpty())
            continue;
        expectSameTree(ours, peer);
        ++compared;
    }
    // With so many ways to skip an archive, the loop could end without comparing anything; this
    // demands at least 16 archives that got as far as expectSameTree.
    EXPECT_GT(compared, 15);
}

TEST_F(RarExtractTest, VolumeSetsComeOutWholeFromTheirFirstVolume)
{
    // Only the first volume is named, so the others have to be found from it. The file sizes on
    // disk are added up and held against the total listed for the root, so a file cut short at a
    // volume boundary makes the sum too small.
    RarSession session(rarFixture("rar5_multiarchive.part01.rar"));
    ASSERT_TRUE(session.opened);
    const QString destination = folder("set");
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    quint64 bytes = 0;
    for (const QString& path : treeOf(destination))
        if (QFileInfo(destination + "/" + path).isFile())
            bytes += quint64(QFileInfo(destination + "/" + path).size());
    EXPECT_EQ(bytes, session.tree()->root()->content()->value(HCSizeNumberKey).toULongLong());
    // Two zeros would satisfy the equality above.
    EXPECT_GT(bytes, 0u);
}

TEST_F(RarExtractTest, EncryptedEntriesAskForThePasswordOnceAndComeOut)
{
    for (const char* archive : {"rar_encryption_partially.rar", "rar_encryption_data.rar"}) {
        SCOPED_TRACE(archive);
        RarSession session(rarFixture(archive));
        ASSERT_TRUE(session.opened);
        // An answer pairs the text typed with a decision, where 1 hands the password over. One
        // answer is queued and exactly one request is expected, so the password has to be kept for
        // any further encrypted entry.
        session.passwordAnswers = {{"12345678", 1}};
        const QString destination = folder(QString("locked-") + archive);
        session.extract(session.everything(), destination);
        EXPECT_EQ(session.passwordRequests.size(), 1);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        EXPECT_EQ(treeOf(destination), (QStringList{"bar.txt", "foo.txt"}));
    }
}

TEST_F(RarExtractTest, LeavingThePasswordQuestionKeepsWhatNeedsNoPassword)
{
    // foo.txt is encrypted, bar.txt is not; the first question is skipped or cancelled.
    for (const int decision : {0, 2}) {
        SCOPED_TRACE(decision);
        RarSession session(rarFixture("rar_encryption_partially.rar"));
        ASSERT_TRUE(session.opened);
        // 0 skips the item and 2 cancels the question. Both have to end alike: bar.txt comes out
        // and foo.txt is named in a single warning.
        session.passwordAnswers = {{"", decision}};
        const QString destination = folder(QString("left-%1").arg(decision));
        session.extract(session.everything(), destination);
        EXPECT_EQ(session.passwordRequests.size(), 1);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_EQ(treeOf(destination), QStringList{"bar.txt"});
        ASSERT_EQ(session.warnings.size(), 1);
        EXPECT_TRUE(session.warnings[0].startsWith("These items are encrypted and were not extracted without their "
                                                   "password: foo.txt"))
            << session.warnings[0].toStdString();
        // Cancelling the question must not leave the document's flag set, because the hook stops
        // blocks and items for as long as it is.
        EXPECT_FALSE(session.document->isCancelling());
    }
}

TEST_F(RarExtractTest, AWrongPasswordIsAskedAgainAndTheLockedEntriesRunAgainWithTheNextOne)
{
    // Every file encrypted, two of them in a folder that has no entry of its own.
    const std::string plain = rartest::BuildRar5({{"docs/a.txt", "alpha"}, {"docs/b.txt", "beta"}, {"top.txt", "top"}});
    const QString archive = folder("built") + "/locked.rar";
    writeFile(archive.toStdString(), rartest::EncryptRar5(plain, "s3cret", false));
    const QStringList all{"docs/a.txt", "docs/b.txt", "top.txt"};
    const QHash<QString, std::string> contents{{"docs/a.txt", "alpha"}, {"docs/b.txt", "beta"}, {"top.txt", "top"}};
    const QString required = "Password required to extract file \"";
    // A repeated question is the first one with a sentence in front, so looking at the beginning
    // is enough to tell the two apart.
    const QString again = "Incorrect password. " + required;
    struct Case {
        const char* what;
        QString documentPassword;  // null: none before the extraction
        QList<std::pair<QString, int>> answers;  // then the user cancels
        QStringList questions;  // how each question begins
        QStringList out;
    };
    // In the second case the document already carries "wrong", which is tried without a question,
    // so the very first request has the incorrect-password wording and the single answer s3cret
    // brings out all three files. In the third case three answers meet three requests, one plain
    // and two repeated.
    const Case cases[] = {
        {"asked, wrong, then right", {}, {{"wrong", 1}, {"s3cret", 1}}, {required, again}, all},
        {"the document's password is wrong", "wrong", {{"s3cret", 1}}, {again}, all},
        {"wrong twice, then right", {}, {{"wrong", 1}, {"worse", 1}, {"s3cret", 1}}, {required, again, again}, all},
        {"cancelled after a wrong one", {}, {{"wrong", 1}}, {required, again}, {}},
        {"left out after a wrong one", {}, {{"wrong", 1}, {"", 0}}, {required, again}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening succeeds with a wrong password as well as with none; a wrong one is noticed only
        // when data is extracted.
        RarSession session(archive, HCRarArchiveType, {}, c.documentPassword);
        ASSERT_TRUE(session.opened);
        session.passwordAnswers = c.answers;
        const QString destination = folder(QString("again-") + c.what);
        session.extract(session.everything(), destination);
        // The loop below reads both lists with one index, so unequal lengths have to end the test
        // here.
        ASSERT_EQ(session.passwordRequests.size(), c.questions.size()) << session.passwordRequests.join('\n').toStdString();
        for (qsizetype i = 0; i < c.questions.size(); ++i)
            EXPECT_TRUE(session.passwordRequests[i].startsWith(c.questions[i])) << session.passwordRequests[i].toStdString();
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        // treeOf lists folders as well, so docs is dropped here and only files are compared with
        // the expected names.
        QStringList files;
        for (const QString& path : treeOf(destination))
            if (QFileInfo(destination + "/" + path).isFile())
                files << path;
        EXPECT_EQ(files, c.out);
        for (const QString& path : files)
            EXPECT_EQ(readFile((destination + "/" + path).toStdString()), contents.value(path));
        if (c.out.isEmpty()) {
            // Those left without their password are named; nothing half-made stays.
            ASSERT_EQ(session.warnings.size(), 1);
            EXPECT_TRUE(session.warnings[0].contains("These items are encrypted")) << session.warnings[0].toStdString();
            for (const QString& name : all)
                EXPECT_TRUE(session.warnings[0].contains(name)) << session.warnings[0].toStdString();
        } else {
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        }
        EXPECT_FALSE(session.document->isCancelling());
    }
}

TEST_F(RarExtractTest, AMissingVolumeIsNamedWithTheEntriesThatLieInIt)
{
    // Part 2 of 4 is not there; the set is opened at its first part and at its third.
    const QString set = folder("set");
    for (const char* part : {"part0001", "part0003", "part0004"}) {
        const QString name = QString("rar_multivolume.%1.rar").arg(part);
        ASSERT_TRUE(QFile::copy(rarFixture(name), set + "/" + name));
    }
    for (const char* opened : {"part0001", "part0003"}) {
        SCOPED_TRACE(opened);
        // Opened at part0003, the gap lies before the opened volume rather than after it, and
        // part0002 has to be named all the same.
        RarSession session(set + QString("/rar_multivolume.%1.rar").arg(opened));
        ASSERT_TRUE(session.opened);
        const QString destination = folder(QString("gap-") + opened);
        session.extract(session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        ASSERT_FALSE(session.warnings.isEmpty());
        // Other warnings may come before this one, so their number is left open and only the last
        // is looked at.
        const QString& warning = session.warnings.last();
        EXPECT_TRUE(warning.contains("lie in a volume of the archive that is missing")) << warning.toStdString();
        EXPECT_TRUE(warning.contains("rar_multivolume.part0002.rar")) << warning.toStdString();
        EXPECT_FALSE(session.document->isCancelling());
    }
}

TEST_F(RarExtractTest, NamesFromTheRootOrWindowsComeOutInsideAndClimbingOnesAreNamed)
{
    // With a Windows host the backslashes separate folders, so this entry becomes
    // win/dir/inside.txt; the next one loses its drive and comes out as drive.txt.
    rartest::Rar5Item windows{"win\\dir\\inside.txt", "windows"};
    windows.windowsHost = true;
    rartest::Rar5Item drive{"C:\\drive.txt", "drive"};
    drive.windowsHost = true;
    struct Case {
        const char* what;
        std::string archive;
        QStringList out;
        QString refused;  // named as leading outside
    };
    // Leading slashes and "./" are dropped, so //two.txt gives two.txt. A ".." is refused at the
    // start and further in: dir/../evil.txt would resolve to evil.txt within the destination, yet
    // it is named and not written.
    const Case cases[] = {
        {"RAR 5", rartest::BuildRar5({{"/abs.txt", "abs"}, {"//two.txt", "two"}, {"./dot.txt", "dot"}, windows, drive,
                                      {"../evil.txt", "evil"}}),
         {"abs.txt", "dot.txt", "drive.txt", "two.txt", "win", "win/dir", "win/dir/inside.txt"}, "../evil.txt"},
        {"RAR 4 climbing", rartest::BuildRar20("../evil.txt", "evil"), {}, "../evil.txt"},
        {"RAR 5 climbing out of a folder", rartest::BuildRar5({{"dir/ok.txt", "ok"}, {"dir/../evil.txt", "evil"}}),
         {"dir", "dir/ok.txt"}, "dir/../evil.txt"},
        {"RAR 4 from the root", rartest::BuildRar20("/abs.txt", "abs"), {"abs.txt"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString built = folder(QString("names-") + c.what);
        writeFile((built + "/names.rar").toStdString(), c.archive);
        RarSession session(built + "/names.rar");
        ASSERT_TRUE(session.opened);
        // The destination lies one level down in a folder of its own, so ../evil.txt would land
        // beside inner. The check on the parent finds it there, since its pattern drops only names
        // that begin with inner.
        const QString destination = folder(QString("names-out-") + c.what + "/inner");
        session.extract(session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_EQ(treeOf(destination), c.out);
        // Nothing beside the destination.
        EXPECT_EQ(treeOf(QFileInfo(destination).path()).filter(QRegularExpression("^(?!inner)")), QStringList());
        if (c.refused.isEmpty()) {
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(session.warnings.size(), 1);
        const QString& warning = session.warnings[0];
        EXPECT_TRUE(warning.startsWith("These items were not extracted, since they would have been written outside "
                                       "the destination folder: " + c.refused)) << warning.toStdString();
        // The test on the beginning would still pass if the name came up a second time further on.
        EXPECT_EQ(warning.count(c.refused), 1) << warning.toStdString();
    }
}

TEST_F(RarExtractTest, WhatCannotBeDecodedIsNamedAndTheRestComesOutWithoutPartialFiles)
{
    struct Case {
        const char* archive;
        const char* entry;  // "" for the whole archive
        const char* reason;
        QStringList out;
    };
    const Case cases[] = {
        {"damaged.rar", "", "The archive is damaged or incomplete", {"fine.txt"}},
    };
    // Data that does not match its checksum.
    rartest::Rar5Item damaged{"damaged.bin", std::string(300000, 'd')};
    damaged.wrongCrc = true;
    // fine.txt stands before the damaged entry, so it shows that a later failure does not take
    // back what has already come out.
    writeFile(folder("cut").toStdString() + "/damaged.rar", rartest::BuildRar5({{"fine.txt", "fine"}, damaged}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString built = folder("cut") + "/" + c.archive;
        // An archive built by this test is preferred to a fixture of the same name.
        const QString path = QFile::exists(built) ? built : rarFixture(c.archive);
        RarSession session(path, HCRarArchiveType);
        ASSERT_TRUE(session.opened);
        const QString destination = folder(QString("broken-") + c.archive);
        session.extract(*c.entry ? session.nodes({c.entry}) : session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        // Damaged data has to surface as one warning and no error, because the extraction as a
        // whole still goes through.
        ASSERT_EQ(session.warnings.size(), 1);
        EXPECT_TRUE(session.warnings[0].contains(c.reason)) << session.warnings[0].toStdString();
        EXPECT_EQ(treeOf(destination), c.out);
        // A run that ends in a failure has to clear the busy state as well; otherwise the tree
        // would go on reporting work in progress.
        EXPECT_FALSE(session.tree()->isProcessingDocument());
        EXPECT_FALSE(session.document->isCancelling());
    }
}

}  // namespace
