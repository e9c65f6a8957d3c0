#!/bin/bash
# Runs the benchmarks behind the round-trip, burst, poll, start-up and memory figures, each read
# against its floor measured in the same run, and notes the machine's load beside each.
# Usage: bench/figures.sh BUILD_DIR [round|burst|idle|memory|all]   (BUILD_DIR configured with
# -DVARNOX_BENCHMARKS=ON; builds what it runs).
set -euo pipefail
build=${1:?usage: bench/figures.sh BUILD_DIR [round|burst|idle|memory|all]}
what=${2:-all}
cmake --build "$build" -j2 --target RoundTripBench BurstBench IdleBench varnox gxp-hub gxp-panel \
  >/dev/null

run() {
  echo "== $1  (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  shift
  local out status=0
  out=$("$@" --benchmark_counters_tabular=false 2>&1) || status=$?
  grep -E "_(median|p10|p90|peak1|peak2|max)|manual_time " <<<"$out" || true
  if ((status != 0)); then echo "!! $1 ended with status $status:"; tail -5 <<<"$out"; fi
}

if [[ $what == round || $what == all ]]; then
  run "switch command -> first tally (us)" "$build/RoundTripBench" \
    --benchmark_filter='SwitchCommandToTally/|SwitchCommandToTally(HubFloor|Listener|ListenerFloor|Nats|NatsFloor)/|TcpEcho'
fi
if [[ $what == burst || $what == all ]]; then
  run "1 000-command burst, 4 096-slot poll, the same at full scale (ms)" "$build/BurstBench" \
    --benchmark_filter='BM_Burst|BM_Poll|BM_FullScaleQuery'
  run "start-up at full scale (ms)" "$build/BurstBench" --benchmark_filter='BM_Startup'
fi
if [[ $what == idle || $what == all ]]; then
  echo "== idle drivers, each: % of a core and wake-ups a second  (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  "$build/IdleBench" --benchmark_counters_tabular=false 2>&1 | grep -E "BM_Idle" || true
fi
if [[ $what == memory || $what == all ]]; then
  run "memory under a flood, hostile clients (MiB)" "$build/BurstBench" \
    --benchmark_filter='BM_FloodMemory|BM_HubHostileMemory'
fi
