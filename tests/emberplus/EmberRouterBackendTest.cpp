// An Ember+ router through the router library, against a stand-in provider on loopback that
// answers with the frames captured from the independent provider: packages and short names from
// the matrix, route-made events from its connections, connection requests from routes.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/ksLog.h"
#include "emberplus/EmberRouterBackend.h"
#include "emberplus/Glow.h"
#include "emberplus/ProviderCaptures.h"
#include "emberplus/S101.h"
#include "services/ksRouter.h"
#include "support/ChildProcess.h"
#include "support/TestFolder.h"

using namespace ember;

namespace {

// Turns hex text into raw bytes, two digits per byte. The captures are stored as hex and sent with
// it as whole wire frames.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Serves one consumer: each request it knows gets its captured answer; connection requests are
// kept and answered with the captured report.
class StandInProvider {
 public:
  // Port 0 lets the system choose a free loopback port, which Port() reads back. answers_ is keyed
  // by the exact encoded request, so a request that differs in any byte falls through to
  // connection handling. The serving thread starts last, after answers_ is filled.
  StandInProvider() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    using K = GlowElement::Kind;
    answers_[EncodeCommand({}, K::kNode, kCommandGetDirectory)] = captures::kRootDirectory;
    answers_[EncodeCommand({0}, K::kNode, kCommandGetDirectory)] = captures::kNodeDirectory;
    answers_[EncodeCommand({0, 0}, K::kNode, kCommandGetDirectory)] = captures::kRouterDirectory;
    answers_[EncodeCommand({0, 0, 0}, K::kMatrix, kCommandGetDirectory)] =
        captures::kMatrixDirectory;
    answers_[EncodeCommand({0, 0, 100}, K::kNode, kCommandGetDirectory)] =
        captures::kLabelDirectory;
    answers_[EncodeCommand({0, 0, 100, 1}, K::kNode, kCommandGetDirectory)] =
        captures::kTargetLabels;
    answers_[EncodeCommand({0, 0, 100, 2}, K::kNode, kCommandGetDirectory)] =
        captures::kSourceLabels;
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown ends the blocking read in Serve if a consumer connected. The knock ends the
  // blocking accept if none did. Only after that can join return.
  ~StandInProvider() {
    asio::error_code ignored;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (peer_) peer_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    // Nobody came: a connection of our own ends the wait for one.
    asio::ip::tcp::socket knock(io_);
    knock.connect(acceptor_.local_endpoint(), ignored);
    knock.close(ignored);
    thread_.join();
  }
  unsigned Port() const { return acceptor_.local_endpoint().port(); }

  // Connection requests received, as "target <- sources".
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Sends `ber` to the consumer as a message of its own.
  void Push(const std::string& ber) {
    const std::string wire = EncodeEmberMessage(ber);
    std::lock_guard<std::mutex> lock(mutex_);
    // Before any consumer has connected, nothing is sent.
    if (peer_) asio::write(*peer_, asio::buffer(wire));
  }

 private:
  // Accepts exactly one consumer, then reads until an error, such as the destructor's shutdown.
  // peer_ is published under the lock so that Push, Answer and the destructor see it.
  void Serve() {
    asio::error_code ec;
    auto peer = std::make_unique<asio::ip::tcp::socket>(io_);
    acceptor_.accept(*peer, ec);
    if (ec) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      peer_ = std::move(peer);
    }
    S101Deframer deframer;
    EmberAssembler assembler;
    char buffer[4096];
    for (;;) {
      const size_t n = peer_->read_some(asio::buffer(buffer), ec);
      if (ec) return;
      std::vector<S101Deframer::Frame> frames;
      deframer.Feed(reinterpret_cast<const uint8_t*>(buffer), n, &frames);
      for (const auto& frame : frames) {
        S101Packet packet;
        std::string error, message;
        // Bad frames and packets are skipped silently. Add also returns false while a message is
        // still unfinished, which is not an error.
        if (!frame.ok || !ParseS101Payload(frame.payload, &packet, &error)) continue;
        if (!assembler.Add(packet, &message, &error)) continue;
        Answer(message);
      }
    }
  }

