// Round trip of a switch command through real processes on loopback: from a panel's slot write
// to the first tally it causes reaching a subscribed client, beside a bare TCP echo measured in
// the same run, so the figure can be read against what the machine's loopback costs anyway.
//
// Two paths: one gxp-hub and one `varnox --headless 12` (workstation 101, the example
// installation); and the same driver on a NATS cluster of three nodes with TLS and users, as a
// station runs it (the `Nats` benchmarks). Each path's processes serve all of its samples. As
// studio workstation 13 the commands alternate "OFFER:21`13" and "CANCEL:21`13", so each one
// changes switch 21's state slot (212) and the state tally is the first the driver sends. Each
// sample is one repetition with manual time; the aggregates give the median and the 99th
// percentile.
#include <benchmark/benchmark.h>
#include <wx/filefn.h>
#include <wx/init.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/TcpLink.h"
#include "services/nats/NatsLink.h"
#include "support/E2E.h"
#include "support/NatsStation.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 1000;
constexpr unsigned kDevice = 12;
constexpr unsigned kCommandSlot = 2;
constexpr unsigned kStateSlot = 212;  // switch 21
constexpr unsigned kDriverWorkstation = 101;
constexpr unsigned kStudioWorkstation = 13;
constexpr unsigned kWatchWorkstation = 99;
constexpr auto kTallyTimeout = std::chrono::seconds(5);

const char kOffer[] = "OFFER:21`13";
const char kCancel[] = "CANCEL:21`13";

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Nearest rank: the smallest sample that at least 99 % of the samples do not exceed.
double P99(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// The subscribed client's end: stamps the awaited tally on the link's network thread the moment
// it is decoded, so waking the benchmark thread is not counted.
class TallyWatch : public HubPeer {
 public:
  void Deliver(const HubMessage& message) override {
    const Clock::time_point now = Clock::now();
    if (message.kind != HubMessage::kSlotChanged || message.device != kDevice) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (arrival_) return;
    for (const HubMessage::Tally& tally : message.tallies) {
      // Matching the text as well skips late tallies of the previous command.
      if (tally.slot == kStateSlot && tally.text == expected_) {
        arrival_ = now;
        arrived_.notify_all();
        return;
      }
    }
  }

  void Expect(const wxString& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = state;
    arrival_.reset();
  }

  std::optional<Clock::time_point> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, kTallyTimeout, [this] { return arrival_.has_value(); });
    return arrival_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  wxString expected_;
  std::optional<Clock::time_point> arrival_;
};

// The hub (or the NATS cluster), the driver and two panels' links, started once for every
// benchmark that needs them and stopped (processes included) before the program ends.
class Rig {
 public:
  explicit Rig(bool nats) : nats_(nats) {}

