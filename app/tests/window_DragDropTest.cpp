// Dragging entries out of the window and dropping files into it.
#include "TestSupport.h"
#include "window_Support.h"

#include "ManualClock.h"
#include "VABrowserCellData.h"
#include "VAPromisedFilesMimeData.h"

#include <QAction>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

using namespace halcyon::test;

namespace {
// The text holds the entry's path in the archive, so a file that arrives with another entry's
// content is noticed: "docs/c.txt" gives "content of docs/c.txt" and a newline.
std::string contentOf(const QString& name)
{
    return "content of " + name.toStdString() + "\n";
}

QList<QUrl> urlsOf(const QMimeData* data)
{
    // The raw bytes of the format are parsed here instead of calling urls(). Each call therefore
    // asks the mime data for the list again, as another program would.
    QList<QUrl> urls;
    // The lines of a URI list end in CR LF. Splitting at LF leaves the CR for trimmed() to remove,
    // and the empty piece after the last line is skipped.
    for (const QByteArray& line : data->data("text/uri-list").split('\n'))
        if (!line.trimmed().isEmpty())
            urls << QUrl::fromEncoded(line.trimmed());
    return urls;
}

// A folder of a file manager. As the drag enters, it looks at the URIs to
// choose what to offer (and takes the drag, or not); at the drop it reads
// them again and copies the files.
struct DropTarget : QWidget {
    bool takes = true;
    // The URIs seen as the drag entered, kept apart from those of the drop so that a test can
    // compare the two.
    QList<QUrl> peeked;
    // True once at least one peeked URI named an existing file, which means that something was
    // extracted before the drop.
    bool filesAtPeek = false;
    QList<QUrl> received;
    QStringList promisedTypes;
    DropTarget() { setAcceptDrops(true); }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        peeked = urlsOf(event->mimeData());
        for (const QUrl& url : std::as_const(peeked))
            filesAtPeek = filesAtPeek || QFileInfo::exists(url.toLocalFile());
        // An event left unaccepted here makes the runner in dragOntoTarget() end the drag without
        // a drop.
        if (takes && event->mimeData()->hasFormat("text/uri-list"))
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override
    {
        // The cast gives null for mime data of another class, and promisedTypes then stays empty.
        if (const auto* promised = qobject_cast<const VAPromisedFilesMimeData*>(event->mimeData()))
            promisedTypes = promised->promisedFileTypes();
        received = urlsOf(event->mimeData());
        event->acceptProposedAction();
    }
};

// Every drag the window starts goes over the target, which drops it there
// when it takes it. As with X11, the source learns that its drag was taken
// before the target asks for the files.
void dragOntoTarget(DropTarget& target)
{
    // The runner stands in for the drag's own event loop and calls the target directly. It holds a
    // reference to the target, which must therefore outlive each drag started while this runner is
    // set.
    HCSetDragRunner([&target](QDrag* drag) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(&target, &enter);
        // A refused drag returns before dragEnded() and before the drop, so the files are not
        // asked for a second time.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        if (auto* promised = qobject_cast<VAPromisedFilesMimeData*>(drag->mimeData()))
            promised->dragEnded(Qt::CopyAction);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(&target, &drop);
        return drop.isAccepted() ? Qt::CopyAction : Qt::IgnoreAction;
    });
}

// Every file below the folder, by its path inside it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Folders and hidden entries are listed as well, so even an empty folder left behind changes
    // the result.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    // QDirIterator promises no order, so two listings can be compared only after sorting.
    files.sort();
    return files;
}

void showColumns(HCMainWinController* window)
{
    // The action can live on the stack, as it is needed just for its tag during the call.
    QAction columns;
    setMenuTag(&columns, HCColumnsViewType);
    window->viewAction(&columns);
}

