"""End-to-end cases of dvphost gateway: dvpsim as the PLC behind dvphost, and real Modbus TCP
clients in front of it (python3-pymodbus, Debian's mbpoll, the libmodbus client built in the
tests), each started by the case.

usage: gateway_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--client PATH]
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import threading
import time

from e2e_cases import EXIT_LINK, main as run_cases
from e2e_process import Peer, crc16, free_port, run, wait_for

from pymodbus.client import ModbusTcpClient

CLIENT = None  # the libmodbus client program, from --client

# dvpsim's values, and the gateway's Modbus address of each.
INIT = ["D100=1234", "D101=-5", "D102=7", "D103=0", "D4095=4095", "D4096=-4096", "M1535=1",
        "M1536=1", "X17=1", "Y7=1", "S3=1", "TV5=77", "CV10=9", "CV235=-100000", "D500=42"]
POLLED = ["D100:4", "D4095:2", "M1535:2", "X0:16", "Y0:8", "S0:8", "TV5", "CV10", "CV235"]


class Gateway(Peer):
    """dvphost gateway in front of a peer; its ready line names where it listens."""

    def __init__(self, env, peer, *args, options=()):
        self.env = env
        super().__init__([env.opts.dvphost, "--driver", env.opts.driver, *peer.link_args(),
                          *env.framing, *options, "gateway", "--listen", "127.0.0.1:0", *args],
                         "ready")
        self.host, port = self.ready[1].rsplit(":", 1)
        self.port = int(port)

    def client(self, timeout=5):
        c = ModbusTcpClient(self.host, port=self.port, timeout=timeout, retries=0)
        c.connect()
        return c

    def end(self):
        """Stops it with Ctrl-C; its exit code and stderr."""
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stop()
        return self.proc.returncode, "".join(self.stderr)


def registers(r):
    return None if r.isError() else list(r.registers)


def code(r):
    """The exception code of an answer, None when it is none."""
    return getattr(r, "exception_code", None) if r.isError() else None


def signed(v):
    return v - 65536 if v >= 32768 else v


class Raw:
    """A plain socket speaking MBAP, for what a library would not send."""

    def __init__(self, gw, timeout=5):
        self.s = socket.create_connection((gw.host, gw.port), timeout)
        self.s.settimeout(timeout)

    def send(self, data):
        self.s.sendall(data)

    def read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                break
            out += chunk
        return out

    def answer(self):
        head = self.read(7)
        if len(head) < 7:
            return None
        tid, proto, length, unit = struct.unpack(">HHHB", head)
        return tid, unit, self.read(length - 1)

    def closed(self, wait=5):
        """True once the gateway has closed the connection (within wait seconds)."""
        self.s.settimeout(wait)
        try:
            while True:
                if not self.s.recv(4096):
                    return True
        except (socket.timeout, TimeoutError):
            return False
        except OSError:
            return True

    def close(self):
        self.s.close()


def mbap(tid, unit, pdu, proto=0, length=None):
    return struct.pack(">HHHB", tid, proto, len(pdu) + 1 if length is None else length, unit) + pdu


def read_pdu(function, address, count):
    return struct.pack(">BHH", function, address, count)


def libmodbus(gw, *args):
    rc, out, err = run([CLIENT, gw.host, str(gw.port), *[str(a) for a in args]], 30)
    return out.strip()


def mbpoll(gw, *args, values=()):
    rc, out, err = run(["mbpoll", "-m", "tcp", "-p", str(gw.port), "-0", "-1", "-o", "5",
                        *[str(a) for a in args], gw.host, *[str(v) for v in values]], 30)
    return rc, out


def mbpoll_values(out):
    return [int(v) for v in re.findall(r"^\[\d+\]:\s+(-?\d+)", out, re.M)]


# --- cases ----------------------------------------------------------------------------------

def case_values(env, c, link):
    """Every area read through the gateway by three clients agrees with dvpsim; misses go to
    the line; 04 reads as 03; unit 0 and 255; writes refused without --allow-writes."""
    sim = env.sim(f"--{link}", *(["0"] if link == "tcp" else []), "--init", env.init_file(INIT))
    gw = Gateway(env, sim, *POLLED)
    try:
        cl = gw.client()
        time.sleep(0.5)
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 4, slave=1)),
                [1234, 65531, 7, 0], "D100:4")
        c.equal(registers(cl.read_holding_registers(0x1FFF, 1, slave=1)), [4095], "D4095")
        c.equal(registers(cl.read_holding_registers(0x9000, 1, slave=1)), [65536 - 4096], "D4096")
        c.equal(registers(cl.read_input_registers(0x1000 + 100, 1, slave=1)), [1234], "04 as 03")
        c.equal(registers(cl.read_holding_registers(0x0600 + 5, 1, slave=1)), [77], "TV5")
        c.equal(registers(cl.read_holding_registers(0x0E00 + 10, 1, slave=1)), [9], "CV10")
        # A 32-bit counter answers in 4 bytes, high word first, as the PLC does.
        c.equal(cl.read_coils(0x0800 + 1535, 1, slave=1).bits[0], True, "M1535")
        c.equal(cl.read_coils(0xB000, 2, slave=1).bits[:2], [True, False], "M1536:2")
        c.equal(cl.read_discrete_inputs(0x0400, 16, slave=1).bits[15], True, "X17")
        c.equal(cl.read_coils(0x0500, 8, slave=1).bits[7], True, "Y7")
        c.equal(cl.read_coils(0x0000, 4, slave=1).bits[:4], [False, False, False, True], "S0:4")
        # Not polled: a one-shot read.
        c.equal(registers(cl.read_holding_registers(0x1000 + 500, 1, slave=1)), [42], "D500 miss")
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 1, slave=255)), [1234],
                "unit 255 is --station")
        c.equal(code(cl.read_holding_registers(0x1000 + 100, 1, slave=0)), 0x0A, "unit 0")
        c.equal(code(cl.read_holding_registers(0x1000 + 100, 1, slave=2)), 0x0A,
                "unit 2 in single-station mode")
        c.equal(code(cl.write_register(0x1000 + 100, 1, slave=1)), 0x01, "write refused")
        cl.close()
        c.equal(libmodbus(gw, 1, "regs", 0x1000 + 100, 3), "ok 1234 65531 7", "libmodbus D100:3")
        c.equal(libmodbus(gw, 1, "inputs", 0x0400 + 15, 1), "ok 1", "libmodbus X17")
        c.equal(libmodbus(gw, 1, "regs", 0x0000, 1), "exception 2", "libmodbus hole")
        rc, out = mbpoll(gw, "-a", 1, "-t", "4", "-r", 0x1000 + 100, "-c", 2)
        c.equal(mbpoll_values(out), [1234, 65531], f"mbpoll D100:2 ({rc}): {out}")
        rc, out = mbpoll(gw, "-a", 1, "-t", "3", "-r", 0x1000 + 500)
        c.equal(mbpoll_values(out), [42], f"mbpoll 04 D500 ({rc}): {out}")
    finally:
        rc, err = gw.end()
        sim.stop()
    c.equal(rc, 130, f"gateway exit on Ctrl-C: {err}")


def case_writes(env, c):
    """Writes of every function through three clients land in dvpsim; two clients writing one
    register are both answered and the one answered last stays."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "D100:4", "M1536:8")
    try:
        cl = gw.client()
        c.check(not cl.write_register(0x1000 + 100, 4321, slave=1).isError(), "06 D100")
        c.equal(code(cl.write_registers(0x1000 + 4094, [11, 12, 13], slave=1)), 0x02,
                "16 across the D seam's hole")
        c.check(not cl.write_registers(0x9000, [21, 22], slave=1).isError(), "16 D4096:2")
        c.check(not cl.write_coil(0xB000 + 1, True, slave=1).isError(), "05 M1537")
        c.check(not cl.write_coils(0x0500, [True, False, True], slave=1).isError(), "15 Y0:3")
        c.check(not cl.write_registers(0x0EC8 + 1, [0xFFFE, 0x7960, 0, 1], slave=1).isError(),
                "16 CV201:2")
        c.equal(code(cl.write_coil(0x0400, True, slave=1)), 0x02, "X is not written")
        # Read back through the gateway: D100 is polled, D4096 is not.
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1)), [4321],
                "D100 after the write")
        c.equal(registers(cl.read_holding_registers(0x9000, 2, slave=1)), [21, 22], "D4096:2")
        cl.close()
        c.equal(libmodbus(gw, 1, "write-regs", 0x1000 + 200, "5,6"), "ok", "libmodbus 16")
        c.equal(libmodbus(gw, 1, "write-coils", 0x0800 + 10, "1"), "ok", "libmodbus 05")
        rc, out = mbpoll(gw, "-a", 1, "-t", "4", "-r", 0x1000 + 300, values=[777])
        c.equal(rc, 0, f"mbpoll write: {out}")

        # Two clients on one register: each write answered, the last answered stays.
        answered = []
        lock = threading.Lock()

        def writer(value):
            w = gw.client()
            for i in range(20):
                ok = not w.write_register(0x1000 + 102, value + i, slave=1).isError()
                with lock:
                    answered.append((ok, value + i))
            w.close()

        threads = [threading.Thread(target=writer, args=(v,)) for v in (1000, 2000)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        c.equal(len(answered), 40, "writes answered")
        c.check(all(ok for ok, v in answered), f"writes confirmed: {answered}")
        time.sleep(0.5)
        cl = gw.client()
        c.equal(registers(cl.read_holding_registers(0x1000 + 102, 1, slave=1)),
                [answered[-1][1]], "the last answered write stays")
        cl.close()
    finally:
        rc, err = gw.end()
    rc, out, err = env.host(sim, "--format", "csv", "read", "D100", "D4096:2", "M1537", "Y0:3",
                            "CV201:2", "D200:2", "M10", "D300", "D102", "X0")
    sim.stop()
    got = [line.split(",")[-2] for line in out.splitlines()[1:] if line]
    c.equal(got, ["4321", "21", "22", "1", "1", "0", "1", "-100000", "1", "5", "6", "1",
                  "777", str(answered[-1][1]), "0"], f"dvpsim holds the writes: {out}{err}")


def case_clients(env, c):
    """50 clients at once reading the same polled tags all get dvpsim's values."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, *POLLED)
    bad = []
    try:
        time.sleep(0.5)

        def reader(n):
            cl = gw.client()
            for i in range(40):
                r = cl.read_holding_registers(0x1000 + 100, 4, slave=1)
                if registers(r) != [1234, 65531, 7, 0]:
                    bad.append((n, i, str(r)))
            cl.close()

        threads = [threading.Thread(target=reader, args=(n,)) for n in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        c.equal(bad[:3], [], "answers to 2000 reads of 50 clients")
    finally:
        gw.end()
        sim.stop()


def case_dead_station(env, c):
    """A station that does not answer: 0x0B within the line's timeout, then at once once the
    poll has taken it offline; the live station goes on."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "D100@1", "D100@2", options=["--multi-station", "--timeout", "200",
                                                         "--retries", "1"])
    try:
        cl = gw.client(timeout=10)
        t0 = time.monotonic()
        r = cl.read_holding_registers(0x1000 + 7, 1, slave=3)
        took = time.monotonic() - t0
        c.equal(code(r), 0x0B, "unit 3 (no such station)")
        c.check(took < 5, f"answered within the line's bound: {took:.2f} s")
        time.sleep(1.5)  # station 2 is offline by now
        t0 = time.monotonic()
        r = cl.read_holding_registers(0x1000 + 200, 1, slave=2)
        took = time.monotonic() - t0
        c.equal(code(r), 0x0B, "unit 2 offline")
        c.check(took < 0.3, f"at once: {took:.2f} s")
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1)), [1234],
                "station 1 goes on")
        cl.close()
    finally:
        gw.end()
        sim.stop()


