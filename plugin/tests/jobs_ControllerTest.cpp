// The plug-in's preferences, settings dialogs, notice, icon cache and
// installed check.
#include "TestSupport.h"
#include "jobs_Support.h"

#include "DistributedNotificationCenter.h"
#include "HCDocument.h"
#include "HCMPrefsWinController.h"
#include "SupportFolder.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QProcess>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace plugintest;


// Exercises the plug-in's stored settings and its controller's windows, each case setting up a
// home or fixture of its own. Values go in through a seeded settings file, a setter in this
// process or a second one, or widgets driven as a user would, and are read back from the model,
// the file or the widgets. Files on disk must be in place before the model or controller that
// meets them is constructed, because construction is what repairs settings and clears scratch
// files. The settings dialogs hold up their caller, so checks on them are queued before they open.
TEST(PlugInPreferences, AFreshDomainGetsEveryDefaultStoredAndDamagedValuesRepaired)
{
    halcyon::test::IsolatedHome home;
    const QString file = home.configHome() + "/Halcyon/com.vantor.Halcyon.conf";
    {
        QDir().mkpath(home.configHome() + "/Halcyon");
        // Lives in a block of its own because QSettings writes pending values out when destroyed;
        // the damaged values must be on disk before UserDefaults opens the file.
        QSettings seed(file, QSettings::IniFormat);
        seed.setValue("HCMIconsShown", QStringList{"not", "a", "bool"});
        seed.setValue("HCDefaultViewType", "garbage");
        seed.setValue("HCZipArchivingAsk", 26020);  // an old tag
    }
    UserDefaults defaults(file);
    HCPrefsModel model(defaults, HCPrefsModel::Mode::PlugIn);
    // A separate reader of the same file, so the loop shows that the defaults were really written
    // and not merely answered by the model as fallbacks.
    QSettings stored(file, QSettings::IniFormat);
    for (const auto& [key, value] : HCPrefsModel::plugInDefaults())
        EXPECT_TRUE(stored.contains(key)) << key.toStdString();
    EXPECT_TRUE(model.menuIconsShown());
    // Repaired to its default, not renumbered from 0 into another bad tag.
    EXPECT_EQ(model.defaultViewType(), 27704);
    // The seeded 26020 is a well-formed number, unlike "garbage" above, yet it is replaced too: a
    // value must be one the setting accepts, not just of the right type.
    EXPECT_EQ(model.zipArchivingAsk(), 30000);
    EXPECT_EQ(model.isoFileSystems(), QStringList({"ISO9660", "UDF", "HFS+"}));
    EXPECT_EQ(model.isoNewArchiveAsk(), 30000);
    // In plug-in mode the model must leave these two keys out of the file.
    EXPECT_FALSE(stored.contains("HCIconsIconSize"));
    EXPECT_FALSE(stored.contains("SUCheckAtStartup"));

    // By document type.
    EXPECT_EQ(model.compressionLevelForDocumentType("TAR Archive"), 0);
    EXPECT_EQ(model.compressionLevelForDocumentType("UNIX Compressed File"), 5);
    // This type answers 0 although isoNewArchiveAsk is 30000 above, so the lookup by type does not
    // give it the ISO setting.
    EXPECT_EQ(model.newArchiveAskForDocumentType("DVD/CD-R Master Image"), 0);
    EXPECT_EQ(model.archivingAskForDocumentType("Java Archive"), 30000);
    EXPECT_EQ(model.fileSystemsForDocumentType("ISO Disk Image").size(), 3);
    EXPECT_EQ(model.encryptMethodForDocumentType("ZIP Archive"), 30007);
    EXPECT_TRUE(model.preserveMacContentsForDocumentType("GZIP Compressed File"));
    EXPECT_FALSE(model.preserveMacContentsForDocumentType("Disk Image"));
}

