// Requests that go without waiting, through a real hub over loopback: tallies keep their order
// and one handled message's tallies travel together; a full query on the embedded listener is
// answered whole and in order; a hub that stops reading neither stops the driver's loop nor
// grows it without bound; a flood for a driver that does not keep up is held back, not cut off.
#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ksLog.h"
#include "client/HubClient.h"
#include "config/ConfigTestFixture.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/TcpLink.h"
#include "hub/TcpServer.h"
#include "services/GXPClient.h"
#include "support/TallyText.h"
#include "support/TestFolder.h"

namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(10);

// What the hub sends one TCP client.
class Inbox : public HubPeer {
 public:
  void Deliver(const HubMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<HubMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<HubMessage> messages_;
};

// Runs the main thread's event loop (its queued work, and the sockets it watches) until `done`;
// false when the patience runs out first.
bool PumpUntil(const std::function<bool()>& done) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = steady_clock::now() + kPatience;
  while (!done()) {
    if (steady_clock::now() > end) return false;
    ProcessEvents();
    loop.DispatchTimeout(1);
  }
  return true;
}

// One line per message a watcher sees: "T<workstation>:<slot>=<text>,..." for tallies of device
// 12, "R<source>" for a route made.
std::vector<std::string> Seen(const std::vector<HubMessage>& messages, size_t from) {
  std::vector<std::string> lines;
  for (size_t i = from; i < messages.size(); ++i) {
    const HubMessage& m = messages[i];
    if (m.kind == HubMessage::kRouteMade) {
      lines.push_back("R" + std::to_string(m.source));
    } else if (m.kind == HubMessage::kSlotChanged && m.device == 12) {
      std::string line = "T" + std::to_string(m.workstation) + ":";
      for (size_t k = 0; k < m.tallies.size(); ++k) {
        if (k) line += ",";
        line += std::to_string(m.tallies[k].slot) + "=" + m.tallies[k].utf8;
      }
      lines.push_back(line);
    }
  }
  return lines;
}

class PipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    Installation installation;
    RouterDefinition router;
    router.name = "R1";
    router.sources = 8;
    router.destinations = 2;
    installation.routers["R1"] = router;
    hub_ = std::make_unique<HubCore>(installation);
    server_ = std::make_unique<TcpServer>(hub_.get(), [this](const wxString& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
  }

  void Serve(const TcpServer::Limits& limits = TcpServer::Limits()) {
    server_->SetLimits(limits);
    wxString error;
    ASSERT_TRUE(server_->Start("127.0.0.1:0", &error)) << error;
  }

  std::unique_ptr<HubLink> Link(Inbox* inbox, unsigned workstation) {
    wxString error;
    auto link = CreateTcpLink(server_->GetAddress(), &error);
    EXPECT_TRUE(link) << error;
    if (link) {
      EXPECT_TRUE(link->Open(inbox, workstation));
    }
    return link;
  }

  std::vector<wxString> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

  // The log outlives the server: a client that goes as the test ends is still logged.
  std::mutex logMutex_;
  std::vector<wxString> log_;
  std::unique_ptr<HubCore> hub_;
  std::unique_ptr<TcpServer> server_;
};

// Both ways of servicing the driver's link: its own thread, and the driver's event loop.
class PipelineOrderTest : public PipelineTest,
                          public testing::WithParamInterface<TcpLinkService> {};

