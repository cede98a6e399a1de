// RAR documents list their archives as bsdtar does, volume sets included;
// what cannot be read fails to open with the reason.
#include "models_RarSupport.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::rarmodels;

namespace {

// Names without their folder, sorted, so a caller passes each one back through rarFixture to get a
// path.
QStringList fixtureArchives()
{
    // rar.rar serves only to find the folder; should it be missing, rarFixture records a failure
    // of its own.
    const QString folder = QFileInfo(rarFixture("rar.rar")).path();
    return QDir(folder).entryList({"*.rar", "*.cbr"}, QDir::Files, QDir::Name);
}

// The tree against bsdtar's lines: every name, kind, size and date.
void expectTreeLike(const RarSession& session, const QList<PeerEntry>& peer)
{
    // The tree's full names start with "/" while bsdtar's do not, so each name gets one before it
    // is looked up or compared.
    QStringList peerNames;
    for (const PeerEntry& entry : peer) {
        peerNames << "/" + entry.name;
        SCOPED_TRACE(entry.name.toStdString());
        const HCEntryRecord* record = session.record("/" + entry.name);
        // ASSERT leaves this helper only: the remaining entries and the comparison of names are
        // skipped, but the calling test goes on.
        ASSERT_NE(record, nullptr);
        // Links, kinds 'l' and 'h', have to be leaves just as files are; only 'd' may be a folder.
        EXPECT_EQ(!record->isLeaf(), entry.kind == 'd');
        // bsdtar shows links with no size, and no time where it cannot
        // read the encrypted entry's header fields.
        if (entry.kind == '-') {
            EXPECT_EQ(qint64(record->sizeNumber()), entry.size);
        }
        // dateLikeBsdtar(0) is the epoch in local time, so it reads "Jan 1 1970" or, west of
        // Greenwich, "Dec 31 1969". An encrypted entry with that date is one whose time bsdtar
        // could not read. Folder dates are not compared.
        if (entry.kind != 'd' && !(record->isEncrypted() && entry.date == dateLikeBsdtar(0))) {
            EXPECT_EQ(dateLikeBsdtar(record->modificationTime().value_or(0)), entry.date);
        }
    }
    // A name that bsdtar lists twice is expected once. The lists are compared in order, and ours
    // is not sorted here, so fullNames has to return its names sorted.
    peerNames.removeDuplicates();
    peerNames.sort();
    // Folders that only the paths imply are the tree's own.
    QStringList ours = fullNames(session.tree());
    // An index below 0 marks a folder with no entry of its own in the archive, which bsdtar has no
    // line for.
    ours.erase(std::remove_if(ours.begin(), ours.end(),
                              [&](const QString& name) { return session.record(name)->index() < 0; }),
               ours.end());
    EXPECT_EQ(ours, peerNames);
}

TEST(RarListingTest, EveryFixtureBsdtarListsOpensWithTheSameTree)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    IsolatedHome home;
    int compared = 0;
    for (const QString& name : fixtureArchives()) {
        // bsdtar 3.6.2 never ends on it; later volumes are the next test's.
        if (name == "rar5_dirdata.rar" || (name.contains(".part") && !name.contains(".part01.") && !name.contains(".part0001.")))
            continue;
        SCOPED_TRACE(name.toStdString());
        const std::optional<QList<PeerEntry>> peer = bsdtarListing(rarFixture(name));
        // No listing means that bsdtar failed, reported an error or ran past its ten seconds,
        // which leaves nothing to compare with. First volumes stop here as well.
        if (!peer || name.contains(".part"))
            continue;
        RarSession session(rarFixture(name), name.endsWith(".cbr") ? HCComicBookRarArchiveType : HCRarArchiveType);
        // bsdtar lists what it cannot decrypt; we list it too, or say why not.
        if (name == "rar_encryption_header.rar")
            continue;
        ASSERT_TRUE(session.opened);
        expectTreeLike(session, *peer);
        ++compared;
    }
    // Without this floor the test would pass even if every fixture had been skipped on the way.
    EXPECT_GT(compared, 30);
}

TEST(RarListingTest, VolumeSetListsFromItsFirstVolumeWhatItsVolumesHold)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    IsolatedHome home;
    // The volume number replaces %1, so 1 gives rar5_multiarchive.part01.rar and
    // rar_multivolume.part0001.rar. The zeros are fixed, which fits volumes 1 to 9.
    for (const QString& set : {QString("rar5_multiarchive.part0%1.rar"), QString("rar_multivolume.part000%1.rar")}) {
        SCOPED_TRACE(set.toStdString());
        QList<PeerEntry> peer;
        const QString folder = QFileInfo(rarFixture("rar.rar")).path();
        // Probes for the file directly, since rarFixture would fail the test at the first number
        // past the set's end. Each volume is listed by itself, and the true keeps the entries that
        // came before an error.
        for (int volume = 1; QFile::exists(folder + "/" + set.arg(volume)); ++volume)
            if (const auto lines = bsdtarListing(rarFixture(set.arg(volume)), true))
                peer += *lines;
        RarSession first(rarFixture(set.arg(1)));
        ASSERT_TRUE(first.opened);
        // A file split over volumes is listed once, with all its size.
        QList<PeerEntry> once;
        QStringList seen;
        // The first line for a name wins, so the size compared is the one shown by the earliest
        // volume that lists it.
        for (const PeerEntry& entry : peer)
            if (!seen.contains(entry.name)) {
                seen << entry.name;
                once << entry;
            }
        expectTreeLike(first, once);
        EXPECT_FALSE(first.disk()->isWarningOnOpen());
        // Every node counts once: what the volumes hold and the folders only
        // its paths name.
        EXPECT_EQ(first.disk()->numberOfFiles() + first.disk()->numberOfFolders(),
                  qint64(once.size()) + HCDiskModel::impliedFoldersBelow(first.tree()->root()));

        // A later volume opens with the warning that the window asks for.
        RarSession later(rarFixture(set.arg(3)));
        ASSERT_TRUE(later.opened);
        EXPECT_TRUE(later.disk()->isWarningOnOpen());
        // The session listens for open warnings only once open() has returned, so the one counted
        // here arrives after that. ASSERT also guards the index below.
        ASSERT_EQ(later.openWarnings.size(), 1);
        EXPECT_TRUE(later.openWarnings[0].startsWith("This is a multivolume archive, but starting volume(s) are not opened."));
    }
}

