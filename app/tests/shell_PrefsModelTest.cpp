/*
 * Checks the life of the preference values in HCPrefsModel: defaults on an empty home, repairs
 * made when a model starts, storing and announcing by the setters, and reading of a damaged file.
 * A test prepares the file or the model, calls f.start() and compares getters, file text and
 * recorded notifications. NotificationRecorder has to exist before the action it observes, and
 * settle() empties it, so each call reports what came since the previous one. Where the file text
 * itself is read, synchronize() comes first.
 */
#include "shell_PrefsTestSupport.h"

#include "SUUpdater.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
// One row of the defaults table. The reader wraps its getter's result in a QVariant, so that
// getters of different types fit one loop; the key is used for the failure message and for the
// search in the file text.
struct Default {
    const char* key;
    std::function<QVariant(const HCPrefsModel&)> read;
    QVariant expected;
};
}  // namespace

TEST(HCPrefsModel, EveryKeyReadsItsDefaultOnACleanHomeAndNoDefaultIsWritten)
{
    PrefsFixture f;
    f.start();
    using M = HCPrefsModel;
    // Expected values carry the getter's own type, such as quint64(0) or 12.0f, so that the
    // QVariant comparison is between like types. The last check time and the background picture
    // are reduced to a bool, since what matters there is that no value is present.
    const Default table[] = {
        {"HCMainPrefsValidated", [](const M& m) { return QVariant(m.isMainPrefsValidated()); }, false},
        {"HCViewPrefsValidated", [](const M& m) { return QVariant(m.isViewPrefsValidated()); }, false},
        {"HCShowInvisibleFiles", [](const M& m) { return QVariant(m.showInvisibleFiles()); }, false},
        {"HCDefaultViewType", [](const M& m) { return QVariant(m.defaultViewType()); }, 27704},
        {"HCQuitOnClose", [](const M& m) { return QVariant(m.quitOnClose()); }, false},
        {"HCMDeleteAfterArchiving", [](const M& m) { return QVariant(m.deleteAfterArchiving()); }, false},
        {"HCMDeleteAfterExtracting", [](const M& m) { return QVariant(m.deleteAfterExtracting()); }, false},
        {"HCMIconsShown", [](const M& m) { return QVariant(m.menuIconsShown()); }, true},
        {"HCMBrowseMenuShown", [](const M& m) { return QVariant(m.browseMenuShown()); }, true},
        {"HCCreateNewArchiveOnLaunch", [](const M& m) { return QVariant(m.createNewArchiveOnLaunch()); }, true},
        {"HCOpenDMGAsReadOnly", [](const M& m) { return QVariant(m.openDMGAsReadOnly()); }, 30001},
        {"HCMArchiveMoreItemsType", [](const M& m) { return QVariant(m.archiveMoreItemsType()); }, 30002},
        {"HCMAskForArchiveName", [](const M& m) { return QVariant(m.askForArchiveName()); }, false},
        {"HCMExtensionHidden", [](const M& m) { return QVariant(m.hideExtension()); }, true},
        {"HCZipNewArchiveAsk", [](const M& m) { return QVariant(m.zipNewArchiveAsk()); }, 30000},
        {"HCZipArchiveComment", [](const M& m) { return QVariant(m.zipArchiveComment()); }, QString("")},
        {"HCZipVolumeSize", [](const M& m) { return QVariant(m.zipVolumeSize()); }, quint64(0)},
        {"HCDmgNewImageAsk", [](const M& m) { return QVariant(m.dmgNewArchiveAsk()); }, 30000},
        {"HCDmgFormat", [](const M& m) { return QVariant(m.dmgFormat()); }, 26009},
        {"HCDmgVolumeSize", [](const M& m) { return QVariant(m.dmgVolumeSize()); }, quint64(0)},
        {"HCDmgUsesPassword", [](const M& m) { return QVariant(m.dmgUsesPassword()); }, false},
        {"HCDmgPassword", [](const M& m) { return QVariant(m.dmgPassword()); }, QByteArray("")},
        {"HCIsoNewImageAsk", [](const M& m) { return QVariant(m.isoNewArchiveAsk()); }, 0},
        {"HCIsoFileSystems", [](const M& m) { return QVariant(m.isoFileSystems()); }, QStringList()},
        {"HCZipArchivingAsk", [](const M& m) { return QVariant(m.zipArchivingAsk()); }, 30000},
        {"HCZipCompressionLevel", [](const M& m) { return QVariant(m.zipCompressionLevel()); }, 6},
        {"HCZipComment", [](const M& m) { return QVariant(m.zipComment()); }, QString("")},
        {"HCZipUsesPassword", [](const M& m) { return QVariant(m.zipUsesPassword()); }, false},
        {"HCZipPassword", [](const M& m) { return QVariant(m.zipPassword()); }, QByteArray("")},
        {"HCZipEncryptionMethod", [](const M& m) { return QVariant(m.zipEncryptMethod()); }, 30007},
        {"HCZipPreserveMacContents", [](const M& m) { return QVariant(m.zipPreserveMacContents()); }, true},
        {"HCTarArchivingAsk", [](const M& m) { return QVariant(m.tarArchivingAsk()); }, 30000},
        {"HCTarGzipCompressionLevel", [](const M& m) { return QVariant(m.tarGzipCompressionLevel()); }, 6},
        {"HCTarBzipCompressionLevel", [](const M& m) { return QVariant(m.tarBzipCompressionLevel()); }, 6},
        {"HCTarUnixCompressionLevel", [](const M& m) { return QVariant(m.tarUnixCompressionLevel()); }, 5},
        {"HCTarPreserveMacContents", [](const M& m) { return QVariant(m.tarPreserveMacContents()); }, true},
        {"HCRecentLocations", [](const M& m) { return QVariant(m.recentLocations()); }, QStringList()},
        {"HCFavoriteLocations", [](const M& m) { return QVariant(m.favoriteLocations()); }, QStringList()},
        {"SUCheckAtStartup", [](const M& m) { return QVariant(m.checkUpdatesOnLaunch()); }, false},
        {"SUCheckUpdatesPeriodically", [](const M& m) { return QVariant(m.checkUpdatesPeriodically()); }, false},
        {"SUScheduledCheckInterval", [](const M& m) { return QVariant(m.checkUpdatesInterval()); }, 0},
        {"SULastCheckTime", [](const M& m) { return QVariant(m.lastCheckTime().isValid()); }, false},
        {"HCIconsAllWindowsAffected", [](const M& m) { return QVariant(m.isIconsAllWindowsAffected()); }, false},
        {"HCIconsIconSize", [](const M& m) { return QVariant(m.iconsIconSize()); }, QSizeF(48, 48)},
        {"HCIconsTextSize", [](const M& m) { return QVariant(m.iconsTextSize()); }, 12.0f},
        {"HCIconsLabelPosition", [](const M& m) { return QVariant(m.iconsLabelPosition()); }, 0},
        {"HCIconsBackgroundColourChoice", [](const M& m) { return QVariant(m.iconsBackgroundColourChoice()); }, 27013},
        {"HCIconsBackgroundColour", [](const M& m) { return QVariant(m.iconsBackgroundColour()); }, QColor(Qt::white)},
        {"HCIconsBackgroundPicture", [](const M& m) { return QVariant(m.iconsBackgroundPicture().isNull()); }, true},
        {"HCListAllWindowsAffected", [](const M& m) { return QVariant(m.isListAllWindowsAffected()); }, false},
        {"HCListIconShown", [](const M& m) { return QVariant(m.isListIconShown()); }, true},
        {"HCListIconSize", [](const M& m) { return QVariant(m.listIconSize()); }, QSizeF(16, 16)},
        {"HCListTextSize", [](const M& m) { return QVariant(m.listTextSize()); }, 12.0f},
        {"HCListAlternatingRows", [](const M& m) { return QVariant(m.isListAlternatingRows()); }, false},
        {"HCTableAllWindowsAffected", [](const M& m) { return QVariant(m.isTableAllWindowsAffected()); }, false},
        {"HCTableIconShown", [](const M& m) { return QVariant(m.isTableIconShown()); }, true},
        {"HCTableIconSize", [](const M& m) { return QVariant(m.tableIconSize()); }, QSizeF(16, 16)},
        {"HCTableTextSize", [](const M& m) { return QVariant(m.tableTextSize()); }, 12.0f},
        {"HCTableAlternatingRows", [](const M& m) { return QVariant(m.isTableAlternatingRows()); }, false},
        {"HCColumnTextSize", [](const M& m) { return QVariant(m.columnTextSize()); }, 12.0f},
        {"HCColumnIconSwown", [](const M& m) { return QVariant(m.isColumnIconShown()); }, true},
        {"HCColumnPreviewShown", [](const M& m) { return QVariant(m.isColumnPreviewShown()); }, true},
    };
    // Reading comes before the file check on purpose: a getter that stored the default it returns
    // would show up in the text below.
    for (const Default& d : table)
        EXPECT_EQ(d.read(*f.model), d.expected) << d.key;
    f.defaults->synchronize();
    // Only the three values stored at every start reach the file.
    const QByteArray text = f.fileText();
    for (const Default& d : table) {
        // The suffix selects the icons, list and table options, which the model resets at a start
        // and thereby stores.
        const bool storedAtStart = QByteArray(d.key).endsWith("AllWindowsAffected");
        // The equals sign ends the match at the end of the key, so a longer key that begins with
        // the same text does not count.
        EXPECT_EQ(text.contains(QByteArray(d.key) + "="), storedAtStart) << d.key;
    }
    // The column lists are not in the table, so their keys are searched for here; they too must
    // stay unwritten while the defaults are in use.
    for (const QString& key : {HCZipListColumnsKey, HCTarListColumnsKey, HCSitListColumnsKey, HCRarListColumnsKey,
                               HCDmgListColumnsKey})
        EXPECT_FALSE(text.contains(key.toLatin1())) << key.toStdString();
}

