#!/bin/bash
# Builds the benchmarks in Release and runs them all: codec, lists, stations, bus efficiency,
# read plans (computed and as paced cycle times), dvphost against pymodbus end to end, the MQTT
# bridge on loopback, and dvphost's cost per transaction beside a libmodbus loop and a bare
# floor (wire_cost.py; with --main, main's dvphost beside it), and dvphost run with every
# front-end beside poll alone (run_cost.py). Prints one table; the figures go to
# BUILD_DIR/bench-results/results.json (each part's own output beside it).
#
#   bench/run.sh [BUILD_DIR] [--quick] [--main MAIN_BUILD_DIR]
#                                           (default BUILD_DIR: build-bench in the repository)
#
# Nothing here checks a time: the figures are for reading. Whether memory stays flat in long
# runs of serve, bridge and poll (an hour and more) is bench/memory_soak.py's, run on its own.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="$repo/build-bench"
quick=()
main_tree=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=(--quick) ;;
    --main) [ $# -ge 2 ] || { echo "bench: --main needs a build directory" >&2; exit 1; }
            main_tree=(--main "$2"); shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) build="$1" ;;
  esac
  shift
done
out="$build/bench-results"
mkdir -p "$out"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDVP_BUILD_BENCH=ON \
      -DDVP_BUILD_TESTS=OFF >"$out/configure.log"
jobs="$(nproc)"
cmake --build "$build" --target dvp_bench -j"$jobs" >"$out/build.log" 2>&1 \
  || { echo "bench: build failed, see $out/build.log" >&2; tail -20 "$out/build.log" >&2; exit 1; }
# The end-to-end part needs the tools and the shared driver; it reports what is missing.
for t in dvpdriver dvpsim dvphost; do
  cmake --build "$build" --target "$t" -j"$jobs" >>"$out/build.log" 2>&1 \
    || echo "note: target $t did not build (see $out/build.log)" >&2
done

min_time=()
[ ${#quick[@]} -gt 0 ] && min_time=(--benchmark_min_time=0.05)
for part in codec lists stations; do
  echo "running bench_$part ..." >&2
  "$build/bench/bench_$part" "${min_time[@]}" --benchmark_out="$out/$part.json" \
    --benchmark_out_format=json >"$out/$part.txt" 2>&1 \
    || echo "note: bench_$part failed (see $out/$part.txt)" >&2
done
echo "running bench_bus ..." >&2
"$build/bench/bench_bus" "$out/bus.json" >"$out/bus.txt"
echo "running bench_plan ..." >&2
"$build/bench/bench_plan" "$out/plan.json" >"$out/plan.txt"
echo "running the paced cycle times (a few minutes) ..." >&2
/usr/bin/python3 "$here/plan_cycles.py" --dvpsim "$build/sim/dvpsim" --dvphost "$build/host/dvphost" \
  --driver "$build/core/libdvpdriver.so" --bench-plan "$build/bench/bench_plan" \
  --out "$out/plan_cycles.json" "${quick[@]}" >"$out/plan_cycles.txt" 2>&1 \
  || echo "note: the paced cycle times failed (see $out/plan_cycles.txt)" >&2
echo "running the end-to-end comparison ..." >&2
rm -f "$out/e2e.json"
/usr/bin/python3 "$here/e2e_compare.py" --dvpsim "$build/sim/dvpsim" \
  --dvphost "$build/host/dvphost" --driver "$build/core/libdvpdriver.so" \
  --out "$out/e2e.json" "${quick[@]}" >"$out/e2e.txt" 2>&1 \
  || echo "note: the end-to-end comparison failed (see $out/e2e.txt)" >&2

/usr/bin/python3 "$here/report.py" "$out"

echo "running the cost per transaction against the baselines (a few minutes) ..." >&2
/usr/bin/python3 "$here/wire_cost.py" --head "$build" "${main_tree[@]}" --out "$out/wire_cost.json" \
  "${quick[@]}" >"$out/wire_cost.txt" 2>"$out/wire_cost.log" \
  && cat "$out/wire_cost.txt" || echo "note: the cost per transaction failed (see $out/wire_cost.log)" >&2

# dvphost bridge with a broker of its own, when mosquitto is there.
if command -v mosquitto >/dev/null && command -v mosquitto_sub >/dev/null; then
  echo "running the MQTT bridge benchmark ..." >&2
  cmake --build "$build" --target dvphost -j"$jobs" >>"$out/build.log" 2>&1
  /usr/bin/python3 "$here/mqtt_bridge.py" --dvpsim "$build/sim/dvpsim" \
    --dvphost "$build/host/dvphost" --driver "$build/core/libdvpdriver.so" \
    --out "$out/mqtt.json" "${quick[@]}" >"$out/mqtt.txt" 2>&1 \
    && cat "$out/mqtt.txt" || echo "note: the MQTT bridge benchmark failed (see $out/mqtt.txt)" >&2
else
  echo "note: no mosquitto: the MQTT bridge benchmark is not run" >&2
fi

# dvphost gateway beside a pass-through gateway, both in front of a paced dvpsim.
echo "running the gateway benchmark ..." >&2
/usr/bin/python3 "$here/gateway_bench.py" --dvpsim "$build/sim/dvpsim" \
  --dvphost "$build/host/dvphost" --driver "$build/core/libdvpdriver.so" \
  --out "$out/gateway.json" >"$out/gateway.txt" 2>&1 \
  && cat "$out/gateway.txt" || echo "note: the gateway benchmark failed (see $out/gateway.txt)" >&2

# dvphost run with every front-end beside poll alone, CPU and memory over minutes.
echo "running run's cost beside poll (a few minutes) ..." >&2
minutes=3
[ ${#quick[@]} -gt 0 ] && minutes=1
/usr/bin/python3 "$here/run_cost.py" --build "$build" --minutes "$minutes" --out "$out/run_cost.json" \
  >"$out/run_cost.txt" 2>&1 \
  && cat "$out/run_cost.txt" || echo "note: run's cost failed (see $out/run_cost.txt)" >&2
