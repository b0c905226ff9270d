#!/usr/bin/python3
"""Whether dvphost's memory stays flat in long runs: serve, bridge and poll, each against a
dvpsim of its own, side by side, their resident set size (VmRSS) sampled every few seconds.

- poll: the 10 blocks of 32 registers of wire_cost.py, unpaced, RTU over a pseudo-terminal;
- bridge: 500 registers every 100 ms, dvpsim over TCP, a mosquitto broker of its own;
- serve: unpaced, its console asked every second for its state, health and the last 5 s of
  its value's trend, and every 5 minutes for the whole trend (as a page opened then would).

The console keeps a trend of every shown value: at most 2,000,000 points of 24 bytes in all
(48 MB), each of N values at most C = 2,000,000 / N of them, 3600 / C s apart at least. serve
adds a point when its main thread takes a report, every 20 ms at most, so a value's history is
full after C x max(3600 / C s, 20 ms) rounded up to the 20 ms turns: never sooner than an hour
(N = 11 is about the soonest: C = 181,818, a point each 20 ms, full after 61 minutes). Only then
may serve's memory be flat; serve therefore runs --serve-minutes (default 72) and its flat
window is the last --minutes. poll and bridge run --minutes (default 10) after a 30 s warm-up.

Printed per command: RSS in KiB at the start of its window, at its end, its maximum, and the
growth over the window; every sample goes to --out (JSON).

Usage: memory_soak.py --build BUILD [--minutes M] [--serve-minutes S] [--only PARTS] [--out FILE]
BUILD is a build tree with host/dvphost, core/libdvpdriver.so and sim/dvpsim.
"""
import argparse
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from e2e_compare import start_sim, stop_sim
import mqtt_bridge

