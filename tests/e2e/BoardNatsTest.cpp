// gxp-board across machines: the board follows a handover over a NATS cluster of three nodes
// through the loss of the node it is connected to, with a certificate that may only watch, then
// the standby's takeover when the TxRx is killed, and the loss of the last driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/E2E.h"
#include "support/NatsStation.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

class BoardNatsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(station_.Ok());
    for (unsigned driver : {101u, 102u}) ASSERT_TRUE(station_.Issue(driver, {12}));
    for (unsigned panel : {11u, 13u, 99u}) ASSERT_TRUE(station_.Issue(panel));
    ASSERT_TRUE(station_.IssueBoard(98));
    ASSERT_TRUE(station_.StartAll());
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  PanelResult Panel(unsigned workstation, const std::vector<std::string>& args) {
    return RunPanelWith(station_.Settings(workstation), args);
  }
  std::unique_ptr<E2EVarnox> Start(unsigned workstation, const TestFolder& config) {
    auto varnox = std::make_unique<E2EVarnox>("", workstation, 12, config.Path().ToStdString(),
                                              station_.Settings(workstation));
    // The first driver of a new cluster waits for the nodes to elect their leaders.
    EXPECT_TRUE(varnox->Process().WaitForOutput("Crash is now disabled", std::chrono::seconds(30)))
        << varnox->Process().Stdout() << varnox->Process().Stderr();
    return varnox;
  }
  // The board's answer to GET `path`: status line, headers and body.
  std::string Get(const std::string& path) const { return HttpGet(port_, path); }
  bool Healthy() const { return Get("/healthz").rfind("HTTP/1.1 200", 0) == 0; }
  // The state of switch 21 as the board's JSON says it.
  bool Shows(int state) const {
    return Get("/state.json")
               .find("\"number\":21,\"id\":\"Main\",\"seen\":true,\"state\":" +
                     std::to_string(state) + ",") != std::string::npos;
  }

  NatsStation station_;
  TestFolder configA_, configB_;
  int port_ = FreePort();
};

