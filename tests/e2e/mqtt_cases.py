"""End-to-end cases of dvphost bridge: a real mosquitto broker started by each case on a port
from the OS, mosquitto_sub and mosquitto_pub as the plant's side, dvpsim as the PLC.

usage: mqtt_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH
"""
import calendar
import getpass
import json
import os
import queue
import signal
import socket
import subprocess
import tempfile
import threading
import time

from e2e_cases import main as run_cases
from e2e_line import Relay, rss_mb, small_quarantine
from e2e_process import free_port

PREFIX = "plant"


def end(proc, timeout=10):
    """Stops a process of the case by its pid: SIGTERM, then SIGKILL if it lingers."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


class Broker:
    """mosquitto on 127.0.0.1 with a config of its own; restartable on the same port."""

    def __init__(self, workdir, extra=()):
        self.port = free_port()
        self.conf = os.path.join(workdir, "mosquitto-%d.conf" % self.port)
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\n" % self.port)
            # Run as root it would switch to its own user, who cannot read the case's files.
            f.write("user %s\n" % getpass.getuser())
            f.write("\n".join(extra) + "\n" if extra else "allow_anonymous true\n")
        self.proc = None
        self.start()

    def start(self, timeout=10.0):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("mosquitto ended: " + self.proc.stderr.read())
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("mosquitto does not accept on port %d" % self.port)
                time.sleep(0.05)

    def stop(self):
        if self.proc:
            end(self.proc)

    def address(self):
        return "127.0.0.1:%d" % self.port


class Watcher:
    """mosquitto_sub on PREFIX/# (and more topics): every message with its retain flag."""

    def __init__(self, broker, *topics, extra=()):
        topics = topics or (PREFIX + "/#",)
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                "-F", "%r %t %p", *extra]
        for t in topics:
            args += ["-t", t]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.messages = []  # (retained, topic, payload)
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 3:
                parts.append("")
            with self.lock:
                self.messages.append((parts[0] == "1", parts[1], parts[2]))
                self.changed.notify_all()

    def wait(self, predicate, timeout=15.0):
        """Waits until predicate(messages) is true; returns its last value."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                got = predicate(self.messages)
                left = deadline - time.monotonic()
                if got or left <= 0:
                    return got
                self.changed.wait(min(left, 0.1))

    def on(self, topic):
        with self.lock:
            return [(r, p) for r, t, p in self.messages if t == topic]

    def stop(self):
        end(self.proc)


def publish(broker, topic, payload, *extra):
    """One QoS 1 message; the payload goes through stdin, so it may hold any byte (a NUL)."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                    "-t", topic, "-s" if payload else "-n", *extra], input=payload.encode(),
                   check=True, timeout=20)


# A subscriber that takes a burst whole: past 20 in flight (MQTT 5's default receive maximum) the
# broker queues up to 1000 messages for a client that has not read them, and drops the rest.
WIDE_WINDOW = ("-V", "5", "-D", "connect", "receive-maximum", "65535")


def dropped(broker):
    """The broker's own word on messages it dropped for a slow client (read once it ended)."""
    broker.stop()
    return [l for l in broker.proc.stderr.read().splitlines() if "are being dropped" in l]


PROBE = PREFIX + "/1/probe"  # a name no case bridges


def await_subscriptions(broker, w):
    """Until the bridge's subscription and the watcher's are both live ("connected" is said as the
    bridge sends its subscription): a /set to a name the bridge does not carry is answered, and
    the watcher sees it. The number of probes sent (each took a seq), 0 if none came back."""
    deadline = time.monotonic() + 30
    probes = 0
    while time.monotonic() < deadline:
        publish(broker, PROBE + "/set", "1")
        probes += 1
        if w.wait(lambda m: any(t == PROBE + "/result" for r, t, p in m), timeout=0.5):
            return probes
    return 0


def publish_lines(broker, topic, payloads):
    """Many messages on one topic from one client (mosquitto_pub -l), QoS 1."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                    "-t", topic, "-l"], input="".join(p + "\n" for p in payloads), text=True,
                   check=True, timeout=120)


class BridgeRun:
    def __init__(self, env, sim, broker, *args, link=None, environ=None, stopped=False):
        """stopped: the case stops it for a while (SIGSTOP); it then runs in a session of its
        own, out of reach of a hang-up sent to the process group (twice under a loaded -j 4
        suite a stopped bridge ended by SIGHUP)."""
        self.stderr = []
        self.lines = queue.Queue()
        link = link or sim.link_args()
        # A store of the case's own: the cases share their prefix, and so the store's file.
        if "--state-dir" not in args:
            self.state = tempfile.TemporaryDirectory()
            args = ("--state-dir", self.state.name) + args
        self.proc = subprocess.Popen(
            [env.opts.dvphost, "--driver", env.opts.driver, *link, "bridge", "--mqtt",
             broker.address(), "--topic-prefix", PREFIX, *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environ,
            start_new_session=stopped)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stderr:
            self.stderr.append(line)
            self.lines.put(line)

    def wait_line(self, text, timeout=15.0):
        return self.wait_lines(text, 1, timeout)

    def wait_lines(self, text, count, timeout=15.0):
        """Waits until count lines of stderr hold text."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for l in self.stderr if text in l) >= count:
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        end(self.proc, 30)
        time.sleep(0.1)
        return self.proc.returncode, "".join(self.stderr)


def results(watcher, topic):
    return [json.loads(p) for _, p in watcher.on(topic + "/result")]


def read_values(env, sim, *addresses):
    """The PLC's values, read by a separate dvphost beside the bridge."""
    rc, out, err = env.host(sim, "--timeout", "2000", "--format", "json", "read", *addresses)
    values = {}
    for line in out.splitlines():
        r = json.loads(line)
        values[r["address"]] = r.get("value")
    return values