TEST_P(PipelineOrderTest, TalliesKeepTheirOrderAndOneMessagesTalliesTravelTogether) {
  Serve();
  ClientSettings settings;
  settings.workstation = 1;
  settings.hub = server_->GetAddress();
  wxString error;
  auto driverLink = CreateTcpLink(settings.hub, &error, GetParam());
  ASSERT_TRUE(driverLink) << error;
  HubClient driver(settings, std::move(driverLink));
  ASSERT_EQ(driver.Connect(true, nullptr, 0, false), kConnectedAsClient);

  // What the driver does for one written slot: tallies ('t', to `workstation`; 'x', a text
  // holding a lone surrogate, which no UTF-8 can carry), route requests ('r', source `slot`) and
  // log lines ('l'), in order.
  struct Step {
    char kind;
    unsigned workstation;
    unsigned slot;
    const char* text;
  };
  const std::vector<Step>* script = nullptr;
  wxEvtHandler handler;
  handler.Bind(wxEVT_NI_DEVICE, [&](wxNIEvent&) {
    for (const Step& step : *script) {
      if (step.kind == 't') {
        driver.SendInfoTally(12, step.slot, wxString::FromUTF8(step.text), step.workstation, true,
                             true);
      } else if (step.kind == 'x') {
        EXPECT_FALSE(driver.SendInfoTally(12, step.slot, wxString(wxUniChar(0xD800)),
                                          step.workstation, true, true));
      } else if (step.kind == 'h') {
        // More than a frame holds.
        EXPECT_FALSE(driver.SendInfoTally(12, step.slot, wxString('h', HubFrame::kMaxBody),
                                          step.workstation, true, true));
      } else if (step.kind == 'r') {
        driver.RouterSwitch("R1", step.slot, 1);
      } else {
        ksLog::Get()->Log("12", step.text);
      }
    }
  });
  ASSERT_EQ(driver.RegisterDevice(&handler, 12, true), kRegisterOk);

  Inbox watched;
  auto watcher = Link(&watched, 7);
  watcher->Subscribe(12, 1, HubCore::kSlotCount);
  ASSERT_TRUE(watcher->Sync());

  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> seen;  // by the watcher, workstation 7
  };
  std::vector<Case> cases = {
      {"one tally", {{'t', 0, 1, "a"}}, {"T0:1=a"}},
      {"a command's tallies go as one batch",
       {{'t', 0, 10, "OFFER"}, {'t', 0, 11, "1"}, {'t', 0, 12, "101"}, {'t', 0, 13, ""}},
       {"T0:10=OFFER,11=1,12=101,13="}},
      {"the same slot again keeps its order",
       {{'t', 0, 9, "1"}, {'t', 0, 9, "2"}, {'t', 0, 9, "3"}},
       {"T0:9=1,9=2,9=3"}},
      {"a change of addressee starts a batch",
       {{'t', 0, 1, "x"}, {'t', 0, 2, "y"}, {'t', 7, 3, "z"}, {'t', 7, 4, "w"}, {'t', 0, 5, "v"}},
       {"T0:1=x,2=y", "T7:3=z,4=w", "T0:5=v"}},
      {"answers to someone else are not seen, and split the batch",
       {{'t', 0, 1, "p"}, {'t', 5, 2, "q"}, {'t', 0, 3, "r"}},
       {"T0:1=p", "T0:3=r"}},
      {"a route request goes between the tallies made before and after it",
       {{'t', 0, 1, "before"}, {'r', 0, 3, ""}, {'t', 0, 1, "after"}, {'t', 0, 2, "too"}},
       {"T0:1=before", "R3", "T0:1=after,2=too"}},
      {"texts that need care",
       {{'t', 0, 1, "a,b:c`d\ne"}, {'t', 0, 2, "Caf\xC3\xA9 \xF0\x9F\x98\x80"}},
       {"T0:1=a,b:c`d\ne,2=Caf\xC3\xA9 \xF0\x9F\x98\x80"}},
      {"a text that is no character is refused alone; the rest of its batch goes",
       {{'t', 0, 1, "a"}, {'x', 0, 2, ""}, {'t', 0, 3, "c"}},
       {"T0:1=a,3=c"}},
  };
  {
    // A batch never outgrows a frame: a long text starts one of its own, and a text no frame
    // holds is refused alone.
    static const std::string kLong(40000, 'l');
    cases.push_back({"long texts go in batches that fit a frame",
                     {{'t', 0, 1, "a"},
                      {'t', 0, 2, kLong.c_str()},
                      {'t', 0, 3, kLong.c_str()},
                      {'h', 0, 4, ""},
                      {'t', 0, 5, "c"}},
                     {"T0:1=a", "T0:2=" + kLong, "T0:3=" + kLong, "T0:5=c"}});
  }
  {
    // A poll answers thousands of slots: they leave in batches of 1 024 as they are made, in
    // order, none lost.
    Case poll{"a poll's answers go in batches of 1 024", {}, {}};
    std::string batch;
    for (unsigned slot = 1; slot <= 2500; ++slot) {
      poll.steps.push_back({'t', 0, slot, "0"});
      batch += (batch.empty() ? "T0:" : ",") + std::to_string(slot) + "=0";
      if (slot % 1024 == 0 || slot == 2500) {
        poll.seen.push_back(batch);
        batch.clear();
      }
    }
    cases.push_back(std::move(poll));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script = &c.steps;
    const size_t from = watched.Messages().size();
    ASSERT_TRUE(watcher->Write(12, 2, c.name));
    std::vector<std::string> seen;
    ASSERT_TRUE(PumpUntil([&] {
      seen = Seen(watched.Messages(), from);
      return seen.size() >= c.seen.size();
    }));
    // Nothing more comes: a marker sent after the row arrives next.
    driver.SendInfoTally(12, 4000, "end", 0, true, true);
    ASSERT_TRUE(
        PumpUntil([&] { return Seen(watched.Messages(), from).size() > c.seen.size(); }));
    seen = Seen(watched.Messages(), from);
    ASSERT_EQ(seen.back(), "T0:4000=end");
    seen.pop_back();
    EXPECT_EQ(seen, c.seen);
  }

  // Outside a handler each tally goes by itself, in the order made.
  const size_t from = watched.Messages().size();
  for (unsigned slot = 1; slot <= 3; ++slot) {
    EXPECT_TRUE(driver.SendInfoTally(12, slot, "now", 0, true, true));
  }
  ASSERT_TRUE(PumpUntil([&] { return Seen(watched.Messages(), from).size() >= 3; }));
  EXPECT_EQ(Seen(watched.Messages(), from),
            (std::vector<std::string>{"T0:1=now", "T0:2=now", "T0:3=now"}));

  // A text no UTF-8 carries is refused with its line.
  {
    std::vector<wxString> lines;
    wxEvtHandler logged;
    logged.Bind(wxEVT_KSLOG, [&](ksLogEvent& event) { lines.push_back(event.GetMessage()); });
    ksLog::Get()->SetTarget(&logged);
    EXPECT_FALSE(driver.SendInfoTally(12, 6, wxString(wxUniChar(0xDC00)), 0, true, true));
    ProcessEvents();
    ksLog::Get()->SetTarget(nullptr);
    EXPECT_EQ(lines, std::vector<wxString>{"A tally of slot 6 of device 12 cannot be sent: a text "
                                           "holds a value that is not a character"});
  }

  // A command's log line is written after its tallies are on their way: with the main thread
  // held where the line is written, the watcher still gets them.
  const size_t before = watched.Messages().size();
  bool seenWhenWritten = false;
  wxEvtHandler logBook;
  logBook.Bind(wxEVT_KSLOG, [&](ksLogEvent&) {
    const auto end = steady_clock::now() + kPatience;
    while (!(seenWhenWritten = !Seen(watched.Messages(), before).empty()) &&
           steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  ksLog::Get()->SetTarget(&logBook);
  const std::vector<Step> logged = {{'t', 0, 5, "x"}, {'l', 0, 0, "OFFER taken"}};
  script = &logged;
  ASSERT_TRUE(watcher->Write(12, 2, "logged"));
  const bool written = PumpUntil([&] { return !Seen(watched.Messages(), before).empty(); });
  ProcessEvents();
  ksLog::Get()->SetTarget(nullptr);
  ASSERT_TRUE(written);
  EXPECT_TRUE(seenWhenWritten);
  EXPECT_TRUE(Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Link, PipelineOrderTest,
                         testing::Values(TcpLinkService::kOwnThread, TcpLinkService::kEventLoop),
                         [](const testing::TestParamInfo<TcpLinkService>& info) {
                           return info.param == TcpLinkService::kOwnThread ? "OwnThread"
                                                                           : "EventLoop";
                         });

TEST_F(PipelineTest, AFullQueryOnTheEmbeddedListenerIsAnsweredWholeAndInOrder) {
  // The driver with its hub in this process, listening for panels.
  auto owned = std::make_unique<HubCore>();
  HubCore* core = owned.get();
  ClientSettings settings;
  settings.workstation = 1;
  HubClient driver(settings, std::make_unique<LocalLink>(core), std::move(owned));
  auto listener = std::make_unique<TcpServer>(core, [this](const wxString& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(line);
  });
  wxString error;
  ASSERT_TRUE(listener->Start("127.0.0.1:0", &error)) << error;
  const wxString address = listener->GetAddress();
  driver.SetListener(std::move(listener));
  ASSERT_EQ(driver.Connect(true, nullptr, 0, false), kConnectedAsClient);

  std::vector<HubMessage::Tally> answer;
  for (unsigned slot = 1; slot <= HubCore::kSlotCount; ++slot) {
    answer.push_back({slot, "slot " + std::to_string(slot) + ": " + std::string(40, 'x')});
  }
  wxEvtHandler handler;
  handler.Bind(wxEVT_NI_DEVICE_POLL, [&](wxNIEvent& event) {
    driver.StartQueryTallyTransaction(12, event.GetWorkstation());
    for (const auto& tally : answer) {
      driver.AddInfoTallyToTransaction(12, tally.slot, TextOf(tally), event.GetWorkstation());
    }
    driver.SendQueryTallyTransaction(12, event.GetWorkstation());
  });
  ASSERT_EQ(driver.RegisterDevice(&handler, 12, true), kRegisterOk);

  Inbox asked;
  auto panel = CreateTcpLink(address, &error);
  ASSERT_TRUE(panel) << error;
  ASSERT_TRUE(panel->Open(&asked, 7));
  panel->Subscribe(12, 1, HubCore::kSlotCount);
  ASSERT_TRUE(panel->Poll(12, 1, HubCore::kSlotCount, false));
  std::vector<HubMessage::Tally> received;
  size_t parts = 0;
  ASSERT_TRUE(PumpUntil([&] {
    received.clear();
    parts = 0;
    for (const auto& m : asked.Messages()) {
      if (m.kind != HubMessage::kSlotChanged || m.workstation != 7) continue;
      ++parts;
      received.insert(received.end(), m.tallies.begin(), m.tallies.end());
    }
    return received.size() >= answer.size();
  }));
  ASSERT_EQ(received.size(), answer.size());
  for (size_t i = 0; i < answer.size(); ++i) {
    ASSERT_EQ(received[i].slot, answer[i].slot);
    ASSERT_EQ(received[i].utf8, answer[i].utf8);
  }
  EXPECT_GT(parts, 1u);  // more than one frame holds
  panel->Close();
  driver.SetListener(nullptr);
  EXPECT_TRUE(Log().empty()) << Log().front();
}

// A hub that says hello, makes the link TxRx for device 12, then never reads again; it goes on
// pinging, as a hub whose loop runs does.
class DeafHub {
 public:
  DeafHub() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      asio::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      unsigned char header[HubFrame::kHeaderSize];
      asio::read(socket, asio::buffer(header), ec);
      std::vector<char> body(HubFrame::BodyLength(header));
      asio::read(socket, asio::buffer(body), ec);
      HubFrame reply;
      reply.type = HubFrame::kReply;
      reply.value = 1;
      HubFrame mode;
      mode.type = HubFrame::kModeChanged;
      mode.device = 12;
      mode.value = kDriverModeTxRx;
      std::string bytes;
      reply.Encode(&bytes);
      Ping(&bytes);
      mode.Encode(&bytes);
      asio::write(socket, asio::buffer(bytes), ec);
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_.wait_for(lock, milliseconds(100), [this] { return ending_; }) && !ec) {
        bytes.clear();
        Ping(&bytes);
        asio::write(socket, asio::buffer(bytes), ec);
      }
    });
  }
  ~DeafHub() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      done_.notify_all();
    }
    asio::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  static void Ping(std::string* out) {
    HubFrame ping;
    ping.type = HubFrame::kPing;
    ping.stamp = HubCore::SteadyNow();
    ping.Encode(out);
  }

  wxString Address() const {
    return wxString::Format("127.0.0.1:%u",
                            static_cast<unsigned>(acceptor_.local_endpoint().port()));
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool ending_ = false;
};

