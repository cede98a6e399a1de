// What the window's commands take from the views, and when they are offered.
#include "window_Support.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

using namespace halcyon::test;

namespace {
std::string contentOf(const QString& name)
{
    return name.toStdString() + "\n";
}

struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

struct CommandsFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    QString archive;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;
    HCOutlineView* list = nullptr;

    void SetUp() override
    {
        if (!haveCommand("zip") || !haveCommand("zipinfo"))
            GTEST_SKIP() << "zip is needed";
        archive = makeZip(temp, "cmd.zip", {"a.txt", "b.txt", "docs/c.txt"}, contentOf);
        shell = std::make_unique<WindowShell>();
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
        list = window->listOutlineView();
    }
    VFNode* node(const QString& fullName) const { return tree->nodeForFullName(fullName); }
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
    const Case cases[] = {
        {{}, HCExtractTag, false},        {{}, HCExtractAllTag, true},       {{}, HCAddTag, true},
        {{"/a.txt"}, HCExtractTag, true}, {{"/a.txt"}, HCRenameTag, true},   {{"/a.txt", "/b.txt"}, HCRenameTag, false},
        {{"/a.txt", "/b.txt"}, HCDeleteTag, true}, {{}, HCDeleteTag, false}, {{"/a.txt"}, HCFirstRecentTag, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.join(',').toStdString() + " " + std::to_string(c.tag));
        select(c.selection);
        Command item(c.tag);
        EXPECT_EQ(window->validateMenuItem(&item), c.offered);
    }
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
    prefs->addRecentLocation(qpath(temp.path()) + "/gone");
    select({"/a.txt"});
    Command first(HCFirstRecentTag);
    window->extractToAction(&first);
    QMessageBox* alert = shownDialog<QMessageBox>(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Destination location not found");
    EXPECT_EQ(prefs->recentLocations(), QStringList({kept}));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_TRUE(QDir(kept).isEmpty());
}

TEST_F(CommandsFixture, ANewFolderGoesIntoTheSelectedFolderOrTheSelectedFilesFolder)
{
    list->expandItem(node("/docs"));
    for (const auto& [selected, made] : {std::pair{QString("/docs"), QString("/docs/one")},
                                         std::pair{QString("/docs/c.txt"), QString("/docs/two")}}) {
        select({selected});
        window->newFolderAction(nullptr);
        auto* add = window->window()->findChild<QPushButton*>("folderActionButton");
        EXPECT_FALSE(add->isEnabled());
        window->window()->findChild<QLineEdit*>("folderTextField")->setText(made.section('/', -1));
        ASSERT_TRUE(add->isEnabled());
        add->click();
        ASSERT_TRUE(waitFor([&] { return node(made) != nullptr; })) << made.toStdString();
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
    EXPECT_EQ(window->workerThreads().runningCount(), 0);
    window->outlineViewSetObjectValue(list, "", HCNameKey, node("/a.txt"));
    QMessageBox* alert = shownDialog<QMessageBox>(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Invalid file name");
    alert->close();
    // The same edit handed over twice renames once.
    window->outlineViewSetObjectValue(list, "z.txt", HCNameKey, node("/a.txt"));
    VFNode* same = node("/a.txt");
    window->outlineViewSetObjectValue(list, "z.txt", HCNameKey, same);
    ASSERT_TRUE(waitFor([&] { return node("/z.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(unzipNames(archive), QStringList({"b.txt", "docs/", "docs/c.txt", "z.txt"}));
}
