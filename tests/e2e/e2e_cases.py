"""End-to-end cases: dvphost (loading the real driver) against dvpsim and a pymodbus slave.

usage: e2e_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--python PATH]
Each case starts its own peers, runs dvphost against them, checks values, result codes and exit
codes, and reports every failed check before it exits non-zero.
"""
import argparse
import json
import os
import re
import socket
import sys
import tempfile

from e2e_process import Peer, interrupt, run

HERE = os.path.dirname(os.path.abspath(__file__))

# Exit codes of dvphost (its --help lists them).
EXIT_OK, EXIT_USAGE, EXIT_DRIVER, EXIT_LINK, EXIT_NO_ANSWER, EXIT_WRITE = 0, 2, 3, 4, 5, 6

# One value in every area, next to both seams (M1535/M1536, D4095/D4096) and at the ends:
# (dvphost address, dvpsim init line, value).
AREA_VALUES = [
    ("X0", "X0=0", 0), ("X17", "X17=1", 1), ("X20", "X20=1", 1), ("X377", "X377=1", 1),
    ("Y0", "Y0=1", 1), ("Y7", "Y7=0", 0), ("Y377", "Y377=1", 1),
    ("M0", "M0=1", 1), ("M1535", "M1535=1", 1), ("M1536", "M1536=1", 1), ("M1537", "M1537=0", 0),
    ("M4095", "M4095=1", 1),
    ("S0", "S0=1", 1), ("S1023", "S1023=1", 1),
    ("T5", "T5=1", 1), ("T255", "T255=1", 1),
    ("C10", "C10=1", 1), ("C235", "C235=1", 1),
    ("D0", "D0=-1", -1), ("D100", "D100=1234", 1234), ("D4095", "D4095=4095", 4095),
    ("D4096", "D4096=-4096", -4096), ("D9999", "D9999=9999", 9999),
    ("TV5", "TV5=77", 77), ("TV255", "TV255=-2", -2),
    ("CV10", "CV10=7", 7), ("CV199", "CV199=32767", 32767),
    ("CV200", "CV200=123456", 123456), ("CV235", "CV235=-100000", -100000),
    ("CV255", "CV255=2147483647", 2147483647),
]

# Writes over every writable area, both seams and the 32-bit counters, each as one item.
WRITES = [
    ("Y1", [1]), ("Y20:3", [1, 0, 1]), ("M1534:4", [1, 1, 0, 1]), ("M4095", [1]),
    ("S7", [1]), ("T9", [1]), ("C12", [1]), ("D4094:4", [1, -2, 3, -4]), ("D9998:2", [5, 6]),
    ("TV7", [300]), ("CV11", [-7]), ("CV201:2", [70000, -70000]), ("CV255", [-1]),
]


class Checks:
    def __init__(self, name):
        self.name = name
        self.failed = []

    def check(self, ok, what):
        if not ok:
            self.failed.append(what)
        return ok

    def equal(self, got, want, what):
        if isinstance(got, dict) and isinstance(want, dict) and got != want:
            keys = sorted(set(got) | set(want), key=str)
            diff = {k: (got.get(k), want.get(k)) for k in keys if got.get(k) != want.get(k)}
            return self.check(False, f"{what}: (got, want) differ at {diff}")
        return self.check(got == want, f"{what}: got {got!r}, want {want!r}")

    def finish(self):
        for f in self.failed:
            print(f"FAIL {self.name}: {f}")
        print(f"{self.name}: {'FAILED' if self.failed else 'passed'}")
        return 1 if self.failed else 0


class Env:
    def __init__(self, opts):
        self.opts = opts
        self.tmp = tempfile.mkdtemp(prefix="dvp_e2e_")
        self.framing = []  # ["--rtu"]: every peer and dvphost speak Modbus RTU
        self.link = None  # "modbus-tcp": every peer serves Modbus TCP, dvphost polls it

    def rtu(self):
        self.framing = ["--rtu"]
        return self

    def modbus_tcp(self):
        self.link = "modbus-tcp"
        return self

    def sim_link(self, link):
        """dvpsim's link arguments: the env's own link where it has one, else `link`."""
        link = self.link or link
        return [f"--{link}", *(["0"] if link in ("tcp", "modbus-tcp") else [])]

    def init_file(self, lines):
        path = os.path.join(self.tmp, f"init{len(os.listdir(self.tmp))}.txt")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def sim(self, *args):
        return Peer([self.opts.dvpsim, *self.framing, *args], "ready")

    def pymodbus(self, init):
        return Peer([self.opts.python, os.path.join(HERE, "pymodbus_slave.py"), json.dumps(init),
                     *self.framing, *([f"--{self.link}"] if self.link else [])], "ready")

    def libmodbus(self, init):
        """The libmodbus Modbus TCP server, its store seeded with `init` (pymodbus_slave's form)."""
        seeds = [f"{kind}:{address}={value}" for kind, table in init.items()
                 for address, value in table.items()]
        return Peer([self.opts.libmodbus_server, *seeds], "ready")

    def host(self, peer_or_link, *args, timeout=90):
        link = peer_or_link.link_args() if isinstance(peer_or_link, Peer) else peer_or_link
        return run([self.opts.dvphost, "--driver", self.opts.driver, *link, *self.framing, *args],
                   timeout)


def parse_json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def values_by_name(records):
    """{(station, name): value} of the ok records of dvphost's JSON output."""
    return {(r["station"], r["address"]): r["value"] for r in records if r.get("status") == "ok"}