TEST_F(BoardNatsTest, FollowsAHandoverThroughALostNodeAndMayOnlyWatch) {
  auto txrx = Start(101, configA_);
  ASSERT_TRUE(WaitUntil([&] {
    const Lines lines = Panel(99, {"read", "1000", "12"}).Lines();
    return !lines.empty() && lines[0].second == "101T";
  }));
  auto standby = Start(102, configB_);
  ChildProcess board(
      {BuiltProgram("gxp-board"), "--device", "12", "--config", configA_.Path().ToStdString(),
       "--listen", "127.0.0.1:" + std::to_string(port_)},
      station_.Settings(98));
  ASSERT_TRUE(WaitUntil([&] { return Healthy(); }, std::chrono::seconds(20)))
      << Get("/healthz") << board.Stderr();
  // A board without a configuration folder finds the switches the driver published. (The
  // cluster keeps no workstation names, and the source names only as a TxRx driver sets them.)
  TestFolder home;
  auto env = station_.Settings(98);
  env["HOME"] = home.Path().ToStdString();
  env["GXP_CONFIG_PATH"] = "";
  const int namedPort = FreePort();
  ChildProcess named({BuiltProgram("gxp-board"), "--device", "12", "--listen",
                      "127.0.0.1:" + std::to_string(namedPort)},
                     env);
  EXPECT_TRUE(WaitUntil([&] {
    return HttpGet(namedPort, "/state.json")
               .find("{\"number\":21,\"id\":\"Switch 021\",\"seen\":true,\"state\":0,") !=
           std::string::npos;
  })) << HttpGet(namedPort, "/state.json")
      << named.Stderr();
  EXPECT_TRUE(WaitUntil([&] {
    return Get("/metrics").find("varnox_device_standby_instances{device=\"12\"} 1\n") !=
           std::string::npos;
  })) << Get("/metrics");

  ASSERT_EQ(0, Panel(13, {"write", "12", "2", "OFFER:21`13"}).status);
  EXPECT_TRUE(WaitUntil([&] { return Shows(1); })) << Get("/state.json");

  // The node the board is on goes: the board carries on through another.
  const int node = station_.NodeOf("gxp ws98");
  ASSERT_GE(node, 0);
  station_.Node(node).Signal(SIGKILL);
  ASSERT_EQ(0, Panel(11, {"write", "12", "2", "REQUEST:21`11"}).status);
  EXPECT_TRUE(WaitUntil([&] { return Shows(3); }, std::chrono::seconds(15))) << Get("/state.json");
  EXPECT_TRUE(WaitUntil([&] { return Healthy(); })) << Get("/healthz") << board.Stderr();

  // The board's certificate may not command: the nodes refuse its write, nothing changes.
  Panel(98, {"write", "12", "2", "CANCEL:21`98"});
  EXPECT_TRUE(WaitUntil([&] {
    for (int i = 0; i < NatsStation::kNodes; ++i) {
      if (i == node) continue;
      if (station_.Node(i).Stderr().find(
              "Publish Violation - User \"CN=ws98\", Subject \"gxp.d.12.w.98\"") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_TRUE(Shows(3)) << Get("/state.json");
  // Watching needed nothing else of the nodes: the refused write is the only line about ws98.
  int lines = 0;
  for (int i = 0; i < NatsStation::kNodes; ++i) {
    lines += CountOf(station_.Node(i).Stderr(), "User \"CN=ws98\"");
  }
  EXPECT_EQ(1, lines);

  const auto refused = [&](int count) {
    return WaitUntil([&] {
      return Get("/metrics")
                 .find("varnox_device_commands_refused_total{device=\"12\"} " +
                       std::to_string(count) + "\n") != std::string::npos;
    });
  };
  // Studio 3 offered switch 21; it did not request it, so it may not accept it.
  ASSERT_EQ(0, Panel(13, {"write", "12", "2", "ACCEPT:21`13"}).status);
  EXPECT_TRUE(refused(1)) << Get("/metrics");

  // The TxRx is killed while its standby is held still, so the board's own judgement shows:
  // nobody publishes that the TxRx went, and the board stops showing it once it has not been
  // heard for a second. Let go, the standby takes the lease, publishes the instance states, and
  // the board shows it as TxRx and healthy again.
  standby->Process().Signal(SIGSTOP);
  txrx->Process().Signal(SIGKILL);
  EXPECT_TRUE(WaitUntil(
      [&] { return Get("/healthz").find("device 12 has no TxRx instance") != std::string::npos; },
      std::chrono::seconds(3)))
      << Get("/healthz");
  standby->Process().Signal(SIGCONT);
  EXPECT_TRUE(WaitUntil([&] {
    return Get("/metrics").find("varnox_device_txrx_workstation{device=\"12\"} 102\n") !=
           std::string::npos;
  })) << Get("/metrics");
  EXPECT_TRUE(Healthy()) << Get("/healthz");
  EXPECT_NE(std::string::npos,
            Get("/metrics").find("varnox_device_standby_instances{device=\"12\"} 0\n"));
  // The new TxRx goes on from the refusal count it mirrored.
  ASSERT_EQ(0, Panel(13, {"write", "12", "2", "ACCEPT:21`13"}).status);
  EXPECT_TRUE(refused(2)) << Get("/metrics");

  // The last driver is killed: nobody is left to say so, and the board sees it by the silence.
  standby->Process().Signal(SIGKILL);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Get("/healthz").find("HTTP/1.1 503") == 0 &&
               Get("/metrics").find("varnox_device_txrx_workstation{device=\"12\"} 0\n") !=
                   std::string::npos;
      },
      std::chrono::seconds(3)))
      << Get("/healthz") << Get("/metrics");
}

}  // namespace
