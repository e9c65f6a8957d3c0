// GXP across machines on a NATS cluster of three nodes, through real processes on loopback: the
// station's authority, node and workstation certificates are issued at run time with the
// scripts in examples/nats, the nodes run examples/nats/node.conf with TLS between clients and
// nodes and between nodes, and each workstation is the user its certificate names.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>
#include <wx/ffile.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "hub/HubFrame.h"
#include "nats/NatsWire.h"
#include "support/E2E.h"
#include "support/E2ELinks.h"
#include "support/NatsStation.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::pair<unsigned, std::string>>;

constexpr auto kTwoSeconds = std::chrono::milliseconds(2000);

class NatsClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(station_.Ok());
    for (unsigned driver : {101u, 102u}) ASSERT_TRUE(station_.Issue(driver, {12}));
    for (unsigned panel : {11u, 13u, 50u, 55u, 99u}) ASSERT_TRUE(station_.Issue(panel));
    ASSERT_TRUE(station_.StartAll());
    CopyExampleConfig(configA_, "1500");
    CopyExampleConfig(configB_, "1500");
  }

  PanelResult Panel(unsigned workstation, const std::vector<std::string>& args) {
    return RunPanelWith(station_.Settings(workstation), args);
  }
  PanelResult Write(unsigned workstation, const std::string& text, const std::string& slot = "2") {
    return Panel(workstation, {"write", "12", slot, text});
  }
  std::string Instances() {
    const Lines lines = Panel(99, {"read", "1000", "12"}).Lines();
    return lines.empty() ? std::string() : lines[0].second;
  }
  // Starts varnox 12 on `workstation`; once it has loaded, the instance states read `expected`.
  std::unique_ptr<E2EVarnox> Start(unsigned workstation, const TestFolder& config,
                                   const std::string& expected) {
    auto varnox = std::make_unique<E2EVarnox>("", workstation, 12, config.Path().ToStdString(),
                                              station_.Settings(workstation));
    // The first driver of a new cluster waits for the nodes to elect their leaders.
    EXPECT_TRUE(varnox->Process().WaitForOutput("Crash is now disabled", std::chrono::seconds(30)))
        << varnox->Process().Stdout() << varnox->Process().Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Instances() == expected; })) << Instances();
    return varnox;
  }
  std::unique_ptr<ChildProcess> Watch() {
    auto watch = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuiltProgram("gxp-panel"), "watch", "12"}, station_.Settings(99));
    EXPECT_TRUE(watch->WaitForError("gxp-panel: watching device"));
    return watch;
  }
  static bool Saw(const ChildProcess& watch, unsigned slot, const std::string& text) {
    const Lines lines = PanelLines(watch.Stdout());
    return std::find(lines.begin(), lines.end(), std::make_pair(slot, text)) != lines.end();
  }
  // What a panel's poll of switch 21 and the hub's cache say: the device's state as seen.
  Lines Polled() { return Panel(55, {"poll", "12", "210", "214", "--timeout", "3"}).Lines(); }
  Lines Cached() { return Panel(99, {"read", "12", "210", "214"}).Lines(); }

  NatsStation station_;
  TestFolder configA_, configB_;
};

