"""End-to-end cases of dvphost run and check: one dvphost serving one dvpsim line to the console,
MQTT (a mosquitto broker of the case's own) and Modbus TCP clients (pymodbus) at once, from one
configuration file.

usage: service_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from console_cases import browser
from e2e_cases import main as run_cases
from e2e_process import free_port, wait_for
from monitoring_cases import PROMETHEUS, SKIP, Prometheus, positive
from mqtt_cases import Broker, Watcher, end, publish

PREFIX = "plant"


class Run:
    """dvphost run CONFIG; its stdout and stderr kept line by line."""

    def __init__(self, env, config, *options):
        self.proc = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver, *options,
                                      "run", config],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.lock = threading.Lock()
        for stream, sink in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._pump, args=(stream, sink), daemon=True).start()

    def _pump(self, stream, sink):
        for line in stream:
            with self.lock:
                sink.append(line)

    def wait(self, predicate, timeout=20.0):
        """Waits until predicate(stdout lines, stderr lines) holds; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                got = predicate(list(self.out), list(self.err))
            if got or time.monotonic() > deadline or self.proc.poll() is not None:
                return got
            time.sleep(0.02)

    def line(self, pattern, timeout=20.0):
        """The first match of pattern in stdout or stderr, waited for."""
        rx = re.compile(pattern)

        def find(out, err):
            for l in out + err:
                m = rx.search(l)
                if m:
                    return m
            return None
        return self.wait(find, timeout)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        time.sleep(0.1)
        with self.lock:
            return self.proc.returncode, "".join(self.out), "".join(self.err)


def dvphost(env, *args):
    """dvphost ARGS run to its end (check, or a run refused before it starts)."""
    return subprocess.run([env.opts.dvphost, "--driver", env.opts.driver, *args],
                          capture_output=True, text=True, timeout=60)


def write_config(env, text):
    path = os.path.join(env.tmp, "line%d.toml" % len(os.listdir(env.tmp)))
    with open(path, "w") as f:
        f.write(text)
    return path


def all_front_ends(sim, broker, items):
    return f"""
[line]
tcp = "{sim.ready[1]}"
items = {json.dumps(items)}

[console]
http = "127.0.0.1:0"
allow-writes = true

[mqtt]
mqtt = "{broker.address()}"
topic-prefix = "{PREFIX}"

[modbus_server]
listen = "127.0.0.1:0"
allow-writes = true
max-age = 0
"""


class FrontEnds:
    """Where a run's front-ends are, from its ready lines."""

    def __init__(self, run):
        console = run.line(r"console at (http://127\.0\.0\.1:(\d+)/)#token=(\w+)")
        gateway = run.line(r"ready modbus-tcp 127\.0\.0\.1:(\d+)")
        self.ok = bool(console and gateway and run.line("connected to broker"))
        if not self.ok:
            return
        self.url, self.token = console.group(1), console.group(3)
        self.modbus_port = int(gateway.group(1))

    def state(self):
        with urllib.request.urlopen(self.url + "api/state", timeout=10) as r:
            return json.load(r)

    def console_value(self, name):
        row = next((r for r in self.state()["rows"] if r["name"] == name), None)
        return row and row.get("value")

    def console_write(self, name, value):
        req = urllib.request.Request(self.url + "api/write", method="POST",
                                     data=json.dumps({"name": name, "value": value}).encode(),
                                     headers={"Content-Type": "application/json",
                                              "X-Write-Token": self.token})
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, json.load(r)

    def modbus(self):
        from pymodbus.client import ModbusTcpClient  # service_all only: pymodbus may be missing
        c = ModbusTcpClient("127.0.0.1", port=self.modbus_port, timeout=10, retries=0)
        c.connect()
        return c


def write_lines(stderr, name):
    """The trace's write requests of one address ("(write D10 ...)")."""
    return [l for l in stderr.splitlines() if re.search(r"> .*\(write %s\b" % re.escape(name), l)]


