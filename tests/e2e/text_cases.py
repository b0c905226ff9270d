"""End-to-end cases of other people's text on its way out of dvphost: to a terminal (no
control character reaches it raw), to a CSV reader (read back as written, never a formula), and
into the trace (a reply's text is never taken as a placeholder).

usage: text_cases.py CASE --dvphost PATH --dvpsim PATH --driver PATH
"""
import csv
import io
import re
import socket
import threading

from e2e_cases import EXIT_USAGE, main as run_cases, run

# What a terminal acts on: C0, DEL and C1 (as UTF-8).
RAW_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def case_terminal(env, c):
    """Addresses, values and names as given come back escaped (\\x1b) in error lines; a tag
    list that brings control characters into a name or a unit is refused, saying which."""
    with env.sim("--tcp", "0") as sim:
        runs = [("read", ["read", "D1\x1b]0;PWNED\x07"]),
                ("read OSC 52", ["read", "\x1b]52;c;b3duZWQ=\x07D1"]),
                ("write value", ["write", "D100=5\rFAKE"]),
                ("write value C1", ["write", "D100=5\u009b2J"]),
                ("write address", ["write", "D100\x08\x08\x08=5"])]
        for what, args in runs:
            rc, out, err = env.host(sim, *args)
            c.equal(rc, EXIT_USAGE, "%s: exit" % what)
            c.check(not RAW_CONTROL.search(out + err), "%s: no raw control character: %r"
                    % (what, out + err))
            c.check("\\x" in err, "%s: the character shown escaped: %r" % (what, err))
        hostile = [('"ok\rFAKE",D100', "U+000D in the name"),
                   ('"T\x1b]0;x\x07",D100', "U+001B in the name"),
                   ("T\u009b,D100", "U+009B in the name"),
                   ("T,D100,m\x1b[8m", "U+001B in the unit")]
        for row, words in hostile:
            tags = env.init_file(["name,address,unit", row])
            rc, out, err = env.host(sim, "--tags", tags, "read", "T")
            c.equal(rc, EXIT_USAGE, "tag list %r: exit" % row)
            c.check("control character " + words in err, "tag list %r: %r" % (row, err))
            c.check(not RAW_CONTROL.search(out + err), "tag list %r: no raw control: %r"
                    % (row, out + err))


def csv_rows(text):
    return list(csv.reader(io.StringIO(text), strict=True))


def case_csv(env, c):
    """--format csv as RFC 4180 reads it: a name with quotes survives, a leading + or - of a name is
    behind an apostrophe (no spreadsheet formula); read and poll alike."""
    tags = env.init_file(["name,address,type", '"""hi""",D100,', "+Pump,D101,", "-Temp,D102,i16",
                          '"a""b",D103,'])
    want = ['"hi"', "'+Pump", "'-Temp", 'a"b']
    with env.sim("--tcp", "0", "--init", env.init_file(["D100=1", "D101=2", "D102=-3", "D103=4"])) as sim:
        for what, args, name_col, value_col in (
                ("read", ["read"], 1, 2),
                ("poll", ["poll", "--cycles", "1"], 4, 5)):
            rc, out, err = env.host(sim, "--tags", tags, "--format", "csv", *args, "--",
                                    '"hi"', "+Pump", "-Temp", 'a"b')
            c.equal(rc, 0, "%s exit: %s" % (what, err))
            try:
                rows = csv_rows(out)[1:]
            except csv.Error as e:
                c.check(False, "%s: not RFC 4180: %s in %r" % (what, e, out))
                continue
            c.equal([r[name_col] for r in rows], want, "%s names read back" % what)
            # Values are numbers the program printed: a minus stays a minus.
            c.equal([r[value_col] for r in rows], ["1", "2", "-3", "4"], "%s values" % what)


def case_trace(env, c):
    """A reply whose text holds %1..%4 is shown as it came in the trace, not with the response
    time and the outcome put into it."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(30)
    reply = b":%1%2%3%4%5\r\n"

    def serve():
        try:
            conn, _ = server.accept()
            conn.settimeout(10)
            with conn:
                while True:
                    data = conn.recv(256)
                    if not data:
                        return
                    conn.sendall(reply)
        except OSError:
            pass

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    rc, out, err = run([env.opts.dvphost, "--driver", env.opts.driver, "--tcp",
                        "127.0.0.1:%d" % server.getsockname()[1], "--timeout", "300",
                        "--retries", "0", "--trace", "read", "D0"], 60)
    server.close()
    lines = [l for l in err.splitlines() if " < " in l]
    c.check(lines, "a reply line in the trace: %r" % err)
    c.check(all(":%1%2%3%4%5\\r\\n " in l for l in lines), "the reply as it came: %r" % lines)


CASES = {"text_terminal": case_terminal, "text_csv": case_csv, "text_trace": case_trace}

if __name__ == "__main__":
    run_cases(CASES)
