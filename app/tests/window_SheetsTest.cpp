// The window's questions: passwords, overwrites and archiving settings in
// window-modal sheets that wait for the window to be active, the reports of
// failures, and the new-archive accessory of the save panel.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCDmgDiskModel.h"
#include "HCDocument.h"
#include "HCMiddleTruncatingLabel.h"
#include "HCModelNotifications.h"
#include "HCOutlineView.h"
#include "HCSheet.h"
#include "NotificationCenter.h"
#include "HCTarDiskModel.h"
#include "SavePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

using namespace halcyon::test;

namespace {
// Finds a widget by its object name at any depth below the parent, so fields on a hidden tab page
// are found too. A missing widget is recorded under its name with EXPECT, since ASSERT cannot be
// used in a function that returns a value; the null pointer is still returned.
template <typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The sheet the window shows now, once it shows one.
HCSheet* waitForSheet(HCMainWinController* window)
{
    HCSheet* sheet = nullptr;
    // The condition stores each attempt in the variable, so when the wait runs out the function
    // returns null. Callers therefore check the result before they use it.
    waitFor([&] { return (sheet = shownDialog<HCSheet>(window)) != nullptr; }, halcyon::test::kHangMs);
    return sheet;
}

// The button is given by object name. The ASSERT ends only this helper, not the test that called
// it. The window is made active again after the click because a question is shown only while its
// window is active; otherwise a second question would keep waiting.
void answerPassword(HCMainWinController* window, HCSheet* sheet, const QString& password, const char* button)
{
    ASSERT_NE(sheet, nullptr);
    child<QLineEdit>(sheet, "askPasswordTextField")->setText(password);
    child<QPushButton>(sheet, button)->click();
    reactivate(window);
}

// Types as a keyboard does: into whatever holds the focus in the panel's window.
void typeInto(QWidget* panel, const QString& text)
{
    // Keys go to the native window, and Qt passes them on to the widget with the focus. Sending
    // them straight to a field would succeed even with the focus elsewhere. The panel must already
    // be shown to have a window handle, and the text must be Latin-1, as toLatin1 gives 0 for
    // other characters.
    for (QChar c : text)
        QTest::keyClick(panel->windowHandle(), c.toLatin1());
}

void pressReturn(QWidget* panel)
{
    QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
}

// Hidden entries are listed as well, so that a leftover whose name starts with a dot is noticed.
// Sorting by name allows a comparison with a fixed list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// One way for an outside tool to make a locked ZIP. The name becomes part of the archive's file
// name and of the output folders, so it must be unique and usable in a path.
struct PeerEncryption {
    const char* name;
    std::vector<std::string> command;  // the archive and the file follow
};

// Gives each test its own folder, trash and application shell. The old value of the variable is
// read while the fixture is constructed, before SetUp changes it. A null value means it was not
// set at all, which TearDown tells apart from one set to nothing.
struct SheetsFixture : ::testing::Test {
    TempFolder temp;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    std::unique_ptr<WindowShell> shell;

