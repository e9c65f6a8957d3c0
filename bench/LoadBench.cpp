// The configuration load at full scale (199 switches, 2 000 sources, 998 workstations), beside
// the least any load of the same file must do: parse it. Read the load against the parse of the
// same run.
//
// - BM_ParseFile: the floor, wxXmlDocument reading the device's file.
// - BM_LoadConfiguration: ConfigurationLoader::LoadConfiguration into an empty model (the file,
//   types, networks and their routers, sources with the name database, workstations, crash
//   platform, regions).
// - BM_Start/headless: DriverCore::Start as headless start-up runs it, from the device settings
//   to the network views, with the state file the last run saved. The driver side is real: an
//   in-process hub with the site's routers, the hub client, the console view (its lines counted,
//   not printed).
// - BM_Start/with_pages: the same for a view that shows the configuration tree and the data
//   grid, as the window does (the cells kept as text, no controls).
// - BM_NumberList/Load/N: ConfigurationLoader::LoadConfiguration of a file that is one number
//   list of N bytes, a number to a line (a master workstation list): the time must grow with N,
//   not with its square.
// - BM_NumberList/Parse/N: the floor for it, expat reading the same bytes and building nothing.
// - BM_NumberList/ToolkitLoad/N: wxXmlDocument reading the same file, as the load did before
//   (its time grows with the square of N; only the small sizes are run).
// "queued_ms" is what the start left queued (its log lines, the routers' answers to its polls),
// handled afterwards as events of their own; "cpu_ms" the start's own processor time (wall time
// on a shared machine also counts others), to read against the parse's CPU column.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <time.h>
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "FullScale.h"
#include "base/ksLog.h"
#include "client/HubClient.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "hub/HubCore.h"
#include "load/ConfigurationLoader.h"
#include "log/LogBook.h"
#include "services/ksRouter.h"
#include "shell/ConsoleView.h"
#include "shell/DriverCore.h"

namespace {

using full_scale::kDevice;
using SteadyClock = std::chrono::steady_clock;

double Milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// This thread's processor time in milliseconds.
double ThreadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Handles what earlier work queued. Returns its time in milliseconds.
double Settle() {
  const auto start = SteadyClock::now();
  for (int round = 0; round < 100 && wxTheApp->HasPendingEvents(); ++round) {
    wxTheApp->ProcessPendingEvents();
  }
  return Milliseconds(SteadyClock::now() - start);
}

// A folder of its own holding the device's files: settings and the full-scale configuration.
class Folder {
 public:
  Folder() {
    path_ = wxFileName::CreateTempFileName("varnox-load-");
    wxRemoveFile(path_);
    wxFileName::Mkdir(path_, 0700);
    Write("dev_012.ini", "[General]\nMaxLog=1000\n");
    Write("varnox_012.xml", full_scale::Configuration(20));
  }
  ~Folder() { wxFileName::Rmdir(path_, wxPATH_RMDIR_RECURSIVE); }
  const wxString& Path() const { return path_; }
  wxString File(const wxString& name) const { return path_ + "/" + name; }

 private:
  void Write(const wxString& name, const wxString& text) {
    wxFFile out(File(name), "wb");
    out.Write(text, wxConvUTF8);
  }
  wxString path_;
};

// Headless: the console view, its lines counted instead of printed.
class QuietConsole : public ConsoleView {
 public:
  void AppendLogLine(const wxString&, bool) override { ++lines; }
  unsigned lines = 0;
};

// A view that shows the tree and the grid as the window does, keeping their texts.
class PagesView : public QuietConsole {
 public:
  PagesView() : cells(4096 * 3) {}
  bool ShowsConfigurationPages() const override { return true; }
  void ShowConfigurationTree(const ConfigurationTree::Item& root) override {
    items = 0;
    Count(root);
  }
  void ClearGrid() override {
    for (wxString& cell : cells) cell.clear();
  }
  void SetGridCell(unsigned slot, int column, const wxString& text) override {
    if (slot >= 1 && slot <= 4096) cells[(slot - 1) * 3 + static_cast<unsigned>(column)] = text;
  }
  std::vector<wxString> cells;
  size_t items = 0;

 private:
  void Count(const ConfigurationTree::Item& item) {
    ++items;
    for (const ConfigurationTree::Item& child : item.children) Count(child);
  }
};

// The model singletons, the router library and the client, as a fresh process has them.
class Process {
 public:
  explicit Process(const Folder& folder) {
    TypeRegistry::ResetForTests();
    NetworkManager::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
    const Installation site = full_scale::Site();
    hub_ = std::make_unique<HubCore>(site);
    ClientSettings settings;
    settings.workstation = 101;
    settings.configPath = folder.Path();
    settings.logPath = folder.Path();
    client_ = std::make_unique<HubClient>(settings, std::make_unique<LocalLink>(hub_.get()));
    client_->Connect(true, nullptr, 0, false);
    SetClient(client_.get());
    ksRouterManager::Get()->Reset();
    ksRouterManager::Get()->SetInstallation(site);
    ksRouterManager::Get()->SetBackend(client_.get());
    ksWorkstations::Get()->SetInstallation(site);
  }
  ~Process() {
    Settle();
    ksLog::Get()->SetTarget(nullptr);
    ksRouterManager::Get()->SetBackend(nullptr);
    ksRouterManager::Get()->Reset();
    client_.reset();
    SetClient(nullptr);
    hub_.reset();
    Settle();
    TypeRegistry::ResetForTests();
    NetworkManager::ResetForTests();
    SourceList::ResetForTests();
    WorkstationList::ResetForTests();
  }
  HubClient* GetClient() { return client_.get(); }

