#!/usr/bin/env python3
"""What a new user meets in the first hour: the closing summary, the words of option and range
errors. Every refused command line exits 2 with one line and leaves the PLC as it was."""
import os
import re
import subprocess
import time

from e2e_cases import EXIT_NO_ANSWER, EXIT_OK, EXIT_USAGE, EXIT_WRITE
from e2e_cases import main as run_cases
from e2e_process import interrupt

TAGS = "name,address,type,scale,offset,unit\nPump1.Speed,D200,u16,0.1,,rpm\n"


def case_first_summary(env, c):
    """One read is one transaction, in the singular; -q leaves stderr to errors; a TCP link
    without --baud has no bus utilisation, with --baud it has."""
    with env.sim("--tcp", "0") as sim:
        rc, out, err = env.host(sim, "read", "D0")
        c.equal(rc, EXIT_OK, f"read ({err.strip()})")
        c.check("summary: 1 transaction, 1 good reply, 0 retries, 0 given up" in err,
                f"singulars in the summary: {err}")
        c.check("station 1: 1 transaction, 1 good reply," in err, f"singulars per station: {err}")
        c.check("bus utilisation:" not in err and "over 1 reply\n" in err,
                f"no baud, no utilisation: {err}")
        rc, out, err = env.host(sim, "--baud", "19200", "read", "D0")
        c.check("bus utilisation" in err and "at 19200 baud" in err, f"--baud 19200: {err}")
        rc, out, err = env.host(sim, "-q", "--cycles", "2", "--format", "csv", "poll", "D0")
        c.equal((rc, err), (EXIT_OK, ""), "-q: nothing on stderr")
        c.equal(len(out.strip().splitlines()), 3, f"-q: the values still shown: {out}")
        rc, out, err = env.host(sim, "--quiet", "read", "D0@2")
        c.equal(rc, EXIT_USAGE, "--quiet: errors still exit 2")
        c.check(err.startswith("dvphost: ") and len(err.strip().splitlines()) == 1,
                f"--quiet: the error still told: {err!r}")


def refused(env, c, sim, cases):
    """Each command line exits 2 with its one line, and D100, D101 and D200 keep 5, 6 and 7."""
    for args, want in cases:
        rc, out, err = env.host(sim, *args)
        c.equal((rc, err.strip()), (EXIT_USAGE, "dvphost: " + want), f"{args}")
    rc, out, err = env.host(sim, "read", "D100:2", "D200")
    c.equal((rc, out.split()), (EXIT_OK, ["D100", "=", "5", "D101", "=", "6", "D200", "=", "7"]),
            f"nothing written ({err.strip()})")


def case_first_options(env, c):
    """Options in words: a near miss suggested, one that does nothing for the command refused,
    a rate no port runs at refused, the station range the command takes."""
    init = env.init_file(["D100=5", "D101=6", "D200=7"])
    with env.sim("--tcp", "0", "--init", init) as sim:
        refused(env, c, sim, [
            (["--staton", "2", "write", "D100=9"],
             "unknown option --staton (did you mean --station?)"),
            (["--read-bak", "write", "D100=9"],
             "unknown option --read-bak (did you mean --read-back?)"),
            (["--frobnicate", "write", "D100=9"], "unknown option --frobnicate (see --help)"),
            (["--cycles", "2", "write", "D100=9"],
             "--cycles goes with poll, serve, bridge and gateway, not write"),
            (["-l", "100", "read", "D0"],
             "--interval goes with poll, serve, bridge and gateway, not read"),
            (["--baud", "9601", "write", "D100=9"],
             "--baud 9601: not a standard baud rate (standard: 1200, 2400, 4800, 9600, 19200, "
             "38400, 57600, 115200 and others up to 4000000)"),
            (["--station", "300", "write", "D100=9"], "--station 300: expected a number 0..255 "
             "for write"),
            (["--station", "300", "read", "D100"], "--station 300: expected a number 1..255 "
             "for read"),
            (["--station", "0", "read", "D100"],
             "station 0 is a broadcast: it can be written, not read"),
        ])
        for args in (["--baud", "115200", "read", "D0"], ["--cycles", "1", "poll", "D0"]):
            rc, _, err = env.host(sim, "--format", "csv", *args)
            c.equal(rc, EXIT_OK, f"{args} taken ({err.strip()})")


