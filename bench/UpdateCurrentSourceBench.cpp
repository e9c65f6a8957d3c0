// Cost of working out a switch's current source from its routers' reports, which runs on every
// route-made event: 20 sources of the switch's type beside 2 000 (full scale), read against each
// other in one run; they should cost the same.
//
// The switch has two levels carried by two routers each (four reports to match). The source
// list holds `sources` sources of the switch's type with distinct router indexes, and as many
// again of another type, interleaved by number.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchMain.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"
#include "services/ksRouter.h"

namespace {

constexpr unsigned kDestinationLeft = 1;
constexpr unsigned kDestinationRight = 2;

class Rig {
 public:
  explicit Rig(unsigned sources) {
    RouterDefinition definition;
    definition.sources = 2 * sources + 2;
    definition.destinations = 2;
    definition.name = "MAIN";
    main_ = std::make_unique<ksRouter>(definition, nullptr);
    definition.name = "RESERVE";
    reserve_ = std::make_unique<ksRouter>(definition, nullptr);
    audio_.name = "Audio";
    audio_.routers = {main_.get(), reserve_.get()};

    SourceList::Get()->Clear();
    for (unsigned i = 0; i < sources; ++i) {
      // Source 2i+1 has the switch's type, 2i+2 another with the same indexes.
      for (unsigned k = 0; k < 2; ++k) {
        Source source(2 * i + 1 + k, "Source", k == 0 ? "Stereo" : "Mono");
        source.AddLevel("L", static_cast<int>(2 * i + 1), &audio_);
        source.AddLevel("R", static_cast<int>(2 * i + 2), &audio_);
        SourceList::Get()->Add(source.GetNumber(), source);
      }
    }
    switch_ = std::make_unique<Switch>(nullptr, "Main", "Stereo", 5, 2000, 10000);
    switch_->AddLevel("L", kDestinationLeft, &audio_);
    switch_->AddLevel("R", kDestinationRight, &audio_);
    main_->AddView(switch_.get());
    reserve_->AddView(switch_.get());
  }
  ~Rig() {
    NetworkManager::ResetForTests();
    SourceList::Get()->Clear();
  }

  // Every router reports source `index` pair (2i+1, 2i+2) of the i-th switch-type source.
  void ReportEverywhere(unsigned i) {
    for (ksRouter* router : {main_.get(), reserve_.get()}) {
      router->RouteMade(2 * i + 1, kDestinationLeft);
      router->RouteMade(2 * i + 2, kDestinationRight);
    }
  }
  Switch& GetSwitch() { return *switch_; }
  ksRouter& GetReserve() { return *reserve_; }

 private:
  std::unique_ptr<ksRouter> main_;
  std::unique_ptr<ksRouter> reserve_;
  LevelType audio_;
  std::unique_ptr<Switch> switch_;
};

// All four reports agree on the highest-numbered source, the last a walk of the list would reach.
void BM_UpdateCurrentSource_Settled(benchmark::State& state) {
  const unsigned sources = static_cast<unsigned>(state.range(0));
  Rig rig(sources);
  rig.ReportEverywhere(sources - 1);
  if (rig.GetSwitch().GetCurrentSource() != static_cast<int>(2 * sources - 1)) {
    state.SkipWithError("wrong current source");
  }
  for (auto _ : state) {
    rig.GetSwitch().UpdateCurrentSource();
    benchmark::DoNotOptimize(rig.GetSwitch().GetCurrentSource());
  }
}

// The routers disagree (a switch-over under way): no source can match.
void BM_UpdateCurrentSource_Disagreeing(benchmark::State& state) {
  const unsigned sources = static_cast<unsigned>(state.range(0));
  Rig rig(sources);
  rig.ReportEverywhere(sources - 1);
  rig.GetReserve().RouteMade(1, kDestinationLeft);
  if (rig.GetSwitch().GetCurrentSource() != kSourceUndetermined) {
    state.SkipWithError("expected an undetermined source");
  }
  for (auto _ : state) {
    rig.GetSwitch().UpdateCurrentSource();
    benchmark::DoNotOptimize(rig.GetSwitch().GetCurrentSource());
  }
}

// A route-made event as the driver sees it: the reserve router switches the left level.
void BM_RouteMadeEvent(benchmark::State& state) {
  const unsigned sources = static_cast<unsigned>(state.range(0));
  Rig rig(sources);
  rig.ReportEverywhere(sources - 1);
  unsigned flip = 0;
  for (auto _ : state) {
    rig.GetReserve().RouteMade(flip ? 1 : 2 * sources - 1, kDestinationLeft);
    flip ^= 1;
  }
}

BENCHMARK(BM_UpdateCurrentSource_Settled)->Arg(20)->Arg(2000);
BENCHMARK(BM_UpdateCurrentSource_Disagreeing)->Arg(20)->Arg(2000);
BENCHMARK(BM_RouteMadeEvent)->Arg(20)->Arg(2000);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