TEST(HCPrefsModel, EachStartResetsTheAllWindowsOptionsAndRepairsOldValues)
{
    PrefsFixture f;
    {
        // The inner block ends the life of this store before f.start() opens the same file with
        // its own.
        UserDefaults old(f.file);
        for (const QString& key : {HCIconsAllWindowsAffectedKey, HCListAllWindowsAffectedKey, HCTableAllWindowsAffectedKey})
            old.setBool(true, key);
        // Old numbers that the start must translate. The view type is the telling case: 24002
        // becomes 27702, not the default 27704, so it is mapped and not merely reset. The other
        // three old numbers end up at values that equal their defaults.
        old.setInteger(24002, HCDefaultViewTypeKey);
        old.setInteger(26047, HCMArchiveMoreItemsTypeKey);
        old.setInteger(26020, HCZipArchivingAskKey);
        // Already a current number, so the start must leave it alone and post nothing for it.
        old.setInteger(30000, HCTarArchivingAskKey);
        old.setInteger(26030, HCIconsBackgroundColourChoiceKey);
        old.setObject(QByteArray("obsolete"), HCZipListColumnsKey_Old);
        old.setObject(QByteArray("obsolete"), HCTarListColumnsKey_Old);
        old.setBool(true, HCViewPrefsValidatedKey);
        // The stored toolbar has a single item; the start appends the flexible space and the
        // search item after it and keeps the user's own entry in front.
        old.setObject(QVariantMap{{HCToolbarItemIdentifiersKey, QStringList{"Extract"}}}, HCMainToolbarConfigurationKey);
    }
    // Created before the start, because the repairs post their notifications while the model is
    // being built.
    NotificationRecorder recorder;
    f.start();
    EXPECT_FALSE(f.model->isIconsAllWindowsAffected());
    EXPECT_FALSE(f.model->isListAllWindowsAffected());
    EXPECT_FALSE(f.model->isTableAllWindowsAffected());
    EXPECT_EQ(f.model->defaultViewType(), 27702);
    EXPECT_EQ(f.model->archiveMoreItemsType(), 30002);
    EXPECT_EQ(f.model->zipArchivingAsk(), 30000);
    EXPECT_EQ(f.model->tarArchivingAsk(), 30000);  // already current
    EXPECT_EQ(f.model->iconsBackgroundColourChoice(), 27013);
    // Asks for a stored value and not for a reading, since a reading could not tell a removed key
    // from one that falls back to a default.
    EXPECT_FALSE(f.defaults->hasStoredValue(HCZipListColumnsKey_Old));
    EXPECT_FALSE(f.defaults->hasStoredValue(HCTarListColumnsKey_Old));
    // The flag was stored as true above, so the start itself clears it.
    EXPECT_FALSE(f.model->isViewPrefsValidated());
    const QStringList toolbar = f.defaults->dictionaryForKey(HCMainToolbarConfigurationKey)
                                    .value(HCToolbarItemIdentifiersKey).toStringList();
    EXPECT_EQ(toolbar, (QStringList{"Extract", "NSToolbarFlexibleSpaceItem", "HCMainToolbarSearchItem"}));
    // Three of the four translated values are announced, in this order. The background colour
    // choice is repaired silently, and so are the reset options, the removed column keys and the
    // toolbar.
    EXPECT_EQ(recorder.settle(), (QStringList{HCPrefsModelDefaultViewTypeChangedNotification,
                                              HCPrefsModelArchiveMoreItemsTypeChangedNotification,
                                              HCPrefsModelZipArchivingAskChangedNotification}));

    // A second start changes nothing more: the toolbar is patched once.
    f.start();
    EXPECT_EQ(f.defaults->dictionaryForKey(HCMainToolbarConfigurationKey).value(HCToolbarItemIdentifiersKey).toStringList().size(), 3);
    // The first start left current numbers in the store, so there is nothing to translate and
    // nothing to announce.
    EXPECT_EQ(recorder.settle(), QStringList());
}

