// A route request to the route-made event it causes, on an Ember+ matrix of an independent
// provider (node-emberplus on loopback, started here) beside a simulated router of the hub in
// this process, measured in the same run.
//
// Each sample asks for the other of two sources on destination 1 through ksRouter::Switch and
// stops the clock when the view's handler gets the route-made event for it on this (the main)
// thread, so the way back through the event queue is counted. Each sample is one repetition
// with manual time; the aggregates give the median and the 99th percentile.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "client/HubClient.h"
#include "emberplus/EmberRouterBackend.h"
#include "hub/HubCore.h"
#include "hub/HubLink.h"
#include "services/ksRouter.h"
#include "support/ChildProcess.h"
#include "support/TestFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 1000;
constexpr auto kTimeout = std::chrono::seconds(5);

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Nearest rank: the smallest sample that at least 99 % of the samples do not exceed.
double P99(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

std::string Node() {
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    const std::string program = folder + "/node";
    if (!folder.empty() && access(program.c_str(), X_OK) == 0) return program;
  }
  return std::string();
}

// A router's view: stamps the route-made event it waits for.
class View : public wxEvtHandler {
 public:
  View() { Bind(wxEVT_ROUTER_ROUTEMADE, &View::OnRouteMade, this); }
  void Expect(unsigned source) {
    expected_ = source;
    arrival_.reset();
  }
  // Handles the main thread's events until the awaited route is made.
  std::optional<Clock::time_point> Wait() {
    const Clock::time_point end = Clock::now() + kTimeout;
    while (!arrival_ && Clock::now() < end) {
      wxTheApp->ProcessPendingEvents();
      if (!arrival_) std::this_thread::yield();
    }
    return arrival_;
  }

 private:
  void OnRouteMade(ksRouterEvent& event) {
    const ksDestinationPackage* destination = event.GetDestinationPackage();
    if (!arrival_ && destination && destination->GetIndex() == 1 && destination->GetSource() &&
        destination->GetSource()->GetIndex() == expected_) {
      arrival_ = Clock::now();
    }
  }

  unsigned expected_ = 0;
  std::optional<Clock::time_point> arrival_;
};

// The provider, the hub and both routers, set up once.
class Rig {
 public:
  bool Start(std::string* error) {
    const std::string node = Node();
    const std::string folder = std::string(VARNOX_SOURCE_DIR) + "/tests/e2e/emberplus";
    if (node.empty() || !wxFileExists(folder + "/node_modules/node-emberplus/package.json")) {
      *error = "the provider needs Node.js and `npm ci` in " + folder;
      return false;
    }
    const std::string port = std::to_string(FreePort());
    files_.Write("layout.json",
                 R"({"matrices": [{"identifier": "bench", "targets": ["OUT 1", "OUT 2"],)"
                 R"( "sources": ["IN 1", "IN 2"], "connections": {"0": [0]}}]})");
    provider_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{node, folder + "/provider.js", "--port", port, "--layout",
                                 files_.File("layout.json").ToStdString()});
    if (!provider_->WaitForOutput("LISTENING " + port)) {
      *error = "the provider did not start: " + provider_->Stderr();
      return false;
    }

    Installation installation;
    RouterDefinition simulated;
    simulated.name = "SIM";
    simulated.sources = simulated.destinations = 2;
    simulated.routing[1] = 1;
    installation.routers["SIM"] = simulated;
    RouterDefinition ember;
    ember.name = "EMBER";
    ember.protocol = "emberplus";
    ember.host = "127.0.0.1";
    ember.port = static_cast<unsigned>(std::stoul(port));
    ember.matrix = "varnox-test/router/bench";
    installation.routers["EMBER"] = ember;

    auto hub = std::make_unique<HubCore>(installation);
    auto link = std::make_unique<LocalLink>(hub.get());
    client_ = std::make_unique<HubClient>(ClientSettings(), std::move(link), std::move(hub));
    client_->Connect(true, nullptr, 0, false);
    // Only a TxRx driver moves the hub's routers: drive a device of our own.
    if (client_->RegisterDevice(&view_, 1, true) != 0) {
      *error = "cannot register as the driver of device 1";
      return false;
    }
    ksRouterManager::Get()->SetInstallation(installation);
    ksRouterManager::Get()->SetBackend(client_.get());
    EmberRouterBackend::Register();
    for (const char* name : {"SIM", "EMBER"}) {
      ksRouter* router = ksRouterManager::Get()->LoadRouterAndDependencies(name, true);
      router->AddView(&view_);
    }
    // The matrix is read once destination 1 reports its source.
    view_.Expect(1);
    Router("EMBER")->PollRoutings(1, 1);
    if (!view_.Wait()) {
      *error = "the matrix was not read";
      return false;
    }
    return true;
  }

  ~Rig() {
    ksRouterManager::Get()->Reset();  // the Ember+ consumer stops here
    ksRouterManager::Get()->SetBackend(nullptr);
  }

  ksRouter* Router(const char* name) {
    return ksRouterManager::Get()->LoadRouterAndDependencies(name, true);
  }
  View& GetView() { return view_; }

 private:
  TestFolder files_;
  std::unique_ptr<ChildProcess> provider_;
  std::unique_ptr<HubClient> client_;
  View view_;
};

std::unique_ptr<Rig> g_rig;
std::string g_rigError;

Rig* SharedRig(benchmark::State& state) {
  if (!g_rig && g_rigError.empty()) {
    g_rig = std::make_unique<Rig>();
    if (!g_rig->Start(&g_rigError)) g_rig.reset();
  }
  if (!g_rig) state.SkipWithError(g_rigError.c_str());
  return g_rig.get();
}

void RouteToRouteMade(benchmark::State& state, const char* name) {
  Rig* rig = SharedRig(state);
  if (!rig) return;
  ksRouter* router = rig->Router(name);
  static unsigned source = 1;
  // One lost event fails the remaining samples at once rather than after each one's time-out.
  static std::set<std::string> failed;
  if (failed.count(name)) {
    state.SkipWithError("an earlier sample got no route-made event");
    return;
  }
  for (auto _ : state) {
    source = source == 1 ? 2 : 1;
    rig->GetView().Expect(source);
    const Clock::time_point start = Clock::now();
    router->Switch(source, 1);
    const std::optional<Clock::time_point> arrival = rig->GetView().Wait();
    if (!arrival) {
      failed.insert(name);
      state.SkipWithError("no route-made event arrived");
      break;
    }
    state.SetIterationTime(Seconds(*arrival - start));
  }
}

void BM_EmberPlusRouteToRouteMade(benchmark::State& state) { RouteToRouteMade(state, "EMBER"); }
void BM_SimulatedRouteToRouteMade(benchmark::State& state) { RouteToRouteMade(state, "SIM"); }

#define SAMPLED(bench)                \
  BENCHMARK(bench)                    \
      ->Iterations(1)                 \
      ->Repetitions(kSamples)         \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("p99", P99) \
      ->UseManualTime()               \
      ->Unit(benchmark::kMicrosecond)

SAMPLED(BM_EmberPlusRouteToRouteMade);
SAMPLED(BM_SimulatedRouteToRouteMade);

}  // namespace

int main(int argc, char** argv) {
  // The provider stopped and the consumer joined while wx is still initialised.
  return RunBenchmarks(argc, argv, nullptr, [] { g_rig.reset(); });
}
