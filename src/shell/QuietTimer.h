#pragma once
// A repeating timer that runs only while it has work to time. While `pending` says there is
// none it rests: stopped, or woken once when `rest` says something falls due. At the first idle
// moment of the event loop after work appears it repeats again, so whatever began the work (a
// command, a route, a crash step) has been handled by then. An idle driver is not woken for
// nothing.
#include <wx/event.h>

#include <functional>

class wxTimer;

class QuietTimer {
 public:
  // `rest`, when given, returns the milliseconds until the next thing due while nothing is
  // pending, or -1 for none. Without an application (no idle events to start it again) the
  // timer simply keeps repeating.
  QuietTimer(wxTimer* timer, int intervalMs, std::function<bool()> pending,
             std::function<int()> rest = nullptr);
  ~QuietTimer();
  QuietTimer(const QuietTimer&) = delete;
  QuietTimer& operator=(const QuietTimer&) = delete;

  // After each of the timer's ticks: repeats on, rests or stops.
  void AfterTick();

 private:
  void OnIdle(wxIdleEvent& event);

  wxTimer* timer_;
  const int intervalMs_;
  std::function<bool()> pending_;
  std::function<int()> rest_;
  wxEvtHandler* app_;     // where the idle events come from, or null
  bool resting_ = false;  // started once for `rest`, not repeating
};