TEST(HCPrefsModel, EverySetterStoresAndPostsOnceExceptTheQuietOnes)
{
    PrefsFixture f;
    f.start();
    NotificationRecorder recorder;
    HCPrefsModel& m = *f.model;
    m.setShowInvisibleFiles(true);
    m.setDefaultViewType(27703);
    m.setQuitOnClose(true);
    m.setDeleteAfterArchiving(true);
    m.setBrowseMenuShown(false);
    // The unsigned long long operand matters: 5 shifted by 30 is 5368709120, which does not fit in
    // 32 bits. It also checks that the size survives the file at full width.
    m.setZipVolumeSize(5ULL << 30);
    // Four bytes, with a NUL in the middle and one at the end; the explicit length keeps both, and
    // the read after the restart must return them.
    m.setDmgPassword(QByteArray("p\0w\0", 4));
    m.setIsoFileSystems({});
    m.setZipEncryptMethod(30010);
    m.setCheckUpdatesPeriodically(true);
    m.setCheckUpdatesInterval(86400);
    // This setter and the next three are the quiet ones: the two validated flags, the background
    // colour choice and the ZIP columns. That leaves fifteen notifications for nineteen calls.
    m.setMainPrefsValidated(true);
    m.setViewPrefsValidated(false);
    m.setIconsBackgroundColourChoice(27014);
    m.setZipListColumns({});
    m.setIconsIconSize({64, 32});
    m.setIconsBackgroundColour(QColor(10, 20, 30));
    m.setListIconShown(false);
    m.setColumnIconShown(false);
    // The names written as literals pin the exact text posted, odd spellings included, because
    // observers match on that text. The local prefix comes from the recorder and marks those
    // posted inside the process through NotificationCenter; the others travel through the
    // distributed centre.
    QStringList expected{
        HCPrefsModelShowInvisibleFilesChangedNotification,
        HCPrefsModelDefaultViewTypeChangedNotification,
        HCPrefsModelQuitOnCloseChangedNotification,
        "HCPerfsModelDeleteAfterArchivingChanged",
        "HCrefsModelBrowseMenuShownChanged",
        HCPrefsModelZipVolumeSizeChangedNotification,
        HCPrefsModelDmgPasswordChangedNotification,
        HCPrefsModelIsoFileSystemsChangedNotification,
        "HCPrefsModelZipEncryptMethodChangedNotification",
        "HCPrefsModelCheckUpdatePeriodicallyChanged",
        "HCPrefsModelCheckUpdatesintervalChanged",
        "local:HCPrefsModelIconsIconSizeChangedNotification",
        "local:HCPrefsModelIconsBackgroundColourChanged",
        "local:HCPrefsModelListIconShownChangedNotification",
        "local:HCPrefsModelColumnIconShownChanged",
    };
    QStringList seen = recorder.settle();
    // Distributed notifications arrive later than local ones, so the recorded order is not the
    // order of the calls. Sorting both lists removes that difference but keeps duplicates, so a
    // setter that posted twice would still fail.
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);

    // What was stored reads back in a later run, through the file.
    f.defaults->synchronize();
    f.start();
    EXPECT_EQ(f.model->zipVolumeSize(), 5ULL << 30);
    EXPECT_EQ(f.model->dmgPassword(), QByteArray("p\0w\0", 4));
    // The empty list set above reads back as these three names, whereas a clean home without the
    // key reads as an empty list.
    EXPECT_EQ(f.model->isoFileSystems(), (QStringList{"ISO9660", "UDF", "HFS+"}));
    EXPECT_EQ(f.model->iconsIconSize(), QSizeF(64, 32));
    EXPECT_EQ(f.model->iconsBackgroundColour(), QColor(10, 20, 30));
    EXPECT_EQ(f.model->iconsBackgroundColourChoice(), 27014);
    // A stored empty list is kept as such and does not fall back to the five default columns.
    EXPECT_TRUE(f.model->zipListColumns().isEmpty());
    EXPECT_FALSE(f.model->isColumnIconShown());
    // Pins the text form of a size in the file, width first, with quotes around it because of the
    // comma.
    EXPECT_TRUE(f.fileText().contains("HCIconsIconSize=\"{64, 32}\""));
}