 private:
  std::unique_ptr<HubCore> hub_;
  std::unique_ptr<HubClient> client_;
};

void BM_ParseFile(benchmark::State& state) {
  wxLogNull quiet;
  Folder folder;
  const wxString file = folder.File("varnox_012.xml");
  for (auto _ : state) {
    wxXmlDocument document;
    if (!document.Load(file) || !document.GetRoot()) {
      state.SkipWithError("the file did not parse");
      break;
    }
    benchmark::DoNotOptimize(document.GetRoot());
  }
}

void BM_LoadConfiguration(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto process = std::make_unique<Process>(folder);
      LogBook log(nullptr, folder.Path(), "varnox-bench", kDevice);
      wxEvtHandler routerView;
      ConfigurationLoader loader(kDevice, &log, &routerView, nullptr);
      state.ResumeTiming();
      const bool loaded = loader.LoadConfiguration();
      state.PauseTiming();
      if (!loaded || NetworkManager::Get()->GetSwitches().size() != full_scale::kSwitches ||
          SourceList::Get()->GetSources().size() != full_scale::kSources) {
        state.SkipWithError("the configuration did not load");
      }
      process.reset();
    }
    state.ResumeTiming();
  }
}

template <typename View>
void BM_Start(benchmark::State& state) {
  Folder folder;
  const wxString userSettings = folder.File("user.conf");
  // One start and stop first, so every timed start finds the state file as a restart does.
  {
    Process process(folder);
    View view;
    DriverCore core(kDevice, process.GetClient(), &view, "varnox-bench", userSettings);
    core.Start(0);
    Settle();
  }
  double queued = 0;
  double cpu = 0;
  for (auto _ : state) {
    Process process(folder);
    View view;
    DriverCore core(kDevice, process.GetClient(), &view, "varnox-bench", userSettings);
    const double cpuStart = ThreadMilliseconds();
    const auto start = SteadyClock::now();
    const bool started = core.Start(0);
    state.SetIterationTime(Milliseconds(SteadyClock::now() - start) / 1000);
    cpu += ThreadMilliseconds() - cpuStart;
    queued += Settle();
    if (!started || NetworkManager::Get()->GetSwitches().size() != full_scale::kSwitches) {
      state.SkipWithError("the driver did not start");
      break;
    }
  }
  state.counters["queued_ms"] = benchmark::Counter(queued, benchmark::Counter::kAvgIterations);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// A device folder whose configuration is one number list of `bytes` bytes, a number to a line
// (the parser hands each line over as a piece of its own).
class NumberListFolder {
 public:
  explicit NumberListFolder(size_t bytes) {
    std::string list = "50";
    while (list.size() + 4 <= bytes) list += ",\n51";
    text_ = "<varnox><workstations><master_workstations>" + list +
            "</master_workstations></workstations></varnox>";
    wxFFile out(folder_.File("varnox_012.xml"), "wb");
    out.Write(text_.data(), text_.size());
  }
  const Folder& Get() const { return folder_; }
  const std::string& Text() const { return text_; }

 private:
  Folder folder_;
  std::string text_;
};

void BM_NumberListLoad(benchmark::State& state) {
  NumberListFolder folder(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto process = std::make_unique<Process>(folder.Get());
      LogBook log(nullptr, folder.Get().Path(), "varnox-bench", kDevice);
      ConfigurationLoader loader(kDevice, &log, nullptr, nullptr);
      state.ResumeTiming();
      const bool loaded = loader.LoadConfiguration();
      state.PauseTiming();
      if (!loaded) state.SkipWithError("the configuration did not load");
      process.reset();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_NumberListParse(benchmark::State& state) {
  NumberListFolder folder(static_cast<size_t>(state.range(0)));
  const std::string& text = folder.Text();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool parsed =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) state.SkipWithError("the file did not parse");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_NumberListToolkitLoad(benchmark::State& state) {
  wxLogNull quiet;
  NumberListFolder folder(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    wxXmlDocument document;
    if (!document.Load(folder.Get().File("varnox_012.xml"))) {
      state.SkipWithError("the file did not parse");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberListLoad)
    ->Name("BM_NumberList/Load")
    ->Arg(400'000)
    ->Arg(1'600'000)
    ->Arg(6'400'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberListParse)
    ->Name("BM_NumberList/Parse")
    ->Arg(400'000)
    ->Arg(1'600'000)
    ->Arg(6'400'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberListToolkitLoad)
    ->Name("BM_NumberList/ToolkitLoad")
    ->Arg(100'000)
    ->Arg(200'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Start, QuietConsole)
    ->Name("BM_Start/headless")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Start, PagesView)
    ->Name("BM_Start/with_pages")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