def summary_field(stderr, name):
    """A count of the summary, its noun in the plural ("read cycles") or the singular."""
    one = name[:-3] + "y" if name.endswith("ies") else name[:-1] if name.endswith("s") else name
    m = re.search(r"(\d+) (?:%s|%s)\b" % (name, one), stderr)
    return int(m.group(1)) if m else None


def give_ups(stderr):
    m = re.search(r"give-ups by result code: (.*)", stderr)
    return dict((int(a), int(b)) for a, b in re.findall(r"result (\d+) x(\d+)", m.group(1))) if m else {}


def expand(name, values):
    """Element names of ADDR[:COUNT] as dvphost prints them (X/Y octal)."""
    m = re.match(r"([A-Z]+)(\d+)", name)
    prefix, number = m.group(1), m.group(2)
    octal = prefix in ("X", "Y")
    start = int(number, 8 if octal else 10)
    return [(f"{prefix}{(oct(start + i)[2:] if octal else start + i)}", v)
            for i, v in enumerate(values)]


# --- cases against dvpsim -------------------------------------------------------------------

def case_areas(env, c, link):
    """Every area and both seams, read once and polled, as the simulator holds them."""
    init = env.init_file([line for _, line, _ in AREA_VALUES])
    want = {(1, name): value for name, _, value in AREA_VALUES}
    names = [name for name, _, _ in AREA_VALUES]
    with env.sim(*env.sim_link(link), "--init", init) as sim:
        rc, out, err = env.host(sim, "--format", "json", "read", *names)
        c.equal(rc, EXIT_OK, f"read exit ({err.strip()})")
        c.equal(values_by_name(parse_json_lines(out)), want, "read values")

        rc, out, err = env.host(sim, "--format", "json", "--cycles", "3", "poll", *names)
        c.equal(rc, EXIT_OK, f"poll exit ({err.strip()})")
        records = parse_json_lines(out)
        for cycle in (1, 2, 3):
            got = values_by_name([r for r in records if r["cycle"] == cycle])
            c.equal(got, want, f"poll cycle {cycle}")
        c.equal(summary_field(err, "read cycles"), 3, "cycles in the summary")
        c.equal(summary_field(err, "given up"), 0, "give-ups")

        # A block that reaches across both seams of one area, and counts past one request.
        rc, out, err = env.host(sim, "--format", "json", "--per-request", "4", "read",
                                "M1528:16", "D4090:12", "CV200:10")
        c.equal(rc, EXIT_OK, f"seam read exit ({err.strip()})")
        got = values_by_name(parse_json_lines(out))
        c.equal(got.get((1, "M1535")), 1, "M1535 in a block across the seam")
        c.equal(got.get((1, "M1536")), 1, "M1536 in a block across the seam")
        c.equal(got.get((1, "D4095")), 4095, "D4095 in a block across the seam")
        c.equal(got.get((1, "D4096")), -4096, "D4096 in a block across the seam")
        c.equal(got.get((1, "CV200")), 123456, "CV200 in a multi-request counter read")
        c.equal(len(got), 16 + 12 + 10, "elements read")


def case_writes(env, c, link):
    """Writes over every writable area land in the simulator and read back unchanged."""
    with env.sim(*env.sim_link(link)) as sim:
        items = [f"{a}={','.join(str(v) for v in vs)}" for a, vs in WRITES]
        rc, out, err = env.host(sim, "--format", "json", "--read-back", "write", *items)
        c.equal(rc, EXIT_OK, f"write exit ({err.strip()})")
        records = parse_json_lines(out)
        results = [r for r in records if "values" in r]
        c.equal([r["status"] for r in results], ["ok"] * len(WRITES), "write results")
        c.equal([r.get("result") for r in results], [1] * len(WRITES), "write result codes")
        backs = [r for r in records if "readback" in r]
        c.equal([r["match"] for r in backs], [True] * len(WRITES), "read-back matches")

        # A separate run (a fresh driver) reads what the simulator now holds.
        names = [a for a, _ in WRITES]
        rc, out, err = env.host(sim, "--format", "json", "read", *names)
        c.equal(rc, EXIT_OK, f"read exit ({err.strip()})")
        got = values_by_name(parse_json_lines(out))
        want = {}
        for a, vs in WRITES:
            for name, v in expand(a.split(":")[0], vs):
                want[(1, name)] = v
        c.equal(got, want, "values read by a fresh host")

        # X inputs cannot be written; a value beyond the width is refused before anything goes out.
        for bad in ("X0=1", "D0=65536", "Y0=2", "CV200=4294967296"):
            rc, _, err = env.host(sim, "write", bad)
            c.equal(rc, EXIT_USAGE, f"write {bad} exit")
            c.check(err.count("\n") == 1 and err.startswith("dvphost: "), f"one error line for {bad}: {err!r}")


def case_trace(env, c):
    """The frames on the wire, written out: a D read, a coil write, a 32-bit counter write."""
    with env.sim("--pty", "--init", env.init_file(["D100=1234"])) as sim:
        rc, out, err = env.host(sim, "--trace", "read", "D100")
        c.equal(rc, EXIT_OK, "read exit")
        c.check("> :01031064000187\\r\\n" in err, f"D100 read request in the trace: {err}")
        c.check("< :01030204D224\\r\\n" in err and "result 1" in err, "D100 reply and result")
        c.check(re.search(r"\d+\.\d ms", err) is not None, "response time in the trace")
        c.check("D100 = 1234" in out, "value printed")
        rc, out, err = env.host(sim, "--trace", "write", "Y0=on", "CV200=123456")
        c.equal(rc, EXIT_OK, "write exit")
        c.check("> :01050500FF00F6\\r\\n" in err, f"Y0 coil write in the trace: {err}")
        c.check("> :01100EC80002040001E240F0\\r\\n" in err, "C200 write, high word first")


