#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "shell/SystemdNotifier.h"
#include "support/NotifySocket.h"
#include "support/ScopedEnvironment.h"

namespace {

TEST(SystemdNotifierTest, PingsAtHalfTheTimeOutMeantForThisProcess) {
  const std::string self = std::to_string(getpid());
  const std::string other = std::to_string(getpid() + 1);
  const struct {
    std::string usec, pid;
    unsigned intervalMs;
  } cases[] = {
      {"", "", 0},               // no watchdog
      {"300000", "", 150},       // 0.3 s: ping every 150 ms
      {"10000000", self, 5000},  // WatchdogSec=10 for this process
      {"10000000", other, 0},    // our parent's watchdog, not ours
      {"1", "", 1},              // shorter than a millisecond: as often as we can
      {"ten", "", 0},            // not a number
      {"0", "", 0},              // no time-out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usec + " pid " + c.pid);
    ScopedEnvironment environment({{"WATCHDOG_USEC", c.usec}, {"WATCHDOG_PID", c.pid}});
    EXPECT_EQ(c.intervalMs, SystemdNotifier().WatchdogIntervalMs());
  }
}

TEST(SystemdNotifierTest, EachStateIsOneMessageOnTheNotifySocket) {
  NotifySocket socket;
  ASSERT_FALSE(socket.Path().empty());
  ScopedEnvironment environment({{"NOTIFY_SOCKET", socket.Path()}});
  SystemdNotifier notifier;
  notifier.Ready();
  notifier.WatchdogPing();
  notifier.Reloading();
  notifier.Stopping();
  for (const char* message : {"READY=1", "WATCHDOG=1", "RELOADING=1", "STOPPING=1"}) {
    EXPECT_EQ(message, socket.Next(std::chrono::seconds(2)));
  }
}

}  // namespace