def case_link_lost(env, c):
    """With --exit-on-lost-line: the line goes away: misses and writes get 0x0B, reads of the
    copy go on while their values are younger than --max-age; then the gateway ends with exit 4."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "--max-age", "3000", "--exit-on-lost-line", "D100:4")
    try:
        cl = gw.client()
        time.sleep(0.5)
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1)), [1234], "before")
        sim.stop()
        time.sleep(0.5)
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1)), [1234],
                "cached read after the loss")
        c.equal(code(cl.read_holding_registers(0x1000 + 500, 1, slave=1)), 0x0B, "miss")
        c.equal(code(cl.write_register(0x1000 + 100, 1, slave=1)), 0x0B, "write")
        time.sleep(2.7)
        c.equal(code(cl.read_holding_registers(0x1000 + 100, 1, slave=1)), 0x0B, "aged out")
        cl.close()
        gw.proc.wait(15)
    except subprocess.TimeoutExpired:
        c.check(False, "the gateway did not end after the loss")
    finally:
        rc, err = gw.end()
    c.equal(rc, EXIT_LINK, f"exit after the line was lost: {err}")
    c.check(re.search(r"^dvphost: link .* lost: .*0x0B to the rest", err, re.M) is not None,
            f"said on stderr: {err}")


def case_reconnect(env, c):
    """The line goes away and comes back (dvpsim over TCP stopped and started again on its
    port): the gateway opens it again in place, saying so; clients keep their connections, and
    one that connects meanwhile is served; values read after the return are the PLC's new ones,
    not the copy from before the loss. Ctrl-C during a second loss ends it at once."""
    port = free_port()
    sim = env.sim("--tcp", str(port), "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "D100:4")
    stderr = lambda: "".join(gw.stderr)
    d100 = lambda cl: registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1))
    try:
        cl = gw.client()
        c.check(wait_for(lambda: d100(cl) == [1234]), "D100 before the loss")
        sim.stop()
        c.check(wait_for(lambda: "dvphost: line lost;" in stderr()), f"loss said: {stderr()}")
        c.equal(d100(cl), [1234], "young value of the copy while the line is away")
        c.equal(code(cl.read_holding_registers(0x1000 + 500, 1, slave=1)), 0x0B, "miss while away")
        c.equal(code(cl.write_register(0x1000 + 101, 9, slave=1)), 0x0B, "write while away")
        late = gw.client()
        c.check(wait_for(lambda: "dvphost: reopening: cannot connect" in stderr()),
                f"a failed try said: {stderr()}")
        sim = env.sim("--tcp", str(port), "--init", env.init_file(["D100=4321", "D500=43"]))
        c.check(wait_for(lambda: d100(cl) == [4321]), f"D100 from the PLC after the return: "
                f"{d100(cl)} {stderr()}")
        c.equal(registers(late.read_holding_registers(0x1000 + 500, 1, slave=1)), [43],
                "miss after the return, on a connection made while the line was away")
        c.equal(code(cl.write_register(0x1000 + 101, 9, slave=1)), None, "write after the return")
        rc, out, err = env.host(sim, "--format", "csv", "read", "D101")
        c.check(out.strip().endswith(",D101,9,ok"), f"the write in the PLC: {out} {err}")
        c.check(re.search(r"^dvphost: link .* open again after [0-9.]+ s \(\d+ tries\)$",
                          stderr(), re.M) and "dvphost: line back; polling again" in stderr(),
                f"return said: {stderr()}")
        cl.close()
        late.close()
        sim.stop()
        c.check(wait_for(lambda: stderr().count("dvphost: line lost;") == 2),
                f"second loss said: {stderr()}")
    finally:
        rc, err = gw.end()
        sim.stop()
    c.equal(rc, 130, f"Ctrl-C while the line is away: {err}")


def case_loss_write(env, c):
    """A write the gateway took as the line went away (dvpsim turning each request round slowly,
    so that the write waits behind the exchange under way, then stopped): its client is
    answered 0x0B while the line is away, and once it is back (dvpsim started again on its
    port, its D101 as before) the PLC holds what the client was told: the write failed, and it
    does not arrive late."""
    port = free_port()
    sim = env.sim("--tcp", str(port), "--turnaround", "400", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "D100:4", options=("--timeout", "800"))
    stderr = lambda: "".join(gw.stderr)
    d100 = lambda cl: registers(cl.read_holding_registers(0x1000 + 100, 1, slave=1))
    try:
        cl = gw.client(timeout=60)
        c.check(wait_for(lambda: d100(cl) == [1234]), "D100 before the loss")
        writer = gw.client(timeout=60)
        answers = []
        t = threading.Thread(
            target=lambda: answers.append(writer.write_register(0x1000 + 101, 9, slave=1)))
        t.start()
        # The write is queued behind the cyclic read under way, or on the wire itself.
        time.sleep(0.2)
        sim.stop()
        t.join(90)
        c.check(answers and "dvphost: line back" not in stderr(),
                f"answered while the line is away: {answers} {stderr()}")
        # dvpsim turns a request round in 400 ms: nothing confirmed the write before it stopped.
        told = code(answers[0]) if answers else "none"
        c.equal(told, 0x0B, "the write's answer")
        sim = env.sim("--tcp", str(port), "--init", env.init_file(["D100=4321", "D101=-5"]))
        c.check(wait_for(lambda: d100(cl) == [4321], 60), f"polling after the return: {stderr()}")
        rc, out, err = env.host(sim, "--format", "csv", "read", "D101")
        c.check(out.strip().endswith(",D101,-5,ok"),
                f"the PLC after the return holds what the client was told ({told}): {out} {err}")
        cl.close()
        writer.close()
    finally:
        rc, err = gw.end()
        sim.stop()
    c.equal(rc, 130, f"gateway still running at the end: {err}")


class RtuMaster:
    """The master's end of a pseudo-terminal whose other end the gateway serves as an RTU
    slave."""

    def __init__(self):
        import tty
        self.fd, self.slave_fd = os.openpty()
        tty.setraw(self.fd)
        self.device = os.ttyname(self.slave_fd)

    def ask(self, message, corrupt=False, wait=2.0):
        """Sends message with its CRC; the whole answer (CRC checked and cut off), or None when
        the slave stays silent."""
        import select
        frame = bytearray(message + crc16(message))
        if corrupt:
            frame[-1] ^= 0xFF
        os.write(self.fd, bytes(frame))
        got = b""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            # An answer is over once the line stays quiet a while after it.
            ready, _, _ = select.select([self.fd], [], [], 0.2 if got else 0.05)
            if ready:
                got += os.read(self.fd, 512)
            elif got:
                break
        if not got:
            return None
        return got[:-2] if crc16(got[:-2]) == got[-2:] else b"bad crc " + got

    def close(self):
        os.close(self.fd)
        os.close(self.slave_fd)


def case_rtu_slave(env, c):
    """--listen-rtu: a Modbus RTU master on a pseudo-terminal reads the copy and writes through
    the same path as the Modbus TCP clients; other units, broadcasts and bad CRCs get silence."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    master = RtuMaster()
    gw = Gateway(env, sim, "--allow-writes", "--listen-rtu", f"{master.device}:19200:8N1",
                 *POLLED)
    try:
        c.check(wait_for(lambda: "ready modbus-rtu" in "".join(gw.stdout)), "RTU ready line")
        time.sleep(0.5)
        read_d100 = bytes.fromhex("0103") + struct.pack(">HH", 0x1000 + 100, 2)
        c.equal(master.ask(read_d100), bytes.fromhex("010304") + struct.pack(">hh", 1234, -5),
                "D100:2 over RTU")
        c.equal(master.ask(bytes.fromhex("0102") + struct.pack(">HH", 0x0400 + 15, 2)),
                bytes.fromhex("01020101"), "X17:2 over RTU (02)")
        c.equal(master.ask(bytes.fromhex("0103") + struct.pack(">HH", 0x1000 + 500, 1)),
                bytes.fromhex("010302002A"), "a miss over RTU (D500)")
        c.equal(master.ask(bytes.fromhex("0103") + struct.pack(">HH", 0x2000, 1)),
                bytes.fromhex("018302"), "an address outside the map: exception 02")
        write = bytes.fromhex("0106") + struct.pack(">HH", 0x1000 + 102, 99)
        c.equal(master.ask(write), write, "write D102=99 echoed over RTU")
        cl = gw.client()
        c.equal(registers(cl.read_holding_registers(0x1000 + 102, 1, slave=1)), [99],
                "the RTU write as a Modbus TCP client reads it")
        cl.close()
        for message, corrupt, what in (
                (bytes.fromhex("0203") + struct.pack(">HH", 0x1000 + 100, 1), False,
                 "another unit (single-station mode)"),
                (bytes.fromhex("0006") + struct.pack(">HH", 0x1000 + 102, 1), False, "broadcast"),
                (read_d100, True, "bad CRC")):
            c.equal(master.ask(message, corrupt, wait=0.6), None, f"silence to {what}")
        c.equal(master.ask(read_d100), bytes.fromhex("010304") + struct.pack(">hh", 1234, -5),
                "answers again after the silences")
    finally:
        rc, err = gw.end()
        master.close()
        sim.stop()
    c.equal(rc, 130, f"gateway ended by Ctrl-C: {err}")


