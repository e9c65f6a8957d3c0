// Bursts, start-up and memory through real processes on loopback, each read against a floor
// measured in the same run.
//
// The driver is the headless application itself (the same HeadlessApp that `varnox --headless`
// runs), started as a child process of this program with its event loop timed: every handler
// the loop calls (queued events one by one, timers and other events the loop dispatches) and
// the largest gap between the ticks of a 1 ms timer, that is, the longest time the main thread
// stayed away from its loop. The driver prints these when sent SIGUSR1 and starts afresh.
//
// - BM_Burst/<path>: 1 000 switch commands written at once by a panel (studio 13, alternately
//   "OFFER:21`13" and "CANCEL:21`13"), to the last of their 1 000 state tallies at a watcher.
// - BM_Poll/<path>: a poll of slots 1 to 4 096 to the last answer at the polling panel.
//   Paths: Hub (gxp-hub and the driver), HubFloor (a bare relay and a driver without an engine,
//   Floor.h), Listener (panels on the driver's own listener, GXP_LISTEN), ListenerFloor (one
//   process answering itself). Counters on the driver's paths, per repetition: "max_handler_ms"
//   (the longest handler, wall time), "max_handler_cpu_ms" (the most processor time one handler
//   took: wall time on a shared machine also counts others), "over_20ms" (handlers longer than
//   20 ms), "max_away_ms" (the longest time away from the loop; an idle driver on a loaded
//   machine shows some milliseconds here too). The "max" aggregate is the worst repetition.
// - BM_FullScaleQuery/<path>: the same poll of slots 1 to 4 096 with the driver serving the
//   largest installation (FullScale.h: 199 switches, 2 000 sources, 998 workstations), through
//   gxp-hub and on the driver's own listener.
// - BM_Startup/<path>: from starting the process to the end of its initialisation (registered
//   as the device's driver) at full scale (199 switches, 2 000 sources, 998 workstations), with
//   gxp-hub and with the hub in the process (Embedded).
// - BM_FloodMemory/<path>: 100 000 commands written as fast as the connection takes them while
//   a subscriber never reads; peak memory (VmHWM) of driver and hub, bounded to 20 s.
// - BM_HubHostileMemory: gxp-hub's peak memory under hostile clients: 60 subscribers that never
//   read while tallies flow, 1 000 names of 60 000 characters, 200 000 duplicate subscriptions,
//   500 connections that never say hello (and how long until a panel gets in beside them).
//   "hwm_*" and "rss_*" after each stage, in stage order; "reader_batches" of 200 that a
//   subscriber that reads received meanwhile.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "Floor.h"
#include "FullScale.h"
#include "Processes.h"
#include "hub/HubCore.h"
#include "shell/AppStartup.h"
#include "shell/HeadlessApp.h"
#include "support/E2E.h"

