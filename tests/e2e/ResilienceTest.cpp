// Two instances of device 12 on two workstations, one hub: the standby mirrors, takes over when
// the active instance dies, and both reload in turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/ffile.h>

#include <algorithm>
#include <thread>

#include "support/E2E.h"

namespace {

using Lines = std::vector<std::pair<unsigned, std::string>>;

class ResilienceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hub_.Address().empty()) << hub_.Process().Stderr();
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  std::string Instances() {
    const PanelResult states = RunPanel(hub_.Address(), 99, {"read", "1000", "12"});
    const Lines lines = states.Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  std::unique_ptr<E2EVarnox> Start(unsigned workstation, const TestFolder& config,
                                   const std::string& expectedInstances,
                                   const std::map<std::string, std::string>& environment = {}) {
    auto varnox = std::make_unique<E2EVarnox>(hub_.Address(), workstation, 12,
                                              config.Path().ToStdString(), environment);
    EXPECT_TRUE(varnox->WaitFor("Router 'RESERVE' loaded")) << varnox->Process().Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Instances() == expectedInstances; })) << Instances();
    return varnox;
  }
  PanelResult Write(unsigned workstation, const std::string& text) {
    return RunPanel(hub_.Address(), workstation, {"write", "12", "2", text});
  }
  bool Saw(const ChildProcess& watch, unsigned slot, const std::string& text) {
    const Lines lines = PanelLines(watch.Stdout());
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }

  E2EHub hub_;
  TestFolder configA_, configB_;
};

TEST_F(ResilienceTest, StandbyMirrorsAndTakesOverWithinTwoSeconds) {
  auto first = Start(101, configA_, "101T");
  auto second = Start(102, configB_, "101T,102R");
  EXPECT_TRUE(second->WaitFor("Going RxOnly"));
  auto watch = StartWatch(hub_.Address(), 12);

  for (const auto& [workstation, text] :
       std::vector<std::pair<unsigned, std::string>>{{13, "OFFER:21`13"},
                                                     {11, "REQUEST:21`11"},
                                                     {13, "RELEASE:21`13"},
                                                     {11, "ACCEPT:21`11"}}) {
    EXPECT_EQ(0, Write(workstation, text).status);
  }
  ASSERT_TRUE(WaitUntil([&] { return Saw(*watch, 4, "STOP:21:"); })) << watch->Stdout();
  // What the panels see before the takeover: the active instance's answers and the hub's cache.
  const Lines before =
      RunPanel(hub_.Address(), 55, {"poll", "12", "110", "235", "--timeout", "3"}).Lines();
  const Lines cached = RunPanel(hub_.Address(), 99, {"read", "12", "110", "235"}).Lines();
  const size_t talliesBefore = PanelLines(watch->Stdout()).size();

  first->Process().Signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; }, std::chrono::seconds(2)))
      << Instances();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));

  // The survivor answers polls from its mirrored model with what the panels already saw.
  const PanelResult answers =
      RunPanel(hub_.Address(), 55, {"poll", "12", "110", "235", "--timeout", "3"});
  EXPECT_EQ(before, answers.Lines());
  EXPECT_EQ(cached, RunPanel(hub_.Address(), 99, {"read", "12", "110", "235"}).Lines());
  // Nothing the survivor published at the takeover contradicts the last values.
  const Lines watched = PanelLines(watch->Stdout());
  for (const auto& [slot, text] : Lines(watched.begin() + talliesBefore, watched.end())) {
    const auto last = std::find_if(before.begin(), before.end(),
                                   [slot = slot](const auto& line) { return line.first == slot; });
    ASSERT_NE(before.end(), last) << slot;
    EXPECT_EQ(last->second, text) << slot;
  }

  // The next handover command works on the survivor: studio 1 is on air now.
  EXPECT_EQ(0, Write(11, "OFFER:21`11").status);
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 213, "11"); })) << watch->Stdout();
  EXPECT_TRUE(second->WaitFor("QTR:  Switch 021 OFFERED by workstation 011"));
}

TEST_F(ResilienceTest, LostHubShutsTheDriverDownInOrder) {
  auto varnox = Start(101, configA_, "101T");
  hub_.Process().Signal(SIGKILL);
  // A lost hub is no clean stop: the status says so, and the log says why and where.
  EXPECT_EQ(2, varnox->Process().Wait(std::chrono::seconds(10)));
  const std::string out = varnox->Process().Stdout();
  const size_t lost = out.find("Lost the connection to the hub at " + hub_.Address() + "\n");
  EXPECT_NE(std::string::npos, lost) << out;
  EXPECT_LT(lost, out.find("Application close")) << out;
}

TEST_F(ResilienceTest, BothInstancesReloadInTurn) {
  // The server share holds a new configuration without the stream platform (switch 23).
  TestFolder share;
  wxString text;
  wxFFile(configA_.File("varnox_012.xml")).ReadAll(&text, wxConvUTF8);
  const int stream = text.Find("<platform name=\"Stream\"");
  const int end = text.Find("</network>\n  </networks>");
  ASSERT_NE(wxNOT_FOUND, stream);
  text.Remove(stream, end - stream);
  share.Write("Config/varnox_012.xml", text);
  const std::map<std::string, std::string> environment = {
      {"GXP_CONFIG_SERVER", share.Path().ToStdString()}};

  auto first = Start(101, configA_, "101T", environment);
  auto second = Start(102, configB_, "101T,102R", environment);
  auto watch = StartWatch(hub_.Address(), 12);
  EXPECT_EQ((Lines{{232, "0"}}), RunPanel(hub_.Address(), 99, {"poll", "12", "232"}).Lines());

  first->Process().Signal(SIGHUP);
  second->Process().Signal(SIGHUP);
  EXPECT_TRUE(first->WaitFor("Reload requested, currently in TxRx Mode"));
  EXPECT_TRUE(second->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  // Five seconds later the standby takes over and the other one reloads as standby.
  EXPECT_TRUE(second->Process().WaitForOutput("Attempt to go TxRx again", std::chrono::seconds(8)));
  EXPECT_TRUE(first->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  EXPECT_TRUE(second->WaitFor("Must have gone TxRx"));
  EXPECT_TRUE(first->Process().WaitForOutput("Must have gone TxRx", std::chrono::seconds(8)));
  EXPECT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();

  const Lines lines = PanelLines(watch->Stdout());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), std::make_pair(5u, std::string("RELOAD"))))
      << watch->Stdout();
  for (const TestFolder* config : {&configA_, &configB_}) {
    wxString loaded;
    wxFFile(config->File("varnox_012.xml")).ReadAll(&loaded, wxConvUTF8);
    EXPECT_EQ(text, loaded);
  }
  for (auto* instance : {first.get(), second.get()}) {
    EXPECT_NE(std::string::npos, instance->Process().Stdout().find("Copied '"));
  }
  // The active instance now has no switch 23.
  EXPECT_EQ((Lines{{232, ""}}), RunPanel(hub_.Address(), 99, {"poll", "12", "232"}).Lines());
}

}  // namespace
