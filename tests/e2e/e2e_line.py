"""End-to-end cases of dvphost on a troubled line: failures in words, a link lost or closed,
Ctrl-C, a closed output, paced cycles, the live table, a dead station; and dvpsim under a
careless client.

usage: e2e_line.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--python PATH]
Time bounds here are generous (several times what a quiet machine takes): they catch a wait
that runs into seconds, not a slow machine.
"""
import fcntl
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import termios
import threading
import time

from e2e_cases import EXIT_LINK, EXIT_NO_ANSWER, EXIT_OK, EXIT_WRITE, parse_json_lines
from e2e_cases import summary_field, values_by_name
from e2e_cases import main as run_cases
from e2e_process import Peer, run

HERE = os.path.dirname(os.path.abspath(__file__))
EXIT_INTERRUPTED = 130


def scripted(env, mode):
    return Peer([env.opts.python, os.path.join(HERE, "scripted_peer.py"), mode], "ready")


def start_host(e2e, link, *args, **popen):
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen([e2e.opts.dvphost, "--driver", e2e.opts.driver, *link, *args],
                            text=True, **popen)


def finish(p, timeout=30):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    return p.returncode, out, err


def cycle_times(records):
    """Report time of each cycle, in cycle order."""
    times = {}
    for r in records:
        times.setdefault(r["cycle"], r["time"])
    return [times[c] for c in sorted(times)]


class Relay:
    """Loopback TCP between dvphost and dvpsim that swallows the requests of the stations in
    `dead`, so a station dies and comes back while the test watches."""

    def __init__(self, target):
        host, port = target.rsplit(":", 1)
        self.target = (host, int(port))
        self.dead = set()
        self.passed = []  # the requests passed on, in order
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.address = "127.0.0.1:%d" % self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            threading.Thread(target=self._up, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self._down, args=(upstream, client), daemon=True).start()

    def _up(self, client, upstream):
        buf = b""
        while True:
            data = client.recv(4096)
            if not data:
                upstream.close()
                return
            buf += data
            while b"\n" in buf:
                frame, buf = buf.split(b"\n", 1)
                station = int(frame[frame.find(b":") + 1:][:2] or b"0", 16)
                if station not in self.dead:
                    self.passed.append(frame)
                    upstream.sendall(frame + b"\n")

    def _down(self, upstream, client):
        self._carry(upstream, client, lambda data: data)

    @staticmethod
    def _carry(source, sink, change):
        while True:
            data = source.recv(4096)
            if not data:
                sink.close()
                return
            sink.sendall(change(data))

    def close(self):
        self.server.close()


NOISE = (b"\x00", b"\xff")


class NoiseRelay(Relay):
    """Loopback TCP between dvphost and dvpsim that puts one glitch byte (0x00, then 0xFF, in
    turn) on the line just before each reply, as an RS-485 transmitter turning on does."""

    def __init__(self, target):
        self.sent = 0
        super().__init__(target)

    def _up(self, client, upstream):
        self._carry(client, upstream, lambda data: data)  # forwarding records too, untouched

    def _down(self, upstream, client):
        self._carry(upstream, client, self._noisy)

    def _noisy(self, data):
        out = b""
        for byte in data:
            if byte == ord(":"):
                out += NOISE[self.sent % 2]
                self.sent += 1
            out += bytes([byte])
        return out


