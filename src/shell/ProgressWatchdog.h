// Whether a program whose work runs on another thread still deserves a watchdog ping: only while
// a counter that the working thread advances keeps moving. A thread stuck in a handler or on a
// lock stops the pings, and the service manager restarts the program.
#pragma once

#include <cstdint>

class ProgressWatchdog {
 public:
  // `patienceMs`: how long the counter may stand still, longer than the working thread's own
  // period between two advances.
  explicit ProgressWatchdog(int64_t patienceMs) : patienceMs_(patienceMs) {}

  // Whether to ping now, given the counter's value `progress` at `nowMs` (milliseconds of a
  // steady clock). The first call starts the count of patience and says yes.
  bool ShouldPing(uint64_t progress, int64_t nowMs);

 private:
  int64_t patienceMs_;
  bool started_ = false;
  uint64_t seen_ = 0;
  int64_t advancedMs_ = 0;
};
