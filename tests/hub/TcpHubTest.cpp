// The hub served over real loopback sockets: TcpServer on one side, TcpLink or raw sockets on
// the other.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/filename.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/HubClient.h"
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

constexpr milliseconds kPatience(3000);

// Records what the hub sends to one client.
class Recorder : public HubPeer {
 public:
  // Answers the hub's pings through `link` (on the link's thread), as a driver's main loop
  // does, and keeps them out of the record.
  void AnswerPings(HubLink* link) { answering_ = link; }

  void Deliver(const HubMessage& message) override {
    if (message.kind == HubMessage::kPing) {
      if (HubLink* link = answering_.load()) link->Pong(message);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }

  // Waits until `done` holds for everything received so far.
  bool WaitUntil(const std::function<bool(const std::vector<HubMessage>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(messages_); });
  }

  // The first message (from the `from`-th on) that satisfies `match`, waiting for it.
  bool WaitFor(const std::function<bool(const HubMessage&)>& match, HubMessage* found = nullptr,
               size_t from = 0) {
    return WaitUntil([&](const std::vector<HubMessage>& messages) {
      for (size_t i = from; i < messages.size(); ++i) {
        if (!match(messages[i])) continue;
        if (found) *found = messages[i];
        return true;
      }
      return false;
    });
  }

  std::vector<HubMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  size_t Count(HubMessage::Kind kind) {
    size_t count = 0;
    for (const auto& message : Messages()) count += message.kind == kind;
    return count;
  }

 private:
  std::atomic<HubLink*> answering_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HubMessage> messages_;
};

std::function<bool(const HubMessage&)> Kind(HubMessage::Kind kind) {
  return [kind](const HubMessage& m) { return m.kind == kind; };
}

std::string Encoded(const HubFrame& frame) {
  std::string bytes;
  EXPECT_TRUE(frame.Encode(&bytes));
  return bytes;
}

std::string Hello(unsigned workstation) {
  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = workstation;
  return Encoded(hello);
}

// A client that speaks raw bytes.
class RawClient {
 public:
  explicit RawClient(const wxString& address) : socket_(io_) {
    const wxString port = address.AfterLast(':');
    unsigned long number = 0;
    port.ToULong(&number);
    asio::error_code ec;
    socket_.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(number)),
        ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  void Send(const std::string& bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }

  // True when the hub closes the connection within the patience (whatever it sent first).
  bool ClosedByHub() {
    bool closed = false;
    std::function<void()> next = [&] {
      socket_.async_read_some(asio::buffer(buffer_), [&](asio::error_code ec, size_t) {
        if (ec) {
          closed = true;
        } else {
          next();
        }
      });
    };
    next();
    io_.run_for(kPatience);
    return closed;
  }

  // The next frame from the hub, waiting at most the patience.
  bool ReadFrame(HubFrame* frame) {
    unsigned char header[HubFrame::kHeaderSize];
    std::vector<char> body;
    bool done = false;
    asio::error_code error;
    asio::async_read(socket_, asio::buffer(header), [&](asio::error_code ec, size_t) {
      error = ec;
      if (ec) {
        done = true;
        return;
      }
      body.resize(HubFrame::BodyLength(header));
      asio::async_read(socket_, asio::buffer(body), [&](asio::error_code ec2, size_t) {
        error = ec2;
        done = true;
      });
    });
    io_.restart();
    io_.run_for(kPatience);
    return done && !error && HubFrame::Decode(body.data(), body.size(), frame);
  }

