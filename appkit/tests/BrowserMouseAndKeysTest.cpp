/*
 * Drives columns with synthetic clicks and keys and checks what follows: the selection, the
 * browser's path, the columns shown, and the notices sent to observers and the delegate. Much of
 * it concerns renaming, from the ways to start it, through formatter and commit, to the ways to
 * cancel it. The tests share no browser, as each builds its own harness, but they depend on the
 * order of the demo rows. Those that wait for the delayed rename use a manual clock, and editors
 * are found as the application's focus widget.
 */
#include "BrowserHarness.h"
#include "ManualClock.h"
#include "TestSupport.h"

#include "VABrowserCellData.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// The demo tree: "Folder 01" .. "Folder 12", each with "Subfolder 01..03"
// followed by "File 01.txt" .. "File 20.txt".

TEST(VABrowserMouse, SelectionChangesAtTheReleaseAndTheBrowserFollowsIt)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    ASSERT_EQ(first->numberOfRows(), 12);

    BrowserHarness::mouse(first, QEvent::MouseButtonPress, BrowserHarness::centre(first, 2));
    EXPECT_EQ(first->numberOfSelectedCells(), 0) << "a press only notes the cell";
    // The release on the cell that was pressed makes the selection, opens the folder in the next
    // column and announces the path once, to observers and delegate alike.
    BrowserHarness::mouse(first, QEvent::MouseButtonRelease, BrowserHarness::centre(first, 2));
    EXPECT_EQ(h.browser->path(), "/Folder 03");
    ASSERT_EQ(h.browser->lastColumn(), 1);
    EXPECT_EQ(h.column(1)->numberOfRows(), 23);
    EXPECT_EQ(h.pathNotes, 1);
    EXPECT_EQ(h.delegate.pathChanges, 1);
    EXPECT_EQ(h.delegate.lastPath, "/Folder 03");

    // Pressed on one cell, released on another: nothing changes.
    BrowserHarness::mouse(first, QEvent::MouseButtonPress, BrowserHarness::centre(first, 4));
    BrowserHarness::mouse(first, QEvent::MouseButtonRelease, BrowserHarness::centre(first, 6));
    EXPECT_EQ(h.browser->path(), "/Folder 03");
    EXPECT_EQ(h.pathNotes, 1);

    // A file in the second column: the path grows, no column is added.
    BrowserHarness::click(h.column(1), 5);
    // Row 5 is File 03.txt because three subfolders come first; a file's number is its row less 2.
    EXPECT_EQ(h.browser->path(), "/Folder 03/File 03.txt");
    EXPECT_EQ(h.browser->lastColumn(), 1);
    EXPECT_EQ(h.pathNotes, 2);

    // Below the last cell the click lands on the browser, which drops the
    // selection of its selected column.
    BrowserHarness::mouse(h.column(1), QEvent::MouseButtonPress, BrowserHarness::belowLastRow(h.column(1)));
    BrowserHarness::mouse(h.column(1), QEvent::MouseButtonRelease, BrowserHarness::belowLastRow(h.column(1)));
    EXPECT_EQ(h.browser->path(), "/Folder 03");
    EXPECT_EQ(h.pathNotes, 3);
    EXPECT_EQ(h.delegate.pathChanges, 3);
}

TEST(VABrowserMouse, SecondClickOnTheSelectedFolderRenamesUnlessADoubleClickFollows)
{
    halcyon::test::ManualClock clock;
    BrowserHarness h;
    QSignalSpy doubles(h.browser, &VABrowser::doubleAction);
    VABrowserMatrix* first = h.column(0);
    // The first click selects, and the second, on the cell that is now selected alone, starts the
    // rename delay.
    BrowserHarness::click(first, 1);
    ASSERT_EQ(h.browser->lastColumn(), 1);

    BrowserHarness::click(first, 1);
    clock.advance(299);
    EXPECT_FALSE(first->isEditing()) << "the rename waits 0.3 s";
    clock.advance(1);
    QTRY_VERIFY_WITH_TIMEOUT(first->isEditing(), halcyon::test::kHangMs);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), "Folder 02") << "the whole name is selected";
    first->endEditing();

    // A double click within the delay cancels the rename and sends the double action.
    BrowserHarness::doubleClick(first, 1);
    // The first half of the double click is itself a click on the selected folder and would rename
    // after 300 ms; at 450 ms that moment is well past.
    clock.advance(450);
    EXPECT_FALSE(first->isEditing());
    EXPECT_EQ(doubles.count(), 1);

    // So does choosing another cell, by mouse or key: the folder that was
    // clicked twice is no longer the one selected.
    for (const int key : {0, int(Qt::Key_Down)}) {
        // Folder 02 is selected at the start of each round, so this click starts the delay. Key 0
        // stands for a mouse click on row 4; the other round presses Down.
        BrowserHarness::click(first, 1);
        if (key)
            QTest::keyClick(first, Qt::Key(key));
        else
            BrowserHarness::click(first, 4);
        clock.advance(450);
        EXPECT_FALSE(first->isEditing()) << (key ? "arrow key" : "click");
        EXPECT_NE(h.browser->path(), "/Folder 02");
        h.browser->setPath("/Folder 02");
    }
}

