/*
 * Drives Application through quitting, launching, taking files handed over and sending menu
 * commands, and compares the outcome with what a recording delegate, a controller's document list
 * or a static log holds. The delegate's fields set its answers before a call, and its call list
 * shows the order in which Application asked. Files that the delegate does not claim end up in the
 * DocumentController that exists at the time, though no test passes it to the Application. The moc
 * output is included at the end because types with Q_OBJECT are declared in this source itself.
 */
#include "Application.h"
#include "DocumentController.h"
#include "IsolatedHome.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

namespace {
// QObject has to be the first base for moc. The slots are found by name, through the "selector"
// property of a menu action, and not by a connection made in the tests.
struct RecordingDelegate : QObject, ApplicationDelegate {
    Q_OBJECT
public:
    QStringList calls;
    TerminateReply reply = TerminateReply::Now;
    // Runs inside applicationShouldTerminate, before the reply is returned, so a test can answer
    // the request before Application has learned that the delegate says Later.
    std::function<void()> whileDeciding;
    bool handlesFiles = false;
    bool untitled = true;
    bool enableCommand = true;

    void applicationWillFinishLaunching(const Notification&) override { calls << "will"; }
    void applicationDidFinishLaunching(const Notification&) override { calls << "did"; }
    bool openFile(Application*, const QString& path) override
    {
        // Only the file name is recorded, which keeps the expected lists independent of the home's
        // path.
        calls << "open " + QFileInfo(path).fileName();
        return handlesFiles;
    }
    bool applicationShouldOpenUntitledFile(Application*) override { return untitled; }
    TerminateReply applicationShouldTerminate(Application*) override
    {
        calls << "should";
        if (whileDeciding)
            whileDeciding();
        return reply;
    }
public slots:
    void delegateCommand(QObject*) { calls << "delegateCommand"; }
    bool validateMenuItem(QAction*) { return enableCommand; }
};

struct Doc : Document {
    bool readFromFile(const QString&, const QString&) override { return true; }
};

// A widget that can take the focus and has a slot of the same name as the delegate's, so that the
// two compete for one command.
struct Editor : QLineEdit {
    Q_OBJECT
public:
    int commands = 0;
public slots:
    void delegateCommand(QObject*) { ++commands; }
};
}  // namespace

TEST(Application, TerminationRepliesAndPendingRequests)
{
    struct Case {
        const char* name;
        ApplicationDelegate::TerminateReply reply;
        int replyWhileDeciding;  // -1 none, else the reply a closing window gives at once
        int replyAfter;          // -1 none
        bool terminated;
    };
    using R = ApplicationDelegate::TerminateReply;
    // Two rows send a yes that comes too late: after Cancel, and after a no given while deciding.
    // Neither may quit, because the request was already settled. In "windows closed at once" the
    // yes arrives before Later is returned and must still count.
    const Case cases[] = {
        {"now", R::Now, -1, -1, true},
        {"cancel", R::Cancel, -1, 1, false},
        {"later then yes", R::Later, -1, 1, true},
        {"later then no", R::Later, -1, 0, false},
        {"later, windows closed at once", R::Later, 1, -1, true},
        {"later, a window refused at once", R::Later, 0, 1, false},
    };
    for (const Case& c : cases) {
        Application app;
        RecordingDelegate delegate;
        delegate.reply = c.reply;
        if (c.replyWhileDeciding >= 0)
            delegate.whileDeciding = [&] { app.replyToApplicationShouldTerminate(c.replyWhileDeciding == 1); };
        app.setDelegate(&delegate);
        int willTerminate = 0;
        // Counted rather than flagged, so that a second signal for the same termination would fail
        // the test.
        QObject::connect(&app, &Application::willTerminate, [&] { ++willTerminate; });
        app.terminate(&app);
        if (c.replyAfter >= 0)
            app.replyToApplicationShouldTerminate(c.replyAfter == 1);
        EXPECT_EQ(app.isTerminated(), c.terminated) << c.name;
        EXPECT_EQ(willTerminate, c.terminated ? 1 : 0) << c.name;
        EXPECT_FALSE(app.isTerminationPending()) << c.name;
    }
}

TEST(Application, LaunchesInOrderAndHandsUnclaimedFilesToTheDocumentController)
{
    halcyon::test::IsolatedHome home;
    const QString file = home.path() + "/a.tst";
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(file).open(QIODevice::WriteOnly);
    Application app;
    DocumentController controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
    RecordingDelegate delegate;
    app.setDelegate(&delegate);

    // handlesFiles is false, so the delegate is asked first, between "will" and "did", and the
    // file then goes on to the controller.
    app.finishLaunching({file});
    EXPECT_EQ(delegate.calls, (QStringList{"will", "open a.tst", "did"}));
    ASSERT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(controller.documents()[0]->fileName(), file);

    // No file: the untitled document the delegate allows, of the first type.
    Application second;
    second.setDelegate(&delegate);
    second.finishLaunching({});
    EXPECT_EQ(controller.documents().size(), 2);
    // With the untitled document refused, launching without files adds nothing and the count stays
    // at 2.
    delegate.untitled = false;
    second.finishLaunching({});
    EXPECT_EQ(controller.documents().size(), 2);
    for (Document* d : controller.documents())
        d->close();
}

