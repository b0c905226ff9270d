#!/usr/bin/python3
"""Measured cycle time of the 200-tag plant (bench_plan --tags) with dvphost polling a paced
dvpsim: spans vs time plan, ASCII vs RTU, --per-request 31/64/100, at 9600 and 115200 baud.

dvpsim holds every reply for the bus time of request and reply at the baud rate (10 bits a
character for ASCII, 11 for RTU's 8E1) plus a turnaround per request; the cycle time is taken
from dvphost's own report times within one poll, (time of the last cycle - time of the first) /
the cycles between, so start-up and the rebuild stay out. One run each (figures, not asserts).

Usage: plan_cycles.py --dvpsim PATH --dvphost PATH --driver LIB --bench-plan PATH --out FILE
       [--turnaround MS] [--quick]
"""
import argparse
import json
import subprocess
import sys

from e2e_compare import start_sim


def start_paced_sim(dvpsim, baud, rtu, turnaround):
    # Modbus's own limits rather than a DVP's, so that --per-request 64 and 100 are served.
    extra = ["--pace", str(baud), "--max-bits", "2000", "--max-registers", "125",
             "--turnaround", str(turnaround)] + (["--rtu"] if rtu else [])
    return start_sim(dvpsim, [1, 2, 3, 4], extra)


def cycle_seconds(opts, pty, tags, baud, rtu, m, plan, cycles):
    """Mean seconds per poll cycle after the first (bench_plan has each plan's requests)."""
    line = ["--rtu", "--baud", str(baud)] if rtu else ["-d", "8", "-P", "none", "--baud", str(baud)]
    cmd = [opts.dvphost, "--driver", opts.driver, "--port", pty, *line, "--multi-station",
           "--per-request", str(m), "--plan", plan, "--turnaround", str(opts.turnaround),
           "--force", "--timeout", "3000", "--format", "csv", "--cycles", str(cycles), "poll",
           *tags]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise RuntimeError("dvphost failed (%d): %s" % (p.returncode, p.stderr.strip()[-300:]))
    times = {}
    for row in p.stdout.splitlines()[1:]:
        cycle, time_s = row.split(",")[:2]
        times[int(cycle)] = float(time_s)
    return (times[cycles] - times[1]) / (cycles - 1)


def main():
    ap = argparse.ArgumentParser()
    for name in ("dvpsim", "dvphost", "driver", "bench-plan", "out"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--turnaround", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    opts = ap.parse_args()
    tags = subprocess.run([opts.bench_plan, "--tags"], capture_output=True, text=True,
                          check=True).stdout.split()
    extra = 1 if opts.quick else 2
    rows = []
    print("%-6s %6s %4s %-6s %10s" % ("frame", "baud", "m", "plan", "cycle ms"))
    for rtu in (False, True):
        for baud in (9600, 115200):
            sim, pty = start_paced_sim(opts.dvpsim, baud, rtu, opts.turnaround)
            try:
                for m in (31, 64, 100):
                    for plan in ("spans", "time"):
                        cycle = cycle_seconds(opts, pty, tags, baud, rtu, m, plan, 1 + extra)
                        row = {"framing": "rtu" if rtu else "ascii", "baud": baud,
                               "max_per_request": m, "plan": plan,
                               "cycle_ms": round(1000 * cycle, 1)}
                        rows.append(row)
                        print("%-6s %6d %4d %-6s %10.1f" % (row["framing"], baud, m, plan,
                                                           row["cycle_ms"]),
                              flush=True)
            finally:
                sim.terminate()
                sim.wait(10)
    with open(opts.out, "w") as f:
        json.dump({"turnaround_ms": opts.turnaround, "tags": len(tags), "rows": rows}, f,
                  indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
