/*
 * Pings the notifier from a timer that this handler owns and receives, so the pings only come
 * while the main loop dispatches events.
 */
#include "shell/ServiceWatchdog.h"

#include "shell/ServiceNotifier.h"

ServiceWatchdog::ServiceWatchdog(ServiceNotifier* notifier) : notifier_(notifier), timer_(this) {
  Bind(wxEVT_TIMER, &ServiceWatchdog::OnTimer, this);
}

ServiceWatchdog::~ServiceWatchdog() { Stop(); }

void ServiceWatchdog::Start() {
  const unsigned interval = notifier_->WatchdogIntervalMs();
  if (interval == 0) return;
  notifier_->WatchdogPing();
  // wxTimer takes an int, so larger intervals are clamped to its maximum.
  timer_.Start(static_cast<int>(interval > 0x7FFFFFFFu ? 0x7FFFFFFFu : interval));
}

void ServiceWatchdog::Stop() { timer_.Stop(); }

void ServiceWatchdog::OnTimer(wxTimerEvent&) { notifier_->WatchdogPing(); }
