// The StuffIt document models: classic StuffIt, PackIt and MacBinary files
// made here, and the StuffIt fixtures, listed into the tree and extracted
// with their forks, Finder information and dates.

#include "ExtendedAttributes.h"
#include "HCSitDiskModel.h"
#include "HCSitEntryRecord.h"
#include "HCSitTreeModel.h"
#include "MacMetadata.h"
#include "NotificationCenter.h"
#include "models_SitSupport.h"
#include "models_Support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <limits>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::sit;

namespace {

// Lists everything below a folder by relative path, hidden items and sidecars included. Directory
// order is not defined, so the paths are sorted to give the same list for the same content.
QStringList treeOf(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One open StuffIt document and what its models tell the user.
class SitSession : public QObject {
public:
    // The observers are set only after a successful open, as they need its disk model; a test must
    // check opened before it asks for tree, disk or records.
    explicit SitSession(const QString& archive)
        : document(std::make_unique<QuietDocument>())
    {
        opened = document->open(archive, HCStuffItArchiveType);
        if (!opened)
            return;
        NotificationCenter& center = NotificationCenter::defaultCenter();
        HCDiskModel* disk = document->diskModel();
        // Lifting the pause without a password lets the extraction go on unattended; the note in
        // passwordRequests lets a test prove that nothing was asked.
        center.addObserver(this, HCDiskModelPasswordRequestedNotification, disk, [this, disk](const Notification& n) {
            passwordRequests << n.userInfo.value("description").toString();
            disk->setPaused(false);
        });
        center.addObserver(this, HCDiskModelFileIOErrorNotification, disk,
                           [this](const Notification& n) { errors << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, disk,
                           [this](const Notification& n) { warnings << n.userInfo.value("description").toString(); });
        // The callback is looked up at each notification, so a test can set onProgress after
        // opening; while it is empty nothing runs.
        center.addObserver(this, HCDocumentModelsProgressInfoChangedNotification, disk, [this](const Notification&) {
            if (onProgress)
                onProgress();
        });
    }
    ~SitSession() override { NotificationCenter::defaultCenter().removeObserver(this); }

    HCTreeModel* tree() const { return document->treeModel(); }
    HCDiskModel* disk() const { return document->diskModel(); }
    HCEntryRecord* record(const QString& fullName) const { return recordAt(tree(), fullName); }
    QList<VFNodePtr> everything() const { return tree()->root()->children(); }
    QList<VFNodePtr> nodes(const QStringList& fullNames) const
    {
        QList<VFNodePtr> found;
        for (const QString& name : fullNames)
            found << VFNodePtr(tree()->nodeForFullName(name));
        return found;
    }

    // Runs the requests on worker threads, one each, while the main thread
    // keeps its events going as the window does.
    static void runAll(const std::vector<std::function<void()>>& requests)
    {
        // Counted up by the workers and read by this thread, hence atomic. It is a local that the
        // workers hold by reference, so the function must join them before it returns.
        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        for (const auto& request : requests)
            workers.emplace_back([&done, request] {
                request();
                ++done;
            });
        serveEventsUntil([&] { return done == int(requests.size()); }, 120000);
        // An expectation, not an assertion: an assertion would return here with joinable threads,
        // and destroying those ends the whole process.
        EXPECT_EQ(done, int(requests.size())) << "a request never ended";
        // A late request may be waiting for the main thread: the events go
        // on until it ends, or the join would wait for it for ever.
        serveEventsUntil([&] { return done == int(requests.size()); }, std::numeric_limits<int>::max());
        for (std::thread& worker : workers)
            worker.join();
        // Handles what the workers posted last, so that errors and warnings are in the lists
        // before the test looks at them.
        QCoreApplication::processEvents();
    }
    void extract(const QList<VFNodePtr>& selected, const QString& destination)
    {
        // The request may capture the arguments by reference because runAll returns only after it
        // has ended.
        runAll({[&] { tree()->extractNodesToDestination(selected, destination); }});
    }

    std::unique_ptr<QuietDocument> document;
    bool opened = false;
    std::function<void()> onProgress;
    QStringList passwordRequests, errors, warnings;
};

// Makes repeatable test data: the same size and seed give the same bytes. Seed 1 picks word 0,
// "apple ", then x becomes 1103527590, whose upper part 16838 leaves 2 modulo 6, "plum ". The last
// word is cut to reach the exact size.
std::string text(size_t size, int seed)
{
    std::string s;
    const char* words[] = {"apple ", "pear ", "plum ", "\x90 ", "cherry\n", "fig "};
    // The upper bits choose the word, as the low bits of such a generator repeat after short
    // periods.
    for (uint32_t x = uint32_t(seed); s.size() < size; x = x * 1103515245u + 12345u)
        s += words[(x >> 16) % 6];
    s.resize(size);
    return s;
}

// Three lengths that differ, 3000, 700 and 333, let a swapped or dropped fork show in the sizes;
// the seeds make the bytes differ too.
const std::string kData = text(3000, 1);
const std::string kFork = text(700, 2);
const std::string kLone = text(333, 3);

// A classic archive with every kind of entry the models tell apart.
std::string classicArchive()
{
    SitBuilder b;
    b.folder("Folder");
    // Data and resource fork are packed with two different methods, 1 and 3, so this one file
    // exercises both.
    b.file({"Both.txt", kData, kFork, 1, 3, "TEXTttxt", 0x0100});
    b.file({"Lone", "", kLone, 0, 0, "rsrcRSED", 0});
    b.endFolder();
    // The flag 0x4000 is the Finder's invisible bit, which the listing turns into isInvisible.
    b.file({"Hidden", "secret", "", 0, 0, "TEXTttxt", 0x4000});
    b.file({"Alias", "target", "", 0, 0, "slnkrhap", 0});
    // Type and creator are eight zero bytes, so the kind has to come from the extension. The
    // counted constructor is needed because a literal would end at its first zero.
    b.file({"NoType.jpg", "jpeg", "", 3, 0, std::string(8, '\0'), 0});
    // The 0x80 in the method marks the data as encrypted. The bytes themselves are plain; the mark
    // alone has to be enough to lock the entry.
    b.file({"Sealed.txt", "not really", "", 0x80, 0, "TEXTttxt", 0});
    return b.bytes();
}

// The Finder information the extracted item carries: type, creator, flags.
struct Finder {
    QByteArray type, creator;
    quint16 flags = 0;
};
// Type is in bytes 0 to 3, creator in 4 to 7 and the flags big-endian in 8 and 9, so 01 00 gives
// 0x0100. An item without Finder information reads as 32 zero bytes, which keeps the indexing in
// range and gives a type of four zeros, not an empty one.
Finder finderOf(const QString& path)
{
    const QByteArray info = MacMetadata::readFinderInfo(path).value_or(QByteArray(32, '\0'));
    return {info.mid(0, 4), info.mid(4, 4), quint16((quint8(info[8]) << 8) | quint8(info[9]))};
}

}  // namespace

TEST(SitModels, CommentsGiveOnlyWhatTheyHold)
{
    struct Case {
        const char* comment;
        QByteArray type, creator;
        quint16 flags;
    };
    // A type or creator counts only with all its four characters, and flags only with four
    // hexadecimal digits: "TEXT/tt" keeps the type but not the creator, "01" and "zz00" give 0.
    // Question marks stand for no code; they are escaped because two of them before a slash form a
    // trigraph.
    const Case cases[] = {
        {"TEXT/ttxt 0100", "TEXT", "ttxt", 0x0100},
        {"?\?\?\?/?\?\?\? 4000", "", "", 0x4000},
        {"TEXT/tt", "TEXT", "", 0},
        {"TEXT/ttxt 01", "TEXT", "ttxt", 0},
        {"TEXT/ttxt zz00", "TEXT", "ttxt", 0},
        {"TE", "", "", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        const HCSitMacInfo info = HCSitMacInfoFromComment(c.comment);
        EXPECT_EQ(info.type, c.type) << c.comment;
        EXPECT_EQ(info.creator, c.creator) << c.comment;
        EXPECT_EQ(info.flags, c.flags) << c.comment;
    }
    EXPECT_TRUE(HCSitMacInfoFromComment(nullptr).type.isEmpty());
}

TEST(SitModels, AClassicArchiveListsWithForksKindsAndSizes)
{
    TempFolder tmp;
    writeFile(tmp.file("a.sit"), classicArchive());
    SitSession s(qpath(tmp.file("a.sit")));
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(fullNames(s.tree()), (QStringList{"/Alias", "/Folder", "/Folder/Both.txt", "/Folder/Lone", "/Hidden",
                                                "/NoType.jpg", "/Sealed.txt"}));

    const HCEntryRecord* both = s.record("/Folder/Both.txt");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->sizeNumber(), kData.size() + kFork.size());
    EXPECT_EQ(both->value("ResForkSizeNumber").toULongLong(), kFork.size());
    // Beside data, the fork has an index above 0; an entry that is only a fork has -2, as Lone
    // shows below.
    EXPECT_GT(both->indexOfResFork(), 0);
    EXPECT_EQ(both->fdType(), "'TEXT'");
    EXPECT_EQ(both->value(HCFinderFlagsKey).toUInt(), 0x0100u);
    EXPECT_FALSE(both->isInvisible());
    EXPECT_EQ(both->value(HCInvisibleCountKey).toLongLong(), 0);
    // 3,000,000,000 seconds after 1904 in local time; made 1,000 seconds before.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(*both->modificationTime()),
              QDateTime(QDate(1999, 1, 24), QTime(5, 20, 0)));
    // 1,000 seconds are 16 minutes and 40 seconds, which takes 5:20:00 back to 5:03:20.
    EXPECT_EQ(both->value(HCCreatDateKey).toDateTime(), QDateTime(QDate(1999, 1, 24), QTime(5, 3, 20)));

    const HCEntryRecord* lone = s.record("/Folder/Lone");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->indexOfResFork(), -2);
    EXPECT_EQ(lone->sizeNumber(), kLone.size());
    EXPECT_EQ(lone->fdType(), "'rsrc'");

