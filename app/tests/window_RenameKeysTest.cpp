// The keys that rename in place: F2, Return and Enter reach the selected
// entry in every view, wherever the focus came from, and a rename asked for
// leaves no other waiting behind it.
#include "window_Support.h"

#include "HCEntryRecord.h"
#include "HCIconView.h"
#include "HCIconViewCellEditor.h"
#include "HCOutlineView.h"
#include "HCTableView.h"
#include "ManualClock.h"
#include "VABrowserCellEditor.h"
#include "VABrowserMatrix.h"

#include <QAction>
#include <QLineEdit>

using namespace halcyon::test;

namespace {
struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

// The in-place editor that shows in the window, if one does: a line in the
// columns and the lists, a text of its own in the icons.
QWidget* shownEditor(HCMainWinController* window)
{
    for (QWidget* editor : window->docTreeTabView()->findChildren<QWidget*>())
        if (editor->isVisible() && (qobject_cast<QLineEdit*>(editor) || qobject_cast<HCIconViewCellEditor*>(editor)))
            return editor;
    return nullptr;
}

std::string textOf(QWidget* editor)
{
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line->text().toStdString();
    auto* label = qobject_cast<HCIconViewCellEditor*>(editor);
    return label ? label->stringValue().toStdString() : std::string();
}

struct RenameKeysFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;

    void SetUp() override
    {
        if (!haveCommand("zip"))
            GTEST_SKIP() << "zip is needed";
        const QString archive = makeZip(temp, "keys.zip", {"a.txt", "b.txt", "docs/c.txt", "docs/d.txt"},
                                        [](const QString& name) { return name.toStdString() + "\n"; });
        shell = std::make_unique<WindowShell>();
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
        reactivate(window);
    }
    VFNode* node(const QString& fullName) const { return tree->nodeForFullName(fullName); }
    void show(int viewType)
    {
        Command view(viewType);
        window->viewAction(&view);
        QCoreApplication::processEvents();
    }
    // The key goes where the focus is, as the user's does.
    QWidget* press(Qt::Key key)
    {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return nullptr;
        QTest::keyClick(focus, key);
        QCoreApplication::processEvents();
        return shownEditor(window);
    }
    void giveUp(QWidget* editor)
    {
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
};
}  // namespace

TEST_F(RenameKeysFixture, F2RenamesTheSelectedEntryInEveryViewAsReturnDoes)
{
    struct Case {
        const char* view;
        std::function<void()> select;
        QString name;
    };
    // The icons first: they show the root, which the columns then leave.
    const std::vector<Case> cases{
        {"icons",
         [&] {
             show(HCIconsViewType);
             HCIconView* icons = window->browserIconView();
             icons->selectIconAtIndex(icons->indexForItem(node("/a.txt")));
             icons->setFocus();
         },
         "a.txt"},
        {"columns",
         [&] {
             show(HCColumnsViewType);
             ASSERT_TRUE(window->columnBrowser()->setPath("/docs/c.txt"));
             window->columnBrowser()->matrixInColumn(1)->setFocus();
         },
         "c.txt"},
        {"list",
         [&] {
             show(HCListViewType);
             window->listOutlineView()->selectItem(node("/b.txt"));
             window->listOutlineView()->setFocus();
         },
         "b.txt"},
        {"search results",
         [&] {
             window->searchTextField()->setText("d.txt");
             window->searchAction(window->searchTextField());
             ASSERT_TRUE(waitFor([&] { return window->searchTableView()->model()->rowCount() == 1; }));
             window->searchTableView()->selectRow(0);
             window->searchTableView()->setFocus();
         },
         "d.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        c.select();
        for (const Qt::Key key : {Qt::Key_F2, Qt::Key_Return}) {
            QWidget* editor = press(key);
            ASSERT_NE(editor, nullptr) << "key " << key;
            EXPECT_EQ(textOf(editor), c.name.toStdString());
            giveUp(editor);
        }
    }
    EXPECT_EQ(window->workerThreads().runningCount(), 0) << "nothing renamed";
}

TEST_F(RenameKeysFixture, TheColumnsTakeTheFocusInTheColumnWithTheSelection)
{
    // The columns show the folder selected while another view is in front;
    // the focus then comes to the columns with the switch of views.
    window->listOutlineView()->setFocus();
    ASSERT_TRUE(window->columnBrowser()->setPath("/docs"));
    show(HCColumnsViewType);
    EXPECT_EQ(QApplication::focusWidget(), window->columnBrowser()->matrixInColumn(0));
    QWidget* editor = press(Qt::Key_Return);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(textOf(editor), "docs");
    giveUp(editor);
}

TEST_F(RenameKeysFixture, AColumnsRenamedEntryStaysSelectedUnderItsNewName)
{
    show(HCColumnsViewType);
    ASSERT_TRUE(window->columnBrowser()->setPath("/docs/c.txt"));
    window->columnBrowser()->matrixInColumn(1)->setFocus();
    QWidget* editor = press(Qt::Key_Return);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "z.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return node("/docs/z.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    // "z.txt" sorts after "d.txt": the row it had now holds another entry.
    EXPECT_EQ(window->columnBrowser()->path().toStdString(), "/docs/z.txt");
    editor = press(Qt::Key_Return);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(textOf(editor), "z.txt");
    giveUp(editor);
}

TEST_F(RenameKeysFixture, AKeyedRenameTakesThePlaceOfOneAClickLeftWaiting)
{
    ManualClock clock;
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(node("/b.txt"));
    list->setFocus();
    // A click on the one selected row waits to rename it.
    const QPoint row = list->visualRect(list->indexForItem(node("/b.txt"))).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(list->isRenamePending());
    QWidget* editor = press(Qt::Key_Return);
    ASSERT_NE(editor, nullptr);
    giveUp(editor);
    clock.advance(5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownEditor(window), nullptr) << "no second editor opens after the first was given up";
}