def case_values(env, c):
    """Values arrive retained and follow dvpsim's live values; meta, statuses and Home Assistant
    discovery are retained beside them; an unchanged value is published again each --republish."""
    tags = env.init_file(["name,address,type,scale,offset,unit,description",
                          "Tank.Level,D100,i16,0.5,0,m,level",
                          "Line1/Speed,D102,u16,1,0,rpm,"])
    init = env.init_file(["D100=7", "D102=1500", "M5=1"])
    with tempfile.TemporaryDirectory() as tmp, \
            env.sim("--tcp", "0", "--live", "--live-interval", "50", "--init", init) as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--tags", tags, "--republish", "1",
                               "--ha-discovery", "Tank.Level", "Line1/Speed", "D0", "M5", "X0")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            w = Watcher(broker)
            d0 = PREFIX + "/1/D0"
            c.check(w.wait(lambda m: len({p for r, t, p in m if t == d0}) >= 5),
                    "D0 follows the live ramp: %s" % w.on(d0)[:8])
            vals = [int(p) for _, p in w.on(d0)]
            c.check(all(0 <= v <= 999 for v in vals), "D0 values in its ramp: %s" % vals[:8])
            # What a subscriber joining now is handed: the retained state.
            late = Watcher(broker)
            c.check(late.wait(lambda m: sum(1 for r, t, p in m if r) >= 12), "retained state")
            retained = {t: p for r, t, p in late.messages if r}
            c.equal(retained.get(PREFIX + "/1/Tank.Level"), "3.5", "scaled tag value")
            c.equal(retained.get(PREFIX + "/1/Line1/Speed"), "1500", "tag with a level")
            c.equal(retained.get(PREFIX + "/1/M5"), "1", "bit value")
            c.equal(retained.get(PREFIX + "/status"), "online", "bridge status")
            c.equal(retained.get(PREFIX + "/1/status"), "online", "station status")
            meta = json.loads(retained.get(PREFIX + "/1/Tank.Level/meta", "{}"))
            c.equal(meta, {"address": "D100", "station": 1, "type": "i16", "unit": "m",
                           "writable": True, "scale": 0.5, "offset": 0}, "meta")
            c.equal(json.loads(retained.get(PREFIX + "/1/X0/meta", "{}")).get("writable"), False,
                    "inputs read only")
            ha = Watcher(broker, "homeassistant/#")
            c.check(ha.wait(lambda m: len(m) >= 5), "discovery records")
            configs = {t: json.loads(p) for r, t, p in ha.messages}
            level = [v for t, v in configs.items() if t.startswith("homeassistant/number/")
                     and v.get("state_topic") == PREFIX + "/1/Tank.Level"]
            c.check(len(level) == 1 and level[0].get("command_topic") == PREFIX + "/1/Tank.Level/set"
                    and level[0].get("unit_of_measurement") == "m", "number record: %s" % configs)
            c.check(any(t.startswith("homeassistant/binary_sensor/") for t in configs),
                    "input as binary sensor")
            c.check(any(t.startswith("homeassistant/switch/") for t in configs), "relay as switch")
            # M5 does not change: it comes again with each republish.
            c.check(late.wait(lambda m: sum(1 for r, t, p in m if t == PREFIX + "/1/M5") >= 3,
                              timeout=8), "republished: %s" % late.on(PREFIX + "/1/M5"))
            for x in (w, late, ha):
                x.stop()
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge ends on SIGTERM: %s" % err)
            # A clean end says offline itself (no will is sent then).
            after = Watcher(broker, PREFIX + "/status")
            c.check(after.wait(lambda m: m and m[-1][2] == "offline"), "offline at the end")
            after.stop()
        finally:
            broker.stop()


def case_writes(env, c):
    """A write via /set lands in dvpsim and its result is published; bad values, a read-only
    point and a retained message are refused with why, and nothing is written."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            # A write left retained in the broker would be carried out on every reconnect.
            publish(broker, PREFIX + "/1/D100/set", "999", "-r")
            w = Watcher(broker)
            bridge = BridgeRun(env, sim, broker, "D100", "D500:f32", "Y0", "X0", "D100.3", "CV235")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            c.check(w.wait(lambda m: any(t.endswith("/result") for r, t, p in m)), "retained one")
            publish(broker, PREFIX + "/1/D100/set", "", "-r")  # cleared: an empty retained one
            cases = [  # topic, payload, outcome
                ("D100", "1234", "confirmed"),
                ("D500", "3.25", "confirmed"),
                ("Y0", "on", "confirmed"),
                ("CV235", "100000", "confirmed"),
                ("D100", "70000", "refused"),
                ("D100", "12abc", "refused"),
                ("D100", "", "refused"),
                ("D100", "1,2", "refused"),
                ("X0", "1", "refused"),
                ("D100.3", "1", "refused"),
                ("Nope", "1", "refused"),
                # Read as 12 once; a NUL ends no value.
                ("D100", "12\0 34", "refused"),
                ("D100", "\x0112", "refused"),
                # Misspelt topics deeper than any point's: told too, not dropped.
                ("D100/extra", "5", "refused"),
                ("a/b/c/d/e/f/g/h", "5", "refused"),
            ]
            for name, payload, _ in cases:
                publish(broker, "%s/1/%s/set" % (PREFIX, name), payload)
            c.check(w.wait(lambda m: sum(1 for r, t, p in m if t.endswith("/result")) >= len(cases) + 2),
                    "a result for every message")
            # Results come as writes end (a refusal at once); seq counts the messages as they
            # came: the retained one, the one that cleared it, then the cases in order.
            got = [json.loads(p) for r, t, p in w.messages if t.endswith("/result")]
            by_seq = {r["seq"]: r for r in got}
            first = by_seq.get(1, {})
            c.check(first.get("outcome") == "refused" and "retain" in first.get("reason", ""),
                    "retained write refused: %s" % first)
            c.equal(by_seq.get(2, {}).get("outcome"), "refused", "the empty message that cleared it")
            for i, (name, payload, outcome) in enumerate(cases):
                r = by_seq.get(i + 3, {})
                c.equal((r.get("value"), r.get("outcome")), (payload, outcome), "%s=%s" % (name, payload))
                if outcome == "refused":
                    c.check(r.get("reason"), "a reason for %s=%s: %s" % (name, payload, r))
            # The same words as dvphost write: the address named, the range in its units.
            c.equal(by_seq.get(cases.index(("D100", "70000", "refused")) + 3, {}).get("reason"),
                    "D100=70000: out of range -32768..65535 for this device", "range reason")
            c.equal(sorted(r["seq"] for r in got), list(range(1, len(cases) + 3)), "one result per message")
            c.equal(read_values(env, sim, "D100", "D500:f32", "Y0", "CV235"),
                    {"D100": 1234, "D500": 3.25, "Y0": 1, "CV235": 100000}, "in the PLC")
            c.check(w.wait(lambda m: (False, PREFIX + "/1/D100", "1234") in m), "the new value published")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit: %s" % err)
            w.stop()
        finally:
            broker.stop()


def case_retained(env, c):
    """A retained /set is never carried out and is answered once: one stored in the broker before
    the bridge subscribes, and one published retained while it is subscribed (which the broker
    hands on as it was published). A reconnect that hands the stored ones again gets no second
    result; a write sent while the bridge was away is carried out when it is back."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            publish(broker, PREFIX + "/1/D100/set", "999", "-r")
            w = Watcher(broker, PREFIX + "/+/+/result")
            bridge = BridgeRun(env, sim, broker, "D100", "D101", "D102")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/D100/result" for r, t, p in m)), "stored one answered")
            publish(broker, PREFIX + "/1/D101/set", "888", "-r")
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/D101/result" for r, t, p in m)), "live one answered")
            # Another client taking the bridge's client id with a clean session ends its session:
            # the bridge reconnects, subscribes anew and the broker hands both stored ones again.
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-i",
                            "dvphost-" + PREFIX, "-t", PREFIX + "/elsewhere", "-m", "x"],
                           capture_output=True, timeout=20)
            c.check(bridge.wait_lines("connected to broker", 2, timeout=20),
                    "reconnected: %s" % bridge.stderr)
            time.sleep(0.5)
            publish(broker, PREFIX + "/1/D102/set", "5")
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/D102/result" for r, t, p in m)), "a write after it")
            time.sleep(0.5)
            for name, value in (("D100", "999"), ("D101", "888")):
                got = results(w, PREFIX + "/1/" + name)
                c.check(len(got) == 1 and got[0].get("outcome") == "refused"
                        and "retain" in got[0].get("reason", "") and got[0].get("value") == value,
                        "%s: one refusal: %s" % (name, got))
            c.equal([r.get("outcome") for r in results(w, PREFIX + "/1/D102")], ["confirmed"],
                    "the write after the reconnect")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit: %s" % err)
            # Away and back with the same lasting session: what came meanwhile is carried out,
            # and the stored retained ones, answered by the last run, are not answered again.
            publish(broker, PREFIX + "/1/D102/set", "6")
            bridge = BridgeRun(env, sim, broker, "D100", "D101", "D102")
            c.check(w.wait(lambda m: sum(1 for r, t, p in m if t == PREFIX + "/1/D102/result") >= 2),
                    "write sent while away: %s" % results(w, PREFIX + "/1/D102"))
            time.sleep(0.5)
            c.equal((len(results(w, PREFIX + "/1/D100")), len(results(w, PREFIX + "/1/D101"))),
                    (1, 1), "no second refusals after a restart")
            c.equal(read_values(env, sim, "D100", "D101", "D102"),
                    {"D100": 0, "D101": 0, "D102": 6}, "in the PLC")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit: %s" % err)
            w.stop()
        finally:
            broker.stop()


