// RAR documents over small archives built here: AppleDouble partners in
// listing and extraction, names the engine must take literally, selections
// from several folders, two documents at work at once, and what cut data,
// comments, devices and a missing volume leave the user.
#include "DocumentController.h"
#include "HCExtractionRun.h"
#include "RarTestUtil.h"
#include "VFAppleDouble.h"
#include "Workspace.h"
#include "models_RarSupport.h"
#include "models_Support.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::rarmodels;
using rartest::BuildRar5;
using rartest::Rar5Item;
using Kind = rartest::Rar5Item::Kind;

namespace {

// An AppleDouble image with Finder information (type, creator, flags) and
// a resource fork.
std::string appleDouble(const char* type, quint16 flags, const std::string& fork)
{
    QByteArray image;
    // Multi-byte fields of AppleDouble are big-endian whatever the host, so numbers go into the
    // image through these two helpers and not by a plain copy.
    auto be32 = [&](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        image.append(b, 4);
    };
    auto be16 = [&](quint16 v) {
        char b[2];
        qToBigEndian(v, b);
        image.append(b, 2);
    };
    // The AppleDouble magic number and version 2, then 16 filler bytes and the number of entries.
    // That makes 4 + 4 + 16 + 2 = 26 bytes before the entry table.
    be32(0x00051607);
    be32(0x00020000);
    image.append(16, '\0');
    be16(2);
    // Each table row is id, offset and length, 12 bytes in all. The table ends at 26 + 2 * 12 =
    // 50, where the Finder information (id 9) starts; its 32 bytes put the resource fork (id 2) at
    // 82. An image with an empty fork is therefore 82 bytes long, a number the size checks below
    // depend on.
    be32(9), be32(50), be32(32);
    be32(2), be32(82), be32(quint32(fork.size()));
    QByteArray info(32, '\0');
    // Exactly four bytes are copied, with no regard to a terminator, so a type of four zero bytes
    // works too and stands for no type.
    std::memcpy(info.data(), type, 4);
    std::memcpy(info.data() + 4, "ttxt", 4);
    // The Finder flags follow type and creator, at bytes 8 and 9 of the Finder information.
    qToBigEndian(flags, info.data() + 8);
    image += info;
    image += QByteArray::fromStdString(fork);
    return image.toStdString();
}

// The Finder type and the fork the item has now.
std::pair<QString, QByteArray> macMetadataOf(const QString& path)
{
    // Reads back through the application's own codec, so the caller need not know whether the
    // metadata went into attributes or a sidecar. An item without a codec or without these entries
    // gives an empty pair, which compares unequal to an expected type.
    const auto codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return {};
    const std::optional<QByteArray> header = codec->headerDataForEntryIDs({9, 2});
    if (!header)
        return {};
    const QByteArray info = VFAppleDouble::dataForEntryWithIDInHeaderAsData(9, *header);
    quint32 type = 0;
    // The type is taken as a number in host order and spelled from its high byte down: 0x54455854
    // becomes "TEXT". Information of another size than 32 bytes leaves the number at 0, and that
    // is returned as an empty string.
    if (info.size() == 32)
        std::memcpy(&type, info.constData(), 4);
    const char chars[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    return {type ? QString::fromLatin1(chars, 4) : QString(),
            VFAppleDouble::dataForEntryWithIDInHeaderAsData(2, *header)};
}

// Gives a test its own temporary folder, in which archive() writes a built RAR and folder() makes
// destinations, and an isolated home. Sessions are locals of the tests, so they are gone before
// these members are destroyed.
class RarBuiltArchiveTest : public ::testing::Test {
protected:
    QString archive(const QString& name, const std::vector<Rar5Item>& items)
    {
        const QString path = qpath(m_folder.path()) + "/" + name;
        writeFile(path.toStdString(), BuildRar5(items));
        return path;
    }
    // Missing parents are made as well, and a folder that exists is left as it is. Tests rely on
    // this to call it again with the same name just to get the path back.
    QString folder(const QString& name)
    {
        const QString path = qpath(m_folder.path()) + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    // The list is taken by value, so it can be cut in place; the order of what remains is kept,
    // which the comparisons with expected lists need.
    static QStringList withoutSidecars(QStringList paths)
    {
        // Where the file system refuses attributes, the metadata goes into
        // sidecars of the codec's own.
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                                   [](const QString& p) { return QFileInfo(p).fileName().startsWith("._"); }),
                    paths.end());
        return paths;
    }

    // Previews land below this home's cache folder, where the test of two documents looks for
    // them.
    IsolatedHome home;
    TempFolder m_folder;
};

// Engine runs counted, the real engine behind.
class CountingDiskModel : public HCRarDiskModel {
public:
    using HCRarDiskModel::HCRarDiskModel;
    // Atomic, so the count holds whichever thread a run is made on.
    std::atomic<int> runs{0};

protected:
    rar::RarExitCode runEngine(const HCRarRun& run, bool* headersEncrypted) override
    {
        // Counted before the engine starts, so a run that fails counts as well.
        ++runs;
        return HCRarDiskModel::runEngine(run, headersEncrypted);
    }
};

// Checks how partners ("._name" beside a file or below "__MACOSX/") change the listing: they
// vanish as entries, and their type, flags and fork size move to the file they belong to. The
// archive puts partners before and after their files, and adds some that hold no usable
// AppleDouble data.
TEST_F(RarBuiltArchiveTest, PartnersFoldIntoTheirFilesAndAreReadInOneRun)
{
    const std::string fork(300, 'r');
    const QString path = archive("mac.rar", {
        {"docs", "", Kind::Folder, 0755},
        {"docs/._a.txt", appleDouble("TEXT", 0, fork)},
        {"docs/a.txt", "alpha"},
        {"docs/b.txt", "beta"},
        {"__MACOSX/docs/._b.txt", appleDouble("BETA", 0x4000, "")},
        {"__MACOSX", "", Kind::Folder, 0755},
        {"._docs", appleDouble("\0\0\0\0", 0, "")},
        {"c.txt", "gamma"},
        {"._c.txt", "not AppleDouble at all"},
        {"._tiny", "tiny"},
        {"tiny", "12345"},
    });
    RarSession session(path);
    ASSERT_TRUE(session.opened);
    // A second session over the same archive, with a factory that puts the counting model in place
    // of the usual one. The static_cast further down is valid only because of this factory.
    RarSession counted(path, HCRarArchiveType,
                       [](HCDocument* d) -> std::unique_ptr<HCRarDiskModel> { return std::make_unique<CountingDiskModel>(d); });
    ASSERT_TRUE(counted.opened);

    EXPECT_EQ(fullNames(session.tree()), (QStringList{"/c.txt", "/docs", "/docs/a.txt", "/docs/b.txt", "/tiny"}));
    const HCEntryRecord* a = session.record("/docs/a.txt");
    EXPECT_EQ(a->fdType(), "'TEXT'");
    // The file's 5 bytes plus what the partner adds: an image of 82 + 300 bytes less its 82 bytes
    // of header and Finder information, so 305 in total.
    EXPECT_EQ(a->sizeNumber(), 5u + 82u + 300u - 82u);
    EXPECT_EQ(a->value(HCResForkNameKey).toString(), "docs/._a.txt");
    // Indexes count from 1 in archive order: "docs" is 1, its partner "docs/._a.txt" is 2 and
    // "docs/a.txt" is 3.
    EXPECT_EQ(a->index(), 3);
    EXPECT_EQ(a->indexOfResFork(), 2);
    const HCEntryRecord* b = session.record("/docs/b.txt");
    EXPECT_EQ(b->fdType(), "'BETA'");
    // Flag 0x4000 in the partner's Finder information is the invisible bit.
    EXPECT_TRUE(b->isInvisible());
    EXPECT_EQ(b->value(HCResForkNameKey).toString(), "__MACOSX/docs/._b.txt");
    // A folder's partner counts in its packed total only.
    const HCEntryRecord* docs = session.record("/docs");
    EXPECT_EQ(docs->fdType(), "directory");
    EXPECT_EQ(docs->sizeNumber(), a->sizeNumber() + b->sizeNumber());
    // The last 82 bytes are the stored size of "._docs", an image with an empty fork.
    EXPECT_EQ(docs->packedNumber(), a->packedNumber() + b->packedNumber() + 82u);
    // Not AppleDouble: no type, the listing goes on.
    EXPECT_EQ(session.record("/c.txt")->fdType(), "txt");
    // Shorter than the AppleDouble header: adds nothing.
    EXPECT_EQ(session.record("/tiny")->sizeNumber(), 5u);
    // The files are a.txt, b.txt, c.txt and tiny, the folder is docs. Neither the partners nor
    // "__MACOSX" may be counted.
    EXPECT_EQ(session.disk()->numberOfFiles(), 4);
    EXPECT_EQ(session.disk()->numberOfFolders(), 1);
    EXPECT_EQ(session.disk()->statusInfo(), "4 files in 1 folder");

    // One run lists, one more reads all the partners.
    auto* model = static_cast<CountingDiskModel*>(counted.document->diskModel());
    // The archive holds five partners, so reading them one by one would have taken six runs.
    EXPECT_EQ(model->runs, 2);
}

// Follows partners through extraction: what they hold must reach the item written for their own
// file, also when that file is picked without its folder or has to share its name with another.
TEST_F(RarBuiltArchiveTest, PartnersAreAppliedToTheFilesTheyFoldedInto)
{
    const std::string fork = "resource fork bytes";
    const QString path = archive("apply.rar", {
        {"docs", "", Kind::Folder, 0755},
        {"docs/._a.txt", appleDouble("TEXT", 0, fork)},
        {"docs/a.txt", "alpha"},
        {"docs/b.txt", "beta"},
        {"__MACOSX/docs/._b.txt", appleDouble("BETA", 0, "")},
        {"other/a.txt", "other alpha"},
        {"bad.txt", "kept"},
        {"._bad.txt", std::string(100, 'x')},
        {"ln", "docs/a.txt", Kind::Symlink},
        {"._ln", appleDouble("LINK", 0, "")},
    });
    RarSession session(path);
    ASSERT_TRUE(session.opened);

    // A folder with its partners inside and under "__MACOSX/".
    const QString whole = folder("whole");
    // Only "docs" is selected, yet the partner of b.txt lies outside it below "__MACOSX/"; the
    // extraction has to fetch it along with the folder.
    session.extract(session.nodes({"/docs"}), whole);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    EXPECT_EQ(withoutSidecars(treeOf(whole)), (QStringList{"docs", "docs/a.txt", "docs/b.txt"}));
    EXPECT_EQ(macMetadataOf(whole + "/docs/a.txt"), std::make_pair(QString("TEXT"), QByteArray::fromStdString(fork)));
    EXPECT_EQ(macMetadataOf(whole + "/docs/b.txt").first, "BETA");
    EXPECT_EQ(readFile((whole + "/docs/a.txt").toStdString()), "alpha");

    // Files from two folders, two of one name; one partner not AppleDouble;
    // a link's partner goes nowhere.
    const QString picked = folder("picked");
    session.extract(session.nodes({"/docs/a.txt", "/other/a.txt", "/docs/b.txt", "/bad.txt", "/ln"}), picked);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // Picked files land side by side without their folders, so the second a.txt becomes "a 2.txt".
    // The partner of docs/a.txt must still go to the one that kept the plain name.
    EXPECT_EQ(withoutSidecars(treeOf(picked)), (QStringList{"a 2.txt", "a.txt", "b.txt", "bad.txt", "ln"}));
    EXPECT_EQ(readFile((picked + "/a.txt").toStdString()), "alpha");
    EXPECT_EQ(readFile((picked + "/a 2.txt").toStdString()), "other alpha");
    EXPECT_EQ(macMetadataOf(picked + "/a.txt").first, "TEXT");
    EXPECT_EQ(macMetadataOf(picked + "/b.txt").first, "BETA");
    // A partner that cannot be used costs the file its Mac contents, not its data. The 100 bytes
    // of this one are more than the 82 of an image with an empty fork, so its content rules it out
    // and not its length.
    EXPECT_EQ(readFile((picked + "/bad.txt").toStdString()), "kept");
    EXPECT_EQ(linkTarget(picked + "/ln"), "docs/a.txt");
    // One warning for the whole extraction. The size is asserted, not just expected, because the
    // next lines index into the list.
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_TRUE(session.warnings[0].contains("extracted without their Mac contents")) << session.warnings[0].toStdString();
    EXPECT_TRUE(session.warnings[0].contains("bad.txt"));
}

// Two links point out of the destination, one by "..", one by an absolute path, and one stays
// inside. The first two are left out with a warning, without holding up the others.
TEST_F(RarBuiltArchiveTest, LinksLeadingOutAreNamedAndTheRestComesOut)
{
    const QString path = archive("links.rar", {
        {"fine.txt", "fine"},
        {"out", "../../outside", Kind::Symlink},
        {"abs", "/etc/passwd", Kind::Symlink},
        {"in", "fine.txt", Kind::Symlink},
    });
    RarSession session(path);
    ASSERT_TRUE(session.opened);
    // The destination lies one level down so that the last check can list its parent and show that
    // nothing was written beside it.
    const QString destination = folder("links/inside");
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), (QStringList{"fine.txt", "in"}));
    EXPECT_EQ(linkTarget(destination + "/in"), "fine.txt");
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_TRUE(session.warnings[0].startsWith("These items were not extracted, since they would have been written "
                                               "outside the destination folder"));
    EXPECT_TRUE(session.warnings[0].contains("out") && session.warnings[0].contains("abs"));
    EXPECT_EQ(treeOf(folder("links")), (QStringList{"inside", "inside/fine.txt", "inside/in"}));
}