def case_service_all(env, c):
    """One run serves one line to the console, MQTT and a Modbus client: the same value
    through all three, and writes from the three at once each go out once and are answered
    once, to their own front-end. SIGTERM ends it cleanly: exit 0, the bridge's status
    offline, the Modbus client's connection closed."""
    init = env.init_file(["D100=1234"])
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0", "--init", init) as sim:
        broker = Broker(tmp)
        run = None
        try:
            watcher = Watcher(broker)
            config = write_config(env, all_front_ends(sim, broker, ["D100", "D10", "D11", "D12"]))
            run = Run(env, config, "--trace")
            ends = FrontEnds(run)
            c.check(ends.ok, "the three front-ends start: " + "".join(run.err)[-400:])
            if not ends.ok:
                return
            # The same value through all three.
            deadline = time.monotonic() + 15
            while ends.console_value("D100") != "1234" and time.monotonic() < deadline:
                time.sleep(0.05)
            c.equal(ends.console_value("D100"), "1234", "D100 in the console")
            c.check(watcher.wait(lambda m: any(t == PREFIX + "/1/D100" and p == "1234"
                                               for r, t, p in m)), "D100 over MQTT")
            mb = ends.modbus()
            r = mb.read_holding_registers(0x1000 + 100, count=1, slave=1)
            c.equal(None if r.isError() else list(r.registers), [1234], "D100 over Modbus TCP")

            # Rounds of three writes at once, one from each front-end.
            rounds = 5
            answers = {"console": [], "modbus": []}

            def console_writes():
                for i in range(rounds):
                    answers["console"].append(ends.console_write("D10", str(100 + i)))

            def modbus_writes():
                client = ends.modbus()
                for i in range(rounds):
                    answers["modbus"].append(client.write_register(0x1000 + 12, 300 + i, slave=1))
                client.close()

            def mqtt_writes():
                for i in range(rounds):
                    publish(broker, PREFIX + "/1/D11/set", str(200 + i))

            threads = [threading.Thread(target=f) for f in (console_writes, modbus_writes, mqtt_writes)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            c.equal([(s, b.get("outcome")) for s, b in answers["console"]], [(200, "ok")] * rounds,
                    "the console's writes, each answered once")
            c.equal([not a.isError() for a in answers["modbus"]], [True] * rounds,
                    "the Modbus client's writes, each answered once")
            topic = PREFIX + "/1/D11/result"
            c.check(watcher.wait(lambda m: sum(1 for r, t, p in m if t == topic) >= rounds),
                    "a result for every MQTT write")
            time.sleep(0.5)  # a second result for one write would come now
            got = [json.loads(p) for _, p in watcher.on(topic)]
            c.equal([(g.get("value"), g.get("outcome")) for g in got],
                    [(str(200 + i), "confirmed") for i in range(rounds)],
                    "the MQTT writes, each answered once, in the order sent")
            # Landed: the PLC holds the last of each, read through the run itself.
            for addr, want in ((0x1000 + 10, 100 + rounds - 1), (0x1000 + 11, 200 + rounds - 1),
                               (0x1000 + 12, 300 + rounds - 1)):
                r = mb.read_holding_registers(addr, count=1, slave=1)
                c.equal(None if r.isError() else r.registers[0], want, "register %#x" % addr)

            rc, out, err = run.stop(signal.SIGTERM)
            run = None
            c.equal(rc, 0, "SIGTERM ends the run cleanly: " + err[-300:])
            if rc != 0:
                with open(os.path.join(env.tmp, "run.err"), "w") as f:
                    f.write(err)
                print("stderr in", os.path.join(env.tmp, "run.err"))
            # Once each on the wire: the driver's one queue took every write once.
            for name in ("D10", "D11", "D12"):
                c.equal(len(write_lines(err, name)), rounds, "write requests of %s on the line" % name)
            c.check(watcher.wait(lambda m: any(t == PREFIX + "/status" and p == "offline"
                                               for r, t, p in m)), "the bridge's status offline")
            try:
                mb.socket.settimeout(5)
                closed = mb.socket.recv(1) == b""
            except OSError:
                closed = True
            c.check(closed, "the Modbus client's connection closed")
            mb.close()
            watcher.stop()
        finally:
            if run:
                run.stop(signal.SIGKILL)
            broker.stop()


def case_service_loss_writes(env, c):
    """Under dvphost run (which opens a lost line again, since a Modbus server is one of its
    front-ends), a console write and an MQTT /set taken as the line goes away (dvpsim turning
    each request round slowly, then stopped): each is answered as failed while the line is away,
    as is a console write while it stays away, and once dvpsim is back on its port (its values
    as before) the PLC holds what each front-end was told: none of them arrives late."""
    port = free_port()
    sim = env.sim("--tcp", str(port), "--turnaround", "400", "--init",
                  env.init_file(["D100=1234"]))
    with tempfile.TemporaryDirectory() as tmp:
        broker = Broker(tmp)
        run = None
        try:
            watcher = Watcher(broker)
            config = write_config(env, all_front_ends(sim, broker, ["D100", "D10", "D11"])
                                  .replace("[line]\n", "[line]\ntimeout = 800\nretries = 1\n"))
            run = Run(env, config)
            ends = FrontEnds(run)
            c.check(ends.ok, "the three front-ends start: " + "".join(run.err)[-400:])
            if not ends.ok:
                return
            c.check(wait_for(lambda: ends.console_value("D100") == "1234"), "D100 before")
            answers = {}

            def console():
                try:
                    answers["console"] = ends.console_write("D10", "7")[1].get("outcome")
                except OSError as e:
                    answers["console"] = f"no answer: {e}"

            writer = threading.Thread(target=console)
            writer.start()
            publish(broker, PREFIX + "/1/D11/set", "8")
            # Both wait behind the exchange under way, or one of them is on the wire.
            time.sleep(0.2)
            sim.stop()
            writer.join(60)
            topic = PREFIX + "/1/D11/result"
            c.check(watcher.wait(lambda m: any(t == topic for r, t, p in m)), "an MQTT result")
            results = [json.loads(p).get("outcome") for _, p in watcher.on(topic)]
            c.equal(len(results), 1, f"one MQTT result: {results}")
            told = {"console": answers.get("console"), "mqtt": results[0] if results else None}
            # dvpsim turns a request round in 400 ms: nothing confirmed either before it stopped.
            c.check(told["console"] and not told["console"].startswith("no answer")
                    and told["mqtt"] and "ok" not in told.values()
                    and "confirmed" not in told.values(), f"answered as failed: {told}")
            c.check(not run.line("line back", 0), "answered while the line is away")
            # While the line is away a write fails at once, never sent.
            status, later = ends.console_write("D11", "9")
            c.equal((later.get("outcome"), later.get("mayHaveReachedPlc")), ("link-lost", False),
                    f"a console write while the line is away: {later}")
            sim = env.sim("--tcp", str(port), "--init", env.init_file(["D100=4321"]))
            c.check(wait_for(lambda: ends.console_value("D100") == "4321", 60),
                    "polling after the return: " + "".join(run.err)[-400:])
            for name, front in (("D10", "console"), ("D11", "mqtt")):
                rc, out, err = env.host(sim, "--format", "csv", "read", name)
                c.check(out.strip().endswith(f",{name},0,ok"),
                        f"{name} after the return, as the {front} was told ({told[front]}): "
                        f"{out} {err}")
            time.sleep(0.5)  # a second MQTT result would come now
            c.equal(len(watcher.on(topic)), 1, "still one MQTT result")
            watcher.stop()
        finally:
            if run:
                run.stop(signal.SIGKILL)
            broker.stop()
            sim.stop()


def retained(broker, topic):
    """What the broker keeps retained on the topic ("" when nothing)."""
    p = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic,
                        "-C", "1", "-W", "2", "--retained-only"],
                       capture_output=True, text=True, timeout=20)
    return p.stdout.strip()