    void SetUp() override
    {
        // A skip here passes over the test body, but TearDown still runs. It then finds no shell,
        // which reset accepts, and a variable that has not been changed.
        if (!haveCommand("zip") || !haveCommand("zipinfo"))
            GTEST_SKIP() << "zip is needed";
        // Replaced files go to a trash of the test's own.
        qputenv("XDG_DATA_HOME", (qpath(temp.path()) + "/data").toUtf8());
        // Created after the variable is set, so that nothing in the shell can look up the user's
        // own data folder first.
        shell = std::make_unique<WindowShell>();
    }
    void TearDown() override
    {
        // The shell goes first, while the variable still points into the temporary folder; work
        // done as it closes would otherwise reach the user's real trash.
        shell.reset();
        if (savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
    }
    QString folder(const QString& name) const
    {
        const QString path = qpath(temp.path()) + "/" + name;
        // Creates missing parents and accepts a folder that is already there, so tests may ask for
        // the same name repeatedly, as they do with "new" and "apps".
        QDir().mkpath(path);
        return path;
    }
    // Extracts every top-level entry into the folder through the panel.
    void extractAllTo(HCMainWinController* window, const QString& destination)
    {
        // Returns once the panel has been answered, while the extraction may still be running or
        // waiting on a question. The caller goes on with waitForSheet or waitUntilIdle.
        window->extractAllAction(nullptr);
        choosePath(window, destination);
    }
};
}  // namespace

// Each archive is extracted twice. The first run answers "wrong" and then "right" and must yield
// the file; the second answers "wrong" and then cancels, and must yield nothing.
TEST_F(SheetsFixture, AWrongPasswordIsAskedAgainAndStopLeavesNothing)
{
    const std::string secret = sampleBytes(100 * 1024, 3, true);
    const QString source = folder("src") + "/secret.txt";
    writeFile(source.toStdString(), secret);
    std::vector<PeerEncryption> peers{{"traditional", {"zip", "-q", "-j", "-P", "right"}}};
    // The AES case joins only where 7z is installed; the traditional one runs everywhere, since
    // SetUp already requires zip.
    if (haveCommand("7z"))
        peers.push_back({"aes-256", {"7z", "a", "-tzip", "-bd", "-mem=AES256", "-pright"}});
    for (const PeerEncryption& peer : peers) {
        SCOPED_TRACE(peer.name);
        const QString archive = qpath(temp.path()) + "/" + peer.name + ".zip";
        std::vector<std::string> command = peer.command;
        command.push_back(archive.toStdString());
        command.push_back(source.toStdString());
        // Traditional ZIP encryption checks a password against a single byte, so about one wrong
        // password in 256 gets past it. The archive has to be one that turns "wrong" down, or the
        // second question would not come.
        if (peer.name == std::string("traditional"))
            ASSERT_TRUE(makeZipRefusingPassword(command, archive.toStdString(), "wrong"));
        else
            ASSERT_EQ(runCommand(command).status, 0);
        HCMainWinController* window = shell->open(archive);
        ASSERT_NE(window, nullptr);

        const QString out = folder(QString("out-") + peer.name);
        extractAllTo(window, out);
        HCSheet* sheet = waitForSheet(window);
        ASSERT_NE(sheet, nullptr);
        auto* question = child<QLabel>(sheet, "passwordInfoTextField");
        EXPECT_EQ(question->text(), "Password required to extract file \"secret.txt\" from an archive.");
        answerPassword(window, sheet, "wrong", "passwordOkButton");
        // Asked again, saying why; the password field keeps what was typed.
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible() && question->text().startsWith("Incorrect password."); }));
        EXPECT_EQ(child<QLineEdit>(sheet, "askPasswordTextField")->text(), "wrong");
        answerPassword(window, sheet, "right", "passwordOkButton");
        ASSERT_TRUE(waitUntilIdle(window));
        EXPECT_EQ(readFile((out + "/secret.txt").toStdString()), secret);

        // Stopping at the question leaves the destination as it was.
        const QString stopped = folder(QString("stopped-") + peer.name);
        // The file parameters are where a document keeps its password. They are emptied so that
        // the second extraction has to ask, instead of using "right" from the first.
        window->archiveDocument()->setFileParameters({});
        extractAllTo(window, stopped);
        answerPassword(window, waitForSheet(window), "wrong", "passwordOkButton");
        // This is the pointer from the first extraction: the window is expected to show the same
        // sheet object for each password question, not a new one.
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        child<QPushButton>(sheet, "passwordCancelButton")->click();
        reactivate(window);
        ASSERT_TRUE(waitUntilIdle(window));
        // The list includes hidden entries, so neither a partly written secret.txt nor a temporary
        // file may be left behind.
        EXPECT_EQ(entriesOf(stopped), QStringList());
        window->archiveDocument()->close();
    }
}

