#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan + libFuzzer) and runs each for a bounded time,
# starting from the seed corpus in fuzz/corpus/<target>/.
#   fuzz/run.sh [SECONDS]    wall time for all targets together (default 60), shared between
#                            rounds of as many targets as there are cores
# DVP_FUZZ_BUILD sets the build directory (default build-fuzz/ in the repository);
# DVP_FUZZ_WRITE_ECHO=OFF leaves out the reply-path check that accepted writes echo the request.
# Found inputs are written to $DVP_FUZZ_BUILD/findings/<target>/; the exit code is non-zero
# when any target failed. The seed corpus is only read: new inputs go to a scratch copy.
set -euo pipefail
cd "$(dirname "$0")/.."

total=${1:-60}
build=${DVP_FUZZ_BUILD:-build-fuzz}
targets=(fuzz_reply_path fuzz_modbus_tcp_reply fuzz_address fuzz_lists fuzz_register_access
  fuzz_http_request fuzz_gateway_request)

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found (apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDVP_SANITIZE=ON \
  -DDVP_BUILD_FUZZ=ON -DDVP_BUILD_TOOLS=OFF -DDVP_BUILD_TESTS=OFF \
  -DDVP_FUZZ_WRITE_ECHO="${DVP_FUZZ_WRITE_ECHO:-ON}" -DDVP_WERROR="${DVP_WERROR:-ON}" >/dev/null
cmake --build "$build" --target fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The targets run in rounds of as many side by side as there are cores, the time shared
# between the rounds: all at once for the whole time on enough cores, one after another on one.
cores=$(nproc 2>/dev/null || echo 1)
[ "$cores" -ge 1 ] || cores=1
rounds=$(( (${#targets[@]} + cores - 1) / cores ))
each=$(( total / rounds ))
[ "$each" -ge 1 ] || each=1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local t=$1
  mkdir -p "$scratch/$t" "$build/findings/$t"
  cp -r "fuzz/corpus/$t/." "$scratch/$t/" 2>/dev/null || true
  "$build/fuzz/$t" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" "$scratch/$t" >"$scratch/$t.log" 2>&1
}

declare -A pid status
for (( first = 0; first < ${#targets[@]}; first += cores )); do
  round=("${targets[@]:first:cores}")
  for t in "${round[@]}"; do
    run_one "$t" & pid[$t]=$!
  done
  for t in "${round[@]}"; do
    if wait "${pid[$t]}"; then status[$t]=0; else status[$t]=$?; fi
  done
done

failed=0
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$scratch/$t.log" | awk '{print $2}' | tail -1)
  if [ "${status[$t]}" = 0 ]; then
    echo "$t: ok, ${runs:-?} executions in ${each}s"
  else
    failed=1
    echo "$t: FAILED (exit ${status[$t]}), ${runs:-?} executions; input in $build/findings/$t/" >&2
    grep -m1 -E 'check failed|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer' \
      -A2 "$scratch/$t.log" >&2 || tail -20 "$scratch/$t.log" >&2
  fi
done
exit "$failed"