  bool Start(std::string* error) {
    // A copy of the example configuration: the driver saves its state file next to it.
    for (const char* name : {"dev_012.ini", "varnox_012.xml", "installation.xml"}) {
      if (!wxCopyFile(wxString(ExampleConfig()) + "/" + name, config_.File(name))) {
        *error = std::string("cannot copy ") + name;
        return false;
      }
    }
    std::map<std::string, std::string> settings;
    if (nats_) {
      station_ = std::make_unique<NatsStation>();
      if (!station_->Ok() || !station_->Issue(kDriverWorkstation, {kDevice}) ||
          !station_->Issue(kStudioWorkstation) || !station_->Issue(kWatchWorkstation) ||
          !station_->StartAll()) {
        *error = "the NATS cluster did not start";
        return false;
      }
      settings = station_->Settings(kDriverWorkstation);
    } else {
      hub_ = std::make_unique<E2EHub>();
      if (hub_->Address().empty()) {
        *error = "gxp-hub did not start: " + hub_->Process().Stderr();
        return false;
      }
    }
    varnox_ = std::make_unique<E2EVarnox>(Hub(), kDriverWorkstation, kDevice,
                                          config_.Path().ToStdString(), settings);
    // A new cluster elects its leaders before the first driver can start.
    if (!varnox_->Process().WaitForOutput("Router 'RESERVE' loaded", std::chrono::seconds(30))) {
      *error = "varnox did not load its configuration: " + varnox_->Process().Stderr();
      return false;
    }
    wxString why;
    watcher_ = Link(kWatchWorkstation, &why);
    panel_ = Link(kStudioWorkstation, &why);
    if (!watcher_ || !panel_ || !watcher_->Open(&watch_, kWatchWorkstation) ||
        !panel_->Open(&ignored_, kStudioWorkstation)) {
      *error = "cannot connect to the hub: " + why.ToStdString();
      return false;
    }
    // The driver serves commands once the hub lists it as TxRx.
    const wxString txrx = wxString::Format("%03uT", kDriverWorkstation);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!watcher_->Read(HubCore::kInternalDevice, kDevice).Contains(txrx)) {
      if (Clock::now() > deadline) {
        *error = "varnox did not register as TxRx";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    watcher_->Subscribe(kDevice, 1, HubCore::kSlotCount);
    return true;
  }

  // The next command, and the state tally it makes the driver send.
  const char* NextCommand(wxString* state) {
    offered_ = !offered_;
    *state = offered_ ? "1" : "0";
    return offered_ ? kOffer : kCancel;
  }

  // The hub's address, or "" on the cluster.
  std::string Hub() const { return hub_ ? hub_->Address() : std::string(); }
  HubLink* Panel() { return panel_.get(); }
  TallyWatch* Watch() { return &watch_; }
  // A gxp-panel writing the command as the studio, with the settings of this path.
  std::unique_ptr<ChildProcess> PanelProcess(const char* command) {
    std::vector<std::string> argv = {BuiltProgram("gxp-panel")};
    if (!nats_)
      argv.insert(argv.end(), {"--hub", Hub(), "--ws", std::to_string(kStudioWorkstation)});
    argv.insert(argv.end(),
                {"write", std::to_string(kDevice), std::to_string(kCommandSlot), command});
    return std::make_unique<ChildProcess>(argv, nats_ ? station_->Settings(kStudioWorkstation)
                                                      : std::map<std::string, std::string>());
  }

 private:
  class Ignore : public HubPeer {
   public:
    void Deliver(const HubMessage&) override {}
  };

  std::unique_ptr<HubLink> Link(unsigned workstation, wxString* why) {
    if (!nats_) return CreateTcpLink(Hub(), why);
    NatsLinkOptions options;
    options.servers = station_->Urls();
    options.credentials = station_->Credentials(workstation);
    options.authority = station_->Authority();
    options.workstation = workstation;
    return CreateNatsLink(options, why);
  }

  // Destroyed in reverse: the links close before the driver stops, the driver before the hub.
  const bool nats_;
  TestFolder config_;
  std::unique_ptr<E2EHub> hub_;
  std::unique_ptr<NatsStation> station_;
  std::unique_ptr<E2EVarnox> varnox_;
  TallyWatch watch_;
  Ignore ignored_;
  std::unique_ptr<HubLink> watcher_;
  std::unique_ptr<HubLink> panel_;
  bool offered_ = false;  // switch 21 is on air, not offered, at power-up
};

// One rig per path: [0] the hub, [1] the NATS cluster.
std::unique_ptr<Rig> g_rigs[2];
std::string g_rigErrors[2];

Rig* SharedRig(benchmark::State& state, bool nats = false) {
  std::unique_ptr<Rig>& rig = g_rigs[nats];
  std::string& error = g_rigErrors[nats];
  if (!rig && error.empty()) {
    // One path's processes at a time: the other path's are stopped first.
    g_rigs[!nats].reset();
    rig = std::make_unique<Rig>(nats);
    if (!rig->Start(&error)) rig.reset();
  }
  if (!rig) state.SkipWithError(error.c_str());
  return rig.get();
}

// The request a panel's write sends, so the echo carries a message of the same size.
std::string WriteFrame() {
  HubFrame frame;
  frame.type = HubFrame::kWrite;
  frame.id = 1;
  frame.device = kDevice;
  frame.slot = kCommandSlot;
  frame.text = kCancel;
  std::string bytes;
  frame.Encode(&bytes);
  return bytes;
}

// An echo server thread and its one client, both blocking asio sockets with Nagle off.
class Echo {
 public:
  Echo()
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        client_(io_),
        message_(WriteFrame()),
        reply_(message_.size(), '\0') {
    server_ = std::thread([this] { Serve(); });
    client_.connect(acceptor_.local_endpoint());
    client_.set_option(asio::ip::tcp::no_delay(true));
  }
  ~Echo() {
    asio::error_code ignored;
    client_.close(ignored);  // the server sees the end and returns
    server_.join();
  }

