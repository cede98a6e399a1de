/*
 * Drives a complete application object through launch, quitting, menu updates and the hand-over of
 * files between two starts. A Shell wires application, controller and menu together on a temporary
 * home; a test sets its conditions, calls launch(), opens archives through the controller and then
 * reads the result from the shared event list, the document list and the termination flags. The
 * order matters: the controller has no preferences before launch(), and has none after a refused
 * launch. Documents here read no data, so empty files will do, and a static hook lets a test act
 * in the middle of a read. The hand-over tests add a bus name and a second bus connection, so both
 * sides of the conversation run in one process.
 */
#include "Gestalt.h"
#include "HCApplication.h"
#include "HCDocController.h"
#include "HCMainWinController.h"
#include "HCPrefsModel.h"
#include "IsolatedHome.h"
#include "MainMenu.h"
#include "SupportFolder.h"
#include "UserDefaults.h"
#include "shell_PrefsTestSupport.h"
#include "TestSupport.h"

#include "SingleInstance.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <zlib.h>

namespace {

// A plain flag decides whether the window claims to be working, so a test can make closing ask its
// question without running a real job.
struct TestWindow : HCMainWinController {
    bool processing = false;
    bool isDocumentProcessing() const override { return processing; }
};

struct TestDocument : Document {
    // What happens elsewhere while a file reads.
    static inline std::function<void()> whileReading;
    // Succeeds for whatever path it is given, which is why files made by touch() can be opened as
    // archives.
    bool readFromFile(const QString&, const QString&) override
    {
        // The hook is moved out before it runs, so it fires for one read and the static is empty
        // again for the next document or test. A read started from inside the hook would not run
        // it a second time.
        if (whileReading)
            std::exchange(whileReading, {})();
        return true;
    }
    void makeWindowControllers() override { addWindowController(new TestWindow); }
    // The cast holds because makeWindowControllers() adds nothing but a TestWindow. The result is
    // null while the document has no window controller, so it must not be used after the window
    // has closed.
    TestWindow* window() const { return static_cast<TestWindow*>(windowControllers().value(0)); }
};

struct TestController : HCDocController {
    int alerts = 0;
    // Counts the alert in place of showing it, so a refused launch can run through without anybody
    // to dismiss a dialog.
    void showUnsupportedSystemAlert() override { ++alerts; }
};

// One application as main() builds it, on a home folder of its own.
struct Shell {
    // Declared first on purpose: members are destroyed in reverse order, so the home folder
    // outlives the application, controller and menu that use it.
    halcyon::test::IsolatedHome home;
    HCApplication app;
    TestController controller;
    MainMenu menu;
    QStringList events;