// Presses on a point and moves away with the button held, as a drag begins.
void pressAndDrag(QWidget* viewport, const QPoint& from)
{
    // The end lies well beyond the distance Qt asks for before a press becomes a drag. From (20,
    // 30) the moves go to (22, 30) and then (60, 40).
    const QPoint to = from + QPoint(40, 10);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Item views take the first move to begin dragging and the next to start it.
    for (const QPoint& at : {from + QPoint(2, 0), to}) {
        // A move has no button of its own. The held left button is passed as the state of the
        // buttons, and without it the view would see plain hovering.
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // The runner returns without waiting for a user, so the drop is over when this call
        // returns and a test can check its target straight after pressAndDrag().
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// Searches the window for the text and drags its two hits onto the target.
void dragTwoSearchHits(HCMainWinController* window, const QString& text, DropTarget& target)
{
    // An ASSERT in here leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    window->searchTextField()->setText(text);
    window->searchAction(window->searchTextField());
    HCTableView* table = window->searchTableView();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }));
    table->selectRow(0);
    // The second argument adds the row to the selection instead of replacing it. The press below
    // lands on row 0, which is already selected, and drags both.
    table->selectRow(1, true);
    dragOntoTarget(target);
    pressAndDrag(table->viewport(), table->visualRect(table->model()->index(0, 0)).center());
}

// Sends a drop of the files to a view's viewport; true when it was taken.
bool dropFiles(QWidget* viewport, const QPoint& at, const QStringList& paths)
{
    // The events keep a pointer to this data, so it has to stay alive until the last of them has
    // been handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    // The answer to the move decides, because it depends on the point, whereas the enter merely
    // announces the drag. Qt's drag events start out unaccepted, so a view that ignores them
    // counts as refusing.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// Opens a small archive with two files at the top and one in a folder. Members are destroyed in
// reverse order, so the shell and its window go before the temporary folder that holds the
// archive.
struct DragFixture : ::testing::Test {
    TempFolder temp;
    WindowShell shell;
    QString archive;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;

    void SetUp() override
    {
        // A skip or a fatal failure in SetUp() keeps the test body from running, so no test meets
        // a null window or tree.
        if (!haveCommand("zip") || !haveCommand("zipinfo"))
            GTEST_SKIP() << "zip is needed";
        archive = makeZip(temp, "drag.zip", {"a.txt", "b.jpg", "docs/c.txt"}, contentOf);
        window = shell.open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
        // The window gets a size and is shown because the tests aim at rows, cells and icons by
        // their laid out positions.
        window->window()->resize(700, 500);
        window->window()->show();
    }
};
}  // namespace

TEST_F(DragFixture, EntriesDraggedFromTheListArriveAsFiles)
{
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(tree->nodeForFullName("/a.txt"));
    list->selectItem(tree->nodeForFullName("/docs"), true);
    // The folder is expanded first, so that the file inside it has a row to select.
    list->expandItem(tree->nodeForFullName("/docs"));
    // The folder's own file is in the selection too: it goes with the folder.
    list->selectItem(tree->nodeForFullName("/docs/c.txt"), true);
    DropTarget target;
    dragOntoTarget(target);

    const QRect row = list->visualRect(list->indexForItem(tree->nodeForFullName("/a.txt")));
    pressAndDrag(list->viewport(), row.center());

    // Three nodes are selected but two URIs arrive, since "/docs" already brings "/docs/c.txt"
    // along.
    ASSERT_EQ(target.received.size(), 2);
    QStringList names;
    for (const QUrl& url : target.received) {
        ASSERT_TRUE(url.isLocalFile());
        names << QFileInfo(url.toLocalFile()).fileName();
    }
    EXPECT_EQ(names, QStringList({"a.txt", "docs"}));
    // Before the drop the target saw the same names, with nothing made yet.
    EXPECT_EQ(target.peeked, target.received);
    EXPECT_FALSE(target.filesAtPeek);
    // Both entries are expected in one folder, so the path of the first serves to find the second
    // too.
    const QString folder = QFileInfo(target.received[0].toLocalFile()).absolutePath();
    EXPECT_EQ(readFile((folder + "/a.txt").toStdString()), contentOf("a.txt"));
    EXPECT_EQ(readFile((folder + "/docs/c.txt").toStdString()), contentOf("docs/c.txt"));
    // Nothing left working once the files were handed over.
    EXPECT_FALSE(tree->isProcessingDocument());
}

