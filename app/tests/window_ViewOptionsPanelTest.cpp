// The floating view-options panel: it borrows the main archive window's
// panes, shows its own column options for the column view, follows the main
// window, its view changes and its closing, and its command's title says
// what choosing it does.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCViewPrefsWinController.h"
#include "HCViewSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QScreen>
#include <QStackedWidget>

using namespace halcyon::test;

namespace {

struct PanelShell {
    TempFolder temp;
    WindowShell shell{HCIconsViewType};

    QString zip(const QString& name)
    {
        return makeZip(temp, name, {"a.txt"}, [](const QString&) { return "a"; });
    }
    HCViewPrefsWinController* panel() { return shell.controller.viewPrefsWinController(); }
    QAction* toggleItem() { return shell.menu.action("actionToggleViewOptions"); }
    void toggle() { ASSERT_TRUE(shell.app.sendAction("toggleViewPrefsAction", toggleItem())); }
};

void switchView(HCMainWinController* window, int viewType)
{
    QObject sender;
    sender.setProperty("tag", viewType);
    window->viewAction(&sender);
}

void activate(HCMainWinController* window)
{
    window->window()->activateWindow();
    ASSERT_TRUE(waitFor([window] { return QApplication::activeWindow() == window->window(); }, halcyon::test::kHangMs));
    QCoreApplication::processEvents();
}

}  // namespace

TEST(ViewOptionsPanel, TheCommandShowsAndHidesThePanelAndSaysWhichItWillDo)
{
    PanelShell p;
    EXPECT_EQ(p.toggleItem()->text(), "Show View Options");
    EXPECT_EQ(p.panel(), nullptr);
    p.toggle();
    ASSERT_NE(p.panel(), nullptr);
    EXPECT_TRUE(p.panel()->window()->isVisible());
    EXPECT_EQ(p.panel()->window()->windowTitle(), "Halcyon-view preferences");
    EXPECT_TRUE(p.panel()->window()->windowFlags() & Qt::Tool);
    EXPECT_EQ(p.toggleItem()->text(), "Hide View Options");
    EXPECT_TRUE(p.toggleItem()->isEnabled());

    // As a floating panel, it is out of the way while the program is inactive.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(p.panel()->window()->isVisible());
    EXPECT_EQ(p.toggleItem()->text(), "Hide View Options");
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(p.panel()->window()->isVisible());

    // Its frame is kept under its own name.
    p.panel()->window()->move(40, 50);
    p.toggle();
    EXPECT_FALSE(p.panel()->window()->isVisible());
    EXPECT_EQ(p.toggleItem()->text(), "Show View Options");
    EXPECT_FALSE(UserDefaults::standardUserDefaults().dataForKey("NSWindow Frame HCViewPrefsWindow").isEmpty());
    // Without an archive window it shows its fixed content only.
    EXPECT_EQ(p.panel()->shownView(), nullptr);
}

TEST(ViewOptionsPanel, ItFollowsTheMainWindowsViewsAndClosing)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    PanelShell p;
    HCMainWinController* a = p.shell.open(p.zip("a.zip"));
    ASSERT_NE(a, nullptr);
    activate(a);
    p.toggle();
    HCViewPrefsWinController* panel = p.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->mainWindowController(), a);
    EXPECT_EQ(panel->shownView(), a->viewPrefsTabView());
    EXPECT_EQ(a->viewPrefsTabView()->currentIndex(), 0);
    EXPECT_EQ(a->viewPrefsTabView()->window(), panel->window());

    // Icons to columns swaps in the panel's own options; search borrows tab 2.
    switchView(a, HCColumnsViewType);
    EXPECT_EQ(panel->shownView(), panel->columnPrefsView());
    EXPECT_EQ(a->viewPrefsTabView()->parent(), nullptr);
    switchView(a, HCSearchViewType);
    EXPECT_EQ(panel->shownView(), a->viewPrefsTabView());
    EXPECT_EQ(a->viewPrefsTabView()->currentIndex(), 2);
    EXPECT_EQ(panel->columnPrefsView()->parent(), nullptr);

    // Another main window lends its own panes, at its view's tab.
    HCMainWinController* b = p.shell.open(p.zip("b.zip"));
    ASSERT_NE(b, nullptr);
    switchView(b, HCListViewType);
    activate(b);
    EXPECT_EQ(panel->mainWindowController(), b);
    EXPECT_EQ(panel->shownView(), b->viewPrefsTabView());
    EXPECT_EQ(b->viewPrefsTabView()->currentIndex(), 1);
    EXPECT_EQ(a->viewPrefsTabView()->parent(), nullptr);

    // A view change in a window that is not the main one changes nothing here.
    switchView(a, HCIconsViewType);
    EXPECT_EQ(panel->shownView(), b->viewPrefsTabView());
    EXPECT_EQ(b->viewPrefsTabView()->currentIndex(), 1);

    // Closing the main window empties the panel; nothing of it stays there.
    QPointer<QStackedWidget> closedPanes = b->viewPrefsTabView();
    b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->shownView(), nullptr);
    EXPECT_EQ(panel->mainWindowController(), nullptr);
    EXPECT_TRUE(panel->window()->findChildren<QStackedWidget*>().isEmpty());
    if (closedPanes) {
        EXPECT_NE(closedPanes->window(), panel->window());
    }

    // Until another archive window becomes main.
    activate(a);
    EXPECT_EQ(panel->shownView(), a->viewPrefsTabView());
    EXPECT_EQ(a->viewPrefsTabView()->currentIndex(), 0);
}