    Shell()
    {
        UserDefaults::resetStandardUserDefaults();
        // The factory makes every untitled or opened ZIP archive a TestDocument, and the casts in
        // openUntitled() and in the tests rely on that.
        controller.registerDocumentType({"ZIP Archive", {"zip"}, {}, [] { return new TestDocument; }});
        app.setDelegate(&controller);
        controller.setMainMenu(&menu);
        // Counts the windows that still belong to a document at the moment of termination. A quit
        // that ended before its archives were closed would leave a number above 0 in the event
        // text.
        QObject::connect(&app, &Application::willTerminate, [this] {
            int documentWindows = 0;
            for (QWidget* window : app.windows())
                documentWindows += controller.documentForWindow(window) ? 1 : 0;
            events << QString("terminated with %1 archive windows").arg(documentWindows);
        });
    }
    ~Shell()
    {
        for (Document* d : controller.documents())
            d->close();
        // Deferred deletions normally wait for an event loop. They are delivered here by hand
        // while the application and the controller still exist, since the members are torn down
        // after this body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The version provider is global, so a version set by one test would otherwise decide the
        // launch of the next one.
        Gestalt::setSystemVersionProvider({});
        UserDefaults::resetStandardUserDefaults();
    }
    // Runs the two halves of a launch with the preference set in between: awakeFromNib() creates
    // the preferences, and finishLaunching() acts on them. Setting the preference later would be
    // too late for the untitled archive.
    void launch(const QStringList& files = {}, bool newArchive = false)
    {
        controller.awakeFromNib();
        // A refused system is already terminated here and has no preferences, so going on would
        // dereference null.
        if (!app.isTerminated()) {
            controller.preferences()->setCreateNewArchiveOnLaunch(newArchive);
            app.finishLaunching(files);
        }
    }
    TestDocument* openUntitled()
    {
        return static_cast<TestDocument*>(controller.openUntitledDocumentOfType("ZIP Archive", true));
    }
    // Puts the closing into the same list as the termination text, so a test can compare the order
    // of the two.
    void watchClosing(TestDocument* doc, const QString& name)
    {
        QObject::connect(doc, &Document::closed, [this, name] { events << name + " closed"; });
    }
};

// Missing parent folders are created first, and a file that already exists is emptied.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// A missing document, a document without a window and a hidden window all count as not shown.
bool windowShownFor(const Shell& shell, const QString& file)
{
    Document* doc = shell.controller.documentForFileName(file);
    return doc && !doc->windowControllers().isEmpty() && doc->windowControllers().first()->window()->isVisible();
}

// Gives up silently after kHangMs, so the caller has to check afterwards whether its condition
// really came true.
void processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

// The running Halcyon of a test: the owner of a bus name of the test's own,
// receiving hand-overs as main() does.
struct Receiving {
    static inline const QString kPath = QStringLiteral("/com/vantor/HalcyonTest");
    // The process id keeps test runs side by side from claiming the same name: process 4711 gets
    // com.vantor.HalcyonTest.s4711. The "s" is needed because a part of such a bus name may not
    // begin with a digit. The name is declared before the instance that is built from it.
    QString service = QString("com.vantor.HalcyonTest.s%1").arg(QCoreApplication::applicationPid());
    SingleInstance instance{service, kPath};
};

// What a second start hears when it hands `file` over, over a bus
// connection of its own; and whether the file's window was up by then.
struct HandOver {
    bool answered = false;
    bool taken = false;
    bool windowUp = false;
};

// Plays the second start from within the process that also has to answer. The call is therefore
// asynchronous and the events are pumped here; a blocking call would stop this thread from ever
// sending the reply. On a timeout all three results stay false.
HandOver handOver(const Shell& shell, const Receiving& running, const QString& file)
{
    HandOver result;
    {
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second start");
        QDBusMessage call = QDBusMessage::createMethodCall(running.service, Receiving::kPath, "com.vantor.Halcyon", "OpenFiles");
        call << QStringList{file};
        // The largest timeout switches off the bus library's own limit, so an error means a real
        // refusal and the waiting is bounded by processEventsUntil() alone.
        QDBusPendingCallWatcher watcher(second.asyncCall(call, std::numeric_limits<int>::max()));
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] {
            result.answered = true;
            result.taken = !watcher.isError();
            // Sampled as the reply arrives, not after the wait, since a window that came up a
            // little later would hide an answer given too early.
            result.windowUp = windowShownFor(shell, file);
        });
        processEventsUntil([&] { return result.answered; });
    }
    // The connection is dropped by name after the handle and the watcher have gone out of scope.
    // If it stayed registered, the next call would be given the same connection back under that
    // name.
    QDBusConnection::disconnectFromBus("second start");
    return result;
}

// Matches the exact button text and touches the box no more after the click, which may close it. A
// missing button is recorded as a fatal failure, but that leaves only this helper, not the test
// that called it.
void clickButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) {
            button->click();
            return;
        }
    FAIL() << "no button " << text.toStdString();
}

}  // namespace