TEST(VABrowserMouse, ClicksThatReselectInsteadOfRenaming)
{
    halcyon::test::ManualClock clock;
    BrowserHarness h;
    QSignalSpy actions(h.browser, &VABrowser::action);
    BrowserHarness::click(h.column(0), 0);
    // A file is selected in the last column: clicking it again reselects it.
    BrowserHarness::click(h.column(1), 4);
    ASSERT_EQ(h.browser->lastColumn(), 1);
    const int before = actions.count();
    // Unlike the folder in the test before, a selected file in the last column is sent as an
    // action again, and no editor opens after the delay.
    BrowserHarness::click(h.column(1), 4);
    clock.advance(400);
    EXPECT_FALSE(h.column(1)->isEditing());
    EXPECT_EQ(actions.count(), before + 1);

    // With two cells selected the click selects the one cell alone.
    BrowserHarness::click(h.column(1), 6, Qt::ControlModifier);
    ASSERT_EQ(h.column(1)->numberOfSelectedCells(), 2);
    // Row 6 is already selected, but together with row 4, so the click narrows the selection and
    // does not start a rename.
    BrowserHarness::click(h.column(1), 6);
    clock.advance(400);
    EXPECT_FALSE(h.column(1)->isEditing());
    EXPECT_EQ(h.column(1)->numberOfSelectedCells(), 1);
    EXPECT_EQ(h.browser->path(), "/Folder 01/File 04.txt");
}

TEST(VABrowserMouse, ContextualMenus)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    BrowserHarness::click(first, 0);
    QSignalSpy actions(h.browser, &VABrowser::action);

    // A right click with one cell selected selects the clicked cell and sends nothing.
    BrowserHarness::mouse(first, QEvent::MouseButtonPress, BrowserHarness::centre(first, 3), Qt::NoModifier,
                          Qt::RightButton);
    // The press alone is enough: no release is sent, and the selection moves from row 0 to row 3
    // without an action.
    EXPECT_EQ(first->selectedCell().row(), 3);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(h.recorder.menusShown, 1);
    // value() yields an empty string when the menu has fewer than two entries, so a short menu
    // fails the comparison instead of stopping the program.
    EXPECT_EQ(h.recorder.menuTexts.value(1), "Rename");

    // Control-click (Meta here) with two cells selected adds the clicked one.
    BrowserHarness::click(first, 5, Qt::ControlModifier);
    ASSERT_EQ(first->numberOfSelectedCells(), 2);
    const int sent = actions.count();
    // Rows 3 and 5 are selected at this point, so adding row 8 makes three.
    BrowserHarness::mouse(first, QEvent::MouseButtonPress, BrowserHarness::centre(first, 8), Qt::MetaModifier);
    EXPECT_EQ(first->numberOfSelectedCells(), 3);
    EXPECT_EQ(actions.count(), sent);

    // A menu the delegate leaves empty is not shown.
    h.delegate.menuHasItems = false;
    BrowserHarness::mouse(first, QEvent::MouseButtonPress, BrowserHarness::centre(first, 2), Qt::NoModifier,
                          Qt::RightButton);
    // The delegate was asked all three times; the third menu came back empty, so the shown count
    // stays at 2.
    EXPECT_EQ(h.delegate.menusFilled, 3);
    EXPECT_EQ(h.recorder.menusShown, 2);
}

