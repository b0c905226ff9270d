#!/usr/bin/python3
"""What dvphost spends per transaction beside what the wire asks: dvphost of one or two build
trees (head and main) against a libmodbus client loop and a bare write/read floor, side by side
in one run, polling the same 10 blocks of 32 registers from dvpsim over a pseudo-terminal (and
over Modbus TCP on loopback, dvpsim --modbus-tcp).

- unpaced ASCII and RTU: transactions/s, CPU time per transaction, voluntary context switches
  per transaction (libmodbus speaks no ASCII: that cell stays empty);
- unpaced Modbus TCP, dvphost --modbus-tcp against a libmodbus TCP context: the same figures
  (the floor writes to pseudo-terminals only: its cell stays empty);
- RTU paced at 9600 and 115200 baud: ms per cycle of the 10 blocks, CPU and context switches
  per transaction;
- the bridge polling 500 registers at a 1 s interval (dvpsim over TCP, a mosquitto broker of its
  own on loopback): CPU time per polled point.

Every client runs a short and a long poll, each against a fresh dvpsim (started here, used once
its ready line is out, stopped by its pid); the figures come from long - short, so start-up
cancels out. CPU time and context switches are the reaped client's own (getrusage of the
children: every thread, user and system time); transactions are the client's own count, which
dvpsim's count of its replies must cover. Medians of 3 repetitions (--quick: 1, shorter runs).
The bridge is measured over a window of its steady state (after its first polls and
publishes): the CPU time of its threads from /proc/PID/task/*/schedstat, to the nanosecond.

Usage: wire_cost.py --head BUILD [--main BUILD] [--dvpsim PATH] [--baselines DIR] [--out FILE]
       [--only PARTS] [--quick]
BUILD is a build tree with host/dvphost and core/libdvpdriver.so; dvpsim and the baselines
(bench_modbus_loop, bench_wire_floor) come from the head tree unless given.
"""
import argparse
import functools
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

from e2e_compare import dvphost_transactions, start_sim, stop_sim
import mqtt_bridge

# 10 blocks of 32 registers, far enough apart that no read plan joins two.
BLOCKS = [100 * i for i in range(10)]
COUNT = 32
D_BASE = 0x1000  # D0's Modbus address
BRIDGE_POINTS = "D0:500"
BRIDGE_POINT_COUNT = 500
BRIDGE_INTERVAL_MS = 1000

# (key, framing, pace baud, what the row heads say)
SCENARIOS = [
    ("ascii", "ascii", 0, "unpaced ASCII"),
    ("rtu", "rtu", 0, "unpaced RTU"),
    ("modbus_tcp", "modbus-tcp", 0, "unpaced Modbus TCP"),
    ("rtu9600", "rtu", 9600, "paced RTU 9600"),
    ("rtu115200", "rtu", 115200, "paced RTU 115200"),
]


def cycles_for(pace, quick):
    """(short, long) cycles of the 10 blocks."""
    if pace == 0:
        return (10, 300) if quick else (20, 2000)
    # Enough transactions between short and long that start-up's own scatter (loading Qt and
    # the driver, a few ms of CPU) stays small beside them: at 9600 baud 70 transactions left
    # it at tens of us per transaction.
    if pace <= 9600:
        return (1, 4) if quick else (1, 21)
    return (2, 15) if quick else (2, 40)


def modbus_addresses():
    return [str(D_BASE + b) for b in BLOCKS]


def dvphost_cmd(tree, framing, pty, baud, cycles):
    """pty: the pseudo-terminal, or dvpsim's HOST:PORT for Modbus TCP."""
    if framing == "modbus-tcp":
        line = ["--modbus-tcp", pty]
    else:
        line = ["--port", pty, "--baud", str(baud or 115200),
                *(["--rtu"] if framing == "rtu" else ["-d", "8", "-P", "none"])]
    return [tree["dvphost"], "--driver", tree["driver"], *line,
            "--per-request", str(COUNT), "--timeout", "2000",
            "--cycles", str(cycles), "--format", "csv", "poll",
            *["D%d:%d" % (b, COUNT) for b in BLOCKS]]


def modbus_loop_cmd(path, framing, pty, baud, cycles):
    if framing == "ascii":
        return None  # libmodbus has no ASCII
    speed = "tcp" if framing == "modbus-tcp" else str(baud or 115200)
    return [path, pty, speed, str(cycles), str(COUNT), *modbus_addresses()]


def floor_cmd(path, framing, pty, baud, cycles):
    if framing == "modbus-tcp":
        return None  # the floor writes to pseudo-terminals only
    return [path, framing, pty, str(cycles), str(COUNT), *modbus_addresses()]


def json_transactions(out, err):
    return json.loads(out.strip().splitlines()[-1])["transactions"]