def case_cycles_exact(env, c):
    """--cycles N sends N cycles of requests and no more: counted from the trace's requests and
    the summary, in ASCII and RTU, with several requests per cycle."""
    blocks = [f"D{100 * i}:8" for i in range(4)]  # four requests a cycle, none joined
    for framing in ([], ["--rtu"]):
        with Peer([env.opts.dvpsim, *framing, "--pty"], "ready") as sim:
            for n in (1, 2, 5):
                rc, out, err = run([env.opts.dvphost, "--driver", env.opts.driver,
                                    *sim.link_args(), *framing, "--per-request", "8", "--trace",
                                    "--format", "csv", "--cycles", str(n), "poll", *blocks], 90)
                what = f"{framing or 'ascii'} --cycles {n}"
                c.equal(rc, EXIT_OK, f"{what}: exit ({err.strip()[-300:]})")
                sent = len(re.findall(r"^\s*\d+\.\d+ > ", err, re.M))
                c.equal(sent, 4 * n, f"{what}: requests in the trace")
                c.equal(summary_field(err, "transactions"), 4 * n, f"{what}: transactions")
                c.equal(summary_field(err, "read cycles"), n, f"{what}: cycles")
                c.equal(len([l for l in out.splitlines()[1:] if l]), 32 * n, f"{what}: rows")


def case_summary_line(env, c):
    """The closing summary names the line as it is: no baud on a TCP link given none."""
    with env.sim("--tcp", "0") as sim:
        rc, out, err = env.host(sim, "--cycles", "1", "--format", "csv", "poll", "D0")
        c.equal(rc, EXIT_OK, f"tcp exit ({err.strip()})")
        c.check(re.search(r"\d+ baud", err) is None, f"tcp, no --baud: a baud named: {err}")
        c.check(re.search(r"on the wire: \d+ characters over", err) is not None,
                f"tcp, no --baud: the characters still counted: {err}")
        rc, out, err = env.host(sim, "--baud", "19200", "--cycles", "1", "--format", "csv",
                                "poll", "D0")
        c.check("at 19200 baud" in err and "device server's serial side" in err,
                f"tcp, --baud 19200: {err}")
    with env.sim("--pty") as sim:
        # A pseudo-terminal has no line speed: utilisation only at a --baud given.
        rc, out, err = env.host(sim, "--cycles", "1", "--format", "csv", "poll", "D0")
        c.check("bus utilisation:" not in err and "pseudo-terminal" in err, f"pty: {err}")
        rc, out, err = env.host(sim, "--baud", "9600", "--cycles", "1", "--format", "csv",
                                "poll", "D0")
        c.check("at 9600 baud" in err, f"pty, --baud 9600: {err}")


def case_multi_station(env, c):
    """Three stations with their own values; a write reaches only its station."""
    init = env.init_file(["station 1", "D100=101", "M1536=1", "station 2", "D100=202", "X17=1",
                          "station 3", "D100=303", "CV235=-3"])
    with env.sim(*env.sim_link("pty"), "--stations", "1,2,3", "--init", init) as sim:
        vars_ = ["D100@1", "D100@2", "D100@3", "M1535:2@1", "X17@2", "CV235@3"]
        rc, out, err = env.host(sim, "--multi-station", "--format", "json", "--cycles", "2",
                                "poll", *vars_)
        c.equal(rc, EXIT_OK, f"poll exit ({err.strip()})")
        want = {(1, "D100"): 101, (2, "D100"): 202, (3, "D100"): 303, (1, "M1535"): 0,
                (1, "M1536"): 1, (2, "X17"): 1, (3, "CV235"): -3}
        records = parse_json_lines(out)
        for cycle in (1, 2):
            c.equal(values_by_name([r for r in records if r["cycle"] == cycle]), want,
                    f"cycle {cycle}")
        rc, out, err = env.host(sim, "--multi-station", "--station", "2", "--read-back", "write",
                                "D100=-22", "CV235@3=33")
        c.equal(rc, EXIT_OK, f"write exit ({err.strip()})")
        rc, out, err = env.host(sim, "--multi-station", "--format", "json", "read",
                                "D100@1", "D100@2", "D100@3", "CV235@3", "CV235@1")
        c.equal(values_by_name(parse_json_lines(out)),
                {(1, "D100"): 101, (2, "D100"): -22, (3, "D100"): 303, (3, "CV235"): 33,
                 (1, "CV235"): 0}, "values after writes to stations 2 and 3")


def case_forward(env, c):
    """Forwarding records: the simulator performs the access and answers in Modbus ASCII."""
    init = env.init_file(["D100=1234", "M1536=1", "CV235=100000", "X17=1"])
    with env.sim("--tcp", "0", "--forward", "--init", init) as sim:
        rc, out, err = env.host(sim, "--forward", "--format", "json", "--cycles", "2", "poll",
                                "D100", "M1535:2", "CV235", "X17")
        c.equal(rc, EXIT_OK, f"poll exit ({err.strip()})")
        got = values_by_name([r for r in parse_json_lines(out) if r["cycle"] == 2])
        c.equal(got, {(1, "D100"): 1234, (1, "M1535"): 0, (1, "M1536"): 1, (1, "CV235"): 100000,
                      (1, "X17"): 1}, "polled values")
        rc, out, err = env.host(sim, "--forward", "--read-back", "write", "D4095:2=7,8", "Y3=1",
                                "CV236=-5")
        c.equal(rc, EXIT_OK, f"write exit ({err.strip()})")
        c.equal(out.count("matches"), 3, f"read-backs: {out}")


