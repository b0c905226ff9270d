#!/usr/bin/python3
"""scripts/include_cycles.py on small trees, each written out here: what it must refuse and what
it must let pass. usage: include_cycles_test.py (exit 1 on a failed case)."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "include_cycles.py")
CLEAN = {
    "include/dvpdriver.h": "#include <cstdint>\n",
    "core/scheduler.h": '#include "dvpdriver.h"\n#include "lists/registration.h"\n',
    "core/scheduler.cpp": '#include "scheduler.h"\n#include "protocol/framing.h"\n',
    "protocol/framing.h": '#include "dvpdriver.h"\n#include <QByteArray>\n',
    "protocol/framing.cpp": '#include "protocol/framing.h"\n',
    "lists/registration.h": '#include "dvpdriver.h"\n#include "protocol/framing.h"\n',
    "registers/store.h": '#include "dvpdriver.h"\n#include "protocol/area_table.h"\n',
    "host/link.h": '#include "dvpdriver.h"\n',
    "host/web/serve.cpp": '#include "link.h"\n#include "serve.h"\n',
    "host/web/serve.h": "",
    "sim/plc_model.h": '#include "fault.h"\n',
    "sim/fault.h": "",
}
# (what, files changed from CLEAN, the words the report must hold; none: must pass)
CASES = [
    ("the tree as it is", {}, None),
    ("a header and a source of one stem are one component",
     {"protocol/framing.h": '#include "dvpdriver.h"\n'}, None),
    ("two headers that include each other",
     {"core/a.h": '#include "core/b.h"\n', "core/b.h": '#include "a.h"\n'},
     ["include circle: core/a <-> core/b"]),
    ("a circle through a source file and three folders",
     {"lists/registration.cpp": '#include "core/scheduler.h"\n'},
     ["include circle", "core/scheduler", "lists/registration", "lists/registration.cpp"]),
    ("protocol reaching into core",
     {"protocol/framing.cpp": '#include "core/scheduler.h"\n'},
     ["protocol/framing.cpp includes core/scheduler: protocol may include only"]),
    ("registers reaching into lists",
     {"registers/store.h": '#include "lists/registration.h"\n'},
     ["registers/store.h includes lists/registration"]),
    ("the records header including anything of ours",
     {"include/dvpdriver.h": '#include "protocol/framing.h"\n'},
     ["include/dvpdriver.h includes protocol/framing: include/dvpdriver may include only nothing"]),
    ("lists reaching into core for a header of its own",
     {"core/limits.h": "", "lists/registration.h": '#include "core/limits.h"\n'},
     ["lists/registration.h includes core/limits: lists may include only"]),
    ("registers reaching into core",
     {"core/copy.h": "", "registers/store.h": '#include "core/copy.h"\n'},
     ["registers/store.h includes core/copy: registers may include only"]),
    ("core including dvphost",
     {"core/scheduler.cpp": '#include "host/link.h"\n'},
     ["core/scheduler.cpp includes host/link: core may include only"]),
    ("dvphost including the driver's sources",
     {"host/web/serve.cpp": '#include "core/scheduler.h"\n'},
     ["host/web/serve.cpp includes core/scheduler"]),
    ("dvpsim including the records header",
     {"sim/fault.h": '#include "dvpdriver.h"\n'}, ["sim/fault.h includes include/dvpdriver"]),
    ("build trees are not the project's",
     {"build-x/core/a.h": '#include "b.h"\n', "build-x/core/b.h": '#include "a.h"\n'}, None),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                           timeout=60)
        return p.returncode, p.stdout + p.stderr


def main():
    failed = 0
    for what, change, words in CASES:
        code, report = run({**CLEAN, **change})
        want = 0 if words is None else 1
        missing = [w for w in words or () if w not in report]
        if code != want or missing or (want == 0 and report):
            failed += 1
            print("FAIL %s: exit %d (want %d), missing %s, report:\n%s"
                  % (what, code, want, missing, report))
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
