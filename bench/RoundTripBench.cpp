// Round trip of a switch command through real processes on loopback: from a panel's slot write
// to the first tally it causes reaching a subscribed client, read against the floor of the same
// topology measured in the same run.
//
// The paths, each with its own processes serving all of its samples:
// - `Hub`: one gxp-hub and one `varnox --headless 12` (workstation 101, the example
//   installation): panel -> hub -> driver -> hub -> watcher.
// - `HubFloor`: the same topology with the least a program can do (Floor.h): a relay that only
//   forwards frames and a driver that answers the command with its tally, without an engine.
// - `Listener`: the panels on the driver's own listener (GXP_LISTEN): panel -> driver -> watcher.
// - `ListenerFloor`: one process that answers the command itself.
// - `Nats`: the driver on a NATS cluster of three nodes with TLS and users, as a station runs it.
// - `NatsFloor`: the same cluster and certificates with plain library connections that send at
//   once: a responder process answering each write with its state tally (NatsFloor.h).
// - `TcpEcho`: a bare echo of a frame of the write's size, what loopback costs anyway.
// As studio workstation 13 the commands alternate "OFFER:21`13" and "CANCEL:21`13", so each one
// changes switch 21's state slot (212) and the state tally is the first the driver sends. Each
// sample is one repetition with manual time; the aggregates give the median, the 10th, 90th and
// 99th percentiles, and "modes" (the number of separate peaks of the samples, to see a
// two-peaked shape).
#include <benchmark/benchmark.h>
#include <wx/filefn.h>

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

#include "BenchMain.h"
#include "Floor.h"
#include "NatsFloor.h"
#include "Processes.h"
#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/TcpLink.h"
#include "nats/NatsLink.h"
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

// Nearest rank: the smallest sample that at least `fraction` of the samples do not exceed.
double Percentile(const std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::min(std::max<size_t>(rank, 1), sorted.size()) - 1];
}
double P10(const std::vector<double>& samples) { return Percentile(samples, 0.10); }
double P90(const std::vector<double>& samples) { return Percentile(samples, 0.90); }
double P99(const std::vector<double>& samples) { return Percentile(samples, 0.99); }

// The centres of the samples' peaks, tallest first: a histogram between the 1st and 99th
// percentiles in bins 4 % wide (so a long tail does not squash the body into one bin), smoothed
// over five bins; a peak counts when it reaches a sixth of the tallest and the valley between
// it and every taller one falls below two thirds of its height.
std::vector<double> Peaks(const std::vector<double>& samples) {
  constexpr double kRatio = 1.04;
  const double low = Percentile(samples, 0.01), high = Percentile(samples, 0.99);
  if (samples.empty() || low <= 0 || high <= low) return {Percentile(samples, 0.5)};
  const int bins = std::min(400, 1 + static_cast<int>(std::log(high / low) / std::log(kRatio)));
  std::vector<double> counts(bins, 0), smooth(bins, 0);
  for (double sample : samples) {
    if (sample < low || sample > high) continue;
    counts[std::min(bins - 1, static_cast<int>(std::log(sample / low) / std::log(kRatio)))] += 1;
  }
  for (int bin = 0; bin < bins; ++bin) {
    for (int near = std::max(0, bin - 2); near <= std::min(bins - 1, bin + 2); ++near) {
      smooth[bin] += counts[near] / 5;
    }
  }
  std::vector<int> order(bins);
  for (int bin = 0; bin < bins; ++bin) order[bin] = bin;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return smooth[a] > smooth[b]; });
  std::vector<int> peaks;
  for (int bin : order) {
    if (smooth[bin] < smooth[order[0]] / 6) break;
    bool separate = true;
    for (int peak : peaks) {
      double valley = smooth[bin];
      for (int between = std::min(bin, peak); between <= std::max(bin, peak); ++between) {
        valley = std::min(valley, smooth[between]);
      }
      if (valley >= smooth[bin] * 2 / 3) separate = false;
    }
    if (separate) peaks.push_back(bin);
  }
  std::vector<double> centres;
  for (int peak : peaks) centres.push_back(low * std::pow(kRatio, peak + 0.5));
  return centres;
}
double Peak1(const std::vector<double>& samples) { return Peaks(samples)[0]; }
// 0 when the samples have one peak.
double Peak2(const std::vector<double>& samples) {
  const std::vector<double> peaks = Peaks(samples);
  return peaks.size() > 1 ? peaks[1] : 0;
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
      if (tally.slot == kStateSlot && tally.utf8 == expected_) {
        arrival_ = now;
        arrived_.notify_all();
        return;
      }
    }
  }

  void Expect(const wxString& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = state.utf8_str();
    arrival_.reset();
  }

  std::optional<Clock::time_point> Wait(Clock::duration timeout = kTallyTimeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return arrival_.has_value(); });
    return arrival_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string expected_;  // UTF-8, as tallies travel
  std::optional<Clock::time_point> arrival_;
};