def run_once(cmd, count):
    """Runs a client to its end; returns (wall s, CPU s, voluntary switches, its transactions)."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=600)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        raise RuntimeError("%s exited %d: %s" % (os.path.basename(cmd[0]), p.returncode,
                                                 p.stderr.strip()[-300:]))
    cpu = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
    return wall, cpu, r1.ru_nvcsw - r0.ru_nvcsw, count(p.stdout, p.stderr)


def measure(make_cmd, count, dvpsim, framing, pace, quick):
    """Per-transaction figures of one client: make_cmd(framing, pty, baud, cycles)."""
    short, long = cycles_for(pace, quick)
    sim_args = (["--rtu"] if framing == "rtu" else []) + (["--pace", str(pace)] if pace else [])
    link = ["--modbus-tcp", "0"] if framing == "modbus-tcp" else ["--pty"]
    samples = []
    for _ in range(1 if quick else 3):
        runs = {}
        for cycles in (short, long):
            sim, pty = start_sim(dvpsim, [1], sim_args, link)
            try:
                wall, cpu, vcsw, own = run_once(make_cmd(framing, pty, pace, cycles), count)
            finally:
                replies = stop_sim(sim)
            # dvphost may leave one request unanswered at its end (dvpsim counts the reply it
            # held back); the client's own count is what it did in its time, and the same tail
            # in short and long runs cancels out.
            if replies is None or replies < own:
                raise RuntimeError("the client counted %s transactions, dvpsim %s replies"
                                   % (own, replies))
            runs[cycles] = (wall, cpu, vcsw, own)
        (ws, cs, vs, ts), (wl, cl, vl, tl) = runs[short], runs[long]
        n = tl - ts
        samples.append({"transactions": n, "s_per_tx": (wl - ws) / n,
                        "cpu_s_per_tx": (cl - cs) / n, "vcsw_per_tx": (vl - vs) / n})
    med = lambda k: statistics.median(s[k] for s in samples)
    return {"transactions_per_s": 1.0 / med("s_per_tx"),
            "ms_per_cycle": 1e3 * len(BLOCKS) * med("s_per_tx"),
            "cpu_us_per_tx": 1e6 * med("cpu_s_per_tx"),
            "vcsw_per_tx": med("vcsw_per_tx"), "samples": samples}


def threads_cpu_seconds(pid):
    """CPU time of a running process's threads by id: /proc/PID/stat counts whole clock ticks,
    too coarse for a window of a few seconds."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[tid] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass  # the thread ended meanwhile
    return times


def window_cpu(before, after):
    """CPU seconds between two threads_cpu_seconds; a thread that ended between would take its
    time with it, so that is an error rather than a figure too low."""
    gone = set(before) - set(after)
    if gone:
        raise RuntimeError("the bridge's threads %s ended while measured" % ", ".join(gone))
    return sum(after.values()) - sum(before.get(t, 0.0) for t in after)


def measure_bridge(tree, quick):
    """CPU time per polled point of the bridge over its steady state."""
    if not shutil.which("mosquitto"):
        return {"error": "no mosquitto: the bridge is not measured"}
    window = 5.0 if quick else 10.0
    opts = types.SimpleNamespace(dvphost=tree["dvphost"], driver=tree["driver"])
    samples = []
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(1 if quick else 3):
            broker, port = mqtt_bridge.start_broker(tmp)
            sim, at = mqtt_bridge.start_sim(tree["dvpsim"])
            try:
                b = mqtt_bridge.bridge(opts, at, port, "--interval", str(BRIDGE_INTERVAL_MS),
                                       [BRIDGE_POINTS])
                # Past the first polls and the first publish of every value.
                time.sleep(2.5)
                c0, t0 = threads_cpu_seconds(b.pid), time.monotonic()
                time.sleep(window)
                c1, t1 = threads_cpu_seconds(b.pid), time.monotonic()
                alive = b.poll() is None
                mqtt_bridge.stop(b)
                if not alive:
                    raise RuntimeError("the bridge stopped early: %s" % b.stderr.read()[-300:])
            finally:
                mqtt_bridge.stop(sim)
                mqtt_bridge.stop(broker)
            points = BRIDGE_POINT_COUNT * (t1 - t0) * 1000.0 / BRIDGE_INTERVAL_MS
            samples.append(window_cpu(c0, c1) / points)
    return {"cpu_us_per_point": 1e6 * statistics.median(samples),
            "samples_us": [1e6 * s for s in samples]}


def tree_paths(build, dvpsim=None):
    t = {"dvphost": os.path.join(build, "host", "dvphost"),
         "driver": os.path.join(build, "core", "libdvpdriver.so"),
         "dvpsim": dvpsim or os.path.join(build, "sim", "dvpsim")}
    for k, path in t.items():
        if not os.path.exists(path):
            raise SystemExit("wire_cost.py: no %s at %s (build it first)" % (k, path))
    return t


def guarded(fn, *args):
    try:
        return fn(*args)
    except Exception as e:  # reported in its cell; the other columns still run
        return {"error": str(e)}


def cell(r, key, fmt):
    if r is None:
        return ""
    return "error" if "error" in r else fmt(r[key])


def keeps_frame_gap(dvpsim):
    """Whether this dvpsim holds a paced RTU reply for the frame gap (its help says so)."""
    p = subprocess.run([dvpsim, "--help"], capture_output=True, text=True, timeout=30)
    return "3.5" in p.stdout


