// What the window's commands take from the views, and when they are offered.
#include "window_Support.h"

#include "HCIconViewCellEditor.h"
#include "HCModelNotifications.h"
#include "NotificationCenter.h"

#include "VABrowserCellEditor.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <thread>

using namespace halcyon::test;

namespace {
// The content of an entry is its own name and a newline, so bytes read back tell which entry they
// came from: "docs/c.txt" holds "docs/c.txt\n", and goes on holding it after a rename.
std::string contentOf(const QString& name)
{
    return name.toStdString() + "\n";
}

// Plays the part of a menu item. The window's actions take the item as sender, and the tag set
// here tells them which view, command or destination is meant.
struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

// Each test gets a fresh archive in a folder of its own. Members are destroyed in reverse order,
// so temp, declared first, outlives the shell that has the archive in it open. The window, tree
// and list pointers are borrowed and must not be deleted here.
struct CommandsFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    QString archive;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;
    HCOutlineView* list = nullptr;

    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies may
        // use window, tree and list without checking them for null.
        if (!haveCommand("zip") || !haveCommand("zipinfo"))
            GTEST_SKIP() << "zip is needed";
        archive = makeZip(temp, "cmd.zip", {"a.txt", "b.txt", "docs/c.txt"}, contentOf);
        shell = std::make_unique<WindowShell>();
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
        list = window->listOutlineView();
    }
    // Full names in the tree start with a slash, unlike the names unzipNames gives: "/docs/c.txt"
    // here is "docs/c.txt" there. An absent name gives null, which the waits below use to see a
    // rename, an add or a delete arrive.
    VFNode* node(const QString& fullName) const { return tree->nodeForFullName(fullName); }
    // The column view's rename of an entry, its name selected whole.
    VABrowserCellEditor* renameInColumns(const QString& fullName)
    {
        // The view is switched first, because renameAction has no argument naming a view: it works
        // on the one in use. The path then selects the entry. Null comes back if the path cannot
        // be set or no editor opened, so callers have to assert on the result.
        Command columns(HCColumnsViewType);
        window->viewAction(&columns);
        if (!window->columnBrowser()->setPath(fullName))
            return nullptr;
        window->renameAction(nullptr);
        auto* editor = window->columnBrowser()->findChild<VABrowserCellEditor*>();
        // With the old name selected whole, typed keys replace it instead of being added to it.
        if (editor)
            editor->selectAll();
        return editor;
    }
    // The icon view's rename of an entry of the root, its name selected whole.
    HCIconViewCellEditor* renameInIcons(const QString& fullName)
    {
        // Setting the path to a file of the root brings the window back to the root, so that the
        // icons shown next are the root's. Without it, a call made while /docs is current would
        // look for the entry among the wrong icons.
        if (!window->columnBrowser()->setPath("/a.txt"))
            return nullptr;
        Command icons(HCIconsViewType);
        window->viewAction(&icons);
        HCIconView* iconView = window->browserIconView();
        iconView->selectIconAtIndex(iconView->indexForItem(node(fullName)));
        window->renameAction(nullptr);
        HCIconViewCellEditor* editor = iconView->labelEditor();
        if (editor)
            editor->selectAll();
        return editor;
    }
    // Replaces the selection: it is cleared, then each name is added to it. An empty list leaves
    // nothing selected. For an entry inside /docs the callers expand the folder first, so that the
    // entry has a row to select.
    void select(const QStringList& fullNames)
    {
        list->clearSelection();
        for (const QString& name : fullNames)
            list->selectItem(node(name), true);
    }
};
}  // namespace

TEST_F(CommandsFixture, AFolderAndItsOwnFileAreTakenOnce)
{
    list->expandItem(node("/docs"));
    select({"/docs", "/docs/c.txt", "/a.txt"});
    // With false, folders are taken as they are and stand for what they hold, so /docs/c.txt is
    // not taken a second time beside /docs. The result comes in the order of the list, not of the
    // selection: /docs was selected first, yet /a.txt is expected first.
    const QList<VFNodePtr> taken = window->collectSelection(false);
    QStringList names;
    for (const VFNodePtr& n : taken)
        names << HCRecord(n.get())->fullName();
    EXPECT_EQ(names, QStringList({"/a.txt", "/docs"}));
    // Opening takes files only, each of them.
    EXPECT_EQ(window->collectSelection(true).size(), 2);
}

