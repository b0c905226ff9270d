#!/usr/bin/python3
"""Captures what dvphost does against dvpsim, so that two builds can be compared byte for byte.

A restructure that must not change behaviour captures the base build and the changed build,
then compares the two folders:

  python3 scripts/compare_behaviour.py capture BUILD_DIR OUT_DIR
  python3 scripts/compare_behaviour.py compare OUT_DIR_A OUT_DIR_B

capture runs a fixed set of `dvphost --trace` runs (read, write --read-back, poll across both
seams, multi-station, --forward, faults with a fixed seed, --rtu, --plan time/spans, a large
--per-request, dvphost's own refusals) with the dvphost, dvpsim and libdvpdriver.so found in
BUILD_DIR. Each run starts a dvpsim of its own on a pseudo-terminal or on a loopback TCP port
the system picks, waits for its ready line and stops it by its pid. OUT_DIR gets one file per
run: the command lines, dvphost's exit code, stdout and stderr, and dvpsim's closing summary,
with timestamps, response times and other figures of the run's timing masked. A poll runs
--cycles N with --interval, so its last cycle leaves no frame of a next one in the trace.

compare prints a unified diff of every run that differs (or exists on one side only) and exits
1 when there is any difference, 0 when the folders are the same.

The frames of tests/data are compared by the unit tests (tests/protocol, tests/sim), not here.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_cases import AREA_VALUES, WRITES  # noqa: E402  (values beside both seams)
from e2e_process import Peer  # noqa: E402

RUN_TIMEOUT_S = 120
# A pseudo-terminal keeps 8N1 whatever is asked; a TCP link has no line settings.
PTY_LINE = ["--baud", "115200", "--data-bits", "8", "--parity", "none"]
FAULTS = "drop=0.08,lrc=0.06,truncate=0.06,garbage=0.06,wrong-station=0.06,exception=0.04"
AREA_READS = [a for a, _, _ in AREA_VALUES]
WRITE_ARGS = ["%s=%s" % (a, ",".join(map(str, v))) for a, v in WRITES]
# Blocks far apart, where the time plan and the spans plan choose differently.
SPARSE = ["D0", "D30", "D60:2", "D200", "D203", "D260:4", "M0", "M100", "M1530:10", "D4090:10"]
# Each cycle starts an interval after the one before, so the loop is held once the last cycle is
# done and no frame of a next one reaches the trace, as long as a cycle takes less than that.
POLL_INTERVAL_MS, POLL_CYCLES = 1000, 3
POLL = ["--interval", str(POLL_INTERVAL_MS), "--cycles", str(POLL_CYCLES), "--format", "csv",
        "poll"]

# name: (link, dvpsim options, dvphost options and command). Station 1 unless named.
RUNS = {
    "read_areas": ("pty", [], ["read", *AREA_READS]),
    "read_areas_tcp": ("tcp", [], ["read", *AREA_READS]),
    "read_typed": ("pty", [], ["read", "D4094:2:i32", "D4094:2:hex", "D100.3", "D100:bin",
                               "CV235:u32", "CV200:2:hex", "M1530:12"]),
    "write_read_back": ("pty", [], ["--read-back", "write", *WRITE_ARGS]),
    "write_typed": ("pty", [], ["--read-back", "write", "D500:f32=3.25", "D4095:i32=-70000",
                                "D600:hex=0x1F", "D601:2=9", "M1535:2=on"]),
    "poll_seams": ("pty", [], [*POLL, "D4090:10", "M1530:10", "X0:8", "CV198:2", "CV200:2",
                               "TV254:2"]),
    "poll_seams_tcp": ("tcp", [], [*POLL, "D4094:4", "M1534:4"]),
    "multi_station_read": ("pty", ["--stations", "1,2,3"],
                           ["--multi-station", "read", "D0@1", "D4094:4@2", "M1534:4@3",
                            "CV235@2", "D100", "X17@3"]),
    "multi_station_poll": ("pty", ["--stations", "1,2,3"],
                           ["--multi-station", *POLL, "D4094:4@1", "D4094:4@2", "M1535:2@3"]),
    "multi_station_write": ("tcp", ["--stations", "1,2,3"],
                            ["--multi-station", "--read-back", "write", "D4095@2=1,2",
                             "M1535:2@3=1", "CV200@1=-5", "D7@0=7"]),
    "forward_read": ("pty", ["--forward"], ["--forward", "read", *AREA_READS]),
    "forward_write": ("pty", ["--forward"], ["--forward", "--read-back", "write", *WRITE_ARGS]),
    "forward_poll": ("pty", ["--forward"], ["--forward", *POLL, "D4094:4", "M1534:4"]),
    "faults_read": ("pty", ["--fault", FAULTS, "--seed", "7"],
                    ["--timeout", "150", "read", *AREA_READS]),
    "faults_write": ("pty", ["--fault", FAULTS, "--seed", "7"],
                     ["--timeout", "150", "--read-back", "write", *WRITE_ARGS]),
    "faults_poll": ("pty", ["--fault", FAULTS, "--seed", "7"],
                    ["--timeout", "150", *POLL, "D4094:4", "M1534:4", "X0:8"]),
    "faults_rtu": ("pty", ["--rtu", "--fault", FAULTS, "--seed", "7"],
                   ["--rtu", "--timeout", "150", "read", *AREA_READS]),
    "rtu_read": ("pty", ["--rtu"], ["--rtu", "read", *AREA_READS]),
    "rtu_read_tcp": ("tcp", ["--rtu"], ["--rtu", "read", *AREA_READS]),
    "rtu_write": ("pty", ["--rtu"], ["--rtu", "--read-back", "write", *WRITE_ARGS]),
    "rtu_poll": ("pty", ["--rtu", "--stations", "1,2"],
                 ["--rtu", "--multi-station", *POLL, "D4094:4@1", "M1534:4@2"]),
    "plan_time": ("pty", [], ["--plan", "time", "--turnaround", "5", *POLL, *SPARSE]),
    "plan_spans": ("pty", [], ["--plan", "spans", *POLL, *SPARSE]),
    "plan_time_rtu": ("pty", ["--rtu"], ["--rtu", "--plan", "time", "--turnaround", "20",
                                         *POLL, *SPARSE]),
    "per_request_large": ("pty", [], ["--per-request", "100", "read", "D0:250", "D4000:200"]),
    "per_request_forced": ("pty", ["--max-registers", "125", "--max-bits", "2000"],
                           ["--per-request", "125", "--force", "read", "D3990:250",
                            "M1000:1000"]),
    "per_request_small": ("pty", [], ["--per-request", "1", "read", "D4094:4", "M1534:10"]),
    "refused_per_request": ("pty", [], ["--per-request", "101", "read", "D0:200"]),
    "refused_per_request_bits": ("pty", [], ["--per-request", "100", "read", "M0:2000"]),
    "refused_address": ("pty", [], ["read", "D10000"]),
    "no_station": ("pty", ["--stations", "2"], ["--timeout", "100", "--retries", "1", "read",
                                               "D0", "M1535:2"]),
}

# Figures of a run's timing, each replaced by a fixed text. Values and counts stay.
MASKS = [
    (re.compile(r"^( *)\d+\.\d{3}(?= [<>.]| callback)", re.M), r"\1T"),  # trace time
    (re.compile(r"\b\d+\.\d ms\b"), "N ms"),  # response times
    (re.compile(r"waited \d+ ms"), "waited N ms"),
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z?"), "TIMESTAMP"),
    (re.compile(r"^(\d+),\d+\.\d+,", re.M), r"\1,T,"),  # poll CSV: time since the start
    (re.compile(r"\b\d\d:\d\d:\d\d\b"), "HH:MM:SS"),  # offline since
    (re.compile(r"bus utilisation: \d+\.\d %"), "bus utilisation: N %"),
    (re.compile(r"over \d+\.\d+ s\)"), "over N s)"),
    (re.compile(r"characters over \d+\.\d+ s \("), "characters over N s ("),  # no baud known
    (re.compile(r"^ *\(more than 100 %.*\n", re.M), ""),  # depends on the measured time
    (re.compile(r"/dev/pts/\d+"), "/dev/pts/N"),
    (re.compile(r"127\.0\.0\.1:\d+"), "127.0.0.1:PORT"),
]


def mask(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def init_text(sim_args):
    """dvpsim's initial values: every area beside the seams, and a few per further station."""
    stations = ["1"]
    if "--stations" in sim_args:
        stations = sim_args[sim_args.index("--stations") + 1].split(",")
    text = "".join(line + "\n" for _, line, _ in AREA_VALUES)
    for station in stations[1:] if stations[0] == "1" else stations:
        n = int(station)
        text += "station %d\nD0=%d\nD4094=%d\nM1535=%d\n" % (n, n, 40 + n, n % 2)
    return text