    EXPECT_TRUE(s.record("/Hidden")->isInvisible());
    // The type slnk is shown bare, without the quotes that the other type codes here get.
    EXPECT_EQ(s.record("/Alias")->fdType(), "slnk");
    EXPECT_EQ(s.record("/NoType.jpg")->fdType(), "jpg");
    EXPECT_EQ(s.record("/Sealed.txt")->fdType(), "'TEXT'Locked");
    EXPECT_TRUE(s.record("/Sealed.txt")->isEncrypted());

    // A copy of the tree (clones) and the drag form read as the listing does.
    HCEntryRecord::registerDecoder();
    for (const char* name : {"/Folder/Both.txt", "/Folder/Lone", "/Hidden", "/Alias", "/NoType.jpg", "/Sealed.txt"}) {
        const VFNode* node = s.tree()->nodeForFullName(name);
        ASSERT_TRUE(node) << name;
        const HCEntryRecord* original = HCRecord(node);
        // One way is a direct copy, the other a trip through the bytes of a stream; both have to
        // carry the kind and the fork's index along.
        const VFNodePtr copy = node->copy();
        QByteArray dragged;
        {
            QDataStream out(&dragged, QIODevice::WriteOnly);
            node->encodeWithCoder(out);
        }
        QDataStream in(dragged);
        const VFNodePtr dropped = VFNode::initWithCoder(in);
        ASSERT_TRUE(dropped) << name;
        for (const HCEntryRecord* other : {HCRecord(copy.get()), HCRecord(dropped.get())}) {
            EXPECT_EQ(other->description(), original->description()) << name;
            EXPECT_EQ(other->fdType(), original->fdType()) << name;
            EXPECT_EQ(other->indexOfResFork(), original->indexOfResFork()) << name;
        }
    }
    // The comparisons above would also pass if the kind were absent from every description, so one
    // is checked for it. The temporary copy lives until the end of the full expression, long
    // enough for the record taken from it.
    EXPECT_TRUE(HCRecord(s.tree()->nodeForFullName("/Folder/Both.txt")->copy().get())->description().contains("'TEXT'"));