TEST(Startup, LaunchEmptiesOnlyTheScratchFolderAndOpensTheUntitledArchive)
{
    Shell shell;
    const QString support = shell.home.cacheHome() + "/Halcyon";
    // One leftover lies in the folder that launch clears and two lie beside it. They must exist
    // before launch(), so that the survivors show how far the clearing reaches.
    touch(support + "/.temp/tempApp/previous/preview.txt");
    touch(support + "/.temp/tempCM/plugin.txt");
    touch(support + "/IconsData");
    shell.launch({}, true);
    // What is left is this run's own folder (empty) and the lock it holds.
    const QString own = SupportFolder::temporaryFolder("tempApp");
    EXPECT_EQ(QFileInfo(own).absolutePath(), support + "/.temp/tempApp");
    EXPECT_TRUE(QDir(own).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Hidden entries are part of the filter, so a leftover whose name begins with a dot would
    // raise the count above 2.
    EXPECT_EQ(QDir(support + "/.temp/tempApp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
    EXPECT_TRUE(QFile::exists(support + "/.temp/tempCM/plugin.txt"));
    EXPECT_TRUE(QFile::exists(support + "/IconsData"));
    ASSERT_EQ(shell.controller.documents().size(), 1);
    EXPECT_EQ(shell.controller.documents()[0]->fileType(), "ZIP Archive");
    EXPECT_TRUE(static_cast<TestDocument*>(shell.controller.documents()[0])->window()->window()->isVisible());
}

TEST(Startup, AFileFromOutsideOrAClearedPreferenceMeansNoUntitledArchive)
{
    {
        Shell shell;
        const QString file = shell.home.path() + "/given.zip";
        touch(file);
        shell.launch({file}, true);
        ASSERT_EQ(shell.controller.documents().size(), 1);
        EXPECT_EQ(shell.controller.documents()[0]->fileName(), file);
        // launch() has set the preference to true, so the false seen here comes from the file that
        // was given.
        EXPECT_FALSE(shell.controller.createsNewArchiveOnLaunch());
        EXPECT_TRUE(shell.controller.docOpenedWithAEvent());
    }
    {
        Shell shell;
        shell.launch({}, false);
        EXPECT_TRUE(shell.controller.documents().isEmpty());
    }
    {
        // Without a document class for the type, the untitled archive is skipped.
        Shell shell;
        // Registering the same type name again, now with an empty factory, takes the place of the
        // entry made in Shell's constructor.
        shell.controller.registerDocumentType({"ZIP Archive", {"zip"}, {}, {}});
        shell.launch({}, true);
        EXPECT_TRUE(shell.controller.documents().isEmpty());
    }
}

TEST(Startup, SystemsBeforeTenThreeAreRefused)
{
    struct Case {
        std::optional<unsigned long> version;
        bool refused;
    };
    // The border lies between 0x1029, still refused, and 0x1030, accepted. A system that gives no
    // version at all is treated like one that is too old.
    for (const Case c : {Case{0x1020, true}, Case{0x1029, true}, Case{std::nullopt, true},
                         Case{0x1030, false}, Case{0x1049, false}}) {
        Shell shell;
        // Must be set before launch(), whose first half decides about the version; Shell's
        // destructor takes it back after each case.
        Gestalt::setSystemVersionProvider([c] { return c.version; });
        shell.launch();
        EXPECT_EQ(shell.controller.alerts, c.refused ? 1 : 0) << c.version.value_or(0);
        EXPECT_EQ(shell.app.isTerminated(), c.refused) << c.version.value_or(0);
        EXPECT_EQ(shell.controller.preferences() == nullptr, c.refused);
    }
}

TEST(Termination, QuittingClosesEveryArchiveWindowAndEndsAfterTheLast)
{
    Shell shell;
    shell.launch();
    shell.watchClosing(shell.openUntitled(), "first");
    shell.watchClosing(shell.openUntitled(), "second");
    shell.app.terminate(&shell.app);
    ASSERT_EQ(shell.events.size(), 3);
    // The two archives may close in either order, so the test joins both texts and counts the
    // word, as in "first closed,second closed", which gives 2.
    EXPECT_EQ(QStringList(shell.events.mid(0, 2)).join(",").count("closed"), 2);
    EXPECT_EQ(shell.events[2], "terminated with 0 archive windows");
    EXPECT_FALSE(shell.app.isTerminationPending());
}

TEST(Termination, AWorkingWindowAsksAndTheQuitWaitsForIt)
{
    Shell shell;
    shell.launch();
    TestDocument* busy = shell.openUntitled();
    shell.watchClosing(busy, "busy");
    shell.watchClosing(shell.openUntitled(), "idle");
    busy->window()->processing = true;

    shell.app.terminate(&shell.app);
    // The idle archive closes straight away while the busy one holds up the quit with its
    // question.
    EXPECT_EQ(shell.events, QStringList{"idle closed"});
    EXPECT_TRUE(shell.app.isTerminationPending());
    ASSERT_NE(busy->window()->closeQuestion(), nullptr);
    clickButton(busy->window()->closeQuestion(), "Cancel close");
    EXPECT_FALSE(shell.app.isTerminationPending());
    EXPECT_FALSE(shell.app.isTerminated());
    // Cancelling drops the pending quit but does not bring back the idle archive, so one document
    // is left.
    EXPECT_EQ(shell.controller.documents().size(), 1);

    shell.app.terminate(&shell.app);
    ASSERT_NE(busy->window()->closeQuestion(), nullptr);
    clickButton(busy->window()->closeQuestion(), "Close anyway");
    // The termination text comes before "busy closed" and still counts 0 windows: the last window
    // no longer belongs to its document when the application ends, and the closed signal follows
    // after that.
    EXPECT_EQ(shell.events, (QStringList{"idle closed", "terminated with 0 archive windows", "busy closed"}));
}

TEST(Termination, ClosingTheLastWindowQuitsOnlyWithThePreference)
{
    for (const bool quitOnClose : {false, true}) {
        Shell shell;
        shell.launch();
        shell.controller.preferences()->setQuitOnClose(quitOnClose);
        TestDocument* first = shell.openUntitled();
        TestDocument* second = shell.openUntitled();
        first->window()->performClose(nullptr);
        // One archive window is still open here, so the application has to stay alive with either
        // setting.
        EXPECT_FALSE(shell.app.isTerminated());
        second->window()->performClose(nullptr);
        EXPECT_EQ(shell.app.isTerminated(), quitOnClose);
        EXPECT_FALSE(shell.app.isTerminationPending());
    }
}

TEST(Startup, DestinationMenusFollowThePreferencesOfEitherProcess)
{
    Shell shell;
    shell.launch();
    QMenu* recent = shell.menu.menu("menuRecent");
    QMenu* favorites = shell.menu.menu("menuFavorites");
    EXPECT_TRUE(recent->actions().isEmpty());
    for (const QString& p : {QDir::homePath() + "/Downloads", QString("/srv/one/"), QString("/tmp/two")})
        shell.controller.preferences()->addRecentLocation(p);
    QElapsedTimer timer;
    timer.start();
    // The menu is filled through the event loop, not inside addRecentLocation(), so the test polls
    // until the three entries are there or the time is up.
    while (recent->actions().size() < 3 && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(recent->actions().size(), 3);
    const QList<QAction*> items = recent->actions();
    // The newest location comes first, so the order is the reverse of the one in which they were
    // added. The second shows that "/srv/one/" is titled "one" despite its trailing slash.
    EXPECT_EQ(items[0]->text(), "two");
    EXPECT_EQ(items[1]->text(), "one");
    // Tool tips take markup whenever a text looks like it: shown as it shows.
    auto shownTip = [](const QAction* item) {
        QTextDocument shown;
        shown.setHtml(item->toolTip());
        return shown.toPlainText();
    };
    EXPECT_EQ(shownTip(items[2]), "~/Downloads");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menuTag(items[i]), 28010 + i);
        EXPECT_EQ(items[i]->property("selector").toByteArray(), "extractToAction");
    }
    EXPECT_TRUE(favorites->actions().isEmpty());

    // A folder's name is no markup, and its "&" marks no shortcut letter.
    shell.controller.preferences()->addRecentLocation("/tmp/<b>A&B<img src=x>");
    // The timer is not restarted, so both waits together share a single kHangMs.
    while (recent->actions().size() < 4 && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(recent->actions().size(), 4);
    EXPECT_EQ(recent->actions().first()->text(), "<b>A&&B<img src=x>");
    EXPECT_EQ(shownTip(recent->actions().first()), "/tmp/<b>A&B<img src=x>");
}

TEST(Startup, CtrlDeleteReachesTheFocusedViewBeforeAnyMenuShortcut)
{
    Shell shell;
    struct View : QWidget {
        QStringList keys;
        void keyPressEvent(QKeyEvent* e) override
        {
            // A simulated Ctrl+Delete also sends a press of the Ctrl key itself, which would
            // otherwise be listed as a key of its own.
            if (e->key() != Qt::Key_Control)
                keys << QKeySequence(e->keyCombination()).toString();
        }
    };
    QMainWindow window;
    auto* view = new View;
    view->setFocusPolicy(Qt::StrongFocus);
    window.setCentralWidget(view);
    int deleteCommands = 0, extractCommands = 0;
    QAction* deleteCommand = window.addAction("Delete");
    deleteCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    QObject::connect(deleteCommand, &QAction::triggered, [&] { ++deleteCommands; });
    // The counter-check: Ctrl+E has to trigger its command and stay out of the view's list, which
    // proves that shortcuts work in this window and that Ctrl+Delete is the exception.
    QAction* extractCommand = window.addAction("Extract");
    extractCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QObject::connect(extractCommand, &QAction::triggered, [&] { ++extractCommands; });
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    // Shortcuts are matched in the active window, so keys sent before activation would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, halcyon::test::kHangMs));
    QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(view->keys, (QStringList{"Ctrl+Del", "Del"}));
    EXPECT_EQ(deleteCommands, 0);
    EXPECT_EQ(extractCommands, 1);
}

TEST(Startup, OnlyTheOwnUpdateCheckerMaySynchronizePreferences)
{
    Shell shell;
    shell.launch();
    // Built on the same user defaults as the controller's own updater, so the two differ in
    // identity and not in their settings.
    SUUpdater other(shell.controller.preferences()->userDefaults());
    EXPECT_TRUE(shell.controller.updaterShouldSynchronizePreferences(shell.controller.updater()));
    EXPECT_FALSE(shell.controller.updaterShouldSynchronizePreferences(&other));
    EXPECT_EQ(HCDocController::description(), "HCAppControllerObject");
}

TEST(HandOver, AFileHandedOverAsTheLastWindowClosesOpensHereOrIsLeftToTheStartThatGaveIt)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    struct Case {
        const char* name;
        bool quitOnClose;
        bool closeWhileReading;  // the last window closes while the handed-over file reads
        bool taken;
    };
    // In the second case the application has quit before the call is made, so the call must fail.
    // In the third the quit preference is on too, but the file being read must keep the
    // application alive although its last window closes.
    for (const Case c : {Case{"stays open after the close", false, false, true},
                         Case{"quits on the close", true, false, false},
                         Case{"the close comes while the file reads", true, true, true}}) {
        Shell shell;
        shell.launch();
        shell.controller.preferences()->setQuitOnClose(c.quitOnClose);
        Receiving running;
        ASSERT_EQ(running.instance.claimOrHandOver({}), SingleInstance::Role::Primary);
        shell.app.receiveHandOvers(running.instance);
        const QString file = shell.home.path() + "/given.zip";
        touch(file);

        TestDocument* last = shell.openUntitled();
        // Set after the untitled archive is open and before the hand-over, so the read that
        // triggers it is that of the handed-over file.
        if (c.closeWhileReading)
            TestDocument::whileReading = [last] { last->window()->performClose(nullptr); };
        else
            last->window()->performClose(nullptr);
        const HandOver heard = handOver(shell, running, file);
        ASSERT_TRUE(heard.answered) << c.name;
        EXPECT_EQ(heard.taken, c.taken) << c.name;
        EXPECT_EQ(heard.windowUp, c.taken) << c.name << ": answered before the window was up";
        EXPECT_EQ(shell.app.isTerminated(), !c.taken) << c.name;
        // A Halcyon that quits has let go of its name: the start claims it.
        EXPECT_EQ(QDBusConnection::sessionBus().interface()->isServiceRegistered(running.service).value(), c.taken)
            << c.name;
    }
}

TEST(Termination, QuitWhileTheDecompressQuestionIsOpenAnswersItAsCancelAndQuits)
{
    Shell shell;
    shell.launch();
    shell.watchClosing(shell.openUntitled(), "open archive");
    const QString single = shell.home.path() + "/notes.txt.gz";
    // Compressed text without an archive inside is what brings up the question when the file is
    // opened.
    if (gzFile out = gzopen(QFile::encodeName(single).constData(), "wb")) {
        gzputs(out, "not an archive\n");
        gzclose(out);
    }
    // Once the question shows, Ctrl+Q is pressed in it.
    QString asked;
    bool stillAsking = false;
    struct QuestionWatch : QObject {
        std::function<void(QMessageBox*)> shown;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The zero timer puts the key press off until the box has finished showing and runs
            // its own event loop. With the box as context, the call is dropped if the box is gone
            // by then.
            if (auto* box = qobject_cast<QMessageBox*>(watched); box && event->type() == QEvent::Show)
                QTimer::singleShot(0, box, [this, box] { shown(box); });
            return false;
        }
    } watch;
    watch.shown = [&](QMessageBox* question) {
        asked = question->text();
        QTest::keyClick(question, Qt::Key_Q, Qt::ControlModifier);
        // If the key did not end the question, the test rejects it itself; otherwise openFiles()
        // would never return and the failure would be a hang.
        stillAsking = question->isVisible();
        if (stillAsking)
            question->reject();
    };
    qApp->installEventFilter(&watch);
    // A quit in an earlier test leaves every event loop to end as it starts,
    // the question's too; an event loop of the application's own clears that.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    // Does not return before the question is answered, so the watcher has to be installed by now.
    shell.app.openFiles({single});
    qApp->removeEventFilter(&watch);
    // Delivers what was posted while the question was ending, so that the quit is complete before
    // the checks below.
    QCoreApplication::sendPostedEvents();

    EXPECT_TRUE(asked.contains("does not contain a valid archive")) << asked.toStdString();
    EXPECT_FALSE(stillAsking) << "Ctrl+Q left the question open";
    EXPECT_EQ(shell.controller.documentForFileName(single), nullptr);
    EXPECT_EQ(shell.events, (QStringList{"open archive closed", "terminated with 0 archive windows"}));
}
