// The plug-in's Make Image jobs: ISO images read back by xorriso and isoinfo
// with the chosen file systems, disk images that the disk-image command
// attaches with the items intact, free numbered names for images and their
// segments, password-protected images, and failures that leave nothing
// behind and trash nothing.
#include "formats_JobSupport.h"

#include "HCDmgToolRunner.h"
#include "HCPrefsModel.h"
#include "SupportFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <sys/stat.h>

using namespace halcyon::test;
using namespace halcyon::test::jobs;

namespace {

// Runs real Make Image jobs through runJob and judges the results with other readers: xorriso,
// isoinfo and, where present, 7z for ISO images, an attach and a folder walk for disk images. Each
// test writes its items, takes a contentsOf snapshot of their folder, then has the image made in
// that same folder and compares what is inside with the snapshot. The snapshot has to come before
// the image or any decoy file is written there, or it would list them too. The controller, its
// preferences, the scratch folder and the process environment are shared by the tests, so a test
// that changes them must put them back.
class MakeImageJobsTest : public ::testing::Test {
protected:
    // Fresh for each test, as gtest builds a new fixture object every time; the controller, by
    // contrast, lives on.
    TempFolder folder;
    QString at(const std::string& relative) const { return qpath(folder.file(relative)); }

    void SetUp() override
    {
        // The first call sets up the isolated home and the shared controller, and later calls
        // return the same one, so a preference set in one test is still set in the next.
        controller();
        // A skip in SetUp keeps the test body from running, so without either tool the disk-image
        // tests are skipped as well as the ISO one.
        if (!haveCommand("xorriso") || !haveCommand("isoinfo"))
            GTEST_SKIP() << "xorriso or isoinfo is missing";
    }

    // The items of a Make Image: a file and a folder with a file of several
    // copy chunks, a nested folder, an empty file and a link.
    QStringList makeItems(const QString& where, int bigSize = 500000, bool withLink = true)
    {
        write(where + "/a.txt", "alpha\n");
        write(where + "/Photos/b.bin", QByteArray::fromStdString(sampleBytes(bigSize, 3, false)));
        write(where + "/Photos/deep/c.txt", "gamma\n");
        write(where + "/Photos/empty.txt", {});
        if (withLink)
            ::symlink("b.bin", QFile::encodeName(where + "/Photos/link").constData());
        // Only the two top items are handed over. What lies under Photos must be found by the job
        // itself, while contentsOf sees the whole tree, so anything the job misses shows up as a
        // difference.
        return {where + "/a.txt", where + "/Photos"};
    }

    // What the items hold, as found inside an image.
    static QMap<QString, QByteArray> expectedContents(const QString& where) { return contentsOf(where); }

    // runJob calls its last callback before the start callback, so the parameters are in place
    // when addChildren begins the job. The target is a wish: when that name is taken, the image is
    // expected under a numbered one. A job that outlasts the 120 seconds returns with ended still
    // false.
    static JobOutcome makeImage(const QString& type, const QString& target, const QStringList& items,
                                const QVariantMap& parameters)
    {
        return runJob(type, target, [items](hcm::HCDocument* d) { d->addChildren(items); }, 120000,
                      [parameters](hcm::HCDocument* d) { d->setArchiveParameters(parameters); });
    }

    // Nothing of a job may stay: no work folder beside the items, no working
    // image in the scratch folder, nothing attached.
    void expectNoLeftovers(const QString& where) const
    {
        // namesIn lists hidden entries too, which is needed to see a name that starts with a dot.
        for (const QString& name : namesIn(where))
            EXPECT_FALSE(name.startsWith(".Halcyon-")) << name.toStdString();
        // The filter matches a part of the name, so other entries in this shared scratch folder
        // are tolerated.
        const QString scratch = SupportFolder::temporaryFolder(QStringLiteral("tempCM"));
        EXPECT_EQ(namesIn(scratch).filter("Halcyon-"), QStringList()) << "working images left";
        // Any folder here counts as an attached image, so a test must have detached its own before
        // it calls this. A folder that does not exist lists as empty.
        const QString attached = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/attached";
        EXPECT_EQ(QDir(attached).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList()) << "still attached";
    }