    const HCEntryRecord* folder = s.record("/Folder");
    EXPECT_FALSE(folder->isLeaf());
    EXPECT_EQ(folder->fdType(), HCFolderType);
    // A folder sums up what is in it, both forks of each file: 3000 + 700 + 333 = 4033.
    EXPECT_EQ(folder->sizeNumber(), kData.size() + kFork.size() + kLone.size());
    // The root adds "secret", "target", "jpeg" and "not really", 6 + 6 + 4 + 10 = 26 bytes, to the
    // folder's 4033 and gets 4059.
    EXPECT_EQ(HCRecord(s.tree()->root())->sizeNumber(),
              kData.size() + kFork.size() + kLone.size() + 6 + 6 + 4 + 10);
    EXPECT_EQ(s.disk()->statusInfo(), "6 files in 1 folder");
    // The format is only read here, so the model has to refuse all three ways of changing an
    // archive.
    EXPECT_FALSE(s.disk()->areFilesAppendable());
    EXPECT_FALSE(s.disk()->areFilesDeletable());
    EXPECT_FALSE(s.disk()->areFilesRenamable());
}

// Every distinct type code is a kind of its own: made-up codes beyond what
// the shared kinds hold still read right, locked or not, and in copies.
TEST(SitModels, KindsOfManyMadeUpTypeCodes)
{
    TempFolder tmp;
    // Goes 300 codes past the limit of shared kinds, so that both sides of it are covered.
    constexpr int kCodes = HCSitEntryRecord::kKindLimit + 300;
    // Counts in base 26 behind a fixed k: 700 is 1 × 676 + 0 × 26 + 24 and gives "kBAY". The codes
    // are distinct for the first 26 × 26 × 26 = 17576 numbers.
    auto code = [](int i) {
        return std::string{'k', char('A' + i / 676 % 26), char('A' + i / 26 % 26), char('A' + i % 26)};
    };
    SitBuilder b;
    // Each seventh entry, from 0 on, is marked encrypted, so locked and open kinds occur on both
    // sides of the limit.
    for (int i = 0; i < kCodes; ++i)
        b.file({"f" + std::to_string(i), "x", "", uint8_t(i % 7 ? 0 : 0x80), 0, code(i) + "crea", 0});
    writeFile(tmp.file("kinds.sit"), b.bytes());
    SitSession s(qpath(tmp.file("kinds.sit")));
    ASSERT_TRUE(s.opened);
    // Reads the first 50, then samples by 97, then goes one by one again. The last jump starts at
    // kKindLimit - 100 or before and lands at kKindLimit - 3 or before, so no code at or past the
    // limit is left out.
    for (int i = 0; i < kCodes; i += i < 50 || i > kCodes - 400 ? 1 : 97) {
        const QString expected = "'" + QString::fromStdString(code(i)) + "'" + (i % 7 ? "" : "Locked");
        const VFNode* node = s.tree()->nodeForFullName("/f" + QString::number(i));
        ASSERT_TRUE(node) << i;
        EXPECT_EQ(HCRecord(node)->fdType(), expected) << i;
        EXPECT_EQ(HCRecord(node)->value(HCFDTypeKey).toString(), expected) << i;
        EXPECT_EQ(HCRecord(node->copy().get())->fdType(), expected) << i;
    }
}