TEST(VABrowserKeys, ArrowKeysMoveAndAnnounceOnlyRealChanges)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    BrowserHarness::click(first, 0);
    ASSERT_EQ(h.pathNotes, 1);

    QTest::keyClick(first, Qt::Key_Up);
    EXPECT_EQ(h.pathNotes, 1) << "nothing above the first row";
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_EQ(h.browser->path(), "/Folder 02");
    EXPECT_EQ(h.pathNotes, 2);
    EXPECT_EQ(h.delegate.pathChanges, 2);

    // Right selects the first row of the next column. That row is a folder, so a third column
    // opens.
    QTest::keyClick(first, Qt::Key_Right);
    EXPECT_EQ(h.browser->path(), "/Folder 02/Subfolder 01");
    EXPECT_EQ(h.browser->lastColumn(), 2);
    // Left gives up the selection in this column, which closes the one opened from it. Right and
    // Left each count as one change, so the notes go from 2 to 4.
    QTest::keyClick(h.column(1), Qt::Key_Left);
    EXPECT_EQ(h.browser->path(), "/Folder 02");
    EXPECT_EQ(h.browser->lastColumn(), 1);
    EXPECT_EQ(h.pathNotes, 4);
}

TEST(VABrowserEditing, ReturnRenamesThroughTheFormatterAndCommitsToTheDelegate)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    BrowserHarness::click(first, 0);
    BrowserHarness::click(h.column(1), 4);  // "File 02.txt"
    VABrowserMatrix* second = h.column(1);

    QTest::keyClick(second, Qt::Key_Return, Qt::MetaModifier);
    EXPECT_FALSE(second->isEditing()) << "Control-Return does nothing";
    QTest::keyClick(second, Qt::Key_Return);
    ASSERT_TRUE(second->isEditing());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), "File 02.txt");

    // The name is selected, so the first letter replaces it. Then the slash is dropped, b gives
    // ab, the colon becomes a hyphen and c completes ab-c.
    QTest::keyClicks(editor, "a/b:c");
    EXPECT_EQ(editor->text(), "ab-c") << "'/' refused, ':' rewritten";
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(editor->text(), "ab-c") << "Tab inserts nothing";
    EXPECT_TRUE(second->isEditing()) << "and keeps the editing";

    QTest::keyClick(editor, Qt::Key_Enter);
    EXPECT_FALSE(second->isEditing());
    ASSERT_EQ(h.delegate.commits.size(), 1);
    EXPECT_EQ(h.delegate.commits[0].value, "ab-c");
    EXPECT_EQ(h.delegate.commits[0].columnPath, "/Folder 01");
    EXPECT_EQ(h.delegate.commits[0].row, 4);
    EXPECT_EQ(h.name(1, 4), "ab-c") << "the column is reloaded";
    EXPECT_EQ(h.browser->path(), "/Folder 01/ab-c");

    // Enter and F2 start a rename as Return does.
    for (const Qt::Key key : {Qt::Key_Enter, Qt::Key_F2}) {
        QTest::keyClick(second, key);
        ASSERT_TRUE(second->isEditing()) << key;
        auto* renaming = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(renaming, nullptr);
        EXPECT_EQ(renaming->selectedText(), "ab-c");
        second->endEditing();
    }
}

TEST(VABrowserEditing, TabBringsTheFocusToTheSelectedColumnWhereReturnRenamesAndTakesItOnOnce)
{
    BrowserHarness h;
    auto* beside = new QLineEdit(&h.window);
    h.window.layout()->addWidget(beside);
    beside->show();
    QWidget::setTabOrder(beside, h.browser);
    // Sends Tab to whatever has the focus and returns what has it afterwards, so a call can be
    // compared directly with the expected widget.
    const auto tab = [](Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        return QApplication::focusWidget();
    };

    // A folder selected in the first column: its contents show, none selected.
    BrowserHarness::click(h.column(0), 6);
    beside->setFocus();
    ASSERT_EQ(tab(), h.column(0)) << "neither the area that scrolls the columns nor a column without a selection";
    QTest::keyClick(h.column(0), Qt::Key_Return);
    EXPECT_TRUE(h.column(0)->isEditing());
    h.column(0)->endEditing();

    // A file selected in the second column: the keys act there.
    BrowserHarness::click(h.column(1), 0);
    beside->setFocus();
    EXPECT_EQ(tab(), h.column(1));
    EXPECT_EQ(tab(), beside) << "Tab leaves the browser after one column";
    // The field and the browser are the two widgets in the window's layout, so going back from the
    // field wraps round into the selected column.
    EXPECT_EQ(tab(Qt::ShiftModifier), h.column(1));
    EXPECT_EQ(tab(Qt::ShiftModifier), beside) << "and so does Shift-Tab";
}