def find_binary(build, name):
    """The first executable `name` in the build tree, outside the install tests' copies."""
    for d, dirs, files in os.walk(build):
        dirs[:] = sorted(x for x in dirs if x not in ("tests", "_CPack_Packages", "CMakeFiles"))
        if name in files:
            path = os.path.join(d, name)
            if name.endswith(".so") or os.access(path, os.X_OK):
                return path
    raise SystemExit("compare_behaviour: no %s in %s (build the tree first: cmake --build %s)"
                     % (name, build, build))


def last_cycle_slack(out):
    """Seconds left of the poll's last interval when its last cycle was reported."""
    times = [float(r.split(",")[1]) for r in out.splitlines()[1:] if r.count(",") >= 2]
    return POLL_CYCLES * POLL_INTERVAL_MS / 1000 - times[-1] if times else None


def capture_run(tools, init, name, link, sim_args, host_args):
    dvphost, dvpsim, driver = tools
    sim_cmd = ["--" + link, *(["0"] if link == "tcp" else []), "--init", init, *sim_args]
    sim = Peer([dvpsim, *sim_cmd], "ready")
    try:
        line = PTY_LINE if link == "pty" else []
        cmd = [dvphost, "--driver", driver, *sim.link_args(), *line, "--trace", *host_args]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
            code, out, err = str(p.returncode), p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            code, out, err = "timed out after %d s" % RUN_TIMEOUT_S, e.stdout or "", e.stderr or ""
            out, err = [x.decode() if isinstance(x, bytes) else x for x in (out, err)]
    finally:
        sim.stop()
    if "poll" in host_args and code == "0":
        slack = last_cycle_slack(out)
        if slack is None or slack < POLL_INTERVAL_MS / 1000 / 2:
            print("compare_behaviour: run %s: the last poll cycle ended near the next one's "
                  "start; its trace may end differently (run it again on a quieter machine)"
                  % name, file=sys.stderr)
    host_shown = ["--driver", "DRIVER", "LINK", *line, "--trace", *host_args]
    return mask("".join([
        "# run %s\n" % name,
        "# dvpsim %s\n" % " ".join(a if a != init else "INIT" for a in sim_cmd),
        "# dvphost %s\n" % " ".join(host_shown),
        "## exit code\n%s\n" % code,
        "## stdout\n", out,
        "## stderr\n", err,
        "## dvpsim stderr\n", "".join(sim.stderr),
    ]))


