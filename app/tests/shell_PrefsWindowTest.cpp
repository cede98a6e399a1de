// The preferences window's own rules: volume sizes, passwords, file
// systems, tar levels, favourites and pane heights.
#include "TestSupport.h"
#include "shell_PrefsTestSupport.h"

#include "Application.h"
#include "HCAboutBoxController.h"
#include "HCDocController.h"
#include "HCDocument.h"
#include "HCFavoritesListModel.h"
#include "HCPrefsWinController.h"
#include "SUUpdater.h"
#include "VAToolbarItem.h"
#include "ui_HCPrefsWindow.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QKeyEvent>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh window on a fresh model. The controller is declared after the
// preferences it works on, so it is destroyed before them. A change to the model shows in the
// window only once its notification has come back, which is why the tests call settle() between
// setting a value and looking at a control.
struct PrefsWindowFixture : ::testing::Test {
    PrefsFixture f;
    std::unique_ptr<HCPrefsWinController> controller;
    // Borrowed from the controller and valid as long as that lives.
    Ui::HCPrefsWindow* ui = nullptr;
    NotificationRecorder recorder;

    void SetUp() override
    {
        // Comes first, because the controller is built on the model this makes ready.
        f.start();
        controller = std::make_unique<HCPrefsWinController>(f.model.get());
        controller->showWindow();
        ui = controller->ui();
    }
    // Lets every change notification posted so far come back.
    void settle() { recorder.settle(); }
    // Emits activated by hand, since setCurrentIndex alone does not; a tag that is not in the box
    // would give index -1 and clear the selection.
    void choose(QComboBox* box, int tag)
    {
        const int index = box->findData(tag);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Asking twice for one name is fine: mkpath succeeds on an existing folder and the path is the
    // same, so tests call this again to name a folder they made earlier.
    QString folder(const QString& name)
    {
        const QString path = f.home.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }
};

}  // namespace

TEST_F(PrefsWindowFixture, VolumeSizesAreStoredIn64BitsAndShownInTheirExactUnit)
{
    struct Shown {
        quint64 stored;
        QString text;
        int unit;
    };
    // The largest unit that divides the size exactly is shown: 3 << 29 is 1.5 gigabytes and
    // becomes 1536 megabytes, 3 << 30 becomes 3 gigabytes. A size that is no whole number of
    // kilobytes is rounded down in kilobytes, so 1000 shows as 0 and 5121 as 5.
    const Shown shown[] = {
        {700ull << 20, "700", 26951}, {3ull << 29, "1536", 26951}, {3ull << 30, "3", 26952},
        {1000, "0", 26950},           {5 * 1024 + 1, "5", 26950},  {1ull << 50, "1048576", 26952},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.stored);
        f.model->setZipVolumeSize(s.stored);
        settle();
        EXPECT_EQ(ui->zipVolumeSizeTextField->text(), s.text);
        EXPECT_EQ(ui->zipVolumeSizeButton->currentData().toInt(), s.unit);
    }
    // Zero means no size and leaves the field empty, unlike the 1000 bytes above, which show as
    // "0".
    f.model->setZipVolumeSize(0);
    settle();
    EXPECT_EQ(ui->zipVolumeSizeTextField->text(), "");

    // Typed: digits only; 700 in megabytes; a size past 64 bits is refused.
    choose(ui->zipVolumeSizeButton, 26951);
    QTest::keyClicks(ui->zipVolumeSizeTextField, "7x0-0");
    EXPECT_EQ(ui->zipVolumeSizeTextField->text(), "700");
    EXPECT_EQ(f.model->zipVolumeSize(), 700ull << 20);
    // The notification of the typed change comes back to the window too; it must not alter what
    // the user has typed.
    settle();
    EXPECT_EQ(ui->zipVolumeSizeTextField->text(), "700");
    ui->zipVolumeSizeTextField->clear();
    QTest::keyClicks(ui->zipVolumeSizeTextField, "17179869184");  // 2^34 megabytes fits
    EXPECT_EQ(f.model->zipVolumeSize(), 1ull << 54);
    // 2^34 * 2^30 is 2^64, one more than 64 bits hold. The choice is undone: the box returns to
    // megabytes and the stored size stays.
    choose(ui->zipVolumeSizeButton, 26952);  // 2^34 gigabytes would not
    EXPECT_EQ(ui->zipVolumeSizeButton->currentData().toInt(), 26951);
    EXPECT_EQ(f.model->zipVolumeSize(), 1ull << 54);
    // The digits go behind 17179869184. Unsigned 64 bits hold fewer than 2^44 = 17592186044416
    // megabytes, so 17179869184999 would still fit, but a fourth 9 would not. The checks ask for
    // fewer than all fifteen digits and for a stored size that matches the text kept.
    QTest::keyClicks(ui->zipVolumeSizeTextField, "9999");
    const QString kept = ui->zipVolumeSizeTextField->text();
    EXPECT_LT(kept.size(), QString("171798691849999").size()) << "the digit that would overflow is refused";
    EXPECT_EQ(f.model->zipVolumeSize(), kept.toULongLong() << 20);
    // 2^31 gigabytes are 2^61 bytes and fit, though the count itself is past a signed 32-bit
    // number; 2^40 gigabytes would be 2^70 bytes, and the answer is nullopt.
    EXPECT_EQ(HCPrefsWinController::volumeSize(2147483648ull, 26952), 2147483648ull << 30);
    EXPECT_EQ(HCPrefsWinController::volumeSize(1ull << 40, 26952), std::nullopt);
}

