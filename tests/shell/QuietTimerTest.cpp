// The quiet timer under a running event loop: it stops or rests when nothing is pending and
// repeats again at the loop's first idle moment once something is.
#include "shell/QuietTimer.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

namespace {

// Runs the event loop (its timers and idle moments) for `ms` milliseconds.
void RunFor(int ms) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  wxTimer end;
  end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  end.StartOnce(ms);
  loop.Run();
}

struct Case {
  const char* name;
  int rest;            // what `rest` says while nothing is pending; -1: no `rest`
  bool runningIdle;    // the timer still runs (resting) after its first tick
};

TEST(QuietTimerTest, SleepsWhileNothingIsPendingAndRepeatsOnceSomethingIs) {
  ASSERT_NE(nullptr, wxTheApp);
  const Case cases[] = {{"stops", -1, false}, {"rests past the run", 5000, true}};
  for (const Case& c : cases) {
    wxTimer timer;
    bool pending = false;
    int ticks = 0;
    std::function<int()> rest;
    if (c.rest >= 0) rest = [&] { return c.rest; };
    QuietTimer quiet(&timer, 20, [&] { return pending; }, rest);
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ++ticks;
      quiet.AfterTick();
    });
    RunFor(300);
    EXPECT_EQ(1, ticks) << c.name;  // the first tick finds nothing to time
    EXPECT_EQ(c.runningIdle, timer.IsRunning()) << c.name;

    pending = true;
    RunFor(300);
    EXPECT_GE(ticks, 5) << c.name;
    EXPECT_TRUE(timer.IsRunning() && !timer.IsOneShot()) << c.name;

    pending = false;
    const int before = ticks;
    RunFor(300);
    EXPECT_EQ(before + 1, ticks) << c.name;  // one more tick sees the work gone
  }
}

TEST(QuietTimerTest, ARestWakesItOnceWhenSomethingFallsDue) {
  wxTimer timer;
  int ticks = 0;
  QuietTimer quiet(&timer, 20, [] { return false; }, [] { return 100; });
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    quiet.AfterTick();
  });
  RunFor(370);  // ticks at about 20, 120, 220 and 320 ms
  EXPECT_GE(ticks, 2);  // a loaded machine may run late, never early
  EXPECT_LE(ticks, 4);
  EXPECT_TRUE(timer.IsOneShot());
}

}  // namespace
