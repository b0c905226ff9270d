"""End-to-end cases of dvphost watched: --metrics scraped by a real Prometheus
server and read back through its query API, the /metrics server under careless clients, and
what systemd hears on a notify socket of the test's own.

usage: monitoring_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--python PATH]
The Prometheus case exits 77 (skipped) when Debian's prometheus or promtool is not installed.
"""
import http.client
import json
import math
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

from e2e_cases import main as run_cases
from e2e_process import interrupt, wait_for

SKIP = 77
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"


class Host:
    """dvphost with --metrics, ready once stderr says where the metrics are."""

    def __init__(self, env, sim, *args, extra_env=None):
        cmd = [env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(), *args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=dict(os.environ, **(extra_env or {})))
        self.err = []
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        self.url = None
        deadline = time.monotonic() + 30
        while self.url is None and "--metrics" in args:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                self.stop()
                raise RuntimeError(f"dvphost never said where its metrics are: {''.join(self.err)}")
            if "metrics at " in line:
                self.url = line.split("metrics at ", 1)[1].strip()
        if self.url:
            parts = urllib.parse.urlsplit(self.url)
            self.port = parts.port

    def _pump(self):
        for line in self.proc.stderr:
            self.err.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def scrape(self):
        with urllib.request.urlopen(self.url, timeout=10) as r:
            return r.status, r.getheader("Content-Type"), r.read().decode()

    def sample(self, key, default=None):
        return samples(self.scrape()[2]).get(key, default)

    def stop(self):
        if self.proc.poll() is None:
            interrupt(self.proc)
        self.proc.wait(30)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def samples(text):
    """{name{labels}: value} of an exposition text."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.rpartition(" ")
            out[key] = float(value)
    return out


def positive(v):
    return v if v is not None and v > 0 else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def promtool_check(c, text, what):
    p = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True,
                       text=True, timeout=60)
    c.check(p.returncode == 0 and not p.stdout.strip() and not p.stderr.strip(),
            f"promtool check metrics on {what}: {p.returncode} {p.stdout}{p.stderr}")


class Prometheus:
    """A Prometheus server of the case's own scraping 127.0.0.1:PORT every second as job
    dvphost; query() answers an instant query's first value (None while it has none). Its
    stderr is printed at the end when `failed` was set."""

    def __init__(self, env, port):
        data = os.path.join(env.tmp, "prometheus%d" % port)
        os.makedirs(data)
        config = os.path.join(env.tmp, "prometheus%d.yml" % port)
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: dvphost\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{port}']\n")
        self.web = free_port()
        self.failed = False
        self.proc = subprocess.Popen([PROMETHEUS, f"--config.file={config}",
                                      f"--storage.tsdb.path={data}",
                                      f"--web.listen-address=127.0.0.1:{self.web}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                     cwd=env.tmp)

    def query(self, q):
        url = f"http://127.0.0.1:{self.web}/api/v1/query?" + urllib.parse.urlencode({"query": q})
        try:
            with urllib.request.urlopen(url, timeout=10) as r:
                body = json.loads(r.read())
        except OSError:
            return None
        result = body.get("data", {}).get("result", [])
        v = float(result[0]["value"][1]) if result else None
        return None if v is None or math.isnan(v) else v

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        if self.failed or exc[0]:
            print(err[-3000:])


def case_metrics_prometheus(env, c):
    """A Prometheus server scrapes dvphost poll every second and answers queries with what the
    line did: good replies and response times of the station that answers, the silent one down;
    promtool finds nothing to say of the text."""
    with env.sim("--tcp", "0") as sim:
        with Host(env, sim, "--multi-station", "--timeout", "100", "--retries", "1",
                  "--metrics", "127.0.0.1:0", "--format", "csv", "--interval", "200", "poll",
                  "D0:2", "D5@2") as host:
            status, ctype, text = host.scrape()
            c.check(status == 200 and ctype.startswith("text/plain; version=0.0.4"),
                    f"/metrics answers in the text format: {status} {ctype}")
            def ups():
                s = samples(host.scrape()[2])
                return [s.get(f'dvphost_station_up{{station="{n}"}}') for n in (1, 2)]
            wait_for(lambda: ups() == [1, 0], 30)
            c.equal(ups(), [1, 0], "station 1 up and the silent station 2 down")
            text = host.scrape()[2]
            promtool_check(c, text, "a scrape")
            s = samples(text)
            c.check(s.get('dvphost_station_give_ups_total{station="2",reason="no reply"}', 0) >= 1,
                    "the silent station's give-ups by their reason")
            c.equal(s.get('dvphost_station_response_seconds_bucket{station="1",le="+Inf"}'),
                    s.get('dvphost_station_response_seconds_count{station="1"}'),
                    "+Inf bucket holds every reply")

            with Prometheus(env, host.port) as prom:
                query = prom.query
                good = wait_for(lambda: positive(
                    query('dvphost_station_good_replies_total{job="dvphost",station="1"}')), 90)
                c.check(good and good > 0, f"Prometheus has station 1's good replies: {good}")
                c.equal(query('up{job="dvphost"}'), 1.0, "Prometheus's own up of the scrape")
                c.equal(query('dvphost_station_up{station="2"}'), 0.0, "station 2 down in Prometheus")
                median = wait_for(lambda: query(
                    'histogram_quantile(0.5, rate(dvphost_station_response_seconds_bucket'
                    '{station="1"}[5s]))'), 30)
                c.check(median is not None and 0 < median <= 0.1,
                        f"the response-time histogram gives a median within the timeout: {median}")
                prom.failed = bool(c.failed)
        c.equal(host.proc.returncode in (0, 5, 130), True,
                f"dvphost ended by Ctrl-C ({host.proc.returncode}): {''.join(host.err)[-500:]}")


def raw(port, data, timeout=10):
    """Sends data on a connection of its own; what came back before the server closed it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            got += chunk
        return got


