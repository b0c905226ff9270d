#!/usr/bin/python3
"""dvphost against a pymodbus 3.0 client, side by side, polling the same tags from dvpsim (the
same binary and stations, started afresh for every run) over an unpaced pseudo-terminal.

Each client runs a short poll and a long poll, alternating, several times. Per-transaction
figures come from the difference long - short (wall time, the client's user + system CPU time,
dvpsim's CPU time from /proc), so process start-up (Python and pymodbus imports, loading Qt
and the driver) cancels out. The median of the repetitions is reported.

Usage: e2e_compare.py --dvpsim PATH --dvphost PATH --driver LIB --out FILE [--quick]
"""
import argparse
import json
import os
import re
import select
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STATIONS = [1, 2]
# The tags of pymodbus_poll.py, in dvphost's address syntax (@station added per station).
TAGS = ["D0:10", "D100:4", "D4094:4", "M0:16", "M1528:16", "X0:8", "Y0:8", "TV0:4", "CV0:4"]
PER_REQUEST = 64
# A Linux pseudo-terminal keeps 8 data bits and no parity whatever is asked; QSerialPort refuses
# 7E1 there, pyserial accepts it silently. Both clients ask for 8N1, which changes nothing on
# the pty; the wire figures elsewhere count 10 bits a character either way.
FRAMING = ("8", "N")
CLK_TCK = os.sysconf("SC_CLK_TCK")


def proc_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


