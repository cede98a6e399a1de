// The progress panel: job views stacking, several jobs at once, Cancel, and
// the delete-after preferences.
#include "jobs_Support.h"

#include "HCDocument.h"
#include "HCDiskModel.h"
#include "HCMPanelPlacement.h"
#include "HCMPanelPointer.h"
#include "HCMZipDiskModel.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <fcntl.h>
#include <stdio.h>

#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTextDocument>
#include <QWindow>

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

using namespace plugintest;

namespace {
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return condition();
}

// The host's own settings, where the panel's place is kept between sessions.
QSettings panelPlace()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Halcyon", "halcyon-cm");
}
const QString panelPlaceKey = "NSWindow Frame  HCMMainWindow";

// Shows one job view in the panel and answers where the panel's frame is.
QRect frameWithOneJob(Fixture& f, hcm::HCDocument** shown)
{
    *shown = f.newDocument(HCZipArchiveType, f.path("p.zip"));
    (*shown)->showContentView();
    QApplication::processEvents();
    return f.controller->window() ? f.controller->window()->frameGeometry() : QRect();
}

// "x y", as the panel's place is saved and as a failure shows it.
std::string corner(const QPoint& point)
{
    return std::to_string(point.x()) + " " + std::to_string(point.y());
}
std::string savedCorner()
{
    return panelPlace().value(panelPlaceKey).toString().section(' ', 0, 1).toStdString();
}

// The pointer as the panel sees it, set by each test and put back after it.
struct PointerStandIn {
    HCMPanelPointer::State state{QPoint(-500, -500), false};
    PointerStandIn()
    {
        HCMPanelPointer::stateFunction() = [this](const QWindow*) { return state; };
    }
    ~PointerStandIn() { HCMPanelPointer::stateFunction() = HCMPanelPointer::query; }
    void set(const QPoint& position, bool buttonHeld)
    {
        state = {position, buttonHeld};
        QCursor::setPos(position);
    }
};

// Moves the panel as the user does: pressing on its title bar, the window
// manager holding the pointer, and dragging it.
void dragPanel(PointerStandIn& pointer, QWidget* panel, const QPoint& frame)
{
    pointer.set(frame + QPoint(40, 1), true);
    panel->move(frame);
    QApplication::processEvents();
    pointer.set(frame + QPoint(40, 1), false);
}

bool separatorShown(hcm::HCDocument* document)
{
    QWidget* line = document->contentView()->findChild<QWidget*>("separatorLine");
    return line && !line->isHidden();
}
}  // namespace

TEST(PlugInPanel, ViewsStackTheFirstFourGrowThePanelLaterOnesScroll)
{
    Fixture f;
    QList<hcm::HCDocument*> documents;
    const int heights[] = {68, 136, 204, 272, 272};
    for (int i = 0; i < 5; ++i) {
        documents << f.newDocument(HCZipArchiveType, f.path(QString("a%1.zip").arg(i)));
        documents.last()->showContentView();
        EXPECT_EQ(f.controller->panelContentHeight(), heights[i]) << i;
    }
    ASSERT_TRUE(f.controller->window());
    EXPECT_EQ(f.controller->jobViewsContainer()->height(), 5 * 68);
    EXPECT_FALSE(separatorShown(documents[0]));
    EXPECT_TRUE(separatorShown(documents[1]));
    EXPECT_EQ(documents[4]->contentView()->y(), 4 * 68);

    // A message page grows the panel by the difference, whatever the count.
    documents[2]->showTabWithIndex(1);
    EXPECT_EQ(f.controller->panelContentHeight(), 272 + 42);
    // Closing that view with five shown gives back only what it grew by.
    documents[2]->close();
    EXPECT_EQ(f.controller->panelContentHeight(), 272);
    // The top view closes: the next one becomes the top and hides its line.
    documents[0]->close();
    EXPECT_FALSE(separatorShown(documents[1]));
    EXPECT_EQ(f.controller->panelContentHeight(), 272 - 68);
    for (int i : {1, 3, 4})
        documents[i]->close();
    EXPECT_FALSE(f.controller->window());
    QApplication::processEvents();
    EXPECT_TRUE(f.controller->documents().isEmpty());
}