TEST(PipelineDeafHubTest, AHubThatStopsReadingNeitherStopsTheDriverNorGrowsIt) {
  DeafHub hub;
  ClientSettings settings;
  settings.workstation = 1;
  settings.hub = hub.Address();
  wxString error;
  auto link = CreateTcpLink(settings.hub, &error);
  ASSERT_TRUE(link) << error;
  HubLink* raw = link.get();
  HubClient driver(settings, std::move(link));
  ASSERT_EQ(driver.Connect(true, nullptr, 0, false), kConnectedAsClient);
  std::vector<wxString> disconnects;
  wxEvtHandler closedown;
  closedown.Bind(wxEVT_NI_DISCONNECT,
                 [&](wxNIEvent& event) { disconnects.push_back(event.GetData()); });
  driver.RegisterForClosedown(&closedown);
  ASSERT_TRUE(PumpUntil([&] { return raw->GetDriverMode(12) == kDriverModeTxRx; }));

  // The driver's loop: each turn a timer's work (a large tally) and the queued events. A call
  // that waited on the hub would stop the turns; past the link's bound the hub is given up.
  const wxString text(60000, 'x');
  const unsigned most = 4 * kHubMaxUnsentBytes / text.length() + 1000;  // far past any buffer
  unsigned turns = 0;
  unsigned accepted = 0;
  while (disconnects.empty() && turns < most) {
    accepted += driver.SendInfoTally(12, 1 + turns % 100, text, 0, true, true);
    ++turns;
    ProcessEvents();
  }
  ASSERT_EQ(disconnects.size(), 1u) << turns << " turns";
  EXPECT_NE(disconnects[0].Find(settings.hub + " (the hub has not taken"), wxNOT_FOUND)
      << disconnects[0];
  EXPECT_TRUE(driver.IsConnectionLost());
  EXPECT_GT(accepted, 0u);
  // The end is told once; what follows is refused at once.
  EXPECT_FALSE(driver.SendInfoTally(12, 1, "after", 0, true, true));
  for (int i = 0; i < 10; ++i) ProcessEvents();
  EXPECT_EQ(disconnects.size(), 1u);
}

