#!/usr/bin/env python3
"""A faulty line: dvphost against dvpsim with every fault kind injected (30 % of the replies
in all), in single-station, multi-station and forwarding mode.

Rounds of `dvphost write` (single elements, each reported) and `dvphost poll --trace` run
against one dvpsim per mode until the transaction budget is spent. Checked:
  - no crash: every dvphost run ends with a known exit code and its closing summary;
  - every value a good reply carries, decoded here from the traced frame with this script's
    own reading of the DVP map, equals what the simulator holds: its initial values (from an
    init file written here) and the writes it acknowledged (a write given up may or may not
    have landed, so either value is accepted until the element is written again);
  - every value dvphost prints with status ok is such a value too;
  - every write that was queued has a report (ok, given up, dropped with its station's queue,
    refused), none vanishes; what was dropped or refused is never seen in the PLC;
  - the loop keeps serving: every poll run completes all its cycles.
Prints what it counted; exits non-zero on the first inconsistency.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

FAULTS = "drop=0.05,lrc=0.05,truncate=0.05,garbage=0.05,delay=0.03,wrong-station=0.04,exception=0.03"

# Elements the soak reads and writes, per station: (area, first, count).
# Areas as dvphost names them; 'Y' is numbered in octal, 'CV' from 200 is the 32-bit area.
VARIABLES = [("D", 0, 16), ("D", 4090, 12), ("M", 1530, 20), ("Y", 0, 16), ("TV", 0, 4),
             ("CV", 200, 4)]
WIDTH = {"D": 16, "TV": 16, "CV": 32, "M": 1, "Y": 1}


def fail(message):
    print("soak: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def name(area, element):
    return "%s%s" % (area, format(element, "o") if area == "Y" else element)


def norm(area, value):
    return value & ((1 << WIDTH[area]) - 1)


# --- the DVP map, read back from a request ------------------------------------------------

def bit_element(function, start):
    if function == 2:
        return ("X", start - 0x400) if 0x400 <= start < 0x500 else None
    for lo, hi, area, base in ((0x0000, 0x0400, "S", 0), (0x0500, 0x0600, "Y", 0),
                               (0x0600, 0x0700, "T", 0), (0x0800, 0x0E00, "M", 0),
                               (0x0E00, 0x0F00, "C", 0), (0xB000, 0xBA00, "M", 1536)):
        if lo <= start < hi:
            return area, start - lo + base
    return None


def register_element(start):
    for lo, hi, area, base in ((0x0600, 0x0700, "TV", 0), (0x0E00, 0x0EC8, "CV", 0),
                               (0x0EC8, 0x0F00, "CV32", 200), (0x1000, 0x2000, "D", 0),
                               (0x9000, 0xA710, "D", 4096)):
        if lo <= start < hi:
            return area, start - lo + base
    return None


FORWARD_AREAS = {0: "X", 1: "Y", 2: "M", 3: "S", 4: "T", 5: "C", 6: "D", 7: "TV", 8: "CV",
                 9: "CV32"}


def parse_request(text):
    """(station, kind, area, first element) of a traced read request, or None."""
    if text.startswith(":"):
        b = bytes.fromhex(text[1:-2])
        station, function, start = b[0], b[1], b[2] << 8 | b[3]
        if function in (1, 2):
            where = bit_element(function, start)
            return (station, "bits") + where if where else None
        if function == 3:
            where = register_element(start)
            if not where:
                return None
            return (station, "counters" if where[0] == "CV32" else "registers") + where
        return None
    m = re.match(r"\[(\d+) bytes\] ((?:[0-9A-F]{2} ?)+)$", text)
    if not m:
        return None
    b = bytes.fromhex(m.group(2).replace(" ", ""))
    if len(b) != 22 or b[2] != 0:
        return None
    area = FORWARD_AREAS.get(b[5] << 8 | b[6])
    address = int.from_bytes(b[7:11], "big", signed=True)
    if area is None:
        return None
    kind = "bits" if area in ("X", "Y", "M", "S", "T", "C") else (
        "counters" if area == "CV32" else "registers")
    return b[4], kind, area, address


def reply_values(request, reply):
    """{(station, area, element): value} that a good read reply carries."""
    station, kind, area, first = request
    b = bytes.fromhex(reply[1:-2])
    if b[0] != station or b[1] & 0x80:
        fail("good result for a foreign or exception reply %s" % reply)
    data = b[3:3 + b[2]]
    out = {}
    if kind == "bits":
        for i in range(8 * len(data)):
            out[(station, area, first + i)] = data[i // 8] >> (i % 8) & 1
    elif kind == "registers":
        for i in range(len(data) // 2):
            out[(station, area, first + i)] = data[2 * i] << 8 | data[2 * i + 1]
    else:
        for i in range(len(data) // 4):
            out[(station, "CV", first + i)] = int.from_bytes(data[4 * i:4 * i + 4], "big")
    return out


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n")


# --- the run ------------------------------------------------------------------------------

class Mode:
    def __init__(self, label, stations, multi, forward):
        self.label, self.stations, self.multi, self.forward = label, stations, multi, forward


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.counts = dict(transactions=0, good=0, retries=0, given_up_jobs=0, polls=0,
                           cycles=0, checked_replies=0, checked_values=0, printed_values=0,
                           writes=0, writes_ok=0, writes_given_up=0, writes_dropped=0,
                           writes_refused=0, sim_requests=0, sim_faults=0)
        self.faults_by_kind = {}

    def host(self, mode, port, extra, timeout):
        cmd = [self.args.dvphost, "--driver", self.args.driver, "--tcp", port, "--timeout",
               str(self.args.reply_timeout_ms), "--char-timeout", "10", "--retries", "3",
               "--per-request", "8"]
        if mode.multi:
            cmd.append("--multi-station")
        if mode.forward:
            cmd.append("--forward")
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        try:
            p = subprocess.run(cmd + extra, capture_output=True, text=True, timeout=timeout,
                               env=env, errors="replace")
        except subprocess.TimeoutExpired:
            fail("dvphost %s did not end within %d s" % (" ".join(extra[:2]), timeout))
        m = re.search(r"summary: (\d+) transactions?, (\d+) good repl(?:y|ies), (\d+) retr(?:y|ies), "
                      r"(\d+) given up", p.stderr)
        if p.returncode not in (0, 5, 6) or not m:
            fail("dvphost %s exited %d\n%s" % (" ".join(extra), p.returncode, p.stderr[-3000:]))
        for key, value in zip(("transactions", "good", "retries", "given_up_jobs"), m.groups()):
            self.counts[key] += int(value)
        return p

    def addr(self, mode, station, area, element, count=None):
        text = name(area, element) + (":%d" % count if count else "")
        return text + ("@%d" % station if mode.multi else "")

    def expect(self, model, key, value, what):
        area = key[1]
        if key not in model:
            return
        if norm(area, value) not in model[key]:
            fail("%s: station %d %s is %d, the simulator holds %s" % (
                what, key[0], name(area, key[2]), norm(area, value), sorted(model[key])))

    def run_mode(self, mode, budget):
        model = {}
        init = []
        for station in mode.stations:
            init.append("station %d" % station)
            for area, first, count in VARIABLES:
                for e in range(first, first + count):
                    v = self.rng.randrange(2) if WIDTH[area] == 1 else self.rng.randrange(
                        1 << WIDTH[area])
                    model[(station, area, e)] = {v}
                    init.append("%s=%d" % (name(area, e), v))
        with tempfile.NamedTemporaryFile("w", suffix=".init", delete=False) as f:
            f.write("\n".join(init) + "\n")
            init_path = f.name
        sim_cmd = [self.args.dvpsim, "--tcp", "0", "--stations",
                   ",".join(str(s) for s in mode.stations), "--init", init_path, "--fault", FAULTS,
                   "--seed", str(self.args.seed), "--delay-ms", str(self.args.delay_ms)]
        if mode.forward:
            sim_cmd.append("--forward")
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready = sim.stdout.readline()
            m = re.match(r"dvpsim ready tcp (\S+)", ready)
            if not m:
                fail("dvpsim did not get ready: %r %s" % (ready, sim.stderr.read()))
            port = m.group(1)
            start = self.counts["transactions"]
            while self.counts["transactions"] - start < budget:
                self.write_round(mode, port, model)
                self.poll_round(mode, port, model)
        finally:
            sim.terminate()
            try:
                _, err = sim.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                sim.kill()
                _, err = sim.communicate()
            os.unlink(init_path)
        self.sim_summary(err)

    def sim_summary(self, err):
        # "dvpsim: stopped; N requests, N replies, N ignored; faults drop=N ... (total N, seed N)"
        m = re.search(r"(\d+) requests", err)
        if m:
            self.counts["sim_requests"] += int(m.group(1))
        m = re.search(r"faults (.*?)\(total (\d+)", err)
        if m:
            self.counts["sim_faults"] += int(m.group(2))
            for kind, n in re.findall(r"([a-z-]+)=(\d+)", m.group(1)):
                self.faults_by_kind[kind] = self.faults_by_kind.get(kind, 0) + int(n)

    def write_round(self, mode, port, model):
        targets = []
        for station in mode.stations:
            for area, first, count in VARIABLES:
                if area == "TV":
                    continue
                for e in range(first, first + count):
                    targets.append((station, area, e))
        chosen = self.rng.sample(targets, 6)
        args = []
        values = {}
        for key in chosen:
            station, area, e = key
            v = self.rng.randrange(2) if WIDTH[area] == 1 else self.rng.randrange(1 << WIDTH[area])
            values[key] = v
            args.append("%s=%d" % (self.addr(mode, station, area, e), v))
        p = self.host(mode, port, ["--format", "csv", "write"] + args, 60)
        reported = {}
        for line in p.stdout.splitlines()[1:]:
            cols = line.split(",")
            if len(cols) < 4:
                continue
            reported[(int(cols[0]), cols[1])] = cols[3]
        for key in chosen:
            station, area, e = key
            status = reported.get((station, name(area, e)))
            self.counts["writes"] += 1
            if status == "ok":
                self.counts["writes_ok"] += 1
                model[key] = {values[key]}
            elif status == "given-up":
                self.counts["writes_given_up"] += 1
                model[key] = model[key] | {values[key]}
            elif status == "dropped":
                self.counts["writes_dropped"] += 1
            elif status == "refused":
                self.counts["writes_refused"] += 1
            else:
                fail("write %s=%d has no report (%s)\n%s" % (
                    self.addr(mode, station, area, e), values[key], status, p.stdout))

    def poll_round(self, mode, port, model):
        cycles = self.args.cycles
        args = []
        for station in mode.stations:
            for area, first, count in VARIABLES:
                args.append(self.addr(mode, station, area, first, count))
        # Faults make a station look dead now and then; the soak wants it read every cycle.
        p = self.host(mode, port, ["--format", "csv", "--trace", "--cycles", str(cycles),
                                   "--offline-probe", "0", "poll"] + args, 120)
        self.counts["polls"] += 1
        request = None
        for line in p.stderr.splitlines():
            m = re.match(r"\s*[\d.]+ > (.*?)  \((read|write) .*\)$", line)
            if m:
                request = parse_request(unescape(m.group(1))) if m.group(2) == "read" else None
                continue
            m = re.match(r"\s*[\d.]+ < (.*?)  [\d.]+ ms  result (\d+)", line)
            if m and m.group(2) in ("1", "100") and request:
                self.counts["checked_replies"] += 1
                for key, value in reply_values(request, unescape(m.group(1))).items():
                    if key in model:
                        self.counts["checked_values"] += 1
                    self.expect(model, key, value, "good reply %s" % m.group(1))
        last = 0
        for line in p.stdout.splitlines()[1:]:
            # cycle,time_s,timestamp,station,address,value,status
            cols = line.split(",")
            if len(cols) < 7:
                continue
            last = max(last, int(cols[0]))
            am = re.match(r"(TV|CV|D|M|Y)(\d+)$", cols[4])
            if cols[6] != "ok" or not am:
                continue
            area, num = am.group(1), am.group(2)
            e = int(num, 8) if area == "Y" else int(num)
            self.counts["printed_values"] += 1
            self.expect(model, (int(cols[3]), area, e), int(cols[5]), "printed value")
        if last != cycles:
            fail("poll ended after %d of %d cycles\n%s" % (last, cycles, p.stderr[-2000:]))
        self.counts["cycles"] += last


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--dvphost", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--transactions", type=int, default=2000)
    ap.add_argument("--cycles", type=int, default=5, help="read cycles per poll run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--reply-timeout-ms", type=int, default=40)
    # A delayed reply arrives after the host's timeout, while it drains the line before its
    # next request (Modbus ASCII carries no transaction number, so a late reply taken for the
    # next request's would store wrong values, which the checks would catch).
    ap.add_argument("--delay-ms", type=int, default=80)
    args = ap.parse_args()

    soak = Soak(args)
    modes = [Mode("single-station", [1], False, False), Mode("multi-station", [1, 2, 3], True, False),
             Mode("forwarding", [1], False, True)]
    started = time.monotonic()
    for mode in modes:
        soak.run_mode(mode, args.transactions // len(modes))
    c = soak.counts
    print("soak: %d transactions (%d good replies, %d retries, %d jobs given up) in %.0f s, "
          "seed %d, faults %s" % (c["transactions"], c["good"], c["retries"], c["given_up_jobs"],
                                  time.monotonic() - started, args.seed, FAULTS))
    print("soak: dvpsim saw %d requests and injected %d faults (%s)" % (
        c["sim_requests"], c["sim_faults"],
        ", ".join("%s %d" % kv for kv in sorted(soak.faults_by_kind.items()))))
    print("soak: %d poll runs, %d read cycles; %d good read replies with %d values checked "
          "against the simulator, %d printed values checked" % (
              c["polls"], c["cycles"], c["checked_replies"], c["checked_values"],
              c["printed_values"]))
    print("soak: %d writes: %d acknowledged, %d given up, %d dropped with their station's "
          "queue, %d refused, 0 without a report" % (
              c["writes"], c["writes_ok"], c["writes_given_up"], c["writes_dropped"],
              c["writes_refused"]))
    if c["checked_values"] == 0 or c["writes_ok"] == 0 or c["printed_values"] == 0:
        fail("nothing was checked")


if __name__ == "__main__":
    main()
