// The StuffIt fixtures as documents: listing against expected/ and against
// macunpack, extraction against expected/ and its "._" files. Archives whose
// format or fork methods the engine does not read yet are skipped, saying so.

#include "ExtendedAttributes.h"
#include "HCSitDiskModel.h"
#include "HCSitTreeModel.h"
#include "MacMetadata.h"
#include "NotificationCenter.h"
#include "models_Support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace halcyon::test;

namespace {

QString fixtureFolder()
{
    return qpath(fixturesDir()) + "/stuffit";
}

// The name filters take in plain, self-extracting and MacBinary-wrapped archives. A folder that
// does not exist gives an empty list, not an error, so the tests assert first that it is not
// empty.
QStringList fixtureArchives()
{
    const QString folder = fixtureFolder();
    QStringList names = QDir(folder).entryList(
        {"*.sit", "*.sea", "*.exe", "*.sit.bin"}, QDir::Files, QDir::Name);
    return names;
}

// A file that cannot be opened reads as a marker text of 9 bytes rather than as nothing, so it
// does not pass for an empty file. appleDoubleFork turns that text into an empty fork, as it is
// shorter than a header.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Entry 2 (the resource fork) of an AppleDouble file.
QByteArray appleDoubleFork(const QByteArray& file)
{
    // Reads size bytes at an offset as one big-endian number: the bytes 00 02 give 0 << 8 | 2 = 2.
    // It checks no bounds itself and relies on the two length checks below.
    auto be = [&file](int at, int size) {
        quint32 v = 0;
        for (int i = 0; i < size; ++i)
            v = v << 8 | quint8(file[at + i]);
        return v;
    };
    if (file.size() < 26)
        return {};
    const quint32 count = be(24, 2);
    // Descriptors of 12 bytes follow the 26 bytes of the header: id, offset and length, 4 bytes
    // each. The second one needs 26 + 12 + 12 = 50 bytes, so the loop ends at the end of the file
    // even when the count claims more.
    for (quint32 i = 0; i < count && 26 + 12 * int(i) + 12 <= file.size(); ++i) {
        const int at = 26 + 12 * int(i);
        if (be(at, 4) == 2)
            return file.mid(int(be(at + 4, 4)), int(be(at + 8, 4)));
    }
    return {};
}

struct Listed {
    QString type, creator;
    quint64 data = 0, resource = 0;
};

// What macunpack -i says of a classic archive, by name (spaces as "_").
std::map<QString, Listed> macunpackListing(const QString& archive)
{
    // Without the macunpack command the map stays empty, and the listing test then checks the
    // entries against expected/ alone.
    std::map<QString, Listed> listed;
    if (!haveCommand("macunpack"))
        return listed;
    TempFolder tmp;
    const auto run = runCommand({"macunpack", "-i", archive.toStdString()}, tmp.path());
    // A line such as name="Test_Text", type=TEXT, author=ttxt, data=12, rsrc=300 gives five
    // captures. Type and author are four characters each, spaces included. The raw string has a
    // delimiter of its own because the pattern itself contains a closing parenthesis followed by a
    // quote.
    static const QRegularExpression line(
        R"re(name="([^"]*)", type=(.{4}), author=(.{4}), data=(\d+), rsrc=(\d+))re");
    auto it = line.globalMatch(QString::fromStdString(run.output));
    while (it.hasNext()) {
        const auto m = it.next();
        listed[m.captured(1)] = {m.captured(2), m.captured(3), m.captured(4).toULongLong(), m.captured(5).toULongLong()};
    }
    return listed;
}

// Opens one archive and gathers what its disk model reports while a test works with it. The
// observers exist only after a successful open, so a test has to check opened before it uses the
// tree.
class FixtureSession : public QObject {
public:
    explicit FixtureSession(const QString& archive)
    {
        opened = document.open(archive, HCStuffItArchiveType);
        if (!opened)
            return;
        NotificationCenter& center = NotificationCenter::defaultCenter();
        HCDiskModel* disk = document.diskModel();
        // A request for a password is noted and the pause lifted without giving one, so nobody has
        // to answer and the test can see that it was asked.
        center.addObserver(this, HCDiskModelPasswordRequestedNotification, disk, [this, disk](const Notification& n) {
            passwordRequests << n.userInfo.value("description").toString();
            disk->setPaused(false);
        });
        center.addObserver(this, HCDiskModelFileIOErrorNotification, disk,
                           [this](const Notification& n) { errors << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, disk,
                           [this](const Notification& n) { warnings << n.userInfo.value("description").toString(); });
    }
    ~FixtureSession() override { NotificationCenter::defaultCenter().removeObserver(this); }

    HCTreeModel* tree() { return document.treeModel(); }
    // Extracts every top-level node on a worker thread while the calling thread serves events.
    // Joining the worker first would leave the calling thread unable to deliver what the worker
    // sends it.
    void extractAll(const QString& destination)
    {
        std::atomic<bool> done{false};
        const QList<VFNodePtr> all = tree()->root()->children();
        std::thread worker([&] {
            tree()->extractNodesToDestination(all, destination);
            done = true;
        });
        halcyon::test::serveEventsUntil([&] { return done.load(); });
        worker.join();
        // Events posted just before the worker ended are delivered here, so the lists are complete
        // when the caller reads them.
        QCoreApplication::processEvents();
    }

    QuietDocument document;
    bool opened = false;
    QStringList passwordRequests, errors, warnings;
};

bool isPasswordFixture(const QString& name)
{
    return name.contains(".password.");
}

// The archives made on Windows hold other files (a folder "sources"); the
// engine's own tests check them.
bool holdsOtherFiles(const QString& name)
{
    return name.contains(".win.");
}

}  // namespace

TEST(SitFixtures, EveryRecognisedFixtureListsTheFilesOfExpected)
{
    const QStringList archives = fixtureArchives();
    ASSERT_FALSE(archives.isEmpty()) << "no StuffIt fixtures in " << fixtureFolder().toStdString();
    const QString folder = fixtureFolder();
    // Names that begin with a dot, such as the "._" sidecars, are not entries of the archives and
    // are dropped.
    const QStringList expected = QDir(folder + "/expected").entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)
                                     .filter(QRegularExpression("^[^.]"));
    QStringList notRecognised;
    for (const QString& name : archives) {
        const QString path = folder + u'/' + name;
        FixtureSession s(path);
        if (!s.opened) {
            notRecognised << name;
            continue;
        }
        // These archives must open like the rest; only their contents go unchecked here.
        if (holdsOtherFiles(name))
            continue;
        SCOPED_TRACE(name.toStdString());
        if (name.endsWith(".sit.bin")) {
            // MacBinary around one archive: the document is that archive.
            const QStringList names = fullNames(s.tree());
            ASSERT_EQ(names.size(), 1);
            const QString inner = folder + u'/' + name.chopped(4);
            const HCEntryRecord* record = recordAt(s.tree(), names[0]);
            // sizeNumber is the sum of both forks, so less the resource fork it leaves the data
            // fork, which must be as long as the same archive without its wrapper.
            EXPECT_EQ(record->sizeNumber() - record->value("ResForkSizeNumber").toULongLong(),
                      quint64(QFileInfo(inner).size()));
            continue;
        }
        const std::map<QString, Listed> oracle = macunpackListing(path);
        for (const QString& file : expected) {
            const HCEntryRecord* record = recordAt(s.tree(), u'/' + file);
            ASSERT_TRUE(record) << file.toStdString();
            EXPECT_TRUE(record->isLeaf());
            const quint64 dataSize = quint64(QFileInfo(folder + "/expected/" + file).size());
            const QByteArray fork = appleDoubleFork(contents(folder + "/expected/._" + file));
            EXPECT_EQ(record->sizeNumber(), dataSize + quint64(fork.size())) << file.toStdString();
            // The resource fork has a size of its own only beside data. With 0 bytes of data and a
            // fork of 300, sizeNumber is 300, ResForkSizeNumber 0, and indexOfResFork -2 marks the
            // entry as being its own fork.
            EXPECT_EQ(record->value("ResForkSizeNumber").toULongLong(), dataSize ? quint64(fork.size()) : 0u)
                << file.toStdString();
            if (dataSize == 0 && !fork.isEmpty()) {
                EXPECT_EQ(record->indexOfResFork(), -2) << file.toStdString();
            }
            const bool locked = isPasswordFixture(name) && record->isEncrypted();
            EXPECT_EQ(record->fdType().endsWith("Locked"), locked) << file.toStdString();
            if (isPasswordFixture(name)) {
                EXPECT_TRUE(record->isEncrypted()) << file.toStdString();
            }
            const auto listed = oracle.find(QString(file).replace(u' ', u'_'));
            if (listed == oracle.end())
                continue;
            EXPECT_EQ(record->sizeNumber(), listed->second.data + listed->second.resource) << file.toStdString();
            // A type of four question marks means none, so the extension is the kind; otherwise it
            // is the type in quotes: TEXT shows as 'TEXT', and as 'TEXT'Locked when encrypted.
            const QString kind = listed->second.type == "????" ? HCPathExtension(file)
                                                                 : u'\'' + listed->second.type + u'\'';
            EXPECT_EQ(record->fdType(), kind + (locked ? "Locked" : "")) << file.toStdString();
        }
    }
    EXPECT_TRUE(notRecognised.isEmpty()) << notRecognised.join(", ").toStdString();
}

TEST(SitFixtures, ExtractionGivesTheFilesOfExpected)
{
    const QStringList archives = fixtureArchives();
    ASSERT_FALSE(archives.isEmpty()) << "no StuffIt fixtures in " << fixtureFolder().toStdString();
    const QString folder = fixtureFolder();
    // Counts the archives compared, so the test cannot pass by skipping them all.
    int compared = 0;
    for (const QString& name : archives) {
        if (name.endsWith(".sit.bin") || isPasswordFixture(name) || holdsOtherFiles(name))
            continue;
        FixtureSession s(folder + u'/' + name);
        if (!s.opened) {
            ADD_FAILURE() << "does not open: " << name.toStdString();
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        TempFolder tmp;
        const QString out = qpath(tmp.path());
        s.extractAll(out);
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("; ").toStdString();
        for (const QString& file : QDir(folder + "/expected").entryList(QDir::Files, QDir::Name)) {
            if (file.startsWith(u'.'))
                continue;
            EXPECT_EQ(contents(out + u'/' + file), contents(folder + "/expected/" + file)) << file.toStdString();
            const QByteArray fork = appleDoubleFork(contents(folder + "/expected/._" + file));
            // No fork and an empty fork count as equal: both sides fall back to empty bytes.
            EXPECT_EQ(MacMetadata::readResourceFork(out + u'/' + file).value_or(QByteArray()), fork) << file.toStdString();
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(SitFixtures, EncryptedEntriesAreLockedAndNeverAskForAPassword)
{
    const QString folder = fixtureFolder();
    const QString path = folder + "/testfile.stuffit45_dlx.mac9.password.sit";
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    FixtureSession s(path);
    ASSERT_TRUE(s.opened);
    const HCEntryRecord* text = recordAt(s.tree(), "/Test Text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->fdType(), "'TEXT'Locked");
    TempFolder tmp;
    s.extractAll(qpath(tmp.path()));
    EXPECT_TRUE(s.passwordRequests.isEmpty());
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    // The whole extraction gives a single warning, which names the locked items.
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("These items are encrypted in a way that Halcyon cannot decrypt"))
        << s.warnings[0].toStdString();
    EXPECT_TRUE(s.warnings[0].contains("Test Text"));
}