class NoisyPty:
    """A pseudo-terminal whose other end carries dvphost's requests to dvpsim over TCP and
    puts one glitch byte on the line 2 ms after each reply: between frames."""

    def __init__(self, target):
        host, port = target.rsplit(":", 1)
        self.upstream = socket.create_connection((host, int(port)))
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.master)
        attrs[3] &= ~(termios.ECHO | termios.ICANON)
        termios.tcsetattr(self.master, termios.TCSANOW, attrs)
        self.path = os.ttyname(self.slave)
        self.sent = 0
        threading.Thread(target=self._up, daemon=True).start()
        threading.Thread(target=self._down, daemon=True).start()

    def _up(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.upstream.sendall(data)

    def _down(self):
        while True:
            data = self.upstream.recv(4096)
            if not data:
                return
            try:
                os.write(self.master, data)
                if data.endswith(b"\n"):
                    time.sleep(0.002)
                    os.write(self.master, NOISE[self.sent % 2])
                    self.sent += 1
            except OSError:
                return

    def close(self):
        self.upstream.close()
        os.close(self.slave)
        os.close(self.master)


def case_noise_byte(env, c):
    """One glitch byte before each ASCII reply (through a relay, and on a pty between frames):
    reads, polls and forwarding records get every value right at the first try."""
    init = env.init_file(["D100=1234", "M1536=1", "CV235=100000", "Y0=1"])
    items = ["D100", "M1536", "CV235", "Y0"]
    want = {(1, "D100"): 1234, (1, "M1536"): 1, (1, "CV235"): 100000, (1, "Y0"): 1}
    for forward in ([], ["--forward"]):
        with Peer([env.opts.dvpsim, "--tcp", "0", *forward, "--init", init], "ready") as sim:
            for kind, make, link in (("relay", NoiseRelay, lambda r: ["--tcp", r.address]),
                                     ("pty", NoisyPty, lambda r: ["--port", r.path])):
                relay = make(sim.ready[1])
                what = f"{kind} {' '.join(forward)}".strip()
                try:
                    base = [env.opts.dvphost, "--driver", env.opts.driver, *link(relay),
                            *forward, "--timeout", "300", "--format", "json"]
                    rc, out, err = run([*base, "read", *items], 60)
                    c.equal(rc, EXIT_OK, f"{what}: read exit ({err.strip()})")
                    c.equal(values_by_name(parse_json_lines(out)), want, f"{what}: read values")
                    rc, out, err = run([*base, "--cycles", "8", "poll", *items], 60)
                    c.equal(rc, EXIT_OK, f"{what}: poll exit ({err.strip()})")
                    records = parse_json_lines(out)
                    for cycle in range(1, 9):
                        c.equal(values_by_name([r for r in records if r["cycle"] == cycle]),
                                want, f"{what}: poll cycle {cycle}")
                    c.equal(summary_field(err, "retries") or 0, 0, f"{what}: retries ({err})")
                    c.check(relay.sent >= 8 * len(items), f"{what}: noise sent {relay.sent}")
                finally:
                    relay.close()


# --- failures in words ---------------------------------------------------------------------

# (peer mode, exit code, words in the report, words of the hint on stderr)
FAILURES = [
    ("silent", EXIT_NO_ANSWER, "no reply from station 1 within 100 ms (2 attempts)",
     "check baud, parity, wiring"),
    ("wrong-station:2", EXIT_NO_ANSWER, "reply failed its check: wrong station 2",
     "check the station numbers"),
    ("exception:2", EXIT_NO_ANSWER, "exception 02 (illegal data address) from station 1",
     "the address does not exist on this model"),
    ("bad-lrc", EXIT_NO_ANSWER, "reply failed its check: bad LRC", "check baud, parity"),
    ("short", EXIT_NO_ANSWER, "reply too short", None),
    ("close", EXIT_LINK, "link closed by the peer", None),
]


def case_failure_texts(env, c):
    """Each kind of bad reply is told in words, with its hint, beside the driver's code."""
    for mode, want_rc, words, hint in FAILURES:
        with scripted(env, mode) as peer:
            rc, out, err = env.host(peer, "--timeout", "100", "--retries", "1", "read", "D100")
            c.equal(rc, want_rc, f"{mode}: exit ({err.strip()})")
            c.check(words in out + err, f"{mode}: {words!r} in the report: {out}{err}")
            if hint:
                c.check(re.search(r"^dvphost: hint: .*" + re.escape(hint), err, re.M),
                        f"{mode}: hint {hint!r}: {err}")
    # The trace says why the retry happened; the summary tallies give-ups by reason per station.
    with scripted(env, "exception:2") as peer:
        rc, out, err = env.host(peer, "--trace", "--timeout", "100", "--retries", "1", "read", "D100")
        c.check("result 0 (retry 1 of 1: exception 02 (illegal data address))" in err,
                f"retry reason in the trace: {err}")
        c.check(re.search(r"station 1: 2 transactions, 0 good replies, 1 retry, 1 given up "
                          r"\(exception 02 \(illegal data address\) x1\)", err),
                f"per-station summary: {err}")
    # A retry of the same request goes at once (any answer to it carries its data), and so does
    # a request to another station (a late reply would carry the wrong station).
    with env.sim("--pty") as sim:
        rc, out, err = env.host(sim, "--multi-station", "--trace", "--timeout", "100",
                                "--retries", "1", "read", "D0@4", "M1534:4@1")
        lines = err.splitlines()
        silent = [i for i, l in enumerate(lines) if "(no reply)" in l]
        c.check("for a quiet line" not in err, f"no wait for a quiet line: {err}")
        c.check(silent and "> :040310000001E8" in lines[silent[0] + 1], f"then the retry: {err}")
        c.check("(read M1534:4 as M1528:8 station 1" in err, f"bits by element: {err}")


# --- no waiting for nothing ----------------------------------------------------------------

def case_refused_status(env, c):
    """A station that answers every read with exception 02: its values are shown refused in
    every cycle (it answers each time: no reply is coming), over CSV and JSON."""
    with scripted(env, "exception:2") as peer:
        rc, out, err = env.host(peer, "--format", "csv", "--cycles", "3", "poll", "D0", "M1")
        c.equal(rc, EXIT_NO_ANSWER, f"csv exit ({err.strip()})")
        c.equal([(r[0], r[4], r[5], r[6]) for r in csv_rows(out)],
                [(str(n), a, "", "refused") for n in (1, 2, 3) for a in ("D0", "M1")],
                "csv rows")
        rc, out, err = env.host(peer, "--format", "json", "--cycles", "2", "poll", "D0")
        c.equal([r.get("status") for r in parse_json_lines(out)], ["refused"] * 2,
                f"json statuses: {out}")


def case_kill_mid_run(env, c):
    """kill -9 of dvpsim in the middle of a read or a write: exit 4 within one response
    timeout (plus start-up slack), every item reported as not confirmed."""
    for link in ("pty", "tcp"):
        for command in (["read", "D0:3100", "D5000"], ["write", "D0:3100=5", "M0=1"]):
            sim = env.sim(f"--{link}", *(["0"] if link == "tcp" else []), "--pace", "9600")
            p = start_host(env, sim.link_args(), "--timeout", "500", *command)
            time.sleep(1.0)
            os.kill(sim.proc.pid, signal.SIGKILL)
            killed = time.monotonic()
            rc, out, err = finish(p, 120)
            took = time.monotonic() - killed
            sim.stop()
            what = f"{link} {command[0]}"
            c.equal(rc, EXIT_LINK, f"{what}: exit ({err.strip()})")
            c.check(took < 1.5, f"{what}: ended {took:.2f} s after the kill")
            lines = out.strip().splitlines()
            c.equal(len(lines), 2, f"{what}: one report per item: {out}")
            c.check(all("not confirmed" in line for line in lines), f"{what}: {out}")


def case_ctrl_c(env, c):
    """Ctrl-C in the wait for a quiet line, in a reply wait and in a poll: out at once, 130."""
    with scripted(env, "silent") as peer, env.sim("--pty") as sim:
        runs = [
            # D0 times out after 1 s; the line is then watched for its reply until D2000 may go.
            # A poll whose values were never read says so over the interrupt.
            ("settle wait", peer.link_args(), ["--timeout", "1000", "--retries", "0",
                                               "--offline-probe", "0", "poll", "D0", "D2000"], 2.0,
             EXIT_NO_ANSWER),
            ("reply wait", peer.link_args(), ["--timeout", "5000", "write", "D0=1"], 1.0,
             EXIT_INTERRUPTED),
            ("poll", sim.link_args(), ["--format", "csv", "poll", "D0"], 1.0, EXIT_INTERRUPTED),
            ("poll interval", sim.link_args(), ["--interval", "5000", "--format", "csv",
                                                 "poll", "D0"], 1.5, EXIT_INTERRUPTED),
        ]
        for name, link, args, at, want_rc in runs:
            p = start_host(env, link, *args)
            time.sleep(at)
            sent = time.monotonic()
            p.send_signal(signal.SIGINT)
            rc, out, err = finish(p)
            took = time.monotonic() - sent
            c.equal(rc, want_rc, f"{name}: exit ({err.strip()})")
            c.check(took < 0.5, f"{name}: ended {took * 1000:.0f} ms after Ctrl-C")
            c.check("summary:" in err, f"{name}: summary: {err}")


def case_epipe(env, c):
    """poll | head -3: dvphost ends when its output closes, without an error line."""
    with env.sim("--pty") as sim:
        p = start_host(env, sim.link_args(), "poll", "D0")
        lines = [p.stdout.readline() for _ in range(3)]
        p.stdout.close()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        err = p.stderr.read()
        c.equal(p.returncode, EXIT_OK, f"exit after the output closed ({err.strip()})")
        c.check(lines[0].startswith("cycle,time_s,timestamp,"), f"header: {lines}")
        c.check(not re.search(r"^dvphost:", err, re.M), f"no error line: {err}")


# --- a live view that can be trusted -------------------------------------------------------

def case_interval(env, c):
    """--interval 300: one cycle per interval, the first at once, each with its own values;
    wall-clock timestamps with milliseconds; a value never read is empty, not 0."""
    with env.sim("--pty", "--live", "--live-interval", "100") as sim:
        rc, out, err = env.host(sim, "--format", "json", "--interval", "300", "--cycles", "5",
                                "poll", "D0", "D1")
        c.equal(rc, EXIT_OK, f"exit ({err.strip()})")
        records = parse_json_lines(out)
        times = cycle_times(records)
        c.equal(len(times), 5, f"cycles: {times}")
        c.check(times and times[0] < 0.25, f"first cycle at once: {times}")
        gaps = [b - a for a, b in zip(times, times[1:])]
        # Cycles start an interval apart; the times are taken at each cycle's end, so a single
        # gap carries the jitter of two cycles' reads on a loaded machine, their mean does not.
        c.check(gaps and all(0.15 <= g <= 0.9 for g in gaps)
                and 0.28 <= sum(gaps) / len(gaps) <= 0.45, f"one cycle per interval: {gaps}")
        d1 = [r["value"] for r in records if r["address"] == "D1"]
        c.equal(len(set(d1)), len(d1), f"each cycle carries the values read in it: {d1}")
        c.check(all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)",
                                 r["timestamp"]) for r in records), f"ISO 8601: {records[:1]}")
    with scripted(env, "silent") as peer:
        rc, out, err = env.host(peer, "--format", "csv", "--timeout", "100", "--retries", "0",
                                "--cycles", "2", "poll", "D0")
        c.equal(rc, EXIT_NO_ANSWER, "never answered: exit")
        rows = [l.split(",") for l in out.strip().splitlines()[1:]]
        c.check(rows and all(r[5] == "" for r in rows), f"never read: empty value: {out}")
        c.check("dvphost: hint: no station answered: check baud, parity, wiring" in err,
                f"silence from every station: {err}")


