"""End-to-end cases of the commissioning kit: scan, typed values, tag lists, the example host.

usage: commissioning_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH [--example PATH]
"""
import os
import re
import socket
import subprocess
import time

from e2e_cases import (EXIT_NO_ANSWER, EXIT_OK, EXIT_USAGE, main, parse_json_lines,
                       values_by_name)
from e2e_process import interrupt, run

EXIT_INTERRUPTED = 130


def tcp(env, *args):
    return env.sim("--tcp", "0", *args)


def case_scan(env, c):
    """Stations 1, 5 and 9 behind a device server: scan finds exactly those, with their times."""
    with tcp(env, "--stations", "1,5,9", "--init", env.init_file(["station 5", "D0=55"])) as sim:
        started = time.monotonic()
        rc, out, err = env.host(sim, "scan", timeout=120)
        took = time.monotonic() - started
        c.equal(rc, EXIT_OK, f"scan exit ({err.strip()})")
        lines = out.splitlines()
        found = [l for l in lines if l.startswith("station ")]
        c.equal([l.split(":")[0] for l in found], ["station 1", "station 5", "station 9"],
                "stations listed")
        c.check(all(" ms (D0 = " in l for l in found), f"response times and values: {found}")
        c.check("(D0 = 55)" in (found[1] if len(found) > 1 else ""), f"station 5's D0: {found}")
        c.equal(lines[-1] if lines else None, "found 3 stations: 1, 5, 9", "closing line")
        # Not an assertion (times are the benchmarks' business): for the report.
        print(f"scan of 1-247 over TCP took {took:.1f} s")

        # A probe address of its own and a station list; settings cannot be walked over TCP.
        rc, out, err = env.host(sim, "--probe", "D100", "--settings", "auto", "scan", "4-6,9")
        c.equal(rc, EXIT_OK, f"scan 4-6,9 exit ({err.strip()})")
        c.equal([l.split(":")[0] for l in out.splitlines() if l.startswith("station")],
                ["station 5", "station 9"], "stations of 4-6,9")
        c.check("cannot be probed on a TCP link" in err, f"says settings are not probed: {err!r}")

        for bad in (["scan", "0-3"], ["scan", "1-300"], ["scan", "1,1"], ["--probe", "Q1", "scan"],
                    ["--settings", "fast", "scan"], ["--probe", "D0", "read", "D0"]):
            rc, _, err = env.host(sim, *bad)
            c.equal(rc, EXIT_USAGE, f"exit of {bad}")
            c.check(err.count("\n") == 1 and err.startswith("dvphost: "), f"one line for {bad}: {err!r}")

    # On a pseudo-terminal too; it takes no line settings either.
    with env.sim("--pty", "--stations", "2") as sim:
        rc, out, err = env.host(sim, "--settings", "auto", "scan", "1-3")
        c.equal(rc, EXIT_OK, f"pty scan exit ({err.strip()})")
        c.equal(out.splitlines()[-1] if out else None, "found 1 station: 2", "pty scan")
        c.check("pseudo-terminal" in err, f"says a pty has no settings: {err!r}")


def case_scan_late(env, c):
    """Stations that answer after the scan's timeout: each named as a slow station and found,
    on a pseudo-terminal and over TCP; no station that did not answer is listed."""
    for link in (["--pty"], ["--tcp", "0"]):
        with env.sim(*link, "--stations", "1,5", "--turnaround", "150") as sim:
            rc, out, err = env.host(sim, "scan", "1-8")
            what = link[0]
            c.equal(rc, EXIT_OK, f"{what}: scan exit ({err.strip()})")
            lines = out.splitlines()
            listed = [l for l in lines if l.startswith("station ")]
            c.equal([l.split()[1] for l in listed], ["1", "5"], f"{what}: stations listed: {out}")
            for l in listed:
                m = re.fullmatch(r"station \d answered after (\d+) ms, beyond the scan's 100 ms: "
                                 r"raise --timeout", l)
                c.check(m and int(m.group(1)) >= 100, f"{what}: the late answer said: {l!r}")
            c.equal(lines[-1] if lines else None, "found 2 stations: 1, 5", f"{what}: closing")


