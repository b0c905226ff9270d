"""Processes of an end-to-end test: a peer that prints a ready line, and dvphost runs.

Every process is started by the test itself, waited for by its ready line (with a timeout)
and stopped by its own pid. Also what the tests and benchmarks that talk to these peers share:
a free port to start one on, and the CRC of an RTU frame.
"""
import os
import queue
import signal
import socket
import struct
import subprocess
import threading
import time


def wait_for(what, timeout=20.0, step=0.1):
    """what() until it is true, up to timeout seconds; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        got = what()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(step)


def free_port():
    """A loopback port nothing listens on now (for a peer that must come back on the same one)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def crc16(data):
    """The Modbus RTU CRC of data, as it follows the frame (low byte first)."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


class Peer:
    """A long-running peer (dvpsim or the pymodbus slave) that announces itself on stdout."""

    def __init__(self, args, ready_word, timeout=15.0):
        self.args = args
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        self.stdout = []
        self.stderr = []
        self.readers = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.stdout, True),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr, False),
                             daemon=True),
        ]
        for reader in self.readers:
            reader.start()
        self.ready = self._wait_ready(ready_word, timeout)

    def _pump(self, stream, sink, announce):
        for line in stream:
            sink.append(line)
            if announce:
                self.lines.put(line)
        if announce:
            self.lines.put(None)

    def _wait_ready(self, ready_word, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                raise RuntimeError(f"{self.args[0]}: no ready line within {timeout} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                self.stop()
                raise RuntimeError(f"{self.args[0]} ended before its ready line: "
                                   f"{''.join(self.stderr)}")
            words = line.split()
            # "<name> ready <kind> <where>"
            if len(words) >= 4 and words[1] == ready_word:
                return words[2], words[3]

    def link_args(self):
        kind, where = self.ready
        if kind == "modbus-tcp":
            return ["--modbus-tcp", where]
        return ["--port", where] if kind == "pty" else ["--tcp", where]

    def stop(self, timeout=10.0):
        """Stops the peer by its pid; returns its exit code and its whole stdout."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        # Let the readers drain what the peer printed last (they end at its end of output).
        deadline = time.monotonic() + 2
        for reader in self.readers:
            reader.join(max(0.0, deadline - time.monotonic()))
        return self.proc.returncode, "".join(self.stdout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def interrupt(proc, timeout=20.0):
    """Sends Ctrl-C to a process of the test and collects the rest of its output."""
    proc.send_signal(signal.SIGINT)
    try:
        return proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        return proc.communicate()


def run(args, timeout=90.0):
    """Runs a command to its end; returns (exit code, stdout, stderr)."""
    p = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr
