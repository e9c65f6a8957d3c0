#include <gtest/gtest.h>

#include "shell/ProgressWatchdog.h"

namespace {

// The hub's case: its network thread advances every 250 ms, the patience is 500 ms, and the
// program asks at its watchdog interval, which may be shorter or longer than either.
TEST(ProgressWatchdogTest, PingsOnlyWhileTheCounterMoves) {
  struct Step {
    uint64_t progress;
    int64_t nowMs;
    bool ping;
  };
  const Step steps[] = {
      {7, 1000, true},    // first look: patience starts
      {7, 1100, true},    // asked more often than the counter moves
      {8, 1250, true},    // moved
      {8, 1750, true},    // still within patience of the last move
      {8, 1751, false},   // stuck
      {8, 9000, false},   // and stays stuck
      {9, 9001, true},    // moving again (a stuck thread that recovers)
      {15, 14001, true},  // asked rarely (a long interval): it moved meanwhile
      {15, 19001, false},
  };
  ProgressWatchdog watchdog(500);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.nowMs);
    EXPECT_EQ(step.ping, watchdog.ShouldPing(step.progress, step.nowMs));
  }
}

}  // namespace