TEST(PlugInPanel, ComesBackWhereItWasLeftAndStaysOnTheScreen)
{
    Fixture f;
    PointerStandIn pointer;
    panelPlace().remove(panelPlaceKey);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    hcm::HCDocument* document = nullptr;
    // Ten jobs one after the other: the panel's frame never moves.
    const QRect first = frameWithOneJob(f, &document);
    document->close();
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(frameWithOneJob(f, &document).topLeft(), first.topLeft()) << "job " << i;
        document->close();
    }
    // Where the user moved it, it opens next time.
    frameWithOneJob(f, &document);
    dragPanel(pointer, f.controller->window(), area.topLeft() + QPoint(30, 40));
    document->close();
    EXPECT_EQ(frameWithOneJob(f, &document).topLeft(), area.topLeft() + QPoint(30, 40));
    document->close();

    // Saved on a screen that is no longer there, or below the bottom: the
    // panel opens, and grows with four jobs, within the screen.
    for (const QString& saved : {QString("5000 5000 400 1"), QString("-3000 120 400 1"),
                                 QString("%1 %2 400 1").arg(area.left() + 10).arg(area.bottom() - 5)}) {
        SCOPED_TRACE(saved.toStdString());
        panelPlace().setValue(panelPlaceKey, saved);
        QList<hcm::HCDocument*> documents;
        for (int i = 0; i < 4; ++i) {
            documents << f.newDocument(HCZipArchiveType, f.path(QString("g%1.zip").arg(i)));
            documents.last()->showContentView();
            QApplication::processEvents();
            EXPECT_TRUE(area.contains(f.controller->window()->frameGeometry())) << i;
        }
        for (hcm::HCDocument* shown : documents)
            shown->close();
    }
    // Pushed up by its jobs, the panel still keeps the place it was given.
    EXPECT_EQ(panelPlace().value(panelPlaceKey).toString().section(' ', 0, 1),
              QString("%1 %2").arg(area.left() + 10).arg(area.bottom() - 5));
    QApplication::processEvents();
    panelPlace().remove(panelPlaceKey);
}

// Password jobs resize the panel twice each; meanwhile the window manager
// reports it, as a decorating one on X11 does, with the client where the
// frame was asked to be. Neither is the user's move: the saved place stays.
// A move the user makes is kept.
TEST(PlugInPanel, OnlyTheUsersMovesChangeItsPlace)
{
    Fixture f;
    PointerStandIn pointer;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint place = area.topLeft() + QPoint(200, 150);
    panelPlace().setValue(panelPlaceKey, QString("%1 %2 400 1").arg(place.x()).arg(place.y()));
    for (int job = 0; job < 20; ++job) {
        SCOPED_TRACE(job);
        hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("p.zip"));
        document->showContentView();
        QApplication::processEvents();
        QWidget* panel = f.controller->window();
        ASSERT_TRUE(panel && panel->windowHandle());
        ASSERT_NE(panel->geometry().topLeft(), panel->pos());  // the frame has margins here
        document->showTabWithIndex(2);
        panel->windowHandle()->setPosition(place);
        QApplication::processEvents();
        EXPECT_EQ(corner(panel->frameGeometry().topLeft()), corner(place));
        document->showTabWithIndex(0);
        panel->windowHandle()->setPosition(place);
        QApplication::processEvents();
        EXPECT_EQ(corner(panel->frameGeometry().topLeft()), corner(place));
        document->close();
        EXPECT_EQ(savedCorner(), corner(place));
    }
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("p.zip"));
    document->showContentView();
    QApplication::processEvents();
    dragPanel(pointer, f.controller->window(), place + QPoint(37, 41));
    document->showTabWithIndex(2);
    document->close();
    EXPECT_EQ(savedCorner(), corner(place + QPoint(37, 41)));
    panelPlace().remove(panelPlaceKey);
}

