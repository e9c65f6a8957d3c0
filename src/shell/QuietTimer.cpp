/*
 * Switches a wxTimer between repeating, a one-shot rest and stopped: AfterTick decides after each
 * tick, and an idle handler bound on the application starts repetition again once work appears.
 */
#include "shell/QuietTimer.h"

#include <wx/app.h>
#include <wx/timer.h>

QuietTimer::QuietTimer(wxTimer* timer, int intervalMs, std::function<bool()> pending,
                       std::function<int()> rest)
    : timer_(timer),
      intervalMs_(intervalMs),
      pending_(std::move(pending)),
      rest_(std::move(rest)),
      app_(wxTheApp) {
  timer_->Start(intervalMs_);
  if (app_) app_->Bind(wxEVT_IDLE, &QuietTimer::OnIdle, this);
}

QuietTimer::~QuietTimer() {
  // Unbinds only while the same application still exists to unbind from.
  if (app_ && wxTheApp == app_) app_->Unbind(wxEVT_IDLE, &QuietTimer::OnIdle, this);
}

void QuietTimer::AfterTick() {
  if (!app_) return;
  if (pending_()) {
    // Already repeating: its rhythm stays.
    if (resting_ || !timer_->IsRunning()) timer_->Start(intervalMs_);
    resting_ = false;
    return;
  }
  // Without a `rest` function `due` is -1, so the timer stops outright.
  const int due = rest_ ? rest_() : -1;
  resting_ = due >= 0;
  if (resting_) {
    timer_->StartOnce(due);
  } else {
    timer_->Stop();
  }
}

void QuietTimer::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if ((resting_ || !timer_->IsRunning()) && pending_()) {
    timer_->Start(intervalMs_);
    resting_ = false;
  }
}