// Answers the sheets with the keyboard alone, where the other tests set fields and click buttons
// directly. That shows the focus is in the right place, on the first showing and on later ones.
TEST_F(SheetsFixture, TypedKeysLandInTheSheetsFieldsAndReturnConfirmsThem)
{
    const QString source = folder("src") + "/secret.txt";
    writeFile(source.toStdString(), "secret\n");
    const QString archive = qpath(temp.path()) + "/locked.zip";
    ASSERT_TRUE(makeZipRefusingPassword({"zip", "-q", "-j", "-P", "right", archive.toStdString(), source.toStdString()},
                                        archive.toStdString(), "wrong"));
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);

    // The password question: typed, then asked again with the typed password
    // selected, so that typing replaces it.
    const QString out = folder("out");
    extractAllTo(window, out);
    HCSheet* sheet = waitForSheet(window);
    ASSERT_NE(sheet, nullptr);
    auto* field = child<QLineEdit>(sheet, "askPasswordTextField");
    auto* question = child<QLabel>(sheet, "passwordInfoTextField");
    typeInto(sheet, "wrong");
    EXPECT_EQ(field->text(), "wrong");
    pressReturn(sheet);
    reactivate(window);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible() && question->text().startsWith("Incorrect password."); }));
    // The selection is what makes retyping work: without it, the next keys would be added to the
    // old text and the field would read "wrongright".
    EXPECT_EQ(field->selectedText(), "wrong");
    typeInto(sheet, "right");
    EXPECT_EQ(field->text(), "right");
    pressReturn(sheet);
    reactivate(window);
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(readFile((out + "/secret.txt").toStdString()), "secret\n");

    // The archiving settings, shown again after a confirmation: the keys go
    // to its first control, not to the sheet.
    shell->controller.preferences()->setZipArchivingAsk(30001);
    // The second round is the one that matters, because the sheet then comes up after having been
    // confirmed once. Each round adds a file of a different name, so no name clash gets in the
    // way.
    for (const char* name : {"one.txt", "two.txt"}) {
        SCOPED_TRACE(name);
        const QString added = folder("new") + "/" + name;
        writeFile(added.toStdString(), "added\n");
        window->addChildren({added}, window->treeModel()->root(), false);
        HCSheet* settings = waitForSheet(window);
        ASSERT_NE(settings, nullptr);
        // Qt reports the focus widget of the active window only, so the sheet has to be active
        // before its focus can be checked.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == settings; }));
        EXPECT_EQ(QApplication::focusWidget(), child<QSlider>(settings, "compressionLevelSlider"));
        pressReturn(settings);
        reactivate(window);
        ASSERT_TRUE(waitUntilIdle(window));
    }

    // The folder sheet, shown again after its Cancel was clicked.
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        window->newFolderAction(nullptr);
        auto* folderSheet = window->window()->findChild<QDialog*>("folderSheet");
        ASSERT_TRUE(waitFor([&] { return folderSheet->isVisible(); }));
        typeInto(folderSheet, name);
        // In the second round this also shows that the cancelled name is gone: if the field had
        // kept it, typing would not leave exactly "second".
        EXPECT_EQ(child<QLineEdit>(folderSheet, "folderTextField")->text(), name);
        QTest::mouseClick(child<QPushButton>(folderSheet, "folderCancelButton"), Qt::LeftButton);
        reactivate(window);
    }
}

// Extracts three files over three of the same names, once for each possible answer. With "yes"
// there are three questions and a.txt ends as "new a.txt"; with "no to all" there is one question
// and it stays "old a.txt".
TEST_F(SheetsFixture, EveryOverwriteAnswerDoesWhatItSays)
{
    const QString archive = makeZip(temp, "three.zip", {"a.txt", "b.txt", "c.txt"},
                                    [](const QString& name) { return "new " + name.toStdString(); });
    struct Case {
        const char* name;
        const char* button;
        bool applyToAll;
        int questions;     // sheets shown for the three clashes
        bool replaced;     // the archive's files end up in the folder
    };
    const Case cases[] = {
        {"yes", "overwriteDefaultButton", false, 3, true},
        {"no", "overwriteAlternateButton", false, 3, false},
        {"yes to all", "overwriteDefaultButton", true, 1, true},
        {"no to all", "overwriteAlternateButton", true, 1, false},
        // Escape stops the extraction: nothing more is asked or replaced.
        {"escape", nullptr, false, 1, false},
    };
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = folder(QString("out-") + c.name);
        // The text holds both the age and the name of the file, so the final check catches a file
        // that was wrongly kept or replaced, and also one written under another's name.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile((out + "/" + name).toStdString(), std::string("old ") + name);
        extractAllTo(window, out);
        int questions = 0;
        HCSheet* sheet = nullptr;
        // Ends the wait when a sheet shows or when no worker is running any more. The sheet is
        // looked up first and stored on each attempt, so it is null when the work has ended, and
        // that ends the loop below.
        const auto next = [&] {
            return (sheet = shownDialog<HCSheet>(window)) || window->workerThreads().runningCount() == 0;
        };
        // A wait that runs out ends the loop as well; the idle check and the count after the loop
        // then report what went wrong.
        while (waitFor(next) && sheet) {
            ++questions;
            EXPECT_EQ(child<QLabel>(sheet, "overwriteTitleTextField")->text(), "Replace item on disk");
            EXPECT_TRUE(child<QPushButton>(sheet, "overwriteAlternateButton")->isVisibleTo(sheet));
            // Each question starts with apply-to-all off.
            EXPECT_FALSE(child<QCheckBox>(sheet, "applyOverwriteToAllCheckbox")->isChecked());
            child<QCheckBox>(sheet, "applyOverwriteToAllCheckbox")->setChecked(c.applyToAll);
            // A case without a button stands for the Escape key, sent to the sheet itself.
            if (c.button)
                child<QPushButton>(sheet, c.button)->click();
            else
                QTest::keyClick(sheet, Qt::Key_Escape);
            reactivate(window);
        }
        ASSERT_TRUE(waitUntilIdle(window));
        EXPECT_EQ(questions, c.questions);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            EXPECT_EQ(readFile((out + "/" + name).toStdString()), std::string(c.replaced ? "new " : "old ") + name);
        // Exactly the three names must remain, so an answer may not leave a renamed copy or a
        // temporary file beside them.
        EXPECT_EQ(entriesOf(out), QStringList({"a.txt", "b.txt", "c.txt"}));
    }
}

