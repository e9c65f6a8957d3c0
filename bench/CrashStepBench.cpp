// A crash at full scale keeps the event loop responsive: each step of a crash switches one whole
// network and must stay well within the 20 ms any handler may hold the main thread.
//
// The installation is the largest the driver serves: 199 switches (two levels each, on two
// routers), 2 000 sources, 998 workstations, nine regions. Switch k sits on destinations 2k-1
// and 2k; the switches are spread over `networks` networks of platforms of ten. The driver side
// is real: an in-process hub, the hub client registered as the device's TxRx driver (tallies and
// route requests go through it), the log book taking the tagged lines, the region monitor and
// the crash scheduler.
//
// - BM_EngineCrashOneSwitch: the floor, the network manager's crash of one switch.
// - BM_CrashStep/N: the step that crashes the largest network (199 / N switches, rounded up),
//   with the recall already sent. "queued_ms" is the work the step left queued (its log lines
//   and the routers' answers), handled afterwards as events of their own.
// - BM_FullCrash/N: a whole crash of every network, one step per network as the step timer
//   runs them; "steps" per crash (the last one ends the crash).
// Over every step: "max_step_ms" and "p99_step_ms" of wall time, and "max_step_cpu_ms", the
// longest in this thread's processor time (wall time on a shared machine also counts others).
#include <benchmark/benchmark.h>
#include <time.h>
#include <wx/app.h>
#include <wx/sstream.h>
#include <wx/timer.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchMain.h"
#include "FullScale.h"
#include "base/ksLog.h"
#include "client/HubClient.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "crash/CrashScheduler.h"
#include "engine/Network.h"
#include "engine/NetworkManager.h"
#include "engine/Platform.h"
#include "hub/HubCore.h"
#include "load/NetworkLoader.h"
#include "log/LogBook.h"
#include "regions/RegionMonitor.h"
#include "services/Installation.h"
#include "services/ksRouter.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

using full_scale::kDevice;
using full_scale::kMaster;
using full_scale::kSwitches;

double Milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// This thread's processor time in milliseconds: what a step costs, without the time the
// (shared) machine gave to others meanwhile.
double ThreadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Nearest rank.
double P99(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(samples.size())));
  return samples[std::max<size_t>(rank, 1) - 1];
}

// The steps of a run: wall time and processor time of each.
struct StepTimes {
  std::vector<double> wall, cpu;
  void Report(benchmark::State& state) const {
    state.counters["max_step_ms"] = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
    state.counters["p99_step_ms"] = P99(wall);
    state.counters["max_step_cpu_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
  }
};

// The driver's own handler: log events become lines of the log book, route-made events reach
// the network manager.
class DriverHandler : public wxEvtHandler {
 public:
  explicit DriverHandler(LogBook* log) {
    Bind(wxEVT_KSLOG, [log](ksLogEvent& event) {
      log->AddLog("%s:  %s", event.GetDevice(), event.GetMessage());
    });
    Bind(wxEVT_ROUTER_ROUTEMADE,
         [](ksRouterEvent& event) { NetworkManager::Get()->OnRouteMade(event); });
  }
};

class FullScale {
 public:
  explicit FullScale(unsigned networks) : log_(nullptr, "/tmp", "varnox-bench", kDevice) {
    log_.SetMaxLines(1000);
    ksLog::Get()->SetTarget(&handler_);

    const Installation installation = full_scale::Site();
    hub_ = std::make_unique<HubCore>(installation);
    ClientSettings settings;
    settings.workstation = 101;
    client_ = std::make_unique<HubClient>(settings, std::make_unique<LocalLink>(hub_.get()));
    client_->Connect(true, nullptr, 0, false);
    SetClient(client_.get());
    ksRouterManager::Get()->Reset();
    ksRouterManager::Get()->SetInstallation(installation);
    ksRouterManager::Get()->SetBackend(client_.get());
    ksWorkstations::Get()->SetInstallation(installation);
    ksWorkstations::Get()->LoadWorkstations();
    client_->RegisterDevice(&handler_, kDevice, true);

    TypeRegistry::ResetForTests();
    NetworkManager::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
    NetworkManager::Get()->Init(kDevice, true);
    wxStringInputStream stream(full_scale::Configuration(networks));
    if (!document_.Load(stream)) return;
    const wxXmlNode& root = *document_.GetRoot();
    TypeRegistry::Get()->Load(*ConfigXml::FindChild(root, "configuration"));
    NetworkLoader::LoadNetworks(*ConfigXml::FindChild(root, "networks"), NetworkManager::Get());
    SourceList::Get()->LoadSources(*ConfigXml::FindChild(root, "sources"), kDevice, &log_);
    WorkstationList::Get()->Load(*ConfigXml::FindChild(root, "workstations"));
    NetworkLoader::LoadCrashPlatform(*ConfigXml::FindChild(root, "crash_platform"),
                                     NetworkManager::Get());
    ksRouterManager* routers = ksRouterManager::Get();
    for (auto router = routers->GetRouterBegin(); router != routers->GetRouterEnd(); ++router) {
      router->second->AddView(&handler_);
    }

    regions_ = std::make_unique<RegionMonitor>(kDevice, client_.get(), &responseTimer_);
    regions_->LoadRegions(*ConfigXml::FindChild(root, "regions_crash"));
    CrashScheduler::Timers timers;
    timers.enable = &enableTimer_;
    timers.step = &stepTimer_;
    timers.recallResend = &resendTimer_;
    timers.release = &releaseTimer_;
    crash_ = std::make_unique<CrashScheduler>(kDevice, client_.get(), &log_, regions_.get(),
                                              nullptr, timers, [] { return 3900u; });
    Settle();
  }
  ~FullScale() {
    for (wxTimer* timer :
         {&enableTimer_, &stepTimer_, &resendTimer_, &releaseTimer_, &responseTimer_}) {
      timer->Stop();
    }
    crash_.reset();
    regions_.reset();
    NetworkManager::ResetForTests();
    TypeRegistry::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
    ksLog::Get()->SetTarget(nullptr);
    ksRouterManager::Get()->SetBackend(nullptr);
    ksRouterManager::Get()->Reset();
    SetClient(nullptr);
  }