// A window manager moves the panel as the user drags its frame, holding the
// pointer, its button down; the application sees no press of its own. A
// move with no button held is the window manager's own, even with the
// pointer resting on the panel (a display that shrank under it), unless it
// is the last move of a drag, heard after the button came up with the
// pointer still where it held the frame.
TEST(PlugInPanel, OnlyAMoveMadeWithAButtonHeldIsTheUsers)
{
    Fixture f;
    PointerStandIn pointer;
    const QPoint place = QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(200, 150);
    struct Move {
        QPoint frame;  // from `place`
        QPoint grip;   // the pointer, from the frame
        bool held;
    };
    const QPoint titleBar(40, 1);
    const std::vector<std::tuple<const char*, std::vector<Move>, QPoint>> cases = {
        {"the pointer resting on the panel as the window manager moves it", {{{-60, -36}, {100, 20}, false}}, {}},
        {"a drag", {{{10, 5}, titleBar, true}, {{30, 12}, titleBar, true}}, {30, 12}},
        {"a drag whose last move comes after the button", {{{10, 5}, titleBar, true}, {{25, 9}, titleBar, false}}, {25, 9}},
        {"a drag, then the window manager's move under the resting pointer",
         {{{10, 5}, titleBar, true}, {{-50, -36}, QPoint(10, 5) + titleBar - QPoint(-50, -36), false}},
         {10, 5}},
        {"the window manager's move, then a drag", {{{-60, -36}, {100, 20}, false}, {{8, 8}, titleBar, true}}, {8, 8}},
    };
    for (const auto& [what, moves, saved] : cases) {
        SCOPED_TRACE(what);
        panelPlace().setValue(panelPlaceKey, QString("%1 %2 400 1").arg(place.x()).arg(place.y()));
        pointer.set(QPoint(-500, -500), false);
        hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("m.zip"));
        document->showContentView();
        QApplication::processEvents();
        QWidget* panel = f.controller->window();
        ASSERT_TRUE(panel && panel->windowHandle() && panel->windowHandle()->isExposed());
        for (const Move& move : moves) {
            // On the panel's frame, where it goes.
            ASSERT_TRUE(QRect(QPoint(), panel->frameGeometry().size()).contains(move.grip));
            pointer.set(place + move.frame + move.grip, move.held);
            panel->move(place + move.frame);
            QApplication::processEvents();
        }
        document->close();
        EXPECT_EQ(savedCorner(), corner(place + saved));
    }
    panelPlace().remove(panelPlaceKey);
}

// Until the window system has shown the panel, an X11 window manager has
// not framed it: a size or place asked for then leaves it off by its frame,
// as the toolkit takes the frame's place for the client's. A page that
// changes meanwhile asks the window for nothing; once shown, the panel takes
// its height and its place at once.
TEST(PlugInPanel, GrowsAndMovesOnlyOnceTheWindowSystemHasShownIt)
{
    Fixture f;
    const QPoint place = QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(200, 150);
    panelPlace().setValue(panelPlaceKey, QString("%1 %2 400 1").arg(place.x()).arg(place.y()));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("w.zip"));
    document->showContentView();
    QWidget* panel = f.controller->window();
    ASSERT_TRUE(panel && panel->isVisible() && !panel->windowHandle()->isExposed());
    const QRect shown = panel->geometry();
    document->showTabWithIndex(2);
    EXPECT_EQ(panel->height(), shown.height());
    EXPECT_EQ(corner(panel->geometry().topLeft()), corner(shown.topLeft()));
    EXPECT_EQ(f.controller->panelContentHeight(), document->contentView()->height());
    QApplication::processEvents();
    ASSERT_TRUE(panel->windowHandle()->isExposed());
    EXPECT_EQ(panel->height(), document->contentView()->height());
    EXPECT_EQ(corner(panel->frameGeometry().topLeft()), corner(place));
    document->close();
    EXPECT_EQ(savedCorner(), corner(place));
    panelPlace().remove(panelPlaceKey);
}

