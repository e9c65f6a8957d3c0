// A TxRx instance that hangs (SIGSTOP) is replaced, through real processes on loopback: gxp-hub
// or an instance's embedded listener, varnox --headless instances and gxp-panel.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "hub/HostPort.h"
#include "hub/HubFrame.h"
#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class LivenessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr(); }
  // A stopped process would not take the SIGTERM that ends it.
  void TearDown() override {
    for (auto& instance : instances_) instance->Process().Signal(SIGCONT);
  }

  std::string Instances(const std::string& hub) {
    const Lines lines = RunPanel(hub, 99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  // Starts an instance of device 12 as `workstation` and waits until the hub lists it.
  E2EVarnox* Start(unsigned workstation, const std::string& expectedInstances,
                   const std::map<std::string, std::string>& environment = {},
                   std::string hub = std::string()) {
    if (hub.empty()) hub = hub_.Address();
    configs_.push_back(std::make_unique<TestFolder>());
    // A short snatchback window, so that a handover completes within the test.
    CopyExampleConfig(*configs_.back(), "300");
    instances_.push_back(std::make_unique<E2EVarnox>(
        hub, workstation, 12, configs_.back()->Path().ToStdString(), environment));
    E2EVarnox* varnox = instances_.back().get();
    EXPECT_TRUE(varnox->WaitFor("Router 'RESERVE' loaded")) << varnox->Process().Stderr();
    const std::string listed = environment.count("GXP_LISTEN") ? environment.at("GXP_LISTEN") : hub;
    EXPECT_TRUE(WaitUntil([&] { return Instances(listed) == expectedInstances; }))
        << Instances(listed);
    return varnox;
  }
  // Stops `varnox` and returns how long the hub took to list `expected`.
  milliseconds StopAndTime(E2EVarnox* varnox, const std::string& expected) {
    varnox->Process().Signal(SIGSTOP);
    const auto stopped = steady_clock::now();
    EXPECT_TRUE(
        WaitUntil([&] { return Instances(hub_.Address()) == expected; }, std::chrono::seconds(5)))
        << Instances(hub_.Address());
    const auto taken = std::chrono::duration_cast<milliseconds>(steady_clock::now() - stopped);
    std::cout << "[ figure   ] " << expected << " listed " << taken.count()
              << " ms after the stop\n";
    return taken;
  }
  PanelResult Write(const std::string& hub, unsigned workstation, const std::string& text) {
    return RunPanel(hub, workstation, {"write", "12", "2", text});
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }
  static bool Saw(const ChildProcess& watch, unsigned slot, const std::string& text) {
    const Lines lines = PanelLines(watch.Stdout());
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }
  // Studio 3 hands switch 21 to studio 1: its current source becomes 1.
  void HandOver(const std::string& hub, const ChildProcess& watch) {
    for (const auto& [workstation, text] :
         std::vector<std::pair<unsigned, std::string>>{{13, "OFFER:21`13"},
                                                       {11, "REQUEST:21`11"},
                                                       {13, "RELEASE:21`13"},
                                                       {11, "ACCEPT:21`11"}}) {
      EXPECT_EQ(0, Write(hub, workstation, text).status);
    }
    EXPECT_TRUE(WaitUntil([&] { return Saw(watch, 4, "STOP:21:"); })) << watch.Stdout();
  }
  std::string RefusedFrom(unsigned workstation) {
    const std::string err = hub_.Process().Stderr();
    const std::string refused = "from workstation " + std::to_string(workstation) + ":";
    std::string lines;
    size_t at = 0;
    while ((at = err.find(refused, at)) != std::string::npos) {
      const size_t begin = err.rfind('\n', at) + 1;
      lines += err.substr(begin, err.find('\n', at) - begin) + "\n";
      ++at;
    }
    return lines;
  }

  E2EHub hub_;
  std::vector<std::unique_ptr<TestFolder>> configs_;
  std::vector<std::unique_ptr<E2EVarnox>> instances_;
};

TEST_F(LivenessTest, AStoppedTxRxIsReplacedWithItsStateAndComesBackRxOnly) {
  E2EVarnox* first = Start(101, "101T");
  E2EVarnox* second = Start(102, "101T,102R");
  ASSERT_TRUE(second->WaitFor("Going RxOnly"));
  auto watch = StartWatch(hub_.Address(), 12);
  HandOver(hub_.Address(), *watch);
  const Lines before =
      RunPanel(hub_.Address(), 55, {"poll", "12", "210", "214", "--timeout", "3"}).Lines();
  ASSERT_EQ((Lines{{210, "1"}, {211, "-2"}, {212, "0"}, {213, "0"}, {214, "0"}}), before);

  EXPECT_LT(StopAndTime(first, "101R,102T"), milliseconds(2000));
  // The new TxRx answers with what the stopped one had.
  EXPECT_EQ(before,
            RunPanel(hub_.Address(), 55, {"poll", "12", "210", "214", "--timeout", "3"}).Lines());

  const size_t watchedBefore = PanelLines(watch->Stdout()).size();
  first->Process().Signal(SIGCONT);
  EXPECT_TRUE(first->WaitFor("Going RxOnly")) << first->Process().Stdout();
  // Back, it mirrors and publishes nothing: the hub refuses nothing of it, the watch hears
  // nothing new, and it stays RxOnly.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ("", RefusedFrom(101));
  EXPECT_EQ(watchedBefore, PanelLines(watch->Stdout()).size()) << watch->Stdout();
  EXPECT_EQ("101R,102T", Instances(hub_.Address()));

  // The next command is the new TxRx's; the old one follows it without publishing.
  EXPECT_EQ(0, Write(hub_.Address(), 11, "OFFER:21`11").status);
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 213, "11"); })) << watch->Stdout();
  EXPECT_TRUE(first->WaitFor("QTR:  Switch 021 OFFERED by workstation 011"));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ("", RefusedFrom(101));
  EXPECT_EQ("", RefusedFrom(102));
  EXPECT_NE(std::string::npos,
            hub_.Process().Stderr().find("Device 12: the TxRx driver of workstation 101 has not "
                                         "answered for "))
      << hub_.Process().Stderr();
}