def read_pty(master, seconds):
    """Everything written to the pseudo-terminal within the time, with arrival times."""
    chunks = []
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return chunks
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                return chunks
            if not data:
                return chunks
            chunks.append((time.monotonic(), data.decode(errors="replace")))


def case_live_table(env, c):
    """On a terminal: the first table within one response timeout, even when nothing answers;
    a table taller than the screen stays in place and says what is hidden; ten redraws a
    second at most."""
    def run(link, args, seconds):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 12, 100, 0, 0))
        started = time.monotonic()
        p = start_host(env, link, *args, stdout=slave)
        os.close(slave)
        chunks = read_pty(master, seconds)
        p.send_signal(signal.SIGINT)
        finish(p)
        chunks += read_pty(master, 0.5)
        os.close(master)
        return started, chunks

    with scripted(env, "silent") as peer:
        # A long timeout, so that the start of a sanitized build on a loaded machine is far
        # inside it: a table drawn only once the timeout ran out shows up after it.
        started, chunks = run(peer.link_args(), ["--timeout", "3000", "poll", "D0:30"], 3.5)
        first = next((t for t, text in chunks if "no reply yet" in text), None)
        c.check(first is not None and first - started < 3.0,
                f"first table within one timeout: {first and first - started}")
        text = "".join(t for _, t in chunks)
        c.check("more rows not shown" in text, f"rows beyond the screen are counted: {text[-400:]!r}")
        c.check(text.count("\n") <= 12 * text.count("\x1b[H") + 2, "each draw fits the screen")
    with env.sim("--pty") as sim:
        _, chunks = run(sim.link_args(), ["poll", "D0"], 2.0)
        draws = "".join(t for _, t in chunks).count("\x1b[H")
        c.check(1 <= draws <= 25, f"redraws in 2 s: {draws}")


# --- a dead station ------------------------------------------------------------------------