def case_faults(env, c):
    """Drops, bad LRCs, truncation, garbage and wrong stations: retries, then every value right."""
    init = env.init_file(["D100=1234", "M1536=1", "CV235=100000", "Y0=1"])
    faults = "drop=0.08,lrc=0.05,truncate=0.05,garbage=0.05,wrong-station=0.03"
    with env.sim("--pty", "--fault", faults, "--seed", "11", "--init", init) as sim:
        rc, out, err = env.host(sim, "--timeout", "150", "--retries", "25", "--format", "json",
                                "--cycles", "15", "poll", "D100", "M1536", "CV235", "Y0")
        c.equal(rc, EXIT_OK, f"poll exit ({err.strip()})")
        want = {(1, "D100"): 1234, (1, "M1536"): 1, (1, "CV235"): 100000, (1, "Y0"): 1}
        records = parse_json_lines(out)
        for cycle in range(1, 16):
            c.equal(values_by_name([r for r in records if r["cycle"] == cycle]), want,
                    f"cycle {cycle}")
        retries = summary_field(err, "retries")
        c.check(retries is not None and retries > 0, f"retries counted: {err}")
        c.equal(summary_field(err, "given up"), 0, "give-ups")
        rc, out, err = env.host(sim, "--timeout", "150", "--retries", "25", "--read-back",
                                "write", "D200=5", "M1537=1", "CV240=77")
        c.equal(rc, EXIT_OK, f"write under faults ({err.strip()})")
        c.equal(out.count("matches"), 3, f"read-backs under faults: {out}")


def case_dead_station(env, c):
    """Station 3 does not answer: its give-up code each cycle while stations 1 and 2 go on."""
    init = env.init_file(["D100=7", "Y0=1"])
    with env.sim("--pty", "--stations", "1,2", "--init", init) as sim:
        rc, out, err = env.host(sim, "--multi-station", "--timeout", "80", "--retries", "1",
                                "--format", "json", "--cycles", "3", "poll",
                                "D100@1", "D100@3", "Y0@2")
        c.equal(rc, EXIT_NO_ANSWER, "poll exit")
        records = parse_json_lines(out)
        for cycle in (1, 2, 3):
            rows = {(r["station"], r["address"]): r for r in records if r["cycle"] == cycle}
            c.equal(rows.get((1, "D100"), {}).get("status"), "ok", f"station 1 in cycle {cycle}")
            c.equal(rows.get((1, "D100"), {}).get("value"), 7, f"station 1 value in cycle {cycle}")
            c.equal(rows.get((2, "Y0"), {}).get("value"), 1, f"station 2 in cycle {cycle}")
            c.equal(rows.get((3, "D100"), {}).get("status"), "offline", f"station 3 in cycle {cycle}")
        # No reply, cyclic read (requester kind 0): result 41, once: then the station is offline.
        c.equal(give_ups(err).get(41, 0), 1, f"give-ups with result 41: {err}")
        c.check("dvphost: D100: no reply from station 3 within 80 ms (2 attempts)" in err, f"why: {err}")
        # With --offline-probe 0 the station stays in the read list and fails every cycle.
        rc, out, err = env.host(sim, "--multi-station", "--timeout", "80", "--retries", "1",
                                "--format", "json", "--cycles", "3", "--offline-probe", "0",
                                "poll", "D100@1", "D100@3")
        statuses = [r["status"] for r in parse_json_lines(out) if r["station"] == 3]
        c.equal(statuses, ["no-reply-yet"] * 3, "kept in the list")
        c.equal(give_ups(err).get(41, 0), 3, f"a give-up each cycle: {err}")

        # One-shot reads: the dead station's is given up (43), the one queued behind it for the
        # same station is dropped, the other station's is answered.
        rc, out, err = env.host(sim, "--multi-station", "--timeout", "80", "--retries", "1",
                                "--format", "json", "read", "D100@3", "D100@1", "D101@3")
        c.equal(rc, EXIT_NO_ANSWER, "read exit")
        rows = {(r["station"], r["address"]): r for r in parse_json_lines(out)}
        c.equal(rows.get((3, "D100"), {}).get("status"), "given-up", "dead station's read")
        c.equal(rows.get((3, "D100"), {}).get("result"), 43, "its result code")
        c.equal(rows.get((1, "D100"), {}).get("value"), 7, "live station's read")
        c.equal(rows.get((3, "D101"), {}).get("status"), "dropped", "read queued behind it")

        rc, out, err = env.host(sim, "--multi-station", "--timeout", "80", "--retries", "2",
                                "--format", "json", "write", "D100@3=1", "D100@2=9")
        c.equal(rc, EXIT_WRITE, "write exit")
        rows = {(r["station"], r["address"]): r for r in parse_json_lines(out)}
        c.equal(rows.get((3, "D100"), {}).get("result"), 42, "dead station's write result")
        c.equal(rows.get((2, "D100"), {}).get("status"), "ok", "live station's write")
        c.check(err.strip().splitlines()[0].startswith("dvphost: 1 of 2 writes"), f"error line: {err}")

    # Single-station mode: the give-up empties every queue; the request behind is dropped.
    with env.sim("--pty", "--stations", "1") as sim:
        rc, out, err = env.host(sim, "--station", "9", "--timeout", "80", "--retries", "0",
                                "--format", "json", "write", "D100:40=1")
        c.equal(rc, EXIT_WRITE, "single-station write exit")
        rows = parse_json_lines(out)
        c.equal([r.get("result") for r in rows], [42], "first block given up")
        rc, out, err = env.host(sim, "--station", "9", "--timeout", "80", "--retries", "0",
                                "--format", "json", "read", "D100", "D200", "M0")
        c.equal(rc, EXIT_NO_ANSWER, "single-station read exit")
        c.equal([r["status"] for r in parse_json_lines(out)], ["given-up", "dropped", "dropped"],
                "one given up, the rest dropped")