class RtuTcp(Raw):
    """A plain socket speaking RTU frames to the gateway's --listen-rtu ADDRESS:PORT."""

    def __init__(self, host, port, timeout=5):
        self.s = socket.create_connection((host, port), timeout)
        self.s.settimeout(timeout)

    def frames(self, count, wait=2.0):
        """count answers (CRC checked and cut off; 'bad crc' marks one that fails), each framed
        by its function's length; fewer when the gateway is silent for wait seconds."""
        self.s.settimeout(wait)
        out, got = [], b""
        try:
            while len(out) < count:
                while len(got) >= 3:
                    n = 5 if got[1] & 0x80 else (8 if got[1] in (5, 6, 15, 16) else 5 + got[2])
                    if len(got) < n:
                        break
                    frame, got = got[:n], got[n:]
                    out.append(frame[:-2] if crc16(frame[:-2]) == frame[-2:] else b"bad crc")
                if len(out) >= count:
                    break
                chunk = self.s.recv(512)
                if not chunk:
                    break
                got += chunk
        except (socket.timeout, TimeoutError):
            pass
        return out

    def ask(self, message, corrupt=False, wait=2.0):
        frame = bytearray(message + crc16(message))
        if corrupt:
            frame[-1] ^= 0xFF
        self.send(bytes(frame))
        got = self.frames(1, wait)
        return got[0] if got else None