def case_service_reload(env, c):
    """SIGHUP reads the file again on the open line. A front-end whose section stays goes on as
    it runs: the console's token and page, the bridge's session (no offline status, no second
    connect), a Modbus client's connection; the new list is served (a removed value's retained
    topics cleared, a new one published and shown). A changed [metrics] moves /metrics; a
    changed [mqtt] restarts the bridge alone, which clears what it leaves out. A file
    that fails to load, or asks a period the line cannot serve, leaves the running
    configuration, says why, and the run still serves."""
    init = env.init_file(["D100=11", "D200=22", "D300=33"])
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0", "--init", init) as sim:
        broker = Broker(tmp)
        run = mb = drv = None
        first, moved = free_port(), free_port()
        try:
            def config(items, metrics=first, extra=""):
                return (all_front_ends(sim, broker, items)
                        + f'\n[metrics]\nlisten = "127.0.0.1:{metrics}"\n' + extra)

            def metrics_answer(port):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
                        return r.status == 200
                except OSError:
                    return False

            def modbus_d(register):
                """D<register> read over the connection opened at the start (0x1000 + n)."""
                mb.sendall(bytes([0, 7, 0, 0, 0, 6, 1, 3, 0x10, register, 0, 1]))
                reply = mb.recv(64)
                return int.from_bytes(reply[9:11], "big") if len(reply) >= 11 else None

            path = write_config(env, config(["D100", "D200"]))
            watcher = Watcher(broker)
            run = Run(env, path)
            ends = FrontEnds(run)
            c.check(ends.ok and run.line("metrics at"), "every front-end starts: " + "".join(run.err)[-400:])
            if not ends.ok:
                return
            c.check(watcher.wait(lambda m: any(t == PREFIX + "/1/D200" and p == "22" for r, t, p in m)),
                    "D200 published")
            mb = socket.create_connection(("127.0.0.1", ends.modbus_port), timeout=10)
            c.equal(wait_for(lambda: modbus_d(200) == 22), True, "the Modbus client reads D200")
            try:  # a page open across the reloads, where a browser can be started
                drv = browser(env.tmp)
            except SystemExit:
                drv = None
            if drv:
                from selenium.webdriver.common.by import By

                def page_names():
                    return [e.text.split()[0] for e in drv.find_elements(By.CSS_SELECTOR, "#values td.name")
                            if e.text]
                drv.get(f"{ends.url}#token={ends.token}")
                c.check(wait_for(lambda: page_names() == ["D100", "D200"]), f"the page's table: {page_names()}")
                drv.find_element(By.CSS_SELECTOR, 'input.trend[data-id="1"]').click()

            def kept(label, mqtt=True):
                if mqtt:
                    status = [p for r, t, p in watcher.messages if t == PREFIX + "/status"]
                    c.check(status and "offline" not in status,
                            f"{label}: the bridge's status never offline: {status}")
                c.equal(modbus_d(100), 11, label + ": the Modbus client's connection goes on")
                status, body = ends.console_write("D100", "11")
                c.equal((status, body.get("outcome")), (200, "ok"), label + ": the console's token still writes")

            def reloaded_list():
                c.check(watcher.wait(lambda m: any(t == PREFIX + "/1/D300" and p == "33" for r, t, p in m)),
                        "the new value published")
                c.equal(retained(broker, PREFIX + "/1/D200"), "", "the removed value's retained topic cleared")
                c.equal(retained(broker, PREFIX + "/1/D200/meta"), "", "... and its meta")
                c.equal(retained(broker, PREFIX + "/1/D100"), "11", "the kept value retained")
                c.check(wait_for(lambda: ends.console_value("D300") == "33" and
                                 ends.console_value("D200") is None), "the console shows the new list")
                if drv:
                    c.check(wait_for(lambda: page_names() == ["D100", "D300"]),
                            f"the open page shows the new list: {page_names()}")
                    c.equal(len(drv.find_elements(By.CSS_SELECTOR, ".chart")), 0, "... and no trend of the old one")
                c.check(metrics_answer(first), "the metrics where they were")
                kept("the list reloaded")

            def metrics_moved():
                c.check(wait_for(lambda: metrics_answer(moved)), "/metrics at the new address")
                c.check(not metrics_answer(first), "... and no longer at the old one")
                kept("[metrics] moved")

            def refused(label, why):
                def check():
                    c.check(run.line(why), label + ": refused, told why: " + "".join(run.err)[-300:])
                    publish(broker, PREFIX + "/1/D300/set", "44")
                    c.check(watcher.wait(lambda m: any(t == PREFIX + "/1/D300/result" and '"confirmed"' in p
                                                       for r, t, p in m)),
                            label + ": the running configuration still writes")
                    c.check(metrics_answer(moved), label + ": /metrics stays")
                    kept(label)
                return check

            def mqtt_restarted():
                c.check(run.wait(lambda out, err: "".join(err).count("connected to broker") == 2),
                        "the bridge connects again, with its new settings")
                c.check(wait_for(lambda: retained(broker, PREFIX + "/1/D300") == "" and
                                 retained(broker, PREFIX + "/1/D300/meta") == ""),
                        "the value the restarted bridge leaves out is cleared")
                c.equal(retained(broker, PREFIX + "/1/D100"), "11", "the kept value retained")
                kept("[mqtt] changed", mqtt=False)

            tight = '[[poll]]\nname = "fast"\nperiod = "20ms"\nitems = ["D1000:60"]\n'
            steps = [
                # (the file as it is now, what the reload says, what the run serves then)
                (config(["D100", "D300"]),
                 r"SIGHUP: kept as they run: console, mqtt, modbus_server, metrics$", reloaded_list),
                (config(["D100", "D300"], metrics=moved),
                 r"SIGHUP: kept as they run: console, mqtt, modbus_server; restarted \(their section "
                 r"changed\): metrics$", metrics_moved),
                (config(["D100", "D300"], metrics=moved, extra=tight),
                 None, refused("a period the line cannot serve",
                               re.escape(path) + r":\d+:1: \[\[poll\]\] fast: period 20 ms is below")),
                (config(["D100"], metrics=moved) + "bogus = 1\n",
                 None, refused("a file that does not load",
                               re.escape(path) + r":\d+:\d+: unknown key bogus in \[metrics\]")),
                (config(["D100"], metrics=moved).replace("[mqtt]\n", "[mqtt]\nrepublish = 600\n"),
                 r"SIGHUP: kept as they run: console, modbus_server, metrics; restarted \(their section "
                 r"changed\): mqtt$", mqtt_restarted),
            ]
            for n, (text, said, then) in enumerate(steps, 1):
                with open(path, "w") as f:
                    f.write(text)
                os.kill(run.proc.pid, signal.SIGHUP)
                if said:
                    c.check(run.line(said), f"reload {n}: " + "".join(run.err)[-300:])
                else:
                    c.check(run.line(r"SIGHUP: .*; the running configuration stays"),
                            f"reload {n} refused: " + "".join(run.err)[-300:])
                then()
                # The lines of this reload are not looked for again in the next.
                with run.lock:
                    run.err[:] = [l.replace("SIGHUP", "sighup") for l in run.err]
            rc, out, err = run.stop(signal.SIGTERM)
            run = None
            c.equal(rc, 0, "SIGTERM after the reloads: " + err[-300:])
            c.equal(err.count("connected to broker"), 2, "the bridge connected again only when [mqtt] changed")
            c.equal(out.count("console at"), 1, "the console started once")
            watcher.stop()
        finally:
            if drv:
                drv.quit()
            if mb:
                mb.close()
            if run:
                run.stop(signal.SIGKILL)
            broker.stop()