#ifdef HALCYON_PREFS_PEER
// Runs the model here against a second process with a notification bus between them, which is why
// the case is skipped without one. The peer prints a line for each change it reports, and those
// lines are the evidence.
TEST(PlugInPreferences, ASetterInThePlugInReachesTheApplicationAndBack)
{
    if (!DistributedNotificationCenter::defaultCenter().isDistributing())
        GTEST_SKIP() << "no session bus";
    halcyon::test::IsolatedHome home;
    UserDefaults defaults(home.configHome() + "/Halcyon/com.vantor.Halcyon.conf");
    HCPrefsModel model(defaults, HCPrefsModel::Mode::PlugIn);
    QProcess peer;
    peer.start(HALCYON_PREFS_PEER, QStringList());
    ASSERT_TRUE(peer.waitForStarted());
    // Pumps this process's events between short reads, so that notifications can come in while it
    // waits. The text seen is dropped on return: output that arrives in the same read as the
    // awaited line is lost to the next call, so each step is triggered only after the previous
    // line was seen.
    auto waitForLine = [&peer](const QByteArray& line) {
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < halcyon::test::kHangMs) {
            QApplication::processEvents();
            peer.waitForReadyRead(50);
            seen += peer.readAllStandardOutput();
            if (seen.contains(line))
                return true;
        }
        ADD_FAILURE() << seen.toStdString();
        return false;
    };
    ASSERT_TRUE(waitForLine("ready"));
    model.setShowInvisibleFiles(true);
    EXPECT_TRUE(waitForLine("HCPrefsModelShowInvisibleFilesChanged true"));
    peer.write("set\n");
    EXPECT_TRUE(waitForLine("HCPrefsModelZipCompressionLevelChanged 3"));
    EXPECT_EQ(model.zipCompressionLevel(), 3);
    // Gives the peer time to exit by itself; destroying a QProcess that still runs kills the
    // process.
    peer.waitForFinished(5000);
}
#endif

TEST(PlugInController, SettingsDialogsFollowTheirRules)
{
    Fixture f;
    HCMCocoaController& c = *f.controller;
    bool looked = false;
    // Queued before the dialog opens, since the show call returns only once the dialog is closed;
    // the timer fires in the dialog's own event loop. The closure has to end by clicking OK, and
    // `looked` proves that it ran at all.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(c.archiveParamsWindow()->isVisible());
        EXPECT_EQ(c.archiveParamsWindow()->height(), 170);
        // With all three file systems off there is nothing to confirm; ticking any one, here UDF,
        // is enough to enable OK again.
        c.isoISOCheckbox()->setChecked(false);
        c.isoUDFCheckbox()->setChecked(false);
        c.isoHFSCheckbox()->setChecked(false);
        EXPECT_FALSE(c.archiveParamsOkButton()->isEnabled());
        c.isoUDFCheckbox()->setChecked(true);
        EXPECT_TRUE(c.archiveParamsOkButton()->isEnabled());
        looked = true;
        c.archiveParamsOkButton()->click();
    });
    c.showArchiveParamWindowForType("ISO Disk Image");
    EXPECT_TRUE(looked);

    looked = false;
    QTimer::singleShot(0, [&] {
        // TAR has level 0 and nothing to adjust, so the slider is shown disabled.
        EXPECT_FALSE(c.compressionLevelSlider()->isEnabled());
        looked = true;
        c.fileParamsOkButton()->click();
    });
    c.showFileParamWindowForType("TAR Archive");
    EXPECT_TRUE(looked);

    looked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(c.compressionLevelSlider()->maximum(), 8);
        looked = true;
        c.fileParamsOkButton()->click();
    });
    c.showFileParamWindowForType("UNIX Compressed File");
    EXPECT_TRUE(looked);

    looked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(c.fileParamsWindow()->height(), 416);
        c.passwordCheckbox()->setChecked(true);
        // Encryption with an empty password, or two that differ, cannot be confirmed.
        EXPECT_FALSE(c.fileParamsOkButton()->isEnabled());
        c.passwordTextField()->setText("abc");
        EXPECT_TRUE(c.passConfirmErrTextField()->isVisibleTo(c.fileParamsWindow()));
        EXPECT_FALSE(c.fileParamsOkButton()->isEnabled());
        c.passConfirmTextField()->setText("abc");
        EXPECT_FALSE(c.passConfirmErrTextField()->isVisibleTo(c.fileParamsWindow()));
        EXPECT_TRUE(c.fileParamsOkButton()->isEnabled());
        // Changing the first field after the two matched must bring the mismatch back, so the
        // comparison follows edits to either field.
        c.passwordTextField()->setText("abcd");
        EXPECT_TRUE(c.passConfirmErrTextField()->isVisibleTo(c.fileParamsWindow()));
        // A character outside ASCII is refused and marked.
        c.passwordTextField()->insert(QString::fromUtf8("é"));
        // The refused character leaves "abcd" untouched rather than clearing or shortening it.
        EXPECT_EQ(c.passwordTextField()->text(), "abcd");
        EXPECT_TRUE(c.passErrorTextField()->isVisibleTo(c.fileParamsWindow()));
        // Makes the two fields equal again. Clicking a disabled button does nothing, so without
        // this the click below would leave the dialog open and the test hanging.
        c.passConfirmTextField()->setText("abcd");
        if (!qEnvironmentVariableIsEmpty("HALCYON_SCREENSHOT_DIR"))
            c.fileParamsWindow()->grab().save(qEnvironmentVariable("HALCYON_SCREENSHOT_DIR") + "/archiving-settings.png");
        looked = true;
        c.fileParamsOkButton()->click();
    });
    c.showFileParamWindowForType("ZIP Archive");
    EXPECT_TRUE(looked);

    looked = false;
    QTimer::singleShot(0, [&] {
        c.zipVolumeSizeTextField()->setText("2");
        // Selects by position and checks by tag: the third entry must carry the GB tag.
        c.zipVolumeSizeButton()->setCurrentIndex(2);
        EXPECT_EQ(HCMCocoaController::selectedTag(c.zipVolumeSizeButton()), HCMUnitGBTag);
        if (!qEnvironmentVariableIsEmpty("HALCYON_SCREENSHOT_DIR"))
            c.archiveParamsWindow()->grab().save(qEnvironmentVariable("HALCYON_SCREENSHOT_DIR") + "/new-archive-settings.png");
        looked = true;
        c.archiveParamsOkButton()->click();
    });
    c.showArchiveParamWindowForType("ZIP Archive");
    EXPECT_TRUE(looked);
}