namespace {

using floor_bench::Clock;
using floor_bench::RawClient;

constexpr unsigned kDevice = 12;
constexpr unsigned kCommandSlot = 2;
constexpr unsigned kStateSlot = 212;  // switch 21
constexpr unsigned kDriverWorkstation = 101;
constexpr unsigned kStudioWorkstation = 13;
constexpr unsigned kWatchWorkstation = 99;
constexpr int kBurst = 1000;
constexpr int kFlood = 100000;
constexpr auto kFloodWindow = std::chrono::seconds(20);
constexpr auto kFloodStep = std::chrono::seconds(5);
constexpr auto kWaitLimit = std::chrono::seconds(30);

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// ---------------------------------------------------------------------------------------------
// The timed driver (a child process of this program).

// This thread's processor time: what a handler cost, without the time the shared machine gave
// to other processes meanwhile.
std::chrono::nanoseconds ThreadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct LoopTimes {
  Clock::duration longest{};
  std::chrono::nanoseconds longestCpu{};
  Clock::duration away{};
  unsigned long handlers = 0;
  unsigned long over20 = 0;
  Clock::time_point lastTick{};
  int depth = 0;  // handlers called by a handler count as part of it
  int reports = 0;

  void Handled(Clock::duration took, std::chrono::nanoseconds cpu) {
    ++handlers;
    longest = std::max(longest, took);
    longestCpu = std::max(longestCpu, cpu);
    if (took > std::chrono::milliseconds(20)) ++over20;
  }
};
LoopTimes g_loop;

class TimedDriverApp : public HeadlessApp {
 public:
  bool OnInit() override {
    if (!HeadlessApp::OnInit()) return false;
    const Clock::time_point ready = Clock::now();
    if (const char* start = std::getenv("VARNOX_BENCH_T0")) {
      const Clock::time_point started{Clock::duration(std::stoll(start))};
      std::printf(
          "bench-ready us=%lld\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::microseconds>(ready - started).count()));
    } else {
      std::printf("bench-ready\n");
    }
    std::fflush(stdout);
    SetSignalHandler(SIGUSR1, [](int) {
      if (auto* app = dynamic_cast<TimedDriverApp*>(wxTheApp)) app->Report();
    });
    tick_.SetOwner(this);
    Bind(wxEVT_TIMER, [](wxTimerEvent&) {
      const Clock::time_point now = Clock::now();
      if (g_loop.lastTick != Clock::time_point{}) {
        g_loop.away = std::max(g_loop.away, now - g_loop.lastTick);
      }
      g_loop.lastTick = now;
    });
    tick_.Start(1);
    return true;
  }

  int OnExit() override {
    tick_.Stop();
    return HeadlessApp::OnExit();
  }

  // Queued events one at a time, each timed (the base class would handle them all in one go).
  void ProcessPendingEvents() override {
    for (;;) {
      wxEvtHandler* handler = nullptr;
      {
        wxCriticalSectionLocker lock(m_handlersWithPendingEventsLocker);
        if (!m_bDoPendingEventProcessing || m_handlersWithPendingEvents.IsEmpty()) break;
        handler = m_handlersWithPendingEvents[0];
      }
      const Clock::time_point start = Clock::now();
      const std::chrono::nanoseconds cpu = ThreadCpu();
      ++g_loop.depth;
      handler->ProcessPendingEvents();
      --g_loop.depth;
      g_loop.Handled(Clock::now() - start, ThreadCpu() - cpu);
    }
    HeadlessApp::ProcessPendingEvents();
  }

  // Events the loop dispatches itself (timers); those a handler sends count in that handler.
  void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor,
                        wxEvent& event) const override {
    if (g_loop.depth > 0) return HeadlessApp::CallEventHandler(handler, functor, event);
    const Clock::time_point start = Clock::now();
    const std::chrono::nanoseconds cpu = ThreadCpu();
    ++g_loop.depth;
    HeadlessApp::CallEventHandler(handler, functor, event);
    --g_loop.depth;
    g_loop.Handled(Clock::now() - start, ThreadCpu() - cpu);
  }

 private:
  void Report() {
    const auto us = [](Clock::duration duration) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    };
    std::printf(
        "bench-report %d max_handler_us=%lld max_handler_cpu_us=%lld handlers=%lu over_20ms=%lu "
        "max_away_us=%lld\n",
        ++g_loop.reports, us(g_loop.longest), us(g_loop.longestCpu), g_loop.handlers, g_loop.over20,
        us(g_loop.away));
    std::fflush(stdout);
    const int reports = g_loop.reports, depth = g_loop.depth;
    g_loop = LoopTimes();
    g_loop.reports = reports;
    g_loop.depth = depth;
    g_loop.lastTick = Clock::now();
  }

  wxTimer tick_;
};

// `BurstBench --timed-driver DEVICE`: the driver, as `varnox --headless DEVICE`.
int RunTimedDriver(char* device) {
  char name[] = "varnox";
  char headless[] = "--headless";
  char* argv[] = {name, headless, device, nullptr};
  int argc = 3;
  wxApp::SetInstance(new TimedDriverApp);
  return AppStartup::ExitStatus(wxEntry(argc, argv));
}

