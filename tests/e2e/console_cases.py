"""End-to-end cases of dvphost serve: its endpoints and rules, the push channel, and the page in
a real headless Chromium against dvpsim --live.

usage: console_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--python PATH]
The browser cases exit 77 (skipped) only when Chromium cannot be started at all.
"""
import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

from e2e_cases import main as run_cases
from e2e_line import small_quarantine
from e2e_process import Peer, wait_for

SKIP = 77
SHOTS = os.environ.get("DVP_CONSOLE_SHOTS", tempfile.gettempdir())


class Console(Peer):
    """dvphost serve, ready once it prints the console's URL."""

    def __init__(self, env, sim, *args, wrap=()):
        super().__init__([*wrap, env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(),
                          "--http", "127.0.0.1:0", *args], "console", timeout=30)
        full = self.ready[1]
        self.url, _, frag = full.partition("#")
        self.token = frag.partition("=")[2]
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.full_url = full

    def request(self, method, path, body=None, headers=None, host=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        h = {"Host": host or f"127.0.0.1:{self.port}"}
        h.update(headers or {})
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        try:
            parsed = json.loads(data)
        except ValueError:
            parsed = None
        return r.status, r.getheader("Content-Type"), parsed, data

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def write(self, name, value, token=None, ctype="application/json", **kw):
        body = json.dumps({"name": name, "value": value})
        headers = {"Content-Type": ctype}
        if token is not False:
            headers["X-Write-Token"] = self.token if token is None else token
        headers.update(kw.pop("headers", {}))
        return self.request("POST", "/api/write", body=body, headers=headers, **kw)

    def state_until(self, what, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            _, _, s, _ = self.get("/api/state")
            if what(s) or time.monotonic() > deadline:
                return s
            time.sleep(0.1)

    def rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024

    def cpu_ticks(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime


def row(state, station, name):
    return next((r for r in state["rows"] if r["station"] == station and r["name"] == name), None)


class Push:
    """A bare WebSocket client for /ws: the handshake, then text frames from the server."""

    def __init__(self, port, origin=None, query="", rcvbuf=None):
        self.sock = socket.socket()
        self.sock.settimeout(10)
        if rcvbuf:
            # Set before connecting, so that the window it offers stays this small.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET /ws{query} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        self.status = int(head.split()[1]) if head else 0
        self.head = head.decode(errors="replace")

    def state(self):
        """The next state message (health and others skipped)."""
        while True:
            m = self.message()
            if m and m.get("type") == "state":
                return m

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("push connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def message(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        payload = self._read(n)
        return json.loads(payload) if b0 & 0x0F == 1 else None

    def close(self):
        self.sock.close()


def client_frame(opcode, length, fin=True):
    """The head of a frame from a client, masked with a zero key so that its payload goes as
    it is."""
    b0 = (0x80 if fin else 0) | opcode
    if length < 126:
        head = bytes([b0, 0x80 | length])
    elif length < 65536:
        head = bytes([b0, 0x80 | 126]) + struct.pack(">H", length)
    else:
        head = bytes([b0, 0x80 | 127]) + struct.pack(">Q", length)
    return head + b"\0\0\0\0"


def stream(sock, chunks, limit, seconds):
    """Sends the chunks (at most limit bytes, for at most seconds) while taking what comes back.
    Returns (whether the server ended the connection, bytes sent)."""
    import select
    sock.setblocking(False)
    sent, deadline = 0, time.monotonic() + seconds
    pending = b""
    try:
        while time.monotonic() < deadline:
            want = [sock] if sent < limit else []
            readable, writable, _ = select.select([sock], want, [], 0.1)
            if readable and not sock.recv(1 << 20):
                return True, sent
            if writable:
                if not pending:
                    pending = next(chunks)
                n = sock.send(pending)
                pending, sent = pending[n:], sent + n
    except (ConnectionResetError, BrokenPipeError):
        return True, sent
    return False, sent


def case_console_pair_views(env, c):
    """A row's views: the register pair it begins in every type and word order, from what the
    poll read; a row without its pair polled, or a bit, says why."""
    init = env.init_file(["D500=0xF5C3", "D501=0x4048", "D600=0x4048", "D601=0xF5C3", "D700=7"])
    with env.sim("--tcp", "0", "--init", init) as sim, \
            Console(env, sim, "--interval", "50", "serve", "D500:2", "D600:f32", "D700",
                    "M0") as con:
        con.state_until(lambda s: s["cycle"] >= 1)
        got, _, v, _ = con.get("/api/views?id=0")
        c.equal(got, 200, f"views of D500: {v}")
        c.equal((v["address"], v["low-first"]["f32"], v["high-first"]["f32"],
                 v["registers"]["D500"]["hex"], v["registers"]["D501"]["u16"]),
                ("D500:2:any", 3.14, -4.9502034e+32, "0xF5C3", 16456), "D500-D501 in every view")
        got, _, v, _ = con.get("/api/views?id=2")
        c.equal((got, v.get("high-first", {}).get("f32")), (200, 3.14), f"the f32 row: {v}")
        for row, status, why in [(1, 404, "poll D501:2"), (3, 404, "poll D700:2"),
                                 (4, 404, "no 16-bit register"), (9, 404, "no row 9"),
                                 ("x", 400, "id=N")]:
            got, _, body, _ = con.get(f"/api/views?id={row}")
            c.check(got == status and why in body.get("error", ""), f"views of row {row}: {got} {body}")


def case_console_api(env, c):
    """Status codes, JSON shapes, the token and origin rules, writes refused and done, the
    history's bounds, and pushes within one poll cycle."""
    init = env.init_file(["D10=1234"])
    with env.sim("--tcp", "0", "--live", "--init", init) as sim:
        with Console(env, sim, "--allow-writes", "--interval", "200", "--timeout", "100",
                     "--retries", "0", "--multi-station", "serve", "D0@1", "D10@1", "X0@1",
                     "D0@2") as con:
            s = con.state_until(lambda s: s["cycle"] >= 3)
            c.equal(sorted(s), ["cycle", "elapsedMs", "list", "rows", "stations", "time", "type"], "state keys")
            c.equal(sorted(s["rows"][0]), ["ageMs", "detail", "first", "id", "item", "name", "number",
                                           "station", "status", "type", "unit", "value", "writable"],
                    "row keys")
            c.equal(row(s, 1, "D10")["value"], "1234", "D10 as dvpsim holds it")
            c.equal([row(s, 1, "X0")["writable"], row(s, 1, "D10")["writable"]], [False, True],
                    "an input takes no write")
            for path, status, ctype in [("/", 200, "text/html"), ("/app.js", 200, "text/javascript"),
                                        ("/uPlot.iife.min.js", 200, "text/javascript"),
                                        ("/nothing", 404, "application/json"),
                                        ("/api/nothing", 404, "application/json")]:
                got, t, _, _ = con.get(path)
                c.check(got == status and t.startswith(ctype), f"GET {path}: {got} {t}")
            got, _, body, _ = con.request("POST", "/api/state", body="", headers={"Content-Length": "0"})
            c.check(got == 405 and "GET" in body["error"], f"POST /api/state: {got} {body}")

            # History: bounded by capacity and by the window asked for; bad asks refused.
            got, _, h, _ = con.get("/api/history?id=0")
            c.check(got == 200 and len(h["points"]) >= 2, f"history of D0: {got} {h and len(h['points'])}")
            c.check(len(h["points"]) <= h["capacity"] and h["spanSeconds"] == 3600, "history bounded")
            times = [p[0] for p in h["points"]]
            c.check(times == sorted(times), "history oldest first")
            time.sleep(1.2)
            _, _, recent, _ = con.get("/api/history?id=0&seconds=0.5")
            c.check(0 < len(recent["points"]) < len(con.get("/api/history?id=0")[2]["points"]),
                    f"seconds=0.5 keeps only the last points: {len(recent['points'])}")
            c.check(all(p[0] >= time.time() - 1.5 for p in recent["points"]), "window honoured")
            for query, status in [("id=99", 404), ("id=-1", 404), ("id=x", 400), ("", 400),
                                  ("id=0&seconds=-3", 400), ("id=0&seconds=abc", 400)]:
                got, _, body, _ = con.get(f"/api/history?{query}")
                c.check(got == status and body.get("error"), f"history?{query}: {got} {body}")
            _, _, h2, _ = con.get("/api/history?id=3")
            c.check(any(p[2] for p in h2["points"]), f"failed reads marked in D0@2's trend: {h2['points'][-3:]}")

            got, _, health, _ = con.get("/api/health")
            c.equal(sorted(health), ["busUtilisation", "otherMasters", "responseHistogram",
                                     "stations", "trace", "transactions", "transactionsPerSecond",
                                     "type"], "health keys")
            c.equal(health["otherMasters"], [], "one master on the line")
            hist = health["responseHistogram"]
            c.check(len(hist["counts"]) == len(hist["edgesMs"]) and sum(hist["counts"]) > 0,
                    f"histogram: {hist}")
            st2 = next(x for x in health["stations"] if x["station"] == 2)
            c.check(st2["failures"].get("no reply", 0) >= 1, f"station 2 failures by reason: {st2}")
            # No trace is kept before anyone reads the health: the first reader sees it from
            # then on, after a note, and frames once the poll has sent some.
            c.check(health["trace"] and "from here on" in health["trace"][0]
                    and not any(" > " in l for l in health["trace"]),
                    f"the trace begins at the first reader: {health['trace'][:3]}")
            framed = wait_for(lambda: [l for l in con.get("/api/health")[2]["trace"] if " > " in l])
            c.check(framed, "trace lines of frames follow")

            # Writes: every bad one refused with a reason, none of them reaching the PLC.
            bad = [
                (dict(token=False), 401, "token"),
                (dict(token="0" * 32), 401, "token"),
                (dict(ctype="text/plain"), 415, "json"),
                (dict(headers={"Origin": "http://evil.example"}), 403, "refused"),
                (dict(host="evil.example:80"), 403, "Host"),
            ]
            for kw, status, word in bad:
                got, _, body, _ = con.write("D10@1", "1", **kw)
                c.check(got == status and word in body["error"], f"write {kw}: {got} {body}")
            c.equal([r["item"] for r in s["rows"]], ["D0@1", "D10@1", "X0@1", "D0@2"],
                    "items named with their stations")
            for name, value, status in [("D99@1", "1", 404), ("D10", "1", 404), ("X0@1", "1", 400),
                                        ("D10@1", "abc", 400), ("D10@1", "70000", 400)]:
                got, _, body, _ = con.write(name, value)
                c.check(got == status and body.get("error"), f"write {name}={value}: {got} {body}")
            for raw in [b"{", b"[1]", b'{"name": 5, "value": "1"}']:
                got, _, body, _ = con.request("POST", "/api/write", body=raw, headers={
                    "Content-Type": "application/json", "X-Write-Token": con.token})
                c.check(got == 400, f"write body {raw!r}: {got} {body}")
            c.equal(row(con.get("/api/state")[2], 1, "D10")["value"], "1234", "D10 after the refusals")
            got, _, body, _ = con.write("D10@1", "4321", headers={"Origin": con.url.rstrip("/")})
            c.check(got == 200 and body["outcome"] == "ok" and body["readBack"]["values"] == ["4321"]
                    and body["readBack"]["matches"], f"good write: {got} {body}")
            got, _, body, _ = con.write("D10@1", 7)
            c.check(got == 200 and body["written"] == ["7"], f"a number as value: {got} {body}")
            got, _, _, _ = con.request("GET", "/", headers={"X-Pad": "x" * 20000})
            c.equal(got, 431, "oversized headers")

            # Push: the state of each cycle within one poll cycle of the last.
            ws = Push(con.port, origin=con.url.rstrip("/"))
            c.equal(ws.status, 101, "push handshake")
            seen, arrivals = -1, []
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                m = ws.message()
                if m and m["type"] == "state" and m["cycle"] > seen:
                    if seen >= 0:
                        arrivals.append(time.monotonic())
                    seen = m["cycle"]
            ws.close()
            gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
            c.check(len(gaps) >= 10 and max(gaps) < 0.2 + 0.3, f"pushes 200 ms apart: {gaps}")
            evil = Push(con.port, origin="http://evil.example")
            c.equal(evil.status, 403, "push from another origin")
            evil.close()
            evil = Push(con.port, query="", origin=None)
            c.equal(evil.status, 101, "push without Origin (not a browser)")
            evil.close()
        # Read-only by default.
        with Console(env, sim, "serve", "D10") as ro:
            got, _, body, _ = ro.write("D10", "1")
            c.check(got == 403 and "--allow-writes" in body["error"], f"read-only: {got} {body}")
            c.check(not ro.state_until(lambda s: s["cycle"] >= 1)["rows"][0]["writable"], "no form")
        # Beyond loopback every endpoint but the page's files asks for the token.
        with Console(env, sim, "--http", "0.0.0.0:0", "serve", "D10") as wide:
            c.check(wide.get("/")[0] == 200, "page without token")
            for path in ["/api/state", "/api/health", "/api/history?id=0"]:
                got, _, body, _ = wide.get(path, host="192.0.2.1:1")
                c.check(got == 401 and "token" in body["error"], f"{path} without token: {got}")
                c.equal(wide.get(path, headers={"X-Write-Token": wide.token})[0], 200, f"{path} with token")
            c.equal(Push(wide.port).status, 401, "push without token")
            c.equal(Push(wide.port, query=f"?token={wide.token}").status, 101, "push with token")
            said = "".join(wide.stderr)
            c.check("reachable from other machines" in said and "every request then needs the "
                    "token" in said, f"beyond loopback said at start: {said!r}")
            c.check("reachable from other" not in "".join(ro.stderr), "loopback: not said")


def case_console_large_write(env, c):
    """A write of more elements than the driver's write list holds is answered, and done."""
    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "--allow-writes", "--interval", "200", "serve", "M0:2000",
                     "D10") as con:
            con.state_until(lambda s: s["cycle"] >= 1)
            got, _, body, _ = con.write("M0:2000", "1")
            c.check(got == 200 and body["outcome"] == "ok" and body["readBack"]["matches"],
                    f"write of 2000 bits: {got} {body and {k: body[k] for k in body if k != 'written'}}")
            got, _, body, _ = con.write("D10", "5")
            c.check(got == 200 and body["outcome"] == "ok", f"the next write: {got} {body}")
        rc, out, err = env.host(sim, "--format", "json", "read", "M0:2000", timeout=60)
        bits = [r.get("value") for r in map(json.loads, out.splitlines()) if "value" in r]
        c.equal((rc, len(bits), sum(bits)), (0, 2000, 2000), f"bits set in the PLC ({err.strip()[-200:]})")


def case_console_write_in_pause(env, c):
    """A write posted during an --interval pause goes out at once, not at the pause's end (here
    ten minutes away), and the pause goes on after it."""
    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "--allow-writes", "--interval", "600000", "serve", "D10",
                     "M0:8") as con:
            c.check(con.state_until(lambda s: s["cycle"] >= 1)["cycle"] == 1, "the first cycle")
            for name, value in [("D10", "1234"), ("M0:8", "1")]:
                got, _, body, _ = con.write(name, value)
                c.check(got == 200 and body["outcome"] == "ok" and body["readBack"]["matches"],
                        f"{name} written in the pause: {got} {body}")
            c.equal(con.get("/api/state")[2]["cycle"], 1, "still in the first pause")
        rc, out, err = env.host(sim, "--format", "json", "read", "D10")
        values = [str(r["value"]) for r in map(json.loads, out.splitlines()) if "value" in r]
        c.equal((rc, values), (0, ["1234"]), f"D10 in the PLC ({err.strip()[-200:]})")


def case_console_slow_page(env, c):
    """A page that reads slowly gets the newest state with the ages of the moment it leaves, not
    a backlog: after a pause of 2 s or of 8 s the same few old states wait for it. A page that
    takes nothing is closed after a while; the others and the endpoints go on."""
    with env.sim("--tcp", "0") as sim:
        # One cycle in the first minute: the states pushed after it differ only in their ages.
        with Console(env, sim, "--interval", "60000", "serve", "D0:500", "M0:2000") as con:
            silent = Push(con.port, rcvbuf=4096)
            silent_since = time.monotonic()
            c.equal(silent.status, 101, "the page that reads nothing")
            live = Push(con.port)
            c.equal(live.status, 101, "a page that reads")
            read = {"n": 0, "error": None}

            def reading():
                try:
                    while read["error"] is None:
                        live.message()
                        read["n"] += 1
                except (OSError, EOFError) as e:
                    read["error"] = e
            threading.Thread(target=reading, daemon=True).start()

            slow = Push(con.port, rcvbuf=4096)
            c.equal(slow.status, 101, "the slow page")
            c.check(slow.state()["cycle"] >= 0, "the slow page's first state")
            con.state_until(lambda s: s["cycle"] >= 1)
            c.check(any(slow.state()["cycle"] >= 1 for _ in range(30)), "the slow page sees cycle 1")
            for pause in (2, 8):
                time.sleep(pause)
                # Every state built from here on is older than this age of the row; one that is
                # younger was waiting while the page read nothing.
                _, _, now, _ = con.get("/api/state")
                then = now["rows"][0]["ageMs"]
                for waited in range(30):
                    m = slow.state()
                    if m["rows"][0]["ageMs"] >= then:
                        break
                c.check(waited <= 2, f"after {pause} s: {waited} old states waited for the slow page")
                c.check(m["cycle"] == now["cycle"] and m["rows"][0]["ageMs"] >= 1000 * pause,
                        f"after {pause} s: the state it got is the newest, aged at sending: "
                        f"cycle {m['cycle']}, age {m['rows'][0]['ageMs']} ms (then {then} ms)")
            # The silent page: once nothing of it is taken for a while it is closed. What the
            # kernels hold drains in a moment, then the connection ends; had it been held, the
            # pushes would go on for as long as one reads.
            time.sleep(max(0, 20 - (time.monotonic() - silent_since)))
            dropped, got = False, 0
            silent.sock.settimeout(2)
            drain = time.monotonic()
            try:
                while time.monotonic() - drain < 15:
                    chunk = silent.sock.recv(1 << 20)
                    if not chunk:
                        dropped = True
                        break
                    got += len(chunk)
            except ConnectionResetError:
                dropped = True
            except socket.timeout:
                pass
            c.check(dropped, f"the page that read nothing was closed (read {got} bytes)")
            c.check("took no pushes" in "".join(con.stderr), "its closing said on stderr")
            c.check(read["error"] is None and read["n"] > 0,
                    f"the reading page still gets pushes: {read}")
            c.equal(con.get("/api/state")[0], 200, "endpoints still answer")
            read["error"] = "done"
            live.close()
            slow.close()
            silent.close()


def case_console_many_pages(env, c):
    """Eighty pages that never read and one that reads as fast as it can: dvphost's memory stays
    bounded, the reading page gets the newest state, polling goes on, and the page past
    --max-pages is refused in words."""
    os.environ["ASAN_OPTIONS"] = small_quarantine()["ASAN_OPTIONS"]  # dvphost's own memory
    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "--interval", "100", "--max-pages", "81", "serve", "D0:100",
                     "M0:64") as con:
            live = Push(con.port)
            c.equal(live.status, 101, "the reading page")

            def newest_after():
                """States the reading page reads before one at least as new as the server's."""
                cycle, n = con.get("/api/state")[2]["cycle"], 0
                while live.state()["cycle"] < cycle and n < 100:
                    n += 1
                return n

            def rate(seconds):
                k0, t0 = con.get("/api/state")[2]["cycle"], time.monotonic()
                most = 0
                while time.monotonic() - t0 < seconds:
                    most = max(most, newest_after())
                return (con.get("/api/state")[2]["cycle"] - k0) / (time.monotonic() - t0), most

            con.state_until(lambda s: s["cycle"] >= 2)
            alone, _ = rate(3)
            before = con.rss_mb()
            silent = [Push(con.port, rcvbuf=4096) for _ in range(80)]
            c.check(all(p.status == 101 for p in silent),
                    f"80 more pages taken: {[p.status for p in silent if p.status != 101]}")
            refused = Push(con.port)
            body = refused.buf
            try:
                while True:
                    chunk = refused.sock.recv(4096)
                    if not chunk:
                        break
                    body += chunk
            except OSError:
                pass
            c.check(refused.status == 503 and b"--max-pages" in body and b"81 pages" in body,
                    f"the page past --max-pages: {refused.head!r} {body!r}")
            refused.close()
            newest_after()  # what the kernels held while the pages connected
            # Within the time before a page that takes nothing is closed.
            most_rss, most_behind, t0 = before, 0, time.monotonic()
            crowded = 0.0
            while time.monotonic() - t0 < 10:
                r, behind = rate(1)
                crowded = r if not crowded else min(crowded, r)
                most_behind = max(most_behind, behind)
                most_rss = max(most_rss, con.rss_mb())
            c.check(most_rss - before < 64,
                    f"memory with 80 pages that read nothing: {before:.0f} MB -> {most_rss:.0f} MB")
            c.check(most_behind <= 3,
                    f"the reading page read at most {most_behind} older states before the newest")
            c.check(crowded > 0, f"polling went on: {crowded:.1f} cycles/s")
            print(f"console_many_pages: {alone:.1f} cycles/s with one page, at least {crowded:.1f} "
                  f"with 80 more that read nothing; dvphost {before:.0f} MB -> at most "
                  f"{most_rss:.0f} MB; --interval 100, 164 values, this build")
            for p in silent:
                p.close()
            live.close()


def case_console_hostile_push(env, c):
    """Push clients that send what the page never sends: one frame announcing 1.5 GB, 1 MB
    fragments, small fragments of a message without end. Each is closed after a few kilobytes;
    dvphost polls on and serves the others."""
    blob = bytes(1 << 20)

    def one_frame():
        yield client_frame(1, 1536 << 20)
        while True:
            yield blob

    def fragments(size):
        yield client_frame(1, size, fin=False) + bytes(size)
        while True:
            yield client_frame(0, size, fin=False) + bytes(size)

    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "--interval", "100", "serve", "D0") as con:
            for name, chunks in [("one 1.5 GB frame", one_frame()),
                                 ("1 MB fragments", fragments(1 << 20)),
                                 ("1 KiB fragments without end", fragments(1024))]:
                ws = Push(con.port)
                c.equal(ws.status, 101, f"{name}: handshake")
                # Closed before the client is done: what the kernels hold is a few MB at most.
                closed, sent = stream(ws.sock, chunks, 64 << 20, 10)
                ws.close()
                c.check(closed and sent < 64 << 20,
                        f"{name}: closed by dvphost after {sent >> 10} KiB sent: {closed}")
                c.check(con.proc.poll() is None, f"{name}: dvphost lives on")
                cycle = con.get("/api/state")[2]["cycle"]
                c.check(con.state_until(lambda s: s["cycle"] > cycle + 2)["cycle"] > cycle + 2,
                        f"{name}: polling goes on")
                live = Push(con.port)
                c.check(live.status == 101 and live.message() is not None,
                        f"{name}: another page still gets pushes")
                live.close()
            c.check(con.rss_mb() < 1024, f"memory: {con.rss_mb():.0f} MB")


