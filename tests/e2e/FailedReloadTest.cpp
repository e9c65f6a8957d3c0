// A reload whose file does not load keeps the running configuration: the standby that fails
// keeps its mirrored handover and serves commands once it takes over, the active instance's
// reload is not set off by it, and a failed reload on the active instance announces "FAILED"
// and goes on switching.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;
using std::chrono::seconds;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class FailedReloadTest : public testing::Test {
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
    for (const auto& [workstation, command] : std::vector<std::pair<unsigned, std::string>>{
             {from, "OFFER:"}, {to, "REQUEST:"}, {from, "RELEASE:"}, {to, "ACCEPT:"}}) {
      const std::string text = command + "23`" + std::to_string(workstation);
      ASSERT_EQ(0, RunPanel(hub_.Address(), workstation, {"write", "12", "2", text}).status);
    }
    ASSERT_TRUE(WaitUntil([&] { return Cached() == Settled(source); })) << Cached().size();
  }
  Lines Cached() { return RunPanel(hub_.Address(), 99, {"read", "12", "230", "232"}).Lines(); }
  static Lines Settled(const std::string& source) {
    return {{230, source}, {231, "-2"}, {232, "0"}};
  }
  Lines Polled() {
    return RunPanel(hub_.Address(), 55, {"poll", "12", "230", "232", "--timeout", "3"}).Lines();
  }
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

  E2EHub hub_;
  TestFolder configA_, configB_;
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
