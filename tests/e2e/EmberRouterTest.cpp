// The example switches bound to Ember+ matrices of an independent provider (node-emberplus,
// installed by `npm ci` in tests/e2e/emberplus): a whole handover through gxp-panel, a second
// controller's change, and the provider going away and coming back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/E2E.h"
#include "support/NatsStation.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

std::string ProviderFolder() { return std::string(VARNOX_SOURCE_DIR) + "/tests/e2e/emberplus"; }

// Node.js from the PATH ("" when there is none): child processes are started without a search.
std::string Node() {
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    const std::string program = folder + "/node";
    if (!folder.empty() && access(program.c_str(), X_OK) == 0) return program;
  }
  return std::string();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The example site's two routers as two matrices of one provider, with the example's labels
// and powered-up routing (package N is signal N - 1).
std::string Layout(const std::string& routing) {
  const std::string targets =
      R"(["NFM-M-L","NFM-M-R","NFM-R-L","NFM-R-R","NDAB-M-L","NDAB-M-R","NDAB-R-L","NDAB-R-R",)"
      R"("SFM-M-L","SFM-M-R","SFM-R-L","SFM-R-R"])";
  const std::string sources =
      R"("ST1 L","ST1 R","ST2 L","ST2 R","ST3 L","ST3 R","SP1 L","SP1 R","SUS L","SUS R",)"
      R"("EMG L","EMG R")";
  return R"({"matrices": [)"
         R"({"identifier": "main", "targets": )" +
         targets + R"(, "sources": [)" + sources + R"(, "OB L", "OB R"], "connections": )" +
         routing + "}," + R"({"identifier": "reserve", "targets": )" + targets +
         R"(, "sources": [)" + sources + R"(], "connections": )" + routing + "}]}";
}

// Switch 21 (targets 8 and 9) carries studio 3 (sources 4 and 5).
const char* kPoweredUp =
    R"({"0":[0],"1":[1],"2":[0],"3":[1],"4":[0],"5":[1],"6":[0],"7":[1],"8":[4],"9":[5],)"
    R"("10":[4],"11":[5]})";
// The same with studio 1 (sources 0 and 1) on switch 21.
const char* kStudio1On21 =
    R"({"0":[0],"1":[1],"2":[0],"3":[1],"4":[0],"5":[1],"6":[0],"7":[1],"8":[0],"9":[1],)"
    R"("10":[4],"11":[5]})";

class EmberRouterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Node().empty()) << "Node.js is not on the PATH";
    ASSERT_TRUE(wxFileExists(ProviderFolder() + "/node_modules/node-emberplus/package.json"))
        << "the provider is not installed: run `npm ci` in " << ProviderFolder();
    port_ = std::to_string(FreePort());
    CopyExampleConfig(config_, "1500");
    config_.Write("installation.xml",
                  "<installation>\n"
                  "  <router name=\"MAIN\" protocol=\"emberplus\" host=\"127.0.0.1\" port=\"" +
                      port_ +
                      "\" matrix=\"varnox-test/router/main\"/>\n"
                      "  <router name=\"RESERVE\" protocol=\"emberplus\" host=\"127.0.0.1\" "
                      "port=\"" +
                      port_ +
                      "\" matrix=\"0.0.1\"/>\n"
                      "  <workstation number=\"11\" name=\"Studio 1\"/>\n"
                      "</installation>\n");
    files_.Write("layout.json", Layout(kPoweredUp));
    ASSERT_NO_FATAL_FAILURE(StartProvider());

    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    varnox_ = std::make_unique<E2EVarnox>(hub_.Address(), 101, 12, config_.Path().ToStdString());
    ASSERT_TRUE(varnox_->WaitFor("Router 'RESERVE' loaded")) << varnox_->Process().Stderr();
    ASSERT_TRUE(WaitUntil([&] {
      const PanelResult states = RunPanel(hub_.Address(), 99, {"read", "1000", "12"});
      return states.out.find("101T") != std::string::npos;
    }));
    ASSERT_TRUE(varnox_->WaitFor("Ember+:  Router 'MAIN': matrix 'main' (0.0.0) at " + Where() +
                                 " read: 12 targets, 14 sources"))
        << varnox_->Process().Stdout();
    ASSERT_TRUE(varnox_->WaitFor("Ember+:  Router 'RESERVE': matrix 'reserve' (0.0.1) at " +
                                 Where() + " read: 12 targets, 12 sources"));
    // The powered-up routing was read: switch 21 carries studio 3.
    ASSERT_TRUE(WaitUntil([&] { return Current() == "3"; })) << varnox_->Process().Stdout();
    watch_ = StartWatch(hub_.Address(), 12);
  }

  std::string Where() const { return "127.0.0.1:" + port_; }

  void StartProvider() {
    provider_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{Node(), ProviderFolder() + "/provider.js", "--port", port_,
                                 "--layout", files_.File("layout.json").ToStdString(), "--state",
                                 files_.File("state.json").ToStdString()});
    ASSERT_TRUE(provider_->WaitForOutput("LISTENING " + port_)) << provider_->Stderr();
  }

  // Runs the second controller; `sets` are MATRIX_PATH TARGET SOURCE triples.
  void Controller(const std::vector<std::string>& sets) {
    std::vector<std::string> argv = {Node(), ProviderFolder() + "/controller.js", port_};
    argv.insert(argv.end(), sets.begin(), sets.end());
    ChildProcess controller(argv);
    ASSERT_EQ(0, controller.Wait(std::chrono::seconds(20))) << controller.Stderr();
    ASSERT_NE(std::string::npos, controller.Stdout().find("DONE"));
  }

  PanelResult Write(unsigned workstation, const std::string& text) {
    return RunPanel(hub_.Address(), workstation, {"write", "12", "2", text});
  }
  // Switch 21's current source as the hub holds it.
  std::string Current() const {
    const Lines lines = RunPanel(hub_.Address(), 99, {"read", "12", "210"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  // The tally can follow one matrix's report before the provider has printed the other's, so
  // this waits for every route before counting them.
  void ExpectEachRouteOnce(const std::vector<std::string>& routes) const {
    WaitUntil([&] {
      const std::string seen = provider_->Stdout();
      return std::all_of(routes.begin(), routes.end(),
                         [&](const std::string& route) { return Count(seen, route) > 0; });
    });
    const std::string seen = provider_->Stdout();
    for (const std::string& route : routes) EXPECT_EQ(1u, Count(seen, route)) << route << seen;
  }
  bool Saw(unsigned slot, const std::string& text) const {
    const Lines lines = PanelLines(watch_->Stdout());
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }

  TestFolder config_, files_;
  std::string port_;
  std::unique_ptr<ChildProcess> provider_;
  E2EHub hub_;
  std::unique_ptr<E2EVarnox> varnox_;
  std::unique_ptr<ChildProcess> watch_;
};

TEST_F(EmberRouterTest, AHandoverConnectsOnTheProviderAndTheTallyFollows) {
  // A standby instance follows the matrices too, but only the active one asks for routes.
  E2EVarnox standby(hub_.Address(), 102, 12, config_.Path().ToStdString());
  ASSERT_TRUE(standby.WaitFor("Ember+:  Router 'RESERVE': matrix 'reserve' (0.0.1) at " + Where() +
                              " read"))
      << standby.Process().Stdout();

  // Studio 3 (tarvin 13) is on air on switch 21; studio 1 takes over.
  EXPECT_EQ(0, Write(13, "OFFER:21`13").status);
  EXPECT_EQ(0, Write(11, "REQUEST:21`11").status);
  EXPECT_EQ(0, Write(13, "RELEASE:21`13").status);
  EXPECT_EQ(0, Write(11, "ACCEPT:21`11").status);
  ASSERT_TRUE(WaitUntil([&] { return Saw(210, "1"); })) << watch_->Stdout();
  ASSERT_TRUE(WaitUntil([&] { return Saw(4, "STOP:21:"); })) << watch_->Stdout();

  // The provider saw each connect once: studio 1 (sources 0 and 1) on targets 8 and 9.
  ExpectEachRouteOnce({"ROUTE main 8 0\n", "ROUTE main 9 1\n", "ROUTE reserve 8 0\n",
                       "ROUTE reserve 9 1\n"});
  EXPECT_EQ(4u, Count(provider_->Stdout(), "REQUEST ")) << provider_->Stdout();
  EXPECT_EQ("1", Current());
  EXPECT_TRUE(varnox_->Process().Running());
  EXPECT_TRUE(standby.Process().Running());
}

TEST_F(EmberRouterTest, AnotherControllersConnectionIsTheSwitchsCurrentSource) {
  // Studio 2 (sources 2 and 3) put on switch 21 at another panel of the router.
  Controller({"0.0.0", "8", "2", "0.0.0", "9", "3", "0.0.1", "8", "2", "0.0.1", "9", "3"});
  ASSERT_TRUE(WaitUntil([&] { return Saw(210, "2"); })) << watch_->Stdout();
  EXPECT_EQ("2", Current());
  // Nothing was asked of the provider by the driver.
  EXPECT_EQ(4u, Count(provider_->Stdout(), "REQUEST ")) << provider_->Stdout();
}

TEST_F(EmberRouterTest, ALostProviderIsLoggedOnceAndReadAgainOnItsReturn) {
  // A status board shows each router's connection as the driver publishes it.
  const int port = FreePort();
  ChildProcess board({BuiltProgram("gxp-board"), "--hub", hub_.Address(), "--ws", "98", "--device",
                      "12", "--config", config_.Path().ToStdString(), "--listen",
                      "127.0.0.1:" + std::to_string(port)});
  const auto routers = [port](int main, int reserve) {
    const std::string metrics = HttpGet(port, "/metrics");
    return metrics.find("varnox_router_connected{device=\"12\",router=\"MAIN\"} " +
                        std::to_string(main) + "\n") != std::string::npos &&
           metrics.find("varnox_router_connected{device=\"12\",router=\"RESERVE\"} " +
                        std::to_string(reserve) + "\n") != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil([&] { return routers(1, 1); }))
      << HttpGet(port, "/metrics") << board.Stderr();

  provider_->Signal(SIGKILL);
  provider_->Wait();
  ASSERT_TRUE(varnox_->WaitFor("Ember+:  Router 'MAIN': provider " + Where() + " lost"));
  EXPECT_TRUE(WaitUntil([&] { return Saw(2210, "0:MAIN") && Saw(2211, "0:RESERVE"); }))
      << watch_->Stdout();
  EXPECT_TRUE(WaitUntil([&] { return routers(0, 0); })) << HttpGet(port, "/metrics");
  // While it is away, someone puts studio 1 on switch 21 at the router itself.
  const wxString state = files_.Read("state.json");
  ASSERT_FALSE(state.empty());
  files_.Write("state.json",
               std::string(R"({"main":)") + kStudio1On21 + R"(,"reserve":)" + kStudio1On21 + "}");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several retries go by
  ASSERT_NO_FATAL_FAILURE(StartProvider());

  ASSERT_TRUE(WaitUntil([&] {
    return Count(varnox_->Process().Stdout(), "matrix 'main' (0.0.0) at " + Where() + " read") == 2;
  })) << varnox_->Process().Stdout();
  ASSERT_TRUE(WaitUntil([&] { return Saw(210, "1"); })) << watch_->Stdout();
  EXPECT_TRUE(WaitUntil([&] { return routers(1, 1); })) << HttpGet(port, "/metrics");
  const std::string log = varnox_->Process().Stdout();
  EXPECT_EQ(1u, Count(log, "Ember+:  Router 'MAIN': provider " + Where())) << log;
  EXPECT_EQ(1u, Count(log, "Ember+:  Router 'RESERVE': provider " + Where())) << log;

  // Routes go to the provider again: studio 1 hands the switch back to studio 3.
  EXPECT_EQ(0, Write(11, "OFFER:21`11").status);
  EXPECT_EQ(0, Write(13, "REQUEST:21`13").status);
  EXPECT_EQ(0, Write(11, "RELEASE:21`11").status);
  EXPECT_EQ(0, Write(13, "ACCEPT:21`13").status);
  ASSERT_TRUE(WaitUntil([&] { return Saw(210, "3"); })) << watch_->Stdout() << "\n"
                                                        << varnox_->Process().Stdout();
  ExpectEachRouteOnce({"ROUTE main 8 4\n", "ROUTE main 9 5\n", "ROUTE reserve 8 4\n",
                       "ROUTE reserve 9 5\n"});
}

}  // namespace