def capture(build, out_dir, only):
    if not os.path.isdir(build):
        raise SystemExit("compare_behaviour: %s: no such build folder" % build)
    tools = tuple(find_binary(build, n) for n in ("dvphost", "dvpsim", "libdvpdriver.so"))
    os.makedirs(out_dir, exist_ok=True)
    names = [n for n in RUNS if not only or n in only]
    unknown = set(only or ()) - set(RUNS)
    if unknown:
        raise SystemExit("compare_behaviour: no run named %s (runs: %s)"
                         % (", ".join(sorted(unknown)), ", ".join(RUNS)))
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            link, sim_args, host_args = RUNS[name]
            init = os.path.join(tmp, name + ".init")
            with open(init, "w") as f:
                f.write(init_text(sim_args))
            start = time.monotonic()
            try:
                text = capture_run(tools, init, name, link, sim_args, host_args)
            except RuntimeError as e:  # dvpsim did not come up
                raise SystemExit("compare_behaviour: run %s: %s" % (name, e))
            with open(os.path.join(out_dir, name + ".txt"), "w") as f:
                f.write(text)
            print("%-26s exit %-3s %5.1f s" % (name, text.split("## exit code\n")[1].split("\n")[0],
                                               time.monotonic() - start))
    return 0


def compare(a, b):
    def runs(d):
        if not os.path.isdir(d):
            raise SystemExit("compare_behaviour: %s is not a folder of captured runs" % d)
        return {f for f in os.listdir(d) if f.endswith(".txt")}

    left, right = runs(a), runs(b)
    differ = 0
    for f in sorted(left | right):
        if f not in left or f not in right:
            print("%s: only in %s" % (f, a if f in left else b))
            differ += 1
            continue
        with open(os.path.join(a, f)) as x, open(os.path.join(b, f)) as y:
            diff = list(difflib.unified_diff(x.readlines(), y.readlines(),
                                             os.path.join(a, f), os.path.join(b, f)))
        if diff:
            sys.stdout.writelines(diff)
            differ += 1
    print("%d of %d runs differ" % (differ, len(left | right)))
    return 1 if differ else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="\n".join(__doc__.splitlines()[2:]))
    sub = ap.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("capture", help="run the fixed set against BUILD_DIR into OUT_DIR")
    c.add_argument("build")
    c.add_argument("out")
    c.add_argument("--only", nargs="+", metavar="RUN", help="just these runs")
    d = sub.add_parser("compare", help="diff two capture folders; exit 1 on any difference")
    d.add_argument("a")
    d.add_argument("b")
    o = ap.parse_args()
    if o.mode == "capture":
        return capture(o.build, o.out, o.only)
    return compare(o.a, o.b)


if __name__ == "__main__":
    sys.exit(main())