def case_first_cycle_dead_station(env, c):
    """A station that is not there holds the first cycle through its retries; the live table
    shows the others' values as soon as they are read meanwhile, its clock running, and the
    silent station waited for. Ctrl-C before its read was given up names what was never read
    (on a terminal and in CSV)."""
    common = ["--multi-station", "--timeout", "1500", "--retries", "3"]
    with env.sim("--tcp", "0", "--stations", "1,3", "--init",
                 env.init_file(["D0=42", "station 3", "D0=43"])) as sim:
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        p = start_host(env, sim.link_args(), *common, "poll", "D0@1", "D0@3", "D0@5",
                       stdout=slave)
        os.close(slave)
        chunks = read_pty(master, 2.5)
        p.send_signal(signal.SIGINT)
        rc, _, err = finish(p)
        chunks += read_pty(master, 0.5)
        os.close(master)
        text = "".join(t for _, t in chunks)
        draws = [d for d in text.split("\x1b[H") if "waiting for the first cycle" in d]
        c.check(len(draws) >= 2, f"redrawn while the first cycle waits: {text[-600:]!r}")
        with_values = [d for d in draws if re.search(r"D0@1 +42 ok", d) and re.search(r"D0@3 +43 ok", d)]
        c.check(with_values, f"the others' values before the first cycle: {draws[-1:]!r}")
        last = with_values[-1] if with_values else ""
        c.check(re.search(r"D0@5 +waiting: no reply yet", last) is not None,
                f"the silent one marked waiting: {last!r}")
        c.check("waiting for station 5 " in last, f"the header names the station waited for: {last!r}")
        times = {float(m) for m in re.findall(r"waiting for the first cycle +([\d.]+) s", text)}
        c.check(len(times) >= 2, f"the header's clock runs: {sorted(times)}")
        c.equal(rc, EXIT_NO_ANSWER, f"Ctrl-C with values never read: exit ({err.strip()[-300:]})")
        c.check("dvphost: some values were never read: D0@5 (station 5)\n" in err,
                f"names what was never read: {err[-600:]}")

        tags = os.path.join(env.tmp, "tags.csv")
        with open(tags, "w") as f:
            f.write("name,address\nTank,D0@1\n")
        p = start_host(env, sim.link_args(), *common, "--tags", tags, "--format", "csv", "poll",
                       "D0@5", "Tank")
        time.sleep(1.5)
        p.send_signal(signal.SIGINT)
        rc, out, err = finish(p)
        c.equal(rc, EXIT_NO_ANSWER, "csv: exit")
        c.check("dvphost: some values were never read: D0@5, Tank@1 (stations 5, 1)\n" in err,
                f"csv: names what was never read, by the names polled: {err[-600:]}")
        # Once all are read, nothing is named.
        rc, _, err = env.host(sim, "--multi-station", "--cycles", "2", "poll", "D0@1", "D0@3")
        c.equal(rc, EXIT_OK, "all read: exit")
        c.check("never read" not in err, f"all read: nothing named: {err}")


def case_offline_station(env, c):
    """A dead station goes offline after its give-up, the cycle time falls back to that of the
    live stations, and the station comes back once it answers."""
    names = ["D100@1", "D100@2", "D100@3"]
    common = ["--multi-station", "--timeout", "200", "--retries", "1", "--format", "json"]
    init = env.init_file(["D100=5"])
    with env.sim("--pty", "--stations", "1,2,3", "--pace", "9600", "--init", init) as sim:
        rc, out, err = env.host(sim, *common, "--cycles", "20", "poll", *names)
        c.equal(rc, EXIT_OK, f"live stations: exit ({err.strip()})")
        alive = cycle_times(parse_json_lines(out))
        rc, out, err = env.host(sim, *common, "--cycles", "25", "poll", *names, "D100@7")
        c.equal(rc, EXIT_NO_ANSWER, "with a dead station: exit")
        records = parse_json_lines(out)
        dead = [r for r in records if r["station"] == 7]
        c.check(dead and dead[0]["status"] == "offline"
                and re.fullmatch(r"offline since \d\d:\d\d:\d\d", dead[0].get("detail", "")),
                f"offline after its give-up: {dead[:1]}")
        c.check(all(r["value"] is None for r in dead), "never read: no value")
        c.check(all(r["status"] == "ok" and r["value"] == 5 for r in records
                    if r["station"] != 7), "the others read every cycle")
        with_dead = cycle_times(records)
        # The give-up's cycle and the one after (it pays the wait for a quiet line) aside.
        mean = lambda t: (t[-1] - t[0]) / (len(t) - 1)
        a, d = mean(alive[2:]), mean(with_dead[3:])
        print(f"cycle time: {a * 1000:.1f} ms without the dead station, {d * 1000:.1f} ms with it offline")
        c.check(d <= 1.2 * a, f"cycle time with the station offline {d:.3f} s, without {a:.3f} s")

    with env.sim("--tcp", "0", "--stations", "1,7", "--init", init) as sim:
        relay = Relay(sim.ready[1])
        relay.dead.add(7)
        p = start_host(env, ["--tcp", relay.address], *common, "--offline-probe", "0.5",
                       "--cycles", "0", "poll", "D100@1", "D100@7")
        seen = []
        revived = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            r = json.loads(line)
            if r["station"] != 7:
                continue
            seen.append(r["status"])
            if r["status"] == "offline" and revived is None:
                relay.dead.clear()
                revived = time.monotonic()
            if r["status"] == "ok":
                break
        back = time.monotonic() - revived if revived else None
        p.send_signal(signal.SIGINT)
        rc, _, err = finish(p)
        relay.close()
        c.check("offline" in seen and seen[-1:] == ["ok"], f"offline, then back: {seen}")
        c.check(back is not None and back < 3.0, f"back within a probe period: {back}")
        c.check("probe of offline station 7" not in err, "no trace without --trace")


# --- late replies ----------------------------------------------------------------------------

BLOCKS = {"D0": 111, "D1": 111, "D2": 111, "D100": 999, "D101": 999, "D102": 999}
LATE_NOTE = re.compile(r"^dvphost: station 1 answers after (\d+\.\d) s, beyond --timeout 200 ms: "
                       r"waiting up to (\d+\.\d) s for it from now on$", re.M)


def wrong_block(rows):
    """The ok values of a CSV poll of D0:3 D100:3 that are not their own block's."""
    return [r for r in rows if len(r) > 6 and r[6] == "ok" and r[4] in BLOCKS
            and r[5] != str(BLOCKS[r[4]])]


def csv_rows(out):
    return [line.split(",") for line in out.strip().splitlines()[1:]]