def case_broker_restart(env, c):
    """The broker stops and comes back: polling goes on, writes carried out before, during and
    after are each done once, and the retained state is in the new broker."""
    with tempfile.TemporaryDirectory() as tmp, \
            env.sim("--tcp", "0", "--live", "--live-interval", "50", "--pace", "4800") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--timeout", "2000", "D0", "D300:30")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            w = Watcher(broker, PREFIX + "/+/+/result")
            time.sleep(0.3)
            for k in range(10):
                publish(broker, "%s/1/D%d/set" % (PREFIX, 300 + k), str(k + 1))
            c.check(w.wait(lambda m: len(m) >= 10, timeout=40), "first writes' results")
            # Ten writes on their way when the broker goes: on a line paced at 4800 baud they
            # take a while, so most are still to be done once the first has its result.
            publish_lines(broker, PREFIX + "/1/D310/set", [str(v) for v in range(1, 11)])
            d310 = PREFIX + "/1/D310/result"
            c.check(w.wait(lambda m: any(t == d310 for r, t, p in m)), "first of the ten")
            broker.stop()
            before = w.on(d310)
            w.stop()
            c.check(bridge.wait_line("lost broker"), "loss told")
            time.sleep(1.5)
            broker.start()
            w = Watcher(broker)
            c.check(bridge.wait_lines("connected to broker", 2, timeout=40),
                    "reconnected: %s" % bridge.stderr)
            # The new broker knew nothing: what a subscriber finds there once the bridge has
            # published its state again, the bridge put back.
            # The values come after the ones stored meanwhile (D0's), D329 the last of them.
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/status" for r, t, p in m)
                           and any(t == PREFIX + "/1/D329/meta" for r, t, p in m)
                           and any(t == PREFIX + "/1/D329" for r, t, p in m)), "state sent")
            late = Watcher(broker)
            c.check(late.wait(lambda m: (True, PREFIX + "/1/D305", "6") in m
                              and (True, PREFIX + "/status", "online") in m
                              and (True, PREFIX + "/1/status", "online") in m
                              and any(r and t == PREFIX + "/1/D305/meta" for r, t, p in m)),
                    "retained state republished into the new broker")
            late.stop()
            for k in range(20, 30):
                publish(broker, "%s/1/D%d/set" % (PREFIX, 300 + k), str(k + 1))
            c.check(w.wait(lambda m: sum(1 for r, t, p in m if t.endswith("/result")
                                         and int(t.split("/")[2][1:]) >= 320) >= 10),
                    "later writes' results")
            # The results of the writes done while the broker was away came on the reconnect:
            # none lost, none twice, and D310 holds the last of the ten.
            c.check(w.wait(lambda m: len(before) + sum(1 for r, t, p in m if t == d310) >= 10,
                           timeout=40), "results of the ten")
            ten = [json.loads(p) for _, p in before] + results(w, PREFIX + "/1/D310")
            c.equal(sorted(int(r["value"]) for r in ten), list(range(1, 11)), "each of the ten once")
            c.check(len(before) < 10, "some were done while the broker was away: %d before" % len(before))
            rc, err = bridge.stop()
            vals = read_values(env, sim, "D300:30")
            c.equal([vals.get("D%d" % (300 + k)) for k in range(11)], list(range(1, 11)) + [10],
                    "written before and during")
            c.equal([vals.get("D%d" % (300 + k)) for k in range(20, 30)], list(range(21, 31)), "after")
            seqs = [json.loads(p)["seq"] for r, t, p in w.messages if t.endswith("/result")]
            c.equal(len(seqs), len(set(seqs)), "no result twice")
            w.stop()
        finally:
            broker.stop()


def case_offline_station(env, c):
    """A station that does not answer is offline, the others online; its values are never
    published as if read."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0", "--stations", "1,2") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--multi-station", "--timeout", "80",
                               "--retries", "1", "D0@1", "D0@3", "Y0@2")
            w = Watcher(broker)
            c.check(w.wait(lambda m: (True, PREFIX + "/3/status", "offline") in m
                           or (False, PREFIX + "/3/status", "offline") in m), "station 3 offline")
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/status" and p == "online" for r, t, p in m)),
                    "station 1 online")
            c.check(w.wait(lambda m: any(t == PREFIX + "/2/status" and p == "online" for r, t, p in m)),
                    "station 2 online")
            publish(broker, PREFIX + "/3/D0/set", "5")
            c.check(w.wait(lambda m: any(t == PREFIX + "/3/D0/result" for r, t, p in m)), "a result")
            r = results(w, PREFIX + "/3/D0")
            c.check(r and r[0]["outcome"] in ("given-up", "dropped") and r[0].get("reason"),
                    "write to the offline station: %s" % r)
            c.equal(w.on(PREFIX + "/3/D0"), [], "no value for station 3")
            bridge.stop()
            w.stop()
        finally:
            broker.stop()


def case_last_will(env, c):
    """The bridge killed: the broker publishes its will, P/status offline, retained."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "D0")
            w = Watcher(broker, PREFIX + "/status")
            c.check(w.wait(lambda m: m and m[-1][2] == "online"), "online")
            os.kill(bridge.proc.pid, signal.SIGKILL)
            bridge.proc.wait()
            c.check(w.wait(lambda m: m and m[-1][2] == "offline", timeout=10), "will: %s" % w.messages)
            w.stop()
            late = Watcher(broker, PREFIX + "/status")
            c.check(late.wait(lambda m: (True, PREFIX + "/status", "offline") in m), "retained will")
            late.stop()
        finally:
            broker.stop()