TEST_F(NatsClusterTest, HandoverLostNodeDeadAndStoppedTxRx) {
  auto first = Start(101, configA_, "101T");
  auto second = Start(102, configB_, "101T,102R");
  EXPECT_TRUE(second->WaitFor("Going RxOnly"));
  auto watch = Watch();

  // The whole handover first (studio 3 hands switch 21 to studio 1), as over a hub.
  HandoverSeen opening;
  ASSERT_TRUE(RunWholeHandover(
      [&](unsigned workstation, const std::vector<std::string>& args) {
        return Panel(workstation, args);
      },
      *watch, &opening))
      << watch->Stdout();
  const Lines handover = WholeHandoverTallies();
  ASSERT_EQ(handover, PanelLines(watch->Stdout()));
  const Lines onAir = StudioOneOnAir();
  ASSERT_EQ(onAir, opening.cached);
  ASSERT_EQ(onAir, opening.polled);

  // The node the TxRx is on goes: the clients carry on through the others, nothing lost.
  const int node = station_.NodeOf("gxp ws101");
  ASSERT_GE(node, 0);
  station_.Node(node).Signal(SIGKILL);
  const auto lost = Clock::now();
  EXPECT_EQ(0, Write(11, "OFFER:21`11").status);
  ASSERT_TRUE(WaitUntil([&] { return Saw(*watch, 213, "11"); }, kTwoSeconds)) << watch->Stdout();
  EXPECT_LT(Clock::now() - lost, kTwoSeconds);
  EXPECT_TRUE(first->WaitFor("GXP:  Reconnected to NATS at "));
  const Lines offered = {{210, "1"}, {211, "-2"}, {212, "1"}, {213, "11"}, {214, "0"}};
  EXPECT_EQ(offered, Polled());
  // The key-value store elects its new leader meanwhile; then the cache has it too.
  EXPECT_TRUE(WaitUntil([&] { return Cached() == offered; }, std::chrono::seconds(15)));
  EXPECT_EQ("101T,102R", Instances())  // nobody took over a living TxRx
      << first->Process().Stdout() << second->Process().Stdout();
  Lines expected = handover;
  expected.insert(expected.end(), {{212, "1"}, {213, "11"}});
  EXPECT_EQ(expected, PanelLines(watch->Stdout()));

  // The TxRx dies: the standby takes over within 2 s, with the same state.
  first->Process().Signal(SIGKILL);
  const auto killed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; }, kTwoSeconds)) << Instances();
  EXPECT_LT(Clock::now() - killed, kTwoSeconds);
  EXPECT_EQ(offered, Polled());
  EXPECT_TRUE(WaitUntil([&] { return Cached() == offered; }));
  EXPECT_EQ(0, Write(11, "CANCEL:21`11").status);
  const Lines cancelled = {{210, "1"}, {211, "-2"}, {212, "0"}, {213, "0"}, {214, "0"}};
  EXPECT_TRUE(WaitUntil([&] { return Polled() == cancelled; })) << Polled().size();

  // A new instance stands by; then the TxRx is stopped: the same, and once it may run again it
  // finds itself replaced and goes RxOnly.
  first = Start(101, configA_, "102T,101R");
  const int rxOnlyBefore = CountOf(second->Process().Stdout(), "Going RxOnly");
  second->Process().Signal(SIGSTOP);
  const auto stopped = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T"; }, kTwoSeconds)) << Instances();
  EXPECT_LT(Clock::now() - stopped, kTwoSeconds);
  EXPECT_EQ(cancelled, Polled());
  second->Process().Signal(SIGCONT);
  EXPECT_TRUE(WaitUntil([&] {
    return CountOf(second->Process().Stdout(), "Going RxOnly") > rxOnlyBefore;
  })) << second->Process().Stdout();
  EXPECT_TRUE(WaitUntil([&] { return Instances() == "102R,101T"; })) << Instances();
  const size_t seen = PanelLines(watch->Stdout()).size();
  EXPECT_EQ(0, Write(11, "OFFER:21`11").status);
  EXPECT_TRUE(first->WaitFor("QTR:  Switch 021 OFFERED by workstation 011"));
  EXPECT_TRUE(WaitUntil([&] { return PanelLines(watch->Stdout()).size() == seen + 2; }));
  const Lines all = PanelLines(watch->Stdout());
  EXPECT_EQ((Lines{{212, "1"}, {213, "11"}}), Lines(all.begin() + seen, all.end()));
}

}  // namespace

