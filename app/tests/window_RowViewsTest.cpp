// The list and the search-result views: renaming by a second click, the
// contextual click, Return, the double action and the rows' look.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCOutlineView.h"
#include "ManualClock.h"
#include "HCRowViewSupport.h"
#include "HCTableView.h"

#include <QAction>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

using namespace halcyon::test;

namespace {

// One window per test over five small files in the list view. The raw pointers are valid only
// while the shell lives, and the shell, declared after the folder, is destroyed before it. select
// and selectedNames use bare names such as b.txt; click and rowCentre take full ones such as
// /b.txt.
struct RowViewsFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    HCMainWinController* window = nullptr;
    HCOutlineView* list = nullptr;
    HCTreeModel* tree = nullptr;
    int menusShown = 0;
    int doubleActions = 0;

    // A skip or a failed ASSERT here keeps the test's body from running, yet TearDown still runs,
    // so it may not rely on the window.
    void SetUp() override
    {
        if (!haveCommand("zip"))
            GTEST_SKIP() << "zip is needed";
        const QString archive = makeZip(temp, "rows.zip", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"},
                                        [](const QString& name) { return name.toStdString(); });
        shell = std::make_unique<WindowShell>(HCListViewType);
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        window->window()->resize(700, 500);
        window->window()->show();
        tree = window->treeModel();
        list = window->listOutlineView();
        // The runner is set outside the fixture but holds a pointer to it, so TearDown has to put
        // an empty one in its place before the fixture goes.
        HCSetContextualMenuRunner([this](QWidget*, QMenu*, const QPoint&) { ++menusShown; });
        // Counted here instead of opening the entries with the desktop's application.
        QObject::disconnect(list, &HCOutlineView::doubleAction, window, nullptr);
        // A null slot cuts every connection from this signal to the window.
        QObject::disconnect(window->searchTableView(), &HCTableView::doubleAction, window, nullptr);
        QObject::connect(list, &HCOutlineView::doubleAction, [this] { ++doubleActions; });
        QObject::connect(window->searchTableView(), &HCTableView::doubleAction, [this] { ++doubleActions; });
    }
    void TearDown() override { HCSetContextualMenuRunner({}); }

    QPoint rowCentre(const QString& name) const
    {
        return list->visualRect(list->indexForItem(tree->nodeForFullName(name))).center();
    }
    QStringList selectedNames() const
    {
        QStringList names;
        for (VFNode* item : list->selectedItems())
            names << HCRecord(item)->name();
        return names;
    }
    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(list->viewport(), button, modifiers, rowCentre(name));
    }
    // Replaces the selection: after the clearing each row is added to those before it, and an
    // empty list leaves nothing selected.
    void select(const QStringList& names)
    {
        list->clearSelection();
        for (const QString& name : names)
            list->selectItem(tree->nodeForFullName("/" + name), true);
    }
    bool editing() const { return list->isEditing(); }
};

}  // namespace

TEST_F(RowViewsFixture, ASecondClickOnTheOnlySelectedRowRenamesItAfterTheDoubleClickInterval)
{
    // Made before the click so that the rename's wait runs on it: time then passes only through
    // advance.
    ManualClock clock;
    select({"b.txt"});
    click("/b.txt");
    EXPECT_TRUE(list->isRenamePending());
    // The wait must cover the double-click interval, or the editor could open between the two
    // clicks; 250 is the floor for desktops with a shorter interval.
    EXPECT_GE(HCDelayedRename::delay(), QApplication::doubleClickInterval());
    EXPECT_GE(HCDelayedRename::delay(), 250);
    // Both sides of the limit: with a delay of 400, no editor at 399 and one at 400.
    clock.advance(HCDelayedRename::delay() - 1);
    EXPECT_FALSE(editing());
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return editing(); }, halcyon::test::kHangMs));
}

TEST_F(RowViewsFixture, ADoubleClickAnotherClickOrTwoSelectedRowsRenameNothing)
{
    ManualClock clock;
    // A double click: the double action, no editor.
    select({"b.txt"});
    click("/b.txt");
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre("/b.txt"));
    EXPECT_EQ(doubleActions, 1);
    EXPECT_FALSE(list->isRenamePending());
    // Another click within the delay.
    click("/b.txt");
    click("/c.txt");
    EXPECT_FALSE(list->isRenamePending());
    // Two rows selected: a click on one of them schedules nothing.
    select({"b.txt", "c.txt"});
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowCentre("/b.txt"));
    EXPECT_FALSE(list->isRenamePending());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rowCentre("/b.txt"));
    // One advance past the delay serves all three cases: a wait left over from any of them would
    // open an editor now.
    clock.advance(HCDelayedRename::delay() + 100);
    EXPECT_FALSE(editing());
}

