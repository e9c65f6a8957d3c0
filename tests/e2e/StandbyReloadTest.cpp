// Two instances of device 12 reload in turn, twice, with a settled handover of the stream switch
// (no router: only the instances know its source) before each round. Whichever instance is
// active afterwards, and the survivor of a kill, answers the settled source.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;
using std::chrono::seconds;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class StandbyReloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  std::string Instances() {
    const Lines lines = RunPanel(hub_.Address(), 99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  std::unique_ptr<E2EVarnox> Start(unsigned workstation, const TestFolder& config,
                                   const std::string& expectedInstances) {
    auto varnox =
        std::make_unique<E2EVarnox>(hub_.Address(), workstation, 12, config.Path().ToStdString());
    EXPECT_TRUE(varnox->WaitFor("Router 'RESERVE' loaded")) << varnox->Process().Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Instances() == expectedInstances; })) << Instances();
    return varnox;
  }
  // Hands the stream switch (23) from studio `from` to studio `to` and waits until its
  // snatchback window has closed with `source` on air.
  void HandOver(unsigned from, unsigned to, const std::string& source) {
    const std::string sw = "23`";
    for (const auto& [workstation, command] : std::vector<std::pair<unsigned, std::string>>{
             {from, "OFFER:"}, {to, "REQUEST:"}, {from, "RELEASE:"}, {to, "ACCEPT:"}}) {
      const std::string text = command + sw + std::to_string(workstation);
      ASSERT_EQ(0, RunPanel(hub_.Address(), workstation, {"write", "12", "2", text}).status);
    }
    ASSERT_TRUE(WaitUntil([&] { return Cached() == Settled(source); })) << Cached().size();
  }
  Lines Cached() { return RunPanel(hub_.Address(), 99, {"read", "12", "230", "232"}).Lines(); }
  static Lines Settled(const std::string& source) {
    return {{230, source}, {231, "-2"}, {232, "0"}};
  }
  // What the active instance answers a studio's poll.
  Lines Polled() {
    return RunPanel(hub_.Address(), 55, {"poll", "12", "230", "232", "--timeout", "3"}).Lines();
  }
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

  E2EHub hub_;
  TestFolder configA_, configB_;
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
