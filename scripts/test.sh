#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh           native build, tests under AddressSanitizer + UBSan (build-asan/)
#   scripts/test.sh --i386    32-bit build (build-i386/), whose record layouts are the interface's
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--i386" ]; then
  scripts/install-deps.sh --i386
  dir=build-i386
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake -DCMAKE_BUILD_TYPE=Debug -DDVP_WERROR="${DVP_WERROR:-ON}" >/dev/null
else
  scripts/install-deps.sh
  dir=build-asan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDVP_SANITIZE=ON -DDVP_WERROR="${DVP_WERROR:-ON}" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