TEST_F(PrefsWindowFixture, PasswordsAreKeptOnlyWhileTheConfirmationAgrees)
{
    // The password fields are enabled by this setting, and a disabled field would ignore the typed
    // keys.
    f.model->setZipUsesPassword(true);
    settle();
    ASSERT_TRUE(ui->zipPasswordTextField->isEnabled());
    QTest::keyClicks(ui->zipPasswordTextField, "abc");
    // isHidden tells whether the notice itself was hidden. isVisible would also be false when
    // merely the pane around it is not showing.
    EXPECT_FALSE(ui->zipPassConfirmErrTextField->isHidden());
    EXPECT_TRUE(HCPasswordFromData(f.model->zipPassword()).isEmpty());
    QTest::keyClicks(ui->zipPassConfirmTextField, "abc");
    EXPECT_TRUE(ui->zipPassConfirmErrTextField->isHidden());
    EXPECT_EQ(HCPasswordFromData(f.model->zipPassword()), "abc");

    // A ZIP password takes characters 0 to 127 only; the notice says so.
    EXPECT_TRUE(ui->zipPassErrorTextField->isHidden());
    // Made by hand so that the event carries exactly this text; its character is 233, above the
    // limit of 127. sendEvent delivers it before returning, so the result can be checked at once.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(ui->zipPasswordTextField, &accented);
    EXPECT_EQ(ui->zipPasswordTextField->text(), "abc");
    EXPECT_FALSE(ui->zipPassErrorTextField->isHidden());
    // Character 126 is within the range, and an accepted key takes the notice away. The password
    // is now "abc~" against a confirmation of "abc", so the other notice comes back.
    QTest::keyClicks(ui->zipPasswordTextField, "~");
    EXPECT_TRUE(ui->zipPassErrorTextField->isHidden());
    EXPECT_EQ(ui->zipPasswordTextField->text(), "abc~");
    EXPECT_FALSE(ui->zipPassConfirmErrTextField->isHidden());

    // The ask setting disables everything under it, the fields included.
    ui->zipArchivingAskMatrix->button(30001)->click();
    settle();
    // The password setting is still on, so the password fields are disabled here by the ask
    // setting alone.
    for (QWidget* w : std::initializer_list<QWidget*>{ui->zipCompressionLevelSlider, ui->zipCommentTextField,
                                                       ui->zipPasswordCheckbox, ui->zipPreserveMacCheckbox,
                                                       ui->zipPasswordTextField, ui->zipPassConfirmTextField,
                                                       ui->zipEncryptMethodButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(PrefsWindowFixture, SwitchingOffTheLastFileSystemKeepsAllThree)
{
    // With this value the file system boxes are enabled; click() does nothing on a disabled one.
    f.model->setIsoNewArchiveAsk(30000);
    f.model->setIsoFileSystems({"UDF"});
    settle();
    ASSERT_TRUE(ui->isoUDFCheckbox->isChecked());
    ASSERT_TRUE(ui->isoFSConfirmTextField->isHidden());
    // UDF is the only one on, so this click would leave an empty list. The model gets all three at
    // once, and the boxes catch up after settle().
    ui->isoUDFCheckbox->click();
    EXPECT_FALSE(ui->isoFSConfirmTextField->isHidden());
    EXPECT_EQ(f.model->isoFileSystems(), QStringList({"ISO9660", "UDF", "HFS+"}));
    settle();
    EXPECT_TRUE(ui->isoISOCheckbox->isChecked() && ui->isoUDFCheckbox->isChecked() && ui->isoHFSCheckbox->isChecked());
    // Two remain after this click, so the list is kept as it is and the notice goes away.
    ui->isoHFSCheckbox->click();
    EXPECT_TRUE(ui->isoFSConfirmTextField->isHidden());
    EXPECT_EQ(f.model->isoFileSystems(), QStringList({"ISO9660", "UDF"}));
}

TEST_F(PrefsWindowFixture, TheTarSliderEditsTheLevelOfTheChosenMethod)
{
    // Three different levels, so that showing or changing the wrong method's level cannot go
    // unnoticed.
    f.model->setTarGzipCompressionLevel(3);
    f.model->setTarBzipCompressionLevel(4);
    f.model->setTarUnixCompressionLevel(5);
    settle();
    struct Case {
        int method;
        int level;
        int maximum;
    };
    // The maximum depends on the method as well: 8 for 26004, 9 for the other two. The slider
    // follows the choice directly, without settle().
    for (const Case& c : {Case{26002, 3, 9}, Case{26003, 4, 9}, Case{26004, 5, 8}}) {
        choose(ui->tarCompressionMethodButton, c.method);
        EXPECT_EQ(ui->tarCompressionLevelSlider->value(), c.level) << c.method;
        EXPECT_EQ(ui->tarCompressionLevelSlider->maximum(), c.maximum) << c.method;
        EXPECT_EQ(ui->tarCompressionLevelTextField->text(), QString::number(c.level));
    }
    // The loop ended on 26004, so this sets that method's level, to its maximum; the other two
    // must keep theirs.
    ui->tarCompressionLevelSlider->setValue(8);
    EXPECT_EQ(f.model->tarUnixCompressionLevel(), 8);
    EXPECT_EQ(f.model->tarGzipCompressionLevel(), 3);
    EXPECT_EQ(f.model->tarBzipCompressionLevel(), 4);
}

TEST_F(PrefsWindowFixture, FavouritesStopAtTwentyAndMoveAsOneBlock)
{
    QStringList nineteen;
    for (int i = 0; i < 19; ++i)
        nineteen << folder(QString("f%1").arg(i));
    f.model->setFavoriteLocations(nineteen);
    settle();
    ASSERT_EQ(controller->favorites().size(), 19);

    // One place is free, so of the three folders the first is taken, at the end, and the other two
    // are left out.
    controller->insertFavorites({folder("new1"), folder("new2"), folder("new3")}, 19);
    EXPECT_EQ(controller->favorites().size(), 20);
    EXPECT_EQ(controller->favorites().last(), folder("new1"));
    EXPECT_EQ(f.model->favoriteLocations().size(), 20);
    EXPECT_EQ(controller->infoSheet(), nullptr) << "the notice waits for the window to become key";
    // Tells the window that it became active, without relying on a window system to give it the
    // focus.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(controller->window(), &activate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->infoSheet() != nullptr; }, halcyon::test::kHangMs));
    EXPECT_EQ(controller->infoSheet()->informativeText(),
              "Halcyon can save only up to 20 favorite locations for extraction. Not all selected locations are added.");
    controller->infoSheet()->accept();
    // The sheet has to be gone before the next step, or the check there could find this old one
    // instead of a new one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->infoSheet() == nullptr; }, halcyon::test::kHangMs));

    // With twenty the add button tells at once and opens no panel.
    controller->addFavorite();
    ASSERT_NE(controller->infoSheet(), nullptr);
    EXPECT_EQ(controller->infoSheet()->text(), "The favorite location cannot be added.");
    EXPECT_EQ(controller->infoSheet()->informativeText(),
              "Halcyon can save only up to 20 favorite locations for extraction.");
    EXPECT_EQ(controller->window()->findChild<QFileDialog*>(), nullptr);
    controller->infoSheet()->accept();

    // Six: the first two dragged to just above the sixth.
    QStringList six;
    for (int i = 1; i <= 6; ++i)
        six << folder(QString("s%1").arg(i));
    f.model->setFavoriteLocations(six);
    settle();
    HCFavoritesListModel* model = controller->favoritesModel();
    // mimeData hands a new object to its caller, which has to delete it.
    std::unique_ptr<QMimeData> rows(model->mimeData({model->index(0), model->index(1)}));
    // Row 5 is counted before the dragged rows are taken out. s1 and s2 go in front of s6 and end
    // up at indexes 3 and 4: s3, s4, s5, s1, s2, s6.
    model->dropMimeData(rows.get(), Qt::MoveAction, 5, 0, {});
    EXPECT_EQ(f.model->favoriteLocations(), QStringList({six[2], six[3], six[4], six[0], six[1], six[5]}));

    // A folder dropped onto a row goes above the next one; a file alone is refused.
    QMimeData dropped;
    // A folder and a file together: the drop is accepted, the folder is added and the file left
    // out, which makes seven entries.
    dropped.setUrls({QUrl::fromLocalFile(folder("dropped")), QUrl::fromLocalFile(f.file)});
    ASSERT_TRUE(model->dropMimeData(&dropped, Qt::CopyAction, -1, 0, model->index(1)));
    EXPECT_EQ(f.model->favoriteLocations().value(2), folder("dropped"));
    QMimeData fileOnly;
    fileOnly.setUrls({QUrl::fromLocalFile(f.file)});
    EXPECT_FALSE(model->canDropMimeData(&fileOnly, Qt::CopyAction, 0, 0, {}));
    EXPECT_EQ(f.model->favoriteLocations().size(), 7);

    // Deleting the selected rows.
    ui->favoritesTableView->selectionModel()->select(model->index(0), QItemSelectionModel::Select);
    // The list is s3, s4, dropped, s5, s1, s2, s6, and rows 0 and 2 are selected. Taking out row 0
    // moves the others up, so a row 2 looked up afterwards would be s5; the last check makes sure
    // that "dropped" is what went.
    ui->favoritesTableView->selectionModel()->select(model->index(2), QItemSelectionModel::Select);
    EXPECT_TRUE(ui->deleteFavoriteButton->isEnabled());
    controller->deleteFavorite();
    EXPECT_EQ(f.model->favoriteLocations().size(), 5);
    EXPECT_FALSE(f.model->favoriteLocations().contains(folder("dropped")));
}

TEST_F(PrefsWindowFixture, EachPaneTakesItsOwnHeightAndKeepsItsLastSubTab)
{
    QDialog* window = controller->window();
    QList<int> tabsShown;
    // Notes the pages in the order they are shown. A switch goes first to the page at index
    // PaneCount and from there to the pane asked for.
    QObject::connect(ui->mainTabView, &QStackedWidget::currentChanged, [&](int index) { tabsShown << index; });
    // The window may grow and shrink at its lower edge only; its top has to stay here through all
    // the switches.
    const int top = window->geometry().top();

    controller->showTabWithIndex(HCPrefsWinController::NewArchivePane);
    EXPECT_EQ(tabsShown, QList<int>({HCPrefsWinController::PaneCount, HCPrefsWinController::NewArchivePane}));
    EXPECT_EQ(window->windowTitle(), "Preferences - New Archive");
    ui->newArchiveAPPCMTabView->setCurrentIndex(0);
    const int small = controller->paneHeight(HCPrefsWinController::NewArchivePane);
    // The second sub-tab needs over 100 pixels more than the first, and the pane's height follows
    // the one in front. It is left in front, so the same height is expected when the pane is shown
    // again.
    ui->newArchiveAPPCMTabView->setCurrentIndex(1);
    const int large = controller->paneHeight(HCPrefsWinController::NewArchivePane);
    EXPECT_GT(large, small + 100);
    EXPECT_GT(window->height(), large);
    EXPECT_EQ(window->geometry().top(), top);

    controller->showTabWithIndex(HCPrefsWinController::GeneralPane);
    EXPECT_EQ(window->windowTitle(), "Preferences - General");
    EXPECT_LT(window->height(), large);
    controller->showTabWithIndex(HCPrefsWinController::NewArchivePane);
    EXPECT_EQ(controller->paneHeight(HCPrefsWinController::NewArchivePane), large);
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_TRUE(controller->toolbar()->items().at(HCPrefsWinController::NewArchivePane)->isChecked());
}

TEST_F(PrefsWindowFixture, TheUpdatePaneKeepsItsSettingsAndDrivesTheChecker)
{
    SUUpdater updater(*f.defaults);
    controller->setUpdater(&updater);
    auto settleAll = [&] {
        // One round brings back the notifications posted so far, and handling those can post
        // further ones, so several rounds are run.
        for (int round = 0; round < 4; ++round)
            settle();
    };
    settleAll();
    controller->showTabWithIndex(HCPrefsWinController::UpdatePane);
    EXPECT_EQ(controller->window()->windowTitle(), "Preferences - Update");
    EXPECT_TRUE(ui->updateSourceTextField->text().startsWith("No update source is configured"));
    EXPECT_EQ(ui->lastCheckTextField->text(), "Last checked on: never.");
    EXPECT_FALSE(ui->checkUpdatesIntervalButton->isEnabled());
    QStringList tags;
    for (int i = 0; i < ui->checkUpdatesIntervalButton->count(); ++i)
        tags << ui->checkUpdatesIntervalButton->itemData(i).toString();
    EXPECT_EQ(tags, (QStringList{"30004", "30005", "30006"}));

    // At start, then on schedule: each switches the other off.
    ui->checkUpdatesOnLaunchCheckbox->click();
    settleAll();
    EXPECT_TRUE(f.model->checkUpdatesOnLaunch());
    // Switching on the schedule has to clear the check at start, in the model and in its checkbox,
    // enable the interval menu and give the checker its interval: 86400 seconds, one day.
    ui->checkUpdatesPeriodicallyCheckbox->click();
    settleAll();
    EXPECT_TRUE(f.model->checkUpdatesPeriodically());
    EXPECT_FALSE(f.model->checkUpdatesOnLaunch());
    EXPECT_FALSE(ui->checkUpdatesOnLaunchCheckbox->isChecked());
    EXPECT_TRUE(ui->checkUpdatesIntervalButton->isEnabled());
    EXPECT_EQ(f.model->checkUpdatesInterval(), 86400) << "the interval of the menu's item";
    EXPECT_EQ(updater.scheduledInterval(), 86400);

    // One week is 7 * 86400 = 604800 seconds; the 2592000 set further down is 30 days and selects
    // the monthly item.
    choose(ui->checkUpdatesIntervalButton, HCPrefsWinController::weeklyTag);
    settleAll();
    EXPECT_EQ(f.model->checkUpdatesInterval(), 604800);
    EXPECT_EQ(updater.scheduledInterval(), 604800);
    // A change made elsewhere (the plug-in's window) shows here.
    f.model->setCheckUpdatesInterval(2592000);
    settleAll();
    EXPECT_EQ(ui->checkUpdatesIntervalButton->currentData().toInt(), HCPrefsWinController::monthlyTag);

    // Kept in the preference file, as the plug-in reads it.
    UserDefaults reread(f.file);
    EXPECT_TRUE(reread.boolForKey("SUCheckUpdatesPeriodically"));
    EXPECT_EQ(reread.integerForKey("SUScheduledCheckInterval"), 2592000);
    EXPECT_FALSE(reread.boolForKey("SUCheckAtStartup"));

    // The time of the check is noted even though no update source is configured.
    ui->checkForUpdatesButton->click();
    settleAll();
    const QDateTime checked = f.model->lastCheckTime();
    ASSERT_TRUE(checked.isValid());
    EXPECT_EQ(ui->lastCheckTextField->text(),
              "Last checked on: "
                  + checked.toLocalTime().toString(QLocale().dateFormat(QLocale::ShortFormat) + " HH:mm"));

    // The second click on this box switches the schedule off. An interval of 0 stands for no
    // schedule, in the model and in the checker alike.
    ui->checkUpdatesPeriodicallyCheckbox->click();
    settleAll();
    EXPECT_EQ(f.model->checkUpdatesInterval(), 0);
    EXPECT_FALSE(ui->checkUpdatesIntervalButton->isEnabled());
    EXPECT_EQ(updater.scheduledInterval(), 0);
}

// A picture for the record, kept in HALCYON_PICTURES_DIR when it is set:
// the Update pane after a check, with scheduled checks on.
TEST_F(PrefsWindowFixture, PictureOfTheUpdatePane)
{
    // Drawn on every run; kept where HALCYON_PICTURES_DIR names.
    const halcyon::test::TempFolder scratch;
    // Without the variable the picture goes into the scratch folder, so drawing and saving are
    // tested on every run. A folder that does not exist makes save() fail, and the test with it.
    const QString folder = qEnvironmentVariable("HALCYON_PICTURES_DIR", QString::fromStdString(scratch.path()));
    SUUpdater updater(*f.defaults);
    controller->setUpdater(&updater);
    controller->showTabWithIndex(HCPrefsWinController::UpdatePane);
    ui->checkUpdatesPeriodicallyCheckbox->click();
    ui->checkForUpdatesButton->click();
    for (int round = 0; round < 4; ++round)
        settle();
    EXPECT_TRUE(controller->window()->grab().save(folder + "/prefs-update.png"));
}

TEST(PrefsFile, PasswordsLiveInAFileOnlyItsOwnerReads)
{
    PrefsFixture f;
    f.start();
    f.model->setZipPassword(QByteArray("secret"));
    // Looked at after the password was stored, so these are the permissions of the file as
    // written.
    const QFileInfo file(f.file);
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
    const QFileInfo folder(file.absolutePath());
    // Reading a folder lists its names and executing it means entering it; group and others may do
    // neither.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther), 0);
}

TEST(ApplicationCommands, PreferencesAndAboutAreMadeOnceAndTheMenuFollowsTheRules)
{
    halcyon::test::IsolatedHome home;
    // Drops the shared defaults so that they are made anew under the isolated home. The same call
    // at the end keeps later tests from using ones tied to this home; it stands outside the block,
    // after the application and the controllers are gone.
    UserDefaults::resetStandardUserDefaults();
    {
        Application app;
        HCDocController controller;
        app.setDelegate(&controller);
        controller.awakeFromNib();
        controller.showPrefsAction(nullptr);
        HCPrefsWinController* prefs = controller.prefsWinController();
        ASSERT_NE(prefs, nullptr);
        EXPECT_TRUE(prefs->window()->isVisible());
        // Closing hides the window but does not end its controller: the next command must bring
        // back the same one.
        prefs->window()->close();
        controller.showPrefsAction(nullptr);
        EXPECT_EQ(controller.prefsWinController(), prefs);
        controller.showAboutBox(nullptr);
        HCAboutBoxController* about = controller.aboutBoxController();
        ASSERT_NE(about, nullptr);
        controller.showAboutBox(nullptr);
        EXPECT_EQ(controller.aboutBoxController(), about);
        about->window()->close();
        prefs->window()->close();

        // Asks whether a menu item with this tag would be enabled. Validation can also set the
        // item's text, which is handed back through title.
        auto offered = [&](int tag, QString* title = nullptr) {
            QAction item;
            setMenuTag(&item, tag);
            const bool enabled = controller.validateMenuItem(&item);
            if (title)
                *title = item.text();
            return enabled;
        };
        QString title;
        EXPECT_TRUE(offered(29001, &title));
        EXPECT_EQ(title, "Show View Options");
        EXPECT_TRUE(offered(26003));
        EXPECT_TRUE(offered(0));
        controller.setCompressing(true);
        EXPECT_FALSE(offered(26002));
        controller.setCompressing(false);

        // While a modal window is up only compressing and view options are offered.
        QDialog modal;
        modal.setModal(true);
        modal.show();
        // The rules depend on Qt reporting this dialog as the active modal widget, so that is
        // awaited first. Tag 0, offered before, is now refused, while 26004 and 29001 stay.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &modal; }, halcyon::test::kHangMs));
        EXPECT_FALSE(offered(0));
        EXPECT_TRUE(offered(26004));
        EXPECT_TRUE(offered(29001));
        modal.close();
    }
    UserDefaults::resetStandardUserDefaults();
}
