// The status line and the progress row follow a running operation, and the
// cancel button stops it without leaving anything half-written behind.
#include "window_Support.h"

#include "HCDiskModel.h"
#include "HCEntryRecord.h"
#include "HCMiddleTruncatingLabel.h"
#include "HCModelNotifications.h"
#include "NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace halcyon::test;

namespace {
// 200 MiB that compress to almost nothing, and a small file after them.
const char* kMakeArchive = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('big.bin', 'w', force_zip64=True) as big:
        block = bytes(1 << 20)
        for _ in range(200):
            big.write(block)
    z.writestr('small.txt', b'small\n')
)PY";

// Readings of the row and what surrounds it, copied out so that moments can be compared after the
// widgets have moved on. rowState fills the fields by position, so the order here and there must
// agree.
struct RowState {
    bool buttons = false;
    bool determinate = false;
    int windowHeight = 0;
    int viewsHeight = 0;
    // A reading never taken keeps these defaults, no buttons and an editable list, and so fails
    // the checks made of a working row.
    bool editable = true;
    int barWidth = 0;
    int rowWidth = 0;
    // Zero while the text is hidden. The bar's expected width follows from it: a row of 600 with a
    // text of 150 leaves 600 - 40 - (150 + 5) = 405.
    int textWidth = 0;
    QString text;
};

RowState rowState(HCMainWinController* window)
{
    QWidget* frame = window->window();
    auto* bar = frame->findChild<QProgressBar*>("progressInfoProgressBar");
    auto* text = frame->findChild<QLabel*>("progressInfoTextField");
    // Both buttons must show for the first field to be true. With a maximum of 0 QProgressBar is a
    // busy bar with no known end, so a positive one means determinate.
    return {frame->findChild<QToolButton*>("progressInfoButton")->isVisible() && window->cancelButton()->isVisible(),
            bar->maximum() > 0,
            frame->height(),
            window->docTreeTabView()->height(),
            window->listOutlineView()->isEditable(),
            bar->width(),
            frame->findChild<QWidget*>("progressRow")->width(),
            text->isVisible() ? text->width() : 0,
            text->text()};
}
}  // namespace

TEST(WindowProgress, TheRowFollowsAnExtractionAndCancelLeavesNothing)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString archive = qpath(temp.path()) + "/big.zip";
    // 200 blocks of 1 << 20 bytes make 209,715,200 to write out, which gives the cancel a long
    // extraction to interrupt.
    ASSERT_EQ(runCommand({"python3", "-c", kMakeArchive, archive.toStdString()}).status, 0);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    reactivate(window);
    QTest::qWait(50);
    const RowState idle = rowState(window);
    EXPECT_FALSE(idle.buttons);
    // At set-up the status line shows the disk model's status.
    EXPECT_EQ(window->statusInfoTextField()->fullText(), window->diskModel()->statusInfo());

    // Look at the row as the first progress report reaches it, then cancel;
    // the work waits for the cancel.
    ASSERT_TRUE(holdWorkUntilShown(window));
    RowState working;
    int reports = 0;
    // Declared after the values its callbacks write, so it is destroyed before them, and a timer
    // still waiting on it goes too.
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        &observer, HCDocumentModelsProgressInfoChangedNotification, window->diskModel(), [&](const Notification&) {
            // Only the first report sets the timer. The zero delay moves the reading to the event
            // loop, so that the other observers of this notification can bring the row up to date
            // before it is read.
            if (reports++ == 0)
                QTimer::singleShot(0, &observer, [&] {
                    // Geometry changes wait as posted layout requests; delivering them here makes
                    // the widths and heights current before they are read.
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    working = rowState(window);
                    window->cancelButton()->click();
                });
        });
    const QString out = qpath(temp.path()) + "/out";
    QDir().mkpath(out);
    window->extractAllAction(nullptr);
    choosePath(window, out);
    ASSERT_TRUE(waitUntilIdle(window));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(20);

    ASSERT_GT(reports, 0);
    EXPECT_TRUE(working.buttons);
    EXPECT_TRUE(working.determinate);
    EXPECT_FALSE(working.editable);
    // The window grows by 20 and the views keep their height: the row's room comes from the
    // window, not from the list.
    EXPECT_EQ(working.windowHeight, idle.windowHeight + 20);
    EXPECT_EQ(working.viewsHeight, idle.viewsHeight);
    EXPECT_TRUE(working.text.contains(" of ")) << working.text.toStdString();
    // The bar gives the text its width and five points between them.
    EXPECT_EQ(working.barWidth, working.rowWidth - 40 - (working.textWidth + 5));

    const RowState after = rowState(window);
    EXPECT_FALSE(after.buttons);
    EXPECT_TRUE(after.editable);
    EXPECT_EQ(after.windowHeight, idle.windowHeight);
    // Nothing of the cancelled extraction stays: no file, no hidden folder.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Runs through the heights h, h + 20, h, h. Folding already gave the 20 back, so the end of the