TEST(RarListingTest, ComicBooksAndEncryptedEntriesShowTheirKinds)
{
    IsolatedHome home;
    RarSession comic(rarFixture("testfile.rar3.cbr"), HCComicBookRarArchiveType);
    ASSERT_TRUE(comic.opened);
    // disk() casts without a check, so the kind of model is established here by a dynamic_cast.
    EXPECT_NE(dynamic_cast<HCRarDiskModel*>(comic.document->diskModel()), nullptr);
    EXPECT_FALSE(comic.document->areFilesDeletable());
    EXPECT_FALSE(comic.document->areFilesRenamable());
    EXPECT_FALSE(comic.disk()->areFilesAppendable());

    for (const QString& name : {QString("rar_encryption_data.rar"), QString("rar5_encrypted.rar"),
                                QString("rar_encryption_partially.rar")}) {
        SCOPED_TRACE(name.toStdString());
        RarSession session(rarFixture(name));
        ASSERT_TRUE(session.opened);
        int locked = 0;
        for (const QString& fullName : fullNames(session.tree())) {
            const HCEntryRecord* record = session.record(fullName);
            if (!record->isLeaf())
                continue;
            // Holds both ways: an encrypted leaf must end in "Locked", and a plain one must not.
            EXPECT_EQ(record->fdType().endsWith("Locked"), record->isEncrypted()) << fullName.toStdString();
            locked += record->isEncrypted();
        }
        // Ensures that the loop met at least one encrypted entry, as otherwise the comparison
        // above could pass on plain files alone.
        EXPECT_GT(locked, 0);
        EXPECT_TRUE(session.passwordRequests.isEmpty());
    }
}

TEST(RarListingTest, EncryptedHeadersOpenWithTheRightPasswordOnly)
{
    IsolatedHome home;
    // The password goes into the document's file parameters before open() runs; the empty factory
    // leaves the document's own models in place.
    RarSession right(rarFixture("rar_encryption_header.rar"), HCRarArchiveType, {}, "12345678");
    ASSERT_TRUE(right.opened);
    EXPECT_TRUE(right.record("/foo.txt"));
    EXPECT_TRUE(right.record("/bar.txt"));
    // The password given at open serves the extraction too: nothing more is asked.
    const QString destination = QDir::tempPath() + "/rar-hp-" + QString::number(QCoreApplication::applicationPid());
    // The process id keeps parallel runs apart, but ids are reused, so leftovers of an earlier run
    // are removed first.
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    // Returns once the worker thread has ended and pending events are served, so the lists checked
    // next are complete.
    right.extract(right.everything(), destination);
    EXPECT_TRUE(right.passwordRequests.isEmpty());
    EXPECT_TRUE(right.errors.isEmpty()) << right.errors.join('\n').toStdString();
    EXPECT_EQ(halcyon::test::extracting::treeOf(destination), (QStringList{"bar.txt", "foo.txt"}));
    QDir(destination).removeRecursively();

    RarSession wrong(rarFixture("rar_encryption_header.rar"), HCRarArchiveType, {}, "not it");
    EXPECT_FALSE(wrong.opened);
    // The document outlives a failed open until the session is destroyed, so its model can still
    // be asked for the reason.
    EXPECT_EQ(wrong.document->diskModel()->openFailureReason(), "incorrect password");
}

TEST(RarListingTest, ArchivesThatCannotBeReadFailToOpenWithTheReasonAndNoPasswordTab)
{
    IsolatedHome home;
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"rar_invalid1.rar", ""},
        {"rar5_truncated_huff.rar", ""},
        {"rar5_dirdata.rar", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RarSession session(rarFixture(c.name));
        EXPECT_FALSE(session.opened);
        EXPECT_EQ(session.document->failures.size(), 1);
        EXPECT_FALSE(session.document->diskModel()->openFailureReason().isEmpty());
        EXPECT_TRUE(session.document->diskModel()->openFailureReason().contains(c.reason))
            << session.document->diskModel()->openFailureReason().toStdString();
        // The observer for password requests is added before open(), so a request made while
        // opening would be recorded here.
        EXPECT_TRUE(session.passwordRequests.isEmpty());
    }
}

}  // namespace