// The display shrinks under a panel that waits for a password at the
// bottom right: the panel comes inside what is left, whichever way the
// change is told; the user's place is kept for when the display grows back.
TEST(PlugInPanel, ComesInsideWhenTheDisplayShrinks)
{
    Fixture f;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint place = area.bottomRight() - QPoint(420, 160);
    const QRect small(area.topLeft(), area.size() * 3 / 4);
    const auto wholeArea = HCMPanelPlacement::freeAreaFunction();
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> changes = {
        {"geometry", [&](QWidget*) { emit QGuiApplication::primaryScreen()->geometryChanged(small); }},
        {"free area", [&](QWidget*) { emit QGuiApplication::primaryScreen()->availableGeometryChanged(small); }},
        {"the panel's screen",
         [&](QWidget* panel) { emit panel->windowHandle()->screenChanged(QGuiApplication::primaryScreen()); }},
    };
    for (const auto& [told, change] : changes) {
        SCOPED_TRACE(told);
        panelPlace().setValue(panelPlaceKey, QString("%1 %2 400 1").arg(place.x()).arg(place.y()));
        HCMPanelPlacement::freeAreaFunction() = wholeArea;
        hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("s.zip"));
        document->showContentView();
        document->showTabWithIndex(2);
        QApplication::processEvents();
        QWidget* panel = f.controller->window();
        EXPECT_EQ(corner(panel->frameGeometry().topLeft()), corner(place));
        HCMPanelPlacement::freeAreaFunction() = [&](const QPoint&) { return small; };
        change(panel);
        QApplication::processEvents();
        EXPECT_TRUE(small.contains(panel->frameGeometry())) << corner(panel->frameGeometry().topLeft());
        document->close();
        EXPECT_EQ(savedCorner(), corner(place));
    }
    HCMPanelPlacement::freeAreaFunction() = wholeArea;
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("s.zip"));
    document->showContentView();
    QApplication::processEvents();
    EXPECT_EQ(corner(f.controller->window()->frameGeometry().topLeft()), corner(place));
    document->close();
    panelPlace().remove(panelPlaceKey);
}

// A display smaller than the one where the panel's place was saved (1280 x
// 800, then 1024 x 600 under a top bar): the panel opens with its whole
// frame on it, asking for a password; the window manager then puts it where
// it likes, the pointer elsewhere, which is not the user's place. Ten jobs
// asking at once make a panel taller than the display: it is cut to fit and
// its jobs scroll. When the display grows back, the panel takes its height
// again, and the next one opens where the user left it.
TEST(PlugInPanel, OpensWholeOnASmallerDisplayAndKeepsTheUsersPlaceForALargerOne)
{
    Fixture f;
    const auto wholeArea = HCMPanelPlacement::freeAreaFunction();
    const QRect large(0, 27, 1280, 773);
    const QRect small(0, 27, 1024, 573);
    QRect area = small;
    HCMPanelPlacement::freeAreaFunction() = [&area](const QPoint&) { return area; };
    const std::shared_ptr<void> restore(nullptr, [wholeArea](void*) {
        HCMPanelPlacement::freeAreaFunction() = wholeArea;
        panelPlace().remove(panelPlaceKey);
    });
    const QPoint place(860, 640);
    panelPlace().setValue(panelPlaceKey, QString("%1 %2 400 1").arg(place.x()).arg(place.y()));
    QCursor::setPos(-500, -500);

    hcm::HCDocument* asking = f.newDocument(HCZipArchiveType, f.path("p.zip"));
    asking->showContentView();
    asking->showTabWithIndex(2);
    QApplication::processEvents();
    QWidget* panel = f.controller->window();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(small.contains(panel->frameGeometry())) << corner(panel->frameGeometry().topLeft());
    EXPECT_EQ(panel->height(), HCMPasswordTabHeight);
    const QPoint managersPlace = small.topLeft() + QPoint(312, 200);
    panel->windowHandle()->setPosition(managersPlace);
    QApplication::processEvents();
    EXPECT_TRUE(small.contains(panel->frameGeometry())) << corner(panel->frameGeometry().topLeft());

    QList<hcm::HCDocument*> documents{asking};
    for (int i = 1; i < 10; ++i) {
        documents << f.newDocument(HCZipArchiveType, f.path(QString("t%1.zip").arg(i)));
        documents.last()->showContentView();
    }
    for (hcm::HCDocument* document : std::as_const(documents))
        document->showTabWithIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(f.controller->panelContentHeight(),
              4 * HCMStatusTabHeight + 10 * (HCMPasswordTabHeight - HCMStatusTabHeight));
    EXPECT_TRUE(small.contains(panel->frameGeometry())) << panel->frameGeometry().height();
    // The last job is scrolled to, whole.
    QWidget* viewport = f.controller->scrollView()->viewport();
    QScrollBar* scroller = f.controller->scrollView()->verticalScrollBar();
    EXPECT_EQ(scroller->maximum(), 10 * HCMPasswordTabHeight - viewport->height());
    scroller->setValue(scroller->maximum());
    const int top = documents.last()->contentView()->mapTo(viewport, QPoint()).y();
    EXPECT_TRUE(top >= 0 && top + HCMPasswordTabHeight <= viewport->height()) << top << " in " << viewport->height();

    area = large;
    emit QGuiApplication::primaryScreen()->availableGeometryChanged(large);
    QApplication::processEvents();
    EXPECT_EQ(panel->height(), f.controller->panelContentHeight());
    EXPECT_TRUE(large.contains(panel->frameGeometry()));
    for (hcm::HCDocument* document : std::as_const(documents))
        document->close();
    EXPECT_EQ(savedCorner(), corner(place));

    hcm::HCDocument* next = f.newDocument(HCZipArchiveType, f.path("n.zip"));
    next->showContentView();
    next->showTabWithIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(corner(f.controller->window()->frameGeometry().topLeft()), corner(place));
    next->close();
}

