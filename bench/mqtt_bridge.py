#!/usr/bin/python3
"""dvphost bridge on loopback: values published per second, writes carried out per second,
end-to-end latency from a PLC value's change to its MQTT message, and the bridge's CPU time per
published value (beside dvphost poll's over the same time, so the polling's own share shows).

A mosquitto broker, dvpsim and the bridge are started afresh; the PLC change is a write sent
straight to dvpsim by a second client (Modbus ASCII over its TCP port), timed when its reply
arrives, and the message is timed when mosquitto_sub prints it.

At 115200 baud (dvpsim --pace) the latency is set beside one full read cycle, and beside an
earlier build's (--base-dvphost, --base-driver) in the same run.

Usage: mqtt_bridge.py --dvpsim PATH --dvphost PATH --driver LIB [--out FILE] [--quick]
           [--base-dvphost PATH --base-driver LIB] [--paced-only]
"""
import argparse
import json
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PREFIX = "bench"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_broker(tmp):
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n" % port)
    proc = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("mosquitto does not accept")


def start_sim(dvpsim, *args):
    proc = subprocess.Popen([dvpsim, "--tcp", "0", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    words = proc.stdout.readline().split()
    return proc, words[3]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Subscriber:
    """mosquitto_sub whose lines are stamped when they arrive."""

    def __init__(self, port, topic):
        self.proc = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-v", "-t", topic],
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()
        time.sleep(0.3)

    def _pump(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, line.rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, text, start, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for t, line in self.lines[start:]:
                    if line == text:
                        return t
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def bridge(opts, sim_at, port, *args):
    return subprocess.Popen([opts.dvphost, "--driver", opts.driver, "--tcp", sim_at, *args[:-1],
                             "bridge", "--mqtt", "127.0.0.1:%d" % port, "--topic-prefix", PREFIX,
                             *args[-1]], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)


def write_frame(register, value):
    body = bytes([1, 6, (0x1000 + register) >> 8, (0x1000 + register) & 0xFF, value >> 8, value & 0xFF])
    lrc = (-sum(body)) & 0xFF
    return b":" + (body + bytes([lrc])).hex().upper().encode() + b"\r\n"


def run_bridge_for(opts, at, port, seconds, args):
    """Messages a subscriber got and the bridge's CPU seconds over `seconds`, after a warm-up."""
    sub = Subscriber(port, PREFIX + "/#")
    b = bridge(opts, at, port, "--interval", "100", args)
    time.sleep(2.0)
    n0, c0, t0 = len(sub.lines), cpu_seconds(b.pid), time.monotonic()
    time.sleep(seconds)
    n1, c1, t1 = len(sub.lines), cpu_seconds(b.pid), time.monotonic()
    stop(b)
    sub.stop()
    return (n1 - n0) / (t1 - t0), (c1 - c0) / (t1 - t0)


def measure_throughput(opts, tmp, seconds):
    """Values published per second: dvpsim's live values moving every 10 ms, polled every 100 ms,
    and 2000 registers more republished every second. The CPU per published value is also
    taken at the margin: the same bridge, the same polling, republishing once a day, so that
    polling and change detection cancel out."""
    broker, port = start_broker(tmp)
    sim, at = start_sim(opts.dvpsim, "--live", "--live-interval", "10")
    points = ["D0:2", "CV0", "CV200", "X0:8", "D1000:2000"]
    try:
        rate, cpu = run_bridge_for(opts, at, port, seconds, ["--republish", "1", *points])
        rate_b, cpu_b = run_bridge_for(opts, at, port, seconds, ["--republish", "86400", *points])
    finally:
        stop(sim)
        stop(broker)
    return {
        "values_per_s": rate,
        "bridge_cpu_share": cpu,
        "values_per_s_changes_only": rate_b,
        "bridge_cpu_share_changes_only": cpu_b,
        "bridge_cpu_us_per_value": cpu * 1e6 / max(rate, 1),
        "publish_cpu_us_per_value": (cpu - cpu_b) * 1e6 / max(rate - rate_b, 1),
    }


def measure_writes(opts, tmp, count):
    """Writes through /set per second: count messages on 4 registers, until every result is in."""
    broker, port = start_broker(tmp)
    sim, at = start_sim(opts.dvpsim)
    try:
        sub = Subscriber(port, PREFIX + "/+/+/result")
        b = bridge(opts, at, port, ["D400:4"])
        time.sleep(1.0)
        t0 = time.monotonic()
        pubs = [subprocess.Popen(["mosquitto_pub", "-p", str(port), "-q", "1", "-l", "-t",
                                  "%s/1/D%d/set" % (PREFIX, 400 + k)], stdin=subprocess.PIPE,
                                 text=True) for k in range(4)]
        for p in pubs:
            p.communicate("".join("%d\n" % v for v in range(count // 4)))
        deadline = time.monotonic() + 120
        while len(sub.lines) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        t1 = sub.lines[-1][0] if sub.lines else time.monotonic()
        done = len(sub.lines)
        confirmed = sum(1 for _, l in sub.lines if '"confirmed"' in l)
        stop(b)
        sub.stop()
    finally:
        stop(sim)
        stop(broker)
    return {"writes": count, "results": done, "confirmed": confirmed,
            "writes_per_s": done / (t1 - t0)}


def change_to_message(host, sim_port, sub, samples, first, most_gap_s):
    """ms from each change of D100 (written to dvpsim, timed at its reply) to its message."""
    lat = []
    plc = socket.create_connection((host, int(sim_port)))
    plc.settimeout(5)
    for i in range(samples):
        value = first + i
        start = len(sub.lines)
        plc.sendall(write_frame(100, value))
        reply = b""
        while not reply.endswith(b"\r\n"):
            reply += plc.recv(64)
        t0 = time.monotonic()
        t1 = sub.wait_for("%s/1/D100 %d" % (PREFIX, value), start)
        if t1 is not None:
            lat.append((t1 - t0) * 1000)
        # Changes at random points of the poll cycle, not just after one was published.
        time.sleep(random.uniform(0.005, most_gap_s))
    plc.close()
    return lat


def quantile(lat):
    """The latencies sorted (in place), and a function of a fraction giving its quantile."""
    lat.sort()
    return lambda f: lat[min(len(lat) - 1, int(f * len(lat)))] if lat else float("nan")


def measure_latency(opts, tmp, samples, interval_ms):
    """PLC change to MQTT message: D100 changed by a second client on dvpsim."""
    broker, port = start_broker(tmp)
    sim, at = start_sim(opts.dvpsim)
    host, sim_port = at.rsplit(":", 1)
    lat = []
    try:
        sub = Subscriber(port, PREFIX + "/1/D100")
        extra = ["--interval", str(interval_ms)] if interval_ms else []
        b = bridge(opts, at, port, *extra, ["D100", "D0:20"])
        time.sleep(1.0)
        lat = change_to_message(host, sim_port, sub, samples, 1000, 0.03 + interval_ms / 1000)
        stop(b)
        sub.stop()
    finally:
        stop(sim)
        stop(broker)
    q = quantile(lat)
    return {"samples": len(lat), "poll_interval_ms": interval_ms, "median_ms": statistics.median(lat) if lat else None,
            "p90_ms": q(0.9), "p99_ms": q(0.99), "max_ms": lat[-1] if lat else None}


def cycle_ms(dvphost, driver, at, points):
    """One full read cycle of the points, from the time of 40 cycles less that of 10."""
    def run(cycles):
        t0 = time.monotonic()
        subprocess.run([dvphost, "--driver", driver, "--tcp", at, "--format", "csv", "poll",
                        "--cycles", str(cycles), *points], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)
        return time.monotonic() - t0
    return (run(40) - run(10)) * 1000 / 30


def measure_paced_latency(opts, tmp, samples, dvphost, driver):
    """PLC change to MQTT message on a line paced at 115200 baud, where a cycle takes long
    enough to show when in it a value is published: D100 in a block of its own, beside 300
    registers in three blocks of 100."""
    broker, port = start_broker(tmp)
    sim, at = start_sim(opts.dvpsim, "--pace", "115200")
    host, sim_port = at.rsplit(":", 1)
    points = ["D100", "D1000:300"]
    lat = []
    try:
        cycle = cycle_ms(dvphost, driver, at, points)
        sub = Subscriber(port, PREFIX + "/1/D100")
        b = subprocess.Popen([dvphost, "--driver", driver, "--tcp", at, "bridge", "--mqtt",
                              "127.0.0.1:%d" % port, "--topic-prefix", PREFIX, *points],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        lat = change_to_message(host, sim_port, sub, samples, 2000, 2 * cycle / 1000)
        stop(b)
        sub.stop()
    finally:
        stop(sim)
        stop(broker)
    q = quantile(lat)
    return {"samples": len(lat), "cycle_ms": cycle, "p50_ms": q(0.5), "p99_ms": q(0.99)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--dvphost", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--out")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--base-dvphost", help="an earlier dvphost to compare the paced latency with")
    ap.add_argument("--base-driver", help="its driver")
    ap.add_argument("--paced-only", action="store_true", help="only the latency at 115200 baud")
    opts = ap.parse_args()
    if opts.paced_only:
        with tempfile.TemporaryDirectory() as tmp:
            paced(opts, tmp)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        results = {
            "throughput": measure_throughput(opts, tmp, 2 if opts.quick else 5),
            "writes": measure_writes(opts, tmp, 400 if opts.quick else 4000),
            "latency_back_to_back": measure_latency(opts, tmp, 50 if opts.quick else 300, 0),
            "latency_interval_100ms": measure_latency(opts, tmp, 20 if opts.quick else 100, 100),
        }
    t, w = results["throughput"], results["writes"]
    print("dvphost bridge on loopback (mosquitto, dvpsim over TCP)")
    print("  values published       %8.0f /s" % t["values_per_s"])
    print("  bridge CPU per value   %8.1f us  all told, polling included (%.0f %% of a core)"
          % (t["bridge_cpu_us_per_value"], 100 * t["bridge_cpu_share"]))
    print("  at the margin          %8.1f us  per value more (changes only: %.0f values/s, %.0f %% of a core)"
          % (t["publish_cpu_us_per_value"], t["values_per_s_changes_only"],
             100 * t["bridge_cpu_share_changes_only"]))
    print("  writes via /set        %8.0f /s  (%d of %d results, %d confirmed)"
          % (w["writes_per_s"], w["results"], w["writes"], w["confirmed"]))
    for key in ("latency_back_to_back", "latency_interval_100ms"):
        l = results[key]
        print("  PLC change -> MQTT, %-12s median %.2f ms, p90 %.2f, p99 %.2f, max %.2f (%d samples)"
              % ("poll %s:" % ("%d ms" % l["poll_interval_ms"] if l["poll_interval_ms"] else "b2b"),
                 l["median_ms"], l["p90_ms"], l["p99_ms"], l["max_ms"], l["samples"]))
    with tempfile.TemporaryDirectory() as tmp:
        results["paced_115200"] = paced(opts, tmp)
    if opts.out:
        with open(opts.out, "w") as f:
            json.dump(results, f, indent=2)


def paced(opts, tmp):
    """This build's latency at 115200 baud, and an earlier build's in the same run if given."""
    n = 30 if opts.quick else 150
    runs = {"this": measure_paced_latency(opts, tmp, n, opts.dvphost, opts.driver)}
    if opts.base_dvphost:
        runs["base"] = measure_paced_latency(opts, tmp, n, opts.base_dvphost,
                                             opts.base_driver or opts.driver)
    for name, l in runs.items():
        print("  PLC change -> MQTT at 115200 baud, %-4s p50 %.1f ms, p99 %.1f ms; one cycle %.1f ms"
              " (%d samples)" % (name, l["p50_ms"], l["p99_ms"], l["cycle_ms"], l["samples"]))
    if "base" in runs:
        print("  this / base: p50 %.2f, p99 %.2f" % (runs["this"]["p50_ms"] / runs["base"]["p50_ms"],
                                                    runs["this"]["p99_ms"] / runs["base"]["p99_ms"]))
    return runs


if __name__ == "__main__":
    sys.exit(main())
