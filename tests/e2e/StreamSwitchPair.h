// Two instances of device 12 on a gxp-hub, each with its own copy of the example configuration
// (a 1.5 s snatchback window), and the stream switch (23), which has no router: only the
// instances know its source. For the end-to-end tests of reloads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/E2E.h"

// How often `part` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class StreamSwitchPair : public testing::Test {
 protected:
  using Lines = std::vector<std::pair<unsigned, std::string>>;

  void SetUp() override {
    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  std::string Instances() {
    const Lines lines = RunPanel(hub_.Address(), 99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  // Starts an instance as `workstation` and waits until the hub lists `expectedInstances`.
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
  // The hub's cache of switch 23's first three slots.
  Lines Cached() { return RunPanel(hub_.Address(), 99, {"read", "12", "230", "232"}).Lines(); }
  static Lines Settled(const std::string& source) {
    return {{230, source}, {231, "-2"}, {232, "0"}};
  }
  // What the active instance answers a studio's poll.
  Lines Polled() {
    return RunPanel(hub_.Address(), 55, {"poll", "12", "230", "232", "--timeout", "3"}).Lines();
  }

  E2EHub hub_;
  TestFolder configA_, configB_;
};
