// The window's folders: tabs, the Back/Forward history, go to folder, the
// enclosing folder, hidden entries and search mode.
#include "window_Support.h"

#include "HCUndoManager.h"
#include "ManualClock.h"
#include "NotificationCenter.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <thread>

using namespace halcyon::test;

namespace {
// The folder f has five entries, two of them hidden by a leading dot, so a view shows 3 or 5 rows
// depending on the setting. docs/sub gives a path two levels deep for the history tests.
const QStringList kFiles{"a.txt", "docs/c.txt", "docs/sub/d.txt", "f/.h1", "f/.h2", "f/x", "f/y", "f/z"};

std::string contentOf(const QString& name)
{
    return name.toStdString();
}

// No node gives an empty string, so a missing current folder shows up as a failed comparison with
// a path and not as a crash.
QString fullNameOf(const VFNode* node)
{
    return node ? HCRecord(node)->fullName() : QString();
}

// Stands in for a menu item. The window's actions and its menu validation tell commands apart by
// the tag, so one action type serves for Back, Forward, the hidden files item and the view
// choices.
struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

// Opening is left to each test because the view type differs. The shell is declared after the
// temporary folder and so is destroyed first, while the archive is still on disk. window and tree
// are plain pointers into what the shell opened and must not be used after it is reset.
struct NavigationFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;

    // A failed ASSERT returns only from this method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null window.
    void open(int viewType = HCListViewType)
    {
        ASSERT_TRUE(haveCommand("zip")) << "zip is needed";
        const QString archive = makeZip(temp, "nav.zip", kFiles, contentOf);
        shell = std::make_unique<WindowShell>(viewType);
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
    }
    VFNode* node(const QString& fullName) const { return tree->nodeForFullName(fullName); }
    QString current() const { return fullNameOf(window->currentDirectory()); }
    // Expects the sheet to be up already and finds its parts by object name. It does not open the
    // sheet, so a second name can be typed after a refusal.
    void typeInFolderSheet(const QString& text, bool press = true)
    {
        auto* field = window->window()->findChild<QLineEdit*>("folderTextField");
        ASSERT_NE(field, nullptr);
        field->setText(text);
        if (press)
            window->window()->findChild<QPushButton*>("folderActionButton")->click();
    }
};
}  // namespace

TEST(WindowUndoManager, UndoAndRedoAlternateAndANewStepDropsTheRedos)
{
    HCUndoManager history;
    QStringList trail;
    // Each step registers its own opposite, which is how an undo supplies the redo and a redo
    // supplies the next undo. Undoing runs go("a") and registers go("b"); redoing runs that and
    // registers go("a") again, so the trail reads a, b.
    std::function<void(QString)> go = [&](QString where) {
        trail << where;
        history.registerUndo([&, where] { go(where == "b" ? "a" : "b"); });
    };
    history.registerUndo([&] { go("a"); });
    EXPECT_TRUE(history.canUndo());
    history.undo();
    EXPECT_TRUE(history.canRedo());
    EXPECT_FALSE(history.canUndo());
    history.redo();
    EXPECT_TRUE(history.canUndo());
    history.registerUndo([] {});
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(trail, QStringList({"a", "b"}));
    history.disableUndoRegistration();
    history.registerUndo([] {});
    // Two steps are left here: go("a") from the redo and the empty one registered after it. Two
    // undos must use them up; had the step registered while registration was off been kept, a
    // third would remain.
    history.undo();
    history.undo();
    EXPECT_FALSE(history.canUndo());
}

TEST_F(NavigationFixture, ANewWindowOpensOnTheDefaultViewWithNoHistory)
{
    for (int type : {HCIconsViewType, HCListViewType, HCColumnsViewType}) {
        SCOPED_TRACE(type);
        window = nullptr;
        // The previous shell goes before open() builds the next, so two never exist at once.
        shell.reset();
        ASSERT_NO_FATAL_FAILURE(open(type));
        // The tabs follow the order of the view type constants: icons 0, list 1, columns 2.
        EXPECT_EQ(window->docTreeTabView()->currentIndex(), type - HCIconsViewType);
        EXPECT_EQ(current(), "/");
        Command back(HCBackTag);
        EXPECT_FALSE(window->validateMenuItem(&back));
    }
}