// A client of the cluster that says what it likes, as a hostile panel would, bypassing the
// link's own checks: only the broker stands in its way.
class RawClient {
 public:
  // Connected to node `node` only.
  RawClient(const NatsStation& station, unsigned workstation, int node = 0) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    std::string url = station.Urls();
    for (int i = 0; i < node; ++i) url = url.substr(url.find(',') + 1);
    url = url.substr(0, url.find(','));
    natsOptions_SetURL(opts, url.c_str());
    natsOptions_SetSecure(opts, true);
    natsOptions_LoadCATrustedCertificates(opts, station.Authority().c_str());
    const std::string credentials = station.Credentials(workstation);
    natsOptions_LoadCertificatesChain(opts, credentials.c_str(), credentials.c_str());
    natsOptions_SetMaxReconnect(opts, 0);
    if (natsConnection_Connect(&connection_, opts) != NATS_OK) {
      connection_ = nullptr;
      error_ = nats_GetLastError(nullptr);
    }
    natsOptions_Destroy(opts);
  }
  ~RawClient() {
    if (subscription_) natsSubscription_Destroy(subscription_);
    if (connection_) natsConnection_Destroy(connection_);
  }
  bool Connected() const { return connection_ != nullptr; }
  const std::string& Error() const { return error_; }

  // What the broker said to a publish on `subject` (empty: nothing, it went through).
  std::string Publish(const std::string& subject, const std::string& data) {
    natsConnection_Publish(connection_, subject.c_str(), data.data(),
                           static_cast<int>(data.size()));
    return Answer();
  }
  std::string Subscribe(const std::string& subject) {
    if (subscription_) natsSubscription_Destroy(subscription_);
    subscription_ = nullptr;
    natsConnection_SubscribeSync(&subscription_, connection_, subject.c_str());
    return Answer();
  }

 private:
  std::string Answer() {
    natsConnection_FlushTimeout(connection_, 2000);
    const char* text = nullptr;
    const natsStatus status = natsConnection_GetLastError(connection_, &text);
    std::string answer = status == NATS_NOT_PERMITTED && text ? text : "";
    // Said once: the next answer is its own.
    if (!answer.empty() && answer == last_) answer.clear();
    if (!answer.empty()) last_ = answer;
    return answer;
  }

  natsConnection* connection_ = nullptr;
  natsSubscription* subscription_ = nullptr;
  std::string last_;
  std::string error_;
};

std::string WriteBody(unsigned slot, const std::string& text) {
  HubFrame frame;
  frame.type = HubFrame::kWrite;
  frame.device = 12;
  frame.slot = slot;
  frame.text = wxString::FromUTF8(text.c_str());
  std::string body;
  nats_wire::EncodeBody(frame, &body);
  return body;
}

