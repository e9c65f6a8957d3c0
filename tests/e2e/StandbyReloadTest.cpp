// Two instances of device 12 reload in turn, twice, with a settled handover of the stream switch
// (no router: only the instances know its source) before each round. Whichever instance is
// active afterwards, and the survivor of a kill, answers the settled source.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "e2e/StreamSwitchPair.h"

namespace {

using std::chrono::seconds;

class StandbyReloadTest : public StreamSwitchPair {
 protected:
  // `count`: lines of this kind each instance has logged once the round is over.
  bool WaitForLine(E2EVarnox& varnox, const std::string& line, size_t count) {
    return WaitUntil([&] { return Count(varnox.Process().Stdout(), line) >= count; }, seconds(8));
  }
  // SIGHUP to both: the standby reloads, takes over and announces; the active one reloads as
  // standby and takes its place back. While the former standby is active, it must answer
  // `source`.
  void ReloadRound(E2EVarnox& active, E2EVarnox& standby, size_t round, const std::string& source) {
    active.Process().Signal(SIGHUP);
    standby.Process().Signal(SIGHUP);
    const std::string reloaded = "Configuration reloaded - go TxRx so other instances can reload";
    EXPECT_TRUE(WaitForLine(active, "Reload requested, currently in TxRx Mode", round));
    EXPECT_TRUE(WaitForLine(standby, reloaded, round));
    ASSERT_TRUE(WaitForLine(standby, "Must have gone TxRx", round)) << standby.Process().Stdout();
    EXPECT_EQ(Settled(source), Polled()) << "the standby that reloaded, now active";
    EXPECT_TRUE(WaitForLine(active, reloaded, round));
    ASSERT_TRUE(WaitForLine(active, "Must have gone TxRx", round)) << active.Process().Stdout();
    ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();
  }
};

TEST_F(StandbyReloadTest, TwoRoundsKeepTheSettledSourceOnBothInstances) {
  auto first = Start(101, configA_, "101T");
  auto second = Start(102, configB_, "101T,102R");

  HandOver(13, 11, "1");
  ReloadRound(*first, *second, 1, "1");
  EXPECT_EQ(Settled("1"), Polled()) << "the instance that reloaded as standby, active again";

  // The former standby went active and back: it must mirror this handover too.
  HandOver(11, 13, "3");
  ReloadRound(*first, *second, 2, "3");
  EXPECT_EQ(Settled("3"), Polled());

  first->Process().Signal(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; }, seconds(2))) << Instances();
  EXPECT_EQ(Settled("3"), Polled()) << "the survivor";
}

}  // namespace