TEST_F(CommandsFixture, CommandsAreOfferedByTheSelectionAndTheDocument)
{
    struct Case {
        QStringList selection;
        int tag;
        bool offered;
    };
    // Rename wants exactly one item, so two files turn it off. Delete takes several but not none.
    // Extract needs a selection, while Extract All and Add are offered without one.
    const Case cases[] = {
        {{}, HCExtractTag, false},        {{}, HCExtractAllTag, true},       {{}, HCAddTag, true},
        {{"/a.txt"}, HCExtractTag, true}, {{"/a.txt"}, HCRenameTag, true},   {{"/a.txt", "/b.txt"}, HCRenameTag, false},
        {{"/a.txt", "/b.txt"}, HCDeleteTag, true}, {{}, HCDeleteTag, false}, {{"/a.txt"}, HCFirstRecentTag, true},
    };
    for (const Case& c : cases) {
        // The cases share one expectation, so a failure is told apart only by this trace of the
        // selection and the tag.
        SCOPED_TRACE(c.selection.join(',').toStdString() + " " + std::to_string(c.tag));
        select(c.selection);
        Command item(c.tag);
        EXPECT_EQ(window->validateMenuItem(&item), c.offered);
    }
    // Validating a view item also sets its check mark. The calls are made for that effect and
    // their results are dropped. The window opens in the list view, so only that item ends up
    // checked.
    Command list(HCListViewType), icons(HCIconsViewType);
    window->validateMenuItem(&list);
    window->validateMenuItem(&icons);
    EXPECT_TRUE(list.isChecked());
    EXPECT_FALSE(icons.isChecked());
}