TEST_F(NatsClusterTest, CredentialsMakeTheRoles) {
  auto driver = Start(101, configA_, "101T");
  auto watch = Watch();

  // A master's credentials act as a master.
  EXPECT_EQ(0, Write(50, "PIN:2=7788", "1").status);
  EXPECT_TRUE(driver->WaitFor("Network 2 'Radio South' pin changed to '7788'"));
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 2102, "7788"); })) << watch->Stdout();

  // A studio's credentials cannot claim the master's number: the panel refuses ...
  const PanelResult claimed = Panel(13, {"--ws", "50", "write", "12", "1", "PIN:2=1111"});
  EXPECT_EQ(2, claimed.status);
  EXPECT_NE(std::string::npos,
            claimed.err.find("workstation 50 is not the workstation of the NATS credentials (13)"))
      << claimed.err;
  // ... and so does the broker, to a client that tries anyway.
  RawClient studio(station_, 13);
  ASSERT_TRUE(studio.Connected()) << studio.Error();
  const struct {
    std::string subject;
    bool subscribe;
    std::string data;
  } refused[] = {
      {"gxp.d.12.w.50", false, WriteBody(1, "PIN:2=1111")},  // a master's write
      {"gxp.s.12.0", false, "tally"},                        // tallies
      {"gxp.i.12", false, "instances"},
      {"gxp.d.12.>", true, ""},                 // registering as a driver
      {"$KV.gxp.lease.12", false, "13 0"},      // the TxRx lease
      {"$KV.gxp.slot.12.2102", false, "1111"},  // the slot values
      {"gxp.route", false, "route"},            // routers
      {"$KV.gxp.name.12.1", false, "name"},     // names
      {"gxp.s.12.55", true, ""},                // another panel's poll answers
      {"_INBOX.ws55.>", true, ""},              // another panel's replies
      {"$JS.API.STREAM.DELETE.KV_gxp", false, ""},
  };
  for (const auto& attempt : refused) {
    const std::string answer = attempt.subscribe ? studio.Subscribe(attempt.subject)
                                                 : studio.Publish(attempt.subject, attempt.data);
    EXPECT_NE(std::string::npos, answer.find("Permissions Violation")) << attempt.subject;
    EXPECT_NE(std::string::npos, answer.find(attempt.subject)) << answer;
  }
  // Its own number goes through, and the driver refuses a studio's master command.
  EXPECT_EQ("", studio.Publish("gxp.d.12.w.13", WriteBody(1, "PIN:2=2222")));
  EXPECT_TRUE(driver->WaitFor(
      "Workstation 13 sent master command 'PIN:2=2222' but is not a master workstation"));
  EXPECT_EQ(std::string::npos, driver->Process().Stdout().find("PIN:2=1111"));
  // The driver echoes the commands it was sent: the master's, and the studio's in its own name.
  const Lines echoed = {{5, "[050] PIN:2=7788"}, {2102, "7788"}, {5, "[013] PIN:2=2222"}};
  EXPECT_TRUE(WaitUntil([&] { return PanelLines(watch->Stdout()) == echoed; })) << watch->Stdout();
  EXPECT_EQ((Lines{{2102, "7788"}}), Panel(99, {"read", "12", "2102"}).Lines());

  // A studio's credentials do not make a driver.
  TestFolder config;
  CopyExampleConfig(config, "1500");
  E2EVarnox intruder("", 13, 12, config.Path().ToStdString(), station_.Settings(13));
  EXPECT_NE(0, intruder.Process().Wait(std::chrono::seconds(20)));
  EXPECT_NE(std::string::npos, intruder.Process().Stderr().find(
                                   "Unable to connect to GXP as driver. Driver mode disabled."))
      << intruder.Process().Stderr();
  // Nor does claiming another number in the settings.
  std::map<std::string, std::string> claim = station_.Settings(13);
  claim["GXP_WORKSTATION"] = "14";
  E2EVarnox pretender("", 14, 12, config.Path().ToStdString(), claim);
  EXPECT_NE(0, pretender.Process().Wait(std::chrono::seconds(20)));
  const std::string said = pretender.Process().Stdout() + pretender.Process().Stderr();
  EXPECT_NE(std::string::npos,
            said.find("GXP_WORKSTATION is 14 but the NATS credentials are workstation 13's"))
      << said;
  EXPECT_EQ("101T", Instances());

  // Without credentials there is no way in at all.
  std::vector<std::string> argv = {BuiltProgram("gxp-panel"), "read", "12", "2102"};
  std::map<std::string, std::string> anonymous = station_.Settings(99);
  anonymous["GXP_NATS_CREDS"] = "";
  ChildProcess stranger(argv, anonymous);
  EXPECT_EQ(1, stranger.Wait(std::chrono::seconds(15)));
  EXPECT_EQ("", stranger.Stdout());
}