enum Path { kHub, kHubFloor, kListener, kListenerFloor, kNats, kNatsFloor, kPathCount };

// The processes of one path and two panels' links, started once for every benchmark that needs
// them and stopped (processes included) before the program ends.
class Rig {
 public:
  explicit Rig(Path path) : path_(path) {}

  bool Start(std::string* error) {
    if (path_ == kNats || path_ == kNatsFloor) {
      if (!StartCluster(error)) return false;
      if (path_ == kNatsFloor) return StartNatsFloor(error);
    } else {
      // The first four paths are the shared rig's, in its order.
      const auto path = static_cast<bench_rig::Path>(path_);
      if (!processes_.Start(path, false, kDevice, kDriverWorkstation, StartVarnox, error)) {
        return false;
      }
      address_ = processes_.Address();
    }
    wxString why;
    watcher_ = Link(kWatchWorkstation, &why);
    panel_ = Link(kStudioWorkstation, &why);
    if (!watcher_ || !panel_ || !watcher_->Open(&watch_, kWatchWorkstation) ||
        !panel_->Open(&ignored_, kStudioWorkstation)) {
      *error = "cannot connect: " + why.ToStdString();
      return false;
    }
    if (Driver()) {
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
    }
    watcher_->Subscribe(kDevice, 1, HubCore::kSlotCount);
    if (!Driver()) {
      // The floor driver serves commands once it has registered with the relay.
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
      while (!RoundTrip(std::chrono::milliseconds(100))) {
        if (Clock::now() > deadline) {
          *error = "the floor did not answer a command";
          return false;
        }
      }
    }
    return true;
  }

