"""dvpsim --modbus-tcp against Modbus TCP clients we did not write (python3-pymodbus, mbpoll),
and against raw sockets for what those clients never send: pipelined and split requests, broken
headers, a flood that never reads.

usage: sim_modbus_tcp.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--python PATH]
"""
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient

from e2e_cases import main as run_cases
from e2e_process import wait_for

# dvpsim --init lines and what a client reads back, on the DVP's own Modbus addresses.
INIT = ["D0=0x1234", "D4096=-2", "M0=1", "M1536=1", "X0=1", "X17=1", "Y2=1", "T5=1", "TV5=300",
        "C10=1", "CV10=7", "CV200=100000", "CV255=-2", "station 2", "D0=2"]


def endpoint(sim):
    host, port = sim.ready[1].rsplit(":", 1)
    return host, int(port)


def client(sim):
    host, port = endpoint(sim)
    c = ModbusTcpClient(host, port=port, timeout=3, retries=0)
    if not c.connect():
        raise RuntimeError(f"cannot connect to dvpsim at {host}:{port}")
    return c


def mbap(tid, unit, pdu, protocol=0, length=None):
    return struct.pack(">HHHB", tid, protocol, len(pdu) + 1 if length is None else length,
                       unit) + pdu


def read_regs(tid, unit, address, count):
    return mbap(tid, unit, struct.pack(">BHH", 3, address, count))


def write_reg(tid, unit, address, value):
    return mbap(tid, unit, struct.pack(">BHH", 6, address, value))


def recv_frames(s, n, timeout=5.0):
    """Reads n whole Modbus TCP frames (by their length field); fewer when the time is up or
    the connection ends."""
    s.settimeout(0.2)
    buf, frames = b"", []
    deadline = time.monotonic() + timeout
    while len(frames) < n and time.monotonic() < deadline:
        while len(buf) >= 6 and len(buf) >= 6 + struct.unpack(">H", buf[4:6])[0]:
            size = 6 + struct.unpack(">H", buf[4:6])[0]
            frames.append(buf[:size])
            buf = buf[size:]
        if len(frames) >= n:
            break
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        buf += data
    return frames