def closed_within(sock, seconds):
    """True when the server ended the connection within the bound (far above its own)."""
    sock.settimeout(seconds)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def case_metrics_clients(env, c):
    """/metrics under careless clients: the wrong path, method or Host, a head past its size,
    more idle connections than it holds; each is refused or dropped, polling goes on and the
    next scrape is answered."""
    with env.sim("--tcp", "0") as sim:
        with Host(env, sim, "--metrics", "127.0.0.1:0", "--format", "csv", "--interval", "100",
                  "poll", "D0") as host:
            p = host.port
            head = lambda method, path, h=None: (f"{method} {path} HTTP/1.1\r\nHost: "
                                                 f"{h or f'127.0.0.1:{p}'}\r\n"
                                                 "Content-Length: 0\r\n\r\n").encode()
            cases = [
                (head("GET", "/metrics"), b"HTTP/1.1 200 "),
                (head("HEAD", "/metrics"), b"HTTP/1.1 200 "),
                (head("GET", "/"), b"HTTP/1.1 404 "),
                (head("POST", "/metrics"), b"HTTP/1.1 405 "),
                (head("GET", "/metrics", "evil.example"), b"HTTP/1.1 403 "),
                (b"GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 40000 + b"\r\n\r\n",
                 b"HTTP/1.1 431 "),
                (b"\x16\x03\x01\x00\xa5garbage\r\n\r\n", b"HTTP/1.1 400 "),
            ]
            for data, want in cases:
                got = raw(p, data)
                c.check(got.startswith(want), f"{data[:40]!r}: {got[:60]!r}, want {want!r}")
            c.check(raw(p, head("HEAD", "/metrics")).endswith(b"\r\n\r\n"), "HEAD: no body")

            # More idle connections than it holds: the extra ones are closed at once, the others
            # once their time is up; then it answers again.
            idle = [socket.create_connection(("127.0.0.1", p), timeout=10) for _ in range(16)]
            extra = socket.create_connection(("127.0.0.1", p), timeout=10)
            c.check(closed_within(extra, 5), "a connection beyond the 16 held is closed at once")
            c.check(all(closed_within(s, 30) for s in idle), "idle connections are closed in time")
            for s in idle + [extra]:
                s.close()
            sent = 'dvphost_station_transactions_total{station="1"}'
            before = host.sample(sent, 0)
            after = wait_for(lambda: positive(host.sample(sent, 0) - before), 30)
            c.check(after, f"polling went on and scrapes are answered ({after} requests more)")
        c.equal(host.proc.returncode in (0, 130), True, f"dvphost ended ({host.proc.returncode})")
        c.check("ERROR: AddressSanitizer" not in "".join(host.err), "no sanitizer report")

        # What cannot be served is said in one line before anything else runs.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            for value, code, words in [("127.0.0.1:99999", 2, "expected ADDRESS:PORT"),
                                       ("nowhere:9101", 2, "expected ADDRESS:PORT"),
                                       (f"127.0.0.1:{port}", 4, "cannot listen")]:
                rc, out, err = env.host(sim, "--metrics", value, "read", "D0")
                c.check(rc == code and err.startswith(f"dvphost: --metrics {value}") and words in err
                        and len(err.splitlines()) == 1 and not out,
                        f"--metrics {value}: exit {rc}, {err!r}")