TEST_F(NavigationFixture, BackAndForwardWalkTheFoldersTheListOpened)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->listOutlineView()->expandItem(node("/docs"));
    EXPECT_EQ(current(), "/docs");
    // The column browser is not the view on show, yet it has to follow the folder that the list
    // opened.
    EXPECT_EQ(window->columnBrowser()->path(), "/docs");
    window->listOutlineView()->expandItem(node("/docs/sub"));
    EXPECT_EQ(current(), "/docs/sub");

    Command back(HCBackTag), forward(HCForwardTag);
    ASSERT_TRUE(window->validateMenuItem(&back));
    window->browseAction(&back);
    EXPECT_EQ(current(), "/docs");
    EXPECT_TRUE(window->validateMenuItem(&forward));
    window->browseAction(&back);
    EXPECT_EQ(current(), "/");
    EXPECT_FALSE(window->validateMenuItem(&back));
    window->browseAction(&forward);
    window->browseAction(&forward);
    EXPECT_EQ(current(), "/docs/sub");
    EXPECT_FALSE(window->validateMenuItem(&forward));
}

TEST_F(NavigationFixture, ColumnBrowserShowsVisibleChildrenAndMovesTheCurrentFolder)
{
    ASSERT_NO_FATAL_FAILURE(open(HCColumnsViewType));
    HCBrowser* browser = window->columnBrowser();
    ASSERT_TRUE(browser->setPath("/docs/sub/d.txt"));
    // The path names a file, so the current folder becomes the one that holds it.
    EXPECT_EQ(current(), "/docs/sub");
    ASSERT_TRUE(browser->setPath("/f"));
    // Two of f's five entries are hidden.
    EXPECT_EQ(browser->matrixInColumn(1)->numberOfRows(), 3);
    window->toggleInvisibleFilesAction(nullptr);
    EXPECT_EQ(browser->matrixInColumn(1)->numberOfRows(), 5);
    Command hidden(HCToggleHiddenTag);
    // Validating the item also rewrites its title to fit the current state, so it has to run
    // before the text is read.
    window->validateMenuItem(&hidden);
    EXPECT_EQ(hidden.text(), "Hide Hidden Files");
}

TEST_F(NavigationFixture, GoToFolderTakesRelativeAndFullNamesAndRefusesFiles)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->goToFolderAction(nullptr);
    // A name without a leading slash is taken from the current folder: "docs" from the root here,
    // then "sub" from /docs.
    typeInFolderSheet("docs");
    EXPECT_EQ(current(), "/docs");

    window->goToFolderAction(nullptr);
    typeInFolderSheet("sub");
    EXPECT_EQ(current(), "/docs/sub");

    window->goToFolderAction(nullptr);
    typeInFolderSheet("/a.txt");
    auto* result = window->window()->findChild<QLabel*>("folderResultTextField");
    // isVisibleTo() asks whether the label would show along with its window, so it works here,
    // where the test never shows the window.
    EXPECT_TRUE(result->isVisibleTo(window->window()));
    EXPECT_TRUE(window->hasAttachedSheet());
    EXPECT_EQ(current(), "/docs/sub");
    // The sheet stayed up after the refusal, so this name goes into the same one without another
    // goToFolderAction().
    typeInFolderSheet("/f");
    EXPECT_EQ(current(), "/f");

    // Back returns along the folders the sheet went to.
    Command back(HCBackTag);
    // The refused /a.txt must have left no step behind: one Back from /f lands on /docs/sub.
    window->browseAction(&back);
    EXPECT_EQ(current(), "/docs/sub");
}

TEST_F(NavigationFixture, EnclosingFolderStopsAtAFolderUnderTheRoot)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->goToFolderAction(nullptr);
    typeInFolderSheet("/docs/sub");
    window->goToEnclosingFolderAction(nullptr);
    EXPECT_EQ(current(), "/docs");
    window->goToEnclosingFolderAction(nullptr);
    // The second call changes nothing: /docs lies directly under the root, and the command does
    // not go up to the root itself.
    EXPECT_EQ(current(), "/docs");
}

TEST_F(NavigationFixture, SearchShowsHitsUntilAViewIsChosen)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->searchTextField()->setText("d.t");
    window->searchAction(window->searchTextField());
    EXPECT_TRUE(window->isSearching());
    // Index 3 is the search results' tab, after the three view types.
    EXPECT_EQ(window->docTreeTabView()->currentIndex(), 3);
    // The hits arrive from a search that runs on its own, so the row count is waited for. Only
    // /docs/sub/d.txt contains "d.t".
    ASSERT_TRUE(waitFor([&] { return window->searchTableView()->model()->rowCount() == 1; }));
    EXPECT_EQ(window->searchTableView()->model()->index(0, 1).data().toString(), "/docs/sub/d.txt");

    Command list(HCListViewType);
    window->viewAction(&list);
    EXPECT_FALSE(window->isSearching());
    EXPECT_EQ(window->docTreeTabView()->currentIndex(), 1);
    EXPECT_TRUE(window->searchTextField()->text().isEmpty());

    // Back while searching leaves the search for the view before it.
    window->listOutlineView()->expandItem(node("/docs"));
    window->searchTextField()->setText("x");
    window->searchAction(window->searchTextField());
    Command back(HCBackTag);
    window->browseAction(&back);
    EXPECT_FALSE(window->isSearching());
    EXPECT_EQ(window->docTreeTabView()->currentIndex(), 1);
    // The same Back also takes the folder step, from /docs, which the list had opened, to the
    // root.
    EXPECT_EQ(current(), "/");
}