def start_sim(dvpsim, stations=STATIONS, extra=(), link=("--pty",)):
    """dvpsim on a new pseudo-terminal (or the link given, such as --modbus-tcp 0); returns
    (process, pty path or HOST:PORT) once it is ready."""
    sim = subprocess.Popen([dvpsim, *link, "--stations", ",".join(map(str, stations)), *extra],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready, _, _ = select.select([sim.stdout], [], [], 10)
    line = sim.stdout.readline() if ready else ""
    m = re.match(r"dvpsim ready (?:pty|modbus-tcp) (\S+)", line)
    if not m:
        sim.kill()
        raise RuntimeError("dvpsim did not report ready: %r" % line)
    return sim, m.group(1)


def run_measured(cmd, sim_pid):
    """Runs cmd to its end; returns (wall s, stdout, stderr, exit code, dvpsim CPU s)."""
    sim0 = proc_cpu_seconds(sim_pid)
    wall0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = p.communicate()
    wall1 = time.perf_counter()
    return wall1 - wall0, out, err, p.returncode, proc_cpu_seconds(sim_pid) - sim0


def children_cpu():
    r = os.times()
    return r.children_user + r.children_system


def pymodbus_cmd(pty, cycles):
    return ["/usr/bin/python3", os.path.join(HERE, "pymodbus_poll.py"), "--port", pty,
            "--stations", ",".join(map(str, STATIONS)), "--cycles", str(cycles),
            "--bytesize", FRAMING[0], "--parity", FRAMING[1]]


def pymodbus_transactions(out, err):
    return json.loads(out.strip().splitlines()[-1])["transactions"]


def dvphost_cmd(dvphost, driver, pty, cycles):
    addrs = ["%s@%d" % (t, s) for s in STATIONS for t in TAGS]
    return [dvphost, "--driver", driver, "--port", pty, "--baud", "115200",
            "--data-bits", FRAMING[0], "--parity", {"N": "none", "E": "even"}[FRAMING[1]],
            "--multi-station", "--per-request", str(PER_REQUEST), "--cycles", str(cycles),
            "--format", "csv", "poll"] + addrs


def dvphost_transactions(out, err):
    m = re.search(r"summary: (\d+) transactions, (\d+) good replies, (\d+) retries", err)
    if not m:
        raise RuntimeError("no summary from dvphost: %s" % err.strip()[-300:])
    if int(m.group(3)) != 0:
        raise RuntimeError("dvphost retried: %s" % m.group(0))
    return int(m.group(1))


def stop_sim(sim):
    """Stops dvpsim; returns the number of replies it sent (its closing summary)."""
    sim.terminate()
    try:
        _, err = sim.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        sim.kill()
        _, err = sim.communicate()
    m = re.search(r"(\d+) requests, (\d+) replies", err or "")
    return int(m.group(2)) if m else None


def measure(name, make_cmd, count, dvpsim, short, long, reps):
    samples = []
    for _ in range(reps):
        pair = {}
        for cycles in (short, long):
            # A fresh dvpsim of the same configuration for every run: pyserial cannot
            # reconfigure a pseudo-terminal that an earlier client has set up and closed.
            sim, pty = start_sim(dvpsim)
            try:
                # The reaped child's CPU time shows in the children's totals.
                c0 = children_cpu()
                wall, out, err, code, sim_cpu = run_measured(make_cmd(pty, cycles), sim.pid)
                cpu = children_cpu() - c0
            finally:
                replies = stop_sim(sim)
            if code != 0:
                raise RuntimeError("%s exited %d: %s" % (name, code, err.strip()[-300:]))
            # Transactions as dvpsim counted its replies; the client's own count must agree.
            own = count(out, err)
            if replies is None or replies != own:
                raise RuntimeError("%s counted %s transactions, dvpsim %s replies"
                                   % (name, own, replies))
            pair[cycles] = (wall, cpu, sim_cpu, replies)
        (ws, cs, ss, ts), (wl, cl, sl, tl) = pair[short], pair[long]
        n = tl - ts
        samples.append({"transactions": n, "s_per_tx": (wl - ws) / n,
                        "cpu_per_tx": (cl - cs) / n, "sim_cpu_per_tx": (sl - ss) / n,
                        "long_transactions": tl, "long_wall_s": wl, "long_cpu_s": cl})
    med = lambda k: statistics.median(s[k] for s in samples)
    return {"transactions": samples[0]["transactions"],
            "transactions_per_s": 1.0 / med("s_per_tx"),
            "cpu_ns_per_transaction": 1e9 * med("cpu_per_tx"),
            "sim_cpu_ns_per_transaction": 1e9 * med("sim_cpu_per_tx"),
            "repetitions": samples}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--dvphost")
    ap.add_argument("--driver")
    ap.add_argument("--out", required=True)
    ap.add_argument("--quick", action="store_true", help="fewer cycles and repetitions")
    a = ap.parse_args()
    short, long, reps = (5, 100, 1) if a.quick else (10, 1000, 3)

    result = {"stations": STATIONS, "tags": TAGS, "per_request": PER_REQUEST,
              "short_cycles": short, "long_cycles": long}
    try:
        result["pymodbus"] = measure("pymodbus", lambda pty, c: pymodbus_cmd(pty, c),
                                     pymodbus_transactions, a.dvpsim, short, long, reps)
    except Exception as e:  # reported in the table; the other side still runs
        result["pymodbus"] = {"error": str(e)}
    if a.dvphost and os.path.exists(a.dvphost) and a.driver and os.path.exists(a.driver):
        try:
            result["dvphost"] = measure(
                "dvphost", lambda pty, c: dvphost_cmd(a.dvphost, a.driver, pty, c),
                dvphost_transactions, a.dvpsim, short, long, reps)
        except Exception as e:
            result["dvphost"] = {"error": str(e)}
    else:
        result["dvphost"] = {"error": "dvphost or the driver library is not built"}

    d, p = result.get("dvphost", {}), result.get("pymodbus", {})
    if "error" not in d and "error" not in p:
        result["ratios"] = {
            "transactions/s dvphost:pymodbus": d["transactions_per_s"] / p["transactions_per_s"],
            "CPU/transaction pymodbus:dvphost":
                p["cpu_ns_per_transaction"] / d["cpu_ns_per_transaction"],
        }
    with open(a.out, "w") as f:
        json.dump(result, f, indent=1)
    for k in ("dvphost", "pymodbus"):
        r = result[k]
        if "error" in r:
            print("%-9s %s" % (k, r["error"]))
        else:
            print("%-9s %8.0f transactions/s  %8.1f us CPU/transaction  (dvpsim %.1f us)"
                  % (k, r["transactions_per_s"], r["cpu_ns_per_transaction"] / 1e3,
                     r["sim_cpu_ns_per_transaction"] / 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
