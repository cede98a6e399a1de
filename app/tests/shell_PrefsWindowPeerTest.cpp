// The preferences window against the tests' preferences peer, under one
// session bus: every row of the window's controls, both ways.
#include "TestSupport.h"
#include "shell_PrefsTestSupport.h"

#include "HCPrefsWinController.h"
#include "ui_HCPrefsWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Talks to a helper program over its standard input and output, one line per message. The test
// sends "read", "store" and "quit" and waits for "ready", "notified ..." and "value ...". The
// helper must have said "ready" before the first row acts, or a notification could go out before
// anything listens.
struct Peer {
    QProcess process;
    QByteArray output;

    bool start()
    {
        // Standard error stays out of the stream in which the protocol lines are looked for.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(HALCYON_PREFS_PEER, {"--window"});
        // A program that cannot be started and one that starts but does not say "ready" both give
        // false; the output gathered so far is what the test prints then.
        return process.waitForStarted() && waitForLine(process, "ready", output);
    }
    void send(const QString& line)
    {
        // The newline ends the command. QProcess only buffers the bytes, so the wait below pushes
        // them into the pipe now instead of at the next turn of the event loop. It does not tell
        // that the peer has acted on them; expect() or waitUntil() does that.
        process.write(line.toUtf8() + '\n');
        process.waitForBytesWritten(1000);
    }
    // Waits for a line that arrives from now on.
    bool expect(const QByteArray& line)
    {
        // Drops what earlier waits gathered, so an old "notified" or "value" line cannot pass for
        // a new one. Bytes that QProcess has received but not yet handed out are untouched by
        // this.
        output.clear();
        return waitForLine(process, line, output);
    }
    ~Peer()
    {
        // Nothing is sent when the start failed or the helper has ended already. Otherwise it gets
        // three seconds to leave by itself before it is killed.
        if (process.state() != QProcess::NotRunning) {
            send("quit");
            if (!process.waitForFinished(3000))
                process.kill();
        }
    }
};

// Picks the item as a user would. setCurrentIndex does not emit activated, which Qt keeps for the
// user's own choice, so the signal is emitted by hand. The tag must exist: findData answers -1 for
// an unknown one, and that would clear the selection.
void choose(QComboBox* box, int tag)
{
    const int index = box->findData(tag);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Runs the event loop while it polls, so queued events and D-Bus messages are handled in the
// meantime; a plain sleep would keep the window from ever following. Gives false once kHangMs has
// passed.
bool waitUntil(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, halcyon::test::kHangMs);
}

}  // namespace

