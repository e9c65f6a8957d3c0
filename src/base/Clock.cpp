/*
 * Returns wall time from the system clock unless Set has frozen it; while frozen, every reader
 * gets the stored milliseconds until Release lets it run again.
 */
#include "base/Clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_frozen{false};
std::atomic<int64_t> g_milliseconds{0};
}  // namespace

int64_t Clock::Milliseconds() {
  if (g_frozen) return g_milliseconds;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

wxDateTime Clock::Now() { return wxDateTime(wxLongLong(Milliseconds())); }

void Clock::Set(int64_t milliseconds) {
  g_milliseconds = milliseconds;
  g_frozen = true;
}

// This also freezes a running clock: at 1000 ms, Advance(500) leaves it frozen at 1500.
void Clock::Advance(int64_t milliseconds) { Set(Milliseconds() + milliseconds); }

void Clock::SetNow(const wxDateTime& moment) { Set(moment.GetValue().GetValue()); }

void Clock::Release() { g_frozen = false; }