  // Drops the connection with a reset, as the kernel does for a killed process.
  void Abort() {
    asio::error_code ec;
    socket_.set_option(asio::socket_base::linger(true, 0), ec);
    socket_.close(ec);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  char buffer_[4096];
};

class TcpHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Installation installation;
    RouterDefinition router;
    router.name = "R1";
    router.sources = 4;
    router.destinations = 2;
    router.routing = {{1, 1}, {2, 1}};
    installation.routers["R1"] = router;
    hub_ = std::make_unique<HubCore>(installation);
    server_ = std::make_unique<TcpServer>(hub_.get(), [this](const wxString& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
    wxString error;
    ASSERT_TRUE(server_->Start("127.0.0.1:0", &error)) << error;
    address_ = server_->GetAddress();
    ASSERT_TRUE(address_.StartsWith("127.0.0.1:")) << address_;
    ASSERT_NE(address_, "127.0.0.1:0");
  }

  std::unique_ptr<HubLink> Connect(Recorder* peer, unsigned workstation) {
    wxString error;
    std::unique_ptr<HubLink> link = CreateTcpLink(address_, &error);
    EXPECT_TRUE(link) << error;
    if (link) {
      peer->AnswerPings(link.get());
      EXPECT_TRUE(link->Open(peer, workstation));
    }
    return link;
  }

  std::vector<wxString> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

  // Serves again with lower limits, so that a test reaches them with few clients.
  void Restart(const TcpServer::Limits& limits) {
    server_->Stop();
    server_->SetLimits(limits);
    wxString error;
    ASSERT_TRUE(server_->Start("127.0.0.1:0", &error)) << error;
    address_ = server_->GetAddress();
  }

  // Waits for a log line holding `text`.
  bool WaitForLog(const wxString& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const wxString& line : Log()) {
        if (line.Find(text) != wxNOT_FOUND) return true;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  // The log outlives the server: a client that goes as the test ends is still logged.
  std::mutex logMutex_;
  std::vector<wxString> log_;
  std::unique_ptr<HubCore> hub_;
  std::unique_ptr<TcpServer> server_;  // stops before the hub goes
  wxString address_;
};

TEST_F(TcpHubTest, WritesReachTheDriverAndTalliesReachSubscribersUnchanged) {
  Recorder driverPeer, panelPeer;
  auto driver = Connect(&driverPeer, 1);
  auto panel = Connect(&panelPeer, 7);
  EXPECT_EQ(driver->GetDriverMode(12), kDriverModeJustStarted);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);
  // The mode message comes before the reply, so the cache is right when the call returns.
  EXPECT_EQ(driver->GetDriverMode(12), kDriverModeTxRx);
  EXPECT_EQ(panel->GetDriverMode(12), kDriverModeJustStarted);
  panel->Subscribe(12, 1, HubCore::kSlotCount);

  const wxString texts[] = {
      "OFFER:101,101,abc",
      "a`b\nc\r\nd\te\\",
      wxString::FromUTF8("Studio \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
      wxString(L"nul\0inside", 10),
  };
  for (const wxString& text : texts) {
    SCOPED_TRACE(text);
    const size_t driverSeen = driverPeer.Messages().size();
    const size_t panelSeen = panelPeer.Messages().size();
    ASSERT_TRUE(panel->Write(12, 2, text));
    HubMessage written;
    ASSERT_TRUE(driverPeer.WaitFor(Kind(HubMessage::kSlotWritten), &written, driverSeen));
    EXPECT_EQ(written.slot, 2u);
    EXPECT_EQ(written.text, text);
    EXPECT_EQ(written.workstation, 7u);

    ASSERT_TRUE(driver->TallyBatch(12, 0, {TallyOf(21, text)}));
    HubMessage tally;
    ASSERT_TRUE(panelPeer.WaitFor(Kind(HubMessage::kSlotChanged), &tally, panelSeen));
    ASSERT_EQ(tally.tallies.size(), 1u);
    EXPECT_EQ(tally.tallies[0].slot, 21u);
    EXPECT_EQ(TextOf(tally.tallies[0]), text);
    EXPECT_EQ(panel->Read(12, 21), text);
  }

  // A text too large for a frame is the writer's error; its connection goes on.
  EXPECT_FALSE(panel->Write(12, 2, wxString('x', 100000)));
  EXPECT_TRUE(panel->Write(12, 2, "after"));
  EXPECT_TRUE(driverPeer.WaitFor([](const HubMessage& m) { return m.text == "after"; }));
  EXPECT_TRUE(Log().empty());
}

TEST_F(TcpHubTest, QueryAnswerLargerThanOneFrameArrivesWholeAndInOrder) {
  Recorder driverPeer, panelPeer;
  auto driver = Connect(&driverPeer, 1);
  auto panel = Connect(&panelPeer, 7);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);
  panel->Subscribe(12, 1, HubCore::kSlotCount);
  ASSERT_TRUE(panel->Sync());  // subscribed before the driver answers
  std::vector<HubMessage::Tally> answer;
  for (unsigned slot = 1; slot <= HubCore::kSlotCount; ++slot) {
    answer.push_back({slot, "value of slot " + std::to_string(slot) + ", padded out"});
  }
  ASSERT_TRUE(driver->TallyBatch(12, 7, answer));
  std::vector<HubMessage::Tally> received;
  ASSERT_TRUE(panelPeer.WaitUntil([&](const std::vector<HubMessage>& messages) {
    received.clear();
    for (const auto& m : messages)
      received.insert(received.end(), m.tallies.begin(), m.tallies.end());
    return received.size() >= answer.size();
  }));
  ASSERT_EQ(received.size(), answer.size());
  for (size_t i = 0; i < answer.size(); ++i) {
    ASSERT_EQ(received[i].slot, answer[i].slot);
    ASSERT_EQ(received[i].utf8, answer[i].utf8);
  }
  // A single tally that no frame can carry sends nothing.
  EXPECT_FALSE(driver->TallyBatch(12, 0, {{1, "small"}, {2, std::string(70000, 'x')}}));
  EXPECT_EQ(panel->Read(12, 1), "");
}

TEST_F(TcpHubTest, PollAnswersReachOnlyTheAddressedWorkstation) {
  Recorder driverPeer, standbyPeer, askingPeer, otherPeer;
  auto driver = Connect(&driverPeer, 1);
  auto standby = Connect(&standbyPeer, 2);
  auto asking = Connect(&askingPeer, 5);
  auto other = Connect(&otherPeer, 6);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);
  ASSERT_EQ(standby->RegisterDevice(12), kRegisterOk);
  EXPECT_EQ(standby->GetDriverMode(12), kDriverModeRxOnly);
  asking->Subscribe(12, 1, 10);
  other->Subscribe(12, 1, 10);
  ASSERT_TRUE(other->Sync());

  ASSERT_TRUE(asking->Poll(12, 1, 10, true));
  HubMessage poll;
  ASSERT_TRUE(driverPeer.WaitFor(Kind(HubMessage::kPoll), &poll));
  EXPECT_TRUE(poll.poll);
  EXPECT_EQ(poll.first, 1u);
  EXPECT_EQ(poll.last, 10u);
  EXPECT_EQ(poll.workstation, 5u);
  EXPECT_TRUE(standbyPeer.WaitFor(Kind(HubMessage::kPoll)));