// A certificate the servers refuse (another authority's, or none at all) is named as the
// reason the panel cannot connect, in its one line: the library alone sees a broken connection.
TEST_F(NatsClusterTest, APanelSaysItsCertificateWasRefused) {
  NatsStation other;  // another authority: its certificates are not the station's
  ASSERT_TRUE(other.Ok());
  ASSERT_TRUE(other.Issue(13));
  const struct {
    const char* name;
    std::string credentials;
    std::string reason;
  } cases[] = {
      {"another authority's", other.Credentials(13),
       "the server refused the certificate '" + other.Credentials(13) + "' ("},
      {"none", "", "the server refused a connection without a certificate ("},
  };
  // A few times each: the server hangs up right after its alert, which must not hide it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const auto& c : cases) {
      std::map<std::string, std::string> settings = station_.Settings(13);
      settings["GXP_NATS_CREDS"] = c.credentials;
      ChildProcess panel({BuiltProgram("gxp-panel"), "--ws", "13", "read", "12", "2102"}, settings);
      EXPECT_EQ(1, panel.Wait(std::chrono::seconds(15))) << c.name;
      const std::string said = panel.Stderr();
      EXPECT_EQ(0u, said.find("gxp-panel: cannot connect to NATS at " + station_.Urls() + ": " +
                              c.reason))
          << c.name << ": " << said;
      EXPECT_EQ(1, CountOf(said, "\n")) << c.name << ": " << said;
      EXPECT_EQ("", panel.Stdout()) << c.name;
    }
  }
}