TEST(SitModels, PackItAndMacBinaryListAsOneFileEach)
{
    TempFolder tmp;
    writeFile(tmp.file("a.pit"), packItEntry("First", kData, kFork, "TEXTttxt", 0x0100)
                                     + packItEntry("Second", "two", "", "PICTttxt") + "PEnd");
    writeFile(tmp.file("a.bin"), macBinary("Wrapped", kData, kFork, "APPLabcd", 0x2000));
    {
        SitSession s(qpath(tmp.file("a.pit")));
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(fullNames(s.tree()), (QStringList{"/First", "/Second"}));
        EXPECT_EQ(s.record("/First")->sizeNumber(), kData.size() + kFork.size());
        EXPECT_EQ(s.record("/First")->value("ResForkSizeNumber").toULongLong(), kFork.size());
        EXPECT_EQ(s.record("/Second")->fdType(), "'PICT'");
    }
    SitSession s(qpath(tmp.file("a.bin")));
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(fullNames(s.tree()), (QStringList{"/Wrapped"}));
    EXPECT_EQ(s.record("/Wrapped")->value("ResForkSizeNumber").toULongLong(), kFork.size());

    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    s.extract(s.everything(), out);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    EXPECT_EQ(contents(out + "/Wrapped"), QByteArray::fromStdString(kData));
    EXPECT_EQ(MacMetadata::readResourceFork(out + "/Wrapped").value_or(""), QByteArray::fromStdString(kFork));
    const Finder finder = finderOf(out + "/Wrapped");
    EXPECT_EQ(finder.type, "APPL");
    EXPECT_EQ(finder.creator, "abcd");
    EXPECT_EQ(finder.flags, 0x2000);
}

TEST(SitModels, AnArchiveOfNoKnownTypeDoesNotOpen)
{
    TempFolder tmp;
    writeFile(tmp.file("plain.sit"), std::string(4000, 'x'));
    writeFile(tmp.file("empty.sit"), "");
    // Text without a signature, an empty file and a path that was never written: each must be
    // refused by a document of its own.
    for (const char* name : {"plain.sit", "empty.sit", "missing.sit"}) {
        QuietDocument document;
        EXPECT_FALSE(document.open(qpath(tmp.file(name)), HCStuffItArchiveType)) << name;
    }
}

// Where the metadata goes: attributes, sidecars only, or attributes that
// take no more than 4 KiB.
class SitExtraction : public ::testing::TestWithParam<PosixXattrBackend::Limits> {};

TEST_P(SitExtraction, EverythingWithForksFinderInformationAndDates)
{
    // Has to be in place before the extraction and stay until the last read, since both go through
    // it to store and find forks and Finder information.
    ScopedXattrBackend backend{std::make_shared<PosixXattrBackend>(GetParam())};
    TempFolder tmp;
    writeFile(tmp.file("a.sit"), classicArchive());
    SitSession s(qpath(tmp.file("a.sit")));
    ASSERT_TRUE(s.opened);
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    // The mode tested below depends on the process's mask: with 022 a file made with 0666 ends as
    // 0644. The old mask is put back as soon as the extraction is over, as it applies to the whole
    // test program.
    const mode_t mask = ::umask(022);
    s.extract(s.everything(), out);
    ::umask(mask);

    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    EXPECT_TRUE(s.passwordRequests.isEmpty());
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("These items are encrypted in a way that Halcyon cannot decrypt, and were not extracted")) << s.warnings[0].toStdString();
    EXPECT_TRUE(s.warnings[0].contains("Sealed.txt"));
    EXPECT_FALSE(QFileInfo::exists(out + "/Sealed.txt"));

    EXPECT_EQ(contents(out + "/Folder/Both.txt"), QByteArray::fromStdString(kData));
    EXPECT_EQ(MacMetadata::readResourceFork(out + "/Folder/Both.txt").value_or(""), QByteArray::fromStdString(kFork));
    Finder finder = finderOf(out + "/Folder/Both.txt");
    EXPECT_EQ(finder.type, "TEXT");
    EXPECT_EQ(finder.creator, "ttxt");
    EXPECT_EQ(finder.flags, 0x0100);
    // Writing to the file renews its modification time, so the archive's date must be set after
    // the last write.
    EXPECT_EQ(QFileInfo(out + "/Folder/Both.txt").lastModified(), QDateTime(QDate(1999, 1, 24), QTime(5, 20, 0)));
    // Documents stay documents.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "/Folder/Both.txt").constData(), &st), 0);
    // The mask 07777 strips the file type from st_mode and keeps the permission bits; none of the
    // execute bits may be set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A lone fork: an empty data file that carries it.
    EXPECT_EQ(contents(out + "/Folder/Lone"), QByteArray());
    EXPECT_EQ(MacMetadata::readResourceFork(out + "/Folder/Lone").value_or(""), QByteArray::fromStdString(kLone));
    EXPECT_EQ(finderOf(out + "/Folder/Lone").creator, "RSED");

    EXPECT_EQ(contents(out + "/Hidden"), "secret");
    EXPECT_EQ(finderOf(out + "/Hidden").flags, 0x4000);
    EXPECT_EQ(finderOf(out + "/Alias").type, "slnk");
    EXPECT_EQ(contents(out + "/NoType.jpg"), "jpeg");
    EXPECT_FALSE(MacMetadata::hasResourceFork(out + "/NoType.jpg"));
}