TEST(PlugInController, LocationNoticeIconCacheScratchFolderAndInstalledCheck)
{
    halcyon::test::IsolatedHome home;
    // A leftover scratch file from an earlier run.
    writeBytes(SupportFolder::temporaryFolder("tempCM") + "/leftover", "x");
    const QString applications = home.path() + "/data/applications";
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    writeBytes(applications + "/halcyon.desktop", "[Desktop Entry]\nType=Application\nName=Halcyon\nExec=/bin/true %F\n");
    FreshDefaults defaults;
    {
        HCMCocoaController controller;
        // Constructing the controller empties the scratch folder, but the folder itself must exist
        // afterwards.
        EXPECT_FALSE(QFileInfo::exists(SupportFolder::temporaryFolder("tempCM") + "/leftover"));
        EXPECT_TRUE(QFileInfo(SupportFolder::temporaryFolder("tempCM")).isDir());

        controller.showLocationNotice();
        ASSERT_TRUE(controller.alertWindow());
        EXPECT_TRUE(controller.alertWindow()->isVisible());
        EXPECT_EQ(controller.alertWindow()->size(), QSize(420, 126));
        const QList<QLabel*> labels = controller.alertWindow()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == "Selected extraction destination either does not exist or is not a folder.";
        }));

        const QImage locked = controller.iconForType("pdfLocked");
        EXPECT_EQ(locked.width(), 16);
        EXPECT_FALSE(controller.iconForType("pdf").isNull());
        controller.saveIcons();
        EXPECT_TRUE(QFileInfo(SupportFolder::path() + "/CMIconsList").size() > 0);

        EXPECT_TRUE(HCMCocoaController::findInstalledApplication());
        // Polled with events running, because the controller may learn the answer later than the
        // direct search above, which replies at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.isAppInstalled(); }, halcyon::test::kHangMs));
    }
    // The entry is still there, but its Exec names a program that does not exist; a desktop entry
    // alone does not count as installed.
    writeBytes(applications + "/halcyon.desktop", "[Desktop Entry]\nType=Application\nName=Halcyon\nExec=/nonexistent/halcyon\n");
    EXPECT_FALSE(HCMCocoaController::findInstalledApplication());
    // A damaged index starts an empty cache instead of reading wild ranges.
    writeBytes(SupportFolder::path() + "/CMIconsList", QByteArray(64, '\xff'));
    {
        // A new controller, made after the first is gone and the index overwritten, so the icon
        // cannot come from the first one's memory.
        HCMCocoaController controller;
        EXPECT_EQ(controller.iconForType("txt").width(), 16);
    }
    // The environment is shared by the whole process, so the variable must not outlive this case.
    qunsetenv("XDG_DATA_HOME");
}

TEST(PlugInController, PreferencesWindowFloatsAndReopensAsItWasClosed)
{
    Fixture f;
    f.controller->showPreferencesWindow();
    hcm::HCPrefsWinController* prefs = f.controller->prefsWinController();
    ASSERT_TRUE(prefs);
    QDialog* window = prefs->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // The leading :: picks the global class for the pane names; the controller under test is its
    // namesake in hcm.
    EXPECT_EQ(prefs->selectedPane(), ::HCPrefsWinController::GeneralPane);
    ASSERT_TRUE(prefs->refreshIconsButton());
    prefs->showTabWithIndex(::HCPrefsWinController::ArchivingPane);
    window->move(40, 50);
    window->close();
    // `prefs` and `window` were taken before the close and are used again below, so closing must
    // hide the window, not delete it, and reopening must show the same one.
    f.controller->showPreferencesWindow();
    EXPECT_EQ(prefs->selectedPane(), ::HCPrefsWinController::ArchivingPane);
    EXPECT_EQ(window->pos(), QPoint(40, 50));
    window->close();
}