// Regression: a command that reached the standby while the TxRx was stopped changed the
// standby's model, but when it took over no tally went out: the hub's cache and the panels kept
// the old state while a poll answered the new one.
TEST_F(LivenessTest, ACommandToAStoppedTxRxIsPublishedByTheOneThatTakesOver) {
  E2EVarnox* first = Start(101, "101T");
  E2EVarnox* second = Start(102, "101T,102R");
  ASSERT_TRUE(second->WaitFor("Going RxOnly"));
  auto watch = StartWatch(hub_.Address(), 12);

  first->Process().Signal(SIGSTOP);
  EXPECT_EQ(0, Write(hub_.Address(), 13, "OFFER:21`13").status);
  EXPECT_TRUE(second->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
  EXPECT_TRUE(WaitUntil([&] { return Instances(hub_.Address()) == "101R,102T"; }))
      << Instances(hub_.Address());
  EXPECT_TRUE(second->WaitFor("Going TxRx"));
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 212, "1") && Saw(*watch, 213, "13"); }))
      << watch->Stdout();
  const Lines offered = {{212, "1"}, {213, "13"}};
  EXPECT_EQ(offered, RunPanel(hub_.Address(), 99, {"read", "12", "212", "213"}).Lines());
  EXPECT_EQ(offered,
            RunPanel(hub_.Address(), 55, {"poll", "12", "212", "213", "--timeout", "3"}).Lines());
  // Once: nothing else was published.
  EXPECT_EQ(offered, PanelLines(watch->Stdout()));
  EXPECT_NE(std::string::npos,
            hub_.Process().Stderr().find("Device 12: the TxRx driver of workstation 101 has not "
                                         "answered for "))
      << hub_.Process().Stderr();
}

// The hub says why every change of TxRx happened, and the instance that becomes TxRx says so.
TEST_F(LivenessTest, AKilledTxRxIsReplacedWithALineOnTheHubAndOnTheNewTxRx) {
  E2EVarnox* first = Start(101, "101T");
  E2EVarnox* second = Start(102, "101T,102R");
  ASSERT_TRUE(second->WaitFor("Going RxOnly"));
  EXPECT_TRUE(first->WaitFor("Going TxRx"));
  first->Process().Signal(SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Instances(hub_.Address()) == "102T"; }))
      << Instances(hub_.Address());
  EXPECT_TRUE(second->WaitFor("Going TxRx")) << second->Process().Stdout();
  const std::string hub = hub_.Process().Stderr();
  for (const char* line :
       {"Device 12: the TxRx driver of workstation 101 is gone (its connection closed); "
        "workstation 102 is TxRx now"}) {
    EXPECT_NE(std::string::npos, hub.find(line)) << line << "\n" << hub;
  }
}

TEST_F(LivenessTest, ThreeInstancesWithTheTxRxStoppedTwiceInARow) {
  E2EVarnox* first = Start(101, "101T");
  E2EVarnox* second = Start(102, "101T,102R");
  E2EVarnox* third = Start(103, "101T,102R,103R");

  EXPECT_LT(StopAndTime(first, "101R,102T,103R"), milliseconds(2000));
  // The one that answers takes over, not the stopped first.
  EXPECT_LT(StopAndTime(second, "101R,102R,103T"), milliseconds(2000));
  first->Process().Signal(SIGCONT);
  second->Process().Signal(SIGCONT);
  EXPECT_TRUE(first->WaitFor("Going RxOnly"));
  EXPECT_TRUE(second->WaitFor("Going RxOnly"));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ("101R,102R,103T", Instances(hub_.Address()));
  EXPECT_EQ("", RefusedFrom(101));
  EXPECT_EQ("", RefusedFrom(102));
  // The third serves the panels.
  auto watch = StartWatch(hub_.Address(), 12);
  EXPECT_EQ(0, Write(hub_.Address(), 13, "OFFER:21`13").status);
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 213, "13"); })) << watch->Stdout();
  EXPECT_TRUE(third->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
}

