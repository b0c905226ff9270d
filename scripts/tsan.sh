#!/usr/bin/env bash
# Builds the stress test with ThreadSanitizer and runs it: the communication loop against an
# in-process PLC while four host threads use the exports. Fails on any TSan report.
#   scripts/tsan.sh        build directory build-tsan/ (DVP_TSAN_BUILD overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${DVP_TSAN_BUILD:-build-tsan}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDVP_TSAN=ON -DDVP_BUILD_TOOLS=OFF -DDVP_WERROR="${DVP_WERROR:-ON}" >/dev/null
cmake --build "$dir" --target test_stress -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
"$dir/tests/stress/test_stress"