  bool RoundTrip() {
    asio::error_code ec;
    asio::write(client_, asio::buffer(message_), ec);
    if (!ec) asio::read(client_, asio::buffer(reply_), ec);
    return !ec && reply_ == message_;
  }

 private:
  void Serve() {
    asio::ip::tcp::socket peer(io_);
    asio::error_code ec;
    acceptor_.accept(peer, ec);
    if (ec) return;
    peer.set_option(asio::ip::tcp::no_delay(true), ec);
    char buffer[4096];
    while (true) {
      const size_t length = peer.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      asio::write(peer, asio::buffer(buffer, length), ec);
      if (ec) return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket client_;
  std::thread server_;
  const std::string message_;
  std::string reply_;
};

std::unique_ptr<Echo> g_echo;

// The command is sent with an in-process link, the request `gxp-panel write` sends, so neither
// process start-up nor connecting is counted: only hub, driver and the way back. The write call
// returns on the hub's acknowledgement; the tally may arrive before or after it.
void SwitchCommandToTally(benchmark::State& state, bool nats) {
  Rig* rig = SharedRig(state, nats);
  if (!rig) return;
  for (auto _ : state) {
    wxString expected;
    const char* command = rig->NextCommand(&expected);
    rig->Watch()->Expect(expected);
    const Clock::time_point start = Clock::now();
    if (!rig->Panel()->Write(kDevice, kCommandSlot, command)) {
      state.SkipWithError("the hub refused the write");
      break;
    }
    const std::optional<Clock::time_point> arrival = rig->Watch()->Wait();
    if (!arrival) {
      state.SkipWithError("no state tally arrived");
      break;
    }
    state.SetIterationTime(Seconds(*arrival - start));
  }
}

void BM_SwitchCommandToTally(benchmark::State& state) { SwitchCommandToTally(state, false); }
void BM_SwitchCommandToTallyNats(benchmark::State& state) { SwitchCommandToTally(state, true); }

// For reference: a whole `gxp-panel write` process, start-up, connection and hello included (on
// the cluster: TLS with the workstation's certificate).
void PanelProcessToTally(benchmark::State& state, bool nats) {
  Rig* rig = SharedRig(state, nats);
  if (!rig) return;
  for (auto _ : state) {
    wxString expected;
    const char* command = rig->NextCommand(&expected);
    rig->Watch()->Expect(expected);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<ChildProcess> panel = rig->PanelProcess(command);
    const std::optional<Clock::time_point> arrival = rig->Watch()->Wait();
    if (panel->Wait() != 0 || !arrival) {
      state.SkipWithError(("gxp-panel write failed: " + panel->Stderr()).c_str());
      break;
    }
    state.SetIterationTime(Seconds(*arrival - start));
  }
}

void BM_PanelProcessToTally(benchmark::State& state) { PanelProcessToTally(state, false); }
void BM_PanelProcessToTallyNats(benchmark::State& state) { PanelProcessToTally(state, true); }

void BM_TcpEcho(benchmark::State& state) {
  if (!g_echo) g_echo = std::make_unique<Echo>();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!g_echo->RoundTrip()) {
      state.SkipWithError("the echo failed");
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
}

#define SAMPLED(bench)                \
  BENCHMARK(bench)                    \
      ->Iterations(1)                 \
      ->Repetitions(kSamples)         \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("p99", P99) \
      ->UseManualTime()               \
      ->Unit(benchmark::kMicrosecond)

SAMPLED(BM_SwitchCommandToTally);
SAMPLED(BM_PanelProcessToTally);
SAMPLED(BM_SwitchCommandToTallyNats);
SAMPLED(BM_PanelProcessToTallyNats);
SAMPLED(BM_TcpEcho);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  if (!initializer.IsOk()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Every process stopped, and the echo joined, while wx is still initialised.
  for (auto& rig : g_rigs) rig.reset();
  g_echo.reset();
  return 0;
}
