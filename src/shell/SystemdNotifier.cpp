/*
 * Passes each lifecycle notice to the service manager through sd_notify, and derives the watchdog
 * ping interval once, at construction; the interval stays 0 when no watchdog applies.
 */
#include "shell/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

SystemdNotifier::SystemdNotifier() {
  uint64_t timeoutUs = 0;
  // A time-out whose WATCHDOG_PID names another process (our parent's) is not ours.
  if (sd_watchdog_enabled(0, &timeoutUs) > 0 && timeoutUs > 0) {
    // Pings at half the time-out, in milliseconds: 30 000 000 µs gives 15 000; under 1 ms becomes
    // 1, and the result is capped at 0xFFFFFFFF.
    const uint64_t halfMs = timeoutUs / 2000;
    watchdogIntervalMs_ = halfMs == 0            ? 1
                          : halfMs > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                 : static_cast<unsigned>(halfMs);
  }
}

void SystemdNotifier::Ready() { sd_notify(0, "READY=1"); }

void SystemdNotifier::Reloading() { sd_notify(0, "RELOADING=1"); }

void SystemdNotifier::Stopping() { sd_notify(0, "STOPPING=1"); }

void SystemdNotifier::WatchdogPing() { sd_notify(0, "WATCHDOG=1"); }

std::unique_ptr<ServiceNotifier> CreateSystemdNotifier() {
  return std::make_unique<SystemdNotifier>();
}