def case_first_ranges(env, c):
    """A value out of range names its own address, and a scaled tag's range is in its units."""
    tags = os.path.join(env.tmp, "plant.csv")
    with open(tags, "w") as f:
        f.write(TAGS)
    init = env.init_file(["D100=5", "D101=6", "D200=7"])
    with env.sim("--tcp", "0", "--init", init) as sim:
        refused(env, c, sim, [
            (["write", "D100=1", "D101=70000"],
             "D101=70000: out of range -32768..65535 for this device"),
            (["write", "D100=1,70000"], "D101=70000: out of range -32768..65535 for this device"),
            (["--tags", tags, "write", "Pump1.Speed=7000"],
             "Pump1.Speed=7000: out of range 0..6553.5 (u16 with scale 0.1, offset 0)"),
        ])
        rc, out, err = env.host(sim, "--tags", tags, "write", "Pump1.Speed=6553.5")
        c.equal(rc, EXIT_OK, f"the top of the tag's range is taken ({err.strip()})")


def case_first_bridge_name(env, c):
    """A broker name that does not resolve is said once; the bridge then retries quietly with
    its back-off and polls on. (An empty label fails in the resolver itself: no DNS is asked.)"""
    with env.sim("--tcp", "0") as sim:
        proc = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver,
                                 *sim.link_args(), "--interval", "200",
                                 "--mqtt", "no..such:1883", "bridge", "D0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(4.5)  # the first try and two more at the back-off's 1 s and 2 s
        out, err = interrupt(proc)
        lines = [l for l in err.splitlines() if "no..such" in l]
        c.equal(lines, ["dvphost: bridge: broker no..such:1883: the name no..such does not "
                        "resolve; trying again quietly every 1 to 30 s"], f"said once: {err}")
        c.equal(proc.returncode, EXIT_OK, f"Ctrl-C ends the service ({err.strip()})")
        polled = re.search(r"summary: (\d+) transactions", err)
        c.check(polled and int(polled.group(1)) >= 5, f"polling went on: {err}")


SERIAL_SILENCE = "dvphost: hint: no station answered: check baud, parity, wiring and the " \
                 "station number; "
MODBUS_TCP_SILENCE = ("dvphost: hint: no station answered: check the unit id (--station; a "
                      "Modbus TCP to serial gateway passes it on as the station number), the IP "
                      "address and port, that the device's Modbus TCP server is enabled, and any "
                      "firewall on the way")


def case_first_framing(env, c):
    """ASCII asked of a PLC set to RTU, and the reverse: the PLC is silent, and the hint names
    the other framing beside baud and parity. A Modbus TCP device asked for a unit it does not
    serve is silent too, and its hint is of addresses and servers, not of baud and parity."""
    for sim_args, host_args, want in [
            (["--rtu", "--tcp", "0"], [],
             SERIAL_SILENCE + "a PLC set to Modbus RTU is silent to ASCII: try --rtu"),
            (["--tcp", "0"], ["--rtu"],
             SERIAL_SILENCE + "a PLC set to Modbus ASCII (the DVP default) is silent to RTU: try "
                              "without --rtu"),
            (["--modbus-tcp", "0"], ["--station", "9"], MODBUS_TCP_SILENCE)]:
        with env.sim(*sim_args) as sim:
            for command in (["read", "D0"], ["write", "D0=1"], ["--cycles", "1", "poll", "D0"]):
                rc, out, err = env.host(sim, *host_args, "-q", "--timeout", "100",
                                        "--retries", "0", "--format", "csv", *command)
                c.check(rc in (EXIT_NO_ANSWER, EXIT_WRITE) and want in err and
                        err.count("hint: no station answered") == 1,
                        f"{sim_args} {host_args} {command}: {rc} {err}")


CASES = {
    "first_framing": case_first_framing,
    "first_bridge_name": case_first_bridge_name,
    "first_summary": case_first_summary,
    "first_options": case_first_options,
    "first_ranges": case_first_ranges,
}


if __name__ == "__main__":
    run_cases(CASES)
