// The one clock of the system. Everything reads time through it, so tests can set and advance
// it; nothing else calls wxDateTime::Now or UNow.
#pragma once

#include <wx/datetime.h>

#include <cstdint>

class Clock {
 public:
  // Wall-clock milliseconds since the epoch.
  static int64_t Milliseconds();
  // The present moment (local time zone for formatting, as wxDateTime does).
  static wxDateTime Now();

  // Test hooks: freeze the clock at `milliseconds` since the epoch, move it, or let it run.
  static void Set(int64_t milliseconds);
  static void Advance(int64_t milliseconds);
  static void SetNow(const wxDateTime& moment);
  static void Release();
};