def case_console_hostile_http(env, c):
    """Clients that break the HTTP rules: bytes streamed after a write to a slow PLC are not
    buffered; the token in the query does not count for a write; Ctrl-C during a write under
    way answers it with whether it may have reached the PLC."""
    with env.sim("--tcp", "0", "--turnaround", "1500") as sim:
        with Console(env, sim, "--allow-writes", "--timeout", "5000", "--retries", "0",
                     "serve", "D10") as con:
            con.state_until(lambda s: s["cycle"] >= 1)
            got, _, body, _ = con.request("POST", f"/api/write?token={con.token}",
                                          body=json.dumps({"name": "D10", "value": "5"}),
                                          headers={"Content-Type": "application/json"})
            c.check(got == 401 and "X-Write-Token" in body["error"],
                    f"token in the query of a write: {got} {body}")

            before = con.rss_mb()
            sock = socket.create_connection(("127.0.0.1", con.port), timeout=10)
            payload = json.dumps({"name": "D10", "value": "7"}).encode()
            head = (f"POST /api/write HTTP/1.1\r\nHost: 127.0.0.1:{con.port}\r\n"
                    f"Content-Type: application/json\r\nX-Write-Token: {con.token}\r\n"
                    f"Content-Length: {len(payload)}\r\n\r\n").encode() + payload
            blob = bytes(1 << 20)

            def chunks():
                yield head
                while True:
                    yield blob
            _, sent = stream(sock, chunks(), 256 << 20, 3)
            grown = con.rss_mb() - before
            sock.close()
            c.check(grown < 64, f"streamed {sent >> 20} MB after a write: dvphost grew {grown:.0f} MB")
            c.equal(con.get("/api/health")[0], 200, "still serving")

    # Ctrl-C while the write is on the line (it may have reached the PLC), and while a read
    # holds the line (it cannot have): the trace on the page tells which.
    with env.sim("--tcp", "0", "--turnaround", "3000") as sim:
        for on_line in [True, False]:
            with Console(env, sim, "--allow-writes", "--timeout", "8000", "--retries", "0",
                         "--interval", "200", "serve", "D10") as con:
                def sent():
                    return [l for l in con.get("/api/health")[2]["trace"] if " > " in l]
                sent()  # the trace is kept from its first reader on
                if not on_line:
                    before = len(wait_for(sent))
                    wait_for(lambda: len(sent()) > before, step=0.02)  # a read has just gone out
                answer = {}

                def post():
                    try:
                        answer["r"] = con.write("D10", "9")
                    except Exception as e:  # the connection closed without an answer
                        answer["r"] = (0, None, None, repr(e))
                t = threading.Thread(target=post)
                t.start()
                if on_line:
                    wait_for(lambda: any("write" in l for l in sent()), step=0.02)
                else:
                    time.sleep(0.3)
                con.proc.send_signal(signal.SIGINT)
                t.join(30)
                got, _, body, raw = answer.get("r", (0, None, None, "no answer"))
                c.check(got == 200 and body["outcome"] == "interrupted"
                        and body["mayHaveReachedPlc"] is on_line,
                        f"Ctrl-C during a write {'on the line' if on_line else 'not yet sent'}: "
                        f"{got} {body or raw}")
                try:
                    con.proc.wait(20)
                except Exception:
                    pass
                code, _ = con.stop()
                c.equal(code, 130, "exit code of an interrupted serve")