// A document whose file asks a question while it opens: the events handled
// while the question waits bring the hand-overs that arrive meanwhile.
struct AskingDoc : Document {
    // Both are static because the controller's factory makes the documents: a test has no instance
    // to set up before its file is read.
    static inline QStringList log;
    static inline std::function<void()> whileAsking;
    bool readFromFile(const QString& path, const QString&) override
    {
        const QString name = QFileInfo(path).fileName();
        log << "begin " + name;
        if (whileAsking) {
            bool answered = false;
            // Queued, not called: it runs from the processEvents loop below, as a real hand-over
            // would while a dialog waits. The captured locals stay valid because the loop is not
            // left before answered is set.
            QTimer::singleShot(0, [&] {
                // The hook is emptied before it is called, so that a document read later, here
                // other.tst, asks nothing and does not wait.
                std::exchange(whileAsking, {})();
                answered = true;
            });
            while (!answered)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        log << "end " + name;
        return true;
    }
};

TEST(Application, FilesHandedOverWhileOneOpensWaitForItAndOpenOnce)
{
    halcyon::test::IsolatedHome home;
    const QString asks = home.path() + "/asks.tst";
    const QString other = home.path() + "/other.tst";
    QFile(asks).open(QIODevice::WriteOnly);
    QFile(other).open(QIODevice::WriteOnly);
    Application app;
    DocumentController controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new AskingDoc; }});
    // The log is static and would otherwise carry over entries from an earlier run in the same
    // process.
    AskingDoc::log.clear();
    // The same file again (a second double-click) and another one. Each start
    // is answered once its last file is taken on: by the question it asks,
    // or by its open.
    auto answered = [](const QString& start) {
        return [start](bool taken) { AskingDoc::log << start + (taken ? " answered" : " refused"); };
    };
    AskingDoc::whileAsking = [&] { app.openFiles({asks, other}, answered("second start")); };
    app.openFiles({asks}, answered("first start"));
    // asks.tst begins once although it was handed over twice. other.tst begins only after "end
    // asks.tst", so the two reads never nest, and the second start gets its answer after its last
    // file, other.tst, is open.
    EXPECT_EQ(AskingDoc::log, (QStringList{"begin asks.tst", "first start answered", "end asks.tst", "begin other.tst",
                                           "end other.tst", "second start answered"}));
    QStringList opened;
    for (Document* d : controller.documents())
        opened << QFileInfo(d->fileName()).fileName();
    EXPECT_EQ(opened, (QStringList{"asks.tst", "other.tst"}));
    for (Document* d : controller.documents())
        d->close();
}

TEST(Application, FilesGivenWhileTheApplicationDecidesToQuitWaitForTheDecision)
{
    halcyon::test::IsolatedHome home;
    const QString file = home.path() + "/a.tst";
    QFile(file).open(QIODevice::WriteOnly);
    for (const bool quits : {false, true}) {
        Application app;
        DocumentController controller;
        controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
        RecordingDelegate delegate;
        // Later leaves the request pending after terminate returns, which is the state the files
        // have to wait in.
        delegate.reply = ApplicationDelegate::TerminateReply::Later;
        app.setDelegate(&delegate);
        app.terminate(&app);
        // Empty means that the callback has not run yet, which differs from a callback that ran
        // with false.
        std::optional<bool> taken;
        app.openFiles({file}, [&](bool t) { taken = t; });
        EXPECT_TRUE(controller.documents().isEmpty()) << quits;
        EXPECT_FALSE(taken.has_value()) << quits;

        app.replyToApplicationShouldTerminate(quits);
        // Delivers what was queued for after the decision, since no event loop runs here. Then a
        // no to quitting gives taken true and one document, and a yes gives taken false and none.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(taken, std::optional<bool>(!quits)) << quits;
        EXPECT_EQ(controller.documents().size(), quits ? 0 : 1) << quits;
        for (Document* d : controller.documents())
            d->close();
    }
}

TEST(Application, MenuCommandsReachTheFirstResponderAndAreValidated)
{
    Application app;
    RecordingDelegate delegate;
    app.setDelegate(&delegate);
    QMenu menu;
    QAction* command = menu.addAction("Command");
    // The bare slot name, without parameters: "delegateCommand" has to find
    // delegateCommand(QObject*).
    command->setProperty("selector", QByteArray("delegateCommand"));
    setMenuTag(command, 28000);
    EXPECT_EQ(menuTag(command), 28000);
    app.wireMenu(&menu);

    command->trigger();
    EXPECT_EQ(delegate.calls, QStringList{"delegateCommand"});
    delegate.enableCommand = false;
    app.validateMenu(&menu);
    EXPECT_FALSE(command->isEnabled());
    command->setEnabled(true);  // a stale state must not let it through
    command->trigger();
    EXPECT_EQ(delegate.calls.size(), 1);
    delegate.enableCommand = true;

    // A focused widget with the slot comes before the delegate.
    QMainWindow window;
    auto* editor = new Editor;
    window.setCentralWidget(editor);
    window.show();
    // Keyboard focus goes to a widget of the active window only, so the window is activated first.
    // The assertion below stops the test if the focus did not arrive, as the command would then go
    // to the delegate.
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    command->trigger();
    EXPECT_EQ(editor->commands, 1);
    EXPECT_EQ(delegate.calls.size(), 1);

    QAction* nobody = menu.addAction("Nobody");
    // Neither the focused editor nor the delegate has this slot, and a command that nobody can
    // take is disabled.
    nobody->setProperty("selector", QByteArray("noSuchCommand"));
    app.validateMenu(&menu);
    EXPECT_FALSE(nobody->isEnabled());
}

#include "gui_ApplicationTest.moc"
