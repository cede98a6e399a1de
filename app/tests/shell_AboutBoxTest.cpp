// The about box: the credits scroll on one timer while the box is open.
#include "HCAboutBoxController.h"
#include "HCCreditsTextView.h"
#include "ManualClock.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Delivers one mouse event straight to the viewport and returns once it is handled, so a test can
// check the result on the next line. Only y varies, and the global position is mapped from the
// same point, so both positions tell of the same movement.
void mouse(QWidget* viewport, QEvent::Type type, int y)
{
    // Qt gives the buttons held after the event: none once released, the left one during a press
    // or a drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(20, y), viewport->mapToGlobal(QPointF(20, y)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}
}  // namespace

TEST(AboutBox, ShowsTheNameAndScrollsTheCreditsOnlyWhileOpen)
{
    halcyon::test::ManualClock clock;
    HCAboutBoxController about;
    about.showWindow();
    QDialog* box = about.window();
    HCCreditsTextView* credits = about.creditsTextView();
    QFont name = about.appNameTextField()->font();
    EXPECT_TRUE(name.bold());
    EXPECT_EQ(name.pointSize(), 24);
    EXPECT_EQ(about.homePageTextView()->isHidden(), HCAboutBoxController::homePage().isEmpty());
    EXPECT_FALSE(about.homePageTextView()->textInteractionFlags() & Qt::TextSelectableByMouse);

    credits->setFixedHeight(60);  // long enough to scroll, whatever the fonts
    credits->loadCredits();
    // Guards the step counts below: with a shorter range the position could wrap before the tenth
    // step.
    ASSERT_GT(credits->maximumScrollHeight(), 100);
    EXPECT_TRUE(credits->isTimerActive());
    // The timer moves the credits one step a tick.
    clock.advance(3 * HCCreditsTextView::stepMilliseconds);
    EXPECT_EQ(credits->currentPosition(), 3);

    box->close();
    EXPECT_FALSE(credits->isTimerActive());
    // Time goes on while the box is closed; a position still at 3 shows that the credits really
    // stopped.
    clock.advance(100);
    EXPECT_EQ(credits->currentPosition(), 3);

    // Closing and opening again at once: still one timer, from the top.
    about.showWindow();
    box->close();
    about.showWindow();
    EXPECT_EQ(credits->currentPosition(), 0);
    // A timer left over from the first opening would step as well, and ten ticks would give 20.
    clock.advance(10 * HCCreditsTextView::stepMilliseconds);
    EXPECT_EQ(credits->currentPosition(), 10);
    box->close();
}

TEST(AboutBox, TheMousePausesAndDragsTheCreditsWrappingAtBothEnds)
{
    // The view stands alone here, without the controller, and the test calls step() itself instead
    // of waiting for ticks.
    HCCreditsTextView credits;
    credits.resize(300, 60);
    credits.show();
    credits.loadCredits();
    const double limit = credits.maximumScrollHeight();
    ASSERT_GT(limit, 100);
    credits.setDoScroll(true);
    credits.scrollCredits();
    for (int i = 0; i < 10; ++i)
        credits.step();
    EXPECT_EQ(credits.currentPosition(), 10);

    QWidget* viewport = credits.viewport();
    mouse(viewport, QEvent::MouseButtonPress, 30);
    EXPECT_FALSE(credits.isScrollingAllowed());
    EXPECT_EQ(viewport->cursor().shape(), Qt::ClosedHandCursor);
    credits.step();
    EXPECT_EQ(credits.currentPosition(), 10) << "held still";
    mouse(viewport, QEvent::MouseMove, 40);  // down by 10: the text follows
    EXPECT_EQ(credits.currentPosition(), 0);
    // From 0, five down would give -5; the position goes to the limit itself, not to five short of
    // it.
    mouse(viewport, QEvent::MouseMove, 45);  // past the top: to the limit
    EXPECT_EQ(credits.currentPosition(), limit);
    // Five up from the limit would pass it by five, and the position starts again at exactly 0.
    mouse(viewport, QEvent::MouseMove, 40);  // past the limit: to the top
    EXPECT_EQ(credits.currentPosition(), 0);
    mouse(viewport, QEvent::MouseButtonRelease, 40);
    EXPECT_TRUE(credits.isScrollingAllowed());
    EXPECT_EQ(viewport->cursor().shape(), Qt::OpenHandCursor);
    credits.step();
    EXPECT_EQ(credits.currentPosition(), 1);
    credits.setDoScroll(false);
}

TEST(AboutBox, ShortCreditsStandStill)
{
    HCCreditsTextView credits;
    credits.resize(300, 4000);
    credits.show();
    credits.loadCredits();
    // A negative limit means the text is shorter than the 4000 pixel view.
    ASSERT_LT(credits.maximumScrollHeight(), 0);
    credits.setDoScroll(true);
    credits.scrollCredits();
    for (int i = 0; i < 5; ++i) {
        // Position 0 is already above a negative limit, so plain wrapping would not do: the step
        // has to leave it alone.
        credits.step();
        EXPECT_EQ(credits.currentPosition(), 0);
    }
    EXPECT_EQ(credits.verticalScrollBar()->value(), 0);
    credits.setDoScroll(false);
}
