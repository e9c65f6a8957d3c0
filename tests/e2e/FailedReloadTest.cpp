// A reload whose file does not load keeps the running configuration: the standby that fails
// keeps its mirrored handover and serves commands once it takes over, the active instance's
// reload is not set off by it, and a failed reload on the active instance announces "FAILED"
// and goes on switching.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/StreamSwitchPair.h"

namespace {

using std::chrono::seconds;

class FailedReloadTest : public StreamSwitchPair {
 protected:
  // The lines of a failed reload, in order, in `out` after `from`.
  static bool HasFailedReloadLines(const std::string& out, const TestFolder& config) {
    const std::string file = config.File("varnox_012.xml").ToStdString();
    size_t at = 0;
    for (const std::string& line :
         {"CRITICAL ERROR: Unable to load configuration file '" + file + "'",
          file + ":3:1: no element found", std::string("Configuration failed to load"),
          std::string("Configuration reload failed - the previous configuration stays in "
                      "service")}) {
      at = out.find(" - " + line + "\n", at);
      if (at == std::string::npos) return false;
    }
    return true;
  }
};

TEST_F(FailedReloadTest, TheRunningConfigurationStaysInService) {
  auto first = Start(101, configA_, "101T");
  auto second = Start(102, configB_, "101T,102R");
  HandOver(13, 11, "1");

  // Both asked; the standby's file is broken.
  configB_.Write("varnox_012.xml", "<varnox>\n  <networks>\n");
  first->Process().Signal(SIGHUP);
  second->Process().Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return HasFailedReloadLines(second->Process().Stdout(), configB_); }))
      << second->Process().Stdout();
  EXPECT_TRUE(first->WaitFor("Reload requested, currently in TxRx Mode"));
  // A standby that reloaded would ask for TxRx after 5 s; this one must not, so the active
  // instance's reload stays waiting.
  std::this_thread::sleep_for(seconds(6));
  EXPECT_EQ(0u, Count(second->Process().Stdout(), "Attempt to go TxRx again"));
  EXPECT_EQ(0u, Count(first->Process().Stdout(), "Configuration reloaded"));
  EXPECT_EQ("101T,102R", Instances());

  // The standby kept its model and the mirrored handover: it takes over with them and serves.
  first->Process().Signal(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; })) << Instances();
  EXPECT_EQ(Settled("1"), Polled());
  HandOver(11, 13, "3");

  // A failed reload on the active instance: "FAILED" goes out, and switching goes on.
  second->Process().Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil(
      [&] { return Count(second->Process().Stdout(), "Configuration reload failed") == 2; }));
  EXPECT_TRUE(WaitUntil([&] {
    return RunPanel(hub_.Address(), 99, {"read", "12", "5"}).Lines() == Lines{{5, "FAILED"}};
  }));
  EXPECT_EQ(Settled("3"), Polled());
  HandOver(13, 11, "1");
}

}  // namespace