TEST_F(SheetsFixture, TheCloseQuestionGoesAndTheWindowClosesWhenTheWorkEndsFirst)
{
    const QString archive = makeZip(temp, "one.zip", {"a.txt"}, [](const QString&) { return std::string("new"); });
    // The window is deleted during the test, so it is held in a QPointer, which turns null at that
    // moment and can be checked afterwards.
    QPointer<HCMainWinController> window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    const QString out = folder("out");
    writeFile((out + "/a.txt").toStdString(), "old");
    // The extraction waits on its overwrite question while the user closes.
    extractAllTo(window, out);
    HCSheet* sheet = waitForSheet(window);
    ASSERT_NE(sheet, nullptr);
    // The call returns with the question still open, which lets the test answer the overwrite
    // sheet while the close question stands unanswered.
    window->performClose(nullptr);
    QPointer<QMessageBox> question = window->closeQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());

    // Ends the extraction without touching the close question. From here the window has to take
    // the question away and close by itself.
    child<QPushButton>(sheet, "overwriteAlternateButton")->click();
    ASSERT_TRUE(waitFor([&] { return shell->controller.documents().isEmpty(); }));
    // Objects given to deleteLater are freed only when their deferred events are handled, which a
    // nested wait may not do. Sending these events now makes the next check dependable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    // Either outcome is accepted: the question may be deleted already, or merely hidden.
    EXPECT_TRUE(!question || !question->isVisible());
    EXPECT_EQ(readFile((out + "/a.txt").toStdString()), "old");
}

TEST_F(SheetsFixture, QuestionsWaitForTheWindowToBecomeActive)
{
    const QString source = folder("src");
    writeFile((source + "/secret.txt").toStdString(), "secret\n");
    const QString archive = qpath(temp.path()) + "/locked.zip";
    ASSERT_EQ(runCommand({"zip", "-q", "-j", "-P", "pw", archive.toStdString(), (source + "/secret.txt").toStdString()})
                  .status,
              0);
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    const QString out = folder("out");
    // The panel is opened and answered step by step here, unlike in extractAllTo, so that another
    // window can take the focus between its opening and its acceptance.
    window->extractAllAction(nullptr);
    QFileDialog* panel = shownDialog<QFileDialog>(window);
    ASSERT_NE(panel, nullptr);

    // Another window takes the focus before the question comes.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    panel->selectFile(out);
    // QFileDialog declares accept as protected while QDialog has it public. The call through the
    // base class still reaches the file dialog's own version, because the function is virtual.
    static_cast<QDialog*>(panel)->accept();
    // A paused model means that the extraction has reached the locked file and needs an answer, so
    // the question is due although no sheet may show yet.
    ASSERT_TRUE(waitFor([&] { return window->diskModel()->isPaused(); }));
    // There is no event to wait for when something must not happen. The pause gives a sheet that
    // ignored the rule time to appear.
    QTest::qWait(200);
    EXPECT_EQ(shownDialog<HCSheet>(window), nullptr);
    EXPECT_TRUE(window->treeModel()->isProcessingDocument());

    window->window()->activateWindow();
    HCSheet* sheet = waitForSheet(window);
    ASSERT_NE(sheet, nullptr);
    answerPassword(window, sheet, "pw", "passwordOkButton");
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(readFile((out + "/secret.txt").toStdString()), "secret\n");
}