// Reads frames from a raw connection.
class RawDriver {
 public:
  // Connects as workstation 1 and registers for device 12, then reads nothing until told.
  explicit RawDriver(const wxString& address) : socket_(io_) {
    unsigned long port = 0;
    address.AfterLast(':').ToULong(&port);
    asio::error_code ec;
    socket_.open(tcp::v4(), ec);
    // A small window, so that what the hub sends piles up in the hub rather than in this kernel.
    socket_.set_option(asio::socket_base::receive_buffer_size(16 * 1024), ec);
    socket_.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    EXPECT_FALSE(ec) << ec.message();
    HubFrame hello;
    hello.type = HubFrame::kHello;
    hello.version = HubFrame::kProtocolVersion;
    hello.workstation = 1;
    HubFrame registration;
    registration.type = HubFrame::kRegisterDevice;
    registration.id = 1;
    registration.device = 12;
    std::string bytes;
    hello.Encode(&bytes);
    registration.Encode(&bytes);
    asio::write(socket_, asio::buffer(bytes), ec);
  }

  // The next frame; false when the connection ends.
  bool Next(HubFrame* frame) {
    asio::error_code ec;
    unsigned char header[HubFrame::kHeaderSize];
    asio::read(socket_, asio::buffer(header), ec);
    if (ec) return false;
    std::vector<char> body(HubFrame::BodyLength(header));
    asio::read(socket_, asio::buffer(body), ec);
    return !ec && HubFrame::Decode(body.data(), body.size(), frame);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

TEST_F(PipelineTest, APanelFloodingADriverIsHeldBackAndTheDriverKeptWithEverything) {
  // Limits low enough that the flood would pass them many times over if it were buffered.
  TcpServer::Limits limits;
  limits.maxTotalQueuedBytes = 2 * 1024 * 1024;
  limits.slowClientBytes = 512 * 1024;
  Serve(limits);
  RawDriver driver(server_->GetAddress());
  for (int i = 0; i < 500 && hub_->Read(HubCore::kInternalDevice, 12) != "001T"; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(hub_->Read(HubCore::kInternalDevice, 12), "001T");

  // Panels flood it together: 24 MB, far past the hub's bounds and the sockets' buffers, yet
  // within what each panel's own link holds.
  constexpr unsigned kPanels = 4;
  constexpr unsigned kWrites = 200;  // each
  const wxString text(30000, 'w');
  Inbox inboxes[kPanels];
  std::vector<std::unique_ptr<HubLink>> panels;
  for (unsigned p = 0; p < kPanels; ++p) panels.push_back(Link(&inboxes[p], 20 + p));
  for (unsigned i = 0; i < kWrites; ++i) {
    for (unsigned p = 0; p < kPanels; ++p) {
      ASSERT_TRUE(panels[p]->Write(12, 2, wxString::Format("%u %u ", 20 + p, i) + text));
    }
  }
  // Another panel is served meanwhile.
  Inbox otherInbox;
  auto other = Link(&otherInbox, 8);
  other->Subscribe(12, 1, 10);
  ASSERT_TRUE(other->Sync());

  // Time for the flood to reach the hub: were it buffered, the driver would be cut off now.
  const auto settle = steady_clock::now() + milliseconds(500);
  while (steady_clock::now() < settle && Log().empty())
    std::this_thread::sleep_for(milliseconds(10));

  // The driver takes everything, each panel's writes in order, and was never cut off.
  std::vector<unsigned> next(kPanels, 0);
  unsigned taken = 0;
  HubFrame frame;
  while (taken < kPanels * kWrites && driver.Next(&frame)) {
    if (frame.type != HubFrame::kSlotWritten) continue;
    ASSERT_GE(frame.workstation, 20u);
    const unsigned p = frame.workstation - 20;
    ASSERT_LT(p, kPanels);
    ASSERT_EQ(frame.text, wxString::Format("%u %u ", 20 + p, next[p]) + text);
    ++next[p];
    ++taken;
  }
  EXPECT_EQ(taken, kPanels * kWrites);
  for (auto& panel : panels) EXPECT_TRUE(panel->Sync());
  for (const wxString& line : Log()) ADD_FAILURE() << line;
}

TEST(PipelineEmbeddedTest, ADriverBehindHoldsBackThePanelThatFloodsIt) {
  auto owned = std::make_unique<HubCore>();
  HubCore* core = owned.get();
  ClientSettings settings;
  settings.workstation = 1;
  HubClient driver(settings, std::make_unique<LocalLink>(core), std::move(owned));
  std::vector<wxString> lines;
  std::mutex linesMutex;
  auto listener = std::make_unique<TcpServer>(core, [&](const wxString& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  wxString error;
  ASSERT_TRUE(listener->Start("127.0.0.1:0", &error)) << error;
  const wxString address = listener->GetAddress();
  driver.SetListener(std::move(listener));
  std::vector<wxString> driverLines;
  driver.SetListenerLog([&](const wxString& line) { driverLines.push_back(line); });
  ASSERT_EQ(driver.Connect(true, nullptr, 0, false), kConnectedAsClient);
  std::vector<wxString> written;
  wxEvtHandler handler;
  handler.Bind(wxEVT_NI_DEVICE, [&](wxNIEvent& event) { written.push_back(event.GetData()); });
  ASSERT_EQ(driver.RegisterDevice(&handler, 12, true), kRegisterOk);

  Inbox inbox;
  auto panel = CreateTcpLink(address, &error);
  ASSERT_TRUE(panel) << error;
  ASSERT_TRUE(panel->Open(&inbox, 7));
  const unsigned writes = 3 * HubClient::kInboxLimit;
  for (unsigned i = 0; i < writes; ++i) ASSERT_TRUE(panel->Write(12, 2, wxString::Format("%u", i)));

  // The main thread is busy elsewhere: its inbox fills to the limit and no further.
  const auto end = steady_clock::now() + kPatience;
  while (!driver.IsBehind() && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(driver.IsBehind());
  for (int look = 0; look < 50; ++look) {
    ASSERT_LE(driver.InboxSize(), HubClient::kInboxLimit + 1);
    std::this_thread::sleep_for(milliseconds(2));
  }
  // Back at its loop, the driver gets every write in order.
  ASSERT_TRUE(PumpUntil([&] { return written.size() >= writes; }));
  ASSERT_EQ(written.size(), writes);
  for (unsigned i = 0; i < writes; ++i) ASSERT_EQ(written[i], wxString::Format("%u", i));
  // Said once, when the limit was first reached.
  EXPECT_EQ(driverLines, (std::vector<wxString>{wxString::Format(
                             "%zu messages from the hub wait to be handled: their senders are "
                             "held back until the driver catches up",
                             HubClient::kInboxLimit)}));
  panel->Close();
  driver.SetListener(nullptr);
  std::lock_guard<std::mutex> lock(linesMutex);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(PipelineTest, NamesAreReadInBulkAPageAtATime) {
  Serve();
  Inbox inbox;
  auto link = Link(&inbox, 3);
  // Long names, so that the hub answers in several pages.
  std::vector<HubMessage::Tally> names;
  for (unsigned index = 1; index <= 1200; ++index) {
    const wxString name = wxString::Format("%u ", index) + wxString(wxUniChar(0xE9), 200);
    ASSERT_TRUE(hub_->DatabaseSetName(0, 12, 0, index * 3, name));
    names.push_back(TallyOf(index * 3, name));
  }
  ASSERT_TRUE(hub_->DatabaseSetName(0, 13, 0, 1, "another device"));

  const struct {
    unsigned device, database;
    std::vector<HubMessage::Tally> expected;
  } cases[] = {
      {12, 0, names},
      {13, 0, {{1, "another device"}}},
      {14, 0, {}},  // none
      {12, 1, {}},  // only database 0 holds names
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << ", database " << c.database);
    std::vector<HubMessage::Tally> read;
    ASSERT_TRUE(link->DatabaseGetNames(c.device, c.database, &read));
    ASSERT_EQ(read.size(), c.expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
      ASSERT_EQ(read[i].slot, c.expected[i].slot);
      ASSERT_EQ(read[i].utf8, c.expected[i].utf8);
    }
  }
}

class SourceNamesAtLoadTest : public ConfigTestFixture {};

// The load asks for the device's names once and sets only those that differ; a client that
// cannot read in bulk is asked name by name, with the same outcome.
TEST_F(SourceNamesAtLoadTest, NamesAreReadInOneAskAndOnlyChangedOnesSet) {
  TypeRegistry::Get()->Load(Parse(R"(
<configuration>
  <level_types><level_type name="Audio"><router>MAIN</router></level_type></level_types>
  <switch_types><switch_type name="Mono"><level type="Audio" id="A"/></switch_type></switch_types>
</configuration>)"));
  const wxXmlNode& sources = Parse(R"(
<sources>
  <source index="1" switch_type="Mono" name="Same"/>
  <source index="2" switch_type="Mono" name="Renamed"/>
  <source index="3" switch_type="Mono" name="New"/>
  <source index="4" switch_type="Mono" name=""/>
</sources>)");
  for (const bool bulk : {true, false}) {
    SCOPED_TRACE(bulk ? "in bulk" : "name by name");
    SourceList::Get()->Clear();
    client_.Clear();
    client_.bulkNames = bulk;
    client_.names = {{1, "Same"}, {2, "Old"}, {9, "Unused"}};
    SourceList::Get()->LoadSources(sources, kDevice, log_.get());
    EXPECT_EQ(client_.CallsNamed("DatabaseGetNames").size(), 1u);
    std::vector<std::pair<unsigned, wxString>> set;
    for (const auto& call : client_.CallsNamed("DatabaseSetName")) {
      set.emplace_back(call.slot, call.text);
    }
    EXPECT_EQ(set, (std::vector<std::pair<unsigned, wxString>>{{2, "Renamed"}, {3, "New"}}));
  }
}

}  // namespace