  // A known request gets its capture sent as is. Anything else is read as a connection request.
  // Each connection in a single-element message is recorded, and each one is answered with the
  // same captured report, whatever it asked for. The lock serializes these writes with Push.
  void Answer(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = answers_.find(message);
    if (known != answers_.end()) {
      asio::write(*peer_, asio::buffer(Bytes(known->second)));
      return;
    }
    std::vector<GlowElement> elements;
    std::string error;
    if (!DecodeGlow(message, &elements, &error) || elements.size() != 1) return;
    for (const GlowConnection& c : elements[0].connections) {
      requests_.push_back(std::to_string(c.target) + " <- " + PathText(c.sources));
      asio::write(*peer_, asio::buffer(Bytes(captures::kConnectionReport)));
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<asio::ip::tcp::socket> peer_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
};

// What the router's views and the log see.
class Observer : public wxEvtHandler {
 public:
  Observer() {
    Bind(wxEVT_ROUTER_ROUTEMADE, &Observer::OnRouteMade, this);
    Bind(wxEVT_KSLOG, &Observer::OnLog, this);
  }
  std::map<unsigned, unsigned> routes;  // destination -> source, as last made
  std::vector<std::string> log;

 private:
  void OnRouteMade(ksRouterEvent& event) {
    const ksDestinationPackage* destination = event.GetDestinationPackage();
    // Later events for the same destination overwrite earlier ones, so the map holds the last
    // route made.
    routes[destination->GetIndex()] = destination->GetSource()->GetIndex();
  }
  void OnLog(ksLogEvent& event) {
    log.push_back((event.GetDevice() + ":  " + event.GetMessage()).ToStdString());
  }
};

// Pumps events every 5 ms until done() holds or 5 s pass. A final pump and check catch a condition
// met during the last sleep.
bool Until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessEvents();
  return done();
}

class EmberRouterBackendTest : public testing::Test {
 protected:
  // The log target is set first, so lines written while the router loads are captured. The backend
  // is registered before loading, so the "emberplus" protocol resolves.
  void SetUp() override {
    ksLog::Get()->SetTarget(&observer_);
    RouterDefinition definition;
    definition.name = "EMB";
    definition.protocol = "emberplus";
    definition.host = "127.0.0.1";
    definition.port = provider_.Port();
    definition.matrix = "varnox-test/router/main";
    Installation installation;
    installation.routers["EMB"] = definition;
    ksRouterManager::Get()->Reset();
    ksRouterManager::Get()->SetInstallation(installation);
    EmberRouterBackend::Register();
    router_ = ksRouterManager::Get()->LoadRouterAndDependencies("EMB", true);
    ASSERT_NE(nullptr, router_);
    router_->AddView(&observer_);
  }
  // The routers are released and pending events are processed before the log target is cleared.
  // That happens while observer_ still exists.
  void TearDown() override {
    ksRouterManager::Get()->Reset();
    ksRouterManager::Get()->SetInstallation(Installation());
    ProcessEvents();
    ksLog::Get()->SetTarget(nullptr);
  }
  bool Logged(const std::string& part) const {
    for (const auto& line : observer_.log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  StandInProvider provider_;
  Observer observer_;
  ksRouter* router_ = nullptr;
};

TEST_F(EmberRouterBackendTest, TheMatrixBecomesPackagesRoutesAndRequests) {
  // Targets and sources N are packages N + 1; an unconnected target has no single source.
  ASSERT_TRUE(Until([&] { return observer_.routes.size() == 3; }));
  // In the matrix capture, target 0 has source 1 and target 1 has source 3, so destinations 1 and
  // 2 get sources 2 and 4. Target 2 has no source, so destination 3 gets kNoSource.
  EXPECT_EQ((std::map<unsigned, unsigned>{{1, 2}, {2, 4}, {3, ksRouter::kNoSource}}),
            observer_.routes);
  EXPECT_TRUE(Logged("Ember+:  Router 'EMB': matrix 'main' (0.0.0) at 127.0.0.1:" +
                     std::to_string(provider_.Port()) + " read: 3 targets, 4 sources"));
  ASSERT_TRUE(Until([&] {
    const ksSourcePackage* last = router_->GetSourcePackage(4);
    return last && last->GetString(ksPackage::SHORT) == "IN D";
  }));
  EXPECT_EQ("OUT 3", router_->GetDestinationPackage(3)->GetString(ksPackage::SHORT));
  EXPECT_EQ("IN A", router_->GetSourcePackage(1)->GetString(ksPackage::SHORT));
  EXPECT_EQ(nullptr, router_->GetDestinationPackage(4));

  // A route is a connection request; the provider's report is the route-made event.
  router_->Switch(4, 3);
  ASSERT_TRUE(Until([&] { return observer_.routes[3] == 4; }));
  EXPECT_EQ((std::vector<std::string>{"2 <- 3"}), provider_.Requests());

  // A report nobody here asked for: target 1 now carries a mix of sources 0 and 1.
  provider_.Push(EncodeConnection({0, 0, 0}, 1, {0, 1}, kOperationAbsolute));
  ASSERT_TRUE(Until([&] { return observer_.routes[2] == ksRouter::kNoSource; }));

  // Routes outside the matrix are refused with a line and never sent.
  router_->Switch(0, 1);
  router_->Switch(5, 1);
  router_->Switch(1, 4);
  ASSERT_TRUE(Until([&] {
    return Logged("route of source 0 to destination 1 refused: no such package") &&
           Logged(
               "connection of source 4 to target 0 not sent: outside the matrix (3 targets, 4 "
               "sources)") &&
           Logged("connection of source 0 to target 3 not sent: outside the matrix");
  })) << testing::PrintToString(observer_.log);
  EXPECT_EQ(1u, provider_.Requests().size());

  // A poll reports what was last read.
  observer_.routes.clear();
  // The poll answers from the state last read: destination 3 from the report and destination 2
  // from the pushed mix.
  router_->PollRoutings(1, 3);
  ProcessEvents();
  EXPECT_EQ((std::map<unsigned, unsigned>{{1, 2}, {2, ksRouter::kNoSource}, {3, 4}}),
            observer_.routes);
}

TEST_F(EmberRouterBackendTest, AnUnreachableProviderIsLoggedOnceWhileItIsRetried) {
  RouterDefinition definition;
  definition.name = "GONE";
  definition.protocol = "emberplus";
  definition.host = "127.0.0.1";
  // A port from FreePort, so the connection attempt fails and keeps being retried.
  definition.port = static_cast<unsigned>(FreePort());
  definition.matrix = "1.2";
  Installation installation;
  installation.routers["GONE"] = definition;
  ksRouterManager::Get()->SetInstallation(installation);
  ksRouter* gone = ksRouterManager::Get()->LoadRouterAndDependencies("GONE", true);
  ASSERT_NE(nullptr, gone);
  const std::string line =
      "Router 'GONE': provider 127.0.0.1:" + std::to_string(definition.port) + " unreachable";
  ASSERT_TRUE(Until([&] { return Logged(line); }));
  gone->Switch(1, 1);
  ASSERT_TRUE(Until([&] { return Logged("not sent: the provider is not connected"); }));
  // Several retries go by (0.25 s, 0.5 s, 1 s) without another line.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < end) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  size_t count = 0;
  // Counts the log entries that contain the unreachable line; exactly one is expected.
  for (const auto& entry : observer_.log) count += entry.find(line) != std::string::npos;
  EXPECT_EQ(1u, count);
}

TEST_F(EmberRouterBackendTest, AnIncompleteDefinitionIsLoggedAndSendsNothing) {
  RouterDefinition definition;
  definition.name = "HALF";
  definition.protocol = "emberplus";
  definition.host = "127.0.0.1";
  // No port is set and the matrix path has an empty element. The definition is refused, but the
  // router still loads.
  definition.matrix = "router//main";
  Installation installation;
  installation.routers["HALF"] = definition;
  installation.routers["ODD"] = definition;
  installation.routers["ODD"].name = "ODD";
  installation.routers["ODD"].protocol = "carrier-pigeon";
  ksRouterManager::Get()->SetInstallation(installation);
  ksRouter* half = ksRouterManager::Get()->LoadRouterAndDependencies("HALF", true);
  ASSERT_NE(nullptr, half);
  half->Switch(1, 1);
  // An unknown protocol gives no router at all, only a log line.
  EXPECT_EQ(nullptr, ksRouterManager::Get()->LoadRouterAndDependencies("ODD", true));
  ProcessEvents();
  EXPECT_TRUE(Logged("Router 'HALF': needs host, port (1-65535) and a matrix path"));
  EXPECT_TRUE(Logged("Router 'HALF': route of source 1 to destination 1 not sent: no provider"));
  EXPECT_TRUE(Logged("Router 'ODD': unknown protocol 'carrier-pigeon'"));
}

}  // namespace
