// Pings the service manager's watchdog from the main loop: a timer on the main thread, so the
// pings stop when a handler hangs and the manager restarts the program.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

class ServiceNotifier;

class ServiceWatchdog : public wxEvtHandler {
 public:
  // `notifier` is not owned and must outlive the watchdog.
  explicit ServiceWatchdog(ServiceNotifier* notifier);
  ~ServiceWatchdog() override;

  // Pings once now, then every notifier->WatchdogIntervalMs() while the main loop runs. Does
  // nothing when the manager keeps no watchdog. Call on the main thread.
  void Start();
  void Stop();

 private:
  void OnTimer(wxTimerEvent& event);

  ServiceNotifier* notifier_;
  wxTimer timer_;
};
