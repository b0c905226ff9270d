#!/usr/bin/env bash
# The demo: dvpsim in live mode behind a pseudo-terminal, paced like a 9600 baud line, and
# dvphost polling values across several areas and both seams, writing with a read-back, reading
# once, each run closing with its summary. Builds nothing; give it a build directory.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: scripts/demo.sh BUILD_DIR}
sim=$build/sim/dvpsim
host=$build/host/dvphost
driver=$build/core/libdvpdriver.so
for f in "$sim" "$host" "$driver"; do
  [ -e "$f" ] || { echo "demo: $f not found; build first" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/values.txt" <<'EOF'
D100=0
D4095=4095
D4096=-4096
M1535=1
M1537=1
Y0=1
Y17=1
TV5=150
CV235=100000
EOF

"$sim" --pty --live --live-interval 200 --pace 9600 --init "$work/values.txt" \
  > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
pty=
for _ in $(seq 100); do
  pty=$(awk '$2 == "ready" && $3 == "pty" { print $4 }' "$work/sim.out")
  [ -n "$pty" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$pty" ]; then
  echo "demo: dvpsim did not get ready: $(cat "$work/sim.err")" >&2
  exit 1
fi
echo "== dvpsim (live values, paced at 9600 baud) on $pty"

run() {
  echo
  echo "== dvphost $*"
  # The summary and the trace come on stderr; shown in line with the values here.
  timeout 20 "$host" --driver "$driver" --port "$pty" "$@" 2>&1
}

# D0 ramps, D1 climbs, C200 and C0 count, X0-X7 count in binary; M1535/M1536 and D4095/D4096
# are the two seams of the Delta map.
run --cycles 5 --interval 600 --format table poll D0:2 D4095:2 M1535:3 X0:8 Y0 CV200 CV0 TV5
run --read-back --trace write D100=1234 M1536=on CV235=-100000 Y1=1
run read D100 M1535:3 CV235 Y0:2 X0:8

echo
echo "== demo done"