def case_recovery(env, c):
    """Replies held past the timeout: the retry of the same request takes the late reply (its
    data either way), the station is said at most once to answer late, and every cycle is
    good."""
    init = env.init_file(["D100=5"])
    with env.sim("--pty", "--fault", "delay=0.5", "--delay-ms", "200", "--seed", "3",
                 "--init", init) as sim:
        rc, out, err = env.host(sim, "--timeout", "100", "--retries", "1", "--format", "json",
                                "--cycles", "20", "--offline-probe", "0", "poll", "D100")
        records = parse_json_lines(out)
        statuses = [r["status"] for r in records]
        c.equal(len(records), 20, "one line per cycle")
        c.check((summary_field(err, "retries") or 0) > 0, f"retries: {err}")
        # Every cycle asks the same request, so a late reply is most often taken by the retry or
        # the next cycle's request (its data either way) and nothing is left to measure: the
        # late station is said at most once, never once per late reply.
        c.check(len(re.findall(r"station 1 answers after", err)) <= 1,
                f"the late station said at most once: {err}")
        c.equal(rc, EXIT_OK, f"exit ({err.strip()})")
        c.check(statuses.count("ok") >= 19 and all(r["value"] == 5 for r in records
                                                   if r["status"] == "ok"), f"values: {statuses}")
        # The link keeps working for the next request.
        rc, out, err = env.host(sim, "--timeout", "400", "--retries", "3", "read", "D100")
        c.equal((rc, out.strip()), (EXIT_OK, "D100 = 5"), "read after the faults")


def case_errors(env, c):
    """Exit codes and their one error line."""
    cases = [
        (["--port", "/dev/null", "read", "D10000"], EXIT_USAGE),
        (["--port", "/dev/null", "poll"], EXIT_USAGE),
        (["read", "D0"], EXIT_USAGE),
        (["--port", "/dev/null", "--tcp", "127.0.0.1:1", "read", "D0"], EXIT_USAGE),
        (["--port", "/dev/null", "read", "D0@2"], EXIT_USAGE),
        (["--port", "/dev/null", "--baud", "x", "read", "D0"], EXIT_USAGE),
        (["--port", "/dev/null", "frob", "D0"], EXIT_USAGE),
        (["--port", "/dev/dvp-no-such-port", "read", "D0"], EXIT_LINK),
        # More than a DVP answers in one request is refused, with the reason.
        (["--port", "/dev/null", "--per-request", "101", "read", "D0"], EXIT_USAGE),
        (["--port", "/dev/null", "--per-request", "40", "read", "M0:400"], EXIT_USAGE),
        (["--port", "/dev/null", "--offline-probe", "-1", "poll", "D0"], EXIT_USAGE),
    ]
    # A port nobody listens on: bind, learn the number, close.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    closed_port = s.getsockname()[1]
    s.close()
    cases.append((["--tcp", f"127.0.0.1:{closed_port}", "read", "D0"], EXIT_LINK))
    for args, want in cases:
        rc, _, err = run([env.opts.dvphost, "--driver", env.opts.driver, *args])
        c.equal(rc, want, f"exit of {args}")
        c.check(len(err.strip().splitlines()) == 1 and err.startswith("dvphost: "),
                f"one error line for {args}: {err!r}")
    for driver in ("/nonexistent/libdvpdriver.so", env.opts.python):
        rc, _, err = run([env.opts.dvphost, "--driver", driver, "--port", "/dev/null", "read", "D0"])
        c.equal(rc, EXIT_DRIVER, f"exit with driver {driver}")
    # A library that loads but is not the driver (Qt Core, of dvphost's own architecture):
    # every export is missing.
    _, ldd, _ = run(["ldd", env.opts.dvphost])
    qt = re.search(r"libQt5Core\S*\s+=>\s+(\S+)", ldd)
    if c.check(qt is not None, f"Qt Core in ldd output: {ldd}"):
        rc, _, err = run([env.opts.dvphost, "--driver", qt.group(1), "--port", "/dev/null",
                          "read", "D0"])
        c.equal(rc, EXIT_DRIVER, "exit with a library that is not the driver")
        c.check("lacks export" in err and "ComCommunication" in err, f"names the exports: {err}")
    rc, out, _ = run([env.opts.dvphost, "--help"])
    c.equal(rc, EXIT_OK, "--help exit")
    for word in ("CV200-CV255", "TV0-TV255", "Exit codes", "D100:4@2", "--read-back",
                 "--offline-probe", "--force", "130"):
        c.check(word in out, f"--help mentions {word}")


def case_interrupt(env, c):
    """Ctrl-C ends a poll without a cycle count with exit 130 and the summary."""
    import subprocess
    import time
    with env.sim("--pty", "--init", env.init_file(["D100=3"])) as sim:
        p = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(),
                              "--format", "csv", "poll", "D100"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        deadline = time.monotonic() + 20
        while len(lines) < 4 and time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            lines.append(line)
        out, err = interrupt(p)
        c.equal(p.returncode, 130, f"exit after Ctrl-C ({err.strip()})")
        c.equal(lines[0].strip() if lines else None,
                "cycle,time_s,timestamp,station,address,value,status", "CSV header")
        c.check(all(l.strip().endswith(",1,D100,3,ok") for l in lines[1:]), f"CSV rows: {lines}")
        c.check("summary:" in err and "read cycles" in err, f"summary after Ctrl-C: {err}")


