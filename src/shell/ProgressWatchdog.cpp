/*
 * Restarts the patience count whenever the counter differs from the last value seen.
 */
#include "shell/ProgressWatchdog.h"

bool ProgressWatchdog::ShouldPing(uint64_t progress, int64_t nowMs) {
  if (!started_ || progress != seen_) {
    started_ = true;
    seen_ = progress;
    advancedMs_ = nowMs;
  }
  return nowMs - advancedMs_ <= patienceMs_;
}
