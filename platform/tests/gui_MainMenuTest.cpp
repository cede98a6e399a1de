/*
 * Checks that the main menu has the layout, names, selectors and tags that other code relies on,
 * and that its Quit command and its own window both lead to a termination request. An Application
 * is created before the menu in both tests, and in the second its delegate counts the requests.
 */
#include "Application.h"
#include "MainMenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

TEST(MainMenu, HoldsTheDestinationSubmenusWhereTheControllerLooksForThem)
{
    Application app;
    MainMenu menu;
    const QList<QMenu*> menus = menu.menus();
    ASSERT_GE(menus.size(), 4);
    // The position is the contract here: third entry of the fourth menu. value() gives null for a
    // missing entry, which the assertion below catches.
    QAction* extractTo = menus[3]->actions().value(2);
    ASSERT_TRUE(extractTo && extractTo->menu());
    EXPECT_EQ(extractTo->menu()->actions().value(0)->menu(), menu.menu("menuRecent"));
    EXPECT_EQ(extractTo->menu()->actions().value(1)->menu(), menu.menu("menuFavorites"));

    struct Item { const char* name; const char* selector; int tag; };
    for (const Item& item : {Item{"actionQuit", "terminate", 0}, Item{"actionNew", "newDocument", 0},
                             Item{"actionCompressBzip2", "compressFileAction", 26003},
                             Item{"actionExtract", "extractAction", 28000},
                             Item{"actionToggleViewOptions", "toggleViewPrefsAction", 29001}}) {
        QAction* action = menu.action(item.name);
        ASSERT_NE(action, nullptr) << item.name;
        EXPECT_EQ(action->property("selector").toByteArray(), item.selector);
        EXPECT_EQ(menuTag(action), item.tag);
    }

    QMainWindow documentWindow;
    menu.installInto(&documentWindow);
    // The document window's bar holds the very same QMenu objects, not copies.
    EXPECT_EQ(documentWindow.menuBar()->actions().value(3)->menu(), menus[3]);
}

TEST(MainMenu, QuitAndClosingTheMenuWindowAskToTerminate)
{
    struct Delegate : ApplicationDelegate {
        int asked = 0;
        TerminateReply applicationShouldTerminate(Application*) override
        {
            ++asked;
            // Cancel keeps the application running, so one test can ask twice, and the refused
            // close has to leave the menu window visible.
            return TerminateReply::Cancel;
        }
    };
    Application app;
    Delegate delegate;
    app.setDelegate(&delegate);
    MainMenu menu;
    menu.show();
    menu.action("actionQuit")->trigger();
    EXPECT_EQ(delegate.asked, 1);
    menu.close();
    EXPECT_EQ(delegate.asked, 2);
    EXPECT_TRUE(menu.isVisible());  // termination was cancelled
}