def case_service_periods(env, c):
    """A [[poll]] group is read at its period, the other items every cycle in between (from the
    trace)."""
    with env.sim("--tcp", "0") as sim:
        config = write_config(env, f"""
[line]
tcp = "{sim.ready[1]}"
items = ["D0:4"]
interval = 50

[[poll]]
name = "slow"
period = "1s"
items = ["D100:2"]
""")
        run = Run(env, config, "--trace")
        slow = re.compile(r"^\s*([\d.]+) > .*\(read D100:2 ")
        fast = re.compile(r"^\s*([\d.]+) > .*\(read D0:4 ")

        def reads(rx, err):
            return [float(m.group(1)) for m in map(rx.search, err) if m]
        c.check(run.wait(lambda out, err: len(reads(slow, err)) >= 4, timeout=30),
                "four reads of the slow group")
        rc, out, err = run.stop(signal.SIGTERM)
        c.equal(rc, 0, "SIGTERM ends the run: " + err[-300:])
        lines = err.splitlines()
        slow_at, fast_at = reads(slow, lines), reads(fast, lines)
        gaps = [b - a for a, b in zip(slow_at, slow_at[1:])]
        c.check(gaps and min(gaps) >= 0.95, "the slow group read no more often than its period: %s" % gaps)
        between = [sum(1 for t in fast_at if a < t < b) for a, b in zip(slow_at, slow_at[1:])]
        c.check(between and min(between) >= 5, "the others read every cycle in between: %s" % between)