TEST(VABrowserEditing, AbortEditingCommitsOnlyForTheEditorsWindow)
{
    BrowserHarness h;
    BrowserHarness::click(h.column(0), 6);
    // The last argument leaves the name unselected, so typing adds to it: Folder 07 has 9
    // characters and the new text goes after them.
    h.browser->editColumn(0, 6, false);
    VABrowserMatrix* first = h.column(0);
    ASSERT_TRUE(first->isEditing());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->cursorPosition(), 9) << "without select the caret follows the name";
    QTest::keyClicks(editor, " old");

    QWidget elsewhere;
    // The notification names a window; an editor in a different one ignores it and stays open.
    NotificationCenter::defaultCenter().post(VAAbortEditingNotification, &elsewhere);
    EXPECT_TRUE(first->isEditing());
    NotificationCenter::defaultCenter().post(VAAbortEditingNotification, &h.window);
    EXPECT_FALSE(first->isEditing());
    ASSERT_EQ(h.delegate.commits.size(), 1);
    EXPECT_EQ(h.delegate.commits[0].value, "Folder 07 old");
    EXPECT_EQ(h.delegate.commits[0].columnPath, "/");
    EXPECT_EQ(h.name(0, 6), "Folder 07 old");
}

TEST(VABrowserEditing, EscapeEndsTheEditingWithoutHandingTheNameOver)
{
    BrowserHarness h;
    BrowserHarness::click(h.column(0), 0);
    BrowserHarness::click(h.column(1), 4);
    VABrowserMatrix* second = h.column(1);
    QTest::keyClick(second, Qt::Key_Return);
    ASSERT_TRUE(second->isEditing());
    QTest::keyClicks(QApplication::focusWidget(), "Typed");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(second->isEditing());
    EXPECT_EQ(QApplication::focusWidget(), second) << "the column has the keys again";
    // Neither the focus moving on nor the window's abort afterwards hands it over.
    h.column(0)->setFocus();
    NotificationCenter::defaultCenter().post(VAAbortEditingNotification, &h.window);
    // Runs queued events too, so that a commit arriving late would be seen by the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.delegate.commits.isEmpty());
    EXPECT_EQ(h.name(1, 4), "File 02.txt");
    EXPECT_EQ(h.browser->path(), "/Folder 01/File 02.txt");

    // Return in the next edit still hands its name over.
    QTest::keyClick(second, Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), "Kept");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The count of one belongs to this edit, which also shows that cancelling the earlier one does
    // not block later commits.
    ASSERT_EQ(h.delegate.commits.size(), 1);
    EXPECT_EQ(h.delegate.commits[0].value, "Kept");
}

TEST(VABrowserEditing, NothingTypedHandsOverNoPathAndNoFormatterRefusesEverything)
{
    BrowserHarness h;
    BrowserHarness::click(h.column(0), 2);
    QTest::keyClick(h.column(0), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(h.delegate.commits.size(), 1);
    // Ending an unchanged edit still reaches the delegate. A null path, which is not the same as
    // an empty string, tells it that nothing was typed.
    EXPECT_TRUE(h.delegate.commits[0].columnPath.isNull());
    EXPECT_EQ(h.name(0, 2), "Folder 03");

    h.browser->setFormatter(nullptr);
    h.browser->setPath("/Folder 03/Subfolder 01");  // a new column, made without formatter
    VABrowserMatrix* third = h.column(2);
    ASSERT_NE(third, nullptr);
    BrowserHarness::click(third, 0);
    QTest::keyClick(third, Qt::Key_Return);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Without a formatter each key is refused, so even the selected name is not replaced.
    QTest::keyClicks(editor, "xyz");
    EXPECT_EQ(editor->text(), "File 01.txt");
}

TEST(VABrowserEditing, ADelegateMayReloadTheColumnWhileItCommits)
{
    static int warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        warnings += type == QtWarningMsg;
    });
    BrowserHarness h;
    h.delegate.reloadOnCommit = true;
    BrowserHarness::click(h.column(0), 1);
    BrowserHarness::click(h.column(1), 8);
    QTest::keyClick(h.column(1), Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), "Renamed");
    // Cleared here, so warnings from the setup do not count and what is left comes from the
    // commit.
    warnings = 0;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The reload happens during the commit, while the edit is ending; the column has to come
    // through it with the editor gone, one commit and the new name.
    EXPECT_FALSE(h.column(1)->isEditing());
    EXPECT_EQ(h.delegate.commits.size(), 1);
    EXPECT_EQ(h.name(1, 8), "Renamed");
    EXPECT_EQ(warnings, 0);
    qInstallMessageHandler(previous);
}