TEST_P(SitExtraction, SingleEntries)
{
    ScopedXattrBackend backend{std::make_shared<PosixXattrBackend>(GetParam())};
    TempFolder tmp;
    writeFile(tmp.file("a.sit"), classicArchive());
    SitSession s(qpath(tmp.file("a.sit")));
    ASSERT_TRUE(s.opened);
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    // Entries picked by themselves land directly in the destination: Lone comes out without its
    // Folder.
    s.extract(s.nodes({"/Folder/Lone", "/Hidden"}), out);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    // With some backends a "._" sidecar lies beside the file; it is filtered out so that one
    // expectation fits them all.
    const QStringList visible = treeOf(out).filter(QRegularExpression("^[^.]"));
    EXPECT_EQ(visible, (QStringList{"Hidden", "Lone"}));
    EXPECT_EQ(MacMetadata::readResourceFork(out + "/Lone").value_or(""), QByteArray::fromStdString(kLone));
}

INSTANTIATE_TEST_SUITE_P(Backends, SitExtraction,
                         ::testing::Values(PosixXattrBackend::Limits{true, -1}, PosixXattrBackend::Limits{false, -1},
                                           PosixXattrBackend::Limits{true, 4096}));

// A header may claim a fork of gigabytes: it is never held in memory, and
// the file still comes out without it.
TEST(SitModels, AForkLargerThanTheLimitIsLeftOutWithAWarning)
{
    TempFolder tmp;
    SitFile forged{"Forged", "data", std::string(300, 'r'), 0, 1};
    // 64 MiB are 67,108,864 bytes, so the claimed 100,000,000 passes the limit while the fork
    // really packed holds 300.
    forged.claimedResourceLength = 100'000'000u;  // beyond 64 MiB, within any test disk
    SitBuilder b;
    b.file(forged).file({"Plain", "plain", kFork, 0, 0});
    writeFile(tmp.file("forged.sit"), b.bytes());
    SitSession s(qpath(tmp.file("forged.sit")));
    ASSERT_TRUE(s.opened);
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    s.extract(s.everything(), out);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("its resource fork is larger than 64 MB")) << s.warnings[0].toStdString();
    EXPECT_TRUE(s.warnings[0].contains("Forged"));
    EXPECT_EQ(contents(out + "/Forged"), "data");
    EXPECT_FALSE(MacMetadata::hasResourceFork(out + "/Forged"));
    EXPECT_EQ(MacMetadata::readResourceFork(out + "/Plain").value_or(""), QByteArray::fromStdString(kFork));
}

TEST(SitModels, AnEncryptedEntryIsNamedWithoutOfferingAPassword)
{
    TempFolder tmp;
    SitBuilder b;
    b.file({"Secret", "hidden text", "", 0x80, 0}).file({"Plain", "plain", kFork, 0, 0});
    writeFile(tmp.file("locked.sit"), b.bytes());
    SitSession s(qpath(tmp.file("locked.sit")));
    ASSERT_TRUE(s.opened);
    ASSERT_TRUE(s.record("/Secret"));
    EXPECT_TRUE(s.record("/Secret")->isEncrypted());
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    s.extract(s.everything(), out);
    EXPECT_TRUE(s.passwordRequests.isEmpty());
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("Secret")) << s.warnings[0].toStdString();
    EXPECT_FALSE(s.warnings[0].contains("password", Qt::CaseInsensitive)) << s.warnings[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(out + "/Secret"));
    EXPECT_EQ(contents(out + "/Plain"), "plain");
}

TEST(SitModels, HostileNamesStayInsideTheDestination)
{
    TempFolder tmp;
    SitBuilder b;
    // The three names try to be the parent folder, an absolute path and a path that climbs out
    // through its middle.
    b.file({"..", "dots", ""}).file({"/x", "slash", ""}).file({"a/../../b", "climb", ""});
    // Taken literally, this folder would put inner beside the destination instead of in it.
    b.folder("..").file({"inner", "in", ""}).endFolder();
    writeFile(tmp.file("evil.sit"), b.bytes());
    SitSession s(qpath(tmp.file("evil.sit")));
    ASSERT_TRUE(s.opened);
    // The destination lies two levels down, so that a name that climbs one or two levels still
    // lands under the temporary folder, where the second listing finds it.
    const QString out = qpath(tmp.file("deep/out"));
    QDir().mkpath(out);
    const QStringList before = treeOf(qpath(tmp.path()));
    s.extract(s.everything(), out);
    QStringList after = treeOf(qpath(tmp.path()));
    QStringList outside;
    for (const QString& path : after)
        if (!before.contains(path) && !path.startsWith("deep/out/"))
            outside << path;
    EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
    // Extracting nothing would satisfy the check above, so something has to have come out.
    EXPECT_FALSE(treeOf(out).isEmpty());
}