// Goes through the settings sheet for three document types, then confirms the ZIP one with two
// passwords that differ. The file is still added, with the level and comment from the sheet but
// without a password.
TEST_F(SheetsFixture, ArchivingSettingsFollowTheDocumentTypeAndAMismatchStoresNoPassword)
{
    const QString archive = makeZip(temp, "add.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCPrefsModel* prefs = shell->controller.preferences();
    prefs->setZipArchivingAsk(30001);
    prefs->setTarArchivingAsk(30001);
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    reactivate(window);
    HCDocument* doc = window->archiveDocument();
    const QString added = folder("new") + "/added.txt";
    writeFile(added.toStdString(), "added\n");

    // The expected look of the sheet for a type: its height, the page shown, and whether the level
    // slider can be used and how far it goes. The width is the same for each.
    struct Case {
        QString type;
        int height;
        int tab;
        bool levelEnabled;
        int levelMaximum;
    };
    // ZIP has to come last: its sheet is left open by the loop and filled in afterwards, whereas
    // the others are hidden unanswered.
    const Case cases[] = {
        {HCTarArchiveType, 164, 1, false, 9},
        {HCUnixCompressedFileType, 164, 1, true, 8},
        {HCZipArchiveType, 416, 0, true, 9},
    };
    HCSheet* sheet = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        // Only the type recorded in the document changes; the file on disk remains the ZIP made
        // above, which is why the final checks can read it as one.
        doc->setFileType(c.type);
        window->addChildren({added}, window->treeModel()->root(), false);
        sheet = waitForSheet(window);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->height(), c.height);
        EXPECT_EQ(sheet->width(), 290);
        EXPECT_EQ(child<QStackedWidget>(sheet, "sheetTabView")->currentIndex(), c.tab);
        EXPECT_EQ(child<QSlider>(sheet, "compressionLevelSlider")->isEnabled(), c.levelEnabled);
        EXPECT_EQ(child<QSlider>(sheet, "compressionLevelSlider")->maximum(), c.levelMaximum);
        // Not a type these models add to: put the sheet away unanswered.
        if (c.type != HCZipArchiveType) {
            sheet->hide();
            reactivate(window);
        }
    }
    // The ZIP sheet: a level, a comment, and passwords that differ.
    child<QSlider>(sheet, "compressionLevelSlider")->setValue(3);
    EXPECT_EQ(child<QLabel>(sheet, "compressionLevelTextField")->text(), "3");
    auto* uses = child<QCheckBox>(sheet, "passwordCheckbox");
    uses->setChecked(true);
    auto* password = child<QLineEdit>(sheet, "passwordTextField");
    auto* confirmation = child<QLineEdit>(sheet, "passConfirmTextField");
    EXPECT_TRUE(password->isEnabled());
    QTest::keyClicks(password, "one");
    QTest::keyClicks(confirmation, "two");
    EXPECT_TRUE(child<QLabel>(sheet, "passConfirmErrTextField")->isVisibleTo(sheet));
    // Characters above 127 do not go into a ZIP password.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
    // The two bytes decode to a single character with the code 233, above the limit of 127.
    // sendEvent delivers it before returning, so the unchanged text and the error label can be
    // checked at once.
    QApplication::sendEvent(password, &accented);
    EXPECT_EQ(password->text(), "one");
    EXPECT_TRUE(child<QLabel>(sheet, "passErrorTextField")->isVisibleTo(sheet));
    child<QLineEdit>(sheet, "commentTextField")->setText("from the sheet");
    child<QPushButton>(sheet, "confirmParamsButton")->click();
    ASSERT_TRUE(waitUntilIdle(window));

    const QVariantMap parameters = doc->fileParameters();
    EXPECT_EQ(parameters.value(HCCompressionLevelKey).toInt(), 3);
    EXPECT_TRUE(parameters.value(HCFileUsesPasswordKey).toBool());
    // The setting stays on while the password is empty. Neither "one" nor "two" may be stored,
    // since the user never agreed on either.
    EXPECT_EQ(HCPasswordFromData(parameters.value(HCFilePasswordKey).toByteArray()), QString());
    EXPECT_EQ(parameters.value(HCFileCommentKey).toString(), "from the sheet");
    EXPECT_EQ(unzipNames(archive), QStringList({"a.txt", "added.txt"}));
    // unzip is given no password, so a clean result also shows that the added file was not
    // encrypted with one of the two typed entries.
    EXPECT_EQ(runCommand({"unzip", "-tq", archive.toStdString()}).status, 0);
}

TEST_F(SheetsFixture, AFileWithoutDefaultApplicationOpensOnceWithTheChosenOne)
{
    const QString archive = makeZip(temp, "p.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    const QString file = folder("preview") + "/odd.xyz";
    writeFile(file.toStdString(), "odd\n");
    const QString marker = qpath(temp.path()) + "/opened";
    const QString opener = folder("apps") + "/opener.sh";
    // The script appends its first argument to the marker file. One launch leaves one line and two
    // would leave two, so the final comparison also counts the launches.
    writeFile(opener.toStdString(), "#!/bin/sh\necho \"$1\" >> " + marker.toStdString() + "\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString application = folder("apps") + "/marker.desktop";
    // In a desktop entry, %f stands for the path of a single file, which the script receives as
    // its first argument.
    writeFile(application.toStdString(),
              "[Desktop Entry]\nType=Application\nName=Marker\nExec=" + opener.toStdString() + " %f\n");
    // Posts the notification that the tree model would send and returns the alert. There is no
    // wait, because the alert is expected to be up by the time post returns.
    const auto notice = [&] {
        NotificationCenter::defaultCenter().post(HCTreeModelDefaultPreviewAppInfoNotification, window->treeModel(),
                                                 {{"fileName", file}});
        return shownDialog<QMessageBox>(window);
    };

    QMessageBox* box = notice();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Cannot preview file");
    EXPECT_EQ(box->informativeText(), "There is no default application specified to open file \"odd.xyz\".");
    clickButton(box, "Cancel");
    // Lets anything queued by the click run before the marker is looked for, so that an unwanted
    // launch has a chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(marker));

    clickButton(notice(), "Choose Application...");
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = shownDialog<QFileDialog>(window)) != nullptr; }));
    choosePath(window, application);
    // The opener writes its line in one go; wait for all of it.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker) && readFile(marker.toStdString()).ends_with('\n'); }));
    EXPECT_EQ(readFile(marker.toStdString()), file.toStdString() + "\n");
}