WARMUP_S = 30
SAMPLE_S = 5
FULL_HISTORY_S = 300
POLL_ADDRESSES = ["D%d:32" % (100 * i) for i in range(10)]


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sampler(proc, total_s, samples):
    """Samples proc's RSS every SAMPLE_S until total_s passed or it ended."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < total_s and proc.poll() is None:
        kib = rss_kib(proc.pid)
        if kib is not None:
            samples.append((round(time.monotonic() - t0, 1), kib))
        time.sleep(SAMPLE_S)


def sampled(args, total_s, samples, during=None):
    """Runs dvphost with args for total_s, its RSS sampled (during(): started beside it, its
    end awaited); returns (whether it ran through, the tail of its stderr)."""
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    done = during() if during else None
    sampler(proc, total_s, samples)
    if done:
        done()
    alive = proc.poll() is None
    stop(proc)
    return alive, proc.stderr.read()[-500:]


def host_cmd(build):
    return [os.path.join(build, "host", "dvphost"), "--driver",
            os.path.join(build, "core", "libdvpdriver.so")]


def stop(proc):
    mqtt_bridge.stop(proc)


def run_poll(build, dvpsim, total_s, samples):
    sim, pty = start_sim(dvpsim, stations=[1], extra=["--rtu"])
    try:
        return sampled(host_cmd(build) + ["--port", pty, "--rtu", "--baud", "115200",
                       "--per-request", "32", "--timeout", "2000", "-q", "--format", "csv",
                       "poll", *POLL_ADDRESSES], total_s, samples)
    finally:
        stop_sim(sim)


def run_bridge(build, dvpsim, total_s, samples):
    tmp = tempfile.mkdtemp(prefix="memory-soak-")
    broker, port = mqtt_bridge.start_broker(tmp)
    sim, at = mqtt_bridge.start_sim(dvpsim)
    try:
        return sampled(host_cmd(build) + ["--tcp", at, "--interval", "100", "-q", "bridge",
                       "--mqtt", "127.0.0.1:%d" % port, "--topic-prefix", "soak", "D0:500"],
                       total_s, samples)
    finally:
        stop(sim)
        stop(broker)
        shutil.rmtree(tmp, ignore_errors=True)


def run_serve(build, dvpsim, total_s, samples, values):
    sim, pty = start_sim(dvpsim, stations=[1], extra=["--rtu"])
    port = mqtt_bridge.free_port()
    asked = [0, 0]
    trend = []  # (s, points kept, capacity)
    t0 = time.monotonic()

    def ask(done):
        base = "http://127.0.0.1:%d" % port
        last_full = time.monotonic()
        while not done.wait(1.0):
            for path in ("/api/state", "/api/health", "/api/history?id=0&seconds=5"):
                try:
                    with urllib.request.urlopen(base + path, timeout=5) as r:
                        r.read()
                    asked[0] += 1
                except OSError:
                    asked[1] += 1
            # The whole trend, as a page opened now asks it: how full the history is.
            if time.monotonic() - last_full >= FULL_HISTORY_S:
                last_full = time.monotonic()
                try:
                    with urllib.request.urlopen(base + "/api/history?id=0", timeout=60) as r:
                        h = json.loads(r.read())
                    trend.append((round(last_full - t0, 1), len(h["points"]), h["capacity"]))
                except (OSError, ValueError, KeyError):
                    asked[1] += 1

    def asker():
        done = threading.Event()
        t = threading.Thread(target=ask, args=(done,), daemon=True)
        t.start()
        return lambda: (done.set(), t.join())

    try:
        alive, tail = sampled(host_cmd(build) + ["--port", pty, "--rtu", "--baud", "115200",
                              "--timeout", "2000", "-q", "serve", "--http",
                              "127.0.0.1:%d" % port, "D0:%d" % values], total_s, samples,
                              asker)
        return alive, ("%d console requests answered, %d failed; trend points kept (s, points, "
                       "capacity): %s; %s" % (asked[0], asked[1], trend, tail[-300:]))
    finally:
        stop_sim(sim)


def window(samples, from_s):
    kib = [k for t, k in samples if t >= from_s]
    if not kib:
        return None
    return {"start": kib[0], "end": kib[-1], "max": max(kib), "growth": kib[-1] - kib[0]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="build tree with dvphost, the driver, dvpsim")
    ap.add_argument("--minutes", type=float, default=10, help="flat window of each (default 10)")
    ap.add_argument("--serve-minutes", type=float, default=72,
                    help="serve's whole run, its history filled before the window (default 50)")
    ap.add_argument("--serve-values", type=int, default=11,
                    help="registers serve shows (default 11: the history fills soonest)")
    ap.add_argument("--only", default="poll,bridge,serve", help="comma-separated: poll,bridge,serve")
    ap.add_argument("--out", help="JSON file for every sample")
    opts = ap.parse_args()
    dvpsim = os.path.join(opts.build, "sim", "dvpsim")
    window_s = opts.minutes * 60
    parts = {
        "poll": (run_poll, WARMUP_S + window_s, WARMUP_S),
        "bridge": (run_bridge, WARMUP_S + window_s, WARMUP_S),
        "serve": (functools.partial(run_serve, values=opts.serve_values),
                  max(opts.serve_minutes * 60, WARMUP_S + window_s),
                  max(opts.serve_minutes * 60, WARMUP_S + window_s) - window_s),
    }
    chosen = [p for p in opts.only.split(",") if p]
    for p in chosen:
        if p not in parts:
            sys.exit("memory_soak: unknown part %r (poll, bridge or serve)" % p)
    samples = {p: [] for p in chosen}
    notes = {}
    threads = []
    for p in chosen:
        fn, total, _ = parts[p]

        def run(p=p, fn=fn, total=total):
            notes[p] = fn(opts.build, dvpsim, total, samples[p])
        t = threading.Thread(target=run)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    print("%-8s %10s %10s %10s %10s  %s" % ("command", "start KiB", "end KiB", "max KiB",
                                              "growth", "window"))
    result = {}
    for p in chosen:
        _, total, from_s = parts[p]
        w = window(samples[p], from_s)
        alive, note = notes.get(p, (False, "did not run"))
        result[p] = {"window_from_s": from_s, "window": w, "samples": samples[p],
                     "ran_through": alive, "note": note}
        if w is None:
            print("%-8s no samples (%s)" % (p, note))
            continue
        print("%-8s %10d %10d %10d %+10d  %.0f-%.0f s%s" % (
            p, w["start"], w["end"], w["max"], w["growth"], from_s, samples[p][-1][0],
            "" if alive else "  (ended early: %s)" % note.strip()))
    if "serve" in notes:
        print("serve: %s" % notes["serve"][1].strip())
    if opts.out:
        with open(opts.out, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