def print_markdown(header, rows):
    """A table of rows under header: the first column to the left, the figures to the right."""
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(v.ljust(w) if i == 0 else v.rjust(w)
                                for i, (v, w) in enumerate(zip(r, widths))) + " |")


def print_table(columns, results, bridge, gap):
    rows = []
    for key, _framing, pace, title in SCENARIOS:
        if not results[key]:
            continue
        first = ("ms per cycle", "ms_per_cycle", "{:.1f}") if pace else \
                ("transactions/s", "transactions_per_s", "{:,.0f}")
        for label, k, fmt in (first, ("CPU per transaction", "cpu_us_per_tx", "{:.1f} us"),
                              ("voluntary switches per transaction", "vcsw_per_tx", "{:.2f}")):
            rows.append(["%s: %s" % (title, label)]
                        + [cell(results[key].get(c), k, fmt.format) for c in columns])
    if bridge:
        rows.append(["bridge, 500 registers each 1 s: CPU per polled point"]
                    + [cell(bridge.get(c), "cpu_us_per_point", "{:.1f} us".format)
                       for c in columns])
    print_markdown([""] + columns, rows)
    print("\n10 blocks of 32 registers, station 1, dvpsim on a pseudo-terminal (Modbus TCP: "
          "on loopback); figures from long - short runs, medians.\nThe libmodbus loop speaks no "
          "ASCII, the floor no Modbus TCP: those cells are empty. " + ("dvpsim holds a paced RTU reply for the frame gap (3.5 characters, "
                       "1.75 ms above 19,200 baud)." if gap else
                       "This dvpsim keeps no frame gap before a paced RTU reply."))
    for c in columns:
        for where, r in [(k, results[k].get(c)) for k, *_ in SCENARIOS] + [("bridge",
                                                                            bridge.get(c))]:
            if r and "error" in r:
                print("%s, %s: %s" % (c, where, r["error"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--head", required=True, help="build tree of the branch under test")
    ap.add_argument("--main", help="build tree of main, to set beside it")
    ap.add_argument("--dvpsim", help="dvpsim for every run (default: the head tree's)")
    ap.add_argument("--baselines", help="folder of bench_modbus_loop and bench_wire_floor "
                                        "(default: the head tree's bench/)")
    ap.add_argument("--out", help="JSON file for every sample")
    ap.add_argument("--only", help="comma-separated parts to run (default all): "
                                   + ",".join([k for k, *_ in SCENARIOS] + ["bridge"]))
    ap.add_argument("--quick", action="store_true", help="1 repetition, shorter runs")
    a = ap.parse_args()
    parts = set(a.only.split(",")) if a.only else {k for k, *_ in SCENARIOS} | {"bridge"}
    unknown = parts - {k for k, *_ in SCENARIOS} - {"bridge"}
    if unknown:
        ap.error("unknown part %s" % ", ".join(sorted(unknown)))

    head = tree_paths(a.head, a.dvpsim)
    trees = {"dvphost head": head}
    if a.main:
        trees["dvphost main"] = tree_paths(a.main, head["dvpsim"])
    base = a.baselines or os.path.join(a.head, "bench")
    loop, floor = (os.path.join(base, n) for n in ("bench_modbus_loop", "bench_wire_floor"))
    # name -> (command(framing, pty, baud, cycles), its count of transactions)
    clients = {name: (functools.partial(dvphost_cmd, t), dvphost_transactions)
               for name, t in trees.items()}
    for name, path, build in (("libmodbus loop", loop, modbus_loop_cmd),
                              ("bare floor", floor, floor_cmd)):
        if os.path.exists(path):
            clients[name] = (functools.partial(build, path), json_transactions)
        else:
            print("note: no %s (build the dvp_bench target): its column is empty" % path,
                  file=sys.stderr)
    columns = list(clients)

    results = {}
    for key, framing, pace, title in SCENARIOS:
        results[key] = {}
        if key not in parts:
            continue
        for name, (make, count) in clients.items():
            if make(framing, "pty", pace, 1) is None:
                continue  # this client has no such framing
            print("running %s: %s ..." % (title, name), file=sys.stderr, flush=True)
            results[key][name] = guarded(measure, make, count, head["dvpsim"], framing, pace,
                                         a.quick)
    bridge = {}
    for name, t in trees.items() if "bridge" in parts else ():
        print("running the bridge: %s ..." % name, file=sys.stderr, flush=True)
        bridge[name] = guarded(measure_bridge, t, a.quick)
        if "error" in bridge[name] and "mosquitto" in bridge[name]["error"]:
            print("note: %s" % bridge[name]["error"], file=sys.stderr)
            break

    print_table(columns, results, bridge, keeps_frame_gap(head["dvpsim"]))
    if a.out:
        with open(a.out, "w") as f:
            json.dump({"blocks": BLOCKS, "count": COUNT, "quick": a.quick,
                       "results": results, "bridge": bridge}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