// ---------------------------------------------------------------------------------------------
// The benchmark's side.

// A line of /proc/PID/status in MiB ("VmHWM", "VmRSS"); 0 when the process is gone.
double MemoryMiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// The timed driver's figures since its last report.
struct DriverTimes {
  double longestMs = 0, longestCpuMs = 0, awayMs = 0;
  unsigned long over20 = 0;
};

// Counts what the panels receive, stamped on their reader threads.
class Tallies {
 public:
  // A frame for the watcher: state tallies of switch 21.
  void Watched(const HubFrame& frame, Clock::time_point now) {
    if (frame.type != HubFrame::kSlotChanged || frame.device != kDevice) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const HubMessage::Tally& tally : frame.tallies) {
      if (tally.slot == kStateSlot) {
        ++states_;
        last_ = now;
      }
    }
    changed_.notify_all();
  }
  // A frame for the polling panel: answers addressed to it.
  void Answered(const HubFrame& frame, Clock::time_point now) {
    if (frame.type != HubFrame::kSlotChanged || frame.device != kDevice ||
        frame.workstation != kStudioWorkstation) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ += static_cast<long>(frame.tallies.size());
    last_ = now;
    changed_.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    states_ = answers_ = 0;
  }
  // Waits until `count` state tallies (or answers) arrived; the time of the last, or nothing.
  std::optional<Clock::time_point> WaitStates(long count, Clock::duration timeout) {
    return WaitFor(&states_, count, timeout);
  }
  std::optional<Clock::time_point> WaitAnswers(long count, Clock::duration timeout) {
    return WaitFor(&answers_, count, timeout);
  }
  long States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  long Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::optional<Clock::time_point> WaitFor(const long* counter, long count,
                                           Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return *counter >= count; })) return std::nullopt;
    return last_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  long states_ = 0, answers_ = 0;
  Clock::time_point last_;
};

// The hub's cached text of `slot` of `device` (empty when it cannot be read within 5 s).
std::string ReadSlot(const std::string& address, unsigned device, unsigned slot) {
  std::mutex mutex;
  std::condition_variable replied;
  std::optional<std::string> text;
  RawClient reader;
  if (!reader.Open(address, kWatchWorkstation + 2, [&](const HubFrame& frame, Clock::time_point) {
        if (frame.type != HubFrame::kReply) return;
        std::lock_guard<std::mutex> lock(mutex);
        text = frame.text.utf8_string();
        replied.notify_all();
      })) {
    return std::string();
  }
  HubFrame read;
  read.type = HubFrame::kRead;
  read.device = device;
  read.slot = slot;
  reader.Send(read);
  std::unique_lock<std::mutex> lock(mutex);
  replied.wait_for(lock, std::chrono::seconds(5), [&] { return text.has_value(); });
  return text.value_or(std::string());
}

using bench_rig::kHub;
using bench_rig::kHubFloor;
using bench_rig::kListener;
using bench_rig::kListenerFloor;
using bench_rig::kPathCount;
using bench_rig::kPathNames;
using bench_rig::Path;

std::unique_ptr<ChildProcess> StartTimedDriver(const std::map<std::string, std::string>& settings) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{floor_bench::SelfProgram(), "--timed-driver",
                               std::to_string(kDevice)},
      settings);
}

// The processes of one path (bench_rig::Processes), a panel (studio 13) and a watcher (every
// tally of device 12), on the example configuration or on the largest installation.
class Rig {
 public:
  Rig(Path path, bool fullScale) : path_(path), fullScale_(fullScale) {}