TEST_F(SheetsFixture, ANewArchiveTakesTheSettingsOfTheSavePanelAccessory)
{
    shell->controller.newDocument(nullptr);
    SavePanel* panel = nullptr;
    // A new document has no window from which to reach its panel, so the visible save panel is
    // looked for among the application's top-level widgets.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<SavePanel*>(top); found && found->isVisible())
                panel = found;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->requiredFileType(), "zip");
    auto* accessory = child<QWidget>(panel, "saveAccessoryView");
    ASSERT_NE(accessory, nullptr);
    auto* types = child<QComboBox>(accessory, "archiveTypeButton");
    EXPECT_EQ(types->itemData(0).toInt(), 26000);
    auto* tabs = child<QStackedWidget>(accessory, "archiveTypeTabView");
    EXPECT_EQ(tabs->currentIndex(), 0);

    // An ISO image needs a file system: the panel will not save without one.
    QPushButton* ok = panel->okButton();
    // The page is switched directly, without going through the type list. Whether the panel can
    // save depends on the page shown, as the return to the first page below confirms.
    tabs->setCurrentIndex(3);
    for (const char* name : {"isoISOCheckbox", "isoUDFCheckbox", "isoHFSCheckbox"})
        child<QCheckBox>(accessory, name)->setChecked(false);
    EXPECT_FALSE(ok->isEnabled());
    child<QCheckBox>(accessory, "isoUDFCheckbox")->setChecked(true);
    EXPECT_TRUE(ok->isEnabled());
    // UDF cannot go with HFS+ here: the image is still made, and the tab says without which.
    child<QCheckBox>(accessory, "isoHFSCheckbox")->setChecked(true);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(child<QLabel>(accessory, "isoConflictTextField")->isVisibleTo(accessory));
    child<QCheckBox>(accessory, "isoHFSCheckbox")->setChecked(false);
    EXPECT_FALSE(child<QLabel>(accessory, "isoConflictTextField")->isVisibleTo(accessory));
    // A new image may be encrypted: the box opens the password fields, which must agree.
    tabs->setCurrentIndex(2);
    auto* password = child<QCheckBox>(accessory, "dmgPasswordCheckbox");
    auto* field = child<QLineEdit>(accessory, "dmgPasswordTextField");
    auto* confirm = child<QLineEdit>(accessory, "dmgPassConfirmTextField");
    ASSERT_TRUE(password->isEnabled());
    password->setChecked(true);
    EXPECT_TRUE(field->isEnabled());
    QTest::keyClicks(field, "one");
    QTest::keyClicks(confirm, "two");
    EXPECT_FALSE(ok->isEnabled());
    // Cleared before typing, as the new keys would otherwise be added to "two" and the fields
    // would still differ.
    confirm->clear();
    QTest::keyClicks(confirm, "one");
    EXPECT_TRUE(ok->isEnabled());
    password->setChecked(false);
    EXPECT_FALSE(field->isEnabled());
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(ok->isEnabled());

    child<QPlainTextEdit>(accessory, "zipArchiveCommentTextView")->setPlainText("made in the panel");
    const QString path = qpath(temp.path()) + "/fresh.zip";
    panel->selectFile(path);
    panel->accept();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(path); }));
    // Python's zipfile reads the comment back, so the result does not rest on the application's
    // own reader. print adds the line break found in the expected text.
    const CommandResult comment = runCommand(
        {"python3", "-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).comment.decode())", path.toStdString()});
    EXPECT_EQ(comment.output, "made in the panel\n");
    ASSERT_EQ(shell->controller.documents().size(), 1);
    EXPECT_EQ(shell->controller.documents().first()->fileName(), path);
}