def rtu_tcp_client(host, port, timeout=5):
    from pymodbus.transaction import ModbusRtuFramer
    cl = ModbusTcpClient(host, port=port, framer=ModbusRtuFramer, timeout=timeout, retries=0)
    cl.connect()
    return cl


def case_rtu_tcp(env, c):
    """--listen-rtu ADDRESS:PORT: RTU frames over TCP (pymodbus's RTU framer on a TCP client,
    and a plain socket) read the copy and write through the same path as the Modbus TCP
    clients; several clients at once, each in order; other units, broadcasts and bad CRCs get
    silence; a client that sends only garbage is closed, the others go on."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "--listen-rtu", "0", *POLLED)
    try:
        line = wait_for(lambda: re.search(r"ready modbus-rtu-tcp (\S+):(\d+)", "".join(gw.stdout)))
        c.check(line and line.group(1) == "127.0.0.1", f"RTU over TCP ready line: {gw.stdout}")
        host, port = line.group(1), int(line.group(2))
        time.sleep(0.5)
        cl = rtu_tcp_client(host, port)
        c.equal(registers(cl.read_holding_registers(0x1000 + 100, 4, slave=1)),
                [1234, 65531, 7, 0], "pymodbus RTU over TCP: D100:4")
        c.equal(cl.read_coils(0x0800 + 1535, 1, slave=1).bits[0], True, "M1535")
        c.equal(cl.read_discrete_inputs(0x0400, 16, slave=1).bits[15], True, "X17")
        c.equal(registers(cl.read_holding_registers(0x1000 + 500, 1, slave=1)), [42], "D500 miss")
        c.equal(code(cl.read_holding_registers(0x0000, 1, slave=1)), 0x02, "a hole: exception 02")
        c.check(not cl.write_register(0x1000 + 102, 99, slave=1).isError(), "write D102=99")
        tcp = gw.client()
        c.equal(registers(tcp.read_holding_registers(0x1000 + 102, 1, slave=1)), [99],
                "the RTU over TCP write as a Modbus TCP client reads it")
        cl.close()

        raw = RtuTcp(host, port)
        read_d100 = bytes.fromhex("0103") + struct.pack(">HH", 0x1000 + 100, 2)
        d100 = bytes.fromhex("010304") + struct.pack(">hh", 1234, -5)
        for message, corrupt, what in (
                (bytes.fromhex("0203") + struct.pack(">HH", 0x1000 + 100, 1), False,
                 "another unit (single-station mode)"),
                (bytes.fromhex("0006") + struct.pack(">HH", 0x1000 + 102, 1), False, "broadcast"),
                (read_d100, True, "bad CRC")):
            c.equal(raw.ask(message, corrupt, wait=0.6), None, f"silence to {what}")
        c.equal(raw.ask(read_d100), d100, "answers again after the silences")
        # A 32-bit counter in 4 bytes (pymodbus's RTU framer expects 2 bytes per register).
        c.equal(raw.ask(bytes.fromhex("0103") + struct.pack(">HH", 0x0EC8 + 35, 1)),
                bytes.fromhex("010304FFFE7960"), "CV235")
        # Pipelined, and one request cut in two sends: answered in order.
        x17 = bytes.fromhex("0102") + struct.pack(">HH", 0x0400 + 15, 1)
        raw.send(read_d100 + crc16(read_d100) + x17 + crc16(x17) + read_d100[:3])
        time.sleep(0.2)
        raw.send(read_d100[3:] + crc16(read_d100))
        c.equal(raw.frames(3), [d100, bytes.fromhex("01020101"), d100], "pipelined and split")

        bad = []

        def reader(n):
            other = rtu_tcp_client(host, port)
            for i in range(30):
                r = other.read_holding_registers(0x1000 + 100 + n % 2, 1, slave=1)
                if registers(r) != [[1234], [65531]][n % 2]:
                    bad.append((n, i, str(r)))
            other.close()

        threads = [threading.Thread(target=reader, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        c.equal(bad[:3], [], "8 RTU over TCP clients at once, 30 reads each")

        flood = RtuTcp(host, port)
        try:
            flood.send(bytes(range(256)) * 64)
        except OSError:
            pass
        c.check(flood.closed(), "a client sending garbage is closed")
        flood.close()
        c.equal(raw.ask(read_d100), d100, "another RTU over TCP client goes on")
        c.equal(registers(tcp.read_holding_registers(0x1000 + 100, 1, slave=1)), [1234],
                "and a Modbus TCP client")
        raw.close()
        tcp.close()
    finally:
        rc, err = gw.end()
        sim.stop()
    c.equal(rc, 130, f"gateway ended by Ctrl-C: {err}")
    for value, what in (("nonsense", "neither a serial port"),
                        ("ttyNONE9:19200", "neither a serial port"),
                        ("127.0.0.1:99999", "neither a serial port"),
                        ("/dev/null:19200:7E1", "expected DEVICE")):
        rc, _, err = run([env.opts.dvphost, "--driver", env.opts.driver, "--tcp", "127.0.0.1:1",
                          "gateway", "--listen-rtu", value, "D0"], 30)
        c.check(rc == 2 and f"--listen-rtu {value}: {what}" in err, f"{value} refused: {err}")


def case_bad_requests(env, c):
    """What a careless or hostile client sends: the server's exception codes, malformed headers
    closing only their own connection, pipelined and split requests answered in order, a silent
    client closed after --idle-timeout, one that never reads dropped, the client bound."""
    sim = env.sim("--tcp", "0", "--init", env.init_file(INIT))
    gw = Gateway(env, sim, "--allow-writes", "--idle-timeout", "1", "--max-clients", "6",
                 "D100:4")
    try:
        time.sleep(0.5)
        raw = Raw(gw)

        def watched(what):
            w = gw.client()
            c.equal(registers(w.read_holding_registers(0x1064, 1, slave=1)), [1234], what)
            w.close()

        for pdu, want in [(bytes([0x07]), b"\x87\x01"), (bytes([0x2B, 0x0E, 1, 0]), b"\xab\x01"),
                          (read_pdu(3, 0x0700, 1), b"\x83\x02"),
                          (read_pdu(3, 0x1000, 126), b"\x83\x03"),
                          (read_pdu(1, 0x0400, 1), b"\x81\x02"),
                          (struct.pack(">BHH", 5, 0x0500, 0x1234), b"\x85\x03"),
                          (struct.pack(">BHH", 5, 0x0400, 0xFF00), b"\x85\x02")]:
            raw.send(mbap(9, 1, pdu))
            c.equal(raw.answer(), (9, 1, want), f"answer to {pdu.hex()}")
        raw.send(mbap(10, 0, read_pdu(3, 0x1064, 1)))
        c.equal(raw.answer(), (10, 0, b"\x83\x0a"), "unit 0")
        # Pipelined, and split in odd places: answered in order, ids echoed.
        burst = b"".join(mbap(100 + i, 1, read_pdu(3, 0x1064, 1)) for i in range(10))
        burst += mbap(200, 1, read_pdu(3, 0x1000 + 500, 1))  # a miss in the middle
        burst += mbap(201, 1, read_pdu(3, 0x1064, 2))
        for i in range(0, len(burst), 5):
            raw.send(burst[i:i + 5])
            time.sleep(0.001)
        got = [raw.answer() for _ in range(12)]
        c.equal([a[0] for a in got if a], list(range(100, 110)) + [200, 201], "order")
        c.equal(got[10][2] if got[10] else None, b"\x03\x02\x00\x2a", "the miss's answer")
        raw.close()
        # Malformed headers close their own connection only.
        for what, frame in [("protocol 1", mbap(1, 1, read_pdu(3, 0x1064, 1), proto=1)),
                            ("length 300", mbap(1, 1, read_pdu(3, 0x1064, 1), length=300)),
                            ("length not the function's", mbap(1, 1, read_pdu(3, 0x1064, 1)
                                                              + b"\x00"))]:
            bad = Raw(gw)
            bad.send(frame)
            c.check(bad.closed(), f"{what}: closed")
            bad.close()
        watched("another client meanwhile")
        # A client that connects and sends nothing is closed after --idle-timeout.
        silent = Raw(gw)
        t0 = time.monotonic()
        c.check(silent.closed(wait=5), "silent client closed")
        c.check(time.monotonic() - t0 >= 0.9, "not before the idle timeout")
        silent.close()
        # One that sends and never reads its answers is dropped; the others go on.
        flood = socket.create_connection((gw.host, gw.port))
        flood.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        frame = mbap(1, 1, read_pdu(3, 0x1064, 4))
        dropped = False
        t0 = time.monotonic()
        try:
            while time.monotonic() - t0 < 20:
                flood.sendall(frame * 500)
                watched("served beside the flood")
        except OSError:
            dropped = True
        c.check(dropped, "the client that never reads is dropped")
        flood.close()
        # The client bound: past it a connection is closed at once.
        held = [Raw(gw) for _ in range(5)]
        extra = Raw(gw)
        c.check(extra.closed(wait=3), "a client past --max-clients closed")
        for h in held + [extra]:
            h.close()
    finally:
        rc, err = gw.end()
        sim.stop()
    c.equal(rc, 130, f"gateway still running at the end: {err}")


CASES = {
    "gateway_values_pty": lambda e, c: case_values(e, c, "pty"),
    "gateway_values_tcp": lambda e, c: case_values(e, c, "tcp"),
    "gateway_values_rtu": lambda e, c: case_values(e.rtu(), c, "tcp"),
    "gateway_writes": case_writes,
    "gateway_writes_rtu": lambda e, c: case_writes(e.rtu(), c),
    "gateway_clients": case_clients,
    "gateway_dead_station": case_dead_station,
    "gateway_link_lost": case_link_lost,
    "gateway_reconnect": case_reconnect,
    "gateway_loss_write": case_loss_write,
    "gateway_rtu_slave": case_rtu_slave,
    "gateway_rtu_tcp": case_rtu_tcp,
    "gateway_bad_requests": case_bad_requests,
}

if __name__ == "__main__":
    import sys
    if "--client" in sys.argv:
        at = sys.argv.index("--client")
        CLIENT = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    run_cases(CASES)
