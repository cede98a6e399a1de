// New disk images: each format and segment size, each set of ISO file
// systems, the empty image, and the settings that cannot be written here.
#include "models_DmgSupport.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

// The fixture saves a new image through a document, fills it, closes it and then reads it back, so
// each test sees the file as a user would find it. createAndClose does the saving and closing and
// checks that nothing stays attached or left over; reopenedNames opens the result afresh. Between
// the two, tests look at the logged image commands and at what other tools read. Alerts raised on
// the way land in one list that must stay empty. The sample files have to exist before any
// document is filled.
struct DmgCreateTest : ::testing::Test {
    IsolatedHome home;
    // Built from home, so it must stay declared after it: members are initialised in the order of
    // declaration.
    QString work = home.path() + "/work";
    QStringList alerts;
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does.
        if (!haveCommand("7z") || !haveCommand("dmg2img"))
            GTEST_SKIP() << "7z or dmg2img is missing";
        writeBytes(work + "/Drop/read me.txt", "new image\n");
        writeBytes(work + "/Drop/Folder/data.bin", QByteArray::fromStdString(sampleBytes(300000, 9, false)));
        HCDmgDiskModel::alertFunction() = [this](const QString&, const QString& text) { alerts << text; };
    }
    // The hook is shared by the whole program and its lambda holds this fixture's pointer, so it
    // is emptied before the fixture goes away.
    void TearDown() override { HCDmgDiskModel::alertFunction() = {}; }

    // Saves a new document of the type with the settings, as the save
    // panel does, fills it and closes it. False when the save failed.
    bool createAndClose(const QString& path, const QString& type, const QVariantMap& settings, bool fill = true,
                        QString* reason = nullptr)
    {
        DmgDocument doc;
        doc.setFileType(type);
        doc.setArchiveParameters(settings);
        if (!doc.writeToFile(path, type)) {
            // Read while the document still exists, since it is local to this call. Without a disk
            // model the reason comes back empty.
            if (reason)
                *reason = doc.diskModel() ? doc.diskModel()->openFailureReason() : QString();
            return false;
        }
        doc.setFileName(path);
        // A new image counts as changed before anything is inserted, which is checked for the
        // image left empty too.
        EXPECT_TRUE(doc.disk()->isChanged());
        if (fill) {
            ModelWatcher watcher(doc);
            // The insert runs on a worker, and the watcher has to exist before it starts to
            // collect the errors checked below.
            runOnWorker([&] {
                doc.tree()->insertChildrenWithParams(
                    {{work + "/Drop/read me.txt", work + "/Drop/Folder"}, VFNodePtr(doc.tree()->root())});
            });
            EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        }
        closeDocument(doc);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        EXPECT_TRUE(attachments().isEmpty());
        EXPECT_TRUE(workingCopies().isEmpty());
        // True says only that the save went through. The checks above record their failures in the
        // test without changing this result.
        return true;
    }

    QStringList reopenedNames(const QString& path)
    {
        DmgDocument doc;
        doc.preference = HCOpenReadOnlyTag;
        if (!doc.open(path)) {
            // An empty list alone would pass for an empty volume, so a failed open is recorded as
            // a failure of its own.
            ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << doc.failures.join(' ').toStdString();
            return {};
        }
        const QStringList names = fullNames(doc.tree());
        closeDocument(doc);
        return names;
    }
};

