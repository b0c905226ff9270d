#!/usr/bin/python3
"""The bash completion against the table of commands, as dvphost --help shows it: the same
options, the same commands, a value completed (or nothing offered) after every option that takes
one and after no other. Then a few completions run in bash, as a user's Tab runs them.

  completion_test.py DVPHOST COMPLETION_FILE
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def help_table(dvphost):
    text = subprocess.run([dvphost, "--help"], capture_output=True, text=True, timeout=30).stdout
    options, valued, commands = set(), set(), []
    section = None
    for line in text.splitlines():
        if line in ("Options:", "Arguments:", "Commands:"):
            section = line
            continue
        if not line.startswith("  "):
            if line.strip():
                section = None
            continue
        if section == "Options:" and line.lstrip().startswith("-"):
            synopsis = re.split(r"\s{2,}", line.strip())[0]
            names = re.findall(r"(?<![\w-])--?[\w-]+", synopsis)
            options.update(names)
            if "<" in synopsis:
                valued.update(names)
        elif section == "Commands:" and re.match(r"  \w", line):
            commands.append(line.split()[0])
    return options, valued, commands


def completion_words(path):
    text = open(path).read()
    prev = text[text.index("case $prev in"):text.index("esac")]
    patterns = set()
    for m in re.finditer(r"^\s*([-\w |\\\n]+?)\)", prev, re.M):
        patterns.update(w for w in re.split(r"[\s|\\]+", m.group(1)) if w.startswith("-"))
    block = text[text.index("if [[ $cur == -* ]]"):]
    block = block[:block.index("fi\n")]
    options = set(re.findall(r"(?<![\w-])--?[\w-]+", block[block.index("compgen -W") + len("compgen -W"):]))
    options.discard("--")
    listed = re.search(r"compgen -W '([a-z ]+)' -- \"\$cur\"\)\)\n\s*return\n\s*fi\n\s*\[\[ \$command",
                       text)
    cased = re.search(r"^\s*([a-z]+(?: \| [a-z]+)+)\) \[\[ -z \$command", text, re.M)
    return patterns, options, listed.group(1).split() if listed else [], \
        cased.group(1).split(" | ") if cased else []


def complete(path, words, cwd=None, library=False):
    """COMPREPLY of the completion function for the words typed so far (the last one partial),
    one reply a line; with library, bash-completion is loaded first, as in a user's shell."""
    script = ('%ssource "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _dvphost; printf "%%s\\n" "${COMPREPLY[@]}"'
              % ('source %s; ' % BASH_COMPLETION if library else ''))
    out = subprocess.run(["bash", "-c", script, "bash", path, *words], capture_output=True,
                         text=True, timeout=30, cwd=cwd)
    return set(out.stdout.split()) if not library else set(l for l in out.stdout.split("\n") if l)


# Names a tag list may hold that mean something to the shell: none may run, expand or glob.
HOSTILE = ["$(touch${IFS}PWNED1)", "`touch${IFS}PWNED2`", "P;touch${IFS}PWNED3", "P*",
           "P${HOME}", "P$((6*7))", "P$(touch${IFS}PWNED4)", "Pump\\1", "Pump"]


def hostile_names(path):
    """Completes the names of a hostile tag list in a real bash with bash-completion: every
    name offered as a word the shell reads back as the name itself, and nothing run."""
    failures = []
    if not os.path.exists(BASH_COMPLETION):
        return ["%s missing (scripts/install-deps.sh installs bash-completion)" % BASH_COMPLETION]
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "plant.csv"), "w") as f:
            f.write("name,address\n")
            for i, name in enumerate(HOSTILE):
                f.write("%s,D%d\n" % (name, 100 + i))
        open(os.path.join(tmp, "Pglob-bait"), "w").close()
        for typed, want in (("P", [n for n in HOSTILE if n.startswith("P")]),
                            ("$", [HOSTILE[0]]), ("`", [HOSTILE[1]]), ("Pu", ["Pump\\1", "Pump"])):
            got = complete(path, ["dvphost", "--tags", "plant.csv", "read", typed], cwd=tmp,
                           library=True)
            try:
                read_back = sorted(shlex.split(w)[0] for w in got if shlex.split(w))
            except ValueError as e:
                read_back = ["unreadable: %s %s" % (e, sorted(got))]
            if read_back != sorted(want) or len(got) != len(want):
                failures.append("read %s<Tab> with a hostile tag list: %s, expected %s"
                                % (typed, sorted(got), sorted(want)))
        ran = sorted(f for f in os.listdir(tmp) if f.startswith("PWNED"))
        if ran:
            failures.append("completing names ran commands from the tag list: %s" % ran)
    return failures


def main():
    dvphost, path = sys.argv[1], os.path.abspath(sys.argv[2])
    failures = []
    options, valued, commands = help_table(dvphost)
    patterns, offered, listed, cased = completion_words(path)
    if not commands or not options:
        failures.append("no commands or options read from dvphost --help")
    for what, words in (("offered options", offered),):
        if words != options:
            failures.append("%s differ from --help: missing %s, unknown %s"
                            % (what, sorted(options - words), sorted(words - options)))
    for what, words in (("commands offered", listed), ("commands recognised", cased)):
        if words != commands:
            failures.append("%s %s, --help lists %s" % (what, words, commands))
    if valued - patterns:
        failures.append("options taking a value without a case of their own after them: %s"
                        % sorted(valued - patterns))
    if patterns - valued:
        failures.append("a case after options that take no value: %s" % sorted(patterns - valued))
    # As typed: the names of the options, the values of a few, the commands.
    cases = [(["dvphost", "--pl"], {"--plan"}), (["dvphost", "--rt"], {"--rtu"}),
             (["dvphost", "--tu"], {"--turnaround"}),
             (["dvphost", "--plan", ""], {"time", "spans"}),
             (["dvphost", "--port", "/dev/null", "br"], {"bridge"}),
             (["dvphost", "--port", "/dev/null", "read", "D100:f"], {"D100:f32"})]
    for words, want in cases:
        got = complete(path, words)
        if got != want:
            failures.append("%s<Tab>: %s, expected %s" % (" ".join(words), sorted(got), sorted(want)))
    failures += hostile_names(path)
    for f in failures:
        print("FAIL:", f)
    print("%d commands, %d options; %s" % (len(commands), len(options),
                                             "agree" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