  // varnox --headless on the settings of a path, once it has loaded its configuration.
  static std::unique_ptr<ChildProcess> StartVarnox(
      const std::map<std::string, std::string>& settings, std::string* error) {
    auto varnox = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuiltProgram("varnox"), "--headless", std::to_string(kDevice)},
        settings);
    // A new cluster elects its leaders before the first driver can start.
    if (varnox->WaitForOutput("Router 'RESERVE' loaded", std::chrono::seconds(30))) return varnox;
    *error = "varnox did not load its configuration: " + varnox->Stderr();
    return nullptr;
  }

  // The cluster with the three workstations' certificates, and on kNats the driver on it.
  bool StartCluster(std::string* error) {
    station_ = std::make_unique<NatsStation>();
    if (!station_->Ok() || !station_->Issue(kDriverWorkstation, {kDevice}) ||
        !station_->Issue(kStudioWorkstation) || !station_->Issue(kWatchWorkstation) ||
        !station_->StartAll()) {
      *error = "the NATS cluster did not start";
      return false;
    }
    if (path_ == kNatsFloor) return true;
    std::map<std::string, std::string> settings =
        bench_rig::DriverSettings(home_, config_, kDriverWorkstation);
    for (const auto& [name, value] : station_->Settings(kDriverWorkstation)) settings[name] = value;
    if (!bench_rig::WriteConfiguration(config_, false, error)) return false;
    varnox_ = StartVarnox(settings, error);
    return varnox_ != nullptr;
  }

  // The driver of this path, null on the floors.
  ChildProcess* Driver() const { return varnox_ ? varnox_.get() : processes_.Driver(); }

  // The plain responder, panel and watcher of the NATS floor.
  bool StartNatsFloor(std::string* error) {
    responder_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        floor_bench::SelfProgram(), "--nats-floor", station_->Urls(),
        station_->Credentials(kDriverWorkstation), station_->Authority(), std::to_string(kDevice)});
    if (!responder_->WaitForOutput("nats floor ready", std::chrono::seconds(30))) {
      *error = "the NATS floor responder did not start: " + responder_->Stderr();
      return false;
    }
    plainPanel_ = std::make_unique<nats_floor::PlainEnd>();
    plainWatch_ = std::make_unique<nats_floor::PlainEnd>();
    if (!plainPanel_->Open(station_->Urls(), station_->Credentials(kStudioWorkstation),
                           station_->Authority(), error) ||
        !plainWatch_->Open(station_->Urls(), station_->Credentials(kWatchWorkstation),
                           station_->Authority(), error) ||
        !plainWatch_->Watch(kDevice,
                            [this](const HubMessage& message) { watch_.Deliver(message); })) {
      if (error->empty()) *error = "the plain watcher could not subscribe";
      return false;
    }
    return RoundTrip(std::chrono::seconds(5)) || (*error = "the NATS floor did not answer", false);
  }

  // Sends the switch command as the studio.
  bool Write(const char* command) {
    if (plainPanel_) return plainPanel_->Write(kDevice, kStudioWorkstation, kCommandSlot, command);
    return panel_->Write(kDevice, kCommandSlot, command);
  }

  // The next command, and the state tally it makes the driver send.
  const char* NextCommand(wxString* state) {
    offered_ = !offered_;
    *state = offered_ ? "1" : "0";
    return offered_ ? kOffer : kCancel;
  }

  // One command to its tally; false when it did not arrive within `timeout`.
  bool RoundTrip(Clock::duration timeout) {
    wxString expected;
    const char* command = NextCommand(&expected);
    watch_.Expect(expected);
    return Write(command) && watch_.Wait(timeout).has_value();
  }

  // The hub's (or listener's) address, or "" on the cluster.
  std::string Hub() const { return address_; }
  TallyWatch* Watch() { return &watch_; }
  // A gxp-panel writing the command as the studio, with the settings of this path.
  std::unique_ptr<ChildProcess> PanelProcess(const char* command) {
    const bool nats = path_ == kNats;
    std::vector<std::string> argv = {BuiltProgram("gxp-panel")};
    if (!nats)
      argv.insert(argv.end(), {"--hub", Hub(), "--ws", std::to_string(kStudioWorkstation)});
    argv.insert(argv.end(),
                {"write", std::to_string(kDevice), std::to_string(kCommandSlot), command});
    return std::make_unique<ChildProcess>(
        argv, nats ? station_->Settings(kStudioWorkstation) : std::map<std::string, std::string>());
  }

 private:
  class Ignore : public HubPeer {
   public:
    void Deliver(const HubMessage&) override {}
  };

  std::unique_ptr<HubLink> Link(unsigned workstation, wxString* why) {
    if (path_ != kNats) return CreateTcpLink(Hub(), why);
    NatsLinkOptions options;
    options.servers = station_->Urls();
    options.credentials = station_->Credentials(workstation);
    options.authority = station_->Authority();
    options.workstation = workstation;
    return CreateNatsLink(options, why);
  }

  // Destroyed in reverse: the links close before the driver stops, the driver before the hub.
  const Path path_;
  TestFolder config_, home_;  // the cluster's driver
  std::string address_;
  bench_rig::Processes processes_;
  std::unique_ptr<NatsStation> station_;
  std::unique_ptr<ChildProcess> varnox_;
  TallyWatch watch_;
  Ignore ignored_;
  std::unique_ptr<HubLink> watcher_;
  std::unique_ptr<HubLink> panel_;
  std::unique_ptr<ChildProcess> responder_;
  std::unique_ptr<nats_floor::PlainEnd> plainPanel_;
  std::unique_ptr<nats_floor::PlainEnd> plainWatch_;
  bool offered_ = false;  // switch 21 is on air, not offered, at power-up
};