def case_login(env, c):
    """A broker that asks for a login: the password from its file, never shown; a wrong one is
    one line and exit 4."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        passwords = os.path.join(tmp, "passwd")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "bridge", "s3cret-Pw"],
                       check=True, capture_output=True)
        os.chmod(passwords, 0o600)
        broker = Broker(tmp, ["allow_anonymous false", "password_file " + passwords])
        try:
            good = os.path.join(tmp, "good")
            bad = os.path.join(tmp, "bad")
            with open(good, "w") as f:
                f.write("s3cret-Pw\n")
            with open(bad, "w") as f:
                f.write("wrong-Pw\n")
            # A wrong password, and no login at all: only the refusal is said.
            for login in (["--mqtt-user", "bridge", "--mqtt-password-file", bad], []):
                bridge = BridgeRun(env, sim, broker, *login, "D0")
                try:
                    bridge.proc.wait(20)
                except subprocess.TimeoutExpired:
                    pass
                rc, err = bridge.stop()
                c.equal(rc, 4, "refused login exit: %s" % err)
                c.check("refused the session" in err and "--mqtt-password-file" in err,
                        "why: %s" % err)
                c.check("lost broker" not in err, "only the refusal: %s" % err)
                c.check("wrong-Pw" not in err, "password not shown")
            # An empty password file is refused before any connection.
            empty = os.path.join(tmp, "empty")
            open(empty, "w").close()
            rc, out, err = env.host(sim, "bridge", "--mqtt", broker.address(), "--mqtt-user",
                                    "bridge", "--mqtt-password-file", empty, "D0")
            c.equal((rc, err.count("\n")), (2, 1), "empty password file: %s" % err)
            c.check("is empty" in err and "MQTT client id" not in err,
                    "empty password file refused before connecting: %s" % err)
            bridge = BridgeRun(env, sim, broker, "--mqtt-user", "bridge", "--mqtt-password-file",
                               good, "D0")
            c.check(bridge.wait_line("connected to broker"), "logged in: %s" % bridge.stderr)
            rc, err = bridge.stop()
            c.check("s3cret" not in err, "password not shown")
            rc, out, err = env.host(sim, "bridge", "--mqtt", broker.address(), "--mqtt-password",
                                    "x", "D0")
            c.check(rc == 2, "no password option on the command line: %s" % err)
        finally:
            broker.stop()


def case_tls(env, c):
    """TLS with --mqtt-cafile: a broker with a certificate of a CA the bridge is given."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        def ssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp)
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.crt")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
        with open(os.path.join(tmp, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
        other = os.path.join(tmp, "other")
        os.mkdir(other)
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=other",
            "-keyout", "other/ca.key", "-out", "other/ca.crt")
        broker = Broker(tmp, ["allow_anonymous true",
                              "cafile " + os.path.join(tmp, "ca.crt"),
                              "certfile " + os.path.join(tmp, "server.crt"),
                              "keyfile " + os.path.join(tmp, "server.key")])
        try:
            bridge = BridgeRun(env, sim, broker, "--mqtt-cafile", os.path.join(tmp, "ca.crt"), "D0")
            c.check(bridge.wait_line("connected to broker"), "TLS session: %s" % bridge.stderr)
            rc, err = bridge.stop()
            # A broker whose certificate the given CA did not sign is never talked to.
            bridge = BridgeRun(env, sim, broker, "--mqtt-cafile", os.path.join(other, "ca.crt"), "D0")
            time.sleep(2)
            rc, err = bridge.stop()
            c.check("connected to broker" not in err, "untrusted broker refused: %s" % err)
        finally:
            broker.stop()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def case_tls_refused(env, c):
    """A TLS broker whose certificate does not verify (another CA, another host name, expired):
    the bridge says so once, with the reason, and tries again with its back-off, idle between
    tries; it never talks MQTT to that broker."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        def ssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp)

        def ca(name):
            ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=" + name, "-keyout", name + ".key", "-out", name + ".crt")

        def server(name, signer, san, days):
            ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=broker",
                "-keyout", name + ".key", "-out", name + ".csr")
            with open(os.path.join(tmp, name + ".ext"), "w") as f:
                f.write("subjectAltName=%s\n" % san)
            ssl("x509", "-req", "-in", name + ".csr", "-CA", signer + ".crt", "-CAkey",
                signer + ".key", "-CAcreateserial", "-days", days, "-extfile", name + ".ext",
                "-out", name + ".crt")

        ca("ca")
        ca("other")
        # (server certificate, signed by, made out for, days, words of the reason)
        cases = [("stranger", "other", "IP:127.0.0.1", "2", "signed by a CA that is not in"),
                 ("elsewhere", "ca", "DNS:broker.example", "2", "another host name than 127.0.0.1"),
                 ("expired", "ca", "IP:127.0.0.1", "-1", "expired")]
        for name, signer, san, days, words in cases:
            server(name, signer, san, days)
            broker = Broker(tmp, ["allow_anonymous true",
                                  "certfile " + os.path.join(tmp, name + ".crt"),
                                  "keyfile " + os.path.join(tmp, name + ".key")])
            try:
                bridge = BridgeRun(env, sim, broker, "--interval", "500", "--mqtt-cafile",
                                   os.path.join(tmp, "ca.crt"), "D0")
                c.check(bridge.wait_line("certificate did not verify", 10),
                        "%s: said: %s" % (name, bridge.stderr))
                started, ticks = time.monotonic(), cpu_ticks(bridge.proc.pid)
                time.sleep(3.5)  # tries at 0, 1 and 3 s
                used = (cpu_ticks(bridge.proc.pid) - ticks) / os.sysconf("SC_CLK_TCK")
                c.check(used < 0.5 * (time.monotonic() - started),
                        "%s: idle between tries: %.2f s CPU in 3.5 s" % (name, used))
                rc, err = bridge.stop()
                c.equal(err.count("did not verify"), 1, "%s: said once: %s" % (name, err))
                c.check(words in err, "%s: the reason (%s): %s" % (name, words, err))
                c.check("connected to broker" not in err and "lost broker" not in err,
                        "%s: no session: %s" % (name, err))
            finally:
                broker.stop()
            tries = broker.proc.stderr.read().count("New connection")
            c.check(tries >= 2, "%s: tried again (%d tries)" % (name, tries))


def case_soak(env, c):
    """Thousands of messages both ways with faults on the PLC side: every write message gets
    exactly one result, confirmed or given up with its reason; values keep flowing."""
    faults = "drop=0.01,lrc=0.01,truncate=0.01,garbage=0.01,wrong-station=0.01,exception=0.01"
    with tempfile.TemporaryDirectory() as tmp, \
            env.sim("--tcp", "0", "--live", "--live-interval", "10", "--fault", faults,
                    "--seed", "7") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--timeout", "50", "--offline-probe", "0",
                               "D0:2", "CV0", "CV200", "X0:8", "D400:4")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            w = Watcher(broker, extra=WIDE_WINDOW)
            probes = await_subscriptions(broker, w)
            c.check(probes, "subscriptions live")
            per_topic = 300
            threads = [threading.Thread(target=publish_lines, args=(
                broker, "%s/1/D%d/set" % (PREFIX, 400 + k), [str(v) for v in range(1, per_topic + 1)]))
                for k in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            total = 4 * per_topic
            def answers(m):
                return [(t, p) for r, t, p in m if t.endswith("/result") and t != PROBE + "/result"]
            c.check(w.wait(lambda m: len(answers(m)) >= total, timeout=180),
                    "every write has its result")
            got = [(t, json.loads(p)) for t, p in answers(w.messages)]
            c.equal(len(got), total, "results")
            seqs = sorted(r["seq"] for t, r in got)
            want = list(range(probes + 1, probes + total + 1))
            c.check(seqs == want, "each message once: %d distinct of %d, missing %s" % (
                len(set(seqs)), total, sorted(set(want) - set(seqs))[:10]))
            outcomes = {}
            for t, r in got:
                outcomes[r["outcome"]] = outcomes.get(r["outcome"], 0) + 1
                if r["outcome"] != "confirmed":
                    c.check(r.get("reason"), "reason of %s" % r)
            c.check(set(outcomes) <= {"confirmed", "given-up"} and outcomes.get("confirmed", 0) > total // 2,
                    "outcomes: %s" % outcomes)
            def values(m):
                return sum(1 for r, t, p in m if not t.endswith(("/result", "/set", "/meta")))
            c.check(w.wait(lambda m: values(m) >= 2000, timeout=60),
                    "values published: %d" % values(w.messages))
            # Results come in the order the writes were taken in, per topic.
            for k in range(4):
                topic = "%s/1/D%d/result" % (PREFIX, 400 + k)
                vals = [int(r["value"]) for t, r in got if t == topic]
                c.check(vals == list(range(1, per_topic + 1)),
                        "order on %s: %d results, first out of place at %s" % (
                            topic, len(vals), next((i for i, v in enumerate(vals) if v != i + 1), None)))
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit")
            w.stop()
            c.equal(dropped(broker), [], "the broker dropped nothing")
        finally:
            broker.stop()


def case_burst(env, c):
    """More writes at once than the broker queues for a client (1000 by default) while the
    bridge's network thread does not read (here: stopped for two seconds, well inside its
    keepalive): the broker holds none back to drop, each write is carried out and answered once,
    in order."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--timeout", "200", "D400", stopped=True)
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            w = Watcher(broker, PREFIX + "/1/D400/result", PROBE + "/result", extra=WIDE_WINDOW)
            probes = await_subscriptions(broker, w)
            c.check(probes, "subscriptions live")
            total = 1500
            os.kill(bridge.proc.pid, signal.SIGSTOP)
            try:
                publish_lines(broker, PREFIX + "/1/D400/set", [str(v) for v in range(1, total + 1)])
                time.sleep(2)
            finally:
                os.kill(bridge.proc.pid, signal.SIGCONT)
            topic = PREFIX + "/1/D400/result"
            w.wait(lambda m: sum(1 for r, t, p in m if t == topic) >= total, timeout=120)
            got = results(w, PREFIX + "/1/D400")
            # Each once, in order: the message's number, its value, and the outcome.
            want = [(probes + v, str(v), "confirmed") for v in range(1, total + 1)]
            have = [(r["seq"], r["value"], r["outcome"]) for r in got]
            c.check(have == want, "%d results, first out of place: %s" % (
                len(have), next((h for h, x in zip(have, want) if h != x), None)))
            c.equal(read_values(env, sim, "D400"), {"D400": total}, "the last in the PLC")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit")
            w.stop()
            c.equal(dropped(broker), [], "the broker dropped nothing")
        finally:
            broker.stop()