def case_console_no_descriptors(env, c):
    """Out of descriptors (prlimit --nofile=200 and idle connections past it): no busy loop,
    the connections it holds are served, and a request is served once a connection frees."""
    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "--interval", "200", "serve", "D0",
                     wrap=["prlimit", "--nofile=200", "--"]) as con:
            # Closed pages give their room back: more of them, one after another, than the
            # connections dvphost holds at once under this limit.
            for i in range(200):
                page = Push(con.port, query=f"?n={i}")
                page.sock.settimeout(5)
                if page.status != 101 or page.message() is None:
                    break
                page.close()
            c.equal(i, 199, "pages opened and closed one after another")
            idle = []
            try:
                for _ in range(243):
                    idle.append(socket.create_connection(("127.0.0.1", con.port), timeout=2))
            except OSError:
                pass  # the backlog is full too
            time.sleep(0.5)
            hz = os.sysconf("SC_CLK_TCK")
            t0, start = con.cpu_ticks(), time.monotonic()
            time.sleep(3)
            cpu = (con.cpu_ticks() - t0) / hz / (time.monotonic() - start)
            c.check(cpu < 0.2, f"CPU out of descriptors: {cpu:.0%} of a core ({len(idle)} idle connections)")
            c.check(con.proc.poll() is None, "dvphost lives on")
            for s in idle[:150]:
                s.close()
            # Sooner than the idle connections' own timeout would free them.
            c.equal(con.get("/api/state", timeout=5)[0], 200, "a request once connections free")
            for s in idle[150:]:
                s.close()