  bool Start(std::string* error) {
    const auto timedDriver = [](const std::map<std::string, std::string>& settings,
                                std::string* why) {
      std::unique_ptr<ChildProcess> driver = StartTimedDriver(settings);
      if (driver->WaitForOutput("bench-ready", std::chrono::seconds(30))) return driver;
      *why = "the driver did not start: " + driver->Stderr();
      return std::unique_ptr<ChildProcess>();
    };
    if (!processes_.Start(path_, fullScale_, kDevice, kDriverWorkstation, timedDriver, error)) {
      return false;
    }
    const std::string& address = processes_.Address();
    if (!watcher_.Open(address, kWatchWorkstation,
                       [this](const HubFrame& frame, Clock::time_point now) {
                         tallies_.Watched(frame, now);
                       }) ||
        !panel_.Open(address, kStudioWorkstation,
                     [this](const HubFrame& frame, Clock::time_point now) {
                       tallies_.Answered(frame, now);
                     }) ||
        !watcher_.Send(RawClient::Subscribe(kDevice, 1, HubCore::kSlotCount)) ||
        !panel_.Send(RawClient::Subscribe(kDevice, 1, HubCore::kSlotCount))) {
      *error = "cannot connect to " + address;
      return false;
    }
    // Commands are served once the driver is TxRx (or the floor driver has registered). At
    // full scale studio 13 owns no source, so a poll's answer says so instead.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (fullScale_ ? !Answered() : !Commands(1, std::chrono::milliseconds(200))) {
      if (Clock::now() > deadline) {
        *error = "no state tally for a command";
        return false;
      }
    }
    return true;
  }

  // Whether a poll of a few slots is answered within 200 ms.
  bool Answered() {
    tallies_.Reset();
    return panel_.Send(RawClient::Poll(kDevice, 1, 10)) &&
           tallies_.WaitAnswers(1, std::chrono::milliseconds(200)).has_value();
  }

  // The next command: each changes switch 21's state, so each causes one state tally.
  HubFrame NextCommand() {
    offered_ = !offered_;
    return RawClient::Write(kDevice, kCommandSlot, offered_ ? "OFFER:21`13" : "CANCEL:21`13");
  }

  // Writes `count` commands at once; the time from writing to the last state tally.
  std::optional<Clock::duration> Commands(int count, Clock::duration timeout) {
    tallies_.Reset();
    std::vector<HubFrame> frames;
    for (int i = 0; i < count; ++i) frames.push_back(NextCommand());
    const Clock::time_point start = Clock::now();
    if (!panel_.Send(frames)) return std::nullopt;
    const auto last = tallies_.WaitStates(count, timeout);
    if (!last) return std::nullopt;
    return *last - start;
  }

  // Polls every slot; the time from writing to the last answer. The first poll learns how many
  // answers the driver gives, waiting until a second passes without one.
  std::optional<Clock::duration> PollAll(std::string* error) {
    if (answers_ == 0) {
      tallies_.Reset();
      panel_.Send(RawClient::Poll(kDevice, 1, floor_bench::kLastSlot));
      long seen = -1;
      while (tallies_.Answers() != seen) {
        seen = tallies_.Answers();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      answers_ = seen;
      if (answers_ == 0) {
        *error = "the poll was not answered";
        return std::nullopt;
      }
    }
    tallies_.Reset();
    const Clock::time_point start = Clock::now();
    if (!panel_.Send(RawClient::Poll(kDevice, 1, floor_bench::kLastSlot))) return std::nullopt;
    const auto last = tallies_.WaitAnswers(answers_, kWaitLimit);
    if (!last) {
      *error = "only " + std::to_string(tallies_.Answers()) + " of " + std::to_string(answers_) +
               " answers arrived";
      return std::nullopt;
    }
    return *last - start;
  }

  // The timed driver's figures since the last call (nothing on the floor's paths).
  bool Times(DriverTimes* times) {
    ChildProcess* driver = processes_.Driver();
    if (!driver) return false;
    const std::string tag = "bench-report " + std::to_string(++reports_) + " ";
    driver->Signal(SIGUSR1);
    if (!driver->WaitForOutput(tag, std::chrono::seconds(20))) return false;
    const std::string out = driver->Stdout();
    long long longest = 0, cpu = 0, away = 0;
    unsigned long handlers = 0;
    std::sscanf(out.c_str() + out.find(tag),
                "bench-report %*d max_handler_us=%lld max_handler_cpu_us=%lld handlers=%lu "
                "over_20ms=%lu max_away_us=%lld",
                &longest, &cpu, &handlers, &times->over20, &away);
    times->longestMs = static_cast<double>(longest) / 1000;
    times->longestCpuMs = static_cast<double>(cpu) / 1000;
    times->awayMs = static_cast<double>(away) / 1000;
    return true;
  }

  const std::string& Address() const { return processes_.Address(); }
  pid_t DriverPid() const { return processes_.Driver() ? processes_.Driver()->Pid() : -1; }
  std::string DriverOutput() const {
    return processes_.Driver() ? processes_.Driver()->Stdout() : std::string();
  }
  pid_t HubPid() const { return processes_.Hub() ? processes_.Hub()->Process().Pid() : -1; }
  Tallies& Counts() { return tallies_; }

 private:
  // Destroyed in reverse: the clients close before the driver stops, the driver before the hub.
  const Path path_;
  const bool fullScale_;
  bench_rig::Processes processes_;
  Tallies tallies_;
  RawClient watcher_, panel_;
  bool offered_ = false;  // switch 21 is on air, not offered, at power-up
  long answers_ = 0;
  int reports_ = 0;
};