TEST_F(DragFixture, SearchHitsDraggedFromTheTableArriveAsFilesWithTheirRowsAsImage)
{
    DropTarget target;
    ASSERT_NO_FATAL_FAILURE(dragTwoSearchHits(window, ".txt", target));

    ASSERT_EQ(target.received.size(), 2);
    QStringList names;
    for (const QUrl& url : target.received) {
        names << QFileInfo(url.toLocalFile()).fileName();
        // The hit "c.txt" lies inside docs, and its content was made from the full path
        // "docs/c.txt", not from the bare file name.
        EXPECT_EQ(readFile(url.toLocalFile().toStdString()),
                  contentOf(url.toLocalFile().endsWith("c.txt") ? "docs/c.txt" : "a.txt"));
    }
    names.sort();
    EXPECT_EQ(names, QStringList({"a.txt", "c.txt"}));
    // The image shows both rows, not one small icon.
    const HCTableView* table = window->searchTableView();
    // The size is taken in device independent pixels, the unit of rowHeight(), so a scaled screen
    // does not distort the comparison. With rows of 20 the image must be at least 40 high.
    EXPECT_GE(table->dragImage().deviceIndependentSize().height(), 2 * table->rowHeight(0));
}

TEST_F(DragFixture, EntriesDraggedFromTheColumnsArriveAsFiles)
{
    showColumns(window);
    HCBrowser* browser = window->columnBrowser();
    // Setting the path also selects the cell of b.jpg, which is where the press below begins.
    ASSERT_TRUE(browser->setPath("/b.jpg"));
    DropTarget target;
    dragOntoTarget(target);
    VABrowserMatrix* column = browser->matrixInColumn(0);
    const QRect cell = column->visualRect(column->selectedCell());
    pressAndDrag(column->viewport(), cell.center());

    ASSERT_EQ(target.received.size(), 1);
    EXPECT_EQ(readFile(target.received[0].toLocalFile().toStdString()), contentOf("b.jpg"));
}

TEST_F(DragFixture, EntriesDraggedFromTheIconsArriveAsFilesOfTheirTypes)
{
    QAction icons;
    setMenuTag(&icons, HCIconsViewType);
    window->viewAction(&icons);
    HCIconView* iconView = window->browserIconView();
    iconView->selectIconAtIndex(iconView->indexForItem(tree->nodeForFullName("/a.txt")));
    iconView->selectIconAtIndex(iconView->indexForItem(tree->nodeForFullName("/b.jpg")), true);
    DropTarget target;
    dragOntoTarget(target);
    const int jpg = iconView->indexForItem(tree->nodeForFullName("/b.jpg"));
    // Icon frames are in content coordinates and have to be converted for the viewport. The press
    // is on b.jpg, one of the two selected icons, so both are dragged.
    pressAndDrag(iconView->viewport(), iconView->viewportPointForContent(iconView->iconFrame(jpg).center().toPoint()));

    ASSERT_EQ(target.received.size(), 2);
    QStringList types = target.promisedTypes;
    // The order of the types is not part of the check.
    types.sort();
    EXPECT_EQ(types, QStringList({"jpg", "txt"}));
    for (const QUrl& url : target.received) {
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // Both entries lie at the top of the archive, so the bare file name is also the path their
        // content was made from.
        EXPECT_EQ(readFile(url.toLocalFile().toStdString()), contentOf(name)) << name.toStdString();
        // What unzip makes of the same entry, byte for byte.
        EXPECT_EQ(readFile(url.toLocalFile().toStdString()),
                  runCommand({"unzip", "-p", archive.toStdString(), name.toStdString()}).output)
            << name.toStdString();
    }
}

