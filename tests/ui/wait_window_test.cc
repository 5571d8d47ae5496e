/*
 * Tests a wait window that shows itself only after its delay has passed. It appears only while the
 * reported progress is at most half way, and it hides on Finish. Its Background button hides it
 * without stopping the work. After its Abort button is clicked, Progress returns false.
 */
#include "ui/wait_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

namespace orb {
namespace {

// Processes events until `ms` milliseconds have passed.
void Pump(int ms) {
  // Events are processed in slices of at most 10 ms, so the window's timer can fire while the test
  // waits.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(WaitWindowTest, AppearsAfterItsDelayOnlyBelowHalfWay) {
  constexpr int kDelay = 30;
  // 50 is the boundary and still shows the window; 60 is just past it and keeps the window hidden.
  for (const double percent : {10.0, 50.0, 60.0}) {
    SCOPED_TRACE(percent);
    TORBQtWaitWindow window(kDelay);
    window.Start("Compacting Database...");
    EXPECT_TRUE(window.Progress(percent));
    EXPECT_FALSE(window.Form().isVisible());
    // Four times the delay leaves a margin for the timer to fire before visibility is checked.
    Pump(kDelay * 4);
    EXPECT_EQ(window.Form().isVisible(), percent <= 50);
    EXPECT_EQ(window.Form().windowTitle(), "Please Wait...");
    window.Finish();
    EXPECT_FALSE(window.Form().isVisible());
  }
}

TEST(WaitWindowTest, AbortStopsTheCopyAndBackgroundModeHidesIt) {
  // A delay of 0 lets the window appear on the first pass of event processing.
  TORBQtWaitWindow window(0);
  window.Start("Repairing Database...");
  Pump(20);
  ASSERT_TRUE(window.Form().isVisible());
  QTest::mouseClick(window.Form().BackgroundButton(), Qt::LeftButton);
  EXPECT_FALSE(window.Form().isVisible());
  EXPECT_TRUE(window.Form().InBackground());
  // In background mode Progress still returns true until Abort is clicked.
  EXPECT_TRUE(window.Progress(20));
  QTest::mouseClick(window.Form().AbortButton(), Qt::LeftButton);
  EXPECT_FALSE(window.Progress(30));
  window.Finish();
}

}  // namespace
}  // namespace orb