TEST(PlugInPanel, ThreeJobsRunAtOnceEachInItsOwnView)
{
    Fixture f;
    writeBytes(f.path("src/s.txt"), "secret");
    QList<hcm::HCDocument*> documents;
    for (int i = 0; i < 3; ++i) {
        const QString archive = f.path(QString("locked%1.zip").arg(i));
        ASSERT_EQ(runCommand({"zip", "-q", "-P", "pw", archive.toStdString(), "s.txt"}, f.path("src").toStdString()).status, 0);
        QDir().mkpath(f.path(QString("out%1").arg(i)));
        documents << f.newDocument(HCZipArchiveType, archive);
        documents.last()->readAndExtractAllToDestination(f.path(QString("out%1").arg(i)));
    }
    // All three wait at their password page at the same time.
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(documents.begin(), documents.end(),
                           [](hcm::HCDocument* d) { return d->contentTabView()->currentIndex() == 2; });
    }));
    EXPECT_EQ(f.controller->jobViews().size(), 3);
    EXPECT_EQ(f.controller->panelContentHeight(), 1 + 3 * 115 - 1);
    if (!qEnvironmentVariableIsEmpty("HALCYON_SCREENSHOT_DIR")) {
        documents[0]->showTabWithIndex(0);
        documents[0]->statusInfoTextField()->setText("locked0.zip - Extracting: s.txt");
        documents[1]->alertTitleTextField()->setText("File I/O Error");
        documents[1]->alertMessageTextField()->setText("Not enough free disk space available to extract files.");
        documents[1]->showTabWithIndex(1);
        QApplication::processEvents();
        f.controller->window()->grab().save(qEnvironmentVariable("HALCYON_SCREENSHOT_DIR") + "/panel-three-jobs.png");
        documents[0]->showTabWithIndex(2);
        documents[1]->showTabWithIndex(2);
    }
    for (int i = 0; i < 3; ++i) {
        const JobLog log = f.finish(documents[i], {"pw"});
        EXPECT_EQ(readBytes(f.path(QString("out%1/s.txt").arg(i))), "secret");
    }
    EXPECT_FALSE(f.controller->window());
}