def case_long_run(env, c):
    """A hundred thousand writes: the bridge keeps nothing of those it answered, so its memory
    levels off (a record kept per write grew it by 1.7 MB per 10,000 in the 32-bit build, 4.8
    under ASan, whose own allocator settles over the first half)."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            bridge = BridgeRun(env, sim, broker, "--timeout", "200", "D400:4",
                               environ=small_quarantine())
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            w = Watcher(broker, PREFIX + "/+/+/result", extra=WIDE_WINDOW)
            probes = await_subscriptions(broker, w)
            c.check(probes, "subscriptions live")
            per_topic, rounds = 2500, 10
            sizes = []
            for r in range(rounds):
                threads = [threading.Thread(target=publish_lines, args=(
                    broker, "%s/1/D%d/set" % (PREFIX, 400 + k), [str(v) for v in range(per_topic)]))
                    for k in range(4)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                total = probes + 4 * per_topic * (r + 1)
                if not c.check(w.wait(lambda m: len(m) >= total, timeout=120),
                               "round %d answered: %d of %d" % (r, len(w.messages), total)):
                    break
                sizes.append(rss_mb(bridge.proc.pid))
            half = rounds // 2 - 1
            c.check(len(sizes) == rounds and sizes[-1] - sizes[half] < 5,
                    "MB after each 10,000 writes: %s" % ", ".join("%.1f" % m for m in sizes))
            outcomes = {json.loads(p)["outcome"] for r, t, p in w.messages
                        if t != PROBE + "/result"}
            c.equal(outcomes, {"confirmed"}, "outcomes")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit")
            w.stop()
            c.equal(dropped(broker), [], "the broker dropped nothing")
        finally:
            broker.stop()


def refused_at_start(env, sim, broker, c, what, words, *args):
    """A bridge that must end at once with exit 2 and one line holding words."""
    bridge = BridgeRun(env, sim, broker, *args)
    try:
        bridge.proc.wait(20)
    except subprocess.TimeoutExpired:
        pass
    rc, err = bridge.stop()
    c.equal(rc, 2, "%s: refused at start-up: %s" % (what, err[-300:]))
    c.check(words in err and "connected to broker" not in err, "%s: %s" % (what, err[-300:]))


def case_hostile_names(env, c):
    """Names and prefixes the loader takes but MQTT or the broker would not are refused at
    start-up, naming them; Home Assistant ids are one per name; a '%' is text; two prefixes
    never share a client id."""
    deep = "/".join(["L"] * 199)
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        try:
            # mosquitto drops the session for a topic this deep, again on every reconnect.
            tags = env.init_file(["name,address", deep + ",D0"])
            refused_at_start(env, sim, broker, c, "199 levels", "L/L/L/L", "--tags", tags, deep)
            tags = env.init_file(["name,address", "Bad\ufffe,D0"])
            refused_at_start(env, sim, broker, c, "U+FFFE", "non-character U+FFFE", "--tags", tags,
                             "Bad\ufffe")
            refused_at_start(env, sim, broker, c, "prefix ESC", "--topic-prefix", "--topic-prefix",
                             "plant\x1b", "--mqtt-client-id", "me", "D0")
            refused_at_start(env, sim, broker, c, "ha prefix BEL", "--ha-prefix", "--ha-discovery",
                             "--ha-prefix", "ha\x07", "D0")
            refused_at_start(env, sim, broker, c, "client id", "--mqtt-client-id",
                             "--mqtt-client-id", "id\x1b", "D0")

            names = ["Pump.1", "Pump_1", "水位", "温度"]
            tags = env.init_file(["name,address"] + ["%s,D%d" % (n, i) for i, n in enumerate(names)])
            ha = Watcher(broker, "homeassistant/#")
            bridge = BridgeRun(env, sim, broker, "--tags", tags, "--ha-discovery", *names)
            c.check(ha.wait(lambda m: len(m) >= 4, timeout=15), "discovery records: %s" % ha.messages)
            time.sleep(0.5)
            configs = {t: json.loads(p) for r, t, p in ha.messages}
            c.equal(sorted(v["state_topic"] for v in configs.values()),
                    sorted("%s/1/%s" % (PREFIX, n) for n in names), "one record per name: %s" % configs)
            c.equal(len({v["unique_id"] for v in configs.values()}), 4, "unique_ids: %s" % configs)
            bridge.stop()
            ha.stop()
            ids = []
            for prefix in ("site%3/a/b", "site%3/a-b"):
                w = Watcher(broker, prefix + "/#")
                bridge = BridgeRun(env, sim, broker, "--topic-prefix", prefix, "D0")
                c.check(w.wait(lambda m: any(t == prefix + "/1/D0" for r, t, p in m)),
                        "%s: published under the prefix as given: %s" % (prefix, w.messages[:4]))
                rc, err = bridge.stop()
                said = [l for l in err.splitlines() if "MQTT client id" in l]
                c.check(said, "client id said at start-up: %s" % err)
                ids += said
                w.stop()
            c.check(len(set(ids)) == 2, "two prefixes, two client ids: %s" % ids)
        finally:
            broker.stop()


def case_paused_bridge(env, c):
    """The bridge paused longer than the broker's keepalive with a /set on its way: the broker
    hands the message on the old connection and again, as a redelivery, on the resumed session;
    it is carried out once and answered once."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        # The broker's own keepalive (MQTT 5 lets it set the client's; 10 s is its least): a
        # pause of 22 s outlasts it.
        broker = Broker(tmp, ["allow_anonymous true", "max_keepalive 10"])
        try:
            w = Watcher(broker, PREFIX + "/+/+/result")
            relay = Relay(sim.ready[1])  # counts the writes that reach the PLC
            bridge = BridgeRun(env, sim, broker, "D100", link=["--tcp", relay.address],
                               stopped=True)
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            time.sleep(0.5)
            os.kill(bridge.proc.pid, signal.SIGSTOP)
            try:
                time.sleep(1)
                publish(broker, PREFIX + "/1/D100/set", "42")
                # The broker gives the silent connection up after 15 s, seen at its next
                # round of checks.
                time.sleep(21)
            finally:
                os.kill(bridge.proc.pid, signal.SIGCONT)
            c.check(bridge.wait_lines("connected to broker", 2, timeout=20),
                    "reconnected after the pause: %s" % bridge.stderr[-5:])
            c.check(w.wait(lambda m: any(t == PREFIX + "/1/D100/result" for r, t, p in m)),
                    "the write answered")
            time.sleep(1.5)
            got = results(w, PREFIX + "/1/D100")
            c.equal([(r.get("value"), r.get("outcome")) for r in got], [("42", "confirmed")],
                    "one result: %s" % got)
            writes = [f for f in relay.passed if f.startswith(b":01061064")]
            c.equal(len(writes), 1, "one write on the wire: %s" % writes)
            c.check(any("D100/set handed again by the broker" in l for l in bridge.stderr),
                    "the redelivery told")
            c.equal(read_values(env, sim, "D100"), {"D100": 42}, "in the PLC")
            rc, err = bridge.stop()
            c.equal(rc, 0, "bridge exit")
            w.stop()
            relay.close()
        finally:
            broker.stop()