  // RxOnly means receive only.
  EXPECT_FALSE(standby->TallyBatch(12, 5, {{1, "from standby"}}));
  ASSERT_TRUE(driver->TallyBatch(12, 5, {{1, ""}, {8, "0"}}));
  ASSERT_TRUE(driver->TallyBatch(12, 0, {{3, "everyone"}}));
  HubMessage answer;
  ASSERT_TRUE(askingPeer.WaitFor(Kind(HubMessage::kSlotChanged), &answer));
  EXPECT_EQ(answer.workstation, 5u);
  ASSERT_EQ(answer.tallies.size(), 2u);
  EXPECT_EQ(answer.tallies[1].utf8, "0");
  // The other panel's first tally is the one for everyone: the answer never reached it.
  HubMessage first;
  ASSERT_TRUE(otherPeer.WaitFor(Kind(HubMessage::kSlotChanged), &first));
  EXPECT_EQ(first.workstation, 0u);
  EXPECT_EQ(first.tallies[0].utf8, "everyone");
  // Answers are not published values.
  EXPECT_EQ(other->Read(12, 8), "");
  EXPECT_EQ(other->Read(12, 3), "everyone");
}

TEST_F(TcpHubTest, NamesAndRoutesGoThroughTheHub) {
  Recorder aPeer, bPeer;
  auto a = Connect(&aPeer, 1);
  auto b = Connect(&bPeer, 2);
  // Only TxRx drivers name sources and move routers.
  ASSERT_EQ(a->RegisterDevice(12), kRegisterOk);
  ASSERT_EQ(b->RegisterDevice(13), kRegisterOk);
  // A name goes without waiting; Sync says the hub has it.
  EXPECT_TRUE(a->DatabaseSetName(12, 0, 17, wxString::FromUTF8("Caf\xC3\xA9 1")));
  EXPECT_TRUE(a->Sync());
  EXPECT_EQ(b->DatabaseGetName(12, 0, 17), wxString::FromUTF8("Caf\xC3\xA9 1"));

  a->RouterSwitch("R1", 3, 2);
  for (Recorder* peer : {&aPeer, &bPeer}) {
    HubMessage route;
    ASSERT_TRUE(peer->WaitFor(Kind(HubMessage::kRouteMade), &route));
    EXPECT_EQ(route.router, "R1");
    EXPECT_EQ(route.source, 3u);
    EXPECT_EQ(route.destination, 2u);
  }
  const size_t before = bPeer.Messages().size();
  b->RouterPoll("R1", 1, 2);
  ASSERT_TRUE(bPeer.WaitFor(
      [](const HubMessage& m) { return m.kind == HubMessage::kRouteMade && m.destination == 1; },
      nullptr, before));
  EXPECT_EQ(aPeer.Count(HubMessage::kRouteMade), 1u);  // a poll answers the asker only

  // A panel over the network is refused with the hub's line; its answer comes after the line.
  Recorder panelPeer;
  auto panel = Connect(&panelPeer, 3);
  EXPECT_TRUE(panel->DatabaseSetName(12, 0, 17, "Fake"));  // sent, then refused
  EXPECT_FALSE(panel->Sync());
  EXPECT_EQ(b->DatabaseGetName(12, 0, 17), wxString::FromUTF8("Caf\xC3\xA9 1"));
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back(),
            "Refused a name of device 12 from workstation 3: the connection is not the device's "
            "TxRx driver");
}

TEST_F(TcpHubTest, BadFrameClosesOnlyThatConnectionWithALogLine) {
  Recorder driverPeer, panelPeer;
  auto driver = Connect(&driverPeer, 1);
  auto panel = Connect(&panelPeer, 7);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);

  HubFrame write;
  write.type = HubFrame::kWrite;
  write.id = 1;
  write.device = 12;
  write.slot = 2;
  write.text = "ok";
  std::string badText = Encoded(write);
  badText.replace(badText.size() - 2, 2, "\xC0\xAF");
  HubFrame reply;
  reply.type = HubFrame::kReply;
  std::string huge(4, '\0');
  huge += '\x06';
  huge += std::string(100016, 'x');  // a 100 000-character slot text, as written
  huge[1] = static_cast<char>(100017 >> 16);
  huge[2] = static_cast<char>((100017 >> 8) & 0xFF);
  huge[3] = static_cast<char>(100017 & 0xFF);

  const struct {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"HTTP request", "GET / HTTP/1.1\r\nHost: hub\r\n\r\n", "exceeds the limit of 65536"},
      {"length over the limit", std::string("\x00\x01\x00\x01", 4), "a frame of 65537 bytes"},
      {"empty frame", std::string(4, '\0'), "an empty frame"},
      {"request before hello", Encoded(write), "the first frame is not a hello"},
      {"invalid UTF-8", Hello(8) + badText, "malformed frame: a text is not valid UTF-8"},
      {"unknown type", Hello(8) + std::string("\x00\x00\x00\x01\x63", 5),
       "malformed frame: unknown frame type 99"},
      {"hub frame from a client", Hello(8) + Encoded(reply), "unexpected frame type 64"},
      {"workstation 0", Hello(0), "workstation 0 is not a workstation"},
      {"huge slot text", Hello(8) + huge, "a frame of 100017 bytes exceeds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = Log().size();
    RawClient bad(address_);
    bad.Send(c.bytes);
    EXPECT_TRUE(bad.ClosedByHub());
    const auto lines = Log();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_TRUE(lines.back().StartsWith("Closed connection from 127.0.0.1:")) << lines.back();
    EXPECT_NE(lines.back().Find(c.logged), wxNOT_FOUND) << lines.back();

    // The others go on as if nothing happened.
    const wxString text = wxString("still served after ") + c.name;
    const size_t seen = driverPeer.Messages().size();
    ASSERT_TRUE(panel->Write(12, 2, text));
    EXPECT_TRUE(
        driverPeer.WaitFor([&](const HubMessage& m) { return m.text == text; }, nullptr, seen));
  }
  EXPECT_EQ(hub_->Read(HubCore::kInternalDevice, 12), "001T");
  EXPECT_EQ(driverPeer.Count(HubMessage::kDisconnected), 0u);
  EXPECT_EQ(panelPeer.Count(HubMessage::kDisconnected), 0u);
}

