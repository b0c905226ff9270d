#!/usr/bin/env bash
# Installs what is missing, builds a Release tree and runs the demo: dvphost polling dvpsim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DDVP_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec scripts/demo.sh build-release
