// "Preview With": the applications the desktop entries offer for the
// selected files, the default one of the MIME associations first, and
// opening the extracted files with the chosen one.
#include "window_Support.h"

#include "Workspace.h"

#include <QAction>
#include <QFile>
#include <QMenu>

using namespace halcyon::test;

namespace {
std::string contentOf(const QString& name)
{
    return "content of " + name.toStdString() + "\n";
}

// The system's MIME types without its applications. Kept for the whole run:
// the MIME database of the process goes on reading where it found them.
QString systemData()
{
    static const TempFolder folder;
    static const QString path = [] {
        const QString system = qpath(folder.path()) + "/system";
        QDir().mkpath(system);
        QFile::link("/usr/share/mime", system + "/mime");
        return system;
    }();
    return path;
}

struct OpenWithFixture : ::testing::Test {
    TempFolder temp;
    QList<std::pair<const char*, QByteArray>> savedEnvironment;
    const std::chrono::milliseconds savedQueryBudget = Workspace::defaultApplicationQueryBudget();
    std::unique_ptr<WindowShell> shell;
    HCMainWinController* window = nullptr;
    HCTreeModel* tree = nullptr;
    QString opened;

    void SetUp() override
    {
        if (!haveCommand("zip") || !haveCommand("xdg-mime"))
            GTEST_SKIP() << "zip and xdg-mime are needed";
        const QString archive
            = makeZip(temp, "open.zip", {"a.txt", "c.png", "d.nokind", "docs/e.txt"}, contentOf);
        // Applications of the test's own, and the system's MIME types.
        const QString root = qpath(temp.path());
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"})
            savedEnvironment.append({name, qgetenv(name)});
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_DATA_DIRS", systemData().toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The desktop's answer for the default comes however busy the machine.
        Workspace::defaultApplicationQueryBudget() = std::chrono::milliseconds(kHangMs);

        // Each application records the files it was asked to open.
        opened = root + "/opened";
        QDir().mkpath(opened);
        const QString recorder = root + "/record.sh";
        writeFile(recorder.toStdString(), "#!/bin/sh\ncat \"$2\" >> \"" + opened.toStdString() + "/$1\"\n");
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto application = [&](const QString& id, const QString& name, const QString& types,
                                     const QString& extra = {}) {
            writeFile((root + "/data/applications/" + id + ".desktop").toStdString(),
                      ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + recorder + " " + id
                       + " %f\nMimeType=" + types + "\n" + extra)
                          .toStdString());
        };
        application("editor", "Editor", "text/plain;image/png;");
        application("all", "all purpose", "text/plain;image/png;");
        application("notes", "Notes", "text/plain;");
        application("secret", "Secret", "text/plain;", "NoDisplay=true\n");

        shell = std::make_unique<WindowShell>();
        writeFile((shell->home.configHome() + "/mimeapps.list").toStdString(),
                  "[Default Applications]\ntext/plain=editor.desktop\nimage/png=editor.desktop\n");
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        tree = window->treeModel();
    }
    void TearDown() override
    {
        shell.reset();
        Workspace::defaultApplicationQueryBudget() = savedQueryBudget;
        for (const auto& [name, value] : savedEnvironment)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

    void select(const QStringList& fullNames)
    {
        HCOutlineView* list = window->listOutlineView();
        list->clearSelection();
        for (const QString& name : fullNames)
            list->selectItem(tree->nodeForFullName(name), true);
    }
    // The items of the "Preview With" submenu, separators as "-"; empty
    // when the view's menu stays empty.
    QStringList previewWith(QMenu& menu)
    {
        window->viewNeedsUpdateForContextualMenu(window->listOutlineView(), &menu);
        if (menu.isEmpty())
            return {};
        QAction* first = menu.actions().value(0);
        EXPECT_EQ(first->text(), "Preview With");
        QStringList items;
        if (first->menu())
            for (QAction* item : first->menu()->actions())
                items << (item->isSeparator() ? QString("-") : item->text());
        return items;
    }
    QAction* item(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions().value(0)->menu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // What the application was given to open; empty until it ran.
    std::string openedBy(const QString& id) const
    {
        QFile file(opened + "/" + id);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
};
}  // namespace

TEST_F(OpenWithFixture, PreviewWithListsTheApplicationsCommonToTheSelectedFiles)
{
    const struct {
        QStringList selection;
        QStringList items;
    } cases[] = {
        {{"/a.txt"}, {"Editor (default)", "-", "all purpose", "Notes", "-", "Other..."}},
        {{"/a.txt", "/c.png"}, {"Editor (default)", "-", "all purpose", "-", "Other..."}},
        {{"/d.nokind"}, {"<None>", "-", "Other..."}},
        // A file without a default keeps the other's default, even when
        // it is not common to both.
        {{"/a.txt", "/d.nokind"}, {"Editor (default)", "-", "Other..."}},
        // Folders are not opened.
        {{"/docs"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.join(',').toStdString());
        select(c.selection);
        QMenu menu;
        EXPECT_EQ(previewWith(menu), c.items);
    }
}

TEST_F(OpenWithFixture, FilesOpenWithTheChosenTheOtherOrTheDefaultApplication)
{
    select({"/a.txt"});
    {
        QMenu menu;
        previewWith(menu);
        QAction* all = item(menu, "all purpose");
        ASSERT_NE(all, nullptr);
        all->trigger();
    }
    ASSERT_TRUE(waitFor([&] { return openedBy("all") == contentOf("a.txt"); }));
    ASSERT_TRUE(waitUntilIdle(window));

    // "Other..." asks for the application.
    select({"/c.png"});
    {
        QMenu menu;
        previewWith(menu);
        item(menu, "Other...")->trigger();
    }
    choosePath(window, qpath(temp.path()) + "/data/applications/notes.desktop");
    ASSERT_TRUE(waitFor([&] { return openedBy("notes") == contentOf("c.png"); }));
    ASSERT_TRUE(waitUntilIdle(window));

    // Extract and open: the default application of each file.
    select({"/a.txt", "/docs"});
    window->extractAndOpenAction(nullptr);
    ASSERT_TRUE(waitFor([&] { return openedBy("editor") == contentOf("a.txt"); }));
    ASSERT_TRUE(waitUntilIdle(window));
}