TEST_F(RowViewsFixture, APressHeldOnTheSelectedRowDragsOrStaysButNeverRenames)
{
    ManualClock clock;
    int drags = 0;
    // Takes the place of the real drag, which would wait for a drop; each call is counted and
    // answered as dropped nowhere.
    HCSetDragRunner([&](QDrag*) {
        ++drags;
        return Qt::IgnoreAction;
    });
    // Built by hand to say that the left button is held during the move, without which it would be
    // a hover and no drag.
    auto moveTo = [this](const QPoint& at) {
        QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
    };
    const int delay = HCDelayedRename::delay();
    struct Case {
        const char* what;
        int hold;
        bool drag;
    };
    // With a delay of 400 the holds are 200, 400, 900 and 900; only the last lets go without
    // moving.
    for (const Case& c : {Case{"a drag before the delay", delay / 2, true}, Case{"a drag at the delay", delay, true},
                          Case{"a drag after a long hold", delay + 500, true},
                          Case{"a hold let go where it began", delay + 500, false}}) {
        SCOPED_TRACE(c.what);
        select({"b.txt"});
        const QPoint from = rowCentre("/b.txt");
        const int before = drags;
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
        ASSERT_TRUE(list->isRenamePending());
        clock.advance(c.hold);
        EXPECT_FALSE(editing()) << "the button is still down";
        QPoint to = from;
        if (c.drag) {
            // Within the drag distance the press may still be a click.
            moveTo(from + QPoint(1, 0));
            // Qt's usual measure of drag distance is the sum of both offsets: 1 for the first move
            // and 50 for this one, against a default limit of 10.
            to = from + QPoint(40, 10);
            moveTo(to);
        }
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
        clock.advance(delay + 100);
        EXPECT_FALSE(editing());
        EXPECT_FALSE(list->isRenamePending());
        // Counted from this case's own start: one drag for the two moves, none for the hold.
        EXPECT_EQ(drags, before + (c.drag ? 1 : 0));
    }
}

TEST_F(RowViewsFixture, CtrlBackspaceInTheNameEditorRemovesTheSelectionOrTheWordBeforeTheCaret)
{
    select({"b.txt"});
    list->editItem(tree->nodeForFullName("/b.txt"));
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor && editor->isVisible());
    editor->setText("renamed.bin");
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), "");
    editor->setText("renamed.bin");
    // Puts the caret at the end with nothing selected, so the key takes the word before it: bin
    // goes and the dot stays.
    editor->end(false);
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), "renamed.");
}

// The clicked row d.txt is unselected before each case. With one row selected the click replaces
// it; with two or three it adds d.txt; with Alt no menu comes.
TEST_F(RowViewsFixture, AContextualClickSelectsAsTheSelectionSizeSaysAndShowsTheMenu)
{
    struct Case {
        const char* what;
        QStringList before;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        QStringList after;
        int menus;
    };
    const QList<Case> cases{
        {"Meta-click, one selected", {"a.txt"}, Qt::LeftButton, Qt::MetaModifier, {"d.txt"}, 1},
        {"Meta-click, three selected", {"a.txt", "b.txt", "c.txt"}, Qt::LeftButton, Qt::MetaModifier,
         {"a.txt", "b.txt", "c.txt", "d.txt"}, 1},
        {"right click, one selected", {"a.txt"}, Qt::RightButton, {}, {"d.txt"}, 1},
        {"right click, two selected", {"a.txt", "b.txt"}, Qt::RightButton, {}, {"a.txt", "b.txt", "d.txt"}, 1},
        {"right click with Alt", {"a.txt"}, Qt::RightButton, Qt::AltModifier, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.before);
        menusShown = 0;
        click("/d.txt", c.button, c.modifiers);
        EXPECT_EQ(menusShown, c.menus);
        // Without a menu the selection is not compared, so the empty list in the Alt case is no
        // expectation.
        if (c.menus) {
            EXPECT_EQ(selectedNames(), c.after);
        }
    }
}

TEST_F(RowViewsFixture, ReturnRenamesOnlyWithOneSelectedRow)
{
    for (const QStringList& selection : {QStringList(), QStringList({"a.txt", "b.txt"})}) {
        select(selection);
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_FALSE(editing());
    }
    select({"c.txt"});
    QTest::keyClick(list, Qt::Key_Return, Qt::MetaModifier);
    EXPECT_FALSE(editing());
    // Comes last because it leaves the editor open, and the checks above need it closed.
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_TRUE(editing());
}

TEST_F(RowViewsFixture, DoubleClicksOnEmptySpaceSendTheDoubleActionAndDragsStayOutside)
{
    const QPoint below(20, list->viewport()->height() - 5);
    // Makes sure of the premise: the five rows do not reach down to 5 above the viewport's bottom.
    ASSERT_FALSE(list->indexAt(below).isValid());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(doubleActions, 1);
    QTest::mouseDClick(window->searchTableView()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doubleActions, 2);

    // A drag within the application is offered no action, and one that leaves it a copy.
    EXPECT_EQ(HCOutlineView::draggingSourceOperationMaskForLocal(true), Qt::IgnoreAction);
    EXPECT_EQ(HCOutlineView::draggingSourceOperationMaskForLocal(false), Qt::CopyAction);
    EXPECT_EQ(HCTableView::draggingSourceOperationMaskForLocal(true), Qt::IgnoreAction);
}

TEST_F(RowViewsFixture, SearchRowsKeepOneLineWithLongNamesCutInTheMiddle)
{
    HCTableView* table = window->searchTableView();
    // Wrapping would give a long name a second line; a cut in the middle keeps both its start and
    // its extension in sight.
    EXPECT_FALSE(table->wordWrap());
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_FALSE(list->wordWrap());
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
}

// Needs no window, as the answer is asked of bare key events. Control alone is taken; Control with
// Meta, and Delete with no modifier, are refused.
TEST(RowViewDeleteKey, CtrlDeleteIsTheCommandOnlyWithoutMeta)
{
    QKeyEvent command(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QKeyEvent commandControl(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier | Qt::MetaModifier);
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(HCIsDeleteKey(&command));
    EXPECT_FALSE(HCIsDeleteKey(&commandControl));
    EXPECT_FALSE(HCIsDeleteKey(&plain));
}