// Sends a name full of markup through four notifications and checks how the alerts show it. Text
// that looks like HTML would be drawn as such by a label left to detect the format itself, and the
// user would see a different name.
TEST_F(SheetsFixture, TextsFromArchivesShowAsPlainTextInEveryAlert)
{
    const QString archive = makeZip(temp, "m.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    // No "/": the preview alert shows the last component of a path.
    const QString markup = "<b>bold<i>it<img src=x>.txt";
    NotificationCenter& center = NotificationCenter::defaultCenter();
    const std::vector<std::function<void()>> posts{
        [&] { center.post(HCDiskModelFileIOErrorNotification, window->diskModel(), {{"description", markup}}); },
        [&] { center.post(HCDiskModelProcessWarningNotification, window->diskModel(), {{"description", markup}}); },
        [&] { center.post(HCDiskModelOpenWarningNotification, window->diskModel(), {{"description", markup}}); },
        [&] { center.post(HCTreeModelDefaultPreviewAppInfoNotification, window->treeModel(), {{"fileName", "/tmp/" + markup}}); },
    };
    for (size_t i = 0; i < posts.size(); ++i) {
        SCOPED_TRACE(i);
        posts[i]();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = shownDialog<QMessageBox>(window)) != nullptr; }));
        EXPECT_TRUE(box->informativeText().contains(markup));
        // The message box creates its labels itself, so they are found by searching. The format is
        // checked on those holding the name; the others may show what they like.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().contains(markup)) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            }
        }
        box->buttons().last()->click();
        // The old alert must be gone before the next is posted, or the next round would find and
        // examine it again.
        ASSERT_TRUE(waitFor([&] { return shownDialog<QMessageBox>(window) == nullptr; }));
    }
}

TEST_F(SheetsFixture, EveryAlertShowsItsWholeTitleAndMessage)
{
    const QString archive = makeZip(temp, "m.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    VFNode* entry = window->treeModel()->nodeForFullName("/a.txt");
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // 204 characters without a space, so wrapping at words alone cannot make it fit; the label has
    // to break inside the name or grow.
    const QString longName = QString("x").repeated(200) + ".txt";
    const std::vector<std::pair<QString, std::function<void()>>> alerts{
        {"Delete file(s) in archive",
         [&] {
             // The delete action works on the selection, so the entry is selected first; the alert
             // asks about it.
             window->listOutlineView()->selectItem(entry);
             window->deleteAction(nullptr);
         }},
        {"File I/O error", [&] { center.post(HCDiskModelFileIOErrorNotification, window->diskModel(), {{"description", longName}}); }},
        {"Cannot extract all selected files",
         [&] { center.post(HCDiskModelProcessWarningNotification, window->diskModel(), {{"description", longName}}); }},
        {"Error reading file", [&] { center.post(HCDiskModelOpenWarningNotification, window->diskModel(), {{"description", longName}}); }},
        {"Cannot preview file",
         [&] { center.post(HCTreeModelDefaultPreviewAppInfoNotification, window->treeModel(), {{"fileName", "/tmp/" + longName}}); }},
        {"Invalid file name", [&] { window->outlineViewSetObjectValue(window->listOutlineView(), "", HCNameKey, entry); }},
    };
    for (const auto& [title, show] : alerts) {
        SCOPED_TRACE(title.toStdString());
        show();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = shownDialog<QMessageBox>(window)) != nullptr; }));
        // Gives pending layout events a chance to run, so that the sizes measured below are the
        // final ones.
        QCoreApplication::processEvents();
        EXPECT_EQ(box->text(), title);
        EXPECT_EQ(box->windowTitle(), title);
        // The window manager draws the title bold, beside an icon and buttons.
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        // 96 pixels are allowed for the icon and buttons: a title that is 300 pixels wide in bold
        // needs a box of at least 396.
        EXPECT_GE(box->width(), QFontMetrics(titleFont).horizontalAdvance(title) + 96);
        // Every text inside shows whole: on its line, or wrapped within its label.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            SCOPED_TRACE(label->text().left(40).toStdString());
            // A wrapping label must be as high as its text needs at the present width. One that
            // does not wrap must be as wide as its single line.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            else
                EXPECT_LE(label->sizeHint().width(), label->width());
        }
        box->buttons().last()->click();
        ASSERT_TRUE(waitFor([&] { return shownDialog<QMessageBox>(window) == nullptr; }));
        reactivate(window);
    }
}