TEST(HCPrefsModel, UpdateCheckerChangesAreRepostedForTheTwoKeysThatMatter)
{
    PrefsFixture f;
    f.start();
    NotificationRecorder recorder;
    // Posted without a sender, so the recorder, which accepts local notifications only from an
    // HCPrefsModel, does not record these four posts themselves. What it sees is the model's
    // answer: one for the startup check and one for the last check time, none for the interval or
    // the unknown key.
    for (const QString& key : {SUCheckAtStartupKey, SULastCheckTimeKey, SUScheduledCheckIntervalKey, QString("other")})
        NotificationCenter::defaultCenter().post(SUPrefsKeyChangedNotification, nullptr, {{"key", key}});
    EXPECT_EQ(recorder.settle(), (QStringList{HCPrefsModelCheckUpdatesOnLaunchChangedNotification,
                                              HCPrefsModelLastCheckTimeChangedNotification}));
}

TEST(HCPrefsModel, BrokenOrMistypedValuesReadAsDefaultsAndOtherValuesSurvive)
{
    PrefsFixture f;
    // QFile creates a file but not its directories, and no store has been opened yet that might
    // have done so.
    QDir().mkpath(f.home.configHome() + "/Halcyon");
    {
        QFile file(f.file);
        // Without the file the test would run on defaults, and the checks for mistyped values
        // would pass for the wrong reason.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Good values stand before and after the unreadable line, so 9 and 3 show that reading
        // goes on past it. The entries between them have the wrong type for their key: a word for
        // a number, for a bool and for a size, and plain text for a byte array.
        file.write("[General]\nHCZipCompressionLevel=9\nHCDefaultViewType=list\n\x01\x02 not a line\n"
                   "HCQuitOnClose=sometimes\nHCIconsIconSize=big\nHCIconsBackgroundColour=@ByteArray(junk)\n"
                   "HCZipPassword=plain text\nHCTarUnixCompressionLevel=3\n");
    }
    f.start();
    EXPECT_EQ(f.model->zipCompressionLevel(), 9);
    EXPECT_EQ(f.model->tarUnixCompressionLevel(), 3);
    EXPECT_EQ(f.model->defaultViewType(), 27704);
    EXPECT_FALSE(f.model->quitOnClose());
    EXPECT_EQ(f.model->iconsIconSize(), QSizeF(48, 48));
    EXPECT_EQ(f.model->iconsBackgroundColour(), QColor(Qt::white));
    // Text that is not in byte array form is not taken over as a password; the default, an empty
    // array, is returned.
    EXPECT_EQ(f.model->zipPassword(), QByteArray(""));
    // Makes the store write the file again, so the restart below shows that the good values
    // outlive a rewrite after damage.
    f.model->setShowInvisibleFiles(true);
    f.start();
    EXPECT_EQ(f.model->zipCompressionLevel(), 9);
    EXPECT_EQ(f.model->tarUnixCompressionLevel(), 3);
    EXPECT_TRUE(f.model->showInvisibleFiles());
    // The damaged file must leave a counterpart with this suffix beside the preference file.
    EXPECT_TRUE(QFile::exists(f.file + ".corrupt"));
}