// What the warnings after opening say; empty when there are none.
QString openWarning(SitSession& s)
{
    return halcyon::test::openWarning(*s.document);
}

TEST(SitModels, AFolderTreeDeeperThanTheLimitIsCutAndItsItemsNamed)
{
    TempFolder tmp;
    SitBuilder b;
    b.file({"top.txt", "beside", "", 0, 0});
    for (int i = 0; i < 12000; ++i)
        b.folder("d");
    b.file({"bottom.txt", "at the bottom", "", 0, 0});
    for (int i = 0; i < 12000; ++i)
        b.endFolder();
    writeFile(tmp.file("deep.sit"), b.bytes());
    SitSession s(qpath(tmp.file("deep.sit")));
    ASSERT_TRUE(s.opened);
    // The folders down to the limit, and nothing below it.
    const QStringList names = fullNames(s.tree());
    // top.txt and the 1,024 folders that are kept make 1,025 names.
    EXPECT_EQ(names.size(), 1 + 1024);
    EXPECT_TRUE(names.contains(u'/' + QString("d/").repeated(1023) + u'd'));
    const QString warning = openWarning(s);
    // 12,000 folders less the 1,024 kept leave 10,976, and bottom.txt makes 10,977 items cut.
    EXPECT_TRUE(warning.contains("deeper than 1,024 folders") && warning.contains("(10977)")) << warning.toStdString();
    // Either a folder or the file may serve as the example, with the middle of its long path
    // replaced by an ellipsis.
    EXPECT_TRUE(warning.contains(QStringLiteral("d/\u2026/bottom.txt")) || warning.contains(QStringLiteral("d/\u2026/d")))
        << warning.toStdString();
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    s.extract(s.nodes({"/top.txt"}), out);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    EXPECT_EQ(contents(out + "/top.txt"), "beside");
}

TEST(SitModels, AResourceForkPastTheEndOfAMacBinaryFileIsNamedInAWarning)
{
    TempFolder tmp;
    const std::string whole = macBinary("Wrapped", kData, kFork);
    // The resource fork comes last in a MacBinary file, followed by at most 127 bytes of padding,
    // so taking off 300 bytes cuts into the fork itself.
    writeFile(tmp.file("cut.bin"), whole.substr(0, whole.size() - 300));
    SitSession s(qpath(tmp.file("cut.bin")));
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(fullNames(s.tree()), QStringList{"/Wrapped"});
    const QString warning = openWarning(s);
    EXPECT_TRUE(warning.contains("damaged or incomplete") && warning.contains("cut.bin")) << warning.toStdString();
    writeFile(tmp.file("whole.bin"), whole);
    // The same bytes uncut open without a warning, so the warning above comes from the cut.
    SitSession sound(qpath(tmp.file("whole.bin")));
    ASSERT_TRUE(sound.opened);
    EXPECT_TRUE(openWarning(sound).isEmpty());
}

// The entries are read as the engine lists them: every file keeps its joined
// fork sizes whether its forks come data first (PackIt) or resource first
// (StuffIt), and an archive cut short keeps every entry before the cut.
TEST(SitModels, ManyEntriesKeepTheirForksWholeOrCut)
{
    TempFolder tmp;
    struct Expected {
        std::size_t size;
        quint64 fork;
        bool resourceOnly;
        std::size_t end;  // where the entry ends in the archive
    };
    std::map<QString, Expected> expected;
    SitBuilder b;
    std::string pit;
    for (int f = 0; f < 4; ++f) {
        b.folder("F" + std::to_string(f));
        for (int i = 0; i < 30; ++i) {
            const std::string name = "n" + std::to_string(i);
            // The remainder of i by 3 picks the kind: 0 has both forks, 1 data only, 2 a fork
            // only. Fork lengths grow with i, so within a folder no two forks are equally long: i
            // = 3 in F1 gives "data 103" and 4 bytes of r.
            const std::string data = i % 3 == 2 ? "" : "data " + std::to_string(f * 100 + i);
            const std::string fork = i % 3 == 1 ? "" : std::string(std::size_t(i + 1), 'r');
            b.file({name, data, fork, 0, 0, "TEXTttxt", 0});
            // The builder's length right after adding the entry is where the entry ends; the cuts
            // below are compared with it.
            expected[QString::fromStdString("/F" + std::to_string(f) + "/" + name)] = {
                data.size() + fork.size(), fork.size(), data.empty(), b.bytes().size()};
            // The PackIt archive takes only the first folder's files that have data; the numbers
            // of its p names match those of the n names, which is how the sizes are looked up
            // later.
            if (f == 0 && !data.empty())
                pit += packItEntry("p" + std::to_string(i), data, fork, "TEXTttxt");
        }
        b.endFolder();
    }
    const std::string whole = b.bytes();
    writeFile(tmp.file("many.pit"), pit + "PEnd");
    {
        SitSession s(qpath(tmp.file("many.pit")));
        ASSERT_TRUE(s.opened);
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("/F0/n%1").arg(i);
            if (expected[name].resourceOnly)
                continue;
            const HCEntryRecord* r = s.record(QStringLiteral("/p%1").arg(i));
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(r->sizeNumber(), expected[name].size) << i;
            EXPECT_EQ(r->value("ResForkSizeNumber").toULongLong(), expected[name].fork) << i;
        }
    }
    // The uncut length comes first as the control; only the two shorter ones may give a warning.
    for (const std::size_t cut : {whole.size(), whole.size() * 3 / 4, whole.size() / 3}) {
        const std::string file = tmp.file("many" + std::to_string(cut) + ".sit");
        writeFile(file, whole.substr(0, cut));
        SitSession s(qpath(file));
        ASSERT_TRUE(s.opened) << cut;
        EXPECT_EQ(openWarning(s).isEmpty(), cut == whole.size()) << cut;
        const QStringList listed = fullNames(s.tree());
        for (const auto& [name, e] : expected) {
            // Cut inside an entry: every one before it is there, none after.
            ASSERT_EQ(listed.contains(name), e.end <= cut) << name.toStdString() << " " << cut;
            const HCEntryRecord* r = s.record(name);
            if (!r)
                continue;
            EXPECT_EQ(r->sizeNumber(), e.size) << name.toStdString();
            // -2 stands for a record that is only a resource fork, -1 for one that has none.
            if (e.resourceOnly)
                EXPECT_EQ(r->indexOfResFork(), -2) << name.toStdString();
            else if (e.fork)
                EXPECT_EQ(r->value("ResForkSizeNumber").toULongLong(), e.fork) << name.toStdString();
            else
                EXPECT_EQ(r->indexOfResFork(), -1) << name.toStdString();
        }
    }
}