def case_console_usage(env, c):
    """Refusals at start: a busy port, a name that is not an address, serve's options elsewhere;
    a link lost while serving ends it with the link's exit code."""
    with env.sim("--tcp", "0") as sim:
        con = Console(env, sim, "serve", "D0")
        sim.stop()
        try:
            con.proc.wait(20)
        except Exception:
            pass
        code, _ = con.stop()
        c.check(code == 4 and any("dvphost:" in l for l in con.stderr), f"link lost: {code} {con.stderr[-2:]}")
    with env.sim("--tcp", "0") as sim:
        with Console(env, sim, "serve", "D0") as con:
            code, _, err = env.host(sim, "--http", f"127.0.0.1:{con.port}", "serve", "D0", timeout=30)
            # The port is taken, the arguments are sound: the code of what cannot be opened.
            c.check(code == 4 and f"cannot listen on port {con.port}" in err
                    and len(err.strip().splitlines()) == 1, f"busy port: {code} {err!r}")
        for args, word in [(["--http", "example.org:80", "serve", "D0"], "not an IP address"),
                           (["--http", "127.0.0.1", "serve", "D0"], "ADDRESS:PORT"),
                           (["--allow-writes", "poll", "D0"], "go with serve"),
                           (["--max-pages", "8", "gateway", "D0"], "go with serve"),
                           (["--max-pages", "0", "serve", "D0"], "--max-pages 0: expected a number 1..1000")]:
            code, _, err = env.host(sim, *args, timeout=30)
            c.check(code == 2 and word in err, f"{args}: {code} {err!r}")


