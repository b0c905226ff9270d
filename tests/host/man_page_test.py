#!/usr/bin/env python3
"""dvphost's man page (help2man of --help and packaging/dvphost.h2m) reads as a man page:
groff and man find nothing to warn about, every example of --help is a block of its own, the
exit codes are a table, and neither a command nor a paragraph of --help is run into another.

  man_page_test.py DVPHOST PAGE
"""
import os
import re
import shutil
import subprocess
import sys


def rendered(page):
    env = dict(os.environ, MANWIDTH="100", MANPAGER="cat", LC_ALL="C.UTF-8")
    out = subprocess.run(["man", "-P", "cat", "-l", page], capture_output=True, text=True,
                         env=env, timeout=60)
    return out.stdout


def section(text, title):
    """The lines of a top-level section of the rendered page, stripped."""
    m = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(title), text, re.S | re.M)
    return [l.strip() for l in m.group(1).splitlines()] if m else []


def main():
    dvphost, page = sys.argv[1:3]
    failures = []
    help_text = subprocess.run([dvphost, "--help"], capture_output=True, text=True,
                               timeout=60).stdout

    groff = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True, text=True,
                           timeout=60)
    if groff.returncode != 0 or groff.stderr.strip():
        failures.append("groff -ww: %s" % groff.stderr.strip())
    if shutil.which("man"):
        warned = subprocess.run(["man", "--warnings", "-P", "cat", "-l", page],
                                capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, MANWIDTH="100"))
        if warned.stderr.strip():
            failures.append("man --warnings: %s" % warned.stderr.strip())

    text = rendered(page)
    lines = [l.strip() for l in text.splitlines()]
    # Every example of --help, alone on its line in EXAMPLES.
    examples = [l.strip() for l in help_text.split("Examples:\n", 1)[1].splitlines() if l.strip()]
    shown = section(text, "EXAMPLES")
    for example in examples:
        if example not in shown:
            failures.append("example not a line of its own in EXAMPLES: %s" % example)
    if not examples or len([l for l in shown if l.startswith("dvphost ")]) != len(examples):
        failures.append("EXAMPLES holds other commands than --help's: %s" % shown)
    # The exit codes: each a row that starts with the code, then its words.
    codes = re.findall(r"^  (\d+)\s+(\S+)", help_text.split("Exit codes:\n", 1)[1], re.M)
    for code, word in codes:
        if not any(re.match(r"%s\s{2,}%s" % (code, re.escape(word)), l) for l in lines):
            failures.append("exit code %s is not a row of the table" % code)
    # A command's synopsis is never run into its help.
    for synopsis in re.findall(r"^  ([a-z]+ \S+)", help_text.split("Commands:\n", 1)[1].split("\n\n")[0],
                               re.M):
        if synopsis not in lines:
            failures.append("command %r not on a line of its own" % synopsis)
    # Sentences of a paragraph stay together: no line of the page starts mid-sentence with a
    # lower-case word that --help has at the start of a continued line.
    for l in lines:
        if l.startswith(("then take tag names", "list and shown", "station 1\"")):
            failures.append("a paragraph split mid-sentence: %r" % l)

    for f in failures:
        print("FAIL " + f)
    print("man page: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