TEST_F(DmgCreateTest, NewDiskImagesInEveryFormatAreReadByThePeers)
{
    // Sizes are in bytes and 0 asks for no segments. The command takes them in units of 1024:
    // 681574400 becomes 665600k, and 200 * 1024 becomes 200k.
    const struct {
        int tag;
        const char* format;
        qint64 segmentSize;
    } cases[] = {{26009, "UDZO", 0}, {26010, "UDBZ", 681574400}, {26011, "UDCO", 0},
                 {26012, "UDRO", 200 * 1024}, {26013, "UDRW", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = work + "/new-" + c.format + ".dmg";
        CommandWrapper wrapper(work);
        ASSERT_TRUE(createAndClose(path, HCDiskImageType,
                                   {{HCArchiveFormatKey, c.tag}, {HCVolumeSizeKey, c.segmentSize},
                                    {HCArchiveUsesPasswordKey, false}}));
        const QStringList converts = wrapper.lines().filter(QRegularExpression("^convert .*-plist$"));
        ASSERT_EQ(converts.size(), 1);
        EXPECT_TRUE(converts.first().contains("-format " + QString(c.format)));
        if (c.segmentSize) {
            EXPECT_TRUE(converts.first().contains("-segmentSize " + QString::number(c.segmentSize / 1024) + "k"))
                << converts.first().toStdString();
        } else {
            EXPECT_FALSE(converts.first().contains("-segmentSize"));
        }
        // Both sides are true or both false: part files must exist for the 200 KiB case and for no
        // other. The UDBZ case also asks for segments, but its limit is far above the sample data,
        // so it stays one file.
        EXPECT_EQ(QDir(work).entryList({QString("new-%1.*.dmgpart").arg(c.format)}).isEmpty(), c.segmentSize != 200 * 1024);
        EXPECT_EQ(reopenedNames(path), QStringList({"/Folder", "/Folder/data.bin", "/read me.txt"}));
        // Segment sets are read whole by our command only: the peers take one file.
        if (c.segmentSize == 200 * 1024)
            continue;
        const CommandResult tested = runCommand({"7z", "t", path.toStdString()});
        EXPECT_EQ(tested.status, 0) << tested.output;
        // The exit status is not relied on alone; a warning in the text fails the case as well.
        EXPECT_EQ(tested.output.find("WARNING"), std::string::npos) << tested.output;
        EXPECT_EQ(runCommand({"dmg2img", "-i", path.toStdString(), "-o", (work + "/check.img").toStdString()}).status, 0);
        // The keys of a QMap come sorted, with capitals before small letters, hence "Folder" ahead
        // of "read me.txt".
        EXPECT_EQ(sevenZipListing(path).keys(), QStringList({"Folder", "Folder/data.bin", "read me.txt"}));
    }
}

TEST_F(DmgCreateTest, NewIsoImagesCarryTheChosenFileSystems)
{
    // The default set asks for all three; UDF cannot go with HFS+ here and
    // gives way, as it does when only those two are asked.
    const QList<QPair<QStringList, QStringList>> sets = {
        {{"ISO9660"}, {"ISO9660"}}, {{"UDF"}, {"UDF"}}, {{"HFS+"}, {"HFS+"}}, {{"ISO9660", "HFS+"}, {"ISO9660", "HFS+"}},
        {{"ISO9660", "UDF"}, {"ISO9660", "UDF"}}, {{"ISO9660", "UDF", "HFS+"}, {"ISO9660", "HFS+"}},
        {{"UDF", "HFS+"}, {"HFS+"}}};
    for (const auto& [asked, systems] : sets) {
        SCOPED_TRACE(asked.join('+').toStdString());
        const QString path = work + "/new-" + asked.join('-') + ".iso";
        CommandWrapper wrapper(work);
        ASSERT_TRUE(createAndClose(path, HCIsoDiskImageType, {{HCArchiveFileSystemsKey, asked}}));
        const QStringList builds = wrapper.lines().filter(QRegularExpression("^makehybrid "));
        ASSERT_EQ(builds.size(), 1);
        // Each switch is compared both ways, so a file system that gave way must be absent from
        // the command. Asking for UDF and HFS+ must give -hfs with neither -udf nor -joliet.
        EXPECT_EQ(builds.first().contains("-joliet"), systems.contains("ISO9660"));
        EXPECT_EQ(builds.first().contains("-udf"), systems.contains("UDF"));
        EXPECT_EQ(builds.first().contains("-hfs"), systems.contains("HFS+"));
        EXPECT_TRUE(wrapper.lines().filter(QRegularExpression("^convert .*-plist$")).isEmpty());
        // 7z is told to read the image as UDF only when that is the sole file system expected.
        const QMap<QString, SevenZipEntry> listed = sevenZipListing(path, systems == QStringList{"UDF"} ? "-tudf" : "");
        EXPECT_TRUE(listed.contains("Folder/data.bin")) << listed.keys().join(' ').toStdString();
        EXPECT_EQ(reopenedNames(path), QStringList({"/Folder", "/Folder/data.bin", "/read me.txt"}));
    }
}

TEST_F(DmgCreateTest, AnEmptyNewImageIsStillWritten)
{
    const QString path = work + "/empty.dmg";
    // The last argument skips the insert, so the volume is closed with no items.
    ASSERT_TRUE(createAndClose(path, HCDiskImageType, {{HCArchiveFormatKey, 26009}}, false));
    EXPECT_GT(QFileInfo(path).size(), 0);
    EXPECT_EQ(runCommand({"7z", "t", path.toStdString()}).status, 0);
    EXPECT_TRUE(reopenedNames(path).isEmpty());
}

TEST_F(DmgCreateTest, ANewEncryptedImageOpensOnlyWithItsPassword)
{
    const QString path = work + "/secret.dmg";
    // The name of the test's password includes a space and a two-byte UTF-8 letter. The escape
    // \xB6 ends at the "r" because that is no hex digit.
    const QString password = QString::fromUtf8("pass w\xC3\xB6rd");
    ASSERT_TRUE(createAndClose(path, HCDiskImageType,
                               {{HCArchiveFormatKey, 26010}, {HCArchiveUsesPasswordKey, true},
                                {HCArchivePasswordKey, HCPasswordData(password)}}));
    const QStringList probe{"imageinfo", "-plist", "-stdinpass", path};
    // Any failure would not do: the wrong password must be reported as an authentication error.
    // The arguments are the same in both runs and only the standard input differs.
    EXPECT_TRUE(HCDmgToolRunner::run(probe, QByteArray("mockentry")).isAuthenticationError());
    const HCDmgRunResult opened = HCDmgToolRunner::run(probe, password.toUtf8());
    ASSERT_TRUE(opened.succeeded) << opened.reason().toStdString();
    // Output that is no property list gives an empty map, so the checks below fail instead of
    // reading a missing value.
    const QVariantMap info = opened.propertyList().value_or(QVariant()).toMap();
    EXPECT_EQ(info.value("Format").toString(), "UDBZ");
    EXPECT_TRUE(info.value("Properties").toMap().value("Encrypted").toBool());
}

TEST_F(DmgCreateTest, SettingsThatCannotBeWrittenAreRefusedAndLeaveNothing)
{
    const struct {
        const char* name;
        QString type;
        QVariantMap settings;
        QString reason;
    } cases[] = {
        {"encrypted without a password", HCDiskImageType,
         {{HCArchiveFormatKey, 26009}, {HCArchiveUsesPasswordKey, true}, {HCArchivePasswordKey, HCPasswordData("")}},
         "An encrypted image needs a password."},
        {"encrypted in segments", HCDiskImageType,
         {{HCArchiveFormatKey, 26009}, {HCVolumeSizeKey, qulonglong(1048576)}, {HCArchiveUsesPasswordKey, true},
          {HCArchivePasswordKey, HCPasswordData("pw")}},
         "Encrypted images cannot be written in segments here."},
        {"no file system", HCIsoDiskImageType, {{HCArchiveFileSystemsKey, QStringList{}}},
         "An image needs at least one file system."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        // Should the save succeed after all, the reason stays empty and the next check fails too.
        EXPECT_FALSE(createAndClose(work + "/refused.dmg", c.type, c.settings, false, &reason));
        EXPECT_EQ(reason, c.reason);
        // The cases share this path, so a file left by one would show up in the next.
        EXPECT_FALSE(QFileInfo::exists(work + "/refused.dmg"));
        EXPECT_TRUE(workingCopies().isEmpty());
        EXPECT_TRUE(attachments().isEmpty());
    }
}

}  // namespace
}  // namespace halcyon::test