def case_scan_silent(env, c):
    """Nobody answers: one clear line and exit 5, after each station had its one short try."""
    with tcp(env, "--stations", "200") as sim:
        rc, out, err = env.host(sim, "scan", "1-20")
        c.equal(rc, EXIT_NO_ANSWER, "exit on a silent line")
        c.equal(out, "", "nothing found, nothing listed")
        c.check(err.startswith("dvphost: no station answered (20 stations asked for D0, timeout 100 ms)"),
                f"error line: {err!r}")
    # A Modbus TCP device: what to look at is its address and server, not a line's settings.
    with env.sim("--modbus-tcp", "0", "--stations", "200") as sim:
        rc, out, err = env.host(sim, "scan", "1-3")
        c.equal(rc, EXIT_NO_ANSWER, "exit on a silent Modbus TCP device")
        c.check(err.rstrip().endswith("check the IP address and port, that the device's Modbus "
                                      "TCP server is enabled, any firewall on the way, and the "
                                      "unit ids") and "wiring" not in err, f"error line: {err!r}")
    # A station that answers garbage is listed as such, not as found.
    with tcp(env, "--stations", "3", "--fault", "lrc=1") as sim:
        rc, out, err = env.host(sim, "scan", "1-4")
        c.equal(rc, EXIT_NO_ANSWER, "exit when only a bad reply came")
        c.check("station 3: a reply that did not check out" in out, f"bad reply listed: {out!r}")


