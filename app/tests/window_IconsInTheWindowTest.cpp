// The icon view inside the archive window: its settings, its icons and the
// Refresh Icons command.
#include "window_Support.h"

#include "HCIconCache.h"

#include <QAction>
#include <QDirIterator>
#include <QMimeData>

using namespace halcyon::test;

// The preferences are set before the archive is opened, so the new view has to pick them up while
// it is being built. The test then checks the icons, runs Refresh Icons through the application's
// action dispatch as a menu would, and reads the results at once. These direct checks hold only
// while opening and refreshing finish their work before they return.
TEST(IconsInTheWindow, TheViewTakesItsSettingsAndIconsAndFollowsARefresh)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    WindowShell shell(HCIconsViewType);
    HCPrefsModel* prefs = shell.controller.preferences();
    prefs->setIconsLabelPosition(2);
    prefs->setIconsIconSize(QSizeF(32, 32));
    // The root shows three icons: a.txt, b.zip and the folder docs. c.txt lies inside docs and
    // adds none, so the count checked below is 3 although one entry is nested.
    const QString archive = makeZip(temp, "icons.zip", {"a.txt", "b.zip", "docs/c.txt"},
                                    [](const QString& name) { return name.toStdString(); });
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    HCIconView* view = window->browserIconView();
    EXPECT_EQ(view->labelPosition(), 2);
    EXPECT_EQ(view->iconSize(), QSize(32, 32));
    EXPECT_EQ(view->numberOfIcons(), 3);
    for (int i = 0; i < view->numberOfIcons(); ++i)
        EXPECT_FALSE(window->iconViewImageForItem(view, view->itemAtIndex(i)).isNull()) << i;

    HCIconCache* cache = shell.controller.iconCache();
    // The icon of a.txt must already have put the key "txt" in the cache. Without this check, the
    // same one after the refresh could not show that the entry came back.
    ASSERT_TRUE(cache->rangeForKey("txt"));
    int refreshed = 0;
    QObject observer;
    // Registering with the controller as the sender keeps notifications from other senders out of
    // the count. The lambda writes to a local, so observer and refreshed both have to live until
    // the refresh is over.
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocControllerIconsRefreshedNotification,
                                                    &shell.controller, [&](const Notification&) { ++refreshed; });
    view->selectIconAtIndex(0);
    ASSERT_TRUE(shell.app.sendAction("refreshIconsAction", nullptr));
    // Exactly one is expected: zero would mean the refresh was never announced, two that the
    // windows were told to reload twice.
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(cache->rangeForKey("txt"));
    // The change flag has to be down again once the refresh is done, with the "txt" entry in
    // place.
    EXPECT_FALSE(cache->iconsChanged());
    // The window reloaded its views; the selection stayed.
    EXPECT_EQ(view->numberOfSelectedIcons(), 1);

    // No scratch item was made for any icon.
    QDirIterator scratch(SupportFolder::temporaryFolder("tempApp"), QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_FALSE(scratch.hasNext());
}

// Pictures for tools/screenshot.sh: a selected two-line label and a drop
// highlight, kept in HALCYON_PICTURES_DIR when it is set.
TEST(IconsInTheWindow, PicturesOfASelectedLabelAndADropHighlight)
{
    // Drawn on every run; kept where HALCYON_PICTURES_DIR names.
    const halcyon::test::TempFolder scratch;
    // Without the variable the pictures go to the scratch folder, so the saving is still exercised
    // and checked but leaves nothing behind for the user.
    const QString pictures = qEnvironmentVariable("HALCYON_PICTURES_DIR", QString::fromStdString(scratch.path()));
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    WindowShell shell(HCIconsViewType);
    // The name is long enough to wrap under an icon, which is what the first picture is meant to
    // show.
    const QString twoLines = "Quarterly report of the northern region.pdf";
    const QString archive = makeZip(temp, "Sample.zip", {"letter.txt", twoLines, "Pictures/holiday.jpg", "main.cpp"},
                                    [](const QString& name) { return name.toStdString(); });
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->resize(640, 420);
    window->window()->show();
    // The window needs some turns of the event loop to be laid out and painted before it is
    // grabbed; the shorter waits below do the same after each change.
    QTest::qWait(200);
    HCIconView* view = window->browserIconView();
    // The index is looked up through the tree node, since the view need not keep the order in
    // which the entries were zipped. Full names in the tree start with a slash.
    view->selectIconAtIndex(view->indexForItem(window->treeModel()->nodeForFullName("/" + twoLines)));
    QTest::qWait(100);
    EXPECT_TRUE(window->window()->grab().save(pictures + "/icons-selected-two-line-label.png"));

    const QString dropped = QString::fromStdString(temp.path()) + "/dropped.txt";
    writeFile(dropped.toStdString(), "x\n");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dropped)});
    // The event keeps only a pointer to the MIME data, so files has to outlive it and the handling
    // of it.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
    // Item views receive drag events on their viewport, so the event is sent there and not to the
    // view itself.
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(view->isDropHighlighted());
    QTest::qWait(100);
    EXPECT_TRUE(window->window()->grab().save(pictures + "/icons-drop-highlight.png"));
    // A leave event ends the simulated drag, so the view is not torn down in the middle of one.
    QDragLeaveEvent leave;
    QApplication::sendEvent(view->viewport(), &leave);
}