std::unique_ptr<Rig> g_rig;
Path g_rigPath = kPathCount;
bool g_rigFullScale = false;

// The path's processes, fresh when `fresh` or when another path or scale ran last.
Rig* SharedRig(benchmark::State& state, Path path, bool fresh = false, bool fullScale = false) {
  static std::string errors[2][kPathCount];
  std::string& error = errors[fullScale][path];
  if (g_rig && (g_rigPath != path || g_rigFullScale != fullScale || fresh)) g_rig.reset();
  if (!g_rig && error.empty()) {
    g_rig = std::make_unique<Rig>(path, fullScale);
    g_rigPath = path;
    g_rigFullScale = fullScale;
    if (!g_rig->Start(&error)) g_rig.reset();
  }
  if (!g_rig) state.SkipWithError(error.c_str());
  return g_rig.get();
}

// Adds the driver's loop figures of one iteration to the run's.
struct LoopFigures {
  DriverTimes worst;
  bool any = false;
  void Add(Rig* rig) {
    DriverTimes times;
    if (!rig->Times(&times)) return;
    any = true;
    worst.longestMs = std::max(worst.longestMs, times.longestMs);
    worst.longestCpuMs = std::max(worst.longestCpuMs, times.longestCpuMs);
    worst.awayMs = std::max(worst.awayMs, times.awayMs);
    worst.over20 += times.over20;
  }
  void Report(benchmark::State& state) const {
    if (!any) return;
    state.counters["max_handler_ms"] = worst.longestMs;
    state.counters["max_handler_cpu_ms"] = worst.longestCpuMs;
    state.counters["over_20ms"] = static_cast<double>(worst.over20);
    state.counters["max_away_ms"] = worst.awayMs;
  }
};

void BM_Burst(benchmark::State& state, Path path) {
  Rig* rig = SharedRig(state, path);
  if (!rig) return;
  LoopFigures loop;
  DriverTimes ignored;
  rig->Times(&ignored);
  for (auto _ : state) {
    const auto took = rig->Commands(kBurst, kWaitLimit);
    if (!took) {
      state.SkipWithError(
          ("only " + std::to_string(rig->Counts().States()) + " state tallies arrived").c_str());
      break;
    }
    state.SetIterationTime(Seconds(*took));
    loop.Add(rig);
  }
  loop.Report(state);
}

void Poll(benchmark::State& state, Path path, bool fullScale) {
  Rig* rig = SharedRig(state, path, false, fullScale);
  if (!rig) return;
  LoopFigures loop;
  DriverTimes ignored;
  std::string error;
  for (auto _ : state) {
    rig->Times(&ignored);
    const auto took = rig->PollAll(&error);
    if (!took) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(Seconds(*took));
    loop.Add(rig);
  }
  loop.Report(state);
}