TEST_F(TcpHubTest, ConnectionsPastTheLimitAreRefusedAndSilentOnesClosed) {
  TcpServer::Limits limits;
  limits.maxConnections = 3;
  limits.helloTimeoutMs = 200;
  Restart(limits);
  Recorder driverPeer, panelPeer;
  auto driver = Connect(&driverPeer, 1);
  auto panel = Connect(&panelPeer, 7);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);

  // A connection that never says hello is closed, which frees its place.
  RawClient silent(address_);
  EXPECT_TRUE(silent.ClosedByHub());
  EXPECT_TRUE(WaitForLog(": no hello within 200 ms"));

  RawClient third(address_);
  third.Send(Hello(3));
  ASSERT_TRUE(panel->Write(12, 2, "after the third"));  // the third is in by now
  RawClient flood(address_);
  EXPECT_TRUE(flood.ClosedByHub());
  EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.1:"));
  EXPECT_TRUE(WaitForLog(": 3 connections are open, the limit"));

  // Those in are served throughout.
  ASSERT_TRUE(panel->Write(12, 2, "still served"));
  EXPECT_TRUE(driverPeer.WaitFor([](const HubMessage& m) { return m.text == "still served"; }));
}

// Silent connections at the limit would keep every client out until their hello time runs
// out: the oldest of them gives way to a newcomer, and only greeted ones hold their places.
TEST_F(TcpHubTest, SilentConnectionsGiveWayToNewcomersAtTheLimit) {
  TcpServer::Limits limits;
  limits.maxConnections = 3;
  limits.helloTimeoutMs = 60000;
  Restart(limits);
  Recorder driverPeer, panelPeer, latePeer;
  auto driver = Connect(&driverPeer, 1);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);
  RawClient older(address_);
  RawClient newer(address_);

  auto panel = Connect(&panelPeer, 7);
  ASSERT_TRUE(panel) << "the panel was kept out by silent connections";
  EXPECT_TRUE(older.ClosedByHub());
  EXPECT_TRUE(WaitForLog(": no hello yet, and its place is wanted"));
  auto late = Connect(&latePeer, 8);
  ASSERT_TRUE(late);
  EXPECT_TRUE(newer.ClosedByHub());

  // Every place is held by a client that said hello: a further one is refused.
  RawClient flood(address_);
  EXPECT_TRUE(flood.ClosedByHub());
  EXPECT_TRUE(WaitForLog(": 3 connections are open, the limit"));
  ASSERT_TRUE(panel->Write(12, 2, "still served"));
  EXPECT_TRUE(driverPeer.WaitFor([](const HubMessage& m) { return m.text == "still served"; }));
}

// Connections of other users than the station's driver user are panels with a cap of their
// own: at it the longest idle one gives way, so idle panels never keep a new one out; and they
// cannot drive.
TEST_F(TcpHubTest, OtherUsersPanelsHaveTheirOwnCapWhereTheLongestIdleGivesWay) {
  TcpServer::Limits limits;
  limits.maxPanels = 2;
  server_->SetDriverUser(geteuid() + 1);  // everyone here is another user
  Restart(limits);
  Recorder idlePeer, busyPeer, latePeer;
  auto idle = Connect(&idlePeer, 7);
  auto busy = Connect(&busyPeer, 8);
  EXPECT_EQ(busy->RegisterDevice(12), kRegisterDriverModeDisabled);
  auto late = Connect(&latePeer, 9);
  ASSERT_TRUE(late) << "an idle panel kept the newcomer out";
  EXPECT_TRUE(WaitForLog(": the longest idle panel gives way at 2 panels, the limit"));
  EXPECT_TRUE(WaitForLog("(workstation 7)"));
  EXPECT_TRUE(idlePeer.WaitFor(Kind(HubMessage::kDisconnected)));
  EXPECT_TRUE(busy->Sync());
  EXPECT_TRUE(late->Sync());
  EXPECT_TRUE(WaitForLog("Refused a driver of device 12 from workstation 8: the connection is not "
                         "proven to run as the station's driver user"));
}