TEST(PlugInPanel, CancelInsideALargeEntryLeavesNothingAndTrashesNothing)
{
    Fixture f;
    qputenv("XDG_DATA_HOME", (f.home.path() + "/data").toUtf8());
    // Deflated: the 200 MiB come out, but the archive beside them stays small.
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
        "with z.open('huge.bin','w',force_zip64=True) as w:\n"
        "    block=b'\\x5a'*(1<<20)\n"
        "    for i in range(200): w.write(block)\n";
    ASSERT_EQ(runCommand({"python3", "-c", script, f.path("huge.zip").toStdString()}).status, 0);
    QDir().mkpath(f.path("out"));
    f.prefs()->setDeleteAfterExtracting(true);
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("huge.zip"));
    document->readAndExtractAllToDestination(f.path("out"));
    ASSERT_TRUE(waitFor([&] { return document->diskModel() && document->diskModel()->bytesDone() > 0; }));
    document->cancelButton()->click();
    const JobLog log = f.finish(document);
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_TRUE(entries(f.path("out")).isEmpty()) << entries(f.path("out")).join(',').toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.path("huge.zip")));

    // The same job to its end moves the archive to the trash.
    hcm::HCDocument* again = f.newDocument(HCZipArchiveType, f.path("huge.zip"));
    again->readAndExtractAllToDestination(f.path("out"));
    f.finish(again);
    EXPECT_EQ(QFileInfo(f.path("out/huge.bin")).size(), 200 << 20);
    EXPECT_FALSE(QFileInfo::exists(f.path("huge.zip")));
    qunsetenv("XDG_DATA_HOME");
}

TEST(PlugInPanel, DeleteAfterArchivingTrashesSourcesOnlyAfterTheArchiveIsInPlace)
{
    Fixture f;
    qputenv("XDG_DATA_HOME", (f.home.path() + "/data").toUtf8());
    f.prefs()->setDeleteAfterArchiving(true);
    writeBytes(f.path("x.txt"), "x");
    // The target's folder is gone: no work folder, the job fails, x.txt stays.
    hcm::HCDocument* refused = f.newDocument(HCZipArchiveType, f.path("gone/x.txt.zip"));
    refused->addChildren({f.path("x.txt")});
    const JobLog log = f.finish(refused);
    EXPECT_EQ(log.messages.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(f.path("x.txt")));
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("x.txt.zip"));
    document->addChildren({f.path("x.txt")});
    f.finish(document);
    EXPECT_TRUE(QFileInfo::exists(f.path("x.txt.zip")));
    EXPECT_FALSE(QFileInfo::exists(f.path("x.txt")));
    qunsetenv("XDG_DATA_HOME");
}

TEST(PlugInPanel, AnArchiveThatCannotBeMovedIntoPlaceIsAFailureThatLeavesNothing)
{
    Fixture f;
    qputenv("XDG_DATA_HOME", (f.home.path() + "/data").toUtf8());
    f.prefs()->setDeleteAfterArchiving(true);
    writeBytes(f.path("x.txt"), "x");
    hcm::HCZipDiskModel::moveFunction() = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("x.txt.zip"));
    document->addChildren({f.path("x.txt")});
    const JobLog log = f.finish(document);
    hcm::HCZipDiskModel::moveFunction() = [](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    };
    EXPECT_EQ(log.messages.size(), 1);
    EXPECT_EQ(entries(f.path()), QStringList({"x.txt"}));  // no archive, no work folder, source kept
    qunsetenv("XDG_DATA_HOME");
}

TEST(PlugInPanel, MessagesShowEveryLineAndNamesAsTheyAre)
{
    Fixture f;
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("n.zip"));
    document->showContentView();
    const QString markup = "<b>bold<img src=x>.txt";
    for (QLabel* label : {document->statusInfoTextField(), document->progressInfoTextField(),
                          document->alertTitleTextField(), document->alertMessageTextField(),
                          document->passwordInfoTextField()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    document->updateStatusInfoWithName(markup);
    QTextDocument tip;
    tip.setHtml(document->statusInfoTextField()->toolTip());
    EXPECT_EQ(tip.toPlainText(), "Preparing to extract file " + markup);

    // A message of many lines: the view grows until every line shows.
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QString("Line %1 names %2").arg(i).arg(markup);
    const int before = f.controller->panelContentHeight();
    document->showFileIOError(lines.join(u'\n'));
    QLabel* message = document->alertMessageTextField();
    document->contentView()->layout()->activate();
    EXPECT_GT(document->contentView()->height(), HCMMessageTabHeight);
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_EQ(f.controller->panelContentHeight(), before + document->contentView()->height() - HCMStatusTabHeight);
    // A short one takes the usual height again.
    document->showFileIOError("One line.");
    EXPECT_EQ(document->contentView()->height(), HCMMessageTabHeight);
}