def listening(port, probe=True):
    """Whether something listens on the loopback port; probe=False looks without connecting
    (a connection would count as a client)."""
    if not probe:
        with open("/proc/net/tcp") as f:
            return any(line.split()[1].endswith(":%04X" % port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:])
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def case_metrics_front_ends(env, c):
    """The front-ends' own figures: the console's requests, the gateway's clients and
    requests, counted as they come."""
    with env.sim("--tcp", "0") as sim:
        web = free_port()
        with Host(env, sim, "--metrics", "127.0.0.1:0", "serve", "--http", f"127.0.0.1:{web}",
                  "D0") as host:
            answered = 'dvphost_console_requests_total'
            # Its figures are there from the start; its port only once it listens.
            wait_for(lambda: host.sample(answered) is not None and listening(web), 30)
            before = host.sample(answered)
            for _ in range(3):
                conn = http.client.HTTPConnection("127.0.0.1", web, timeout=10)
                conn.request("GET", "/api/health", headers={"Host": f"127.0.0.1:{web}"})
                conn.getresponse().read()
                conn.close()
            c.equal(host.sample(answered), before + 3, "console requests counted")
        gw = free_port()
        with Host(env, sim, "--metrics", "127.0.0.1:0", "gateway", "--listen",
                  f"127.0.0.1:{gw}", "D0") as host:
            clients, requests = "dvphost_modbus_clients", "dvphost_modbus_requests_total"
            wait_for(lambda: host.sample(clients) is not None and listening(gw, probe=False), 30)
            c.equal(host.sample(clients), 0, "no gateway client yet")
            with socket.create_connection(("127.0.0.1", gw), timeout=10) as s:
                for tid in (1, 2):
                    # read holding registers: D0 (0x1000), one register, unit 1
                    s.sendall(bytes([0, tid, 0, 0, 0, 6, 1, 3, 0x10, 0, 0, 1]))
                    answer = s.recv(64)
                    c.equal(answer[:2], bytes([0, tid]), "the gateway answered")
                c.equal(host.sample(clients), 1, "one gateway client while it is connected")
                c.equal(host.sample(requests), 2, "its requests counted")
            wait_for(lambda: host.sample(clients) == 0, 30)
            c.equal(host.sample(clients), 0, "none once it closed")


def case_sd_notify(env, c):
    """Under a notify socket and a watchdog: READY=1 once polling runs, WATCHDOG=1 from the loop
    also while it idles between cycles, STOPPING=1 at the end."""
    path = os.path.join(env.tmp, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    sock.settimeout(20)
    got = []

    def take(pred, bound=20):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            try:
                msg = sock.recv(4096).decode()
            except socket.timeout:
                break
            got.append(msg)
            if pred(msg):
                return msg
        return None

    with env.sim("--tcp", "0") as sim:
        # One cycle a minute: the loop idles, and only its own wake-up keeps the watchdog fed.
        with Host(env, sim, "--interval", "60000", "--format", "csv", "poll", "D0",
                  extra_env={"NOTIFY_SOCKET": path, "WATCHDOG_USEC": "200000"}) as host:
            ready = take(lambda m: "READY=1" in m)
            c.check(ready and "STATUS=polling over tcp " in ready, f"READY=1 with its status: {ready}")
            pings = 0
            while pings < 8 and take(lambda m: m == "WATCHDOG=1"):
                pings += 1
            c.equal(pings, 8, "WATCHDOG=1 again and again while the loop idles")
            host.proc.send_signal(signal.SIGTERM)
            stopping = take(lambda m: "STOPPING=1" in m, 30)
            c.check(stopping, f"STOPPING=1 at the end: {got[-3:]}")
    sock.close()


CASES = {
    "metrics_prometheus": case_metrics_prometheus,
    "metrics_clients": case_metrics_clients,
    "metrics_front_ends": case_metrics_front_ends,
    "sd_notify": case_sd_notify,
}

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "metrics_prometheus" and not (
            os.access(PROMETHEUS, os.X_OK) and os.access(PROMTOOL, os.X_OK)):
        print("metrics_prometheus: skipped, no prometheus or promtool (install prometheus)")
        sys.exit(SKIP)
    run_cases(CASES)