def case_late_replies(env, c):
    """A PLC that answers some replies after the timeout (--fault delay, 3.2 timeouts late):
    no value of the other block is ever shown as ok, over ASCII and RTU, with and without
    retries and offline probing; the late station is said once and its timeout raised."""
    init = env.init_file([f"{name}={value}" for name, value in BLOCKS.items()])
    # (framing, dvphost options); 40 cycles show the fault on a host that takes a late reply
    # for the next request's, within half a minute.
    runs = [(framing, ["--retries", retries, "--offline-probe", "0"])
            for framing in ([], ["--rtu"]) for retries in ("0", "3")]
    runs.append(([], []))  # the defaults: 3 retries, a station out of the list after a give-up
    results = [None] * len(runs)

    def one(i, framing, args):
        sim = Peer([env.opts.dvpsim, *framing, "--pty", "--init", init, "--fault", "delay=0.3",
                    "--delay-ms", "640", "--seed", str(7 + i)], "ready")
        try:
            results[i] = run([env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(),
                              *framing, "--timeout", "200", *args, "--interval", "200",
                              "--format", "csv", "--cycles", "40", "poll", "D0:3", "D100:3"], 120)
        finally:
            sim.stop()

    threads = [threading.Thread(target=one, args=(i, f, a)) for i, (f, a) in enumerate(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (framing, args), result in zip(runs, results):
        what = " ".join(framing + args) or "defaults"
        if result is None:
            c.check(False, f"{what}: no run")
            continue
        rc, out, err = result
        rows = csv_rows(out)
        c.check(len({r[0] for r in rows}) == 40, f"{what}: 40 cycles ({err.strip()[-300:]})")
        c.equal(wrong_block(rows), [], f"{what}: values of the other block")
        notes = LATE_NOTE.findall(err)
        c.equal(len(notes), 1, f"{what}: the late station said once: {err}")
        if notes:
            late, wait = map(float, notes[0])
            c.check(0.6 <= late < 1.2 and wait >= 1.5 * late - 0.1,
                    f"{what}: measured {late} s, waits {wait} s")
        c.check(re.search(r"late replies: \d+, dropped", err), f"{what}: counted: {err}")


def case_stalled_plc(env, c):
    """dvpsim stopped four times for 2-3 s (a PLC busy with a download) answers every request it
    kept, in order, once it resumes: none of them is shown as the other block's value, with and
    without offline probing; polling goes on afterwards. Also the plain stall as a user meets it:
    the default timeout, never offline, one stop of 7 s."""
    init = env.init_file([f"{name}={value}" for name, value in BLOCKS.items()])
    results = {}
    runs = {  # name: dvphost's options, the stalls (s)
        "--offline-probe 0": (["--timeout", "200", "--offline-probe", "0"],
                              [2.0 + 0.37 * i for i in range(4)]),
        "--offline-probe 1": (["--timeout", "200", "--offline-probe", "1"],
                              [2.0 + 0.37 * i for i in range(4)]),
        "default timeout, one 7 s stall": (["--offline-probe", "0"], [7.0]),
    }

    def one(name):
        options, stalls = runs[name]
        with env.sim("--pty", "--init", init) as sim:
            p = start_host(env, sim.link_args(), *options, "--interval", "100",
                           "--format", "csv", "--cycles", "0", "poll", "D0:3", "D100:3")
            time.sleep(1.0)
            # Stalls of different lengths meet the host in different steps of its work.
            for stall in stalls:
                os.kill(sim.proc.pid, signal.SIGSTOP)
                time.sleep(stall)
                os.kill(sim.proc.pid, signal.SIGCONT)
                time.sleep(1.5)
            p.send_signal(signal.SIGINT)
            results[name] = finish(p)

    threads = [threading.Thread(target=one, args=(name,)) for name in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for what, (rc, out, err) in sorted(results.items()):
        rows = [r for r in csv_rows(out) if r[0].isdigit()]
        c.equal(wrong_block(rows), [], f"{what}: values of the other block")
        last = max((int(r[0]) for r in rows), default=0)
        c.check(any(int(r[0]) == last and r[6] == "ok" for r in rows),
                f"{what}: read again after the stalls: {out[-400:]}")


def case_dead_station_give_up(env, c):
    """A station that never answers is given up after its attempts' timeouts: the retries of
    the same request go at once, with no wait for a quiet line between them; and no late
    station is said."""
    with scripted(env, "silent") as peer:
        rc, out, err = env.host(peer, "--trace", "--timeout", "300", "--retries", "3", "read", "D0")
        c.equal(rc, EXIT_NO_ANSWER, f"exit ({err.strip()[-200:]})")
        sent = [float(l.split()[0]) for l in err.splitlines() if re.match(r"^\s*[\d.]+ > ", l)]
        done = [float(l.split()[0]) for l in err.splitlines() if "(given up:" in l]
        c.equal(len(sent), 4, f"four attempts: {err}")
        c.check("for a quiet line" not in err, f"no wait between retries: {err}")
        if sent and done:
            took = done[0] - sent[0]
            print(f"dead station given up after {took * 1000:.0f} ms (4 x 300 ms timeouts)")
            c.check(took < 4 * 0.3 + 0.5, f"given up {took:.2f} s after the first attempt")
        c.check("answers after" not in err, f"no late station: {err}")


def case_other_master(env, c):
    """Another master polls station 3 on the line (dvpsim --shared-bus: every client hears the
    others' requests and the replies to them). dvphost says so in words in its summary, its
    trace and the console's health panel, and takes none of those frames for its replies; on a
    line of its own it never says it."""
    sentence = "another master is polling station 3 on this line"
    for framing in ([], ["--rtu"]):
        what = framing[0] if framing else "ascii"
        with env.sim(*framing, "--tcp", "0", "--shared-bus", "--stations", "1,3",
                     "--init", env.init_file(["D0=11", "station 3", "D0=33"])) as sim:
            other = subprocess.Popen(
                [env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(), *framing,
                 "--station", "3", "--format", "csv", "--interval", "20", "poll", "D0"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                # Polling: its header and a first cycle.
                started = [other.stdout.readline(), other.stdout.readline()]
                c.check(",3,D0,33,ok" in started[1], f"{what}: the other master polls: {started}")
                rc, out, err = env.host(sim, *framing, "--trace", "--format", "json", "--cycles",
                                        "30", "--interval", "20", "poll", "D0:2")
                c.equal(rc, EXIT_OK, f"{what}: poll exit ({err.strip()[-300:]})")
                values = {r["value"] for r in parse_json_lines(out) if r.get("address") == "D0"}
                c.equal(values, {11}, f"{what}: station 1's values, none of station 3's")
                notes = [l for l in err.splitlines() if l.startswith(f"dvphost: {sentence}")]
                c.equal(len(notes), 1, f"{what}: said once in the trace: {err[-2000:]}")
                summary = [l for l in err.splitlines() if l.strip().startswith(sentence)]
                c.check(len(summary) == 1 and "requests heard" in summary[0],
                        f"{what}: in the summary: {summary}")
                c.check("give-ups" not in err, f"{what}: nothing given up: {err[-1000:]}")
                if not framing:
                    from console_cases import Console
                    with Console(env, sim, "--interval", "50", "serve", "D0") as con:
                        deadline = time.monotonic() + 20
                        masters = []
                        while not masters and time.monotonic() < deadline:
                            masters = con.get("/api/health")[2].get("otherMasters", [])
                            time.sleep(0.2)
                        c.check(len(masters) == 1 and masters[0].startswith(sentence),
                                f"the console's health panel says it: {masters}")
            finally:
                other.terminate()
                other.communicate(timeout=20)
        # The same line with one master: never said.
        with env.sim(*framing, "--tcp", "0", "--shared-bus", "--stations", "1,3") as sim:
            rc, _, err = env.host(sim, *framing, "--trace", "--cycles", "20", "--multi-station",
                                  "--format", "csv", "poll", "D0@1", "D0@3", "D10@3")
            c.equal(rc, EXIT_OK, f"{what}: one master exit ({err.strip()[-300:]})")
            c.check("another master" not in err, f"{what}: one master never says it: {err[-500:]}")
            # Write echoes (functions 5 and 6) are the replies asked for, not another master's.
            rc, _, err = env.host(sim, *framing, "--trace", "--read-back", "write", "D0=5", "Y0=on",
                                  "D1=1,2")
            c.equal(rc, EXIT_OK, f"{what}: writes exit ({err.strip()[-300:]})")
            c.check("another master" not in err, f"{what}: a write echo is no other master")


# --- outputs nobody reads ------------------------------------------------------------------

def small_quarantine():
    """The environment for a run whose memory is measured: ASan keeps freed memory (256 MB by
    default) before reuse, which a busy loop shows as growth; a small quarantine leaves the
    program's own."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"
    return env


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024


def ends_within(p, seconds):
    """Waits for the process; kills it (False) if it is still there after the time."""
    try:
        p.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return False


def drain(fd):
    """Reads a pipe to its end on a thread of its own; join() it, then "".join(out)."""
    out = []

    def pump():
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            out.append(data.decode(errors="replace"))

    t = threading.Thread(target=pump, daemon=True)
    t.start()
    return t, out


# Memory a run may grow by while its output is held up: normal is a few MB; a queue without
# bound grows by about 25 MB a second.
GROWTH_LIMIT_MB = 40


def case_output_blocked(env, c):
    """Outputs nobody reads. CSV into a pipe never read: polling waits for the reader (memory
    flat), the summary says how long, SIGINT and a second SIGTERM end it with the summary. A
    trace into a stderr never read: polling goes on, the lines dropped are counted and said. A
    slow terminal: the live table draws the newest cycle, memory flat, and the summary counts
    every cycle read."""
    with env.sim("--tcp", "0") as sim:
        # CSV into a pipe never read; the end by SIGINT, then by two SIGTERMs at once.
        for stop in ([signal.SIGINT], [signal.SIGTERM, signal.SIGTERM]):
            name = "+".join(sig.name for sig in stop)
            r, w = os.pipe()
            p = start_host(env, sim.link_args(), "--format", "csv", "poll", "D0:10", stdout=w,
                           env=small_quarantine())
            os.close(w)
            time.sleep(1.0)
            before = rss_mb(p.pid)
            time.sleep(3.0)
            grew = rss_mb(p.pid) - before
            c.check(grew < GROWTH_LIMIT_MB, f"{name}: memory while stdout is full: +{grew:.0f} MB")
            for sig in stop:
                p.send_signal(sig)
            ended = ends_within(p, 5)
            err = p.stderr.read()
            os.close(r)
            c.check(ended, f"{name}: honoured while stdout is blocked")
            c.equal(p.returncode, EXIT_INTERRUPTED, f"{name}: exit ({err.strip()[-300:]})")
            c.check("summary:" in err, f"{name}: summary: {err[-300:]}")
            c.check(re.search(r"output held polling back \d+\.\d s", err),
                    f"{name}: the hold said: {err[-400:]}")

        # A trace into a stderr never read: the values go on.
        r, w = os.pipe()
        p = start_host(env, sim.link_args(), "--trace", "--format", "csv", "poll", "D0",
                       stderr=w)
        os.close(w)
        cycles = []

        def cycle_of_lines():
            for line in p.stdout:
                if line[:1].isdigit():
                    cycles.append((time.monotonic(), int(line.split(",")[0])))

        t = threading.Thread(target=cycle_of_lines, daemon=True)
        t.start()
        # Enough cycles that their trace (some 250 bytes each) outgrows the pipe and the
        # host's buffer, on a busy machine too.
        deadline = time.monotonic() + 15.0
        time.sleep(3.0)
        while len(cycles) < 3000 and time.monotonic() < deadline:
            time.sleep(0.2)
        late = [n for at, n in cycles if at > time.monotonic() - 1.0]
        c.check(len(late) > 5, f"polling goes on with stderr full: {len(cycles)} cycles, "
                               f"{len(late)} in the last second")
        p.send_signal(signal.SIGINT)
        reader, err = drain(r)
        ended = ends_within(p, 5)
        reader.join(5)
        os.close(r)
        err = "".join(err)
        c.check(ended, "SIGINT honoured with stderr full")
        c.check(len(cycles) < 3000
                or re.search(r"dvphost: \d+ trace lines? dropped: stderr blocked", err),
                f"dropped trace lines said after {len(cycles)} cycles: {err[-300:]}")
        c.check("summary:" in err, f"summary after the drops: {err[-300:]}")

        # A slow terminal: one byte every 10 ms.
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 12, 100, 0, 0))
        p = start_host(env, sim.link_args(), "poll", "D0", stdout=slave, env=small_quarantine())
        os.close(slave)
        shown = []
        end = time.monotonic() + 4.0
        before = None
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                shown.append(os.read(master, 1).decode(errors="replace"))
            time.sleep(0.01)
            if before is None and time.monotonic() > end - 3.0:
                before = rss_mb(p.pid)
        grew = rss_mb(p.pid) - before
        p.send_signal(signal.SIGINT)
        reader, rest = drain(master)
        ended = ends_within(p, 5)
        reader.join(2)
        os.close(master)
        err = p.stderr.read()
        c.check(ended, "SIGINT honoured on a slow terminal")
        c.check(grew < GROWTH_LIMIT_MB, f"memory on a slow terminal: +{grew:.0f} MB")
        text = "".join(shown) + "".join(rest)
        drawn = [int(n) for n in re.findall(r"cycle (\d+) ", text)]
        m = re.search(r"(\d+) transactions, (\d+) good replies.*?, (\d+) read cycles", err)
        c.check(m and drawn, f"summary and tables: {err[-300:]} {text[-300:]!r}")
        print(f"slow terminal: +{grew:.1f} MB, cycles drawn up to {max(drawn, default=0)}; "
              f"summary: {m and m.group(0)}")
        if m and drawn:
            transactions, cycles_read = int(m.group(1)), int(m.group(3))
            # One block, one transaction a cycle: every cycle read is counted.
            c.check(abs(transactions - cycles_read) <= 2,
                    f"cycles counted as read: {cycles_read} of {transactions} transactions")
            # Each draw shows the newest cycle, not the next one in a queue.
            c.check(max(drawn) > cycles_read / 4,
                    f"newest cycle drawn: {max(drawn)} of {cycles_read} read")


def case_paused_host(env, c):
    """dvphost itself stopped for 2.5 s in a poll: said once, and the pause is no response
    time. A write given up in a PLC's stall may have reached the PLC: it says so, and
    --read-back reads it too and says what the PLC holds."""
    with env.sim("--tcp", "0", "--pace", "4800") as sim:
        p = start_host(env, sim.link_args(), "--timeout", "500", "--format", "csv", "poll",
                       "D0:10")
        time.sleep(1.0)
        os.kill(p.pid, signal.SIGSTOP)
        time.sleep(2.5)
        os.kill(p.pid, signal.SIGCONT)
        time.sleep(1.0)
        p.send_signal(signal.SIGINT)
        rc, out, err = finish(p)
        said = re.findall(r"this process was held up for ([\d.]+) s", err)
        c.equal(len(said), 1, f"the pause said once: {err[-500:]}")
        c.check(said and 2.0 <= float(said[0]) <= 4.0, f"its length: {said}")
        m = re.search(r"response time: .*max ([\d.]+) ms", err)
        c.check(m and float(m.group(1)) < 1500, f"the pause is no response time: {err[-500:]}")
        c.check("held up 1 time" in err, f"in the summary: {err[-500:]}")
    # The PLC stalls, the write is given up, the PLC resumes and carries it out: the read-back
    # (after the late echo) finds it there.
    for fmt in ("text", "json"):
        with env.sim("--tcp", "0") as sim:
            os.kill(sim.proc.pid, signal.SIGSTOP)
            try:
                p = start_host(env, sim.link_args(), "--trace", "--timeout", "300", "--retries",
                               "0", "--format", fmt, "write", "--read-back", "D100=42")
                trace = []
                for line in p.stderr:
                    trace.append(line)
                    if "(given up:" in line:
                        break
            finally:
                os.kill(sim.proc.pid, signal.SIGCONT)
            rc, out, err = finish(p)
            what = f"{fmt}: {out} {''.join(trace)}{err}"
            c.equal(rc, EXIT_WRITE, f"{fmt}: exit")
            if fmt == "text":
                c.check("D100 <- 42: given up" in out and "may have reached the PLC" in out,
                        f"a given-up write: {what}")
                c.check("D100 read back 42: the PLC holds the value written" in out,
                        f"read back after the give-up: {what}")
            else:
                records = parse_json_lines(out)
                c.check(any(r.get("mayHaveReachedPlc") for r in records)
                        and any(r.get("afterGiveUp") and r.get("match") for r in records),
                        f"in JSON: {what}")


# --- dvpsim under a careless client --------------------------------------------------------

def case_sim_clients(env, c):
    """A client that floods requests and never reads: dvpsim stops reading it, then drops it;
    another client is served all along; nothing is left burning the CPU afterwards. A flood
    that does read its replies is served whole, in turn with the other client."""
    request = b":01031064000187\r\n"
    with env.sim("--tcp", "0") as sim:
        host, port = sim.ready[1].rsplit(":", 1)
        latencies = []
        stop = threading.Event()

        def other():
            s = socket.create_connection((host, int(port)))
            s.settimeout(10)
            while not stop.is_set():
                t = time.monotonic()
                s.sendall(request)
                buf = b""
                while not buf.endswith(b"\r\n"):
                    buf += s.recv(100)
                latencies.append(time.monotonic() - t)
                time.sleep(0.005)

        th = threading.Thread(target=other, daemon=True)
        th.start()
        time.sleep(0.2)
        # A small receive window, so that the replies pile up in dvpsim rather than in the
        # kernel's buffers.
        flood = socket.socket()
        flood.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        flood.connect((host, int(port)))
        flood.settimeout(2)
        # 20 MB: more than the kernel's buffers on both sides hold.
        burst = request * 1200000
        try:
            flood.sendall(burst)
            held_back = False
        except socket.timeout:
            held_back = True  # dvpsim stopped reading: what we want
        except OSError:
            held_back = True  # dropped already
        # dvpsim waits 3 s for a client to take its replies.
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline and not any("dropped" in l for l in sim.stderr):
            time.sleep(0.1)
        dropped = any("dropped client" in line for line in sim.stderr)
        flood.close()
        time.sleep(0.3)

        def cpu():
            with open(f"/proc/{sim.proc.pid}/stat") as f:
                return sum(int(v) for v in f.read().split()[13:15])
        before = cpu()
        time.sleep(1.0)
        ticks = cpu() - before
        stop.set()
        th.join(15)
        sim.stop()
        served = re.search(r"stopped; (\d+) requests", "".join(sim.stderr))
        c.check(held_back, "the flood was held back")
        c.check(dropped, f"the flood was dropped: {''.join(sim.stderr)}")
        c.check(served and int(served.group(1)) < 600000,
                f"not served whole to nobody: {served and served.group(0)}")
        c.check(latencies and max(latencies) < 1.0,
                f"the other client waited at most {max(latencies or [0]) * 1000:.0f} ms")
        c.check(ticks < 30, f"CPU after the flood closed: {ticks} ticks in 1 s")

    with env.sim("--tcp", "0") as sim:
        host, port = sim.ready[1].rsplit(":", 1)
        latencies.clear()
        stop.clear()
        th = threading.Thread(target=other, daemon=True)
        th.start()
        time.sleep(0.2)
        flood = socket.create_connection((host, int(port)))
        flood.settimeout(20)
        n = 100000
        got = [0]

        def drain():
            while got[0] < n:
                data = flood.recv(1 << 16)
                if not data:
                    return
                got[0] += data.count(b"\n")
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        flood.sendall(request * n)
        reader.join(60)
        stop.set()
        th.join(15)
        c.equal(got[0], n, "a flood that reads gets every reply")
        c.check(latencies and max(latencies) < 1.0,
                f"meanwhile the other client waited at most {max(latencies or [0]) * 1000:.0f} ms")


def ascii_frame(hex_body):
    """A Modbus ASCII frame of station, function and data given in hex, with its LRC."""
    data = bytes.fromhex(hex_body)
    lrc = (-sum(data)) & 0xFF
    return b":" + (hex_body.upper() + f"{lrc:02X}").encode() + b"\r\n"


def case_sim_shared_bus(env, c):
    """--shared-bus: every TCP client hears the requests the others send and every reply, as
    masters on one RS-485 line do; dvpsim still answers its own station only. Without it a
    client hears only its own replies."""
    read_d100 = ascii_frame("01031064 0001".replace(" ", ""))
    write_d200 = ascii_frame("010610C80021")  # D200 = 33
    other_station = ascii_frame("07031064 0001".replace(" ", ""))

    def connect(where):
        host, port = where.rsplit(":", 1)
        s = socket.create_connection((host, int(port)))
        s.settimeout(5)
        return s

    def lines(s, n):
        """The next n CR LF lines, or what came before the timeout."""
        buf = b""
        try:
            while buf.count(b"\r\n") < n:
                data = s.recv(4096)
                if not data:
                    break
                buf += data
        except socket.timeout:
            pass
        return buf

    def quiet(s, seconds=0.4):
        s.settimeout(seconds)
        try:
            data = s.recv(4096)
        except socket.timeout:
            data = b""
        s.settimeout(5)
        return data

    with env.sim("--tcp", "0", "--shared-bus", "--init", env.init_file(["D100=7"])) as sim:
        a = connect(sim.ready[1])
        a.sendall(read_d100)
        reply = lines(a, 1)
        c.equal(reply, ascii_frame("0103020007"), "A's own reply")
        # B is served once, so it is on the bus; A hears B's request and its reply.
        b = connect(sim.ready[1])
        b.sendall(write_d200)
        c.equal(lines(b, 1), write_d200, "B's write echoed back as its reply")
        c.equal(lines(a, 2), write_d200 + write_d200, "A hears B's request and the reply")
        # A third client that only listens hears everything from now on.
        listener = connect(sim.ready[1])
        listener.sendall(read_d100)
        lines(listener, 1)
        lines(a, 2)
        lines(b, 2)

        a.sendall(read_d100)
        c.equal(lines(a, 1), ascii_frame("0103020007"), "A hears the reply, not its own request")
        c.equal(lines(b, 2), read_d100 + ascii_frame("0103020007"), "B hears A's request and reply")
        c.equal(lines(listener, 2), read_d100 + ascii_frame("0103020007"), "the listener too")
        # A request for a station dvpsim does not simulate: heard by the others, answered by none.
        b.sendall(other_station)
        c.equal(lines(a, 1), other_station, "A hears B's request to station 7")
        c.equal(lines(listener, 1), other_station, "the listener hears it")
        c.equal(quiet(a) + quiet(b) + quiet(listener), b"", "no reply for station 7")
        for s in (a, b, listener):
            s.close()
        rc, _ = sim.stop()
        c.equal(rc, 0, "dvpsim exit")
        c.check("stopped; 4 requests, 4 replies, 1 ignored" in "".join(sim.stderr),
                f"each request served once: {''.join(sim.stderr)!r}")

    with env.sim("--tcp", "0") as sim:
        a, b = connect(sim.ready[1]), connect(sim.ready[1])
        b.sendall(read_d100)
        lines(b, 1)
        a.sendall(read_d100)
        c.equal(lines(a, 1), ascii_frame("0103020000"), "A's reply")
        c.equal(quiet(b), b"", "without --shared-bus B hears nothing of A")
        a.close()
        b.close()

    rc, _, err = run([env.opts.dvpsim, "--pty", "--shared-bus"], timeout=20)
    c.equal((rc, err), (2, "dvpsim: --shared-bus goes with --tcp\n"), "--shared-bus without --tcp")


CASES = {
    "failure_texts": case_failure_texts,
    "kill_mid_run": case_kill_mid_run,
    "ctrl_c": case_ctrl_c,
    "epipe": case_epipe,
    "interval": case_interval,
    "live_table": case_live_table,
    "offline_station": case_offline_station,
    "sim_clients": case_sim_clients,
    "sim_shared_bus": case_sim_shared_bus,
    "other_master": case_other_master,
    "first_cycle_dead_station": case_first_cycle_dead_station,
    "late_replies": case_late_replies,
    "stalled_plc": case_stalled_plc,
    "output_blocked": case_output_blocked,
    "paused_host": case_paused_host,
    "dead_station_give_up": case_dead_station_give_up,
    "noise_byte": case_noise_byte,
    "refused_status": case_refused_status,
}


if __name__ == "__main__":
    run_cases(CASES)