void BM_Poll(benchmark::State& state, Path path) { Poll(state, path, false); }
void BM_FullScaleQuery(benchmark::State& state, Path path) { Poll(state, path, true); }

// ---------------------------------------------------------------------------------------------
// Start-up at full scale.

void BM_Startup(benchmark::State& state, bool embedded) {
  g_rig.reset();
  TestFolder config, home;
  std::string error;
  bench_rig::WriteConfiguration(config, true, &error);
  std::unique_ptr<ChildProcess> hub;
  std::map<std::string, std::string> settings =
      bench_rig::DriverSettings(home, config, kDriverWorkstation);
  if (!embedded) {
    hub = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuiltProgram("gxp-hub"), "--listen", "127.0.0.1:0",
                                 "--config-path", config.Path().ToStdString()});
    std::string out;
    if (!hub->WaitForOutput("gxp-hub listening on ")) {
      state.SkipWithError("gxp-hub did not start");
      return;
    }
    out = hub->Stdout();
    const auto at = out.find("listening on ") + std::strlen("listening on ");
    settings["GXP_HUB"] = out.substr(at, out.find_first_of(" \n", at) - at);
  }
  for (auto _ : state) {
    settings["VARNOX_BENCH_T0"] = std::to_string(Clock::now().time_since_epoch().count());
    std::unique_ptr<ChildProcess> driver = StartTimedDriver(settings);
    if (!driver->WaitForOutput("bench-ready us=", kWaitLimit)) {
      state.SkipWithError(("the driver did not start: " + driver->Stderr()).c_str());
      break;
    }
    const std::string out = driver->Stdout();
    const long long us = std::stoll(out.substr(out.find("bench-ready us=") + 15));
    state.SetIterationTime(static_cast<double>(us) / 1e6);
    driver->Signal(SIGTERM);
    driver->Wait(std::chrono::seconds(20));
  }
}

// ---------------------------------------------------------------------------------------------
// Memory.

// The flood: a panel writes 100 000 commands as fast as its connection takes them (it reads its
// replies), a subscriber subscribes and never reads, the rig's watcher reads. Stops after
// kFloodWindow or once every state tally arrived.
void BM_FloodMemory(benchmark::State& state, Path path) {
  Rig* rig = SharedRig(state, path, true);
  if (!rig) return;
  const double driverBefore = MemoryMiB(rig->DriverPid(), "VmRSS");
  const double hubBefore = MemoryMiB(rig->HubPid(), "VmRSS");
  for (auto _ : state) {
    RawClient silent, flooder;
    if (!silent.Open(rig->Address(), kWatchWorkstation + 1, nullptr, false) ||
        !silent.Send(RawClient::Subscribe(kDevice, 1, HubCore::kSlotCount)) ||
        !flooder.Open(rig->Address(), kStudioWorkstation,
                      [](const HubFrame&, Clock::time_point) {})) {
      state.SkipWithError("cannot connect");
      break;
    }
    rig->Counts().Reset();
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
      for (int chunk = 0; chunk < kFlood / 1000 && !stop; ++chunk) {
        std::vector<HubFrame> frames;
        for (int i = 0; i < 1000; ++i) frames.push_back(rig->NextCommand());
        if (!flooder.Send(frames)) break;
        sent += 1000;
      }
    });
    // The driver's size every 5 s shows whether it levels off or keeps growing.
    for (int step = 1; step <= kFloodWindow / kFloodStep; ++step) {
      if (rig->Counts().WaitStates(kFlood, start + step * kFloodStep - Clock::now())) break;
      state.counters["driver_rss_at_" + std::to_string(step * 5) + "s_mb"] =
          MemoryMiB(rig->DriverPid(), "VmRSS");
    }
    const double seconds = Seconds(Clock::now() - start);
    state.SetIterationTime(seconds);
    state.counters["driver_hwm_mb"] = MemoryMiB(rig->DriverPid(), "VmHWM");
    state.counters["driver_rss_mb"] = MemoryMiB(rig->DriverPid(), "VmRSS");
    state.counters["driver_rss_before_mb"] = driverBefore;
    if (path == kHub) {
      state.counters["hub_hwm_mb"] = MemoryMiB(rig->HubPid(), "VmHWM");
      state.counters["hub_rss_mb"] = MemoryMiB(rig->HubPid(), "VmRSS");
      state.counters["hub_rss_before_mb"] = hubBefore;
    }
    state.counters["sent"] = sent.load();
    // Whether the hub still lists the driver as the device's TxRx (it answers commands).
    const std::string states = ReadSlot(rig->Address(), HubCore::kInternalDevice, kDevice);
    state.counters["driver_txrx_at_end"] =
        states.find(std::to_string(kDriverWorkstation) + "T") != std::string::npos ? 1 : 0;
    state.counters["driver_went_rxonly"] =
        rig->DriverOutput().find("Going RxOnly") != std::string::npos ? 1 : 0;
    state.counters["tallies"] = static_cast<double>(rig->Counts().States());
    stop = true;
    flooder.Close();  // a writer the hub pushes back is released
    writer.join();
    silent.Close();
  }
  // The driver may still be working through the flood: the next benchmark starts afresh.
  g_rig.reset();
}

