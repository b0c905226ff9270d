#!/usr/bin/python3
"""What dvphost run's front-ends cost beside the poll they stand on: `dvphost run` with every
front-end (the console, the MQTT bridge to a mosquitto broker of its own, the Modbus TCP server
and /metrics) and `dvphost poll` alone, on the same tags at the same interval, side by side in
one run, each against a dvpsim of its own over TCP (--live, so that values change and the bridge
publishes).

- CPU: the reaped child's own user and system time (wait4 of that pid: every thread), and over
  the steady window (after a warm-up) from /proc/PID/stat; run / poll as a ratio;
- memory: the resident size sampled every few seconds over the whole window (--minutes), its
  growth from the first minute after the warm-up to the last one, and the peak (VmHWM).

Nobody reads the front-ends but a scrape of /metrics every 15 s, as a Prometheus would; poll's
rows go to /dev/null. Nothing here checks a figure: they are for reading.

A machine shared with other work moves a single pair's ratio by a tenth either way: --pairs N
runs N pairs side by side, each against sims of its own, and prints the pair with the median
ratio (of an even number, the higher middle one) and every pair's ratio.

The console keeps an hour of trends of every shown value for the pages that open later (at most
2,000,000 points of 24 bytes): over that hour its resident size grows by design. --front-ends
leaves it out, or any other, to tell the front-ends' shares apart.

Usage: run_cost.py --build BUILD [--minutes M] [--interval MS] [--front-ends LIST] [--pairs N]
                   [--out FILE]
BUILD is a Release build tree with host/dvphost, core/libdvpdriver.so and sim/dvpsim.
"""
import argparse
import concurrent.futures
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from e2e_compare import proc_cpu_seconds
from mqtt_bridge import start_broker, start_sim, stop
from wire_cost import print_markdown, tree_paths

ITEMS = ["D0:100", "D1000:40", "M0:64", "Y0:16", "C0:8"]
WARMUP_S = 20
SAMPLE_S = 5
SCRAPE_S = 15


def status_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


FRONT_ENDS = {
    "console": '[console]\nhttp = "127.0.0.1:0"\n',
    "mqtt": '[mqtt]\nmqtt = "127.0.0.1:{port}"\ntopic-prefix = "bench"\n',
    "modbus_server": '[modbus_server]\nlisten = "127.0.0.1:0"\n',
    "metrics": '[metrics]\nlisten = "127.0.0.1:0"\n',
}


def config_text(sim_at, broker_port, interval_ms, front_ends=tuple(FRONT_ENDS)):
    line = f'[line]\ntcp = "{sim_at}"\nitems = {json.dumps(ITEMS)}\ninterval = {interval_ms}\n'
    return "\n".join([line] + [FRONT_ENDS[f].replace("{port}", str(broker_port))
                                for f in front_ends])


def reap(proc, timeout=30):
    """SIGTERM, then the child's own rusage (wait4 of its pid)."""
    proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if time.monotonic() > deadline:
            proc.kill()
        time.sleep(0.05)


def metrics_url(err_path, proc, deadline):
    """The address /metrics listens at, from run's stderr ("metrics at http://...")."""
    text = ""
    while time.monotonic() < deadline and proc.poll() is None:
        with open(err_path) as f:
            text = f.read()
        for line in text.splitlines():
            if "metrics at " in line:
                return line.split("metrics at ", 1)[1].strip()
        time.sleep(0.1)
    raise RuntimeError("run did not say where /metrics is: %s" % text[-400:])


def growth_kib_per_min(samples, start_s, end_s):
    """Median RSS of the last minute less that of the first minute after the warm-up, per
    minute between them."""
    first = [k for t, k in samples if start_s <= t < start_s + 60]
    last = [k for t, k in samples if end_s - 60 <= t <= end_s]
    if not first or not last or end_s - start_s <= 60:
        return None
    return (statistics.median(last) - statistics.median(first)) / ((end_s - start_s - 60) / 60)