TEST(SitModels, DamagedArchivesFailCleanly)
{
    TempFolder tmp;
    std::vector<std::pair<std::string, std::string>> archives{{"made.sit", classicArchive()}};
    for (const char* name : {"testfile.stuffit45_dlx.mac9.sit", "testfile.stuffit45_dlx.mac9.sit.bin"})
        archives.emplace_back(name, readFile(fixturesDir() + "/stuffit/" + name));
    // Five cuts and five changed bytes make ten variants of each archive, thirty in all; the
    // counter gives each its own file and destination.
    int variant = 0;
    for (const auto& [name, bytes] : archives) {
        std::vector<std::string> damaged;
        for (size_t cut : {size_t(10), size_t(30), bytes.size() / 3, bytes.size() / 2, bytes.size() - 5})
            damaged.push_back(bytes.substr(0, cut));
        for (size_t at : {size_t(4), size_t(25), size_t(120), bytes.size() / 2, bytes.size() - 3}) {
            std::string flipped = bytes;
            // The remainder keeps the position inside short data, and XOR with a value other than
            // 0 is sure to change the byte.
            flipped[at % flipped.size()] ^= char(0xA5);
            damaged.push_back(flipped);
        }
        for (const std::string& data : damaged) {
            const std::string file = tmp.file("d" + std::to_string(++variant) + ".sit");
            writeFile(file, data);
            SitSession s(qpath(file));
            // Refusing to open is a good end for a damaged file; only those that do open have to
            // prove themselves in an extraction.
            if (!s.opened)
                continue;
            const QString out = qpath(tmp.file("out" + std::to_string(variant)));
            QDir().mkpath(out);
            s.extract(s.everything(), out);
            if (!s.errors.isEmpty()) {
                // The request cleans up after a failure: nothing is left.
                EXPECT_TRUE(s.errors[0].contains("\"")) << name << " " << variant;
                EXPECT_TRUE(treeOf(out).isEmpty()) << name << " " << variant << ": " << treeOf(out).join(", ").toStdString();
            }
        }
    }
}

// The listing lets the engine's entries go and each extraction reads them
// again: an open archive holds its tree alone.
TEST(SitModels, AnOpenArchiveHoldsOnlyItsTree)
{
    TempFolder tmp;
    constexpr int kFolders = 30;
    constexpr int kFiles = 100;
    SitBuilder b;
    for (int f = 0; f < kFolders; ++f) {
        b.folder("Folder " + std::to_string(f));
        for (int i = 0; i < kFiles; ++i)
            b.file({"File " + std::to_string(i), "data " + std::to_string(i), i % 2 ? "fork" : "", 0, 0, "TEXTttxt", 0});
        b.endFolder();
    }
    writeFile(tmp.file("many.sit"), b.bytes());
    // Taken after the builder and its bytes exist, so that these do not count towards what the
    // opening keeps.
    const std::size_t before = mallinfo2().uordblks;
    SitSession s(qpath(tmp.file("many.sit")));
    ASSERT_TRUE(s.opened);
    // Each folder counts as an entry too: 30 × 101 = 3,030.
    const double perEntry = double(mallinfo2().uordblks - before) / (kFolders * (kFiles + 1));
    // About 76 bytes of heap an entry (records and nodes lie in slabs of their own).
    EXPECT_LT(perEntry, 150.0);
    // The second round proves that extracting works again after the first has finished with the
    // entries it read.
    for (const char* round : {"one", "two"}) {
        const QString out = qpath(tmp.file(round));
        QDir().mkpath(out);
        s.extract(s.nodes({"/Folder 7"}), out);
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
        EXPECT_EQ(readFile(out.toStdString() + "/Folder 7/File 42"), "data 42") << round;
    }
    // Gone since its opening: the extraction fails with a word, not with old entries.
    ::unlink(tmp.file("many.sit").c_str());
    const QString out = qpath(tmp.file("three"));
    QDir().mkpath(out);
    s.extract(s.nodes({"/Folder 7"}), out);
    EXPECT_FALSE(s.errors.isEmpty());
    EXPECT_TRUE(treeOf(out).isEmpty());
}