// Each awkward name has a neighbour or a meaning that would betray a wrong reading: as a mask
// "star*" would also bring "starry" and "q?" would bring "qx", while "-o+" could pass for a switch
// and "@list" for a list file.
TEST_F(RarBuiltArchiveTest, NamesAreTakenLiterallyNeverAsSwitchesOrMasks)
{
    const QString path = archive("names.rar", {
        {"-o+", "dash"},
        {"@list", "at"},
        {"star*", "star"},
        {"starry", "starry"},
        {"q?", "question"},
        {"qx", "qx"},
        {"-dir", "", Kind::Folder, 0755},
        {"-dir/in*", "inside"},
        {"-dir2/other", "other"},
    });
    RarSession session(path);
    ASSERT_TRUE(session.opened);
    struct Case {
        QStringList selected;
        QStringList out;
    };
    // Selecting "-dir" must bring what lies below it but not "-dir2/other", whose path merely
    // begins with the same letters.
    const Case cases[] = {
        {{"/-o+"}, {"-o+"}},
        {{"/@list"}, {"@list"}},
        {{"/star*", "/q?"}, {"q?", "star*"}},
        {{"/-dir"}, {"-dir", "-dir/in*"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(' ').toStdString());
        const QString destination = folder(QString::number(++round));
        session.extract(session.nodes(c.selected), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        EXPECT_EQ(treeOf(destination), c.out);
    }
    // Rounds are numbered from 1, so this is the destination of the first case, "-o+".
    EXPECT_EQ(readFile(folder("1").toStdString() + "/-o+"), "dash");
}

// Runs an extraction and a preview together while a third session waits at an unanswered warning.
// None may mix up its files with another's, and the waiting one must not hold up the other two.
TEST_F(RarBuiltArchiveTest, TwoDocumentsExtractAndPreviewFilesOfOneNameAtOnce)
{
    // Both archives hold the same paths, with 3 << 20 = 3,145,728 bytes of a digit of their own,
    // so data from the wrong archive would show in the contents.
    const QString first = archive("first.rar", {{"same/name.txt", std::string(3 << 20, '1')}, {"same/other.txt", "one"}});
    const QString second = archive("second.rar", {{"same/name.txt", std::string(3 << 20, '2')}, {"same/other.txt", "two"}});
    // A later volume without the first: its extraction waits at the warning.
    const QString fixtures = QFileInfo(rarFixture("rar.rar")).path();
    const QString set = folder("set");
    // Volumes 2 to 4 are copied and the first is left behind, which makes the extraction from
    // part0002 stop and ask.
    for (int volume = 2; volume <= 4; ++volume) {
        const QString name = QString("rar_multivolume.part000%1.rar").arg(volume);
        ASSERT_TRUE(QFile::copy(fixtures + "/" + name, set + "/" + name)) << name.toStdString();
    }

    RarSession one(first);
    RarSession two(second);
    ASSERT_TRUE(one.opened && two.opened);
    // Declared outside the block because the session has to live on, paused, until the end of the
    // test.
    std::unique_ptr<RarSession> later;
    {
        later = std::make_unique<RarSession>(set + "/rar_multivolume.part0002.rar");
        ASSERT_TRUE(later->opened);
        // With warnings left unanswered the extraction stays where it is until setPaused(false)
        // near the end of the test.
        later->answerWarnings = false;
        const QString out = folder("later");
        // The destination is captured by value, since the work goes on after this block and its
        // local variable have ended.
        later->start([&later, out] { later->tree()->extractNodesToDestination(later->everything(), out); });
        serveEventsUntil([&] { return !later->warnings.isEmpty(); });
        ASSERT_EQ(later->warnings.size(), 1);
        EXPECT_TRUE(later->warnings[0].startsWith("You need to start extraction from a previous volume to extract file"));
    }

    // Previews open nothing here: no application is known for text.
    const QString destination = folder("both");
    // Raised from the work of both sessions and read by this thread, hence atomic.
    std::atomic<int> finished{0};
    one.start([&] {
        one.tree()->extractNodesToDestination(one.nodes({"/same/name.txt", "/same/other.txt"}), destination);
        ++finished;
    });
    two.start([&] {
        two.tree()->extractNodesOpenWithApp(two.nodes({"/same/name.txt"}), "/bin/true");
        ++finished;
    });
    // Events are served until both are done, and only then are the sessions joined. Joining first
    // would keep this thread from handling events while the work still goes on.
    serveEventsUntil([&] { return finished == 2; });
    ASSERT_EQ(finished, 2);
    one.join();
    two.join();
    // Delivers what the finished work may still have queued, so that the error lists are complete
    // when they are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(one.errors.isEmpty() && two.errors.isEmpty());
    EXPECT_EQ(readFile((destination + "/name.txt").toStdString()), std::string(3 << 20, '1'));
    EXPECT_EQ(readFile((destination + "/other.txt").toStdString()), "one");
    QStringList previews;
    const QString scratch = home.cacheHome() + "/Halcyon/.temp/tempApp";
    for (const QString& name : QDir(scratch).entryList(QDir::Files))
        previews << name;
    ASSERT_EQ(previews.size(), 1);
    // The preview's name has something added between base name and extension, so previews of files
    // with one name can lie in the same scratch folder.
    EXPECT_TRUE(previews[0].startsWith("name-") && previews[0].endsWith(".txt"));
    EXPECT_EQ(readFile((scratch + "/" + previews[0]).toStdString()), std::string(3 << 20, '2'));

    if (later) {
        // Still waiting although the other two have finished: a pause belongs to one document.
        EXPECT_FALSE(later->finished());
        later->disk()->setPaused(false);
        serveEventsUntil([&] { return later->finished(); });
        EXPECT_TRUE(later->finished());
        later->join();
        QCoreApplication::processEvents();
        // The entry that begins in the missing volume stays out; the rest comes out.
        EXPECT_TRUE(later->errors.isEmpty()) << later->errors.join('\n').toStdString();
        EXPECT_TRUE(treeOf(folder("later")).contains("testdir/test.txt"));
        EXPECT_FALSE(treeOf(folder("later")).contains("ppmd_lzss_conversion_test.txt"));
    }
}

}  // namespace

// The size an archive claims can be far beyond the data it holds. The space asked for must follow
// the stored bytes, or one damaged entry would make an extraction of good files look impossible
// for lack of room.
TEST_F(RarBuiltArchiveTest, DataCutShortAsksForTheSpaceOfWhatIsStored)
{
    // A 2^60-byte file of which 60 bytes are stored, after a good file.
    Rar5Item huge{"huge.bin", std::string(60, 'x')};
    // The cast comes before the shift, because an int is too narrow to be shifted by 60.
    huge.claimedSize = quint64(1) << 60;
    RarSession session(archive("cut.rar", {{"good.txt", "hello"}, huge}));
    ASSERT_TRUE(session.opened);
    const HCEntryRecord* record = session.record("/huge.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->packedNumber(), 60u);
    EXPECT_EQ(record->sizeNumber(), quint64(1) << 60);
    // The listing still shows the claimed 2^60, but the amount to write is bounded by the 60
    // stored bytes. For the intact good.txt both are 5.
    EXPECT_EQ(record->bytesToWrite(), 60u);
    EXPECT_EQ(session.record("/good.txt")->bytesToWrite(), 5u);

    const QString destination = folder("cut");
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // Nothing of huge.bin stays behind, not even the 60 bytes that were there; the warning names
    // it instead.
    EXPECT_EQ(treeOf(destination), QStringList{"good.txt"});
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_TRUE(session.warnings[0].contains("huge.bin")) << session.warnings[0].toStdString();
}

TEST_F(RarBuiltArchiveTest, CommentsThatCannotBeReadAreNamedWhenTheArchiveOpens)
{
    Rar5Item archiveComment{"CMT", "garbled", Kind::Service}, fileComment{"CMT", "also garbled", Kind::Service};
    // The wrong checksum is what makes these two comments count as damaged.
    archiveComment.wrongCrc = fileComment.wrongCrc = true;
    Rar5Item readable{"CMT", "about b.txt", Kind::Service};
    // The position decides what a comment belongs to: before the first file it is the archive's,
    // after a file it is that file's. So the damaged ones are those of the archive and of a.txt,
    // and the readable one is that of b.txt.
    RarSession session(archive("comments.rar", {archiveComment, {"a.txt", "alpha"}, fileComment, {"b.txt", "beta"}, readable}));
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.record("/b.txt")->value(HCCommentKey).toString(), "about b.txt");
    EXPECT_TRUE(session.disk()->isWarningOnOpen());
    EXPECT_FALSE(session.disk()->isWarningOnOpen());  // told once
    // Both damaged comments share one message, the archive's first, with a blank line between
    // them.
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_EQ(session.openWarnings[0], "The comment of the archive could not be read: its data is damaged.\n\n"
                                       "The comment of \"a.txt\" could not be read: its data is damaged.");
}

// The comment must be read with the same password as the headers; a failure there would show as an
// empty comment or as a warning on opening.
TEST_F(RarBuiltArchiveTest, EncryptedHeadersWithACommentOpenWithTheirPassword)
{
    const std::string plain =
        BuildRar5({{"a.txt", "alpha"}, {"CMT", "about a.txt", Kind::Service}, {"b.txt", "beta"}});
    const QString path = qpath(m_folder.path()) + "/hp.rar";
    writeFile(path.toStdString(), rartest::EncryptRar5(plain, "hp secret", true));
    // The empty third argument sets no factory for the disk model; the password comes after it.
    RarSession session(path, HCRarArchiveType, {}, "hp secret");
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.record("/a.txt")->value(HCCommentKey).toString(), "about a.txt");
    EXPECT_FALSE(session.disk()->isWarningOnOpen());
    const QString destination = folder("hp");
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(RarBuiltArchiveTest, WrongHeaderPasswordSaysSoInOneSentence)
{
    // Collects the messages the user would see. It is declared before the document and so outlives
    // it.
    struct Controller : DocumentController {
        QStringList messages;
        void presentError(const QString& message) override { messages << message; }
    } controller;
    const QString path = qpath(m_folder.path()) + "/locked.rar";
    writeFile(path.toStdString(), rartest::EncryptRar5(BuildRar5({{"a.txt", "alpha"}}), "right", true));
    HCDocument document;
    document.setFileName(path);
    // The password has to be set before reading, since the headers themselves cannot be read
    // without it.
    document.setFileParameters({{HCFilePasswordKey, HCPasswordData("wrong")}});
    EXPECT_FALSE(document.readFromFile(path, HCRarArchiveType));
    // Comparing the whole list also proves that the failure is told once and not by several layers
    // in turn.
    EXPECT_EQ(controller.messages, QStringList{"Cannot open file \"" + path + "\".\nIncorrect password."});
}

TEST_F(RarBuiltArchiveTest, DevicesAndVolumesBeyondAGapAreNamedOrExtracted)
{
    // The type bits of the mode alone make these entries special: 0020000 is a character device
    // and 0010000 a pipe, though both are given as files without data.
    RarSession special(archive("special.rar", {{"a.txt", "alpha"},
                                               {"tty", "", Kind::File, 0020620},
                                               {"pipe", "", Kind::File, 0010644}}));
    ASSERT_TRUE(special.opened);
    const QString out = folder("special");
    special.extract(special.everything(), out);
    EXPECT_EQ(treeOf(out), QStringList{"a.txt"});
    ASSERT_EQ(special.warnings.size(), 1);
    EXPECT_TRUE(special.warnings[0].contains("tty (devices are not extracted)")) << special.warnings[0].toStdString();
    EXPECT_TRUE(special.warnings[0].contains("pipe (pipes are not extracted)")) << special.warnings[0].toStdString();

    // part2 of three is missing; the document opens part3.
    Rar5Item bStart{"b.txt", "b1"}, cEnd{"c.txt", "c2"};
    // b.txt begins in part1 and would go on in part2; c.txt begins in part2 and ends in part3.
    // With part2 gone neither can be completed.
    bStart.splitAfter = true;
    cEnd.splitBefore = true;
    const QString set = folder("set");
    writeFile((set + "/set.part1.rar").toStdString(),
              BuildRar5({{"a.txt", "alpha"}, bStart}, {.volume = 0, .moreVolumes = true}));
    // Volume numbers count from 0, so part3 is volume 2, and without moreVolumes it is the last of
    // the set.
    writeFile((set + "/set.part3.rar").toStdString(), BuildRar5({cEnd, {"d.txt", "delta"}}, {.volume = 2}));
    RarSession later(set + "/set.part3.rar");
    ASSERT_TRUE(later.opened);
    const QString destination = folder("later");
    later.extract(later.everything(), destination);
    // Only d.txt lies whole in the opened volume. The gap also keeps a.txt out, although part1 is
    // there.
    EXPECT_EQ(treeOf(destination), QStringList{"d.txt"});
    EXPECT_EQ(later.warnings.size(), 2);  // the previous volume, then what did not come out
    EXPECT_FALSE(later.warnings.join('\n').contains("it was not written")) << later.warnings.join('\n').toStdString();
}

namespace {
// The paragraph of the warning after an extraction that names paths too deep to extract.
QString tooDeepParagraph(const QString& warning)
{
    // The warning is made of paragraphs parted by blank lines. Looking at one of them ensures that
    // a path is named for this reason and not for another. Without such a paragraph the result is
    // empty, so a search for a name in it fails.
    for (const QString& paragraph : warning.split(QStringLiteral("\n\n")))
        if (paragraph.contains("longer or deeper than the system can open"))
            return paragraph;
    return {};
}

// A list of items for a failure: how many, and the first few, cut.
std::string itemsSaid(const QStringList& items)
{
    // The count is of the full list, but just six items of up to 40 characters are printed; a path
    // of 100,000 levels would otherwise bury the failure message.
    std::string said = std::to_string(items.size()) + " items:";
    for (const QString& item : items.mid(0, 6))
        said += " " + item.left(40).toStdString();
    return said;
}

// Each level ends in a slash, so a last name can be appended directly: levels(2, "d") is "d/d/",
// and a count of 0 gives an empty string.
QString levels(int count, const QString& name)
{
    QString path;
    for (int i = 0; i < count; ++i)
        path += name + u'/';
    return path;
}
}  // namespace

// What the listing leaves out of view stays out of an extraction of the folder
// that holds it: a partner of no file, and a path too deep to extract, even
// where the folder's place in the archive leaves it shallow enough below the
// destination. The path is named as the listing named it.
TEST_F(RarBuiltArchiveTest, WhatTheListingDoesNotShowIsNotExtractedWithItsFolder)
{
    // 1,025 levels in the archive; 1,024 below "top".
    const QString deep = "top/sub/" + levels(1022, "d") + "deep.txt";
    RarSession session(archive("unshown.rar", {
                                                  {"top", "", Kind::Folder, 0755},
                                                  {"top/a.txt", "alpha"},
                                                  {"top/._ghost", "a partner of nothing"},
                                                  {"top/sub", "", Kind::Folder, 0755},
                                                  {"top/sub/b.txt", "beta"},
                                                  {deep.toStdString(), "too deep"},
                                              }));
    ASSERT_TRUE(session.opened);
    // The warning on opening may still be queued, so events are handled before the list is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_TRUE(session.openWarnings[0].contains("deeper than 1,024 folders") && session.openWarnings[0].contains("d/deep.txt"))
        << session.openWarnings[0].toStdString();

    // An extracted folder keeps its own name but not its parents', so "/top/sub" arrives as "sub",
    // one level shallower than in the archive.
    const struct {
        QString selected;
        QStringList extracted;
    } cases[] = {
        {"/top", {"top", "top/a.txt", "top/sub", "top/sub/b.txt"}},
        {"/top/sub", {"sub", "sub/b.txt"}},
    };
    for (const auto& c : cases) {
        session.warnings.clear();
        // The selection brings its slashes along, giving "out/top" and then "out/top/sub". The
        // second destination lies inside the first, whose tree has been read by then.
        const QString destination = folder("out" + c.selected);
        session.extract(session.nodes({c.selected}), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        const QStringList made = treeOf(destination);
        // Compared by hand, since EXPECT_EQ would print the full paths on a failure.
        EXPECT_TRUE(made == c.extracted) << c.selected.toStdString() << ": " << itemsSaid(made);
        ASSERT_EQ(session.warnings.size(), 1) << c.selected.toStdString();
        EXPECT_TRUE(tooDeepParagraph(session.warnings[0]).contains(HCExtractionRun::shownName(deep)))
            << session.warnings[0].left(600).toStdString();
        // The partner without a file is left out silently, unlike the path that is too deep.
        EXPECT_FALSE(session.warnings[0].contains("ghost")) << session.warnings[0].left(600).toStdString();
    }
}

// A folder too deep or too long to extract is refused at once and named, as a
// file is: nothing of its path is made.
TEST_F(RarBuiltArchiveTest, PathsTooDeepToExtractAreRefusedAtOnceWhateverTheirKind)
{
    // All three lie beyond the 1,024 levels allowed: levels(99999, "a") plus a last "a" is
    // 100,000, and the other two have 1,100 folders above their last name.
    const struct {
        const char* what;
        QString name;
        Kind kind;
    } cases[] = {
        {"a folder 100,000 levels deep", levels(99999, "a") + "a", Kind::Folder},
        {"a folder 1,100 levels deep", levels(1100, "f") + "f", Kind::Folder},
        {"a file 1,100 levels deep", levels(1100, "g") + "x.txt", Kind::File},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = archive(QString("deep%1.rar").arg(++n), {{"ok.txt", "ok"}, {c.name.toStdString(), "", c.kind, 0755}});
        RarSession session(path);
        ASSERT_TRUE(session.opened) << c.what;
        const QString destination = folder(QString("deep%1").arg(n));
        session.extract(session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << c.what << ": " << session.errors.join('\n').left(600).toStdString();
        const QStringList made = treeOf(destination);
        // Not even the topmost folder of the refused path may appear, which shows that the refusal
        // comes before anything is made.
        EXPECT_TRUE(made == QStringList{"ok.txt"}) << c.what << ": " << itemsSaid(made);
        ASSERT_EQ(session.warnings.size(), 1) << c.what;
        EXPECT_TRUE(tooDeepParagraph(session.warnings[0]).contains(HCExtractionRun::shownName(c.name)))
            << c.what << ": " << session.warnings[0].left(600).toStdString();
    }
}
// A path listed as a file and as a folder shows the later of them, and a
// file hides what the archive lists below its name: what is out of view
// stays out of the extraction, whatever the order of the archive, and is
// named; the shown entry comes out.
TEST_F(RarBuiltArchiveTest, WhatAShownEntryKeepsOutOfViewStaysOut)
{
    // The order of the items is what differs between the cases, as the later entry wins a shared
    // path. The system's own words for ENOTDIR are looked up at run time because they vary with
    // platform and language.
    const struct {
        const char* what;
        std::vector<Rar5Item> items;
        QStringList extracted;
        QStringList named;  // in the warning after the extraction
    } cases[] = {
        {"a file, then a folder",
         {{"top/x", "file data"}, {"top/x", "", Kind::Folder, 0755}, {"top/x/in.txt", "in"}},
         {"top", "top/b.txt", "top/x", "top/x/in.txt"},
         {"top/x (it shares its path with a folder)"}},
        {"a folder, then a file",
         {{"top/x", "", Kind::Folder, 0755}, {"top/x", "file data"}},
         {"top", "top/b.txt", "top/x"},
         {"top/x (it shares its path with a file)"}},
        {"an entry below a file, before it",
         {{"top/x/in.txt", "in"}, {"top/x", "file data"}},
         {"top", "top/b.txt", "top/x"},
         {"top/x/in.txt (" + QString::fromLocal8Bit(std::strerror(ENOTDIR)) + ")"}},
        {"a folder, what it holds, then a file",
         {{"top/x", "", Kind::Folder, 0755}, {"top/x/in.txt", "in"}, {"top/x", "file data"}},
         {"top", "top/b.txt", "top/x"},
         {"top/x (it shares its path with a file)",
          "top/x/in.txt (" + QString::fromLocal8Bit(std::strerror(ENOTDIR)) + ")"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The common start of every case: a folder to select and a sibling, top/b.txt, that must
        // come out whatever happens to top/x.
        std::vector<Rar5Item> items{{"top", "", Kind::Folder, 0755}, {"top/b.txt", "b"}};
        items.insert(items.end(), c.items.begin(), c.items.end());
        RarSession session(archive(QString("kinds%1.rar").arg(++n), items));
        ASSERT_TRUE(session.opened) << c.what;
        // Taken from the expected list: top/x/in.txt can come out only where top/x is a folder,
        // which is the first case.
        const bool folderShown = c.extracted.contains("top/x/in.txt");
        // The whole archive and the folder alone are both tried, since what is hidden must stay
        // out by either way of selecting.
        for (const bool everything : {false, true}) {
            session.warnings.clear();
            const QString destination = folder(QString("kinds%1-%2").arg(n).arg(everything));
            session.extract(everything ? session.everything() : session.nodes({"/top"}), destination);
            EXPECT_TRUE(session.errors.isEmpty()) << c.what << ": " << session.errors.join('\n').toStdString();
            EXPECT_TRUE(treeOf(destination) == c.extracted) << c.what << ": " << itemsSaid(treeOf(destination));
            EXPECT_EQ(QFileInfo(destination + "/top/x").isDir(), folderShown) << c.what;
            if (!folderShown) {
                // Not just a file at this path but the right one, with the data of the shown
                // entry.
                EXPECT_EQ(readFile((destination + "/top/x").toStdString()), "file data") << c.what;
            }
            ASSERT_EQ(session.warnings.size(), 1) << c.what;
            for (const QString& said : c.named)
                EXPECT_TRUE(session.warnings[0].contains(said)) << c.what << ": " << session.warnings[0].toStdString();
            // This system message would mean that the hidden file was tried after all, on top of
            // the folder at its path.
            EXPECT_FALSE(session.warnings[0].contains("Is a directory")) << c.what << ": " << session.warnings[0].toStdString();
        }
    }
}