TEST_F(NavigationFixture, TheSearchFieldSearchesOnceTypingHasPausedFor300ms)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // Time moves only through advance(), so the edges of the delay can be tested exactly and
    // without real waiting.
    ManualClock clock;
    QLineEdit* field = window->searchTextField();
    field->setText("d");
    clock.advance(299);
    EXPECT_FALSE(window->isSearching());
    // Typing on starts the delay again.
    field->setText("d.t");
    // 598 ms have passed since the first text but only 299 since the last, so nothing may start
    // yet; the next single millisecond completes the 300.
    clock.advance(299);
    EXPECT_FALSE(window->isSearching());
    clock.advance(1);
    EXPECT_TRUE(window->isSearching());
    ASSERT_TRUE(waitFor([&] { return !tree->isSearching(); }));
    // The tree can be done searching while its results are still queued for the main thread, so
    // they are delivered before the rows are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(window->searchTableView()->model()->rowCount(), 1);
    EXPECT_EQ(window->searchTableView()->model()->index(0, 1).data().toString(), "/docs/sub/d.txt");

    // Return searches at once, and the delay it cut short searches no more.
    int updates = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCTreeModelSearchResultUpdatedNotification, tree,
                                                    [&](const Notification&) { ++updates; });
    field->setText("c.t");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !tree->isSearching(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 2);  // emptied, then the one hit
    // A delay still pending after Return would run out here and start a second search, which would
    // raise the count above 2.
    clock.advance(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 2);
}

// Closing waits for the window's workers while the window is still whole: a
// wait that came later would serve the window's own deleteLater() and go on
// in a destroyed window.
TEST_F(NavigationFixture, ClosingWaitsForTheWindowsWorkersBeforeTheWindowGoes)
{
    // Both ways of closing have to keep the same order, so they run through the same checks.
    const std::pair<const char*, std::function<void(HCMainWinController*)>> closings[] = {
        {"the window", [](HCMainWinController* w) { w->close(); }},
        {"the document", [](HCMainWinController* w) { w->archiveDocument()->close(); }},
    };
    for (const auto& [what, closeIt] : closings) {
        SCOPED_TRACE(what);
        window = nullptr;
        shell.reset();
        ASSERT_NO_FATAL_FAILURE(open());
        window->window()->show();
        // The guarded pointer turns null when the controller is destroyed, so it can be asked
        // afterwards whether that has happened.
        QPointer<HCMainWinController> controller = window;
        // The worker is held busy until the main thread serves an event
        // round, which only a wait inside the closing does.
        std::atomic<bool> released{false};
        std::atomic<bool> finished{false};
        bool shownAtRelease = false;
        window->workerThreads().start([&] {
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
        });
        // Queued, so it runs only once the main thread handles events. Nothing else here does so
        // before closeIt(), which means that the release happens inside the closing and records
        // whether the window was still on screen then.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                shownAtRelease = controller && controller->window()->isVisible();
                released = true;
            },
            Qt::QueuedConnection);
        closeIt(window);
        EXPECT_TRUE(released);
        EXPECT_TRUE(finished);
        EXPECT_TRUE(shownAtRelease);
        // No event loop is running that would carry out deleteLater(), so the pending deletions
        // are served by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(controller.isNull());
        window = nullptr;
    }
}

TEST_F(NavigationFixture, ANewWindowTakesTheFrameTheLastOneClosedWith)
{
    ASSERT_NO_FATAL_FAILURE(open());
    QWidget* first = window->window();
    first->show();
    // Smaller than the window allows, so it must stop at its minimum of 300 by 200.
    first->resize(100, 100);
    EXPECT_GE(first->width(), 300);
    EXPECT_GE(first->height(), 200);
    first->resize(640, 380);
    // Read before the closing, since the document may be gone afterwards.
    const QString archive = window->archiveDocument()->fileName();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The same shell is used again, so the size must have been kept outside the closed window.
    window = shell->open(archive);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->window()->size(), QSize(640, 380));
}
