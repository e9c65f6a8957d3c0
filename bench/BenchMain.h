// The benchmarks' one main: Google Benchmark run with the wx base library initialised, and what
// the benchmark started (its processes, threads) stopped before wx is torn down.
#pragma once

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <functional>

// Runs the benchmarks the command line asks for. `setup` runs once wx is up (registering
// benchmarks made at run time); `teardown` once they have run, while wx still is.
inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& setup = nullptr,
                         const std::function<void()>& teardown = nullptr) {
  wxInitializer initializer;
  if (!initializer.IsOk()) return 1;
  if (setup) setup();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (teardown) teardown();
  return 0;
}