TEST(ViewOptionsPanel, TheColumnOptionsShowAndWriteThePreferences)
{
    PanelShell p;
    HCPrefsModel* prefs = p.shell.controller.preferences();
    prefs->setColumnTextSize(11.5f);
    prefs->setColumnIconShown(false);
    p.toggle();
    HCViewPrefsWinController* panel = p.panel();
    ASSERT_NE(panel, nullptr);
    // A size that is no item's selects none.
    EXPECT_EQ(panel->columnTextSizeButton()->currentIndex(), -1);
    EXPECT_FALSE(panel->columnIconShownCheckBox()->isChecked());
    EXPECT_TRUE(panel->columnPreviewShownCheckBox()->isChecked());

    QComboBox* sizes = panel->columnTextSizeButton();
    const int thirteen = sizes->findData(13 + HCTextSizeTagBase);
    ASSERT_GE(thirteen, 0);
    sizes->setCurrentIndex(thirteen);
    emit sizes->activated(thirteen);
    EXPECT_EQ(prefs->columnTextSize(), 13.0f);
    panel->columnIconShownCheckBox()->click();
    EXPECT_TRUE(prefs->isColumnIconShown());
    panel->columnPreviewShownCheckBox()->click();
    EXPECT_FALSE(prefs->isColumnPreviewShown());

    // A later stored size that is an item's is selected on the next update.
    prefs->setColumnTextSize(16);
    panel->updateColumnPrefsView();
    EXPECT_EQ(sizes->currentData().toInt(), 16 + HCTextSizeTagBase);
}

// Pictures for tools/screenshot.sh, kept in HALCYON_PICTURES_DIR when it
// is set: the panel over the window in each view, the icon view on a colour
// with labels beside the icons, the list with alternating rows and large icons.
TEST(ViewOptionsPanel, PicturesOfThePanelOverEachView)
{
    // Drawn on every run; kept where HALCYON_PICTURES_DIR names.
    const halcyon::test::TempFolder scratch;
    const QString folder = qEnvironmentVariable("HALCYON_PICTURES_DIR", QString::fromStdString(scratch.path()));
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    PanelShell p;
    HCPrefsModel* prefs = p.shell.controller.preferences();
    prefs->setIconsLabelPosition(2);
    prefs->setIconsBackgroundColourChoice(HCBackgroundColourTag);
    prefs->setIconsBackgroundColour(QColor(200, 225, 250));
    prefs->setListAlternatingRows(true);
    prefs->setListIconSize(QSizeF(32, 32));
    const QString archive = makeZip(p.temp, "Sample.zip",
                                    {"Documents/letter.txt", "Documents/report.pdf", "Pictures/holiday.jpg",
                                     "Source/main.cpp", "README.md", "notes.txt"},
                                    [](const QString& name) { return name.toStdString(); });
    HCMainWinController* window = p.shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->resize(760, 460);
    window->window()->move(20, 20);
    activate(window);
    p.toggle();
    QWidget* panel = p.panel()->window();
    const QList<QPair<int, QString>> views{{HCIconsViewType, "icons"},
                                           {HCListViewType, "list"},
                                           {HCColumnsViewType, "columns"},
                                           {HCSearchViewType, "search"}};
    for (const auto& [type, name] : views) {
        switchView(window, type);
        panel->adjustSize();
        panel->move(window->window()->frameGeometry().right() - panel->width() / 2, 60);
        QTest::qWait(300);
        const QRect area = window->window()->frameGeometry().united(panel->frameGeometry()).adjusted(-4, -4, 4, 4);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(shot.save(folder + "/view-options-panel-" + name + ".png")) << name.toStdString();
    }
    switchView(window, HCIconsViewType);
    QTest::qWait(200);
    EXPECT_TRUE(window->window()->grab().save(folder + "/view-options-icons-colour-labels-right.png"));
    switchView(window, HCListViewType);
    window->listOutlineView()->expandAll();
    QTest::qWait(200);
    EXPECT_TRUE(window->window()->grab().save(folder + "/view-options-list-alternating-32.png"));
}