def measure(tree, minutes, interval_ms, front_ends):
    with tempfile.TemporaryDirectory() as tmp:
        broker, port = start_broker(tmp)
        sims = [start_sim(tree["dvpsim"], "--live") for _ in range(2)]
        procs = {}
        try:
            config = os.path.join(tmp, "line.toml")
            with open(config, "w") as f:
                f.write(config_text(sims[0][1], port, interval_ms, front_ends))
            base = [tree["dvphost"], "--driver", tree["driver"]]
            err_path = os.path.join(tmp, "run.err")
            with open(err_path, "w") as err:
                procs["run"] = subprocess.Popen(base + ["run", config], stdout=subprocess.DEVNULL,
                                                stderr=err)
            procs["poll"] = subprocess.Popen(
                base + ["--tcp", sims[1][1], "--interval", str(interval_ms), "--format", "csv",
                        "poll", *ITEMS], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            t0 = time.monotonic()
            url = metrics_url(err_path, procs["run"], t0 + 30)
            end = t0 + WARMUP_S + 60 * minutes
            rss = {name: [] for name in procs}
            cpu0 = None
            scrapes, next_scrape = 0, t0
            while time.monotonic() < end:
                now = time.monotonic()
                for name, p in procs.items():
                    if p.poll() is not None:
                        raise RuntimeError("%s ended early (exit %s)" % (name, p.returncode))
                    rss[name].append((now - t0, status_kib(p.pid)))
                if cpu0 is None and now - t0 >= WARMUP_S:
                    cpu0 = {n: proc_cpu_seconds(p.pid) for n, p in procs.items()}
                    w0 = now
                if now >= next_scrape:
                    with urllib.request.urlopen(url, timeout=10) as r:
                        body = r.read().decode()
                    scrapes += 1
                    next_scrape = now + SCRAPE_S
                time.sleep(min(SAMPLE_S, max(0.0, end - time.monotonic())))
            cpu1 = {n: proc_cpu_seconds(p.pid) for n, p in procs.items()}
            window = time.monotonic() - w0
            # ru_maxrss would count the forked Python before exec: the process's own high mark.
            hwm = {n: status_kib(p.pid, "VmHWM") for n, p in procs.items()}
            usage = {name: reap(p) for name, p in procs.items()}
        finally:
            for p in procs.values():
                if p.returncode is None:
                    p.kill()
                    p.wait()
            for sim, _ in sims:
                stop(sim)
            stop(broker)
    sent = [float(l.split()[-1]) for l in body.splitlines()
            if l.startswith("dvphost_station_transactions_total")]
    out = {"minutes": minutes, "interval_ms": interval_ms, "items": ITEMS,
           "front_ends": list(front_ends),
           "window_s": window, "scrapes": scrapes, "run_transactions": int(sum(sent))}
    for name in procs:
        u = usage[name]
        ks = rss[name]
        out[name] = {"cpu_s_total": u.ru_utime + u.ru_stime,
                     "user_s_total": u.ru_utime, "system_s_total": u.ru_stime,
                     "voluntary_switches_per_s": u.ru_nvcsw / (window + WARMUP_S),
                     "cpu_s_window": cpu1[name] - cpu0[name],
                     "cpu_percent_window": 100 * (cpu1[name] - cpu0[name]) / window,
                     "peak_rss_kib": hwm[name],
                     "rss_kib_first": ks[0][1] if ks else None,
                     "rss_kib_after_warmup": next((k for t, k in ks if t >= WARMUP_S), None),
                     "rss_kib_last": ks[-1][1] if ks else None,
                     "rss_growth_kib_per_min": growth_kib_per_min(ks, WARMUP_S, ks[-1][0]),
                     "rss_samples": ks}
    for k in ("cpu_s_total", "cpu_s_window"):
        out["ratio_" + k] = out["run"][k] / out["poll"][k] if out["poll"][k] else None
    return out


def fmt(v, form):
    return "-" if v is None else format(v, form)


def print_table(r):
    rows = [("CPU over the window (s)", "cpu_s_window", ".2f"),
            ("CPU over the window (% of a core)", "cpu_percent_window", ".2f"),
            ("CPU in all, start-up included (s)", "cpu_s_total", ".2f"),
            ("  of it user (s)", "user_s_total", ".2f"),
            ("  of it system (s)", "system_s_total", ".2f"),
            ("voluntary context switches per second", "voluntary_switches_per_s", ".0f"),
            ("resident after the warm-up (KiB)", "rss_kib_after_warmup", "d"),
            ("resident at the end (KiB)", "rss_kib_last", "d"),
            ("resident growth, first to last minute (KiB/min)", "rss_growth_kib_per_min", "+.1f"),
            ("peak resident (KiB)", "peak_rss_kib", "d")]
    header = ["", "run: " + ", ".join(r["front_ends"]), "poll alone"]
    lines = [[label, fmt(r["run"][k], form), fmt(r["poll"][k], form)] for label, k, form in rows]
    lines.append(["run / poll CPU over the window", fmt(r["ratio_cpu_s_window"], ".2f") + "x", ""])
    lines.append(["run / poll CPU in all", fmt(r["ratio_cpu_s_total"], ".2f") + "x", ""])
    print_markdown(header, lines)
    print("\n%s every %d ms, dvpsim --live over TCP; a window of %.0f s after %d s of warm-up; "
          "run's transactions at the last scrape: %s; /metrics scraped %d times."
          % (" ".join(r["items"]), r["interval_ms"], r["window_s"], WARMUP_S,
             r["run_transactions"], r["scrapes"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="a Release build tree")
    ap.add_argument("--minutes", type=float, default=3.0,
                    help="length of the measured window (default 3)")
    ap.add_argument("--interval", type=int, default=100, help="poll interval, ms (default 100)")
    ap.add_argument("--front-ends", default=",".join(FRONT_ENDS),
                    help="run's front-ends, comma-separated (default all: %s)" % ",".join(FRONT_ENDS))
    ap.add_argument("--pairs", type=int, default=1,
                    help="run/poll pairs measured side by side (default 1)")
    ap.add_argument("--out", help="JSON file for every figure and sample")
    a = ap.parse_args()
    if a.minutes <= 0 or a.interval <= 0 or not 1 <= a.pairs <= 8:
        ap.error("--minutes and --interval take a positive number, --pairs 1 to 8")
    front_ends = [f for f in a.front_ends.split(",") if f]
    unknown = set(front_ends) - set(FRONT_ENDS)
    if unknown or "metrics" not in front_ends:
        ap.error("--front-ends takes %s, metrics among them (the scrape reads run's figures)"
                 % ",".join(FRONT_ENDS))
    tree = tree_paths(a.build)
    with concurrent.futures.ThreadPoolExecutor(a.pairs) as pool:
        runs = list(pool.map(lambda _: measure(tree, a.minutes, a.interval, front_ends),
                             range(a.pairs)))
    runs.sort(key=lambda r: r["ratio_cpu_s_window"] or 0)
    r = runs[len(runs) // 2]
    print_table(r)
    if a.pairs > 1:
        print("run / poll CPU over the window, each pair: %s (the table shows the median one)."
              % ", ".join(fmt(p["ratio_cpu_s_window"], ".2f") + "x" for p in runs))
    if a.out:
        with open(a.out, "w") as f:
            json.dump(r if a.pairs == 1 else dict(r, pairs=runs), f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