    // The volume of an image as the disk-image command attaches it.
    static QMap<QString, QByteArray> attachedContents(const QString& image, const QByteArray& password = {})
    {
        QStringList arguments{"attach", "-noverify", "-plist"};
        if (!password.isEmpty())
            arguments << "-stdinpass";
        // The image path goes last, after the optional flag. Without a password the optional stays
        // empty and no flag is sent; with one, the two go together.
        const HCDmgRunResult attached = HCDmgToolRunner::run(
            arguments << image, password.isEmpty() ? std::nullopt : std::optional<QByteArray>(password));
        EXPECT_TRUE(attached.succeeded) << attached.reason().toStdString();
        QString devEntry, mountPoint;
        // The first non-empty value of each key is kept, and the two may come from different
        // entities, for example the device of a whole disk and the mount point of a volume on it.
        if (const std::optional<QVariant> plist = attached.propertyList())
            for (const QVariant& element : plist->toMap().value("system-entities").toList()) {
                const QVariantMap entity = element.toMap();
                if (devEntry.isEmpty())
                    devEntry = entity.value("dev-entry").toString();
                if (mountPoint.isEmpty())
                    mountPoint = entity.value("mount-point").toString();
            }
        // An empty map never equals the snapshot of the items, so the caller's comparison fails as
        // well.
        if (mountPoint.isEmpty())
            return {};
        // The bytes are read into memory while the volume is still mounted; after the detach the
        // mount point holds nothing to compare.
        const QMap<QString, QByteArray> contents = contentsOf(mountPoint);
        HCDmgToolRunner::run({"detach", devEntry});
        return contents;
    }
};

TEST_F(MakeImageJobsTest, IsoImagesReadBackInXorrisoAndIsoinfoWithTheChosenFileSystems)
{
    // The name keeps the rows' folders and images apart. The udf flag decides both whether the
    // items include a link and which format 7z is told to read.
    const struct {
        const char* name;
        QStringList fileSystems;
        bool joliet;
        bool udf;
    } cases[] = {
        {"iso", {"ISO9660"}, true, false},
        {"iso-hfs", {"ISO9660", "HFS+"}, true, false},
        // UDF holds no links here.
        {"iso-udf", {"ISO9660", "UDF"}, true, true},
        // The default set: UDF cannot go with HFS+ here and gives way.
        {"iso-default", {"ISO9660", "UDF", "HFS+"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString where = at(std::string("items-") + c.name);
        const QStringList items = makeItems(where, 500000, !c.udf);
        const QMap<QString, QByteArray> expected = expectedContents(where);
        const QString target = where + "/" + c.name + ".iso";
        const JobOutcome outcome =
            makeImage(HCIsoDiskImageType, target, items, {{HCArchiveFileSystemsKey, c.fileSystems}});
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        // Fatal, because everything below reads this file.
        ASSERT_TRUE(QFileInfo(target).isFile());
        expectNoLeftovers(where);

        const QString out = at(std::string("out-") + c.name);
        const CommandResult extracted = runCommand(
            {"xorriso", "-osirrox", "on", "-indev", target.toStdString(), "-extract", "/", out.toStdString()});
        ASSERT_EQ(extracted.status, 0) << extracted.output;
        EXPECT_EQ(contentsOf(out), expected);

        const CommandResult described = runCommand({"isoinfo", "-d", "-i", target.toStdString()});
        EXPECT_NE(described.output.find("Rock Ridge signatures"), std::string::npos) << described.output;
        // Compares presence with the flag, so a row set to false would demand that Joliet be
        // absent.
        EXPECT_EQ(described.output.find("Joliet with UCS level") != std::string::npos, c.joliet) << described.output;
        // Both name trees hold the items, and isoinfo reads their bytes back.
        for (const char* tree : {"-R", "-J"}) {
            const CommandResult listing = runCommand({"isoinfo", tree, "-f", "-i", target.toStdString()});
            EXPECT_NE(listing.output.find("/Photos/deep/c.txt"), std::string::npos) << tree << listing.output;
            // A pipeline ends with the status of its last command, so cmp decides: output from
            // isoinfo that is missing, short or different makes it non-zero.
            const CommandResult bytes =
                runCommand({"sh", "-c", std::string("isoinfo ") + tree + " -i '" + target.toStdString()
                                            + "' -x /Photos/b.bin | cmp - '" + where.toStdString() + "/Photos/b.bin'"});
            EXPECT_EQ(bytes.status, 0) << tree << bytes.output;
        }
        if (haveCommand("7z")) {
            // Naming the type stops 7z from choosing one itself, so the udf row is read through
            // its UDF tree and not through the ISO 9660 tree beside it.
            const CommandResult listed = runCommand({"7z", "l", c.udf ? "-tudf" : "-tiso", target.toStdString()});
            EXPECT_EQ(listed.status, 0) << listed.output;
            EXPECT_NE(listed.output.find("c.txt"), std::string::npos) << listed.output;
        }
    }
}

TEST_F(MakeImageJobsTest, DiskImagesHoldTheItemsUnderFreeNumberedNames)
{
    const QStringList items = makeItems(at("items"));
    const QMap<QString, QByteArray> expected = expectedContents(at("items"));
    // Written after the snapshot, and not an image at all: the name alone must be enough to make
    // the job step aside.
    write(at("items/Photos.dmg"), "not mine");
    // Both rounds ask for Photos.dmg. The first finds it taken and makes "Photos 2.dmg"; the
    // second finds both taken and makes "Photos 3.dmg".
    for (const char* name : {"Photos 2.dmg", "Photos 3.dmg"}) {
        const JobOutcome outcome =
            makeImage(HCDiskImageType, at("items/Photos.dmg"), items, {{HCArchiveFormatKey, 26009}});
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        EXPECT_EQ(attachedContents(at(std::string("items/") + name)), expected) << name;
        EXPECT_EQ(runCommand({"7z", "t", folder.file(std::string("items/") + name)}).status, 0) << name;
    }
    EXPECT_EQ(readFile(folder.file("items/Photos.dmg")), "not mine");
    expectNoLeftovers(at("items"));
}

TEST_F(MakeImageJobsTest, SegmentsKeepTheToolsNumberingBehindAFreeNameAndReplaceNothing)
{
    // Incompressible data over three segments of 1 MiB.
    const QStringList items = makeItems(at("items"), 2500000);
    const QMap<QString, QByteArray> expected = expectedContents(at("items"));
    write(at("items/Big.dmg"), "taken");
    // "Big 2.dmg" itself is free, but a segment of that set exists already. The whole set has to
    // be free, so the job must move on to "Big 3".
    write(at("items/Big 2.002.dmgpart"), "a stray segment");
    const JobOutcome outcome = makeImage(HCDiskImageType, at("items/Big.dmg"), items,
                                         {{HCArchiveFormatKey, 26012}, {HCVolumeSizeKey, qulonglong(1048576)}});
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    const QStringList made = namesIn(at("items")).filter(QRegularExpression("^Big 3"));
    // b.bin alone has 2,500,000 bytes, about 2.4 times the 1,048,576 of a segment, so at least
    // three files are needed.
    EXPECT_GE(made.size(), 3) << made.join(", ").toStdString();
    EXPECT_TRUE(made.contains("Big 3.dmg"));
    // The first file carries no number and the others count from 002. Three files are thus "Big
    // 3.dmg", "Big 3.002.dmgpart" and "Big 3.003.dmgpart", and the highest number equals the count
    // of files.
    for (int i = 2; i <= made.size(); ++i)
        EXPECT_TRUE(made.contains(QString::asprintf("Big 3.%03d.dmgpart", i))) << made.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(at("items/Big 2.dmg")));
    EXPECT_EQ(readFile(folder.file("items/Big.dmg")), "taken");
    EXPECT_EQ(readFile(folder.file("items/Big 2.002.dmgpart")), "a stray segment");
    // Only the first file is named; the attach has to find the other segments by their names.
    EXPECT_EQ(attachedContents(at("items/Big 3.dmg")), expected);
    expectNoLeftovers(at("items"));
}

TEST_F(MakeImageJobsTest, APasswordProtectedImageOpensOnlyWithItsPassword)
{
    const QStringList items = makeItems(at("items"));
    const QMap<QString, QByteArray> expected = expectedContents(at("items"));
    // Not ASCII: fed to the command as UTF-8, as images are opened.
    const QString password = QString::fromUtf8("s\xC3\xA9same");
    const JobOutcome outcome = makeImage(
        HCDiskImageType, at("items/Secret.dmg"), items,
        {{HCArchiveFormatKey, 26009}, {HCArchiveUsesPasswordKey, true}, {HCArchivePasswordKey, HCPasswordData(password)}});
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    // A plain wrong word, the right word in Latin-1, where the accented letter is the one byte E9
    // instead of C3 A9, and an empty password, which is still passed as a given one.
    for (const QByteArray& wrong : {QByteArray("mockentry"), QByteArray("s\xE9same"), QByteArray()}) {
        // imageinfo only queries the image, so there is nothing to detach afterwards.
        const HCDmgRunResult probe =
            HCDmgToolRunner::run({"imageinfo", "-plist", "-stdinpass", at("items/Secret.dmg")}, wrong);
        EXPECT_TRUE(probe.isAuthenticationError()) << wrong.toStdString();
    }
    EXPECT_EQ(attachedContents(at("items/Secret.dmg"), password.toUtf8()), expected);
    expectNoLeftovers(at("items"));

    // A password box that is on without a password makes no image at all.
    const JobOutcome refused = makeImage(
        HCDiskImageType, at("items/Open.dmg"), items,
        {{HCArchiveFormatKey, 26009}, {HCArchiveUsesPasswordKey, true}, {HCArchivePasswordKey, HCPasswordData("")}});
    // Fatal, because the next line reads the first message.
    ASSERT_EQ(refused.messages.size(), 1);
    EXPECT_EQ(refused.messages[0], "Cannot create image \"Open.dmg\".\nAn encrypted image needs a password.");
    EXPECT_FALSE(QFileInfo::exists(at("items/Open.dmg")));
    expectNoLeftovers(at("items"));
}

TEST_F(MakeImageJobsTest, AFailedOrCancelledCopyOrAFailedCloseLeavesNothingAndTrashesNothing)
{
    HCPrefsModel* prefs = controller()->preferences();
    ASSERT_NE(prefs, nullptr);
    // The freedesktop.org home trash lies under this folder, so trashed items land in the test's
    // own temporary folder, outside the items folder that is compared.
    qputenv("XDG_DATA_HOME", QFile::encodeName(at("data")));
    // With this on, a finished job removes its items. Unchanged items after each failure below
    // therefore show that the job stopped short of that step.
    prefs->setDeleteAfterArchiving(true);
    const QStringList items = makeItems(at("items"));
    const QMap<QString, QByteArray> before = contentsOf(at("items"));

    // A pipe among the items cannot be copied onto the volume.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("items/Photos/pipe")).constData(), 0644), 0);
    JobOutcome outcome = makeImage(HCDiskImageType, at("items/Photos.dmg"), items, {{HCArchiveFormatKey, 26009}});
    EXPECT_TRUE(outcome.ended);
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_TRUE(outcome.messages[0].startsWith("An error occurred while archiving file \"" + at("items/Photos/pipe") + "\"."))
        << outcome.messages[0].toStdString();
    ::unlink(QFile::encodeName(at("items/Photos/pipe")).constData());
    // The pipe has to be gone by now: contentsOf would open it for reading and block until
    // something opened it for writing. The snapshot was also taken before it was made.
    EXPECT_EQ(contentsOf(at("items")), before) << "no image, and nothing trashed";
    expectNoLeftovers(at("items"));

    // The image cannot be made from the volume: the command's makehybrid
    // fails (a stand-in before the real command provokes it).
    const QString real = HCDmgToolRunner::commandPath();
    const QString wrapper = at("failing-hdiutil");
    // Only makehybrid fails; every other subcommand is passed on with its arguments untouched, so
    // the job gets as far as closing the image.
    write(wrapper, "#!/bin/sh\nif [ \"$1\" = makehybrid ]; then echo 'hdiutil: makehybrid failed - provoked' >&2; exit 1; fi\n"
                   "exec '" + real.toUtf8() + "' \"$@\"\n");
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The real command's path was taken before this is set. Taken afterwards it could name the
    // wrapper, which would then run itself over and over.
    qputenv("HALCYON_HDIUTIL", QFile::encodeName(wrapper));
    for (const QString& type : {HCDiskImageType, HCIsoDiskImageType}) {
        SCOPED_TRACE(type.toStdString());
        const QString target = at(type == HCIsoDiskImageType ? "items/Photos.iso" : "items/Photos.dmg");
        outcome = makeImage(type, target, items, {{HCArchiveFormatKey, 26009}, {HCArchiveFileSystemsKey, QStringList{"ISO9660"}}});
        EXPECT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.messages.size(), 1);
        // The reason at the end is what follows the dash in the wrapper's error line, "hdiutil:
        // makehybrid failed - provoked".
        EXPECT_EQ(outcome.messages[0],
                  "Error closing image \"" + QFileInfo(target).fileName() + "\". Image cannot be modified. provoked");
        EXPECT_EQ(contentsOf(at("items")), before) << "no image, and nothing trashed";
        expectNoLeftovers(at("items"));
    }

    // Cancelled while the working image is made: the command, once begun,
    // is held until the cancel has been given. Nothing is copied, nothing
    // written, nothing trashed.
    const QString begun = at("create-begun");
    const QString release = at("create-release");
    // The two marker files form a handshake: the wrapper creates the first when create is called,
    // then sleeps until the second appears, and only then runs the real command. Rewriting the
    // file keeps the execute permission set earlier, and the environment variable still points to
    // it.
    write(wrapper, "#!/bin/sh\nif [ \"$1\" = create ]; then : > '" + begun.toUtf8() + "'; while [ ! -e '"
                       + release.toUtf8() + "' ]; do sleep 0.01; done; fi\nexec '" + real.toUtf8() + "' \"$@\"\n");
    bool cancelledWhileHeld = false;
    outcome = runJob(
        HCDiskImageType, at("items/Photos.dmg"),
        [&](hcm::HCDocument* d) {
            d->addChildren(items);
            auto* poll = new QTimer(d);
            // The document and the timer are captured by value because they are locals of the
            // start callback, which has returned by the time the timer fires. The rest may be
            // references, since runJob does not return until the job is over.
            QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
                if (!QFile::exists(begun))
                    return;
                poll->stop();
                cancelledWhileHeld = true;
                // The cancel comes before the release; the other way round, the command could
                // finish before the job heard of it.
                d->cancelAction();
                write(release, "");
            });
            poll->start(5);
        },
        120000, [](hcm::HCDocument* d) { d->setArchiveParameters({{HCArchiveFormatKey, 26009}}); });
    // Shows that the cancel really fell within the held command, without which the checks below
    // would prove little.
    EXPECT_TRUE(cancelledWhileHeld);
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    EXPECT_EQ(contentsOf(at("items")), before) << "no image, and nothing trashed";
    expectNoLeftovers(at("items"));
    qunsetenv("HALCYON_HDIUTIL");

    // With everything in order the same job trashes its items after.
    outcome = makeImage(HCDiskImageType, at("items/Photos.dmg"), items, {{HCArchiveFormatKey, 26009}});
    // Put back before the checks, as the preferences belong to the controller that other tests
    // share.
    prefs->setDeleteAfterArchiving(false);
    qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    // Both items are gone and only the image remains, which also shows that the preference was in
    // force during the failures above.
    EXPECT_EQ(namesIn(at("items")), QStringList{"Photos.dmg"});
    expectNoLeftovers(at("items"));
}

}  // namespace
