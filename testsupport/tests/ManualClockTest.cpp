// Timers on the hand-moved clock fire in the order they fall due, stop and
// restart as Qt's do, and fall back to Qt's timers when no clock is installed.
#include "ManualClock.h"
#include "TestSupport.h"

#include <QTest>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using halcyon::test::ManualClock;

// Each test drives real Timer objects by moving a ManualClock instead of sleeping, then checks
// what has fired. A clock built on the stack takes over timers started while it lives; advance and
// advanceToNextTimer move its time and run the timeouts on the way, and TimeSource reports that
// same time. The last test needs no clock installed and waits on real time.
TEST(ManualClock, TimersFireInTheOrderTheyFallDue)
{
    ManualClock clock;
    QStringList fired;
    Timer late, early, again, periodic;
    for (auto [timer, name] : {std::pair{&late, "late"}, {&early, "early"}, {&again, "again"}}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &Timer::timeout, [&fired, &clock, name = QString(name)] {
            fired << QString("%1@%2").arg(name).arg(clock.now());
        });
    }
    QObject::connect(&periodic, &Timer::timeout, [&] { fired << QString("tick@%1").arg(clock.now()); });
    late.start(300);
    early.start(100);
    again.start(100);  // due with early: started later, fires later
    periodic.setInterval(120);
    periodic.start();
    EXPECT_TRUE(late.isActive());

    // One millisecond short of the earliest due time.
    clock.advance(99);
    EXPECT_TRUE(fired.isEmpty());
    // 99 + 161 = 260, so the ticks at 120 and 240 fall inside the step while late, due at 300,
    // stays armed.
    clock.advance(161);
    EXPECT_EQ(fired, QStringList({"early@100", "again@100", "tick@120", "tick@240"}));
    EXPECT_FALSE(early.isActive());
    EXPECT_TRUE(periodic.isActive());
    EXPECT_EQ(clock.now(), 260);

    // A restart counts from now; a stopped timer stays silent.
    late.start(50);
    periodic.stop();
    fired.clear();
    EXPECT_TRUE(clock.advanceToNextTimer());
    EXPECT_EQ(fired, QStringList({"late@310"}));
    // late was a single shot and periodic is stopped, so nothing is left to advance to.
    EXPECT_FALSE(clock.advanceToNextTimer());
    EXPECT_EQ(TimeSource::milliseconds(), 310);
}

TEST(ManualClock, ASingleShotGoesWithItsContext)
{
    ManualClock clock;
    int calls = 0;
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    Timer::singleShot(10, kept.get(), [&] { ++calls; });
    // Adding 100 rather than 1 makes a wrong call show in the total.
    Timer::singleShot(10, gone.get(), [&] { calls += 100; });
    gone.reset();
    clock.advance(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clock.armedTimers(), 0);
}

TEST(ManualClock, TimersArmedWhenTheClockGoesAreStopped)
{
    Timer timer;
    {
        ManualClock clock;
        timer.start(1000);
        EXPECT_TRUE(timer.isActive());
    }
    EXPECT_FALSE(timer.isActive());
    // The timer outlives the clock it was started on, so stopping it must still work.
    timer.stop();
}

TEST(ManualClock, WithoutOneTimersRunOnQtsTimers)
{
    ASSERT_EQ(TimeSource::installed(), nullptr);
    Timer timer;
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &Timer::timeout, [&] { fired = true; });
    const qint64 before = TimeSource::milliseconds();
    timer.start(1);
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, halcyon::test::kHangMs));
    EXPECT_FALSE(timer.isActive());
    EXPECT_GE(TimeSource::milliseconds(), before + 1);
}