# --- the page in a real browser -------------------------------------------------------------

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
         "--disable-backgrounding-occluded-windows", "--window-size=1400,1000"]


def browser(tmp):
    """A headless Chromium under chromedriver, or exits 77 when none can be started."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        skip(f"python3-selenium is missing ({e})")
    if not chromium or not chromedriver:
        skip("chromium or chromedriver is not installed (scripts/install-deps.sh installs both)")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for f in FLAGS + [f"--user-data-dir={tempfile.mkdtemp(dir=tmp, prefix='chromium_')}"]:
        opts.add_argument(f)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    try:
        return webdriver.Chrome(service=Service(chromedriver), options=opts)
    except Exception as e:  # the browser itself would not start
        skip(f"chromium cannot start: {str(e).splitlines()[0]}")


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


def cell(drv, row_id, name):
    from selenium.webdriver.common.by import By
    els = drv.find_elements(By.CSS_SELECTOR, f'#values tr[data-id="{row_id}"] td.{name}')
    return els[0].text if els else ""


def case_console_browser(env, c):
    """The page as a user sees it: the simulator's values, a trend that grows as D0 ramps, a
    write through the form that a second dvphost reads back, an offline station."""
    from_init = env.init_file(["D10=1234"])
    drv = browser(env.tmp)
    from selenium.webdriver.common.by import By
    try:
        with env.sim("--tcp", "0", "--live", "--init", from_init) as sim:
            with Console(env, sim, "--allow-writes", "--interval", "200", "--timeout", "100",
                         "--retries", "0", "--multi-station", "serve", "D0@1", "D1@1", "D10@1",
                         "X0:4@1", "D0@2") as con:
                drv.get(con.full_url)
                c.check(wait_for(lambda: cell(drv, 2, "value") == "1234"),
                        f"table shows D10 from dvpsim: {cell(drv, 2, 'value')!r}")
                c.check(wait_for(lambda: cell(drv, 0, "status") == "ok"), "D0 ok")
                # The trend of D0: opened with its history, then growing as D0 ramps.
                drv.find_element(By.CSS_SELECTOR, 'input.trend[data-id="0"]').click()
                chart = lambda: drv.find_elements(By.CSS_SELECTOR, '.chart[data-id="0"]')
                points = lambda: int(chart()[0].get_attribute("data-points")) if chart() else 0
                c.check(wait_for(lambda: points() >= 3), f"trend opened with points: {points()}")
                first, v0 = points(), cell(drv, 0, "value")
                c.check(wait_for(lambda: points() >= first + 5 and cell(drv, 0, "value") != v0),
                        f"trend grows as D0 ramps: {first} -> {points()}, {v0} -> {cell(drv, 0, 'value')}")
                c.check(drv.find_elements(By.CSS_SELECTOR, '.chart[data-id="0"] canvas'), "uPlot drew it")
                # A write through the form, confirmed on the page and read by another host.
                form = drv.find_element(By.CSS_SELECTOR, 'form.write[data-item="D10@1"]')
                form.find_element(By.NAME, "value").send_keys("4321")
                form.find_element(By.TAG_NAME, "button").click()
                result = lambda: form.find_element(By.CLASS_NAME, "write-result").text
                c.check(wait_for(lambda: "read back 4321 (matches)" in result()), f"form result: {result()!r}")
                code, out, err = env.host(sim, "--format", "json", "read", "D10", timeout=30)
                back = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
                c.check(code == 0 and [r["value"] for r in back] == [4321], f"second dvphost: {out} {err}")
                c.check(wait_for(lambda: cell(drv, 2, "value") == "4321"), "table follows the write")
                # Station 2 is not simulated.
                c.check(wait_for(lambda: "offline" in cell(drv, 7, "status")),
                        f"station 2 offline: {cell(drv, 7, 'status')!r}")
                c.check("offline" in cell(drv, 7, "stationState"), "station state column")
                c.check(wait_for(lambda: " > " in drv.find_element(By.ID, "trace").text), "trace shown")
                c.check(wait_for(lambda: drv.find_element(By.ID, "tps").text not in ("", "-")), "health shown")
                os.makedirs(SHOTS, exist_ok=True)
                shot = os.path.join(SHOTS, "console.png")
                drv.save_screenshot(shot)
                print(f"screenshot: {shot}")
                # A row's views: D0 is polled without D1 in its item, so it says what to poll.
                drv.find_element(By.CSS_SELECTOR, '#values tr[data-id="0"] button.views').click()
                views = lambda: drv.find_element(By.ID, "pair-views").text
                c.check(wait_for(lambda: "poll D0:2" in views()), f"views of D0: {views()!r}")
    finally:
        drv.quit()


def poll_cpu_per_cycle(env, sim, args, seconds):
    """CPU milliseconds per cycle of plain poll on the same line, for comparison."""
    import subprocess
    p = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(),
                          "--format", "csv", "poll", *args], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    try:
        p.stdout.readline()
        p.stdout.readline()  # the first cycle is in
        def ticks():
            with open(f"/proc/{p.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        t0, start = ticks(), time.monotonic()
        cycles = set()
        while time.monotonic() - start < seconds:
            cycles.add(p.stdout.readline().split(",")[0])
        t1 = ticks()
    finally:
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=30)
    return (t1 - t0) * 1000.0 / os.sysconf("SC_CLK_TCK") / max(len(cycles), 1)


def case_console_pages(env, c):
    """Ten pages open at once while polling: every one updates; dvphost's CPU per cycle."""
    drv = browser(env.tmp)
    try:
        with env.sim("--tcp", "0", "--live") as sim:
            with Console(env, sim, "--interval", "100", "serve", "D0:20", "M0:32", "X0:8") as con:
                con.state_until(lambda s: s["cycle"] >= 5)

                def cpu_per_cycle(seconds):
                    t0, k0 = con.cpu_ticks(), con.get("/api/state")[2]["cycle"]
                    time.sleep(seconds)
                    t1, k1 = con.cpu_ticks(), con.get("/api/state")[2]["cycle"]
                    return (t1 - t0) * 1000.0 / os.sysconf("SC_CLK_TCK") / max(k1 - k0, 1), k1 - k0

                alone, n_alone = cpu_per_cycle(5)
                plain = poll_cpu_per_cycle(env, sim, ["--interval", "100", "D0:20", "M0:32", "X0:8"], 5)
                handles = []
                for i in range(10):
                    if i:
                        drv.switch_to.new_window("window")
                    drv.get(con.full_url)
                    handles.append(drv.current_window_handle)
                from selenium.webdriver.common.by import By

                def counts():
                    out = []
                    for h in handles:
                        drv.switch_to.window(h)
                        out.append((int(drv.find_element(By.TAG_NAME, "body").get_attribute("data-messages") or 0),
                                    drv.find_element(By.ID, "cycle").text))
                    return out

                wait_for(lambda: all(n > 0 for n, _ in counts()), timeout=20)
                before = counts()
                ten, n_ten = cpu_per_cycle(5)
                after = counts()
                moved = [a[0] > b[0] and a[1] != b[1] for a, b in zip(after, before)]
                c.check(all(moved), f"every page updates: {before} -> {after}")
                c.equal(con.get("/api/state")[2]["cycle"] > 0, True, "polling went on")
                print(f"console_pages: dvphost CPU per cycle: poll {plain:.2f} ms, serve {alone:.2f} ms with "
                      f"no page ({n_alone} cycles), {ten:.2f} ms with ten pages ({n_ten} cycles); "
                      f"--interval 100, 60 values, this build")
    finally:
        drv.quit()


CASES = {
    "console_api": case_console_api,
    "console_pair_views": case_console_pair_views,
    "console_usage": case_console_usage,
    "console_write_in_pause": case_console_write_in_pause,
    "console_slow_page": case_console_slow_page,
    "console_many_pages": case_console_many_pages,
    "console_large_write": case_console_large_write,
    "console_hostile_push": case_console_hostile_push,
    "console_hostile_http": case_console_hostile_http,
    "console_no_descriptors": case_console_no_descriptors,
    "console_browser": case_console_browser,
    "console_pages": case_console_pages,
}

if __name__ == "__main__":
    run_cases(CASES)