std::unique_ptr<Rig> g_rigs[kPathCount];
std::string g_rigErrors[kPathCount];

Rig* SharedRig(benchmark::State& state, Path path) {
  std::unique_ptr<Rig>& rig = g_rigs[path];
  std::string& error = g_rigErrors[path];
  if (!rig && error.empty()) {
    // One path's processes at a time: the others' are stopped first.
    for (auto& other : g_rigs) other.reset();
    rig = std::make_unique<Rig>(path);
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

// The command is sent with a TCP link, the request `gxp-panel write` sends, so neither process
// start-up nor connecting is counted: only hub (or relay), driver and the way back. The write
// call returns on the hub's acknowledgement; the tally may arrive before or after it.
void SwitchCommandToTally(benchmark::State& state, Path path) {
  Rig* rig = SharedRig(state, path);
  if (!rig) return;
  for (auto _ : state) {
    wxString expected;
    const char* command = rig->NextCommand(&expected);
    rig->Watch()->Expect(expected);
    const Clock::time_point start = Clock::now();
    if (!rig->Write(command)) {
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

void BM_SwitchCommandToTally(benchmark::State& state) { SwitchCommandToTally(state, kHub); }
void BM_SwitchCommandToTallyHubFloor(benchmark::State& state) {
  SwitchCommandToTally(state, kHubFloor);
}
void BM_SwitchCommandToTallyListener(benchmark::State& state) {
  SwitchCommandToTally(state, kListener);
}
void BM_SwitchCommandToTallyListenerFloor(benchmark::State& state) {
  SwitchCommandToTally(state, kListenerFloor);
}
void BM_SwitchCommandToTallyNats(benchmark::State& state) { SwitchCommandToTally(state, kNats); }
void BM_SwitchCommandToTallyNatsFloor(benchmark::State& state) {
  SwitchCommandToTally(state, kNatsFloor);
}

// For reference: a whole `gxp-panel write` process, start-up, connection and hello included (on
// the cluster: TLS with the workstation's certificate).
void PanelProcessToTally(benchmark::State& state, Path path) {
  Rig* rig = SharedRig(state, path);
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

void BM_PanelProcessToTally(benchmark::State& state) { PanelProcessToTally(state, kHub); }
void BM_PanelProcessToTallyNats(benchmark::State& state) { PanelProcessToTally(state, kNats); }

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

#define SAMPLED(bench)                    \
  BENCHMARK(bench)                        \
      ->Iterations(1)                     \
      ->Repetitions(kSamples)             \
      ->ReportAggregatesOnly(true)        \
      ->ComputeStatistics("p10", P10)     \
      ->ComputeStatistics("p90", P90)     \
      ->ComputeStatistics("p99", P99)     \
      ->ComputeStatistics("peak1", Peak1) \
      ->ComputeStatistics("peak2", Peak2) \
      ->UseManualTime()                   \
      ->Unit(benchmark::kMicrosecond)

SAMPLED(BM_SwitchCommandToTally);
SAMPLED(BM_PanelProcessToTally);
SAMPLED(BM_SwitchCommandToTallyHubFloor);
SAMPLED(BM_SwitchCommandToTallyListener);
SAMPLED(BM_SwitchCommandToTallyListenerFloor);
SAMPLED(BM_SwitchCommandToTallyNats);
SAMPLED(BM_SwitchCommandToTallyNatsFloor);
SAMPLED(BM_PanelProcessToTallyNats);
SAMPLED(BM_TcpEcho);

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (floor_bench::RunFloorProcess(argc, argv, &status)) return status;
  if (nats_floor::RunNatsFloorProcess(argc, argv, &status)) return status;
  // Every process stopped, and the echo joined, while wx is still initialised.
  return RunBenchmarks(argc, argv, nullptr, [] {
    for (auto& rig : g_rigs) rig.reset();
    g_echo.reset();
  });
}
