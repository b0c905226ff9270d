#!/usr/bin/python3
"""Merges the benchmark outputs of one bench/run.sh run into one table and one JSON file.

Every time is CPU time per operation. "of wire" is that time divided by the line time of the
operation's transaction at 115200 baud, 7E1 (10 bits a character, request plus reply).
"""
import json
import os
import sys

BAUD = 115200.0
BITS_PER_CHAR = 10.0


def wire_ns(chars):
    return chars * BITS_PER_CHAR / BAUD * 1e9


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def to_ns(value, unit):
    return value * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def bench_rows(doc):
    """Google Benchmark runs by name, and the fitted complexities."""
    runs, bigo = {}, {}
    for b in (doc or {}).get("benchmarks", []):
        if b.get("error_occurred"):
            runs[b["name"]] = {"error": b.get("error_message", "error")}
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "BigO":
                bigo[b["run_name"]] = "%.3g %s" % (b["cpu_coefficient"], b["big_o"])
            continue
        run = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        run["cpu_ns"] = to_ns(b["cpu_time"], b["time_unit"])
        runs[b["name"]] = run
    return runs, bigo


def fmt_ns(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.0f ns" % ns


def main():
    out_dir = sys.argv[1]
    results = {"machine": machine()}
    lines = []

    def row(section, name, value, wire="", fraction="", note=""):
        lines.append((section, name, value, wire, fraction, note))

    for part in ("codec", "lists", "stations"):
        doc = load(os.path.join(out_dir, part + ".json"))
        runs, bigo = bench_rows(doc)
        results[part] = {"runs": runs, "complexity": bigo}
        if doc is None:
            row(part, "(not run)", "")
            continue
        for name, r in runs.items():
            short = name.replace("BM_", "")
            if "error" in r:
                row(part, short, "ERROR", note=r["error"])
                continue
            if "wire_chars" in r:
                w = wire_ns(r["wire_chars"])
                frac = r["cpu_ns"] / w
                r["of_wire"] = frac
                row(part, short, fmt_ns(r["cpu_ns"]),
                    "%d ch %.2f ms" % (round(r["wire_chars"]), w / 1e6), "%.2e" % frac,
                    "entries %d" % r["entries"] if "entries" in r else "")
            else:
                note = "%.0f ns/var, %d entries" % (1e9 * r.get("per_var", 0), r.get("entries", 0))
                row(part, short, fmt_ns(r["cpu_ns"]), note=note)
        for name, fit in bigo.items():
            row(part, name.replace("BM_", "") + " fit", fit)

    # Growth checks the figures are read for.
    checks = {}
    st = results["stations"]["runs"]
    for base in ("BM_StationDecode64", "BM_GetRegisterData64"):
        a, b = st.get(base + "/100"), st.get(base + "/100000")
        if a and b and "cpu_ns" in a and "cpu_ns" in b:
            checks[base.replace("BM_", "") + " 100k/100"] = b["cpu_ns"] / a["cpu_ns"]
    li = results["lists"]["runs"]
    for base in ("BM_RebuildSingleStation", "BM_RebuildMultiStation"):
        a, b = li.get(base + "/1000"), li.get(base + "/100000")
        if a and b and "per_var" in a and "per_var" in b:
            checks[base.replace("BM_", "") + " ns/var 100k/1k"] = b["per_var"] / a["per_var"]
    results["checks"] = checks
    for k, v in checks.items():
        row("checks", k, "%.2f" % v,
            note="target <= 2" if k.startswith("StationDecode64") else "")

    bus = load(os.path.join(out_dir, "bus.json"))
    results["bus"] = bus
    if bus:
        for r in bus["runs"]:
            m = r["max_per_request"]
            for key, label in (("rebuilt", "rebuilt read list"),
                               ("per_variable", "one request per variable"),
                               ("lower_bound_chars", "lower bound (fewest chars)")):
                c = r[key]
                row("bus", "m=%d %s" % (m, label), "%d ch" % c["chars"],
                    "%.1f ms" % (wire_ns(c["chars"]) / 1e6), "",
                    "%d requests" % c["requests"])
            row("bus", "m=%d lower bound (fewest requests)" % m,
                "%d requests" % r["lower_bound_fewest_requests"])
    else:
        row("bus", "(not run)", "")

    e2e = load(os.path.join(out_dir, "e2e.json"))
    results["e2e"] = e2e
    if e2e:
        for name in ("dvphost", "pymodbus"):
            r = e2e.get(name)
            if not r or "error" in r:
                row("e2e", name, "not run", note=(r or {}).get("error", ""))
                continue
            row("e2e", name + " transactions/s", "%.0f" % r["transactions_per_s"],
                note="%d transactions" % r["transactions"])
            row("e2e", name + " CPU/transaction", fmt_ns(r["cpu_ns_per_transaction"]),
                note="dvpsim %s" % fmt_ns(r.get("sim_cpu_ns_per_transaction", 0)))
        for k, v in e2e.get("ratios", {}).items():
            row("e2e", k, "%.2f" % v)
    else:
        row("e2e", "(not run)", "")

    widths = [max(len(str(l[i])) for l in lines + [("part", "figure", "value", "wire",
                                                       "of wire", "note")])
              for i in range(6)]
    header = ("part", "figure", "value", "wire", "of wire", "note")
    print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for l in lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(l, widths)).rstrip())
    m = results["machine"]
    print("\nmachine: %s, %s cores; times are CPU time per operation; wire = request + reply "
          "characters at 115200 baud 7E1 (10 bits a character)" % (m["cpu"], m["nproc"]))
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    print("JSON: %s" % os.path.join(out_dir, "results.json"))


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": cpu, "nproc": len(os.sched_getaffinity(0))}


if __name__ == "__main__":
    main()
