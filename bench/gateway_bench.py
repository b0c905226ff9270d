"""dvphost gateway against a pass-through gateway, side by side in one run.

dvpsim (Modbus RTU over TCP, paced at --baud so that each transaction costs its line time) is the
PLC. Clients on loopback (one process each) read the same polled registers as fast as their
answers come:
  - through dvphost gateway: answered from the local copy; the line keeps its own poll cycle;
  - through the pass-through gateway below, which forwards every request to the line, one at a
    time, as a plain serial gateway does.
Printed: client read latency p50/p99 and client reads/s at 1, 10 and 50 clients, line
transactions/s, and a read that misses the copy against one line transaction. Figures only.

usage: gateway_bench.py --dvpsim PATH --dvphost PATH --driver PATH [--seconds S] [--out FILE]
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_process import Peer, crc16  # noqa: E402

READ = struct.pack(">BHH", 3, 0x1000 + 100, 10)  # D100:10, polled


def client(port, pdu, seconds, queue):
    """One client: requests back to back for `seconds`; its latencies (ms)."""
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lat = []
    tid = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        tid = (tid + 1) & 0xFFFF
        frame = struct.pack(">HHHB", tid, 0, len(pdu) + 1, 1) + pdu
        t0 = time.perf_counter()
        s.sendall(frame)
        head = b""
        while len(head) < 7:
            head += s.recv(7 - len(head))
        n = struct.unpack(">H", head[4:6])[0] - 1
        body = b""
        while len(body) < n:
            body += s.recv(n - len(body))
        lat.append((time.perf_counter() - t0) * 1000)
    s.close()
    queue.put(lat)


def load(port, clients, seconds, pdu=READ):
    q = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=client, args=(port, pdu, seconds, q))
             for _ in range(clients)]
    for p in procs:
        p.start()
    lat = []
    for _ in procs:
        lat += q.get(timeout=seconds + 60)
    for p in procs:
        p.join()
    lat.sort()
    pct = lambda f: lat[min(len(lat) - 1, int(f * len(lat)))] if lat else float("nan")
    return {"clients": clients, "reads": len(lat), "reads_per_s": len(lat) / seconds,
            "p50_ms": pct(0.5), "p99_ms": pct(0.99)}


class PassThrough:
    """A plain serial gateway: each Modbus TCP request goes to the line as one RTU transaction,
    one at a time; counts the transactions."""

    def __init__(self, line_port):
        self.line_port = line_port
        self.transactions = 0
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.ready.wait(10)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.loop.run_until_complete(self._start())
        self.ready.set()
        self.loop.run_forever()

    async def _start(self):
        self.lock = asyncio.Lock()
        self.line_r, self.line_w = await asyncio.open_connection("127.0.0.1", self.line_port)
        self.server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
        self.port = self.server.sockets[0].getsockname()[1]

    async def _serve(self, r, w):
        try:
            while True:
                head = await r.readexactly(7)
                tid, _, length, unit = struct.unpack(">HHHB", head)
                pdu = await r.readexactly(length - 1)
                async with self.lock:
                    adu = bytes([unit]) + pdu
                    self.line_w.write(adu + crc16(adu))
                    await self.line_w.drain()
                    # A read of registers: station, function, byte count, data, CRC.
                    start = await self.line_r.readexactly(3)
                    rest = await self.line_r.readexactly(start[2] + 2 if start[1] < 0x80 else 2)
                    self.transactions += 1
                answer = (start + rest)[1:-2]
                w.write(struct.pack(">HHHB", tid, 0, len(answer) + 1, unit) + answer)
                await w.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            w.close()


def summary_transactions(stderr):
    m = re.search(r"summary: (\d+) transactions", stderr)
    return int(m.group(1)) if m else 0


def gateway(opts, sim):
    return Peer([opts.dvphost, "--driver", opts.driver, *sim.link_args(), "--rtu",
                 "--baud", str(opts.baud), "gateway", "--listen", "127.0.0.1:0", "D100:10"],
                "ready")


def end(peer):
    peer.proc.send_signal(signal.SIGINT)
    peer.proc.wait(20)
    peer.stop()
    return "".join(peer.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--dvphost", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--out")
    opts = ap.parse_args()
    results = {"gateway": [], "pass_through": []}
    init = os.path.join(os.environ.get("TMPDIR", "/tmp"), "gateway_bench_init.txt")
    with open(init, "w") as f:
        f.write("D100=1\nD500=5\n")

    for clients in (1, 10, 50):
        sim = Peer([opts.dvpsim, "--rtu", "--tcp", "0", "--pace", str(opts.baud), "--init", init],
                   "ready")
        gw = gateway(opts, sim)
        # The line's own rate before any client, then under load.
        t0 = time.monotonic()
        r = load(int(gw.ready[1].rsplit(":", 1)[1]), clients, opts.seconds)
        tx = summary_transactions(end(gw))
        r["line_transactions_per_s"] = tx / (time.monotonic() - t0)
        results["gateway"].append(r)
        sim.stop()

        sim = Peer([opts.dvpsim, "--rtu", "--tcp", "0", "--pace", str(opts.baud), "--init", init],
                   "ready")
        pt = PassThrough(int(sim.ready[1].rsplit(":", 1)[1]))
        r = load(pt.port, clients, opts.seconds)
        r["line_transactions_per_s"] = pt.transactions / opts.seconds
        results["pass_through"].append(r)
        pt.loop.call_soon_threadsafe(pt.loop.stop)
        sim.stop()

    # A read that misses the copy (D500 is not polled), against one line transaction (the
    # pass-through's single client).
    sim = Peer([opts.dvpsim, "--rtu", "--tcp", "0", "--pace", str(opts.baud), "--init", init],
               "ready")
    gw = gateway(opts, sim)
    miss = load(int(gw.ready[1].rsplit(":", 1)[1]), 1, opts.seconds,
                struct.pack(">BHH", 3, 0x1000 + 500, 10))
    end(gw)
    sim.stop()
    results["miss"] = miss
    one = results["pass_through"][0]

    print(f"gateway bench: dvpsim RTU over TCP paced at {opts.baud} baud, reads of D100:10")
    print(f"{'':14}{'clients':>8}{'reads/s':>10}{'p50 ms':>9}{'p99 ms':>9}{'line tx/s':>11}")
    for name in ("gateway", "pass_through"):
        for r in results[name]:
            print(f"{name:14}{r['clients']:>8}{r['reads_per_s']:>10.0f}{r['p50_ms']:>9.3f}"
                  f"{r['p99_ms']:>9.3f}{r['line_transactions_per_s']:>11.0f}")
    print(f"miss (D500:10, not polled): p50 {miss['p50_ms']:.3f} ms p99 {miss['p99_ms']:.3f} ms; "
          f"one line transaction (pass-through, 1 client): p50 {one['p50_ms']:.3f} ms")
    if opts.out:
        with open(opts.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