def case_scan_interrupt(env, c):
    """Ctrl-C in the middle of a scan prints the stations found so far."""
    with tcp(env, "--stations", "1,5,9") as sim:
        p = subprocess.Popen([env.opts.dvphost, "--driver", env.opts.driver, *sim.link_args(), "scan"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            seen.append(line)
            if line.startswith("station 9"):
                break
        out, err = interrupt(p)
        c.equal(p.returncode, EXIT_INTERRUPTED, f"exit after Ctrl-C ({err.strip()})")
        c.equal(out.strip().splitlines()[-1] if out.strip() else None,
                "interrupted; found so far: 1, 5, 9", f"found so far ({seen})")


# (address, written, value read back in JSON): every type suffix, a pair across the D seam,
# the 32-bit counters, and plain writes shown in the form they were written in.
TYPED = [
    ("D100:u16", "65535", 65535),
    ("D101:i16", "-5", -5),
    ("D102:hex", "0x1F", "0x001F"),
    ("D103:bin", "0b1010", "0b0000000000001010"),
    ("D104:i32", "-100000", -100000),
    ("D106:u32", "4000000000", 4000000000),
    ("D108:f32", "3.14", 3.14),
    ("D110:2:f32", "1.5,-2.25", [1.5, -2.25]),
    ("D4095:f32", "2.5", 2.5),
    ("TV5:hex", "0xFFFF", "0xFFFF"),
    ("CV235:u32", "4294967295", 4294967295),
    ("CV236:hex", "0xDEADBEEF", "0xDEADBEEF"),
    ("CV237:bin", "0b11", "0b00000000000000000000000000000011"),
    ("CV238:i32", "-7", -7),
]


def case_types(env, c):
    """Each type suffix written with its read-back, then read by a fresh host."""
    with tcp(env) as sim:
        items = [f"{a}={v}" for a, v, _ in TYPED]
        rc, out, err = env.host(sim, "--format", "json", "--read-back", "write", *items)
        c.equal(rc, EXIT_OK, f"write exit ({err.strip()})")
        records = parse_json_lines(out)
        c.equal([r["match"] for r in records if "readback" in r], [True] * len(TYPED), "read-backs")
        rc, out, err = env.host(sim, "--format", "json", "read", *[a for a, _, _ in TYPED])
        c.equal(rc, EXIT_OK, f"read exit ({err.strip()})")
        got = values_by_name(parse_json_lines(out))
        for address, _, want in TYPED:
            base = address.split(":")[0]
            if isinstance(want, list):
                first = int(base[1:])
                for i, w in enumerate(want):
                    c.equal(got.get((1, f"D{first + 2 * i}")), w, f"{address} value {i}")
            else:
                c.equal(got.get((1, base)), want, f"{address} read back")

        # The same registers without a type: the words the PLC holds.
        rc, out, _ = env.host(sim, "--format", "json", "read", "D108:2", "D4095:2")
        words = values_by_name(parse_json_lines(out))
        c.equal((words.get((1, "D108")), words.get((1, "D109"))), (-2621, 16456),
                "3.14 low word first (0x4048F5C3)")
        c.equal((words.get((1, "D4095")), words.get((1, "D4096"))), (0, 16416),
                "2.5 across the D seam")

        # A plain write reads back in the form it was written in (0xFFFF, not -1).
        rc, out, err = env.host(sim, "--read-back", "write", "D120=0xFFFF", "D121=40000")
        c.equal(rc, EXIT_OK, f"plain write exit ({err.strip()})")
        c.check("D120 read back 0xFFFF: matches" in out, f"hex read-back: {out}")
        c.check("D121 read back 40000: matches" in out, f"u16 read-back: {out}")

        # A device that keeps pairs high word first.
        rc, out, err = env.host(sim, "--word-order", "high-first", "--read-back", "write",
                                "D130:f32=3.14")
        c.equal(rc, EXIT_OK, f"high-first write ({err.strip()})")
        rc, out, _ = env.host(sim, "read", "D130:hex", "D131:hex")
        c.equal(out.split(), ["D130", "=", "0x4048", "D131", "=", "0xF5C3"], "high word first")
        rc, out, _ = env.host(sim, "--word-order", "high-first", "read", "D130:f32")
        c.equal(out.strip(), "D130 = 3.14", "read high-first")

        # Bit views, polled.
        rc, out, err = env.host(sim, "write", "D140=0x8008")
        rc, out, err = env.host(sim, "--format", "json", "--cycles", "2", "poll", "D140.3",
                                "D140.2", "D140.15")
        c.equal(rc, EXIT_OK, f"bit view poll ({err.strip()})")
        cycle2 = values_by_name([r for r in parse_json_lines(out) if r["cycle"] == 2])
        c.equal(cycle2, {(1, "D140.3"): 1, (1, "D140.2"): 0, (1, "D140.15"): 1}, "bit views")

        # mbpoll's habits: -a station, -r address, -c count, and write values as arguments.
        rc, out, err = env.host(sim, "-a", "1", "-r", "D150", "-c", "2", "write", "7", "8")
        c.equal(rc, EXIT_OK, f"-r/-c write ({err.strip()})")
        rc, out, err = env.host(sim, "-a", "1", "-b", "9600", "-P", "even", "-r", "D150", "-c", "2", "read")
        c.equal((rc, out.split()), (EXIT_OK, ["D150", "=", "7", "D151", "=", "8"]), "-r/-c read")

        for bad in ("D100.3=1", "D100:i16=40000", "D100:f32=x", "D9999:f32=1", "M0:u16=1"):
            rc, _, err = env.host(sim, "write", bad)
            c.equal(rc, EXIT_USAGE, f"write {bad} exit")
            c.check(err.count("\n") == 1 and err.startswith("dvphost: "), f"one line for {bad}: {err!r}")


TAGS = "\n".join([
    "name,address,type,scale,offset,unit,description,initial",
    'Pump1.Speed,D500,u16,0.1,,rpm,"Pump 1 speed, set by the ""drive""",120.5',
    "Tank.Level,D502,f32,,,m,,3.25",
    "Alarm,M10,,,,,,1",
    "Mode.Auto,D600.2,,,,,,",
    "Temp,D610,,0.5,-10,C,,20",
]) + "\n"


def case_pair_views(env, c):
    """A pair shown in every view finds the word order; the view chosen is saved as a tag and
    reads as the table showed it. D500-D501 hold 3.14 as a float with D501 the high word."""
    init = env.init_file(["D500=0xF5C3", "D501=0x4048", "D600=0x4048", "D601=0xF5C3"])
    tags = os.path.join(env.tmp, "views.csv")
    with tcp(env, "--init", init) as sim:
        rc, out, err = env.host(sim, "read", "D500:2:any")
        c.equal(rc, EXIT_OK, f"read :any exit ({err.strip()})")
        rows = {l.split()[0]: l.split()[1:] for l in out.splitlines()[1:] if l.strip()}
        c.equal(rows.get("hex"), ["0xF5C3", "0x4048"], f"registers in hex: {out}")
        c.equal(rows.get("f32"), ["3.14", "-4.9502034e+32"], f"f32 in both orders: {out}")
        c.equal(rows.get("u16"), ["62915", "16456"], "u16 of each register")
        rc, out, err = env.host(sim, "--format", "json", "read", "D600:2:any")
        got = parse_json_lines(out)
        c.equal([(r["high-first"]["f32"], r["registers"]["D600"]["hex"]) for r in got],
                [(3.14, "0x4048")], f"JSON of the swapped pair: {out}")

        # Saved in the order it showed; the list is made with its header.
        rc, _, err = env.host(sim, "--tags", tags, "read", "D500:2:any", "--save-tag",
                              'Tank "A":f32')
        c.equal(rc, EXIT_USAGE, "a name with a space refused")
        rc, _, err = env.host(sim, "--tags", tags, "read", "D500:2:any", "--save-tag",
                              'Tank"A":f32:low-first')
        c.equal(rc, EXIT_OK, f"save-tag exit ({err.strip()})")
        rc, _, err = env.host(sim, "--tags", tags, "read", "D600:2:any", "--save-tag",
                              "Flow:f32:high-first")
        c.equal(rc, EXIT_OK, f"save-tag high-first exit ({err.strip()})")
        c.equal(err.splitlines()[0], f"dvphost: tag Flow (D600 as f32 high-first) added to {tags}",
                "the order is saved, no word on --word-order")
        before = open(tags).read()
        c.equal(before, 'name,address,type,order,scale,offset,unit,description\n'
                        '"Tank""A""",D500,f32,low-first,,,,\nFlow,D600,f32,high-first,,,,\n',
                "the list written with each pair's order")
        rc, _, err = env.host(sim, "--tags", tags, "read", "D700:any", "--save-tag", "Flow:i32")
        c.equal(rc, EXIT_USAGE, "a name the list holds is refused")
        c.check("Flow is already on line 3" in err and err.count("\n") == 1, f"said: {err!r}")
        c.equal(open(tags).read(), before, "the list is left as it was")
        rc, out, err = env.host(sim, "--tags", tags, "read", 'Tank"A"')
        c.equal(out.strip(), 'Tank"A" = 3.14', f"the saved tag reads as shown ({err.strip()})")
        # Each tag in its own order, whatever the run's.
        for run_order in ([], ["--word-order", "high-first"]):
            rc, out, err = env.host(sim, "--tags", tags, *run_order, "read", 'Tank"A"', "Flow")
            c.equal(out.splitlines(), ['Tank"A" = 3.14', "Flow = 3.14"],
                    f"both tags read right with {run_order} ({err.strip()})")
        for bad in (["poll", "D500:any"], ["write", "D500:any=1"],
                    ["read", "D500", "--save-tag", "X:f32"],
                    ["--tags", tags, "read", "D500", "--save-tag", "X:u16:high-first"],
                    ["--tags", tags, "read", "D500", "D502", "--save-tag", "X:u16"]):
            rc, _, err = env.host(sim, *bad)
            c.equal(rc, EXIT_USAGE, f"exit of {bad}")
            c.check(err.count("\n") == 1 and err.startswith("dvphost: "), f"one line: {err!r}")


def case_tag_word_order(env, c):
    """A tag's order column: dvpsim starts the pair in it, dvphost reads and polls it in it
    without --word-order and writes it back in it; --save-tag into a list without the column
    saves only a pair that reads back the same there."""
    tags = os.path.join(env.tmp, "order.csv")
    with open(tags, "w") as f:
        f.write("name,address,type,order,initial\n"
                "Flow,D600,f32,high-first,3.14\nLevel,D602,f32,,3.14\n")
    with tcp(env, "--init", tags) as sim:
        rc, out, err = env.host(sim, "read", "D600:hex", "D601:hex", "D602:hex", "D603:hex")
        c.equal(out.split()[2::3], ["0x4048", "0xF5C3", "0xF5C3", "0x4048"],
                f"dvpsim starts each pair in its order ({err.strip()})")
        rc, out, err = env.host(sim, "--tags", tags, "read", "Flow", "Level")
        c.equal((rc, out.splitlines()), (EXIT_OK, ["Flow = 3.14", "Level = 3.14"]),
                f"read in each tag's order ({err.strip()})")
        rc, out, err = env.host(sim, "--tags", tags, "--format", "json", "--cycles", "2", "poll")
        c.equal({(r["address"], r["value"]) for r in parse_json_lines(out)},
                {("Flow", 3.14), ("Level", 3.14)}, f"polled in each tag's order ({err.strip()})")
        rc, out, err = env.host(sim, "--tags", tags, "--read-back", "write", "Flow=-2.5")
        c.check(rc == EXIT_OK and "Flow read back -2.5: matches" in out,
                f"written and read back in its order: {out} {err}")
        rc, out, _ = env.host(sim, "read", "D600:hex", "D601:hex")
        c.equal(out.split()[2::3], ["0xC020", "0x0000"], "the high word first in the PLC")

        # A list without the column reads a pair in each run's --word-order.
        old = os.path.join(env.tmp, "old.csv")
        with open(old, "w") as f:
            f.write("name,address,type\nA,D0,\n")
        for save, run_order in (("Flow:f32:high-first", []), ("Flow:f32", ["--word-order",
                                                                           "high-first"]),
                                ("Flow:f32:low-first", ["--word-order", "high-first"])):
            rc, _, err = env.host(sim, "--tags", old, *run_order, "read", "D600:2:any",
                                  "--save-tag", save)
            c.equal(rc, EXIT_USAGE, f"{save} {run_order}: refused")
            c.check(err.count("\n") == 1 and "has no order column" in err
                    and "add 'order' to its header" in err, f"{save}: said: {err!r}")
        c.equal(open(old).read(), "name,address,type\nA,D0,\n", "the list is left as it was")
        rc, _, err = env.host(sim, "--tags", old, "read", "D602:2:any", "--save-tag", "Level:f32")
        c.equal(rc, EXIT_OK, f"a low-first pair in a low-first run is kept ({err.strip()})")
        c.equal(open(old).read(), "name,address,type\nA,D0,\nLevel,D602,f32\n", "added as before")


def case_tags(env, c):
    """A tag list drives dvpsim's start values and dvphost's names, scales and units."""
    path = os.path.join(env.tmp, "plant.csv")
    with open(path, "w") as f:
        f.write(TAGS)
    with tcp(env, "--init", path) as sim:
        rc, out, err = env.host(sim, "--tags", path, "--format", "json", "read")
        c.equal(rc, EXIT_OK, f"read every tag ({err.strip()})")
        records = parse_json_lines(out)
        c.equal(values_by_name(records), {(1, "Pump1.Speed"): 120.5, (1, "Tank.Level"): 3.25,
                                          (1, "Alarm"): 1, (1, "Mode.Auto"): 0, (1, "Temp"): 20},
                "start values from the initial column")
        c.equal({r["address"]: r.get("unit") for r in records},
                {"Pump1.Speed": "rpm", "Tank.Level": "m", "Alarm": None, "Mode.Auto": None,
                 "Temp": "C"}, "units")

        rc, out, err = env.host(sim, "--tags", path, "--read-back", "write", "Pump1.Speed=1200",
                                "Temp=-4.5", "D700=1")
        c.equal(rc, EXIT_OK, f"write by name ({err.strip()})")
        c.check("Pump1.Speed read back 1200: matches" in out, f"read-back by name: {out}")
        rc, out, _ = env.host(sim, "read", "D500:u16", "D610")
        c.equal(out.split(), ["D500", "=", "12000", "D610", "=", "11"], "raw values under the tags")

        rc, out, err = env.host(sim, "--tags", path, "read", "Pump1.Speed", "Tank.Level", "D502:f32")
        c.equal(out.splitlines(), ["Pump1.Speed = 1200 rpm", "Tank.Level = 3.25 m", "D502 = 3.25"],
                "text with units, names and addresses mixed")
        rc, out, err = env.host(sim, "--tags", path, "--format", "csv", "--cycles", "2", "poll",
                                "Temp", "Alarm")
        c.equal(rc, EXIT_OK, f"poll by name ({err.strip()})")
        c.check(",1,Temp,-4.5,ok" in out and ",1,Alarm,1,ok" in out, f"polled by name: {out}")

    # A bad line: dvphost and dvpsim both name the file, the line and the column.
    bad = os.path.join(env.tmp, "bad.csv")
    with open(bad, "w") as f:
        f.write("name,address,unit,initial\nGood,D1,,5\nBroken,D10000,bar,1\n")
    rc, _, err = run([env.opts.dvphost, "--driver", env.opts.driver, "--tcp", "127.0.0.1:1",
                      "--tags", bad, "read", "Good"])
    c.equal(rc, EXIT_USAGE, "dvphost exit with a bad tag list")
    c.check(err.startswith(f"dvphost: {bad}:3:8: address: D10000: no such element"),
            f"dvphost error line: {err!r}")
    c.equal(err.count("\n"), 1, "one error line")
    rc, _, err = run([env.opts.dvpsim, "--tcp", "0", "--init", bad], timeout=20)
    c.equal(rc, EXIT_USAGE, "dvpsim exit with a bad tag list")
    c.check(err.startswith(f"dvpsim: {bad}:3:8: address: D10000: no such element"),
            f"dvpsim error line: {err!r}")
    rc, _, err = run([env.opts.dvphost, "--driver", env.opts.driver, "--tcp", "127.0.0.1:1",
                      "--tags", os.path.join(env.tmp, "missing.csv"), "read", "Good"])
    c.equal(rc, EXIT_USAGE, "dvphost exit with no tag list")
    c.check("cannot read tag list" in err, f"missing file: {err!r}")


def write_bytes(env, name, data):
    path = os.path.join(env.tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def case_tags_both_tools(env, c):
    """A tag list one tool refuses the other refuses too, with the same line: file, line,
    column and the same words. dvpsim refuses it before it serves anything."""
    header = b"name,address,type,scale,offset,unit,description,initial\n"
    same = {
        "duplicate.csv": header + b"A,D1\nB,D2\nA,D3\n",
        "column.csv": b"name,address,colour\nA,D1,red\n",
        "twice.csv": b"name,address,Name\nA,D1,x\n",
        "range.csv": header + b"Far,D10000\n",
        "crossing.csv": header + b"Mixed,CV198:4\n",
        "pair.csv": header + b"Last,D9999:f32\n",
        "bitview.csv": header + b"Bit,M1.2\n",
        "type.csv": header + b"Lamp,M1,u16\n",
        "scale.csv": header + b"Mask,D1,hex,2\n",
        "offset_huge.csv": header + b"Level,D1,,,1e16\n",
        "scale_huge.csv": header + b"Level,D1,,1e308\n",
        "station.csv": header + b"Far,D1@300\n",
        "name.csv": header + b"Pump 1,D1\n",
        "fields.csv": b"name,address\nA,D1,5\n",
        "quote.csv": b"name,address\nA,D\"1\"\n",
        "order.csv": b"name,address,type,order\nA,D1,f32,big-endian\n",
        "order16.csv": b"name,address,order\nA,D1,high-first\n",
    }
    for name, data in same.items():
        path = write_bytes(env, name, data)
        rc_host, _, host_err = run([env.opts.dvphost, "--driver", env.opts.driver, "--multi-station",
                                    "--tcp", "127.0.0.1:1", "--tags", path, "read"])
        rc_sim, sim_out, sim_err = run([env.opts.dvpsim, "--tcp", "0", "--init", path], timeout=20)
        c.equal((rc_host, rc_sim), (EXIT_USAGE, EXIT_USAGE), f"{name}: both exit 2")
        c.check(host_err.startswith(f"dvphost: {path}:"), f"{name}: dvphost: {host_err!r}")
        c.equal(sim_err.replace("dvpsim: ", "dvphost: ", 1), host_err, f"{name}: the same line")
        c.equal(sim_out, "", f"{name}: dvpsim never got ready")

    # What dvphost does not check yet: bytes that are not text, and control characters.
    sim_only = {
        "nul.csv": (header + b"A,D100,,,,,,1\n\0B,D101,,,,,,2\nC,D102\n",
                    ":3:1: NUL byte (save the file as UTF-8 text)"),
        "latin1.csv": (header + b"A\xff,D1\nA\xfe,D2\n",
                       ":2:2: byte 0xFF is not UTF-8 (save the file as UTF-8 text)"),
        "utf16.csv": ("name,address\nA,D1\n".encode("utf-16"),
                      ":1:1: the file is UTF-16 (save the file as UTF-8 text)"),
        "joined.csv": (b"\xef\xbb\xbf" + header + b"A,D1\n\xef\xbb\xbfB,D2\n",
                       ":3:1: byte-order mark inside the file (two files joined?)"),
        "escape.csv": (header + b"\"A\x1b]0;owned\x07\",D1\n",
                       ":2:1: control character U+001B in the name"),
        "unit.csv": (header + b"A,D1,,,,\"ok\rFAKE\"\n", ":2:9: control character U+000D in the unit"),
        "bell.csv": (header + b"A,D1,,,,m\x07\n", ":2:9: control character U+0007 in the unit"),
        "tab.csv": (header + b"\"A\tB\",D1\n",
                    ":2:1: bad tag name 'A\\x09B' (no spaces, '=', ',', '@' or '%')"),
        "init.txt": (b"D201=1\n\0\nD202=33\n", ":2:1: NUL byte (save the file as UTF-8 text)"),
        "init8.txt": (b"D201=1\nD202=3\xb3\n", ":2:7: byte 0xB3 is not UTF-8 (save the file as UTF-8 text)"),
        "range.txt": (b"D1=1\n  D10000=2\n", ":2:3: D10000: no such element (last is D9999)"),
    }
    for name, (data, words) in sim_only.items():
        path = write_bytes(env, name, data)
        rc, out, err = run([env.opts.dvpsim, "--tcp", "0", "--init", path], timeout=20)
        c.equal((rc, out), (EXIT_USAGE, ""), f"{name}: dvpsim refuses it before serving")
        c.equal(err, f"dvpsim: {path}{words}\n", f"{name}: file, line and column")
        c.check(not any(ch < " " and ch != "\n" for ch in err), f"{name}: no control character "
                f"reaches the terminal: {err!r}")


def case_typed_poll(env, c):
    """Typed values and tags through poll beside a station that never answers: values in their
    type and unit, the silent ones empty with no-reply-yet, the tag's name in the failure."""
    path = os.path.join(env.tmp, "far.csv")
    with open(path, "w") as f:
        f.write("name,address,type,scale,offset,unit,description\n"
                "Level,D502,f32,,,m,\nFar.Level,D502@7,f32,,,m,\n")
    common = ["--multi-station", "--tags", path, "--timeout", "100", "--retries", "0"]
    # 3.25 as a float, low word first.
    with tcp(env, "--init", env.init_file(["D502=0", "D503=16464", "D600=31"])) as sim:
        rc, out, err = env.host(sim, *common, "--offline-probe", "0", "--format", "json",
                                "--cycles", "2", "poll", "Level", "Far.Level", "D600:hex")
        c.equal(rc, EXIT_NO_ANSWER, f"poll with a silent station: exit ({err.strip()})")
        last = {r["address"]: r for r in parse_json_lines(out) if r["cycle"] == 2}
        c.equal({k: (r["value"], r["status"], r.get("unit")) for k, r in last.items()},
                {"Level": (3.25, "ok", "m"), "D600": ("0x001F", "ok", None),
                 "Far.Level": (None, "no-reply-yet", "m")}, "typed values and no reply yet")
        c.check("dvphost: Far.Level: no reply from station 7" in err, f"the failure in words: {err}")
        rc, out, err = env.host(sim, *common, "read", "Level", "Far.Level")
        c.equal(rc, EXIT_NO_ANSWER, "read with a silent station: exit")
        c.check("Level@1 = 3.25 m" in out, f"the tag's value: {out}")
        c.check(re.search(r"^Far\.Level@7: read given up .*no reply from station 7", out, re.M),
                f"the tag named in the failure: {out}")


def case_example_host(env, c):
    """examples/minimal_host polls dvpsim through the linked driver."""
    init = env.init_file(["D0=1", "D1=-2", "D2=300", "D3=4"])
    with tcp(env, "--init", init) as sim:
        rc, out, err = run([env.opts.example, sim.ready[1]], timeout=60)
        c.equal(rc, EXIT_OK, f"example exit ({err.strip()})")
        c.equal(out.splitlines(), ["D0=1 D1=-2 D2=300 D3=4 "] * 3, "three cycles of D0-D3")
    with env.sim("--pty", "--init", init) as sim:
        rc, out, err = run([env.opts.example, sim.ready[1]], timeout=60)
        c.equal((rc, out.splitlines()[:1]), (EXIT_OK, ["D0=1 D1=-2 D2=300 D3=4 "]), "over a pty")
    # Nothing there: one line that says so, not a warning of Qt's per request.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    closed = s.getsockname()[1]
    s.close()
    for where in ("/dev/dvp-no-such-port", f"127.0.0.1:{closed}"):
        rc, _, err = run([env.opts.example, where], timeout=30)
        c.equal((rc, len(err.strip().splitlines())), (2, 1), f"example without a link {where}: {err}")
        c.check(err.startswith(f"minimal_host: cannot open {where}: "), f"says why: {err!r}")


def case_version(env, c):
    rc, out, _ = run([env.opts.dvphost, "--driver", env.opts.driver, "--version"])
    c.equal(rc, EXIT_OK, "dvphost --version exit")
    lines = out.splitlines()
    c.check(len(lines) == 2 and lines[0].startswith("dvphost ") and lines[1].startswith("driver "),
            f"dvphost --version: {out!r}")
    version = lines[0].split()[1] if lines else "?"
    c.check(f"driver {version} (" in out, f"the driver's version is the project's: {out!r}")
    rc, out, _ = run([env.opts.dvphost, "--driver", "/nonexistent.so", "--version"])
    c.check(rc == EXIT_OK and "driver: " in out, f"--version without a driver: {out!r}")
    rc, out, _ = run([env.opts.dvpsim, "--version"])
    c.check(rc == 0 and out.startswith(f"dvpsim {version}"), f"dvpsim --version: {out!r}")


CASES = {
    "scan": case_scan,
    "scan_silent": case_scan_silent,
    "scan_late": case_scan_late,
    "scan_interrupt": case_scan_interrupt,
    "types": case_types,
    "pair_views": case_pair_views,
    "tag_word_order": case_tag_word_order,
    "tags": case_tags,
    "tags_both_tools": case_tags_both_tools,
    "typed_poll": case_typed_poll,
    "example_host": case_example_host,
    "version": case_version,
}


if __name__ == "__main__":
    main(CASES)
