// What a program run as a service tells the service manager: that it is ready, reloading or
// stopping, and that its main loop still turns (the watchdog). A service manager that did not
// ask for any of it (a program started by hand) hears nothing.
#pragma once

#include <memory>

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;

  // Start-up is complete: the configuration is loaded and the program serves.
  virtual void Ready() = 0;
  // A reload begins; Ready follows when it is done.
  virtual void Reloading() = 0;
  // An orderly shutdown begins.
  virtual void Stopping() = 0;
  // The main loop is alive. Called at least every WatchdogIntervalMs.
  virtual void WatchdogPing() = 0;
  // Milliseconds between two watchdog pings (half the manager's time-out, so one late ping is
  // not fatal); 0 when the manager keeps no watchdog on this process.
  virtual unsigned WatchdogIntervalMs() const = 0;
};

// The notifier for systemd (the socket in NOTIFY_SOCKET, the time-out in WATCHDOG_USEC for the
// process in WATCHDOG_PID); every call is a no-op when the process was not started by it.
std::unique_ptr<ServiceNotifier> CreateSystemdNotifier();