// The models' own alerts (a single compressed file, closing an image) are
// made outside the window; their titles must show whole too.
TEST_F(SheetsFixture, TheModelsOwnAlertsShowTheirWholeTitle)
{
    const QString title = "Cannot decompress file \"" + QString("y").repeated(40) + ".gz\"";
    const std::vector<std::pair<QString, std::function<void()>>> alerts{
        {title, [&] { HCTarDiskModel::singleFileAlert()(title, "The disk is full."); }},
        {title, [&] { HCDmgDiskModel::showAlert(title, "The image could not be written."); }},
        {"Cannot open archive", [] { HCTarDiskModel::decompressQuestion()("data.gz"); }},
    };
    for (const auto& [shownTitle, show] : alerts) {
        SCOPED_TRACE(shownTitle.toStdString());
        int checked = 0;
        QTimer poll;
        // The alerts below keep control until they are answered, so the checks and the click have
        // to come from a timer that fires inside the alert's own event loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before the checks, so that the box is examined and answered once, even if
            // events are handled before it closes.
            poll.stop();
            QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
            titleFont.setBold(true);
            EXPECT_EQ(box->windowTitle(), shownTitle);
            EXPECT_GE(box->width(), QFontMetrics(titleFont).horizontalAdvance(shownTitle) + 96);
            ++checked;
            box->buttons().last()->click();
        });
        poll.start(10);
        show();
        // Catches an alert that never became the active modal widget, in which case none of the
        // checks above would have run.
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(SheetsFixture, AWarningAfterOpeningHasTheMultivolumeTitleOnlyForALaterVolume)
{
    const QString archive = makeZip(temp, "w.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    for (const bool laterVolume : {false, true}) {
        SCOPED_TRACE(laterVolume);
        // Posts the same description both times, so the flag alone decides the title: false gives
        // "Error reading file", true gives "Starting volume(s) not opened".
        window->diskModel()->setWarningOnOpen(laterVolume);
        NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, window->diskModel(),
                                                 {{"description", "Damaged entries are not shown."}});
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = shownDialog<QMessageBox>(window)) != nullptr; }));
        EXPECT_EQ(box->text(), laterVolume ? "Starting volume(s) not opened" : "Error reading file");
        box->buttons().last()->click();
        ASSERT_TRUE(waitFor([&] { return shownDialog<QMessageBox>(window) == nullptr; }));
    }
}

TEST_F(SheetsFixture, TheWindowTitleShowsTheFileNameAsItIs)
{
    // "[*]" in a title is the window's modified mark unless it is doubled.
    const QString named = qpath(temp.path()) + "/a[*]b.zip";
    // The archive is made under a plain name and then renamed, which keeps the brackets and the
    // star out of the command that creates it.
    ASSERT_TRUE(QFile::rename(makeZip(temp, "t.zip", {"a.txt"}, [](const QString&) { return std::string("a"); }),
                              named));
    HCMainWinController* window = shell->open(named);
    ASSERT_NE(window, nullptr);
    // The native window exists only once the widget has been created on the screen, and the title
    // is read from there.
    window->window()->show();
    ASSERT_NE(window->window()->windowHandle(), nullptr);
    // The native title is what the user sees, after Qt has dealt with the mark. The widget's own
    // windowTitle would return the text as it was set, with the mark still doubled.
    EXPECT_EQ(window->window()->windowHandle()->title(), "a[*]b.zip");
}

TEST_F(SheetsFixture, TheStatusLineAndTheModelsOwnAlertsShowNamesAsTheyAre)
{
    const QString archive = makeZip(temp, "s.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    HCMainWinController* window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    const QString markup = "<b>bold<i>it<img src=x>.txt";

    // The status line and its tool tip.
    window->diskModel()->setStatusInfo("Extracting: " + markup);
    // This label may shorten what it draws, so the comparison uses the full text.
    HCMiddleTruncatingLabel* status = window->statusInfoTextField();
    EXPECT_EQ(status->fullText(), "Extracting: " + markup);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    QTextDocument tip;
    // A tool tip may be read as HTML. Parsing it and taking the plain text back must give the
    // exact name, which holds only if its "<" characters were escaped.
    tip.setHtml(status->toolTip());
    EXPECT_EQ(tip.toPlainText(), "Extracting: " + markup);

    // The alerts the models show themselves, each answered as it shows.
    const std::vector<std::function<void()>> alerts{
        [&] { HCTarDiskModel::singleFileAlert()("Error reading file", "An error occurred while reading file " + markup); },
        [&] { HCTarDiskModel::decompressQuestion()(markup); },
        [&] { HCDmgDiskModel::showAlert("Closing error", "Error closing image \"" + markup + "\"."); },
    };
    for (size_t i = 0; i < alerts.size(); ++i) {
        SCOPED_TRACE(i);
        int labelsWithTheName = 0;
        QTimer answer;
        // Runs while the alert blocks the call below. It looks at each label that holds the name,
        // then answers the box, which lets that call return.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->text().contains(markup)) {
                    ++labelsWithTheName;
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
                }
            box->buttons().last()->click();
        });
        answer.start(10);
        alerts[i]();
        // The timer is not stopped by its own handler, so it is stopped here, before the count is
        // read and the next alert comes up.
        answer.stop();
        // The name must turn up in exactly one label; a count of 0 would mean that no label showed
        // it unchanged and the format was never checked.
        EXPECT_EQ(labelsWithTheName, 1);
    }
}