TEST_F(DragFixture, AnAbandonedDragWritesNothing)
{
    const QString scratch = SupportFolder::temporaryFolder("tempApp");
    // The folder may already hold entries of other work, so the test compares listings from before
    // and after instead of expecting an empty folder.
    const QStringList before = filesBelow(scratch);
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(tree->nodeForFullName("/a.txt"));
    list->selectItem(tree->nodeForFullName("/docs"), true);
    const QPoint from = list->visualRect(list->indexForItem(tree->nodeForFullName("/a.txt"))).center();

    // A target that looks and refuses the drop.
    DropTarget refusing;
    refusing.takes = false;
    dragOntoTarget(refusing);
    pressAndDrag(list->viewport(), from);
    // Without this check the test would also pass if no drag had started at all.
    EXPECT_EQ(refusing.peeked.size(), 2) << "the target saw the drag";
    EXPECT_TRUE(refusing.received.isEmpty());

    // A drag given up with Escape after a target looked at it: Qt's drag
    // then ends with no action, as for a drop on nothing.
    QPointer<QMimeData> escaped;
    QList<QUrl> peeked;
    HCSetDragRunner([&](QDrag* drag) {
        escaped = drag->mimeData();
        // Asking for the list during the drag is the step that could set off an extraction, so it
        // is done here on purpose before giving up.
        peeked = urlsOf(escaped);
        return Qt::IgnoreAction;
    });
    pressAndDrag(list->viewport(), from);
    EXPECT_EQ(peeked.size(), 2);
    if (escaped) {
        EXPECT_TRUE(urlsOf(escaped).isEmpty()) << "an abandoned drag promises nothing more";
    }

    // Work queued by the two drags gets its chance to run before the checks that nothing was
    // started or written.
    QCoreApplication::processEvents();
    EXPECT_FALSE(tree->isProcessingDocument());
    EXPECT_EQ(filesBelow(scratch), before) << "nothing extracted, no folder left";
}