TEST(VABrowserEditing, EditingAnythingButTheSelectedCellThrows)
{
    BrowserHarness h;
    BrowserHarness::click(h.column(0), 3);
    BrowserHarness::click(h.column(1), 1);
    const QString path = h.browser->path();
    // Folder 04 and its Subfolder 02 are selected. The pairs are an unselected row, the row
    // selected in the column before the last selection, and a row in the third column, which has
    // no selection.
    for (const auto& [column, row] : {std::pair{1, 2}, std::pair{0, 3}, std::pair{2, 0}}) {
        try {
            h.browser->editColumn(column, row, true);
            ADD_FAILURE() << "no exception for column " << column << " row " << row;
        } catch (const VABrowserIllegalEditColumnAndRow& error) {
            EXPECT_EQ(std::string(error.what()).size(), 62u);
        }
    }
    EXPECT_EQ(h.browser->path(), path);
    EXPECT_FALSE(h.column(1)->isEditing());
    h.browser->editColumn(1, 1, true);
    EXPECT_TRUE(h.column(1)->isEditing());
}

TEST(VABrowser, SetPathAnnouncesOnlyChangesAndStopsAtAMissingComponent)
{
    BrowserHarness h;
    EXPECT_TRUE(h.browser->setPath("/Folder 02/Subfolder 03/File 05.txt"));
    EXPECT_EQ(h.browser->path(), "/Folder 02/Subfolder 03/File 05.txt");
    EXPECT_EQ(h.browser->lastColumn(), 2);
    EXPECT_EQ(h.pathNotes, 1);
    EXPECT_EQ(h.delegate.pathChanges, 1);

    // Setting the current path succeeds, so true means the path was found, not that it changed.
    EXPECT_TRUE(h.browser->setPath("/Folder 02/Subfolder 03/File 05.txt"));
    EXPECT_EQ(h.pathNotes, 1);

    EXPECT_TRUE(h.browser->setPath("/Folder 02"));
    EXPECT_EQ(h.browser->path(), "/Folder 02");
    EXPECT_EQ(h.browser->lastColumn(), 1);
    EXPECT_EQ(h.pathNotes, 2);

    // Selection stops at Folder 04, the last component found. The path is left there and is
    // neither restored nor cleared.
    EXPECT_FALSE(h.browser->setPath("/Folder 04/Nothing here/File 01.txt"));
    EXPECT_EQ(h.browser->path(), "/Folder 04");
    EXPECT_EQ(h.browser->pathToColumn(0), "/");
    EXPECT_EQ(h.browser->pathToColumn(1), "/Folder 04");
}

TEST(VABrowser, SettingsReachTheColumnsTheyShould)
{
    BrowserHarness h;
    h.browser->setPath("/Folder 01/Subfolder 01");
    ASSERT_EQ(h.browser->lastColumn(), 2);

    // Reaches the columns before the last; a column made later takes the new height too, as the
    // final check on column 2 shows.
    h.browser->setRowHeight(24);
    EXPECT_EQ(h.column(0)->cellSize().height(), 24);
    EXPECT_EQ(h.column(1)->cellSize().height(), 24);
    EXPECT_EQ(h.column(2)->cellSize().height(), 18) << "the last column keeps its own";

    h.browser->setEditable(false);
    for (int column = 0; column <= 2; ++column)
        EXPECT_FALSE(h.column(column)->isEditable());

    DemoNameFormatter other;
    h.browser->setFormatter(&other);
    EXPECT_EQ(h.column(2)->formatter(), &h.formatter);
    // Choosing another subfolder makes the third column anew, so it picks up the formatter and the
    // height set in the meantime.
    BrowserHarness::click(h.column(1), 1);
    EXPECT_EQ(h.column(2)->formatter(), &other);
    EXPECT_EQ(h.column(2)->cellSize().height(), 24);

    QList<QObject*> resized;
    QObject observer;
    // A null object means notices from any sender, so the list may hold other views and the check
    // looks for the one column.
    NotificationCenter::defaultCenter().addObserver(&observer, VAViewFrameDidChangeNotification, nullptr,
                                                    [&](const Notification& note) { resized.append(note.object); });
    // The width stays the same; the column has to follow the new height and announce its frame
    // once the events are processed.
    h.window.resize(h.window.width(), h.window.height() + 40);
    QApplication::processEvents();
    EXPECT_TRUE(resized.contains(h.column(2)));
}