def example_copy(example, folder, link, mqtt=None):
    """The example config copied into folder as line-example.toml, on `link` (its [line]'s
    serial port line replaced), the front-ends on ports the system picks, the bridge to the
    broker at `mqtt` (none: its section left out), and the tag list it names beside it."""
    with open(example) as f:
        text = f.read()
    text = text.replace('port = "/dev/ttyUSB0"', link)
    for fixed in ("127.0.0.1:8080", "127.0.0.1:5020", "127.0.0.1:9108"):
        text = text.replace('"%s"' % fixed, '"127.0.0.1:0"')
    if mqtt:
        text = text.replace('mqtt = "127.0.0.1:1883"', 'mqtt = "%s"' % mqtt)
    else:
        text = re.sub(r"\n\[mqtt\]\n(?:[^\[\n][^\n]*\n|\n)*", "\n", text)
    with open(os.path.join(folder, "tags.csv"), "w") as f:
        f.write("name,address,type,scale,offset,unit,description\n"
                "Tank.Level,D100,u16,0.1,0,m,\nAmbient.Temp,D300,i16,0.1,0,C,\n")
    path = os.path.join(folder, "line-example.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def case_service_check(env, c):
    """check prints each group's cost and the share of the line; a period below what the line
    can serve, and a bad file, are each one located line with exit 2, and run starts nothing."""
    good = write_config(env, """
[line]
port = "/dev/null"
baud = 9600
items = ["D0:20", "M0:32"]
interval = 1000

[[poll]]
name = "slow"
period = "10s"
items = ["D100:60"]
""")
    p = dvphost(env, "check", good)
    c.equal(p.returncode, 0, "check of a good file: " + p.stderr)
    c.check(re.search(r"^every cycle\s+2\s+2\s+\d+\s+\d+ ms", p.stdout, re.M), "the group read each cycle: " + p.stdout)
    c.check(re.search(r"^slow\s+1\s+2\s+\d+\s+\d+ ms\s+10 s", p.stdout, re.M), "the slow group (60 registers in 2 requests)")
    c.check(re.search(r"these tags use \d+(\.\d)?% of 9600 7E1", p.stdout), "the share of the line")
    c.check("warning" not in p.stderr, "no warning under 100%")

    tight = write_config(env, """
[line]
port = "/dev/null"
baud = 9600
items = ["D0:20"]

[[poll]]
name = "fast"
period = "20ms"
items = ["D100:60"]
""")
    for command in ("check", "run"):
        p = dvphost(env, command, tight)
        c.equal(p.returncode, 2, f"{command}: a period the line cannot serve")
        c.check(re.search(r"^%s:7:1: \[\[poll\]\] fast: period 20 ms is below what the line can serve"
                          % re.escape(tight), p.stderr, re.M), f"{command}: told where: {p.stderr}")
        if command == "check":
            c.check(re.search(r"warning: the periods ask for \d+% of 9600 7E1: .* the costliest: fast",
                              p.stderr), "over 100%: the costliest group named: " + p.stderr)
        else:
            c.check("console at" not in p.stdout and "summary" not in p.stderr,
                    "run: nothing started: " + p.stderr)

    # The example shipped stays a good file.
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                           "dvphost-line.toml")
    p = dvphost(env, "check", example_copy(example, env.tmp, 'port = "/dev/null"'))
    c.equal(p.returncode, 0, "check of the example: " + p.stderr)

    bad = write_config(env, '[line]\nport = "/dev/null"\nbaud = "fast"\nparity = 1\n')
    p = dvphost(env, "run", bad)
    lines = p.stderr.splitlines()
    c.equal(p.returncode, 2, "a bad file")
    c.check(any(l.startswith(bad + ":3:1: [line]: baud fast") for l in lines) or
            any(l.startswith(bad + ":4:") for l in lines), "each problem located: " + p.stderr)
    p = dvphost(env, "--baud", "9600", "run", bad)
    c.equal(p.returncode, 2, "a line option beside the file")
    c.check("--baud goes in" in p.stderr, "told where it goes: " + p.stderr)