def case_link_lost(env, c):
    """The peer goes away in the middle of a poll: exit 4 with the summary, over both links."""
    import subprocess
    import time
    for link in ("pty", "tcp"):
        sim = env.sim(f"--{link}", *(["0"] if link == "tcp" else []))
        p = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(),
                              "--format", "csv", "poll", "D100"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        got = p.stdout.readline() and p.stdout.readline()
        c.check(got.endswith(",1,D100,0,ok\n"), f"{link}: polling before the loss: {got!r}")
        sim.stop()
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        c.equal(p.returncode, EXIT_LINK, f"{link}: exit after the peer left")
        c.check(re.search(r"^dvphost: link .* lost: ", err, re.M) is not None, f"{link}: error line: {err}")
        c.check("summary:" in err, f"{link}: summary: {err}")


def case_errors_rtu(env, c):
    """RTU: a refusal ends its reply at five bytes, not at the timeout; options checked."""
    env.rtu()
    with env.sim("--pty", "--max-registers", "2") as sim:
        # Three registers in one request: the simulator refuses it (exception 03).
        rc, out, err = env.host(sim, "--timeout", "3000", "--retries", "0", "-v", "read",
                                "D0:3")
        c.check(rc != EXIT_OK, f"refused read fails ({rc})")
        times = [float(t) for t in re.findall(r"([0-9.]+) ms", err + out)]
        c.check(times and max(times) < 1000, f"exception reply not waited out: {err}{out}")
    rc, _, err = env.host(["--port", "/dev/null"], "--data-bits", "7", "read", "D0")
    c.equal(rc, EXIT_USAGE, f"--rtu with 7 data bits ({err.strip()})")
    c.check("8 data bits" in err, f"says why: {err}")
    rc, _, err = env.host(["--port", "/dev/null"], "--plan", "fastest", "read", "D0")
    c.equal(rc, EXIT_USAGE, f"--plan fastest ({err.strip()})")


# --- against pymodbus ------------------------------------------------------------------------

# The peer's store, at the Delta DVP map's Modbus addresses (written out here, not taken from
# the driver): D n at 0x1000+n and 0x9000+(n-4096), M at 0x0800+n and 0xB000+(n-1536),
# Y at 0x0500, X at 0x0400.
PYMODBUS_INIT = {
    "hr": {str(0x1000 + 100): 1234, str(0x1000 + 4095): 11, str(0x9000): 22,
           str(0x1000 + 101): 0xFFFB},
    "co": {str(0x0500 + 1): 1, str(0x0500 + 15): 1, str(0x0800 + 1535): 1, str(0xB000): 1,
           str(0xB000 + 2): 1},
    "di": {str(0x0400 + 15): 1, str(0x0400 + 16): 1},
}


def case_pymodbus(env, c, start_peer=None):
    with (start_peer or env.pymodbus)(PYMODBUS_INIT) as peer:
        names = ["D100:2", "D4095:2", "Y0:16", "M1534:5", "X17:2"]
        rc, out, err = env.host(peer, "--format", "json", "read", *names)
        c.equal(rc, EXIT_OK, f"read exit ({err.strip()})")
        got = values_by_name(parse_json_lines(out))
        want = {(1, "D100"): 1234, (1, "D101"): -5, (1, "D4095"): 11, (1, "D4096"): 22,
                (1, "M1534"): 0, (1, "M1535"): 1, (1, "M1536"): 1, (1, "M1537"): 0,
                (1, "M1538"): 1, (1, "X17"): 1, (1, "X20"): 1}
        for i in range(16):
            name = f"Y{oct(i)[2:]}"
            want[(1, name)] = 1 if i in (1, 15) else 0
        c.equal(got, want, "values as the peer's store holds them")

        rc, out, err = env.host(peer, "--format", "json", "--cycles", "2", "poll", *names)
        c.equal(rc, EXIT_OK, f"poll exit ({err.strip()})")
        c.equal(values_by_name([r for r in parse_json_lines(out) if r["cycle"] == 2]), want,
                "polled values")

        rc, out, err = env.host(peer, "--read-back", "write", "D100=4321", "D4095:2=-1,6",
                                "Y2=on", "Y1=off", "M1535=0", "M1537:2=1,1")
        c.equal(rc, EXIT_OK, f"write exit ({err.strip()})")
        c.equal(out.count("matches"), 6, f"read-backs: {out}")
        _, dump = peer.stop()
    store = json.loads(dump.strip().splitlines()[-1])
    hr, co = store["hr"], store["co"]
    c.equal(hr.get(str(0x1000 + 100)), 4321, "D100 in the peer's store")
    c.equal(hr.get(str(0x1000 + 4095)), 0xFFFF, "D4095 in the peer's store")
    c.equal(hr.get(str(0x9000)), 6, "D4096 at 0x9000 in the peer's store")
    c.equal(co.get(str(0x0500 + 2)), 1, "Y2 in the peer's store")
    c.equal(co.get(str(0x0500 + 1)), None, "Y1 cleared in the peer's store")
    c.equal(co.get(str(0x0800 + 1535)), None, "M1535 cleared in the peer's store")
    c.equal(co.get(str(0xB000 + 1)), 1, "M1537 at 0xB001 in the peer's store")
    c.equal(co.get(str(0xB000 + 2)), 1, "M1538 at 0xB002 in the peer's store")