// work must not take it off again, which would leave h - 20.
TEST(WindowProgress, FoldingTheRowShrinksTheWindowOnceOnly)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString archive = makeZip(temp, "small.zip", {"a.txt"}, [](const QString&) { return std::string("a\n"); });
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    QWidget* frame = window->window();
    auto* button = frame->findChild<QToolButton*>("progressInfoButton");
    const int height = frame->height();

    // A model at work posts its status; the user folds the row; the work ends.
    HCTreeModel* tree = window->treeModel();
    // The flag goes first, because the same notification is posted at the start and at the end and
    // the flag tells them apart. The heights are read right after each post, so the window has to
    // answer before post returns.
    tree->setProcessingDocument(true);
    NotificationCenter::defaultCenter().post(HCDocumentModelsStatusInfoChangedNotification, tree);
    EXPECT_EQ(frame->height(), height + 20);
    button->click();
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(frame->height(), height);
    tree->setProcessingDocument(false);
    NotificationCenter::defaultCenter().post(HCDocumentModelsStatusInfoChangedNotification, tree);
    EXPECT_EQ(frame->height(), height);
    EXPECT_FALSE(button->isVisible());
}

TEST(WindowProgress, TheStatusLineCountsTheArchiveAfterEveryRequestAndReadsRightForOne)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString archive = makeZip(temp, "one.zip", {"only.txt"}, [](const QString&) { return std::string("1\n"); });
    const QString box = qpath(temp.path()) + "/box";
    QDir().mkpath(box);
    writeFile((box + "/inner.txt").toStdString(), "2\n");
    const QString destination = qpath(temp.path()) + "/out";
    QDir().mkpath(destination);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    HCTreeModel* tree = window->treeModel();
    // The full text is read, since the label may show it shortened.
    const auto status = [window] { return window->statusInfoTextField()->fullText().toStdString(); };
    // A failed ASSERT in a lambda leaves only the lambda; the test goes on to its next check.
    const auto finished = [window] {
        ASSERT_TRUE(waitUntilIdle(window));
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(status(), "1 file in 0 folders") << "after opening";

    window->addChildren({box}, tree->root(), false);
    finished();
    EXPECT_EQ(status(), "2 files in 1 folder") << "after adding a folder with a file";

    // The extraction is given a destination but no nodes, so the selection has to be made and
    // collected before it.
    window->listOutlineView()->selectItem(tree->nodeForFullName("/only.txt"));
    window->collectSelection(false);
    window->extractNodesToDestination(destination);
    finished();
    EXPECT_TRUE(QFileInfo::exists(destination + "/only.txt"));
    EXPECT_EQ(status(), "2 files in 1 folder") << "after extracting";

    window->outlineViewSetObjectValue(window->listOutlineView(), "solo.txt", HCNameKey, tree->nodeForFullName("/only.txt"));
    finished();
    // A rename does not change the counts, so the new name is looked up to show that it took
    // place.
    ASSERT_NE(tree->nodeForFullName("/solo.txt"), nullptr);
    EXPECT_EQ(status(), "2 files in 1 folder") << "after renaming";

    window->listOutlineView()->selectItem(tree->nodeForFullName("/box"));
    window->deleteAction(nullptr);
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = shownDialog<QMessageBox>(window)) != nullptr; }));
    clickButton(question, "Delete");
    finished();
    // inner.txt goes with its folder, so 2 files in 1 folder become 1 file in 0.
    ASSERT_EQ(tree->nodeForFullName("/box"), nullptr);
    EXPECT_EQ(status(), "1 file in 0 folders") << "after deleting the folder";
}