// A TxRx that is busy is not hung. A panel floods it with commands for several seconds; the
// hub holds the panel back whenever the driver is behind, and the pings wait in the same stream
// as the commands: the TxRx must keep answering them in time and keep its role, with nothing of
// it refused.
TEST_F(LivenessTest, AFloodedTxRxKeepsItsRole) {
  E2EVarnox* first = Start(101, "101T");
  E2EVarnox* second = Start(102, "101T,102R");
  ASSERT_TRUE(second->WaitFor("Going RxOnly"));
  const size_t rxOnlyBefore = Count(first->Process().Stdout(), "Going RxOnly");

  HostPort address;
  ASSERT_TRUE(HostPort::Parse(hub_.Address(), &address, nullptr));
  asio::io_context io;
  asio::ip::tcp::socket panel(io);
  panel.connect({asio::ip::make_address(address.host), address.port});
  const auto send = [&](const HubFrame& frame, std::string* out) { frame.Encode(out); };
  std::string bytes;
  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = 13;
  send(hello, &bytes);
  asio::write(panel, asio::buffer(bytes));
  // Whatever the hub answers is read and dropped, so the panel is never a slow reader.
  std::thread reader([&] {
    std::vector<char> sink(65536);
    asio::error_code ec;
    while (!ec) panel.read_some(asio::buffer(sink), ec);
  });
  constexpr int kCommands = 200000;
  HubFrame write;
  write.type = HubFrame::kWrite;
  write.device = 12;
  write.slot = 2;
  bytes.clear();
  for (int i = 0; i < kCommands; ++i) {
    write.id = i + 1;
    // The last one stands out in the instances' logs.
    write.text = i + 1 == kCommands ? "OFFER:21`12" : i % 2 == 0 ? "OFFER:21`13" : "CANCEL:21`13";
    send(write, &bytes);
    if (bytes.size() >= 65536 || i + 1 == kCommands) {
      asio::write(panel, asio::buffer(bytes));
      bytes.clear();
    }
  }
  EXPECT_TRUE(first->Process().WaitForOutput("sent switch command 'OFFER:21`12'",
                                             std::chrono::seconds(40)));
  EXPECT_TRUE(second->Process().WaitForOutput("sent switch command 'OFFER:21`12'"));
  asio::error_code ignored;
  panel.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  reader.join();

  EXPECT_EQ("101T,102R", Instances(hub_.Address()));
  EXPECT_EQ(std::string::npos, hub_.Process().Stderr().find("has not answered"))
      << hub_.Process().Stderr();
  EXPECT_EQ("", RefusedFrom(101));
  EXPECT_EQ("", RefusedFrom(102));
  EXPECT_EQ(rxOnlyBefore, Count(first->Process().Stdout(), "Going RxOnly"));
}

// The instance that hosts the hub stops: the hub stops with it. Nobody can take over, since
// the hub that would decide is stopped too; panels wait. When it comes back its hub finds its
// own silence, judges nobody by it, and everyone is served as before.
TEST_F(LivenessTest, TheEmbeddedListenersHostStopped) {
  const std::string listen = "127.0.0.1:" + std::to_string(FreePort());
  E2EVarnox* host = Start(101, "101T", {{"GXP_HUB", ""}, {"GXP_LISTEN", listen}}, listen);
  E2EVarnox* other = Start(102, "101T,102R", {}, listen);
  ASSERT_TRUE(other->WaitFor("Going RxOnly"));
  auto watch = StartWatch(listen, 12);

  host->Process().Signal(SIGSTOP);
  // A panel that asks meanwhile waits (its connection is taken by the kernel, nobody answers).
  ChildProcess reader(std::vector<std::string>{BuiltProgram("gxp-panel"), "--hub", listen, "--ws",
                                               "55", "read", "1000", "12"});
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(reader.Running());
  EXPECT_TRUE(other->Process().Running());
  EXPECT_EQ(std::string::npos, other->Process().Stdout().find("Attempt to go TxRx"));
  const std::string otherWhileStopped = other->Process().Stdout();

  host->Process().Signal(SIGCONT);
  EXPECT_EQ(0, reader.Wait(std::chrono::seconds(5))) << reader.Stderr();
  EXPECT_EQ("12\t101T,102R\n", reader.Stdout());
  EXPECT_TRUE(host->WaitFor("The hub did not run for ")) << host->Process().Stdout();
  EXPECT_EQ("101T,102R", Instances(listen));
  // The host goes on as TxRx for panels and the other instance alike.
  EXPECT_EQ(0, Write(listen, 13, "OFFER:21`13").status);
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 213, "13"); })) << watch->Stdout();
  EXPECT_TRUE(other->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
  EXPECT_TRUE(other->Process().Running());
  EXPECT_EQ(std::string::npos, other->Process().Stdout().find("Lost the connection"));
  std::cout << "[ observed ] the other instance while the host was stopped:\n"
            << otherWhileStopped.substr(otherWhileStopped.rfind("Going RxOnly")) << "\n";
}

}  // namespace