TEST_F(DragFixture, FilesDroppedIntoTheWindowAreAdded)
{
    const QString dropped = qpath(temp.path()) + "/dropped";
    QDir().mkpath(dropped + "/inner");
    writeFile((dropped + "/inner/x.txt").toStdString(), "x\n");
    writeFile((qpath(temp.path()) + "/y.txt").toStdString(), "y\n");

    HCOutlineView* list = window->listOutlineView();
    // The point is 5 pixels above the lower edge, below the few rows of this archive, so the drop
    // belongs to no entry and goes to the root.
    const QPoint belowTheRows(20, list->viewport()->height() - 5);
    ASSERT_TRUE(dropFiles(list->viewport(), belowTheRows, {dropped, qpath(temp.path()) + "/y.txt"}));
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/y.txt") != nullptr; }));
    // A node in the tree does not yet mean that the job is over. The archive is read from disk
    // only after the window has become idle.
    ASSERT_TRUE(waitUntilIdle(window));
    const QStringList names = unzipNames(archive);
    // The dropped folder keeps its own name and inner path in the archive, starting at "dropped"
    // and without the path of the temporary folder.
    EXPECT_TRUE(names.contains("dropped/inner/x.txt")) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains("y.txt"));

    // Onto a folder of the browser: into that folder.
    showColumns(window);
    HCBrowser* browser = window->columnBrowser();
    VABrowserMatrix* column = browser->matrixInColumn(0);
    // Stays -1 when no cell is named "docs", and the assertion after the loop then stops the test
    // before the row is used.
    int docsRow = -1;
    for (int row = 0; row < column->numberOfRows(); ++row)
        if (column->cellDataAtRow(row)->stringValue == "docs")
            docsRow = row;
    ASSERT_GE(docsRow, 0);
    const QString z = qpath(temp.path()) + "/z.txt";
    writeFile(z.toStdString(), "z\n");
    ASSERT_TRUE(dropFiles(column->viewport(), column->visualRect(column->cellAtRow(docsRow)).center(), {z}));
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/docs/z.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_TRUE(unzipNames(archive).contains("docs/z.txt"));

    // Onto a folder's icon: into that folder.
    QAction icons;
    setMenuTag(&icons, HCIconsViewType);
    window->viewAction(&icons);
    HCIconView* iconView = window->browserIconView();
    // The icon view shows the content of one folder, so the root is set to make sure that the icon
    // of docs is there to drop on.
    iconView->setExposedItem(tree->root());
    const QString w = qpath(temp.path()) + "/w.txt";
    writeFile(w.toStdString(), "w\n");
    const int docs = iconView->indexForItem(tree->nodeForFullName("/docs"));
    ASSERT_TRUE(dropFiles(iconView->viewport(), iconView->viewportPointForContent(iconView->cellFrame(docs).center()),
                          {w}));
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/docs/w.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(DragFixture, FilesDroppedBesideTheColumnsGoToTheDeepestFolderShown)
{
    // The extra width leaves free space to the right of the columns, which the assertion on at.x()
    // below confirms for each case.
    window->window()->resize(1200, 500);
    showColumns(window);
    HCBrowser* browser = window->columnBrowser();
    // Measured anew for each case, because a new path changes the columns. If the last one ends at
    // x = 400, the point is at x = 420, halfway down the column.
    auto besideTheColumns = [browser] {
        const QRect last = browser->frameOfColumn(browser->lastColumn());
        return QPoint(last.right() + 20, last.center().y());
    };
    struct Case {
        const char* what;
        QString path;
        // The full name expected in the tree. The name of the file to drop is taken from its last
        // part, and the name in the archive is the same without the leading slash.
        QString added;
    };
    // With a file selected, the last column is a preview and not a folder, so the drop goes to the
    // folder holding the file: here the root for "/b.jpg".
    for (const Case& c : {Case{"a folder shown", "/docs", "/docs/in-docs.txt"},
                          Case{"a file shown in its preview", "/b.jpg", "/at-top.txt"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(browser->setPath(c.path));
        const QPoint at = besideTheColumns();
        ASSERT_LT(at.x(), browser->width());
        const QString file = qpath(temp.path()) + "/" + QFileInfo(c.added).fileName();
        writeFile(file.toStdString(), "added\n");
        ASSERT_TRUE(dropFiles(browser, at, {file}));
        ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName(c.added) != nullptr; }));
        ASSERT_TRUE(waitUntilIdle(window));
        // Tree names begin with a slash and zip names do not: "/docs/in-docs.txt" is looked up as
        // "docs/in-docs.txt".
        EXPECT_TRUE(unzipNames(archive).contains(c.added.mid(1)));
    }
}

TEST_F(DragFixture, DropsAreRefusedWhileAQuestionIsUp)
{
    const QString y = qpath(temp.path()) + "/y.txt";
    writeFile(y.toStdString(), "y\n");
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(tree->nodeForFullName("/a.txt"));
    // Deleting asks for confirmation first. The question stays open while the drop is tried.
    window->deleteAction(nullptr);
    ASSERT_NE(shownDialog<QMessageBox>(window), nullptr);
    EXPECT_FALSE(dropFiles(list->viewport(), QPoint(20, list->viewport()->height() - 5), {y}));
    clickButton(shownDialog<QMessageBox>(window), "Cancel");
    ASSERT_TRUE(waitUntilIdle(window));
    // Checked after the question is gone and the window idle, so a drop that was merely put off
    // until then would show up too.
    EXPECT_EQ(tree->nodeForFullName("/y.txt"), nullptr);
    EXPECT_NE(tree->nodeForFullName("/a.txt"), nullptr);
}