TEST_F(TcpHubTest, SubscriberThatNeverReadsIsCutOffWhenTheTotalIsReached) {
  TcpServer::Limits limits;
  limits.maxTotalQueuedBytes = 2 * 1024 * 1024;
  limits.slowClientBytes = 512 * 1024;
  Restart(limits);
  Recorder driverPeer, panelPeer;
  auto driver = Connect(&driverPeer, 1);
  auto panel = Connect(&panelPeer, 7);
  ASSERT_EQ(driver->RegisterDevice(12), kRegisterOk);
  panel->Subscribe(12, 1, HubCore::kSlotCount);

  RawClient slow(address_);
  HubFrame subscribe;
  subscribe.type = HubFrame::kSubscribe;
  subscribe.id = 1;
  subscribe.device = 12;
  subscribe.first = 1;
  subscribe.last = HubCore::kSlotCount;
  slow.Send(Hello(9) + Encoded(subscribe));
  ASSERT_TRUE(panel->Write(12, 2, "subscribed"));  // the slow one's frames are handled by now
  ASSERT_TRUE(driverPeer.WaitFor([](const HubMessage& m) { return m.text == "subscribed"; }));

  // Far more than the sockets hold; the reading panel takes each tally before the next.
  const wxString text(30000, 'x');
  size_t from = panelPeer.Messages().size();  // one message per tally from here on
  bool cut = false;
  for (unsigned i = 0; i < 2000 && !cut; ++i) {
    const wxString tally = wxString::Format("%u", i) + text;
    ASSERT_TRUE(driver->TallyBatch(12, 0, {TallyOf(1 + i % 100, tally)}));
    ASSERT_TRUE(panelPeer.WaitFor(
        [&](const HubMessage& m) {
          return m.kind == HubMessage::kSlotChanged && TextOf(m.tallies.at(0)) == tally;
        },
        nullptr, from++));
    for (const wxString& line : Log()) cut = cut || line.Find("does not read its") != wxNOT_FOUND;
  }
  ASSERT_TRUE(cut);
  EXPECT_TRUE(slow.ClosedByHub());
  EXPECT_EQ(panelPeer.Count(HubMessage::kDisconnected), 0u);
  EXPECT_EQ(driverPeer.Count(HubMessage::kDisconnected), 0u);
  ASSERT_TRUE(driver->TallyBatch(12, 0, {{1, "after"}}));
  EXPECT_TRUE(panelPeer.WaitFor([](const HubMessage& m) {
    return m.kind == HubMessage::kSlotChanged && m.tallies.at(0).utf8 == "after";
  }));
}