def persistent_broker(tmp):
    """A broker that keeps its subscribers' sessions across a restart, so that a subscriber
    misses nothing published while it reconnects."""
    return Broker(tmp, ["allow_anonymous true", "persistence true",
                        "persistence_location %s/" % tmp])


def session_watcher(broker, topic):
    return Watcher(broker, topic, extra=("-c", "-i", "case-watcher"))


def values_of(watcher, topic):
    """The JSON value messages on topic, each once (a QoS 1 repeat has the same seq), in the
    order they came."""
    seen, out = {}, []
    for r, t, p in watcher.messages:
        if t != topic:
            continue
        v = json.loads(p)
        if v["seq"] in seen:
            assert seen[v["seq"]] == v, "seq %d twice with other content" % v["seq"]
            continue
        seen[v["seq"]] = v
        out.append(v)
    return out


def ts_ms(v):
    """The source timestamp of a value message, in ms since the epoch (UTC, with ms, 'Z')."""
    t = v["ts"]
    assert t.endswith("Z") and len(t) == len("2027-01-05T02:40:00.123Z"), t
    return calendar.timegm(time.strptime(t[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(t[20:23])


def ramp_steps(values):
    """D0 of dvpsim --live counts 0..999 and round: the steps between values."""
    return [(b["value"] - a["value"]) % 1000 for a, b in zip(values, values[1:])]


def outage(env, c, tmp, outage_s, *args):
    """The bridge bridging D0 of a live dvpsim while the broker is away for outage_s: what a
    subscriber with a lasting session got before, during and after, the bridge's stderr, and
    the broker's stop and start times (ms since the epoch)."""
    with env.sim("--tcp", "0", "--live", "--live-interval", "50") as sim:
        broker = persistent_broker(tmp)
        w = session_watcher(broker, PREFIX + "/#")
        try:
            bridge = BridgeRun(env, sim, broker, "--payload", "json", *args, "D0")
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            c.check(w.wait(lambda m: len(values_of_list(m)) >= 5), "live values before")
            w.stop()
            broker.stop()
            stopped = time.time() * 1000
            c.check(bridge.wait_line("lost broker"), "loss told")
            time.sleep(outage_s)
            broker.start()
            started = time.time() * 1000
            w2 = session_watcher(broker, PREFIX + "/#")
            c.check(bridge.wait_lines("connected to broker", 2, timeout=40), "reconnects")
            # Live values again after the stored ones.
            c.check(w2.wait(lambda m: any(ts_ms(v) > started + 500 for v in values_of_list(m)),
                            timeout=20), "live values after")
            # Published once the store is empty, just before the live values.
            c.check(w2.wait(lambda m: any(t == PREFIX + "/status/store" and '"stored":0' in p
                                          and not r for r, t, p in m)), "store emptied")
            rc, err = bridge.stop()
            w2.stop()
            got = values_of(w, PREFIX + "/1/D0") + values_of(w2, PREFIX + "/1/D0")
            store = [json.loads(p) for r, t, p in w2.messages if t == PREFIX + "/status/store"]
            return got, err, store, stopped, started
        finally:
            broker.stop()


def values_of_list(messages):
    return [json.loads(p) for r, t, p in messages if t == PREFIX + "/1/D0"]


def case_store_forward(env, c):
    """The broker away for 8 s while D0 changes: afterwards the subscriber has every change,
    once, in the order read, with the times they were read, then live values again."""
    with tempfile.TemporaryDirectory() as tmp:
        got, err, store, stopped, started = outage(env, c, tmp, 8)
        # Every seq once (repeats were folded above, and had to be equal).
        seqs = [v["seq"] for v in got]
        c.equal(seqs, sorted(seqs), "in the order read")
        steps = ramp_steps(got)
        c.equal(set(steps) - {0}, {1}, "every change of D0, none lost: %s" %
                [v["value"] for v in got][:200])
        # A value again: the retained state after the stored ones, the broker's retained copy.
        c.check(steps.count(0) <= 3, "repeats: %s" % [(i, v["value"]) for i, v in
                                                     enumerate(got) if i and steps[i - 1] == 0])
        times = [ts_ms(v) for v in got]
        c.equal(times, sorted(times), "source timestamps in order")
        during = [v for v in got if stopped + 200 < ts_ms(v) < started - 200]
        c.check(len(during) > 50, "values read during the outage, with their time: %d" % len(during))
        c.check(all(v["quality"] == "good" for v in got), "all good")
        c.check(store and store[-1] == {"storing": True, "stored": 0, "dropped": 0},
                "store status: %s" % store)
        c.check("dropped" not in err, "nothing dropped: %s" % err)


def case_store_bound(env, c):
    """The store bounded to 1 KiB: the oldest values go, the newest arrive in order, and how many
    were dropped is on P/status/store and stderr."""
    with tempfile.TemporaryDirectory() as tmp:
        got, err, store, stopped, started = outage(env, c, tmp, 5, "--store-max-kib", "1")
        steps = ramp_steps(got)
        # 0: the same value again, as the retained state after the stored ones.
        gaps = [s for s in steps if s not in (0, 1)]
        c.equal(len(gaps), 1, "one gap, where the oldest were dropped: %s" % steps)
        dropped = store[-1]["dropped"] if store else -1
        c.check(dropped > 0, "dropped published: %s" % store)
        c.equal(sum(gaps) - len(gaps), dropped, "the gap is what was dropped")
        said = [int(l.split()[2]) for l in err.splitlines() if "stored values were dropped" in l]
        c.check(said and sum(said) == dropped, "said on stderr: %s" % err)
        c.check("at its bound" in err, "the bound told when reached: %s" % err)


def case_store_kill(env, c):
    """The bridge killed with -9 during an outage and started again: what it had stored goes out
    once the broker is back, with its own times and seq, before the new run's values."""
    with tempfile.TemporaryDirectory() as tmp, \
            env.sim("--tcp", "0", "--live", "--live-interval", "50") as sim:
        state = os.path.join(tmp, "state")
        broker = persistent_broker(tmp)
        w = session_watcher(broker, PREFIX + "/1/D0")
        try:
            args = ("--payload", "json", "--state-dir", state, "D0")
            bridge = BridgeRun(env, sim, broker, *args)
            c.check(bridge.wait_line("connected to broker"), "bridge connects")
            c.check(w.wait(lambda m: len(m) >= 3), "live values")
            w.stop()
            broker.stop()
            c.check(bridge.wait_line("lost broker"), "loss told")
            time.sleep(3)
            os.kill(bridge.proc.pid, signal.SIGKILL)
            bridge.proc.wait()
            killed = time.time() * 1000
            again = BridgeRun(env, sim, broker, *args)
            c.check(again.wait_line("values stored earlier wait for the broker"),
                    "the stored values found: %s" % again.stderr)
            time.sleep(1)
            broker.start()
            w2 = session_watcher(broker, PREFIX + "/1/D0")
            c.check(w2.wait(lambda m: any(ts_ms(json.loads(p)) > killed + 1500 for r, t, p in m),
                            timeout=40), "new values after")
            # Killed while live too: the next run takes up no seq already used.
            os.kill(again.proc.pid, signal.SIGKILL)
            again.proc.wait()
            killed2 = time.time() * 1000
            used = max(v["seq"] for v in values_of(w2, PREFIX + "/1/D0"))
            count = len(w2.messages)
            third = BridgeRun(env, sim, broker, *args)
            c.check(w2.wait(lambda m: len(m) >= count + 5), "the third run publishes")
            third.stop()
            w2.stop()
            # values_of fails on a seq that comes again with other content.
            got = values_of(w, PREFIX + "/1/D0") + values_of(w2, PREFIX + "/1/D0")
            # Lower ones are the second run's, read before its end, that it had not yet sent.
            third_run = [json.loads(p) for r, t, p in w2.messages[count:]]
            c.check(all(v["seq"] > used or ts_ms(v) < killed2 for v in third_run),
                    "the third run's seq after the second's: %s" % third_run[:5])
            stored = [v for v in got if ts_ms(v) < killed]
            c.check(len(stored) > 30, "stored by the killed run: %d" % len(stored))
            seqs = [v["seq"] for v in got]
            c.equal(seqs, sorted(seqs), "in order, and the new run's seq after the stored ones")
            # The killed run's last changes and the new run's first read may be one value.
            c.check(set(ramp_steps(got)) <= {0, 1}, "none lost across the kill: %s" %
                    ramp_steps(got))
        finally:
            broker.stop()


def case_store_trouble(env, c):
    """A store that cannot be written is one line, and live values go on; a corrupt one is set
    aside, never overwritten, and a new one used."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0", "--live") as sim:
        broker = Broker(tmp)
        try:
            blocker = os.path.join(tmp, "not-a-dir")
            open(blocker, "w").close()
            corrupt_dir = os.path.join(tmp, "state")
            os.makedirs(corrupt_dir)
            corrupt = os.path.join(corrupt_dir, "bridge-dvphost-plant.sqlite")
            with open(corrupt, "wb") as f:
                f.write(b"this is no database\n" * 50)
            rows = [("unwritable", os.path.join(blocker, "state"), "cannot store values", False),
                    ("corrupt", corrupt_dir, "set aside as", True)]
            for what, state, line, storing in rows:
                w = Watcher(broker)
                bridge = BridgeRun(env, sim, broker, "--state-dir", state, "D0")
                c.check(bridge.wait_line(line), "%s: said: %s" % (what, bridge.stderr))
                c.check(w.wait(lambda m: len({p for r, t, p in m if t == PREFIX + "/1/D0"}) >= 3),
                        "%s: live values go on" % what)
                c.check(w.wait(lambda m: any(t == PREFIX + "/status/store" for r, t, p in m)),
                        "%s: store status" % what)
                st = [json.loads(p) for r, t, p in w.messages if t == PREFIX + "/status/store"]
                c.equal(st[-1]["storing"], storing, "%s: storing" % what)
                rc, err = bridge.stop()
                w.stop()
                c.equal(rc, 0, "%s: ends cleanly" % what)
                c.equal(sum(1 for l in err.splitlines() if "store" in l), 1,
                        "%s: one line: %s" % (what, err))
            aside = [n for n in os.listdir(corrupt_dir) if ".corrupt-" in n and not n.endswith(("-wal", "-shm"))]
            c.equal(len(aside), 1, "set aside: %s" % os.listdir(corrupt_dir))
            with open(os.path.join(corrupt_dir, aside[0]), "rb") as f:
                c.equal(f.read(), b"this is no database\n" * 50, "kept as it was")
        finally:
            broker.stop()


def case_deadband(env, c):
    """Per point deadbands: a value goes out when it moved by at least its band since the last
    one published; the general band applies to the rest; a percent band scales with the value."""
    init = env.init_file(["D5=100"])
    with tempfile.TemporaryDirectory() as tmp, \
            env.sim("--tcp", "0", "--live", "--live-interval", "20", "--init", init) as sim:
        broker = Broker(tmp)
        try:
            w = Watcher(broker)
            bridge = BridgeRun(env, sim, broker, "--deadband", "3", "--deadband", "D1=25",
                               "--deadband", "CV0=50%", "D0", "D1", "CV0", "D5")
            c.check(w.wait(lambda m: all(sum(1 for r, t, p in m if t == PREFIX + "/1/" + n) >= 4
                                         for n in ("D0", "D1", "CV0")),
                           timeout=30), "values: %s" % w.messages[-5:])
            bridge.stop()
            w.stop()
            rows = [("D0", lambda a, b: (b - a) % 1000 >= 3, "general band 3"),
                    ("D1", lambda a, b: abs(b - a) >= 25, "its own band 25"),
                    ("CV0", lambda a, b: b - a >= a * 0.5, "50 % of the last published")]
            for name, ok, what in rows:
                vals = [int(p) for r, p in w.on(PREFIX + "/1/" + name)][:12]
                pairs = list(zip(vals, vals[1:]))
                c.check(pairs and all(ok(a, b) for a, b in pairs), "%s, %s: %s" % (name, what, vals))
            c.equal([p for r, p in w.on(PREFIX + "/1/D5")][:1], ["100"], "unchanged, published once")
        finally:
            broker.stop()


def case_json_quality(env, c):
    """--payload json: value, source timestamp and quality for a value read (good), one whose
    station then stops answering (stale), one of a station never heard (never read) and one of a
    station taken offline."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0", "--stations", "1,2") as sim:
        broker = Broker(tmp)
        try:
            relay = Relay(sim.ready[1])
            w = Watcher(broker)
            before = time.time() * 1000
            # Stations 2 (once dead) and 3 (never there) stay in the list (--offline-probe 0).
            bridge = BridgeRun(env, sim, broker, "--payload", "json", "--multi-station",
                               "--timeout", "80", "--retries", "1", "--offline-probe", "0",
                               "D0@1", "D10@2", "D0@3", link=["--tcp", relay.address])
            # Within a wait, from the messages it hands (the watcher's lock is held then).
            def last(name, m=None):
                m = w.messages if m is None else m
                return ([json.loads(p) for r, t, p in m if t == PREFIX + "/" + name] or [None])[-1]
            c.check(w.wait(lambda m: last("2/D10", m) and last("3/D0", m)), "values published")
            relay.dead.add(2)
            c.check(w.wait(lambda m: last("2/D10", m)["quality"] == "stale"), "stale after a failure")
            bridge.stop()
            after = time.time() * 1000
            good, stale, never = last("1/D0"), last("2/D10"), last("3/D0")
            c.equal({k: good[k] for k in ("value", "quality")}, {"value": 0, "quality": "good"}, "good")
            c.equal(sorted(good), ["quality", "seq", "ts", "value"], "fields")
            c.check(before - 1000 <= ts_ms(good) <= after + 1000, "ts as read: %s" % good["ts"])
            c.equal({k: stale[k] for k in ("value", "quality")}, {"value": 0, "quality": "stale"},
                    "stale keeps the value read before")
            c.equal({k: never[k] for k in ("value", "quality")}, {"value": None, "quality": "never-read"},
                    "never read: null, never 0")
            w.stop()
            w = Watcher(broker)
            relay.dead.add(2)
            bridge = BridgeRun(env, sim, broker, "--payload", "json", "--multi-station",
                               "--timeout", "80", "--retries", "1", "D0@1", "D10@2",
                               link=["--tcp", relay.address])
            c.check(w.wait(lambda m: last("2/D10", m) and last("2/D10", m)["quality"] == "offline"),
                    "offline: %s" % w.on(PREFIX + "/2/D10"))
            c.equal(last("2/D10")["value"], None, "an offline value never read is null")
            c.equal(last("1/D0")["quality"], "good", "the other station good")
            bridge.stop()
            w.stop()
        finally:
            broker.stop()


CASES = {
    "mqtt_values": case_values,
    "mqtt_writes": case_writes,
    "mqtt_retained": case_retained,
    "mqtt_broker_restart": case_broker_restart,
    "mqtt_offline_station": case_offline_station,
    "mqtt_last_will": case_last_will,
    "mqtt_login": case_login,
    "mqtt_tls": case_tls,
    "mqtt_tls_refused": case_tls_refused,
    "mqtt_soak": case_soak,
    "mqtt_burst": case_burst,
    "mqtt_long_run": case_long_run,
    "mqtt_hostile_names": case_hostile_names,
    "mqtt_paused_bridge": case_paused_bridge,
    "mqtt_store_forward": case_store_forward,
    "mqtt_store_bound": case_store_bound,
    "mqtt_store_kill": case_store_kill,
    "mqtt_store_trouble": case_store_trouble,
    "mqtt_deadband": case_deadband,
    "mqtt_json_quality": case_json_quality,
}

if __name__ == "__main__":
    run_cases(CASES)
