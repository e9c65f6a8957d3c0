// What idle drivers cost a machine: N `varnox --headless 12` instances on one gxp-hub with no
// command for them, read against N floor drivers (Floor.h) on the same hub in the same run,
// processes that only wait for their next event (the hub's pings among them). And the same over
// a NATS cluster (BM_IdleNatsDrivers): idle drivers of one device beside floors that only hear
// what a driver hears and send a driver's heartbeats (NatsFloor.h).
//
// For each group the counters give the CPU time per driver as a percentage of one core
// (scheduler run time of every thread, /proc/PID/task/TID/schedstat) and the wake-ups per driver
// per second (voluntary context switches). The hub's (or the cluster's) own share is given beside
// them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <wx/filefn.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "Floor.h"
#include "NatsFloor.h"
#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/NatsStation.h"
#include "support/TestFolder.h"

namespace {

constexpr unsigned kDevice = 12;
constexpr unsigned kFirstWorkstation = 101;
constexpr unsigned kFirstFloorDevice = 40;  // a device of its own for each floor driver
constexpr unsigned kFirstFloorWorkstation = 201;  // the NATS floors' own certificates
constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kMeasure = std::chrono::seconds(20);

struct Usage {
  double cpuNs = 0;
  double wakeups = 0;
};

// Every thread of `pid`: run time and voluntary switches so far.
Usage UsageOf(pid_t pid) {
  Usage usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return usage;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) usage.cpuNs += ns;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        usage.wakeups += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  closedir(dir);
  return usage;
}

Usage Sum(const std::vector<pid_t>& pids) {
  Usage total;
  for (pid_t pid : pids) {
    const Usage usage = UsageOf(pid);
    total.cpuNs += usage.cpuNs;
    total.wakeups += usage.wakeups;
  }
  return total;
}

// Settles, then measures the drivers, their floors and the servers they share for kMeasure.
void Measure(benchmark::State& state, const std::vector<pid_t>& ourPids,
             const std::vector<pid_t>& floorPids, const std::vector<pid_t>& serverPids,
             const char* serverCounter) {
  std::this_thread::sleep_for(kSettle);
  Usage ourStart, floorStart, serverStart, ourEnd, floorEnd, serverEnd;
  double seconds = 0;
  for (auto _ : state) {
    ourStart = Sum(ourPids);
    floorStart = Sum(floorPids);
    serverStart = Sum(serverPids);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    ourEnd = Sum(ourPids);
    floorEnd = Sum(floorPids);
    serverEnd = Sum(serverPids);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  const double perDriver = static_cast<double>(ourPids.size()) * seconds;
  const double perFloor = static_cast<double>(floorPids.size()) * seconds;
  // Percent of one core: nanoseconds per second / 1e7.
  state.counters["driver_cpu_pct"] = (ourEnd.cpuNs - ourStart.cpuNs) / perDriver / 1e7;
  state.counters["floor_cpu_pct"] = (floorEnd.cpuNs - floorStart.cpuNs) / perFloor / 1e7;
  state.counters["driver_wakeups_per_s"] = (ourEnd.wakeups - ourStart.wakeups) / perDriver;
  state.counters["floor_wakeups_per_s"] = (floorEnd.wakeups - floorStart.wakeups) / perFloor;
  state.counters[serverCounter] = (serverEnd.cpuNs - serverStart.cpuNs) / seconds / 1e7;
}

// The example configuration of device 12, into `config`.
bool CopyExample(const TestFolder& config) {
  for (const char* name : {"dev_012.ini", "varnox_012.xml", "installation.xml"}) {
    if (!wxCopyFile(wxString(ExampleConfig()) + "/" + name, config.File(name))) return false;
  }
  return true;
}

// A driver that ended while idle spoils the figures: the run says how it ended and what it said.
void SkipIfOneEnded(benchmark::State& state,
                    const std::vector<std::unique_ptr<E2EVarnox>>& drivers) {
  for (const auto& driver : drivers) {
    if (driver->Process().Running()) continue;
    const std::string out = driver->Process().Stdout();
    state.SkipWithError(("a driver ended while idle with status " +
                         std::to_string(driver->Process().Wait(std::chrono::seconds(0))) + ": " +
                         driver->Process().Stderr() + " / " +
                         out.substr(out.size() > 600 ? out.size() - 600 : 0))
                            .c_str());
    return;
  }
}

void BM_IdleDrivers(benchmark::State& state) {
  const unsigned drivers = static_cast<unsigned>(state.range(0));
  TestFolder config;
  if (!CopyExample(config)) {
    state.SkipWithError("cannot copy the example configuration");
    return;
  }
  E2EHub hub;
  if (hub.Address().empty()) {
    state.SkipWithError("gxp-hub did not start");
    return;
  }
  const std::string address = hub.Address();
  const auto colon = address.rfind(':');
  std::vector<std::unique_ptr<TestFolder>> states;
  std::vector<std::unique_ptr<E2EVarnox>> ours;
  std::vector<std::unique_ptr<ChildProcess>> floors;
  for (unsigned i = 0; i < drivers; ++i) {
    states.push_back(std::make_unique<TestFolder>());
    ours.push_back(std::make_unique<E2EVarnox>(
        address, kFirstWorkstation + i, kDevice, config.Path().ToStdString(),
        std::map<std::string, std::string>{
            {"VARNOX_STATE_PATH", states.back()->Path().ToStdString()}}));
    floors.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        floor_bench::SelfProgram(), "--floor-driver", address.substr(0, colon),
        address.substr(colon + 1), std::to_string(kFirstFloorDevice + i),
        std::to_string(kFirstWorkstation + i)}));
  }
  for (auto& driver : ours) {
    if (!driver->Process().WaitForOutput("Router 'RESERVE' loaded", std::chrono::seconds(60))) {
      state.SkipWithError(("varnox did not start: " + driver->Process().Stderr()).c_str());
      return;
    }
  }
  std::vector<pid_t> ourPids, floorPids;
  for (auto& driver : ours) ourPids.push_back(driver->Process().Pid());
  for (auto& floor : floors) floorPids.push_back(floor->Pid());
  Measure(state, ourPids, floorPids, {hub.Process().Pid()}, "hub_cpu_pct");
  SkipIfOneEnded(state, ours);
}

