#!/usr/bin/env bash
# The long soak: 100,000 transactions of dvphost against dvpsim with every fault kind injected
# (30 % of the replies), in single-station, multi-station and forwarding mode; prints what it
# counted and keeps the report in <build>/soak-report.txt.
#   bench/soak/run.sh [TRANSACTIONS] [SEED]
# DVP_SOAK_BUILD sets the build directory (default build-soak/, AddressSanitizer and UBSan on,
# so a memory fault under load ends the run).
set -euo pipefail
cd "$(dirname "$0")/../.."
transactions=${1:-100000}
seed=${2:-1}
dir=${DVP_SOAK_BUILD:-build-soak}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDVP_SANITIZE=ON >/dev/null
cmake --build "$dir" --target dvpsim dvphost dvpdriver -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
/usr/bin/python3 tests/soak/soak.py --dvpsim "$dir/sim/dvpsim" --dvphost "$dir/host/dvphost" \
  --driver "$dir/core/libdvpdriver.so" --transactions "$transactions" --seed "$seed" --cycles 20 \
  | tee "$dir/soak-report.txt"