def case_service_budget(env, c):
    """check's estimate of each group's line time per read agrees with the line time measured
    against a simulator paced at the line's baud and turnaround (within 5 %: the estimate is
    what the share and the period refusals stand on). The seam group's one block across
    D4095/D4096 is costed as the two frames it goes out as."""
    for framing, baud in (([], 9600), (["--rtu"], 19200)):
        with env.sim("--pty", *framing, "--pace", str(baud), "--turnaround", "5") as sim:
            config = write_config(env, f"""
[line]
port = "{sim.ready[1]}"
baud = {baud}
{'rtu = true' + chr(10) + 'data-bits = 8' if framing else ''}
turnaround = 5
items = ["D0:20", "M0:32", "Y0:8"]
interval = 400

[[poll]]
name = "seam"
period = "1s"
items = ["D4090:12"]
""")
            p = dvphost(env, "check", config)
            c.equal(p.returncode, 0, f"{baud}: check: " + p.stderr)
            estimate = {m.group(1): (int(m.group(2)), float(m.group(3))) for m in
                        re.finditer(r"^(every cycle|seam)\s+\d+\s+(\d+)\s+\d+\s+([\d.]+) ms",
                                    p.stdout, re.M)}
            c.equal(estimate.get("seam", (0,))[0], 2, f"{baud}: the block across the seam as two frames")
            run = Run(env, config, "--trace")
            reply = re.compile(r"^\s*[\d.]+ < .*\s([\d.]+) ms\s+result 1")
            asked = re.compile(r"^\s*[\d.]+ > .*\(read (\S+)(?: as (\S+))?")

            def times(err):
                """{(item, frame): [line time of each answered request, ms]}"""
                got, last = {}, None
                for l in err:
                    m = asked.search(l)
                    if m:
                        last = (m.group(1), m.group(2) or m.group(1))
                        continue
                    m = reply.search(l)
                    if m and last:
                        got.setdefault(last, []).append(float(m.group(1)))
                    last = None
                return got
            c.check(run.wait(lambda out, err: sum(k[0] == "D4090:12" for k in times(err)) == 2 and
                             min(len(v) for v in times(err).values()) >= 3, timeout=60),
                    f"{baud}: three reads of every frame")
            rc, out, err = run.stop(signal.SIGTERM)
            c.equal(rc, 0, f"{baud}: the run ends: " + err[-300:])
            measured = {"every cycle": 0.0, "seam": 0.0}
            for (item, frame), ms in times(err.splitlines()).items():
                # The quickest of a frame's reads is its line time: a loaded machine only adds
                # its own delays to the others.
                measured["seam" if item == "D4090:12" else "every cycle"] += min(ms)
            for group, (_, want) in estimate.items():
                got = measured[group]
                c.check(abs(got - want) <= 0.05 * want,
                        f"{baud}: {group}: estimated {want} ms, measured {got:.1f} ms per read")
            c.equal(sorted(estimate), ["every cycle", "seam"], f"{baud}: both groups costed: {p.stdout}")
    # Over Modbus TCP each request has a transaction id of its own: the list still ends.
    tcp = write_config(env, '[line]\nmodbus-tcp = "127.0.0.1:1"\nitems = ["D0:20", "M0:32"]\n'
                            '[[poll]]\nname = "seam"\nperiod = "1s"\nitems = ["D4090:12"]\n')
    p = dvphost(env, "check", tcp)
    c.equal(p.returncode, 0, "Modbus TCP: check: " + p.stderr)
    c.equal(re.findall(r"^(?:every cycle|seam)\s+\d+\s+(\d+)\s+(\d+)", p.stdout, re.M),
            [("2", "86"), ("2", "66")], "Modbus TCP: each read list walked once: " + p.stdout)


