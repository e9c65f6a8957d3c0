// ServiceNotifier over libsystemd's sd_notify: one datagram to NOTIFY_SOCKET per call. Sending
// never blocks the caller for long and a failed send is ignored: the manager that misses a
// ping restarts us, which is the point of the watchdog.
#pragma once

#include "shell/ServiceNotifier.h"

class SystemdNotifier : public ServiceNotifier {
 public:
  // Reads the watchdog time-out once, from the environment the manager gave us.
  SystemdNotifier();

  void Ready() override;
  void Reloading() override;
  void Stopping() override;
  void WatchdogPing() override;
  unsigned WatchdogIntervalMs() const override { return watchdogIntervalMs_; }

 private:
  unsigned watchdogIntervalMs_ = 0;
};
