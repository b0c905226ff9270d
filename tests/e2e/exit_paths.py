"""Every way a dvphost command that runs the request loop can end, repeated: end of work,
Ctrl-C, SIGTERM, the link lost (dvpsim killed), the output closed (| head). Each run must end
with its exit code and without a sanitizer report (under the ASan build: no leak, no error).

usage: exit_paths.py CASE --dvphost PATH --dvpsim PATH --driver PATH --preload LIB
CASE is the command: read, write, poll, serve or scan. LIB (late_thread_end) makes every
thread end late and Qt's exit clean-up wait, so that a thread left running at exit is caught
on every run rather than once in a thousand on a loaded machine.
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

from e2e_cases import EXIT_LINK, EXIT_OK, Checks
from e2e_process import Peer

EXIT_INTERRUPTED = 130
REPEATS = 3
RUN_TIMEOUT_S = 30

# Per command: its arguments when it ends by itself (None: it does not), when it is cut short
# (a slow reply keeps it under way), and whether closing its output ends it.
COMMANDS = {
    "read": (["read", "D0:4", "M0:8"], ["read", "D0:4", "D100:4", "D200:4"], True),
    "write": (["write", "D0=1", "M0=1"], ["write", "D0=1", "D1=2", "D2=3"], True),
    "poll": (["--format", "csv", "--cycles", "2", "poll", "D0:4"],
             ["--format", "csv", "poll", "D0:4"], True),
    "serve": (None, ["--http", "127.0.0.1:0", "serve", "D0:4"], False),
    "scan": (["scan", "1-3"], ["scan", "1-40"], False),
}


def host_env():
    env = dict(os.environ)
    # The preloaded library comes before the ASan runtime: allowed here on purpose.
    asan = env.get("ASAN_OPTIONS", "abort_on_error=1")
    env["ASAN_OPTIONS"] = asan + ":detect_leaks=1:verify_asan_link_order=0"
    return env


class Run:
    """One dvphost run; its output is read as it comes so that the test can act on it."""

    def __init__(self, opts, sim, args, env, close_after=None):
        self.proc = subprocess.Popen(
            [opts.dvphost, "--driver", opts.driver, *sim.link_args(), *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
            errors="replace")
        self.err = []
        self.out = []
        self.sent = threading.Event()  # a frame went out: the loop runs, a reply is awaited
        self.row = threading.Event()   # poll printed its first cycle (after its header)
        self.pumps = [threading.Thread(target=self._read_err, daemon=True),
                      threading.Thread(target=self._read_out, args=(close_after,), daemon=True)]
        for t in self.pumps:
            t.start()

    def _read_err(self):
        for line in self.proc.stderr:
            self.err.append(line)
            if " > " in line:
                self.sent.set()

    def _read_out(self, close_after):
        # close_after lines read, the reader goes away, as head does.
        if close_after != 0:
            for line in self.proc.stdout:
                self.out.append(line)
                if len(self.out) >= 2:
                    self.row.set()
                if close_after is not None and len(self.out) >= close_after:
                    break
        if close_after is not None:
            self.proc.stdout.close()

    def finish(self):
        try:
            self.proc.wait(RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            self.err.append("(killed: did not end within %d s)\n" % RUN_TIMEOUT_S)
        for t in self.pumps:
            t.join(5)
        return self.proc.returncode, "".join(self.err)


def check_run(c, what, rc, want, err):
    tail = err[-1500:]
    c.equal(rc, want, f"{what}: exit code; stderr ends: {tail}")
    c.check("Sanitizer" not in err, f"{what}: a sanitizer report: {tail}")


def run_case(opts, c):
    ends, under_way, head_ends = COMMANDS[opts.case]
    env = host_env()
    env["LD_PRELOAD"] = opts.preload
    fast = ["--tcp", "0"]
    # Every reply 1 s late, within a 3 s timeout: a command stays under way for a while.
    slow = ["--tcp", "0", "--fault", "delay=1", "--delay-ms", "1000"]
    # A scan traces nothing: its probes are under way a moment after it starts.
    trace = [] if opts.case == "scan" else ["--trace"]
    slow_args = ["--timeout", "3000", "--retries", "0", *trace, *under_way]

    def under_way_run(sim, what):
        run = Run(opts, sim, slow_args, env)
        if opts.case == "scan":
            time.sleep(1.0)
            return run
        # poll: into the reply wait of a later cycle, after one was reported.
        started = run.row if opts.case == "poll" else run.sent
        c.check(started.wait(RUN_TIMEOUT_S), f"{what}: nothing under way")
        time.sleep(0.2)
        return run

    for i in range(REPEATS):
        with Peer([opts.dvpsim, *fast], "ready") as sim:
            if ends:
                rc, err = Run(opts, sim, ends, env).finish()
                check_run(c, f"#{i} end of work", rc, EXIT_OK, err)
            if head_ends:
                # read and write find their output closed; poll after its first cycle.
                poll = opts.case == "poll"
                run = Run(opts, sim, under_way if poll else ends, env, 2 if poll else 0)
                rc, err = run.finish()
                check_run(c, f"#{i} output closed", rc, EXIT_OK, err)
        with Peer([opts.dvpsim, *slow], "ready") as sim:
            for name, sig in (("Ctrl-C", signal.SIGINT), ("SIGTERM", signal.SIGTERM)):
                run = under_way_run(sim, f"#{i} {name}")
                run.proc.send_signal(sig)
                rc, err = run.finish()
                check_run(c, f"#{i} {name}", rc, EXIT_INTERRUPTED, err)
        if opts.case == "scan":
            continue
        sim = Peer([opts.dvpsim, *slow], "ready")
        run = under_way_run(sim, f"#{i} link lost")
        os.kill(sim.proc.pid, signal.SIGKILL)
        rc, err = run.finish()
        sim.stop()
        check_run(c, f"#{i} link lost", rc, EXIT_LINK, err)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(COMMANDS))
    ap.add_argument("--dvphost", required=True)
    ap.add_argument("--dvpsim", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--preload", required=True)
    opts = ap.parse_args()
    c = Checks(f"exit_paths_{opts.case}")
    try:
        run_case(opts, c)
    except Exception as exc:  # a peer that never got ready
        c.check(False, f"{type(exc).__name__}: {exc}")
    sys.exit(c.finish())


if __name__ == "__main__":
    main()
