// Archive windows on a small screen: at twice the scale on a 1280 x 900
// screen (640 x 450 points), a new window and one restored from a frame
// saved larger both lie within the screen's working area. The scale and the
// screen are the process's own, so the window is opened in a test program
// started for it.
#include "window_Support.h"

#include "HCWindowFrameFit.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

using namespace halcyon::test;

namespace {
constexpr char kChildVariable[] = "HALCYON_SCREEN_FIT_CHILD";
}

TEST(WindowScreenFit, AFrameShrinksToTheRoomAndMovesOntoIt)
{
    const QRect room(0, 30, 640, 420);
    struct Case {
        QRect frame;
        QRect fitted;
    } cases[] = {
        {{100, 100, 300, 200}, {100, 100, 300, 200}},   // fits: stays
        {{-20, 100, 680, 300}, {0, 100, 640, 300}},     // centred wider than the room
        {{500, 400, 300, 200}, {340, 250, 300, 200}},   // off the right and bottom
        {{-900, -900, 2000, 1500}, {0, 30, 640, 420}},  // saved on a larger screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(HCFrameFittedTo(c.frame, room), c.fitted);
    // A minimum size wins over the room.
    EXPECT_EQ(HCFrameFittedTo({0, 0, 900, 300}, room, {700, 200}).size(), QSize(700, 300));
}

TEST(WindowScreenFit, WindowsOpenWithinAScaledSmallScreen)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "the program started for the other test";
    TempFolder temp;
    const QString config = qpath(temp.path()) + "/screen.json";
    writeFile(config.toStdString(), R"({"windowFrameMargins": false,
        "screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 900, "logicalDpi": 96}]})");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    environment.insert("QT_SCALE_FACTOR", "2");
    environment.insert(kChildVariable, "1");
    environment.remove("GTEST_SHARD_INDEX");
    environment.remove("GTEST_TOTAL_SHARDS");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WindowScreenFitChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(WindowScreenFitChild, NewAndRestoredWindowsLieWithinTheScreen)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "run by WindowScreenFit.WindowsOpenWithinAScaledSmallScreen";
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    ASSERT_EQ(room.size(), QSize(640, 450)) << "the screen of the test";
    TempFolder temp;
    const QString archive = makeZip(temp, "fit.zip", {"a.txt"}, [](const QString&) { return std::string("a"); });
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(room.contains(window->window()->frameGeometry()))
        << "new window at " << window->window()->frameGeometry().x() << "," << window->window()->frameGeometry().y()
        << " size " << window->window()->frameGeometry().width() << "x" << window->window()->frameGeometry().height();

    // A frame saved larger than this screen, and partly off it, as at a smaller scale.
    window->window()->setGeometry(-300, -100, 1400, 900);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HCMainWinController* again = shell.open(archive);
    ASSERT_NE(again, nullptr);
    const QRect frame = again->window()->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "restored window at " << frame.x() << "," << frame.y() << " size "
                                      << frame.width() << "x" << frame.height();
}