  bool Ready() const { return crash_ && NetworkManager::Get()->GetSwitches().size() == kSwitches; }
  unsigned LargestNetworkSize() const {
    size_t largest = 0;
    for (const auto& [id, network] : NetworkManager::Get()->GetNetworks()) {
      size_t size = 0;
      for (const auto& [position, platform] : network->GetPlatforms()) {
        size += platform->GetSwitches().size();
      }
      largest = std::max(largest, size);
    }
    return static_cast<unsigned>(largest);
  }

  // Handles what earlier work queued: log events, the hub's answers. Returns its time.
  double Settle() {
    const auto start = SteadyClock::now();
    for (int round = 0; round < 100 && wxTheApp->HasPendingEvents(); ++round) {
      wxTheApp->ProcessPendingEvents();
    }
    return Milliseconds(SteadyClock::now() - start);
  }
  // ENABLE and CRASH:NOW for `networks`; the recall goes out and the first step waits.
  void Arm(const wxString& networks) {
    crash_->OnCrashCommand("ENABLE", kMaster);
    crash_->OnCrashCommand("CRASH:NOW:" + networks, kMaster);
  }
  // The step timer fires: one step, timed (wall milliseconds; also added to `times`).
  double Step(StepTimes* times = nullptr) {
    stepTimer_.Stop();
    const double cpu = ThreadMilliseconds();
    const auto start = SteadyClock::now();
    crash_->OnCrashStep();
    const double wall = Milliseconds(SteadyClock::now() - start);
    if (times) {
      times->wall.push_back(wall);
      times->cpu.push_back(ThreadMilliseconds() - cpu);
    }
    return wall;
  }
  bool Stepping() const { return stepTimer_.IsRunning(); }
  void Finish() {
    while (Stepping()) Step();
    Settle();
  }

 private:
  LogBook log_;
  DriverHandler handler_{&log_};
  wxXmlDocument document_;
  std::unique_ptr<HubCore> hub_;
  std::unique_ptr<HubClient> client_;
  wxEvtHandler timerOwner_;
  wxTimer enableTimer_{&timerOwner_}, stepTimer_{&timerOwner_}, resendTimer_{&timerOwner_},
      releaseTimer_{&timerOwner_}, responseTimer_{&timerOwner_};
  std::unique_ptr<RegionMonitor> regions_;
  std::unique_ptr<CrashScheduler> crash_;
};

void BM_EngineCrashOneSwitch(benchmark::State& state) {
  FullScale scale(1);
  if (!scale.Ready()) return state.SkipWithError("the installation did not load");
  unsigned number = 0;
  for (auto _ : state) {
    NetworkManager::Get()->Crash(number % kSwitches + 1, kMaster);
    ++number;
    if (number % kSwitches == 0) {
      state.PauseTiming();
      scale.Settle();
      state.ResumeTiming();
    }
  }
  state.counters["switches"] = kSwitches;
}

void BM_CrashStep(benchmark::State& state) {
  const unsigned networks = static_cast<unsigned>(state.range(0));
  FullScale scale(networks);
  if (!scale.Ready()) return state.SkipWithError("the installation did not load");
  StepTimes times;
  double queued = 0;
  for (auto _ : state) {
    scale.Arm("1");
    scale.Settle();
    state.SetIterationTime(scale.Step(&times) / 1000);
    queued += scale.Settle();
    scale.Finish();
  }
  state.counters["switches_per_step"] = scale.LargestNetworkSize();
  times.Report(state);
  state.counters["queued_ms"] = benchmark::Counter(queued, benchmark::Counter::kAvgIterations);
}

void BM_FullCrash(benchmark::State& state) {
  const unsigned networks = static_cast<unsigned>(state.range(0));
  FullScale scale(networks);
  if (!scale.Ready()) return state.SkipWithError("the installation did not load");
  wxString all;
  for (unsigned network = 1; network <= networks; ++network) {
    all += wxString::Format(network == 1 ? "%u" : ",%u", network);
  }
  StepTimes times;
  unsigned steps = 0;
  for (auto _ : state) {
    scale.Arm(all);
    scale.Settle();
    double total = 0;
    steps = 0;
    while (scale.Stepping()) {
      total += scale.Step(&times);
      ++steps;
      scale.Settle();  // between steps the loop handles what each step queued
    }
    state.SetIterationTime(total / 1000);
  }
  state.counters["steps"] = steps;
  times.Report(state);
}

BENCHMARK(BM_EngineCrashOneSwitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrashStep)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCrash)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