TEST_F(TcpHubTest, DriverDroppedAbruptlyHandsTheDeviceToTheSurvivor) {
  RawClient killed(address_);
  HubFrame registration;
  registration.type = HubFrame::kRegisterDevice;
  registration.id = 1;
  registration.device = 12;
  killed.Send(Hello(1) + Encoded(registration));
  for (int i = 0; i < 300 && hub_->Read(HubCore::kInternalDevice, 12) != "001T"; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(hub_->Read(HubCore::kInternalDevice, 12), "001T");

  Recorder survivorPeer;
  auto survivor = Connect(&survivorPeer, 2);
  ASSERT_EQ(survivor->RegisterDevice(12), kRegisterOk);
  EXPECT_EQ(survivor->GetDriverMode(12), kDriverModeRxOnly);

  const auto dropped = std::chrono::steady_clock::now();
  killed.Abort();
  ASSERT_TRUE(survivorPeer.WaitFor([](const HubMessage& m) {
    return m.kind == HubMessage::kModeChanged && m.mode == kDriverModeTxRx;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, milliseconds(2000));
  EXPECT_EQ(survivor->GetDriverMode(12), kDriverModeTxRx);
  EXPECT_EQ(hub_->Read(HubCore::kInternalDevice, 12), "002T");
  // A client going away is no fault, but the change of TxRx is said, with why.
  EXPECT_EQ(Log(),
            (std::vector<wxString>{"Device 12: the TxRx driver of workstation 1 is gone (its "
                                   "connection closed); workstation 2 is TxRx now"}));
}

TEST_F(TcpHubTest, LostHubIsDeliveredOnceAndCloseEndsDeliveries) {
  // Closing on purpose delivers nothing, and the hub forgets the client.
  Recorder leavingPeer;
  auto leaving = Connect(&leavingPeer, 3);
  ASSERT_EQ(leaving->RegisterDevice(12), kRegisterOk);
  leaving->Close();
  EXPECT_EQ(leaving->GetDriverMode(12), kDriverModeJustStarted);
  EXPECT_EQ(leaving->RegisterDevice(12), kRegisterCannotConnect);

  Recorder peer;
  auto link = Connect(&peer, 1);
  ASSERT_EQ(link->RegisterDevice(12), kRegisterOk);
  EXPECT_EQ(hub_->Read(HubCore::kInternalDevice, 12), "001T");
  server_->Stop();
  ASSERT_TRUE(peer.WaitFor(Kind(HubMessage::kDisconnected)));
  EXPECT_EQ(link->GetDriverMode(12), kDriverModeJustStarted);
  EXPECT_FALSE(link->Write(12, 2, "x"));
  EXPECT_EQ(link->RegisterDevice(13), kRegisterCannotConnect);
  std::this_thread::sleep_for(milliseconds(100));
  link->Close();
  EXPECT_EQ(peer.Count(HubMessage::kDisconnected), 1u);
  EXPECT_EQ(leavingPeer.Count(HubMessage::kDisconnected), 0u);

  wxString error;
  wxString stopped = address_;
  EXPECT_FALSE(CreateTcpLink(stopped, &error));
  EXPECT_TRUE(error.StartsWith("Cannot reach hub '" + stopped + "'")) << error;
  EXPECT_FALSE(CreateTcpLink("no port here", &error));
}

TEST(TcpListenerTest, EmbeddedHubServesPanelsWhenAskedToListen) {
  ClientSettings settings;
  settings.workstation = 4;
  settings.configPath = wxFileName::GetTempDir() + "/varnox-no-such-folder";
  settings.listen = "127.0.0.1:0";
  wxString error;
  auto client = CreateClient(settings, &error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(client->GetListener());
  wxEvtHandler driver;
  ASSERT_EQ(client->Connect(true, nullptr, 0, false), kConnectedAsClient);
  ASSERT_EQ(client->RegisterDevice(&driver, 12, true), kRegisterOk);

  Recorder panelPeer;
  auto panel = CreateTcpLink(client->GetListener()->GetAddress(), &error);
  ASSERT_TRUE(panel) << error;
  ASSERT_TRUE(panel->Open(&panelPeer, 7));
  EXPECT_EQ(panel->Read(HubCore::kInternalDevice, 12), "004T");
  EXPECT_TRUE(panel->Write(12, 2, "OFFER:101"));
  panel->Close();

  settings.listen = "not an address";
  EXPECT_FALSE(CreateClient(settings, &error));
  EXPECT_NE(error.Find("Cannot listen on 'not an address'"), wxNOT_FOUND) << error;
  // The embedded listener, like the daemon, stays on this machine.
  settings.listen = "0.0.0.0:0";
  EXPECT_FALSE(CreateClient(settings, &error));
  EXPECT_NE(error.Find("0.0.0.0 is not a loopback address"), wxNOT_FOUND) << error;
  ksRouterManager::Get()->SetBackend(nullptr);
}

TEST(TcpServerTest, ListensOnLoopbackOnlyAndSaysHowToRunAcrossMachines) {
  HubCore hub;
  const struct {
    const char* address;
    const char* refused;  // nullptr: served
  } cases[] = {
      {"127.0.0.1:0", nullptr},
      {"127.0.0.2:0", nullptr},  // the whole 127/8 is this machine
      {"0.0.0.0:0", "0.0.0.0 is not a loopback address"},
      {"[::]:0", ":: is not a loopback address"},
      {"192.0.2.7:0", "192.0.2.7 is not a loopback address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TcpServer server(&hub, nullptr);
    wxString error;
    const bool started = server.Start(c.address, &error);
    if (!c.refused) {
      EXPECT_TRUE(started) << error;
      continue;
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(server.GetAddress().empty());
    EXPECT_EQ(error, wxString::Format("Cannot listen on '%s': %s. %s", c.address, c.refused,
                                      TcpServer::kAcrossMachines));
  }
}

// Over TCP the server pings every driver: a silent TxRx is replaced by a driver that answers
// through its link, and a pong gets no reply.
TEST_F(TcpHubTest, ASilentTxRxIsReplacedByADriverThatAnswersPings) {
  RawClient silent(address_);
  HubFrame registration;
  registration.type = HubFrame::kRegisterDevice;
  registration.id = 1;
  registration.device = 12;
  silent.Send(Hello(1) + Encoded(registration));
  // Its first ping comes before its mode.
  std::vector<HubFrame::Type> seen;
  HubFrame frame, ping;
  while (silent.ReadFrame(&frame) && !(frame.type == HubFrame::kReply && frame.id == 1)) {
    if (frame.type == HubFrame::kPing && ping.stamp == 0) ping = frame;
    if (frame.type != HubFrame::kReply) seen.push_back(frame.type);
  }
  ASSERT_EQ(kRegisterOk, frame.value);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(HubFrame::kPing, seen[0]);
  EXPECT_EQ(HubFrame::kModeChanged, seen[1]);

  Recorder answeringPeer;
  auto answering = Connect(&answeringPeer, 2);
  ASSERT_EQ(kRegisterOk, answering->RegisterDevice(12));
  EXPECT_EQ(kDriverModeRxOnly, answering->GetDriverMode(12));

  // One answer, and no reply to it: the next reply is the read's.
  HubFrame pong;
  pong.type = HubFrame::kPong;
  pong.stamp = ping.stamp;
  HubFrame read;
  read.type = HubFrame::kRead;
  read.id = 2;
  read.device = 12;
  read.slot = 1;
  silent.Send(Encoded(pong) + Encoded(read));
  while (silent.ReadFrame(&frame) && frame.type != HubFrame::kReply) {
  }
  EXPECT_EQ(2u, frame.id);

  // Then nothing more from it: the driver that answers takes over.
  ASSERT_TRUE(answeringPeer.WaitFor([](const HubMessage& m) {
    return m.kind == HubMessage::kModeChanged && m.mode == kDriverModeTxRx;
  }));
  EXPECT_EQ(kDriverModeTxRx, answering->GetDriverMode(12));
  EXPECT_EQ("001R,002T", hub_->Read(HubCore::kInternalDevice, 12));
  EXPECT_TRUE(WaitForLog("Device 12: the TxRx driver of workstation 1 has not answered for "));
  EXPECT_TRUE(WaitForLog(" ms; workstation 2 is TxRx now"));
  // Reading at last, the silent one finds RxOnly among its pings.
  while (silent.ReadFrame(&frame) && frame.type != HubFrame::kModeChanged) {
    EXPECT_EQ(HubFrame::kPing, frame.type);
  }
  EXPECT_EQ(HubFrame::kModeChanged, frame.type);
  EXPECT_EQ(kDriverModeRxOnly, frame.value);
  // The answering one goes on as TxRx.
  EXPECT_TRUE(answering->TallyBatch(12, 0, {{1, "from the new TxRx"}}));
  EXPECT_TRUE(answering->Sync());
  EXPECT_EQ("from the new TxRx", hub_->Read(12, 1));
}

// A hub played by the test: it answers the hello and every request (value 1), registers the
// driver as TxRx after one ping stamped `registrationStamp`, records tallies and pongs, and
// sends pings and mode changes when told. Its pings say the device has `standbys` other drivers.
class FakeHub {
 public:
  explicit FakeHub(int64_t registrationStamp, unsigned standbys = 1)
      : registrationStamp_(registrationStamp),
        standbys_(standbys),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        socket_(io_) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHub() {
    asio::error_code ignored;
    if (!accepted_) {
      tcp::socket wake(io_);  // ends the wait for a connection
      wake.connect(acceptor_.local_endpoint(), ignored);
    }
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    thread_.join();
  }

  wxString Address() const {
    return wxString::Format("127.0.0.1:%u",
                            static_cast<unsigned>(acceptor_.local_endpoint().port()));
  }
  void Ping(int64_t stamp) {
    HubFrame ping;
    ping.type = HubFrame::kPing;
    ping.stamp = stamp;
    ping.value = static_cast<int32_t>(standbys_);
    Send(ping);
  }
  void Mode(int mode) {
    HubFrame changed;
    changed.type = HubFrame::kModeChanged;
    changed.device = 12;
    changed.value = mode;
    Send(changed);
  }
  std::vector<wxString> Tallies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tallies_;
  }
  // Waits until `count` pongs came; their stamps.
  std::vector<int64_t> Pongs(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pongs_.size() >= count) return pongs_;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return pongs_;
  }

 private:
  void Send(const HubFrame& frame) {
    std::string bytes;
    EXPECT_TRUE(frame.Encode(&bytes));
    std::lock_guard<std::mutex> lock(writeMutex_);
    asio::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  void Reply(uint32_t id, int value) {
    HubFrame reply;
    reply.type = HubFrame::kReply;
    reply.id = id;
    reply.value = value;
    Send(reply);
  }
  void Serve() {
    asio::error_code ec;
    acceptor_.accept(socket_, ec);
    accepted_ = true;
    while (!ec) {
      unsigned char header[HubFrame::kHeaderSize];
      asio::read(socket_, asio::buffer(header), ec);
      if (ec) break;
      std::vector<char> body(HubFrame::BodyLength(header));
      asio::read(socket_, asio::buffer(body), ec);
      HubFrame frame;
      if (ec || !HubFrame::Decode(body.data(), body.size(), &frame)) break;
      switch (frame.type) {
        case HubFrame::kHello:
          Reply(0, 1);
          break;
        case HubFrame::kRegisterDevice:
          Ping(registrationStamp_);
          Mode(kDriverModeTxRx);
          Reply(frame.id, kRegisterOk);
          break;
        case HubFrame::kPong: {
          std::lock_guard<std::mutex> lock(mutex_);
          pongs_.push_back(frame.stamp);
          break;
        }
        case HubFrame::kTallyBatch: {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& tally : frame.section.ToTallies()) tallies_.push_back(TextOf(tally));
          }
          Reply(frame.id, 1);
          break;
        }
        default:
          Reply(frame.id, 1);
          break;
      }
    }
  }

  const int64_t registrationStamp_;
  const unsigned standbys_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
  std::mutex writeMutex_;
  std::mutex mutex_;
  std::vector<wxString> tallies_;
  std::vector<int64_t> pongs_;
};

// A driver's link to `hub`, its pings answered through `peer`, registered for device 12; null
// (with the failure reported) when any step fails.
std::unique_ptr<HubLink> RegisteredDriver(const FakeHub& hub, Recorder* peer,
                                          TcpLinkService service) {
  wxString error;
  auto link = CreateTcpLink(hub.Address(), &error, service);
  if (!link) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  peer->AnswerPings(link.get());
  if (!link->Open(peer, 1) || link->RegisterDevice(12) != kRegisterOk) {
    ADD_FAILURE() << "the link did not open and register";
    return nullptr;
  }
  return link;
}

// A driver that stops hearing its hub stops acting as TxRx: it reports RxOnly, tells its peer
// without waiting for a frame to carry it, and publishes nothing. Pings read late carry old
// stamps and do not end the hold; the first one sent after the hub could have replaced the
// driver does, and the driver then reports what the hub said last.
TEST(TcpLinkHoldBackTest, ADriverThatStopsHearingItsHubHoldsBack) {
  const struct {
    const char* name;
    bool replaced;  // the hub made another driver TxRx meanwhile
    std::vector<int> told;
    std::vector<wxString> published;
  } cases[] = {
      {"the hub replaced it",
       true,
       {kDriverModeTxRx, kDriverModeRxOnly},  // the hub's RxOnly is no news
       {"live"}},
      {"the hub itself was stopped",
       false,
       {kDriverModeTxRx, kDriverModeRxOnly, kDriverModeTxRx},
       {"live", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hub's ping at registration is already 300 ms old, so the hold comes soon.
    const int64_t last = HubCore::SteadyNow() - 300;
    FakeHub hub(last);
    Recorder peer;
    auto link = RegisteredDriver(hub, &peer, TcpLinkService::kOwnThread);
    ASSERT_TRUE(link);
    EXPECT_EQ(kDriverModeTxRx, link->GetDriverMode(12));
    EXPECT_TRUE(link->TallyBatch(12, 0, {{1, "live"}}));

    ASSERT_TRUE(peer.WaitFor([](const HubMessage& m) {
      return m.kind == HubMessage::kModeChanged && m.mode == kDriverModeRxOnly;
    }));
    EXPECT_EQ(kDriverModeRxOnly, link->GetDriverMode(12));
    EXPECT_FALSE(link->TallyBatch(12, 0, {{1, "held"}}));

    hub.Ping(last + HubCore::kPingIntervalMs);
    hub.Ping(HubCore::SteadyNow());  // recent, yet sent before the hub would replace anyone
    ASSERT_TRUE(link->Sync());
    EXPECT_EQ(kDriverModeRxOnly, link->GetDriverMode(12));
    EXPECT_FALSE(link->TallyBatch(12, 0, {{1, "held"}}));

    if (c.replaced) hub.Mode(kDriverModeRxOnly);
    while (HubCore::SteadyNow() <= last + HubCore::kDriverAnswerMs + HubCore::kLateCheckMs) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    hub.Ping(HubCore::SteadyNow());
    ASSERT_TRUE(link->Sync());
    EXPECT_EQ(c.told.back(), link->GetDriverMode(12));
    EXPECT_EQ(!c.replaced, link->TallyBatch(12, 0, {{1, "after"}}));
    ASSERT_TRUE(link->Sync());

    std::vector<int> told;
    for (const auto& message : peer.Messages()) {
      if (message.kind == HubMessage::kModeChanged) told.push_back(message.mode);
    }
    EXPECT_EQ(c.told, told);
    EXPECT_EQ(c.published, hub.Tallies());
    // Every ping was answered with its own stamp, the late ones too.
    const std::vector<int64_t> pongs = hub.Pongs(4);
    ASSERT_EQ(4u, pongs.size());
    EXPECT_EQ(last, pongs[0]);
    EXPECT_EQ(last + HubCore::kPingIntervalMs, pongs[1]);
    link->Close();
  }
}

// Runs the main thread's event loop for at most `limit`, until `done` says so.
void RunLoop(milliseconds limit, const std::function<bool()>& done = [] { return false; }) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    ProcessEvents();
    loop.DispatchTimeout(5);
  }
}

// Serviced by the event loop, which no timer wakes while the pings come, the link still holds
// back on its own once the newest ping grows too old, and tells its peer then, not later.
TEST(TcpLinkHoldBackTest, OnTheEventLoopTheHoldBackIsToldWhenTheNewestPingGrowsTooOld) {
  const int64_t last = HubCore::SteadyNow() - 300;
  FakeHub hub(last);
  Recorder peer;
  auto link = RegisteredDriver(hub, &peer, TcpLinkService::kEventLoop);
  ASSERT_TRUE(link);
  EXPECT_EQ(kDriverModeTxRx, link->GetDriverMode(12));

  int64_t told = 0;
  RunLoop(milliseconds(3000), [&] {
    for (const auto& message : peer.Messages()) {
      if (message.kind == HubMessage::kModeChanged && message.mode == kDriverModeRxOnly) {
        told = HubCore::SteadyNow();
      }
    }
    return told != 0;
  });
  ASSERT_NE(0, told) << "never held back";
  EXPECT_GT(told - last, 800);
  EXPECT_LT(told - last, 800 + 150);  // at once, give or take a busy machine
  EXPECT_FALSE(link->TallyBatch(12, 0, {{1, "held"}}));
  link->Close();
}

// Alone, a driver has nobody the hub could hand TxRx to: silence from the hub stops nothing.
TEST(TcpLinkHoldBackTest, ADriverTheHubCannotReplaceGoesOn) {
  FakeHub hub(HubCore::SteadyNow(), 0);
  Recorder peer;
  auto link = RegisteredDriver(hub, &peer, TcpLinkService::kOwnThread);
  ASSERT_TRUE(link);
  std::this_thread::sleep_for(milliseconds(1200));  // past any hold-back
  EXPECT_EQ(kDriverModeTxRx, link->GetDriverMode(12));
  EXPECT_TRUE(link->TallyBatch(12, 0, {{1, "alone"}}));
  EXPECT_EQ("", link->Read(12, 1));  // a barrier: the fake hub answers in order
  EXPECT_EQ(std::vector<wxString>{"alone"}, hub.Tallies());
  EXPECT_EQ(1u, peer.Count(HubMessage::kModeChanged));
  link->Close();
}

// Serviced by the driver's event loop, the link reads only when the loop runs: pings that waited
// out a long handler are not the hub's silence. A 1 s handler neither holds the TxRx back nor
// costs it the tallies it publishes as it ends.
TEST(TcpLinkHoldBackTest, ALongHandlerOnTheEventLoopIsNotTheHubsSilence) {
  FakeHub hub(HubCore::SteadyNow());
  Recorder peer;
  auto link = RegisteredDriver(hub, &peer, TcpLinkService::kEventLoop);
  ASSERT_TRUE(link);

  std::atomic<bool> pinging{true};
  std::thread pinger([&] {
    while (pinging) {
      hub.Ping(HubCore::SteadyNow());
      std::this_thread::sleep_for(milliseconds(HubCore::kPingIntervalMs));
    }
  });
  std::this_thread::sleep_for(milliseconds(1000));  // the handler: the loop does not run
  EXPECT_EQ(kDriverModeTxRx, link->GetDriverMode(12));
  EXPECT_TRUE(link->TallyBatch(12, 0, {{1, "as it ends"}}));

  // The loop runs again and reads what waited: the hub was there all along.
  RunLoop(milliseconds(500));
  pinging = false;
  pinger.join();
  EXPECT_EQ(kDriverModeTxRx, link->GetDriverMode(12));
  EXPECT_TRUE(link->TallyBatch(12, 0, {{1, "after"}}));
  EXPECT_EQ("", link->Read(12, 1));  // a barrier: the fake hub answers in order
  EXPECT_EQ((std::vector<wxString>{"as it ends", "after"}), hub.Tallies());
  EXPECT_EQ(1u, peer.Count(HubMessage::kModeChanged));
  link->Close();
}

}  // namespace