TEST_F(NatsClusterTest, PanelOnALostNodeMissesNoTally) {
  auto driver = Start(101, configA_, "101T");
  // The panel watches from another node than the driver's, so only the panel loses its node.
  std::unique_ptr<ChildProcess> watch = Watch();
  for (int tries = 0; tries < 20 && station_.NodeOf("gxp ws99") == station_.NodeOf("gxp ws101");
       ++tries) {
    watch = Watch();
  }
  const int lost = station_.NodeOf("gxp ws99");
  ASSERT_NE(lost, station_.NodeOf("gxp ws101"));
  const int other = 3 - lost - station_.NodeOf("gxp ws101");
  RawClient studio(station_, 13, other);
  ASSERT_TRUE(studio.Connected()) << studio.Error();

  // Studio 3, on air, offers and cancels in turn; the panel's node goes in the middle of it.
  constexpr int kCommands = 60;
  Lines expected;
  for (int i = 0; i < kCommands; ++i) {
    const bool offer = i % 2 == 0;
    if (i == kCommands / 3) station_.Node(lost).Signal(SIGKILL);
    EXPECT_EQ(
        "", studio.Publish("gxp.d.12.w.13", WriteBody(2, offer ? "OFFER:21`13" : "CANCEL:21`13")));
    expected.insert(expected.end(), {{212, offer ? "1" : "0"}, {213, offer ? "13" : "0"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Each command's state and offerer, in order, each once (a cancel says more besides).
  const auto stateAndOfferer = [&] {
    Lines lines;
    for (const auto& line : PanelLines(watch->Stdout())) {
      if (line.first == 212 || line.first == 213) lines.push_back(line);
    }
    return lines;
  };
  EXPECT_TRUE(WaitUntil([&] { return stateAndOfferer().size() >= expected.size(); }))
      << watch->Stdout();
  EXPECT_EQ(expected, stateAndOfferer());
  EXPECT_EQ(kCommands / 2, CountOf(watch->Stdout(), "STOP:21:"));
  EXPECT_NE(std::string::npos, watch->Stderr().find("gxp-panel: Reconnected to NATS at "))
      << watch->Stderr();
}

TEST_F(NatsClusterTest, BothInstancesReloadInTurnHandingTxRxOver) {
  // The server share holds a new configuration without the stream platform (switch 23).
  TestFolder share;
  wxString text;
  wxFFile(configA_.File("varnox_012.xml")).ReadAll(&text, wxConvUTF8);
  const int stream = text.Find("<platform name=\"Stream\"");
  const int end = text.Find("</network>\n  </networks>");
  ASSERT_NE(wxNOT_FOUND, stream);
  text.Remove(stream, end - stream);
  share.Write("Config/varnox_012.xml", text);
  auto settings = [&](unsigned workstation) {
    auto all = station_.Settings(workstation);
    all["GXP_CONFIG_SERVER"] = share.Path().ToStdString();
    return all;
  };
  auto first =
      std::make_unique<E2EVarnox>("", 101, 12, configA_.Path().ToStdString(), settings(101));
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T"; }, std::chrono::seconds(30)));
  auto second =
      std::make_unique<E2EVarnox>("", 102, 12, configB_.Path().ToStdString(), settings(102));
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();
  EXPECT_EQ((Lines{{232, "0"}}), Panel(99, {"poll", "12", "232"}).Lines());

  first->Process().Signal(SIGHUP);
  second->Process().Signal(SIGHUP);
  EXPECT_TRUE(first->WaitFor("Reload requested, currently in TxRx Mode"));
  EXPECT_TRUE(second->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  EXPECT_TRUE(second->Process().WaitForOutput("Attempt to go TxRx again", std::chrono::seconds(8)));
  EXPECT_TRUE(first->WaitFor("Configuration reloaded - go TxRx so other instances can reload"));
  EXPECT_TRUE(second->WaitFor("Must have gone TxRx"));
  EXPECT_TRUE(first->Process().WaitForOutput("Must have gone TxRx", std::chrono::seconds(8)));
  EXPECT_TRUE(WaitUntil([&] { return Instances() == "101T,102R"; })) << Instances();
  // The active instance now has no switch 23.
  EXPECT_EQ((Lines{{232, ""}}), Panel(99, {"poll", "12", "232"}).Lines());

  // A TxRx that stops in order hands over at once, without waiting for its silence.
  first->Process().Signal(SIGTERM);
  EXPECT_EQ(0, first->Process().Wait(std::chrono::seconds(10)));
  const auto stopped = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Instances() == "102T"; }, kTwoSeconds)) << Instances();
  EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(1000));
}

// Regressions, over the cluster: one unreadable value on the lease key (written by a holder of
// a driver certificate) made the TxRx step down and nobody take over; and a command that reached
// the standby while the TxRx was stopped reached no panel when the standby took over.
TEST_F(NatsClusterTest, AnUnreadableLeaseIsReplacedAndNothingIsLostAtATakeover) {
  auto first = Start(101, configA_, "101T");
  auto second = Start(102, configB_, "101T,102R");
  ASSERT_TRUE(second->WaitFor("Going RxOnly"));
  auto watch = Watch();

  RawClient spoiler(station_, 102);
  ASSERT_TRUE(spoiler.Connected()) << spoiler.Error();
  EXPECT_EQ("", spoiler.Publish(nats_wire::kKeyPrefix + nats_wire::LeaseKey(12), "garbage-lease"));
  EXPECT_TRUE(first->WaitFor("The TxRx lease of device 12 is unreadable"))
      << first->Process().Stdout();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ("101T,102R", Instances());
  // Studio 3's source is on air.
  const Lines normal = {{210, "3"}, {211, "-2"}, {212, "0"}, {213, "0"}, {214, "0"}};
  EXPECT_EQ(normal, Polled());

  first->Process().Signal(SIGSTOP);
  EXPECT_EQ(0, Write(13, "OFFER:21`13").status);
  EXPECT_TRUE(second->WaitFor("QTR:  Switch 021 OFFERED by workstation 013"));
  ASSERT_TRUE(WaitUntil([&] { return Instances() == "102T"; })) << Instances();
  EXPECT_TRUE(second->WaitFor("Going TxRx"));
  EXPECT_TRUE(WaitUntil([&] { return Saw(*watch, 212, "1") && Saw(*watch, 213, "13"); }))
      << watch->Stdout();
  const Lines offered = {{210, "3"}, {211, "-2"}, {212, "1"}, {213, "13"}, {214, "0"}};
  EXPECT_EQ(offered, Polled());
  // The bucket keeps them too (slots never published since the start read empty there).
  const Lines published = {{212, "1"}, {213, "13"}};
  const auto stored = [&] { return Panel(99, {"read", "12", "212", "213"}).Lines(); };
  EXPECT_TRUE(WaitUntil([&] { return stored() == published; })) << testing::PrintToString(stored());
  EXPECT_EQ(published, PanelLines(watch->Stdout()));
  first->Process().Signal(SIGCONT);
}