# The areas PYMODBUS_INIT leaves out, at their Modbus addresses: S at 0x0000, T at 0x0600 (bits
# and words), C at 0x0E00 (bits and words). Not the 32-bit counters (CV200 on at 0x0EC8): a DVP
# answers one address of them with two registers, which no plain register table (libmodbus's
# mapping) does.
OTHER_AREAS_INIT = {
    "co": {str(7): 1, str(1023): 1, str(0x0600 + 5): 1, str(0x0E00 + 10): 1},
    "hr": {str(0x0600 + 5): 77, str(0x0E00 + 10): 0xFFF9, str(0x0E00 + 199): 0x7FFF},
}


def case_libmodbus(env, c):
    """dvphost --modbus-tcp against libmodbus's server: the cases against pymodbus, then the
    other areas read and written, over two unit ids (libmodbus answers any over TCP)."""
    case_pymodbus(env, c, env.libmodbus)
    with env.libmodbus(OTHER_AREAS_INIT) as peer:
        names = ["S6:2", "S1023", "T5", "C10", "TV5", "CV10", "CV199"]
        rc, out, err = env.host(peer, "--multi-station", "--format", "json", "read",
                                *[f"{n}@{st}" for st in (1, 2) for n in names])
        c.equal(rc, EXIT_OK, f"other areas: read exit ({err.strip()})")
        got = values_by_name(parse_json_lines(out))
        one = {"S6": 0, "S7": 1, "S1023": 1, "T5": 1, "C10": 1, "TV5": 77, "CV10": -7,
               "CV199": 32767}
        c.equal(got, {(st, n): v for st in (1, 2) for n, v in one.items()}, "other areas' values")
        rc, out, err = env.host(peer, "--read-back", "write", "S8=1", "S7=0", "T6=1", "C11=1",
                                "TV6:2=300,-300", "CV11=-2")
        c.equal(rc, EXIT_OK, f"other areas: write exit ({err.strip()})")
        c.equal(out.count("matches"), 6, f"other areas' read-backs: {out}")
        _, dump = peer.stop()
    store = json.loads(dump.strip().splitlines()[-1])
    co, hr = store["co"], store["hr"]
    for kind, address, want, what in (
            (co, 8, 1, "S8"), (co, 7, None, "S7 cleared"), (co, 0x0600 + 6, 1, "T6"),
            (co, 0x0E00 + 11, 1, "C11"), (hr, 0x0600 + 6, 300, "TV6"),
            (hr, 0x0600 + 7, 0x10000 - 300, "TV7"), (hr, 0x0E00 + 11, 0xFFFE, "CV11")):
        c.equal(kind.get(str(address)), want, f"{what} in libmodbus's store")


def case_framings_agree(env, c):
    """The same tags read over Modbus ASCII, RTU and TCP from simulators of the same memory give
    the same values, and those the simulator holds."""
    init = env.init_file([line for _, line, _ in AREA_VALUES])
    names = [name for name, _, _ in AREA_VALUES]
    want = {(1, name): value for name, _, value in AREA_VALUES}
    got = {}
    for framing, sim_args in (("ascii", ["--pty"]), ("rtu", ["--rtu", "--pty"]),
                              ("modbus-tcp", ["--modbus-tcp", "0"])):
        with env.sim(*sim_args, "--init", init) as sim:
            rc, out, err = env.host(sim, *(["--rtu"] if framing == "rtu" else []),
                                    "--format", "json", "read", *names)
            c.equal(rc, EXIT_OK, f"{framing} read exit ({err.strip()})")
            got[framing] = values_by_name(parse_json_lines(out))
    c.equal(got["ascii"], want, "ASCII values")
    c.equal(got["rtu"], got["ascii"], "RTU values against ASCII's")
    c.equal(got["modbus-tcp"], got["ascii"], "Modbus TCP values against ASCII's")


def case_modbus_tcp_errors(env, c):
    """--modbus-tcp's refusals, and a port that serves no Modbus TCP."""
    for args, what in ((["--modbus-tcp", "127.0.0.1:0"], "port 0"),
                       (["--modbus-tcp", "127.0.0.1:70000"], "port past 65535"),
                       (["--modbus-tcp", ":502"], "no host"),
                       (["--modbus-tcp", "127.0.0.1", "--rtu"], "with --rtu"),
                       (["--modbus-tcp", "127.0.0.1", "--tcp", "127.0.0.1:1"], "with --tcp")):
        rc, _, err = run([env.opts.dvphost, "--driver", env.opts.driver, *args, "read", "D0"], 30)
        c.equal(rc, EXIT_USAGE, f"{what} exit")
        c.check(err.count("\n") == 1 and err.startswith("dvphost: "), f"one line for {what}: {err!r}")
    # ASCII frames on the port: no reply is taken, and the failure says what to look at.
    with env.sim("--tcp", "0") as sim:
        rc, _, err = env.host(["--modbus-tcp", sim.ready[1]], "--timeout", "200", "--retries",
                              "0", "read", "D0")
        c.equal(rc, EXIT_NO_ANSWER, f"read from a raw serial line ({err.strip()})")