void BM_HubHostileMemory(benchmark::State& state) {
  g_rig.reset();
  for (auto _ : state) {
    E2EHub hub;
    if (hub.Address().empty()) {
      state.SkipWithError("gxp-hub did not start");
      break;
    }
    const pid_t pid = hub.Process().Pid();
    Clock::time_point stageStart = Clock::now();
    const auto record = [&](const char* stage) {
      state.counters[std::string("hwm_") + stage + "_mb"] = MemoryMiB(pid, "VmHWM");
      state.counters[std::string("rss_") + stage + "_mb"] = MemoryMiB(pid, "VmRSS");
      state.counters[std::string("s_") + stage] = Seconds(Clock::now() - stageStart);
      stageStart = Clock::now();
    };
    record("0_start");
    const Clock::time_point start = Clock::now();

    // 60 subscribers that never read while a driver publishes 200 batches of 32 KiB; one
    // subscriber reads and must get them all.
    {
      RawClient driver, reader;
      std::vector<std::unique_ptr<RawClient>> silent;
      HubFrame registration;
      registration.type = HubFrame::kRegisterDevice;
      registration.device = kDevice;
      std::atomic<long> received{0};
      bool ok = driver.Open(hub.Address(), kDriverWorkstation,
                            [](const HubFrame&, Clock::time_point) {}) &&
                driver.Send(registration) &&
                reader.Open(hub.Address(), kWatchWorkstation,
                            [&](const HubFrame& frame, Clock::time_point) {
                              if (frame.type == HubFrame::kSlotChanged) ++received;
                            }) &&
                reader.Send(RawClient::Subscribe(kDevice, 1, HubCore::kSlotCount));
      for (int i = 0; ok && i < 60; ++i) {
        silent.push_back(std::make_unique<RawClient>());
        ok = silent.back()->Open(hub.Address(), 200 + i, nullptr, false) &&
             silent.back()->Send(RawClient::Subscribe(kDevice, 1, HubCore::kSlotCount));
      }
      if (!ok) {
        state.SkipWithError("cannot connect the subscribers");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      HubFrame batch;
      batch.type = HubFrame::kTallyBatch;
      batch.device = kDevice;
      for (unsigned slot = 11; slot <= 110; ++slot)
        batch.tallies.push_back({slot, std::string(320, 'x')});
      constexpr int kBatches = 200;
      for (int i = 0; i < kBatches; ++i) driver.Send(batch);
      WaitUntil([&] { return received >= kBatches; }, std::chrono::seconds(10));
      state.counters["reader_batches"] = static_cast<double>(received);
      record("1_silent_subscribers");
    }

    // 1 000 names of 60 000 characters, on a device without a driver.
    {
      RawClient namer;
      std::atomic<long> replies{0};
      namer.Open(hub.Address(), 14, [&](const HubFrame& frame, Clock::time_point) {
        if (frame.type == HubFrame::kReply) ++replies;
      });
      for (unsigned index = 1; index <= 1000; ++index) {
        HubFrame name;
        name.type = HubFrame::kDatabaseSetName;
        name.device = 500;
        name.database = 1;
        name.index = index;
        name.text = wxString('n', 60000);
        namer.Send(name);
      }
      WaitUntil([&] { return replies >= 1000; }, std::chrono::seconds(10));
      record("2_long_names");
    }

    // 200 000 subscriptions of the same range.
    {
      RawClient subscriber;
      std::atomic<long> replies{0};
      subscriber.Open(hub.Address(), 15, [&](const HubFrame& frame, Clock::time_point) {
        if (frame.type == HubFrame::kReply) ++replies;
      });
      for (int chunk = 0; chunk < 200; ++chunk) {
        subscriber.Send(std::vector<HubFrame>(1000, RawClient::Subscribe(kDevice, 1, 4096)));
      }
      WaitUntil([&] { return replies >= 200000; }, std::chrono::seconds(10));
      record("3_subscriptions");
    }

    // 500 connections that never say hello; then whether a panel still gets in.
    {
      asio::io_context io;
      std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
      const auto colon = hub.Address().rfind(':');
      const asio::ip::tcp::endpoint endpoint(
          asio::ip::make_address(hub.Address().substr(0, colon)),
          static_cast<unsigned short>(std::stoul(hub.Address().substr(colon + 1))));
      for (int i = 0; i < 500; ++i) {
        sockets.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        asio::error_code ec;
        sockets.back()->connect(endpoint, ec);
      }
      const Clock::time_point opened = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      record("4_half_open");
      // How long until a panel gets in while they hold on (the hub drops a connection that has
      // not said hello after a few seconds).
      bool in = false;
      while (!in && Clock::now() - opened < std::chrono::seconds(20)) {
        RawClient panel;
        in = panel.Open(hub.Address(), 16, [](const HubFrame&, Clock::time_point) {});
        if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      state.counters["panel_in_after_s"] = in ? Seconds(Clock::now() - opened) : -1;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
}

double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Ten repetitions, each one sample of manual time, with the worst beside the median.
benchmark::internal::Benchmark* TenSamples(benchmark::internal::Benchmark* bench) {
  return bench->Iterations(1)
      ->Repetitions(10)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("max", Largest)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Registered in this order, so each figure is read against its floor measured just before or
// after it.
void Register() {
  for (const auto& [name, bench] :
       {std::make_pair("BM_Burst/", BM_Burst), std::make_pair("BM_Poll/", BM_Poll)}) {
    for (int each = 0; each < kPathCount; ++each) {
      const Path path = static_cast<Path>(each);
      TenSamples(benchmark::RegisterBenchmark((name + std::string(kPathNames[path])).c_str(), bench,
                                              path));
    }
  }
  for (const Path path : {kHub, kListener}) {
    TenSamples(benchmark::RegisterBenchmark(
        (std::string("BM_FullScaleQuery/") + kPathNames[path]).c_str(), BM_FullScaleQuery, path));
  }
  for (const bool embedded : {false, true}) {
    benchmark::RegisterBenchmark(embedded ? "BM_Startup/Embedded" : "BM_Startup/Hub", BM_Startup,
                                 embedded)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Path path : {kHub, kListener}) {
    benchmark::RegisterBenchmark((std::string("BM_FloodMemory/") + kPathNames[path]).c_str(),
                                 BM_FloodMemory, path)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_HubHostileMemory", BM_HubHostileMemory)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (floor_bench::RunFloorProcess(argc, argv, &status)) return status;
  if (argc == 3 && std::strcmp(argv[1], "--timed-driver") == 0) return RunTimedDriver(argv[2]);
  // Every process stopped while wx is still initialised.
  return RunBenchmarks(argc, argv, Register, [] { g_rig.reset(); });
}