// Takes the rows in turn through one round trip: the control is worked, the peer hears the
// notification and reads the stored value, then the peer stores another value and the control has
// to follow. Window, model and peer live through all rows, so a row starts from the state the
// earlier ones left.
TEST(PreferencesWindowWithPeer, EveryControlReachesThePeerAndFollowsIt)
{
    // Without a bus no notification could reach the other process and the first row would just
    // time out, so the test is skipped, not failed.
    if (!DistributedNotificationCenter::defaultCenter().isDistributing())
        GTEST_SKIP() << "no session bus";
    PrefsFixture f;
    f.start();
    HCPrefsWinController controller(f.model.get());
    controller.showWindow();
    Ui::HCPrefsWindow& ui = *controller.ui();
    Peer peer;
    ASSERT_TRUE(peer.start()) << peer.output.toStdString();

    const QString folder = f.home.path() + "/fav";
    QDir().mkpath(folder);

    // One control's round trip. The functions capture by reference, so ui, controller and folder
    // have to outlive the table.
    struct Row {
        const char* control;
        QString key;
        // Compared as text when awaited and handed to the peer to post, so it must equal the
        // posted name letter for letter, whatever its spelling.
        QString notification;
        std::function<void()> act;
        // Written the way the peer prints it: lists joined with a bar, byte arrays in hexadecimal.
        QString stored;  // what the peer then reads
        QString peerType;
        // Must hold no space, because the store command is joined with spaces; hence "peer-text"
        // and not two words.
        QString peerValue;
        std::function<bool()> follows;  // the control and its dependants after the peer's change
    };
    // The order matters. A row for an "ask" setting ends with the peer choosing the value that
    // enables the controls below it, and the next rows work those controls. For a checkbox the
    // peer's value is the opposite of the stored one, which puts the box back where it was before
    // the click.
    const Row rows[] = {
        {"viewTypeMatrix", "HCDefaultViewType", "HCPrefsModelDefaultViewTypeChanged",
         [&] { ui.viewTypeMatrix->button(27703)->click(); }, "27703", "int", "27702",
         [&] { return ui.viewTypeMatrix->button(27702)->isChecked(); }},
        {"quitOnCloseCheckbox", "HCQuitOnClose", "HCPrefsModelQuitOnCloseChanged",
         [&] { ui.quitOnCloseCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.quitOnCloseCheckbox->isChecked(); }},
        {"deleteAfterArchivingCheckbox", "HCMDeleteAfterArchiving", "HCPerfsModelDeleteAfterArchivingChanged",
         [&] { ui.deleteAfterArchivingCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.deleteAfterArchivingCheckbox->isChecked(); }},
        {"deleteAfterExtractingCheckbox", "HCMDeleteAfterExtracting", "HCPrefsModelDeleteAfterExtractingChanged",
         [&] { ui.deleteAfterExtractingCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.deleteAfterExtractingCheckbox->isChecked(); }},
        {"showMenuIconsCheckbox", "HCMIconsShown", "HCPrefsModelMenuIconsShownChanged",
         [&] { ui.showMenuIconsCheckbox->click(); }, "false", "bool", "true",
         [&] { return ui.showMenuIconsCheckbox->isChecked(); }},
        {"showBrowseMenuCheckbox", "HCMBrowseMenuShown", "HCrefsModelBrowseMenuShownChanged",
         [&] { ui.showBrowseMenuCheckbox->click(); }, "false", "bool", "true",
         [&] { return ui.showBrowseMenuCheckbox->isChecked(); }},
        {"showInvisibleCheckbox", "HCShowInvisibleFiles", "HCPrefsModelShowInvisibleFilesChanged",
         [&] { ui.showInvisibleCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.showInvisibleCheckbox->isChecked(); }},
        {"createNewArchiveCheckbox", "HCCreateNewArchiveOnLaunch", "HCPrefsModelCreateNewArchiveOnLaunchChanged",
         [&] { ui.createNewArchiveCheckbox->click(); }, "false", "bool", "true",
         [&] { return ui.createNewArchiveCheckbox->isChecked(); }},
        {"openDMGAsReadOnlyMatrix", "HCOpenDMGAsReadOnly", "HCPrefsModelOpenDMGAsReadOnlyChanged",
         [&] { ui.openDMGAsReadOnlyMatrix->button(30012)->click(); }, "30012", "int", "30001",
         [&] { return ui.openDMGAsReadOnlyMatrix->button(30001)->isChecked(); }},
        {"archiveMoreItemsMatrix", "HCMArchiveMoreItemsType", "HCPrefsModelArchiveMoreItemsTypeChanged",
         [&] { ui.archiveMoreItemsMatrix->button(30003)->click(); }, "30003", "int", "30002",
         [&] { return ui.archiveMoreItemsMatrix->button(30002)->isChecked() && ui.askForNameCheckbox->isEnabled(); }},
        {"askForNameCheckbox", "HCMAskForArchiveName", "HCPrefsModelAskForArchiveNameChanged",
         [&] { ui.askForNameCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.askForNameCheckbox->isChecked(); }},
        {"zipNewArchiveAskMatrix", "HCZipNewArchiveAsk", "HCPrefsModelZipNewArchiveAskChanged",
         [&] { ui.zipNewArchiveAskMatrix->button(30001)->click(); }, "30001", "int", "30000",
         [&] {
             // Both fields have to be enabled again here, since the next two rows type into them.
             return ui.zipNewArchiveAskMatrix->button(30000)->isChecked() && ui.zipVolumeSizeTextField->isEnabled()
                 && ui.zipArchiveCommentTextField->isEnabled();
         }},
        {"zipVolumeSizeTextField", "HCZipVolumeSize", "HCPrefsModelZipVolumeSizeChanged",
         [&] {
             // The unit comes before the digits, so that 700 is taken as megabytes: 700 * 1048576
             // = 734003200. The peer's 1610612736 is one and a half gigabytes, no whole number of
             // them, and so shows as 1536 megabytes.
             choose(ui.zipVolumeSizeButton, 26951);
             QTest::keyClicks(ui.zipVolumeSizeTextField, "700");
         },
         "734003200", "int", "1610612736",
         [&] {
             return ui.zipVolumeSizeTextField->text() == "1536" && ui.zipVolumeSizeButton->currentData() == 26951;
         }},
        {"zipArchiveCommentTextField", "HCZipArchiveComment", "HCPrefsModelZipArchiveCommentChanged",
         [&] { QTest::keyClicks(ui.zipArchiveCommentTextField, "hi"); }, "hi", "string", "peer",
         [&] { return ui.zipArchiveCommentTextField->text() == "peer"; }},
        {"dmgNewArchiveAskMatrix", "HCDmgNewImageAsk", "HCPrefsModelDmgNewArchiveAskChanged",
         [&] { ui.dmgNewArchiveAskMatrix->button(30001)->click(); }, "30001", "int", "30000",
         [&] { return ui.dmgFormatButton->isEnabled() && ui.dmgPasswordCheckbox->isEnabled(); }},
        {"dmgFormatButton", "HCDmgFormat", "HCPrefsModelDmgFormatChanged",
         [&] { choose(ui.dmgFormatButton, 26011); }, "26011", "int", "12345",
         [&] { return ui.dmgFormatButton->currentIndex() == 0; }},
        {"dmgVolumeSizeTextField", "HCDmgVolumeSize", "HCPrefsModelDmgVolumeSizeChanged",
         [&] {
             // In kilobytes 3 gives 3 * 1024 = 3072. The peer's 2147483648 is exactly 2 gigabytes,
             // so the unit moves up to 26952; it is also one more than a signed 32-bit number
             // holds.
             choose(ui.dmgVolumeSizeButton, 26950);
             QTest::keyClicks(ui.dmgVolumeSizeTextField, "3");
         },
         "3072", "int", "2147483648",
         [&] { return ui.dmgVolumeSizeTextField->text() == "2" && ui.dmgVolumeSizeButton->currentData() == 26952; }},
        {"dmgPasswordCheckbox", "HCDmgUsesPassword", "HCPrefsModelDmgUsesPasswordChanged",
         [&] { ui.dmgPasswordCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.dmgPasswordCheckbox->isChecked() && !ui.dmgPasswordTextField->isEnabled(); }},
        {"dmgPasswordTextField", "HCDmgPassword", "HCPrefsModelDmgPasswordChanged",
         [&] {
             // The row before left the checkbox off, so this click switches it on and the fields
             // become usable.
             ui.dmgPasswordCheckbox->click();
             // The field is enabled only after events have run, and a disabled widget ignores key
             // presses. The result is not checked: after a timeout nothing is typed and the
             // expectations in the loop fail.
             waitUntil([&] { return ui.dmgPasswordTextField->isEnabled(); });
             QTest::keyClicks(ui.dmgPasswordTextField, "p");
             // The password is stored once both fields agree, so the second field is what
             // completes the change. Stored text takes two bytes a character, low byte first,
             // after ff fe: "p" is 7000 and the peer's "qr" is 71007200.
             QTest::keyClicks(ui.dmgPassConfirmTextField, "p");
         },
         "fffe7000", "bytes", "fffe71007200",
         [&] { return ui.dmgPasswordTextField->text() == "qr" && ui.dmgPassConfirmTextField->text() == "qr"; }},
        {"isoNewArchiveAskMatrix", "HCIsoNewImageAsk", "HCPrefsModelIsoNewArchiveAskChanged",
         [&] { ui.isoNewArchiveAskMatrix->button(30001)->click(); }, "30001", "int", "30000",
         [&] { return ui.isoISOCheckbox->isEnabled() && ui.isoHFSCheckbox->isEnabled(); }},
        {"isoISOCheckbox", "HCIsoFileSystems", "HCPrefsModelIsoFileSystemsChanged",
         [&] {
             // setChecked sets up the boxes without emitting clicked. UDF has to be on before ISO
             // is clicked off: with no file system left the window would go back to all three, and
             // the stored list would not be "UDF".
             ui.isoISOCheckbox->setChecked(true);
             ui.isoUDFCheckbox->setChecked(true);
             ui.isoISOCheckbox->click();
         },
         "UDF", "list", "ISO9660|HFS+",
         [&] { return ui.isoISOCheckbox->isChecked() && !ui.isoUDFCheckbox->isChecked() && ui.isoHFSCheckbox->isChecked(); }},
        {"zipArchivingAskMatrix", "HCZipArchivingAsk", "HCPrefsModelZipArchivingAskChanged",
         [&] { ui.zipArchivingAskMatrix->button(30001)->click(); }, "30001", "int", "30000",
         [&] { return ui.zipCompressionLevelSlider->isEnabled() && ui.zipPasswordCheckbox->isEnabled(); }},
        {"zipCompressionLevelSlider", "HCZipCompressionLevel", "HCPrefsModelZipCompressionLevelChanged",
         [&] { ui.zipCompressionLevelSlider->setValue(3); }, "3", "int", "8",
         [&] { return ui.zipCompressionLevelSlider->value() == 8 && ui.zipCompressionLevelTextField->text() == "8"; }},
        {"zipCommentTextField", "HCZipComment", "HCPrefsModelZipCommentChanged",
         [&] { QTest::keyClicks(ui.zipCommentTextField, "c"); }, "c", "string", "peer-text",
         [&] { return ui.zipCommentTextField->text() == "peer-text"; }},
        {"zipPasswordCheckbox", "HCZipUsesPassword", "HCPrefsModelZipUsesPasswordChanged",
         [&] { ui.zipPasswordCheckbox->click(); }, "true", "bool", "false",
         [&] { return !ui.zipPasswordCheckbox->isChecked() && !ui.zipEncryptMethodButton->isEnabled(); }},
        {"zipPasswordTextField", "HCZipPassword", "HCPrefsModelZipPasswordChanged",
         [&] {
             // The same steps as for the disk image password: switch on, wait for the field, then
             // type the same text twice.
             ui.zipPasswordCheckbox->click();
             waitUntil([&] { return ui.zipPasswordTextField->isEnabled(); });
             QTest::keyClicks(ui.zipPasswordTextField, "z");
             QTest::keyClicks(ui.zipPassConfirmTextField, "z");
         },
         "fffe7a00", "bytes", "fffe79007900",
         [&] { return ui.zipPasswordTextField->text() == "yy" && ui.zipPassConfirmTextField->text() == "yy"; }},
        {"zipEncryptMethodButton", "HCZipEncryptionMethod", "HCPrefsModelZipEncryptMethodChangedNotification",
         [&] { choose(ui.zipEncryptMethodButton, 30010); }, "30010", "int", "30008",
         [&] { return ui.zipEncryptMethodButton->currentData() == 30008; }},
        {"zipPreserveMacCheckbox", "HCZipPreserveMacContents", "HCPrefsModelZipPreserveMacContentsChanged",
         [&] { ui.zipPreserveMacCheckbox->click(); }, "false", "bool", "true",
         [&] { return ui.zipPreserveMacCheckbox->isChecked(); }},
        {"tarArchivingAskMatrix", "HCTarArchivingAsk", "HCPrefsModelTarArchivingAskChanged",
         [&] { ui.tarArchivingAskMatrix->button(30001)->click(); }, "30001", "int", "30000",
         [&] { return ui.tarCompressionMethodButton->isEnabled() && ui.tarCompressionLevelSlider->isEnabled(); }},
        {"tarCompressionLevelSlider", "HCTarBzipCompressionLevel", "HCPrefsModelTarBzipCompressionLevelChanged",
         [&] {
             // The slider edits the level of the method chosen here, and this row's key is the one
             // for 26003. With another method chosen the 2 would be stored under a different key.
             choose(ui.tarCompressionMethodButton, 26003);
             ui.tarCompressionLevelSlider->setValue(2);
         },
         "2", "int", "7",
         [&] { return ui.tarCompressionLevelSlider->value() == 7 && ui.tarCompressionLevelTextField->text() == "7"; }},
        {"tarPreserveMacCheckbox", "HCTarPreserveMacContents", "HCPrefsModelTarPreserveMacContentsChanged",
         [&] { ui.tarPreserveMacCheckbox->click(); }, "false", "bool", "true",
         [&] { return ui.tarPreserveMacCheckbox->isChecked(); }},
        {"favoritesTableView", "HCFavoriteLocations", "HCPrefsModelFavoritesChanged",
         [&] { controller.insertFavorites({folder}, 0); }, folder, "list", folder + "|/tmp",
         [&] { return controller.favorites() == QStringList({folder, "/tmp"}); }},
    };
    for (const Row& row : rows) {
        // Adds the control's name to a failure message, as all rows share the lines below.
        SCOPED_TRACE(row.control);
        row.act();
        // Awaited before the read, so that the peer looks the value up after it was told of the
        // change. The expectations do not end the test, so a failing row still lets the later ones
        // run.
        EXPECT_TRUE(peer.expect("notified " + row.notification.toUtf8())) << peer.output.toStdString();
        peer.send("read " + row.key);
        EXPECT_TRUE(peer.expect(("value " + row.key + "=" + row.stored).toUtf8())) << peer.output.toStdString();
        // The peer changes the store and posts the notification itself, so the window can learn of
        // it only from outside its own process. For the volume size this sends "store
        // HCZipVolumeSize int 1610612736 HCPrefsModelZipVolumeSizeChanged".
        peer.send(QStringList{"store", row.key, row.peerType, row.peerValue, row.notification}.join(' '));
        EXPECT_TRUE(waitUntil(row.follows));
    }
}