TEST_F(DragFixture, ADragOverTheWindowActivatesItOnlyWhenItStaysASecond)
{
    // A second window takes the focus, so that there is something for the archive window to take
    // it from.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    NotificationCenter& center = NotificationCenter::defaultCenter();

    // In and out again within the second: the window does not take the focus.
    ManualClock clock;
    // The notifications are posted directly in place of a real drag, with the view as the sender.
    center.post(HCIconViewDraggingEnteredNotification, window->browserIconView());
    clock.advance(999);
    center.post(HCIconViewDraggingExitedNotification, window->browserIconView());
    // By now 2999 ms have passed since the drag entered, so a delay that the exit had not
    // cancelled would have fired.
    clock.advance(2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);

    // A drag that stays over a view for a second activates the window.
    center.post(VAOutlineViewDraggingEnteredNotification, window->listOutlineView());
    // The pair 999 and 1 tests both sides of the limit: nothing at 999 ms, activation at 1000 ms.
    clock.advance(999);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);
    clock.advance(1);
    // The window system may carry out the activation a little later, so this waits in real time,
    // apart from the manual clock.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == window->window(); }, halcyon::test::kHangMs));
}

TEST(WindowDragOut, TwoHitsOfOneNameArriveAsTwoFilesEachWhole)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    // Both entries are called a.txt and would collide in a single folder. Their contents differ by
    // path, which shows whether one has overwritten the other.
    const QString archive = makeZip(temp, "same.zip", {"a.txt", "docs/a.txt"}, contentOf);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 500);
    window->window()->show();
    DropTarget target;
    ASSERT_NO_FATAL_FAILURE(dragTwoSearchHits(window, "a.txt", target));

    ASSERT_EQ(target.received.size(), 2);
    // Contents are compared rather than file names, so the test does not depend on how the two
    // files are kept apart.
    QStringList contents;
    for (const QUrl& url : target.received)
        contents << QString::fromStdString(readFile(url.toLocalFile().toStdString()));
    contents.sort();
    EXPECT_EQ(contents, QStringList({QString::fromStdString(contentOf("a.txt")),
                                     QString::fromStdString(contentOf("docs/a.txt"))}));
}

TEST(WindowDragOut, ClosingTheWindowDuringTheDragsExtractionHandsOverNothing)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    // The size is 16 * 1024 * 1024 = 16777216 bytes, which gives the extraction enough work for
    // the close to come in the middle of it.
    const std::string large = sampleBytes(16 << 20, 4, true);
    const QString archive = makeZip(temp, "close.zip", {"a.txt", "large.bin"}, [&](const QString& name) {
        return name == "large.bin" ? large : contentOf(name);
    });
    WindowShell shell;
    // The window is destroyed in the course of the test, and the guarded pointer turns null when
    // that happens.
    QPointer<HCMainWinController> window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 500);
    window->window()->show();
    ASSERT_TRUE(holdWorkUntilShown(window));
    bool asked = false;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        &observer, HCDocumentModelsProgressInfoChangedNotification, window->diskModel(), [&](const Notification&) {
            // Progress is reported repeatedly, and the window may already be gone by a later
            // report. Only the first one closes it.
            if (asked || !window)
                return;
            // Set before performClose(), so that a progress report arriving while the window
            // closes does not start a second close.
            asked = true;
            window->performClose(nullptr);
            QMessageBox* question = window->closeQuestion();
            ASSERT_NE(question, nullptr);
            clickButton(question, "Close anyway");
        });
    HCOutlineView* list = window->listOutlineView();
    VFNode* small = window->treeModel()->nodeForFullName("/a.txt");
    list->selectItem(small);
    list->selectItem(window->treeModel()->nodeForFullName("/large.bin"), true);
    DropTarget target;
    dragOntoTarget(target);
    // The extraction, the close and the answer to the question all happen inside this call, so the
    // window must not be used after it without a check.
    pressAndDrag(list->viewport(), list->visualRect(list->indexForItem(small)).center());
    // Without this the test would pass even if the extraction never reported progress and the
    // window was never closed.
    EXPECT_TRUE(asked);
    // Deletions put off with deleteLater() are carried out here, so that a fault in tearing down
    // the window shows up within this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An empty list passes. Otherwise each URI handed over is a failure of its own, with the
    // file's size to show whether it was cut short.
    for (const QUrl& url : target.received)
        ADD_FAILURE() << "handed over " << url.toLocalFile().toStdString() << " of size "
                      << QFileInfo(url.toLocalFile()).size();
}