def closed_within(s, seconds):
    """True when the peer closes the connection within the time (what it sent is skipped)."""
    s.settimeout(0.2)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if not s.recv(4096):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def case_modbus_tcp_clients(env, c):
    """A pymodbus client reads every kind of element dvpsim was started with and writes each
    writable kind back; then 8 clients at once, each on its own connection, write and read
    their own registers and a shared one."""
    with env.sim("--modbus-tcp", "0", "--stations", "1,2", "--init", env.init_file(INIT)) as sim:
        c.equal(sim.ready[0], "modbus-tcp", "the ready line names the framing")
        m = client(sim)
        c.equal(m.read_holding_registers(0x1000, 1, slave=1).registers, [0x1234], "D0")
        c.equal(m.read_holding_registers(0x9000, 1, slave=1).registers, [0xFFFE], "D4096")
        c.equal(m.read_holding_registers(0x1000, 1, slave=2).registers, [2], "D0 on station 2")
        c.equal(m.read_coils(0x0800, 2, slave=1).bits[:2], [True, False], "M0-M1")
        c.equal(m.read_coils(0xB000, 1, slave=1).bits[:1], [True], "M1536")
        c.equal(m.read_discrete_inputs(0x0400, 16, slave=1).bits, [True] + [False] * 14 + [True],
                "X0-X17")
        c.equal(m.read_coils(0x0500, 8, slave=1).bits, [False, False, True] + [False] * 5, "Y0-Y7")
        c.equal(m.read_coils(0x0605, 1, slave=1).bits[:1], [True], "T5 contact")
        c.equal(m.read_holding_registers(0x0605, 1, slave=1).registers, [300], "TV5")
        c.equal(m.read_discrete_inputs(0x0E0A, 1, slave=1).bits[:1], [True], "C10 contact")
        c.equal(m.read_holding_registers(0x0E0A, 1, slave=1).registers, [7], "CV10")
        # One address per 32-bit counter, two registers (high word first) in the reply.
        c.equal(m.read_holding_registers(0x0EC8, 1, slave=1).registers, [0x0001, 0x86A0], "CV200")
        c.equal(m.read_holding_registers(0x0EFF, 1, slave=1).registers, [0xFFFF, 0xFFFE], "CV255")
        c.check(m.read_coils(0x0400, 1, slave=1).isError(), "X refused to 01")

        c.check(not m.write_register(0x1064, 1234, slave=1).isError(), "write D100")
        c.check(not m.write_registers(0x9000, [5, 6], slave=1).isError(), "write D4096-D4097")
        c.check(not m.write_coil(0x0801, True, slave=1).isError(), "write M1")
        c.check(not m.write_coils(0x0501, [True, False, True], slave=1).isError(), "write Y1-Y3")
        c.check(not m.write_register(0x0E0B, 9, slave=1).isError(), "write CV11")
        c.check(not m.write_registers(0x0ECA, [0x0012, 0x3456], slave=1).isError(), "write CV202")
        c.check(not m.write_register(0x0607, 11, slave=1).isError(), "write TV7")
        c.equal(m.read_holding_registers(0x1064, 1, slave=1).registers, [1234], "D100 back")
        c.equal(m.read_holding_registers(0x9000, 2, slave=1).registers, [5, 6], "D4096 back")
        c.equal(m.read_coils(0x0800, 2, slave=1).bits[:2], [True, True], "M0-M1 back")
        c.equal(m.read_coils(0x0500, 4, slave=1).bits[:4], [False, True, False, True], "Y0-Y3 back")
        c.equal(m.read_holding_registers(0x0E0B, 1, slave=1).registers, [9], "CV11 back")
        c.equal(m.read_holding_registers(0x0ECA, 1, slave=1).registers, [0x12, 0x3456],
                "CV202 back")
        c.equal(m.read_holding_registers(0x0607, 1, slave=1).registers, [11], "TV7 back")
        c.equal(m.read_holding_registers(0x1064, 1, slave=2).registers, [0],
                "station 2 untouched")
        m.close()

        clients = [client(sim) for _ in range(8)]  # all connected before any starts
        errors = []
        start = threading.Barrier(len(clients))

        def work(i, m):
            start.wait(10)
            for k in range(40):
                value = i * 1000 + k
                if m.write_register(0x1000 + 200 + i, value, slave=1).isError():
                    errors.append(f"client {i}: write {k} refused")
                    return
                got = m.read_holding_registers(0x1000 + 200 + i, 1, slave=1)
                shared = m.read_holding_registers(0x1000, 1, slave=1)
                if got.isError() or got.registers != [value] or shared.registers != [0x1234]:
                    errors.append(f"client {i}: read {k} gave {got} / {shared}")
                    return

        threads = [threading.Thread(target=work, args=(i, m), daemon=True)
                   for i, m in enumerate(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for m in clients:
            m.close()
        c.check(not any(t.is_alive() for t in threads), "every client finished")
        c.equal(errors, [], "8 clients at once")

    # --live moves values over Modbus TCP as over the serial framings.
    with env.sim("--modbus-tcp", "0", "--live", "--live-interval", "20") as sim:
        m = client(sim)
        first = m.read_holding_registers(0x1001, 1, slave=1).registers
        time.sleep(0.3)
        c.check(m.read_holding_registers(0x1001, 1, slave=1).registers != first, "D1 climbs")
        m.close()


def case_modbus_tcp_pipelined(env, c):
    """Requests sent back to back, some split across segments, are answered in order with their
    transaction ids, also when delayed replies stand among them; a write is seen by the read
    behind it."""
    requests, expected = [], []
    for k in range(60):
        tid = 0xFF00 + k if k % 2 else k  # high transaction ids echoed as well
        if k % 3 == 0:
            requests.append(write_reg(tid, 1, 0x1000 + 300, k))
            expected.append(write_reg(tid, 1, 0x1000 + 300, k))
        else:
            last = k - k % 3  # the write before it
            requests.append(read_regs(tid, 1, 0x1000 + 300, 1))
            expected.append(mbap(tid, 1, struct.pack(">BBH", 3, 2, last)))
    stream = b"".join(requests)
    for args in ([], ["--fault", "delay=0.2", "--delay-ms", "150", "--seed", "5"]):
        with env.sim("--modbus-tcp", "0", *args) as sim:
            s = socket.create_connection(endpoint(sim))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # The first requests a few bytes at a time, so dvpsim sees them in pieces.
            for at in range(0, 63, 7):
                s.sendall(stream[at:at + 7])
                time.sleep(0.01)
            s.sendall(stream[63:])
            got = recv_frames(s, len(expected), timeout=30)
            s.close()
            label = " ".join(args) or "no faults"
            c.equal(len(got), len(expected), f"{label}: replies")
            bad = [i for i, (g, w) in enumerate(zip(got, expected)) if g != w]
            c.check(not bad, f"{label}: replies out of order or wrong from #{bad[:1]}: "
                             f"{[g.hex() for g in got[:bad[0] + 2]] if bad else ''}")


def case_modbus_tcp_headers(env, c):
    """A broken header closes that connection only; a station not served and a broadcast are
    not answered and leave the connection serving."""
    with env.sim("--modbus-tcp", "0", "--stations", "1,2") as sim:
        other = client(sim)
        broken = {
            "protocol id 1": mbap(1, 1, struct.pack(">BHH", 3, 0x1000, 1), protocol=1),
            "length 0": struct.pack(">HHH", 1, 0, 0),
            "length 255": struct.pack(">HHHB", 1, 0, 255, 1) + b"\x03" * 254,
            "length 7 for function 3": mbap(1, 1, struct.pack(">BHHB", 3, 0x1000, 1, 0)),
        }
        for what, frame in broken.items():
            s = socket.create_connection(endpoint(sim))
            s.sendall(read_regs(7, 1, 0x1000, 1) + frame + read_regs(8, 1, 0x1000, 1))
            got = recv_frames(s, 2, timeout=2)
            c.equal([g[:2] for g in got], [b"\x00\x07"], f"{what}: answered up to the header")
            c.check(closed_within(s, 3), f"{what}: connection closed")
            s.close()
            c.check(not other.read_holding_registers(0x1000, 1, slave=1).isError(),
                    f"{what}: the other client still served")
        # Lines come in on a reader thread of their own: waited for, not looked at once.
        c.check(wait_for(lambda: sum("closed client" in line
                                     and "malformed Modbus TCP header" in line
                                     for line in sim.stderr) == len(broken), timeout=10),
                f"each close said why: {''.join(sim.stderr)}")

        s = socket.create_connection(endpoint(sim))
        s.sendall(read_regs(1, 9, 0x1000, 1))  # station 9 is not served
        c.equal(recv_frames(s, 1, timeout=0.5), [], "station 9 silent")
        s.sendall(write_reg(2, 0, 0x1005, 55))  # broadcast
        c.equal(recv_frames(s, 1, timeout=0.5), [], "broadcast not answered")
        s.sendall(read_regs(3, 2, 0x1005, 1))
        c.equal(recv_frames(s, 1), [mbap(3, 2, struct.pack(">BBH", 3, 2, 55))],
                "the broadcast reached station 2, the connection serves on")
        s.close()
        other.close()


def case_modbus_tcp_faults(env, c):
    """The faults that change a Modbus TCP reply: drop (no answer, connection kept), lrc (a
    wrong transaction id), truncate (a PDU short of its byte count, framed)."""
    request = read_regs(0x1234, 1, 0x1000, 4)
    full = mbap(0x1234, 1, struct.pack(">BB", 3, 8) + b"\x00" * 8)
    for fault in ("drop", "lrc", "truncate"):
        with env.sim("--modbus-tcp", "0", "--fault", f"{fault}=1") as sim:
            s = socket.create_connection(endpoint(sim))
            s.sendall(request)
            got = recv_frames(s, 1, timeout=0.5 if fault == "drop" else 5)
            if fault == "drop":
                c.equal(got, [], "drop: no answer")
                s.sendall(request)
                c.equal(recv_frames(s, 1, timeout=0.5), [], "drop: still open, no answer")
            elif fault == "lrc":
                c.check(len(got) == 1 and got[0][:2] != full[:2] and got[0][2:] == full[2:],
                        f"lrc: a wrong transaction id: {[g.hex() for g in got]}")
            else:
                c.check(len(got) == 1 and len(got[0]) < len(full) and full.startswith(got[0][:4])
                        and full[6:].startswith(got[0][6:]),
                        f"truncate: framed, cut short: {[g.hex() for g in got]}")
            s.close()


def case_modbus_tcp_flood(env, c):
    """A Modbus TCP client that floods requests and never reads is held back, then dropped;
    another client is served all along."""
    with env.sim("--modbus-tcp", "0") as sim:
        latencies, stop = [], threading.Event()
        m = client(sim)

        def other():
            while not stop.is_set():
                t = time.monotonic()
                if m.read_holding_registers(0x1000, 1, slave=1).isError():
                    latencies.append(99.0)
                    return
                latencies.append(time.monotonic() - t)
                time.sleep(0.005)

        th = threading.Thread(target=other, daemon=True)
        th.start()
        flood = socket.socket()
        flood.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        flood.connect(endpoint(sim))
        flood.settimeout(2)
        try:
            flood.sendall(read_regs(1, 1, 0x1000, 1) * 1500000)  # 18 MB
            held_back = False
        except OSError:  # a timeout (no longer read) or the drop
            held_back = True
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline and not any("dropped client" in l for l in sim.stderr):
            time.sleep(0.1)
        flood.close()
        stop.set()
        th.join(15)
        m.close()
        c.check(held_back, "the flood was held back")
        c.check(any("dropped client" in l for l in sim.stderr),
                f"the flood was dropped: {''.join(sim.stderr)}")
        c.check(latencies and max(latencies) < 1.0,
                f"the other client waited at most {max(latencies or [0]) * 1000:.0f} ms")


def case_modbus_tcp_mbpoll(env, c):
    """Debian's mbpoll, a libmodbus client, reads and writes D, M and a 32-bit counter."""
    if not shutil.which("mbpoll"):
        print("mbpoll not installed (scripts/install-deps.sh): skipped")
        sys.exit(77)
    with env.sim("--modbus-tcp", "0", "--stations", "1,2", "--init", env.init_file(INIT)) as sim:
        host, port = endpoint(sim)

        def mbpoll(*args, write=()):
            p = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-0", "-1",
                                "-o", "2", *args, host, *[str(v) for v in write]],
                               capture_output=True, text=True, timeout=30)
            return p.returncode, p.stdout + p.stderr

        def values(out):
            return [l.split(":", 1)[1].strip() for l in out.splitlines()
                    if l.startswith("[") and "]:" in l]

        rc, out = mbpoll("-t", "4", "-r", "4096", "-c", "2")
        c.equal((rc, values(out)), (0, ["4660", "0"]), f"mbpoll reads D0-D1: {out}")
        rc, out = mbpoll("-t", "4", "-r", "4196", write=[1234])
        c.equal(rc, 0, f"mbpoll writes D100: {out}")
        rc, out = mbpoll("-t", "4", "-r", "4196")
        c.equal(values(out), ["1234"], f"D100 back: {out}")
        rc, out = mbpoll("-t", "0", "-r", "2049", write=[1])
        c.equal(rc, 0, f"mbpoll writes M1: {out}")
        rc, out = mbpoll("-t", "0", "-r", "2048", "-c", "2")
        c.equal(values(out), ["1", "1"], f"M0-M1 back: {out}")
        # A 32-bit counter takes two registers (high word first) at its one address. Its read
        # gives 4 bytes for one address, which libmodbus refuses: read back with pymodbus.
        rc, out = mbpoll("-t", "4:int", "-B", "-r", "3786", write=[70000])
        c.equal(rc, 0, f"mbpoll writes CV202: {out}")
        m = client(sim)
        c.equal(m.read_holding_registers(0x0ECA, 1, slave=1).registers, [1, 70000 - 65536],
                "CV202 back")
        m.close()


CASES = {
    "modbus_tcp_clients": case_modbus_tcp_clients,
    "modbus_tcp_pipelined": case_modbus_tcp_pipelined,
    "modbus_tcp_headers": case_modbus_tcp_headers,
    "modbus_tcp_faults": case_modbus_tcp_faults,
    "modbus_tcp_flood": case_modbus_tcp_flood,
    "modbus_tcp_mbpoll": case_modbus_tcp_mbpoll,
}

if __name__ == "__main__":
    run_cases(CASES)