def case_full_lists(env, c):
    """Requests larger than the driver's job lists (1024 entries) go out whole, in pieces."""
    marks = {1024: 88, 1500: 1234, 1999: 7, 2999: -3}
    init = env.init_file([f"D{i}={v}" for i, v in marks.items()])
    want = {(1, f"D{i}"): marks.get(i, 0) for i in range(2000)}
    with env.sim("--tcp", "0", "--init", init) as sim:
        # 2,000 one-register requests of one item: every value as the PLC holds it.
        rc, out, err = env.host(sim, "--per-request", "1", "--format", "json", "read", "D0:2000",
                                timeout=60)
        c.equal(rc, EXIT_OK, f"read D0:2000 exit ({err.strip()[-300:]})")
        c.equal(values_by_name(parse_json_lines(out)), want, "D0:2000 values")
        c.equal(summary_field(err, "transactions"), 2000, "one request per register")

        # 2,000 single-bit writes end, and every bit is set.
        rc, out, err = env.host(sim, "--format", "json", "write", "M0:2000=1", timeout=60)
        c.equal(rc, EXIT_OK, f"write M0:2000 exit ({err.strip()[-300:]})")
        c.equal([r["status"] for r in parse_json_lines(out)], ["ok"], "write result")
        rc, out, err = env.host(sim, "--format", "json", "read", "M0:2001", timeout=60)
        got = values_by_name(parse_json_lines(out))
        c.equal(sum(1 for i in range(2000) if got.get((1, f"M{i}")) == 1), 2000, "bits set")
        c.equal(got.get((1, "M2000")), 0, "the bit after them untouched")

        # 3,000 items, each a request of its own.
        names = [f"D{i}" for i in range(3000)]
        rc, out, err = env.host(sim, "--format", "json", "read", *names, timeout=60)
        c.equal(rc, EXIT_OK, f"read of 3000 items exit ({err.strip()[-300:]})")
        got = values_by_name(parse_json_lines(out))
        c.equal(len(got), 3000, "items read")
        c.equal({k: got.get(k) for k in [(1, "D1024"), (1, "D1500"), (1, "D2999")]},
                {(1, "D1024"): 88, (1, "D1500"): 1234, (1, "D2999"): -3}, "values of 3000 items")

    # A large read that fails part way prints no value of it: only what was read whole.
    with env.sim("--tcp", "0", "--init", init, "--fault", "drop=0.01", "--seed", "5") as sim:
        rc, out, err = env.host(sim, "--per-request", "1", "--retries", "0", "--timeout", "100",
                                "--format", "json", "read", "D0:2000", "D1500", timeout=60)
        c.equal(rc, EXIT_NO_ANSWER, f"failing read exit ({err.strip()[-300:]})")
        records = parse_json_lines(out)
        c.equal([r for r in records if r["address"] != "D1500" and "value" in r], [],
                "no value of the item that failed")
        c.check(any(r["address"] == "D0:2000" and r["status"] in ("given-up", "dropped")
                    for r in records), f"the item reported as not read: {records[:3]}")


CASES = {
    "areas_pty": lambda e, c: case_areas(e, c, "pty"),
    "areas_tcp": lambda e, c: case_areas(e, c, "tcp"),
    "writes_pty": lambda e, c: case_writes(e, c, "pty"),
    "writes_tcp": lambda e, c: case_writes(e, c, "tcp"),
    "trace": case_trace,
    "cycles_exact": case_cycles_exact,
    "summary_line": case_summary_line,
    "multi_station": case_multi_station,
    "forward": case_forward,
    "faults": case_faults,
    "dead_station": case_dead_station,
    "recovery": case_recovery,
    "errors": case_errors,
    "interrupt": case_interrupt,
    "link_lost": case_link_lost,
    "pymodbus": case_pymodbus,
    "full_lists": case_full_lists,
    # The same in Modbus RTU.
    "areas_rtu_pty": lambda e, c: case_areas(e.rtu(), c, "pty"),
    "areas_rtu_tcp": lambda e, c: case_areas(e.rtu(), c, "tcp"),
    "writes_rtu_pty": lambda e, c: case_writes(e.rtu(), c, "pty"),
    "writes_rtu_tcp": lambda e, c: case_writes(e.rtu(), c, "tcp"),
    "multi_station_rtu": lambda e, c: case_multi_station(e.rtu(), c),
    "faults_rtu": lambda e, c: case_faults(e.rtu(), c),
    "errors_rtu": case_errors_rtu,
    "pymodbus_rtu": lambda e, c: case_pymodbus(e.rtu(), c),
    # The same in Modbus TCP, and the three framings side by side.
    "areas_modbus_tcp": lambda e, c: case_areas(e.modbus_tcp(), c, "modbus-tcp"),
    "writes_modbus_tcp": lambda e, c: case_writes(e.modbus_tcp(), c, "modbus-tcp"),
    "multi_station_modbus_tcp": lambda e, c: case_multi_station(e.modbus_tcp(), c),
    "pymodbus_modbus_tcp": lambda e, c: case_pymodbus(e.modbus_tcp(), c),
    "errors_modbus_tcp": case_modbus_tcp_errors,
    "framings_agree": case_framings_agree,
    "libmodbus_modbus_tcp": case_libmodbus,
}


def main(cases=None):
    """Runs the case named on the command line, of `cases` (these by default)."""
    cases = cases or CASES
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(cases))
    ap.add_argument("--dvphost", required=True)
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--example", help="the example host (examples/minimal_host)")
    ap.add_argument("--libmodbus-server", help="tests/e2e/libmodbus_server")
    opts = ap.parse_args()
    c = Checks(opts.case)
    try:
        cases[opts.case](Env(opts), c)
    except Exception as exc:  # a peer that never got ready, a run that hung
        c.check(False, f"{type(exc).__name__}: {exc}")
    sys.exit(c.finish())


if __name__ == "__main__":
    main()