// The same over a NATS cluster of three nodes (TLS, users, as a station runs it): N idle
// `varnox --headless 12` (one TxRx, the rest standbys) beside N floors (NatsFloor.h) of one device
// of their own, each of which only hears what a driver of the device hears (every floor's
// heartbeats) and says every heartbeat interval that it lives.
void BM_IdleNatsDrivers(benchmark::State& state) {
  const unsigned drivers = static_cast<unsigned>(state.range(0));
  TestFolder config;
  if (!CopyExample(config)) {
    state.SkipWithError("cannot copy the example configuration");
    return;
  }
  NatsStation station;
  bool issued = station.Ok();
  for (unsigned i = 0; issued && i < drivers; ++i) {
    issued = station.Issue(kFirstWorkstation + i, {kDevice}) &&
             station.Issue(kFirstFloorWorkstation + i, {kFirstFloorDevice});
  }
  if (!issued || !station.StartAll()) {
    state.SkipWithError("the NATS cluster did not start");
    return;
  }
  std::vector<std::unique_ptr<TestFolder>> states;
  std::vector<std::unique_ptr<E2EVarnox>> ours;
  std::vector<std::unique_ptr<ChildProcess>> floors;
  for (unsigned i = 0; i < drivers; ++i) {
    const unsigned workstation = kFirstWorkstation + i;
    std::map<std::string, std::string> settings = station.Settings(workstation);
    states.push_back(std::make_unique<TestFolder>());
    settings["VARNOX_STATE_PATH"] = states.back()->Path().ToStdString();
    ours.push_back(std::make_unique<E2EVarnox>("", workstation, kDevice,
                                               config.Path().ToStdString(), settings));
    // One at a time: the first makes the bucket, and each standby registers after the TxRx.
    if (!ours.back()->Process().WaitForOutput("Router 'RESERVE' loaded",
                                              std::chrono::seconds(60))) {
      state.SkipWithError(("varnox did not start: " + ours.back()->Process().Stderr()).c_str());
      return;
    }
    const unsigned floorWorkstation = kFirstFloorWorkstation + i;
    floors.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        floor_bench::SelfProgram(), "--nats-idle-floor", station.Urls(),
        station.Credentials(floorWorkstation), station.Authority(),
        std::to_string(kFirstFloorDevice), std::to_string(floorWorkstation)}));
    if (!floors.back()->WaitForOutput("nats idle floor ready", std::chrono::seconds(30))) {
      state.SkipWithError(("the floor did not start: " + floors.back()->Stderr()).c_str());
      return;
    }
  }
  std::vector<pid_t> ourPids, floorPids, nodePids;
  for (auto& driver : ours) ourPids.push_back(driver->Process().Pid());
  for (auto& floor : floors) floorPids.push_back(floor->Pid());
  for (int i = 0; i < NatsStation::kNodes; ++i) nodePids.push_back(station.Node(i).Pid());
  Measure(state, ourPids, floorPids, nodePids, "cluster_cpu_pct");
  SkipIfOneEnded(state, ours);
}

BENCHMARK(BM_IdleDrivers)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleNatsDrivers)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (floor_bench::RunFloorProcess(argc, argv, &status)) return status;
  if (nats_floor::RunNatsFloorProcess(argc, argv, &status)) return status;
  return RunBenchmarks(argc, argv);
}