TEST(SitModels, CancelStopsWithinALongEntry)
{
    TempFolder tmp;
    const std::string big(120'000'000, 'z');  // run-length coded: about 1.4 MB packed
    SitBuilder b;
    b.file({"Big", big, "", 1, 0});
    writeFile(tmp.file("big.sit"), b.bytes());
    SitSession s(qpath(tmp.file("big.sit")));
    ASSERT_TRUE(s.opened);
    const QString out = qpath(tmp.file("out"));
    QDir().mkpath(out);
    // The work waits for the cancel sent on its first line.
    s.document->holdsWorkerUntilShown = true;
    s.onProgress = [&] { s.document->setCancelling(true); };
    s.extract(s.everything(), out);
    // With a single entry of 120,000,000 bytes, stopping below 60,000,000 means that the cancel
    // took effect inside it, not between entries.
    EXPECT_LT(s.disk()->bytesDone(), big.size() / 2);
    // Cancelling counts as no error, yet the part already written has to be removed.
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    EXPECT_TRUE(treeOf(out).isEmpty()) << treeOf(out).join(", ").toStdString();
}

TEST(SitModels, TwoDocumentsExtractAtOnce)
{
    TempFolder tmp;
    SitBuilder one, two;
    // Different seeds make the two contents differ, so a mix-up between the documents would show.
    const std::string a = text(2'000'000, 5), b = text(2'000'000, 6);
    one.file({"One", a, kFork, 3, 1});
    two.file({"Two", b, "", 1, 0});
    writeFile(tmp.file("one.sit"), one.bytes());
    writeFile(tmp.file("two.sit"), two.bytes());
    SitSession first(qpath(tmp.file("one.sit"))), second(qpath(tmp.file("two.sit")));
    ASSERT_TRUE(first.opened && second.opened);
    const QString out1 = qpath(tmp.file("o1")), out2 = qpath(tmp.file("o2"));
    QDir().mkpath(out1);
    QDir().mkpath(out2);
    // The node lists are taken here, before the workers start, and each request then names only
    // its own document.
    const auto all1 = first.everything(), all2 = second.everything();
    SitSession::runAll({[&] { first.tree()->extractNodesToDestination(all1, out1); },
                        [&] { second.tree()->extractNodesToDestination(all2, out2); }});
    EXPECT_EQ(contents(out1 + "/One"), QByteArray::fromStdString(a));
    EXPECT_EQ(MacMetadata::readResourceFork(out1 + "/One").value_or(""), QByteArray::fromStdString(kFork));
    EXPECT_EQ(contents(out2 + "/Two"), QByteArray::fromStdString(b));
}

// A resource fork that fails its check is named with the cause: beside a
// whole data fork the file comes out without it; a file that is only its
// fork is not left behind empty as if extracted.
TEST(SitModels, ADamagedResourceForkIsNamedAndAnEmptyFileNotLeft)
{
    TempFolder tmp;
    struct Case {
        const char* name;
        SitFile file;
        QString warning;
        const char* data;  // what the destination holds; null for nothing
    };
    const std::vector<Case> cases{
        {"with data", {"Both", "whole data", "the fork", 0, 0},
         "These items were extracted without their Mac contents: Both (its resource fork is damaged: wrong checksum)",
         "whole data"},
        {"fork alone", {"Lone", "", "the fork", 0, 0},
         "The archive is damaged or incomplete: these items could not be read whole and were not extracted: Lone "
         "(wrong checksum)",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = SitBuilder().file(c.file).file({"Plain", "plain", kFork, 0, 0}).bytes();
        // The fork is stored unpacked, so its text can be found in the archive. The change turns t
        // into T and keeps every length, so the checksum alone can tell.
        bytes[bytes.find("the fork")] ^= 0x20;
        const std::string file = tmp.file(std::string(c.name) + ".sit");
        writeFile(file, bytes);
        SitSession s(qpath(file));
        ASSERT_TRUE(s.opened);
        const QString out = qpath(tmp.file(std::string("out ") + c.name));
        QDir().mkpath(out);
        s.extract(s.everything(), out);
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
        EXPECT_EQ(s.warnings, QStringList{c.warning});
        const QString item = out + u'/' + QString::fromStdString(c.file.name);
        if (c.data)
            EXPECT_EQ(contents(item), c.data);
        else
            EXPECT_FALSE(QFileInfo::exists(item));
        // Holds for both cases: the file came out without its fork, or there is no file.
        EXPECT_FALSE(MacMetadata::hasResourceFork(item));
        EXPECT_EQ(MacMetadata::readResourceFork(out + "/Plain").value_or(""), QByteArray::fromStdString(kFork));
    }
}