TEST_F(CommandsFixture, AMissingRecentDestinationLeavesTheListAndNothingIsExtracted)
{
    HCPrefsModel* prefs = shell->controller.preferences();
    const QString kept = qpath(temp.path()) + "/kept";
    QDir().mkpath(kept);
    prefs->addRecentLocation(kept);
    // This folder is never created. Added last, it stands first among the recent locations, which
    // is why HCFirstRecentTag picks it below and not the folder that exists.
    prefs->addRecentLocation(qpath(temp.path()) + "/gone");
    select({"/a.txt"});
    Command first(HCFirstRecentTag);
    window->extractToAction(&first);
    QMessageBox* alert = shownDialog<QMessageBox>(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Destination location not found");
    // Only the missing location is dropped from the preferences. The next check but one makes sure
    // that the remaining folder was not quietly used in its place.
    EXPECT_EQ(prefs->recentLocations(), QStringList({kept}));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_TRUE(QDir(kept).isEmpty());
}

TEST_F(CommandsFixture, ANewFolderGoesIntoTheSelectedFolderOrTheSelectedFilesFolder)
{
    list->expandItem(node("/docs"));
    // A selected folder receives the new one itself: /docs gives /docs/one. A selected file passes
    // it on to the folder it lies in: /docs/c.txt gives /docs/two.
    for (const auto& [selected, made] : {std::pair{QString("/docs"), QString("/docs/one")},
                                         std::pair{QString("/docs/c.txt"), QString("/docs/two")}}) {
        select({selected});
        window->newFolderAction(nullptr);
        auto* add = window->window()->findChild<QPushButton*>("folderActionButton");
        // No name has been typed in this round yet, so the button has to be off. It must be on
        // before the click further down, since clicking a disabled button does nothing and the
        // wait would run out.
        EXPECT_FALSE(add->isEnabled());
        // Section -1 is the part after the last slash, so "/docs/one" types "one".
        window->window()->findChild<QLineEdit*>("folderTextField")->setText(made.section('/', -1));
        ASSERT_TRUE(add->isEnabled());
        add->click();
        ASSERT_TRUE(waitFor([&] { return node(made) != nullptr; })) << made.toStdString();
        // The node in the tree is not enough to go on with: the worker has to end as well before
        // the next round starts or the archive is read from disk.
        ASSERT_TRUE(waitUntilIdle(window));
    }
    const QStringList names = unzipNames(archive);
    EXPECT_TRUE(names.contains("docs/one/"));
    EXPECT_TRUE(names.contains("docs/two/"));
}

TEST_F(CommandsFixture, AnEmptyNameIsRefusedAndTheSameNameChangesNothing)
{
    window->listOutlineView()->selectItem(node("/a.txt"));
    window->outlineViewSetObjectValue(list, "a.txt", HCNameKey, node("/a.txt"));
    // Handing over the unchanged name must not start a worker at all. Looking at the archive alone
    // would miss a needless rewrite that gives the same listing.
    EXPECT_EQ(window->workerThreads().runningCount(), 0);
    window->outlineViewSetObjectValue(list, "", HCNameKey, node("/a.txt"));
    QMessageBox* alert = shownDialog<QMessageBox>(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Invalid file name");
    alert->close();
    // The same edit handed over twice renames once.
    window->outlineViewSetObjectValue(list, "z.txt", HCNameKey, node("/a.txt"));
    VFNode* same = node("/a.txt");
    // This second call comes before any wait, while the first rename may still be under way, as
    // when an editor commits on Return and again on losing the focus.
    window->outlineViewSetObjectValue(list, "z.txt", HCNameKey, same);
    ASSERT_TRUE(waitFor([&] { return node("/z.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    // The whole listing is compared, so a leftover a.txt or a second z.txt would show up too.
    EXPECT_EQ(unzipNames(archive), QStringList({"b.txt", "docs/", "docs/c.txt", "z.txt"}));
}

TEST_F(CommandsFixture, RenamingInPlaceInTheColumnsAndTheIconsRenamesInTheArchive)
{
    // Columns: the selected cell's editor, ended with Return.
    VABrowserCellEditor* cellEditor = renameInColumns("/docs/c.txt");
    ASSERT_NE(cellEditor, nullptr);
    QTest::keyClicks(cellEditor, "see.txt");
    QTest::keyClick(cellEditor, Qt::Key_Return);
    // The rename runs on a worker, so the new node is waited for. The wait for idle after it keeps
    // the icon rename below from starting while this one is still at work.
    ASSERT_TRUE(waitFor([&] { return node("/docs/see.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));

    // Icons: the label editor of the selected icon, in the root.
    HCIconViewCellEditor* labelEditor = renameInIcons("/b.txt");
    ASSERT_NE(labelEditor, nullptr);
    HCIconView* iconView = window->browserIconView();
    QTest::keyClicks(labelEditor, "bee.txt");
    QTest::keyClick(labelEditor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return node("/bee.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    // The index has to be a valid one: the icon view itself must know the renamed entry, not just
    // the tree behind it.
    EXPECT_GE(iconView->indexForItem(node("/bee.txt")), 0);

    EXPECT_EQ(unzipNames(archive), QStringList({"a.txt", "bee.txt", "docs/", "docs/see.txt"}));
    // The bytes still spell the old name, "docs/c.txt", which shows that the rename moved the
    // entry's data along and left it unchanged.
    EXPECT_EQ(runCommand({"unzip", "-p", archive.toStdString(), "docs/see.txt"}).output, contentOf("docs/c.txt"));
}

TEST_F(CommandsFixture, EscapeGivesUpAnInPlaceRenameInEveryViewAndLeavingAfterwardsRenamesNothing)
{
    // Typed, then Escape: the editor goes, and the focus leaving afterwards
    // hands nothing over either.
    const auto giveUp = [this](QWidget* editor, const char* view) {
        SCOPED_TRACE(view);
        // The editor may be deleted while events are processed, and a plain pointer would then
        // dangle. A deleted editor and a hidden one both count as gone.
        QPointer<QWidget> guarded(editor);
        QTest::keyClicks(editor, "renamed.txt");
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(!guarded || !guarded->isVisible());
        // Losing the focus is a second way for an editor to hand over its text. Moving it to the
        // search field on purpose shows that Escape has closed that way as well.
        window->window()->findChild<QLineEdit*>("searchTextField")->setFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->workerThreads().runningCount(), 0);
        // An ASSERT inside a lambda leaves the lambda only, so the test goes on with the next view
        // even if this one fails.
        ASSERT_TRUE(waitUntilIdle(window));
    };

    VABrowserCellEditor* cellEditor = renameInColumns("/docs/c.txt");
    ASSERT_NE(cellEditor, nullptr);
    giveUp(cellEditor, "columns");
    EXPECT_EQ(window->columnBrowser()->path(), "/docs/c.txt");

    HCIconViewCellEditor* labelEditor = renameInIcons("/b.txt");
    ASSERT_NE(labelEditor, nullptr);
    HCIconView* iconView = window->browserIconView();
    giveUp(labelEditor, "icons");
    EXPECT_FALSE(iconView->isEditing());

    Command rows(HCListViewType);
    window->viewAction(&rows);
    list->selectItem(node("/a.txt"));
    window->renameAction(nullptr);
    // The list's editor is a plain QLineEdit child of the outline view. It exists only once
    // renameAction has opened it, hence the check for null.
    auto* rowEditor = list->findChild<QLineEdit*>();
    ASSERT_NE(rowEditor, nullptr);
    rowEditor->selectAll();
    giveUp(rowEditor, "list");

    for (const char* kept : {"/a.txt", "/b.txt", "/docs/c.txt"})
        EXPECT_NE(node(kept), nullptr) << kept;
    // The tree was checked just above. This looks at the file on disk, where "docs/" is listed as
    // an entry of its own beside the three files.
    EXPECT_EQ(unzipNames(archive), QStringList({"a.txt", "b.txt", "docs/", "docs/c.txt"}));
}

TEST_F(CommandsFixture, AFavouriteDestinationIsExtractedToAndTheListsStayAsTheyWere)
{
    HCPrefsModel* prefs = shell->controller.preferences();
    const QString recent = qpath(temp.path()) + "/recent";
    const QString favourite = qpath(temp.path()) + "/favourite";
    QDir().mkpath(recent);
    QDir().mkpath(favourite);
    prefs->addRecentLocation(recent);
    prefs->setFavoriteLocations({favourite});
    list->expandItem(node("/docs"));
    // The folder and its own file are selected together. The file must arrive once, under docs,
    // and the check that no c.txt lies at the top of the destination guards this.
    select({"/docs", "/docs/c.txt", "/b.txt"});
    Command first(HCFirstFavoriteTag);
    window->extractToAction(&first);
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(readFile((favourite + "/b.txt").toStdString()), contentOf("b.txt"));
    EXPECT_EQ(readFile((favourite + "/docs/c.txt").toStdString()), contentOf("docs/c.txt"));
    EXPECT_FALSE(QFileInfo::exists(favourite + "/c.txt"));
    // Extracting to a favourite does not make it a recent location, so both lists must come out as
    // they went in.
    EXPECT_EQ(prefs->recentLocations(), QStringList({recent}));
    EXPECT_EQ(prefs->favoriteLocations(), QStringList({favourite}));
}

TEST_F(CommandsFixture, FoldersAreAddedWithoutTheirFiles)
{
    const QString chosen = qpath(temp.path()) + "/chosen";
    QDir().mkpath(chosen + "/inner");
    writeFile((chosen + "/inner/left-out.txt").toStdString(), "x");
    // With nothing selected, the chosen folder is added at the root of the archive and not inside
    // some other folder.
    select({});
    window->addFoldersAction(nullptr);
    choosePath(window, chosen);
    ASSERT_TRUE(waitFor([&] { return node("/chosen") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    // Both levels of folders arrive, "chosen/" and "chosen/inner/", while left-out.txt, written
    // into the inner one, must be missing.
    EXPECT_EQ(unzipNames(archive),
              QStringList({"a.txt", "b.txt", "chosen/", "chosen/inner/", "docs/", "docs/c.txt"}));
}

TEST_F(CommandsFixture, AnAddsWarningSpeaksOfAddingAndAnExtractionsOfExtracting)
{
    // A folder and a file of one name, added to one folder of the archive.
    const QString folder = qpath(temp.path()) + "/one/same";
    // Both paths end in "same", so both would become the entry /same of the root. The folder comes
    // first in the list, and the warning has to name the file as the one left out.
    const QString file = qpath(temp.path()) + "/two/same";
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(file).absolutePath());
    writeFile(file.toStdString(), "x");
    window->addChildren({folder, file}, tree->root(), false);
    QMessageBox* box = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait, so box is set by
    // the time the next line uses it.
    ASSERT_TRUE(waitFor([&] { return (box = shownDialog<QMessageBox>(window)) != nullptr; }));
    EXPECT_EQ(box->text().toStdString(), "Cannot add all selected files");
    EXPECT_TRUE(box->informativeText().contains(file)) << box->informativeText().toStdString();
    clickButton(box, "OK");
    ASSERT_TRUE(waitUntilIdle(window));
    reactivate(window);

    // This warning is posted by hand in the disk model's name, with no add running any more. The
    // window must not go on using the wording of the add that has just ended.
    NotificationCenter::defaultCenter().post(HCDiskModelProcessWarningNotification, window->diskModel(),
                                             {{"description", "not whole"}});
    ASSERT_TRUE(waitFor([&] { return (box = shownDialog<QMessageBox>(window)) != nullptr; }));
    EXPECT_EQ(box->text().toStdString(), "Cannot extract all selected files");
    clickButton(box, "OK");
}

TEST_F(CommandsFixture, MenuItemsReachTheWindowThatIsInFront)
{
    window->window()->show();
    window->window()->activateWindow();
    // The menu sends its items to the active window, and activation comes through the event loop,
    // so triggering at once could reach no window.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window->window(); }));
    MainMenu& menu = shell->menu;
    auto trigger = [&](const char* name) {
        QAction* item = menu.action(name);
        EXPECT_NE(item, nullptr) << name;
        if (item)
            item->trigger();
    };

    trigger("actionToggleHidden");
    EXPECT_TRUE(tree->isShowInvisibleFiles());
    trigger("actionViewColumns");
    EXPECT_EQ(window->viewType(), HCColumnsViewType);
    trigger("actionViewList");
    // Extracting needs a selection: the item does nothing without one.
    select({});
    trigger("actionExtract");
    EXPECT_EQ(shownDialog<QFileDialog>(window), nullptr);
    select({"/a.txt"});
    trigger("actionExtract");
    QFileDialog* panel = shownDialog<QFileDialog>(window);
    ASSERT_NE(panel, nullptr);
    // /a.txt stays selected after the panel is dismissed, and the delete further down relies on
    // that.
    panel->reject();
    trigger("actionGoToFolder");
    EXPECT_TRUE(window->hasAttachedSheet());
    window->window()->findChild<QPushButton*>("folderCancelButton")->click();
    EXPECT_FALSE(window->hasAttachedSheet());
    trigger("actionDelete");
    clickButton(shownDialog<QMessageBox>(window), "Delete");
    ASSERT_TRUE(waitFor([&] { return node("/a.txt") == nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(CommandsFixture, TheFolderKeptAcrossACancelIsForgottenOnceTheUserMovesOn)
{
    // A cancel in /docs, for an operation that then ends unchanged.
    list->expandItem(node("/docs"));
    window->cancelAction(nullptr);
    // No worker runs here, so the end of the cancel is played by hand. Collapsing /docs then moves
    // the user to the root, and the rename below must not bring them back to the folder remembered
    // at the cancel.
    window->archiveDocument()->setCancelling(false);
    list->collapse(list->indexForItem(node("/docs")));
    EXPECT_EQ(HCRecord(window->currentDirectory())->fullName(), "/");

    // A later change to the archive leaves the user where they are.
    window->outlineViewSetObjectValue(list, "ay.txt", HCNameKey, node("/a.txt"));
    ASSERT_TRUE(waitFor([&] { return node("/ay.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(HCRecord(window->currentDirectory())->fullName(), "/");
}

TEST_F(CommandsFixture, ACancelThatComesAfterTheWorkEndedLeavesTheNextOperationAlone)
{
    window->outlineViewSetObjectValue(list, "ay.txt", HCNameKey, node("/a.txt"));
    ASSERT_TRUE(waitUntilIdle(window));
    ASSERT_NE(node("/ay.txt"), nullptr);
    // The user's Cancel reaches the window just after the rename ended.
    window->cancelAction(nullptr);
    // If the late cancel left its mark on the document, this rename would be taken for the
    // cancelled operation and given up. The archive has to show the new name and the mark has to
    // be gone.
    window->outlineViewSetObjectValue(list, "bz.txt", HCNameKey, node("/b.txt"));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_NE(node("/bz.txt"), nullptr);
    EXPECT_TRUE(unzipNames(archive).contains("bz.txt"));
    EXPECT_FALSE(window->archiveDocument()->isCancelling());
}

TEST_F(CommandsFixture, SwitchingViewsCommitsTheNameBeingTyped)
{
    list->selectItem(node("/a.txt"));
    window->renameAction(nullptr);
    auto* editor = list->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The text is set without Return, so nothing has been handed over yet. Only leaving the view
    // can commit it.
    editor->setText("typed.txt");
    Command columns(HCColumnsViewType);
    window->viewAction(&columns);
    ASSERT_TRUE(waitFor([&] { return node("/typed.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_TRUE(unzipNames(archive).contains("typed.txt"));
}

TEST(WindowCancel, CancelStopsAnAddAndLeavesTheArchiveAsItWas)
{
    if (!haveCommand("zip") || !haveCommand("unzip") || !haveCommand("zipinfo"))
        GTEST_SKIP() << "zip and unzip are needed";
    TempFolder temp;
    const QString archive = makeZip(temp, "cancel.zip", {"a.txt", "docs/c.txt"}, contentOf);
    const QStringList before = unzipNames(archive);
    const QString large = qpath(temp.path()) + "/large.bin";
    // 24 << 20 is 25,165,824 bytes, enough work for the add to report progress before it is done.
    writeFile(large.toStdString(), sampleBytes(24 << 20, 3, false));
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    HCTreeModel* tree = window->treeModel();
    window->listOutlineView()->expandItem(tree->nodeForFullName("/docs"));
    // The selected folder is where the add would put the file, hence /docs/large.bin below. It
    // also has to be the current directory still once the cancel is through.
    window->listOutlineView()->selectItem(tree->nodeForFullName("/docs"));

    // The user cancels as soon as the add shows progress; the add waits for
    // the line to be shown.
    ASSERT_TRUE(holdWorkUntilShown(window));
    int progressLines = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                    window->diskModel(), [&](const Notification&) {
                                                        // Progress is reported repeatedly, but the button is
                                                        // clicked on the first report only. The counter goes
                                                        // on rising and lets the wait below see that a
                                                        // report came.
                                                        if (progressLines++ == 0)
                                                            window->cancelButton()->click();
                                                    });
    window->archiveNewAction(nullptr);
    choosePath(window, large);
    ASSERT_TRUE(waitFor([&] { return progressLines > 0; }));
    ASSERT_TRUE(waitUntilIdle(window));

    EXPECT_EQ(tree->nodeForFullName("/docs/large.bin"), nullptr);
    EXPECT_EQ(HCRecord(window->currentDirectory())->fullName(), "/docs");
    EXPECT_EQ(unzipNames(archive), before);
    // The listing alone would not show damaged data. unzip -t reads every entry and checks it
    // against its stored checksum, and status 0 means that all of them passed.
    EXPECT_EQ(runCommand({"unzip", "-t", archive.toStdString()}).status, 0);
}

TEST(WindowClose, ClosingWhileExtractingAsksAndCloseAnywayStopsTheWork)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const std::string large = sampleBytes(16 << 20, 4, true);
    const QString archive = makeZip(temp, "close.zip", {"large.bin"}, [&](const QString&) { return large; });
    WindowShell shell;
    // Closing deletes the window, and QPointer turns null when that happens. A plain pointer could
    // be neither tested nor used after the second attempt.
    QPointer<HCMainWinController> window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->show();

    // The user closes the window as soon as the extraction shows progress;
    // the work waits for the answer.
    ASSERT_TRUE(holdWorkUntilShown(window));
    struct Attempt {
        const char* answer;
        QString destination;
    };
    // The order matters: "Cancel close" leaves the window open for the second round, while "Close
    // anyway" takes it away. Each round has its own destination, so files from the first cannot
    // pass for results of the second.
    for (Attempt attempt : {Attempt{"Cancel close", qpath(temp.path()) + "/kept"},
                            Attempt{"Close anyway", qpath(temp.path()) + "/closed"}}) {
        SCOPED_TRACE(attempt.answer);
        QDir().mkpath(attempt.destination);
        bool asked = false;
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(
            &observer, HCDocumentModelsProgressInfoChangedNotification, window->diskModel(), [&](const Notification&) {
                // One question per attempt is enough, and a report can still arrive when the
                // window is gone, so both are checked before the window is touched.
                if (asked || !window)
                    return;
                asked = true;
                window->performClose(nullptr);
                QMessageBox* question = window->closeQuestion();
                ASSERT_NE(question, nullptr);
                EXPECT_EQ(question->text(), "File I/O operation in progress");
                clickButton(question, attempt.answer);
            });
        window->extractAllAction(nullptr);
        // The panel is answered and nothing more: the window may be gone
        // before the next line.
        QFileDialog* panel = shownDialog<QFileDialog>(window);
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(attempt.destination);
        // QFileDialog declares accept() as protected, while in QDialog it is a public slot. The
        // cast makes the call possible, and being virtual it still runs the file dialog's own
        // version.
        static_cast<QDialog*>(panel)->accept();
        // The window is tested for null before its workers are asked for. Waiting for asked as
        // well keeps the wait from ending before the extraction has begun, when no worker runs
        // yet.
        ASSERT_TRUE(waitFor([&] { return asked && (!window || window->workerThreads().runningCount() == 0); }));
        // Objects given to deleteLater go only when their DeferredDelete event is delivered.
        // Sending those events here makes the window's end certain before the pointer is tested.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The answer is a plain C string, and comparing it with a literal directly would compare
        // addresses. QString makes it a comparison of the text.
        if (attempt.answer == QString("Cancel close")) {
            ASSERT_TRUE(window);
            ASSERT_TRUE(waitUntilIdle(window));
            EXPECT_TRUE(window->window()->isVisible());
            EXPECT_EQ(readFile((attempt.destination + "/large.bin").toStdString()), large);
        } else {
            EXPECT_FALSE(window);
            EXPECT_TRUE(shell.controller.documents().isEmpty());
            // Stopped part way, the extraction leaves the whole file or nothing.
            const QStringList left = QDir(attempt.destination).entryList(QDir::AllEntries | QDir::Hidden
                                                                          | QDir::NoDotAndDotDot);
            EXPECT_TRUE(left.isEmpty() || left == QStringList({"large.bin"})) << left.join(' ').toStdString();
            if (!left.isEmpty()) {
                EXPECT_EQ(readFile((attempt.destination + "/large.bin").toStdString()), large);
            }
        }
    }
}

TEST(WindowSearch, AHitDeletedFromTheResultsLeavesTheArchiveAndTheResults)
{
    if (!haveCommand("zip") || !haveCommand("zipinfo"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    QStringList names{"a.txt", "keep.bin"};
    // Spreads 300 files over the seven folders sub0 to sub6: for i = 10 the remainder is 3, which
    // gives docs/sub3/f10.txt.
    for (int i = 0; i < 300; ++i)
        names << QString("docs/sub%1/f%2.txt").arg(i % 7).arg(i);
    const QString archive = makeZip(temp, "search.zip", names, contentOf);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    HCTreeModel* tree = window->treeModel();

    // The folder goes from the list; a search then finds none of what it held.
    window->listOutlineView()->selectItem(tree->nodeForFullName("/docs"));
    window->deleteAction(nullptr);
    clickButton(shownDialog<QMessageBox>(window), "Delete");
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/docs") == nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(unzipNames(archive), QStringList({"a.txt", "keep.bin"}));
    // Names such as f1.txt, f10.txt and f100.txt were in the deleted folder, so any row found now
    // would come from entries that no longer exist.
    window->searchTextField()->setText("f1");
    window->searchAction(window->searchTextField());
    ASSERT_TRUE(waitUntilIdle(window));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->searchTableView()->model()->rowCount(), 0);

    // A hit deleted from the results: the archive loses it alone and the
    // results show what is left.
    window->searchTextField()->setText(".");
    window->searchAction(window->searchTextField());
    HCTableView* table = window->searchTableView();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }));
    // The order of the hits is not assumed. If no row holds a.txt, row ends at 2 and the assertion
    // after the loop stops the test before a wrong entry is deleted.
    int row = 0;
    while (row < 2 && HCRecord(window->tableViewItemAtRow(table, row))->name() != "a.txt")
        ++row;
    ASSERT_LT(row, 2);
    table->selectRow(row);
    window->deleteAction(nullptr);
    clickButton(shownDialog<QMessageBox>(window), "Delete");
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/a.txt") == nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    // The results are refreshed apart from the tree, so they get a wait of their own before the
    // remaining row is read.
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
    EXPECT_EQ(HCRecord(window->tableViewItemAtRow(table, 0))->name(), "keep.bin");
    EXPECT_EQ(unzipNames(archive), QStringList({"keep.bin"}));
}

TEST(WindowDelete, TheDeleteKeyInAnArchiveThatCannotChangeLeavesItsEntries)
{
    TempFolder temp;
    const QString archive = qpath(temp.path()) + "/many.rar";
    // The archive is opened from a copy, so the fixture stays untouched whatever the delete does,
    // and its bytes can be compared before and after.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturesDir()) + "/rar/rar5_multiple_files.rar", archive));
    const std::string before = readFile(archive.toStdString());
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntilIdle(window));
    HCTreeModel* tree = window->treeModel();
    // These are conditions for the test to mean anything: the document refuses deletes, it has
    // entries, and one of them is selected. Otherwise a missing question could simply come from an
    // empty selection.
    ASSERT_FALSE(window->archiveDocument()->areFilesDeletable());
    const int count = tree->root()->numberOfChildren();
    ASSERT_GT(count, 0);
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(tree->root()->childAtIndex(0));
    ASSERT_EQ(window->collectSelection(false).size(), 1);
    QTest::keyClick(list, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(shownDialog<QMessageBox>(window), nullptr) << "asked to delete what cannot be deleted";
    window->deleteAction(nullptr);
    EXPECT_EQ(shownDialog<QMessageBox>(window), nullptr);
    // Asked of the model all the same, a delete changes nothing it cannot
    // write.
    const VFNodePtr first(tree->root()->childAtIndex(0));
    std::atomic<bool> done{false};
    // deleteNodes is called off the main thread, as the window's own operations run on workers,
    // while the main thread waits. The atomic flag is what passes between the two.
    std::thread worker([&] {
        tree->deleteNodes({first});
        done = true;
    });
    // The result is kept and asserted only after the join. An ASSERT that returned here would
    // destroy a thread still joinable, and that ends the whole program through std::terminate.
    const bool ended = waitFor([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(ended);
    QCoreApplication::processEvents();
    EXPECT_EQ(tree->root()->numberOfChildren(), count) << "entries left the window, not the archive";
    EXPECT_EQ(readFile(archive.toStdString()), before);
}

TEST(WindowClose, ClosingWhileAFolderIsDeletedOrRenamedLeavesTheArchiveWholeBeforeOrAfter)
{
    if (!haveCommand("zip") || !haveCommand("unzip"))
        GTEST_SKIP() << "zip is needed";
    const std::string large = sampleBytes(8 << 20, 5, true);
    QStringList names{"large.bin"};
    for (int i = 0; i < 400; ++i)
        names << QString("docs/f%1.txt").arg(i);
    for (const bool renames : {false, true}) {
        SCOPED_TRACE(renames ? "rename" : "delete");
        TempFolder temp;
        const QString archive = makeZip(temp, "many.zip", names, [&](const QString& name) {
            return name == "large.bin" ? large : contentOf(name);
        });
        const QStringList before = unzipNames(archive);
        // The listing expected if the operation went through. After a delete only large.bin is
        // left. After a rename every name under docs/ moves: mid(5) cuts off "docs/", so
        // "docs/f1.txt" becomes "papers/f1.txt" and "docs/" itself becomes "papers/".
        QStringList done{"large.bin"};
        if (renames)
            for (const QString& name : before)
                if (name.startsWith("docs/"))
                    done << "papers/" + name.mid(5);
        done.sort();
        WindowShell shell;
        QPointer<HCMainWinController> window = shell.open(archive);
        ASSERT_NE(window, nullptr);
        window->window()->show();
        ASSERT_TRUE(holdWorkUntilShown(window));
        bool asked = false;
        QObject observer;
        // Hooked to both progress and status reports, as either may come first. It waits until the
        // tree model is processing the document, so that the close falls into the change itself,
        // and asked keeps it to a single close.
        auto closeAnyway = [&](const Notification&) {
            if (asked || !window || !window->treeModel()->isProcessingDocument())
                return;
            asked = true;
            window->performClose(nullptr);
            if (QMessageBox* question = window->closeQuestion())
                clickButton(question, "Close anyway");
        };
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                        window->diskModel(), closeAnyway);
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsStatusInfoChangedNotification,
                                                        nullptr, closeAnyway);
        VFNode* docs = window->treeModel()->nodeForFullName("/docs");
        window->listOutlineView()->selectItem(docs);
        if (renames) {
            window->outlineViewSetObjectValue(window->listOutlineView(), "papers", HCNameKey, docs);
        } else {
            window->deleteAction(nullptr);
            clickButton(shownDialog<QMessageBox>(window), "Delete");
        }
        ASSERT_TRUE(waitFor([&] { return asked && (!window || window->workerThreads().runningCount() == 0); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window);
        QStringList after = unzipNames(archive);
        after.sort();
        QStringList sortedBefore = before;
        sortedBefore.sort();
        // Both lists are sorted, since a rewrite may order the entries differently. Anything
        // between the two states, such as half of the 400 files gone or renamed, fails.
        EXPECT_TRUE(after == sortedBefore || after == done) << after.join(' ').left(200).toStdString();
        EXPECT_EQ(runCommand({"unzip", "-t", archive.toStdString()}).status, 0);
        // large.bin is not part of the operation, yet it lies in the archive being changed, so its
        // bytes must come through the interrupted work unaltered.
        EXPECT_EQ(runCommand({"unzip", "-p", archive.toStdString(), "large.bin"}).output, large);
        // Nothing matching this pattern may stay beside the archive. QDir::Hidden is needed,
        // because names that begin with a dot are otherwise left out on Unix and the check would
        // pass without looking.
        EXPECT_TRUE(QDir(qpath(temp.path())).entryList({".Halcyon-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

TEST_F(CommandsFixture, ARefusedNameIsExplainedAndTheArchiveStaysAsItWas)
{
    const QStringList before = unzipNames(archive);
    struct Case {
        QString fullName;
        QString name;
    };
    // One item at a time: an editor's name handed over twice is taken once.
    for (const Case& c : {Case{"/a.txt", "b.txt"}, Case{"/docs/c.txt", "."}, Case{"/a.txt", ".."},
                          Case{"/docs/c.txt", "x/y"}, Case{"/docs", "a.txt"}}) {
        SCOPED_TRACE((c.fullName + " -> " + c.name).toStdString());
        window->outlineViewSetObjectValue(list, c.name, HCNameKey, node(c.fullName));
        ASSERT_TRUE(waitUntilIdle(window));
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitFor([&] { return (alert = shownDialog<QMessageBox>(window)) != nullptr; }));
        EXPECT_TRUE(alert->text().contains("Cannot rename") || alert->informativeText().contains("Cannot rename"))
            << alert->text().toStdString() << " / " << alert->informativeText().toStdString();
        // The alert has to be gone before the next round, or shownDialog could find it again and
        // pass it off as the answer to the next name.
        alert->close();
        QCoreApplication::processEvents();
        EXPECT_NE(node(c.fullName), nullptr);
        EXPECT_EQ(unzipNames(archive), before);
    }
}