def case_service_prometheus(env, c):
    """A Prometheus server scraping a run with every front-end ([metrics] beside the console,
    MQTT and the Modbus server) answers queries with each front-end's own series and the
    station's: the bridge connected, the Modbus client while it is there, the console's
    requests, station 1 up with good replies."""
    with tempfile.TemporaryDirectory() as tmp, env.sim("--tcp", "0") as sim:
        broker = Broker(tmp)
        run = None
        try:
            config = write_config(env, all_front_ends(sim, broker, ["D0:4", "M0:8"])
                                  + '\n[metrics]\nlisten = "127.0.0.1:0"\n')
            run = Run(env, config)
            ends = FrontEnds(run)
            metrics = run.line(r"metrics at http://127\.0\.0\.1:(\d+)/metrics")
            c.check(ends.ok and metrics, "every front-end starts: " + "".join(run.err)[-400:])
            if not (ends.ok and metrics):
                return
            for _ in range(3):
                ends.state()
            with socket.create_connection(("127.0.0.1", ends.modbus_port), timeout=10) as mb, \
                    Prometheus(env, int(metrics.group(1))) as prom:
                # read holding registers D0 (0x1000), one register, unit 1
                mb.sendall(bytes([0, 1, 0, 0, 0, 6, 1, 3, 0x10, 0, 0, 1]))
                c.equal(mb.recv(64)[:2], bytes([0, 1]), "the Modbus server answered")
                series = {
                    "dvphost_mqtt_connected": lambda v: v == 1,
                    "dvphost_modbus_clients": lambda v: v == 1,
                    "dvphost_console_requests_total": lambda v: v >= 3,
                    'dvphost_station_up{station="1"}': lambda v: v == 1,
                    'dvphost_station_good_replies_total{station="1"}': positive,
                    'up{job="dvphost"}': lambda v: v == 1,
                }
                for q, good in series.items():
                    got = wait_for(lambda: (lambda v: v if v is not None and good(v) else None)(
                        prom.query(q)), 90)
                    c.check(got is not None, f"Prometheus: {q}: {prom.query(q)}")
                prom.failed = bool(c.failed)
            rc, out, err = run.stop(signal.SIGTERM)
            run = None
            c.equal(rc, 0, "SIGTERM ends the run: " + err[-300:])
        finally:
            if run:
                run.stop(signal.SIGKILL)
            broker.stop()


CASES = {
    "service_all": case_service_all,
    "service_loss_writes": case_service_loss_writes,
    "service_periods": case_service_periods,
    "service_reload": case_service_reload,
    "service_check": case_service_check,
    "service_budget": case_service_budget,
    "service_prometheus": case_service_prometheus,
}

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "service_prometheus" and not os.access(PROMETHEUS, os.X_OK):
        print("service_prometheus: skipped, no prometheus (install prometheus)")
        sys.exit(SKIP)
    run_cases(CASES)
