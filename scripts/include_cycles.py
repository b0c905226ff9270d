#!/usr/bin/python3
"""The project's include check: no include circles, and each folder includes only what its layer
may. A component is a folder/stem pair (x.h and x.cpp are one component).

  python3 scripts/include_cycles.py [ROOT]     (ROOT: the source tree, default: this one)

Prints one line per circle and per include a layer may not make; exit 1 if there is any.
CTest runs it as include_cycles (`ctest --test-dir build-asan -L tools`).
"""
import os
import re
import sys

# The records and exports header every layer stands on, in a folder of its own at the ground (the
# one a host adds to its include path). A move of it changes this line only; includes of it by
# its bare name (as everyone writes it) resolve here.
RECORDS = "include/dvpdriver"

# What each layer may include of ours: (components under this folder, or this component; the
# folders or components it may include). A component may include its own folder only where the
# row says so. Folders without a row (tests, bench, fuzz, examples) may include anything that
# keeps the graph free of circles. Only core/ includes core/: the layers below it stand on the
# records header and on each other. Extend this table as the layers change.
LAYERS = [
    (RECORDS, []),
    ("core", ["core", "lists", "registers", "protocol", RECORDS]),
    ("protocol", ["protocol", RECORDS]),
    ("lists", ["lists", "protocol", RECORDS]),
    ("registers", ["registers", "protocol", RECORDS]),
    # the line's service: the front-ends on one poll loop, the run's file and its budget; it
    # stands on every other folder of dvphost, and none of them but the commands' table and
    # the front-ends' own Run functions reaches it
    ("host/service", ["host", RECORDS]),
    ("host", ["host", RECORDS]),  # dvphost sees only the installed header
    # /metrics reads the loop and the link and borrows the console's request reading; the
    # front-ends include it, never it them.
    ("host/metrics", ["host/metrics", "host/driver", "host/wire", "host/web/http_request", RECORDS]),
    ("sim", ["sim"]),  # dvpsim shares no code with the driver
]

SOURCES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def under(component, prefix):
    return component == prefix or component.startswith(prefix + "/")


def scan(root):
    """{path relative to root: [included names]} of every source file outside build trees."""
    files = {}
    for d, dirs, names in os.walk(root):
        dirs[:] = sorted(x for x in dirs if not x.startswith((".", "build")))
        for n in names:
            if n.endswith(SOURCES):
                path = os.path.join(d, n)
                with open(path, errors="replace") as f:
                    rel = os.path.relpath(path, root).replace(os.sep, "/")
                    files[rel] = INCLUDE.findall(f.read())
    return files


def resolve(files, source, name):
    """The component an include names, or None when it is not ours (Qt, the standard library)."""
    folder = os.path.dirname(source)
    top = source.split("/", 1)[0] if "/" in source else ""
    for base in (folder, top, ""):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if candidate in files:
            return os.path.splitext(candidate)[0]
    if os.path.basename(name) == os.path.basename(RECORDS) + ".h" and "/" not in name:
        return RECORDS
    return None


def graph_of(files):
    """{component: {included component: the file that includes it}}"""
    graph = {}
    for source, names in sorted(files.items()):
        me = os.path.splitext(source)[0]
        graph.setdefault(me, {})
        for name in names:
            target = resolve(files, source, name)
            if target and target != me:
                graph[me].setdefault(target, source)
    return graph


def circles(graph):
    """The strongly connected components of more than one component (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, children = work[-1]
            w = next(children, None)
            if w is not None:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def check(root):
    files = scan(root)
    graph = graph_of(files)
    problems = []
    for group in circles(graph):
        members = set(group)
        edges = ["%s includes %s" % (graph[a][b], b) for a in group for b in sorted(graph[a])
                 if b in members]
        problems.append("include circle: %s (%s)" % (" <-> ".join(group), "; ".join(edges)))
    for me, targets in sorted(graph.items()):
        for layer, allowed in LAYERS:
            if not under(me, layer):
                continue
            for target, source in sorted(targets.items()):
                if not any(under(target, a) for a in allowed):
                    problems.append("%s includes %s: %s may include only %s" % (
                        source, target, layer, ", ".join(allowed) or "nothing of ours"))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    if not os.path.isdir(root):
        print("include_cycles: %s: no such folder" % root, file=sys.stderr)
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
