"""The Debian package as a user gets it: cpack -G DEB, unpacked with dpkg-deb -x into a scratch
root, its tools run from there against each other, and a host built and run against its files.

usage: deb_check.py --build-dir DIR --work DIR --example SRC --cxx CXX [--flags FLAGS]
"""
import argparse
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import types
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_cases import Checks  # noqa: E402
from e2e_process import Peer, run  # noqa: E402
from mqtt_cases import Broker  # noqa: E402
from service_cases import Run, example_copy  # noqa: E402

# What the package holds, relative to its root (the library directory is lib/).
CONTENTS = ["usr/bin/dvphost", "usr/bin/dvpsim", "usr/include/dvpdriver.h",
            "usr/lib/libdvpdriver.so", "usr/lib/cmake/dvpdriver/dvpdriverConfig.cmake",
            "usr/lib/pkgconfig/dvpdriver.pc", "usr/share/man/man1/dvphost.1",
            "usr/share/man/man1/dvpsim.1", "usr/share/bash-completion/completions/dvphost",
            "usr/share/bash-completion/completions/dvpsim", "usr/lib/systemd/system/dvphost@.service"]
# The example config of the line's service, once the source tree has it.
EXAMPLE_CONFIG = "dvphost-line.toml"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--flags", default="")
    ap.add_argument("--pkg-config-path", default="")
    o = ap.parse_args()
    c = Checks("deb_package")
    shutil.rmtree(o.work, ignore_errors=True)
    os.makedirs(o.work)
    try:
        check(o, c)
    except Exception as exc:  # a step that could not even run
        c.check(False, f"{type(exc).__name__}: {exc}")
    sys.exit(c.finish())


def check(o, c):
    rc, out, err = run(["cpack", "-G", "DEB", "-B", o.work, "--config",
                        os.path.join(o.build_dir, "CPackConfig.cmake")], timeout=200)
    debs = glob.glob(os.path.join(o.work, "*.deb"))
    if not c.check(rc == 0 and len(debs) == 1, f"cpack built one .deb: {out}{err}"):
        return
    _, listing, _ = run(["dpkg-deb", "-c", debs[0]])
    contents = list(CONTENTS)
    if os.path.exists(os.path.join(os.path.dirname(o.example), EXAMPLE_CONFIG)):
        contents.append(f"usr/share/doc/dvpdriver/examples/{EXAMPLE_CONFIG}")
    for path in contents:
        c.check(f" ./{path}" in listing, f"the package holds {path}")
    root = os.path.join(o.work, "root")
    rc, _, err = run(["dpkg-deb", "-x", debs[0], root])
    if not c.check(rc == 0, f"dpkg-deb -x: {err}"):
        return
    check_dependencies(c, debs[0], root)
    check_ldconfig(c, debs[0], o.work)
    usr = os.path.join(root, "usr")
    dvphost, dvpsim = os.path.join(usr, "bin", "dvphost"), os.path.join(usr, "bin", "dvpsim")

    with open(os.path.join(usr, "share", "man", "man1", "dvphost.1")) as f:
        page = f.read()
    c.check(".SH NAME" in page and "scan" in page and o.build_dir not in page,
            "dvphost's man page: its sections, no build path")
    rc, out, err = run(["bash", "-c", "complete() { echo \"complete $*\"; }; "
                        f"source {shlex.quote(os.path.join(usr, 'share/bash-completion/completions/dvphost'))}"])
    c.check(rc == 0 and "-F _dvphost dvphost" in out, f"the completion loads: {out}{err}")

    # The unpacked dvphost finds the unpacked driver beside it (../lib), not the build tree's.
    rc, out, _ = run([dvphost, "--version"])
    c.check(rc == 0 and os.path.join(usr, "lib") in out, f"dvphost --version names its driver: {out}")

    # A host built against the unpacked files, as the README tells a host programmer.
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.pathsep.join(p for p in [os.path.join(usr, "lib", "pkgconfig"),
                                                         o.pkg_config_path] if p)
    pc = subprocess.run(["pkg-config", "--cflags", "--libs", "dvpdriver", "Qt5Network", "Qt5SerialPort"],
                        capture_output=True, text=True, env=env)
    if not c.check(pc.returncode == 0, f"pkg-config finds the unpacked package: {pc.stderr}"):
        return
    host = os.path.join(o.work, "minimal_host")
    build = subprocess.run([o.cxx, "-std=c++17", "-fPIC", *shlex.split(o.flags), o.example, "-o", host,
                            *shlex.split(pc.stdout)], capture_output=True, text=True)
    if not c.check(build.returncode == 0, f"the example builds against the package: {build.stderr}"):
        return

    init = os.path.join(o.work, "init.txt")
    with open(init, "w") as f:
        f.write("D0=10\nD1=-20\nD2=30\nD3=40\nD500=0xF5C3\nD501=0x4048\n")
    with Peer([dvpsim, "--tcp", "0", "--init", init], "ready") as sim:
        rc, out, err = run([dvphost, *sim.link_args(), "read", "D0:2", "D500:f32"])
        c.equal((rc, out.splitlines()), (0, ["D0 = 10", "D1 = -20", "D500 = 3.14"]),
                f"the packaged dvphost reads the packaged dvpsim ({err.strip()})")
        run_env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(usr, "lib"))
        p = subprocess.run([host, sim.ready[1]], capture_output=True, text=True, env=run_env, timeout=60)
        c.equal((p.returncode, p.stdout.splitlines()), (0, ["D0=10 D1=-20 D2=30 D3=40 "] * 3),
                f"the example host runs on the unpacked library ({p.stderr.strip()})")
        if f" ./usr/share/doc/dvpdriver/examples/{EXAMPLE_CONFIG}" in listing:
            check_example_run(c, o, usr, sim)


def check_example_run(c, o, usr, sim):
    """The packaged dvphost runs the packaged example config, on the packaged dvpsim over TCP
    (a copy, its line and ports adjusted): every front-end up, the line read, /metrics served,
    a clean end on SIGTERM."""
    folder = os.path.join(o.work, "service")
    os.makedirs(folder)
    broker = Broker(folder) if shutil.which("mosquitto") else None
    try:
        config = example_copy(os.path.join(usr, "share", "doc", "dvpdriver", "examples",
                                           EXAMPLE_CONFIG), folder, f'tcp = "{sim.ready[1]}"',
                              broker.address() if broker else None)
        opts = types.SimpleNamespace(dvphost=os.path.join(usr, "bin", "dvphost"),
                                     driver=os.path.join(usr, "lib", "libdvpdriver.so"))
        r = Run(types.SimpleNamespace(opts=opts), config)
        try:
            metrics = r.line(r"metrics at (http://\S+)")
            console = r.line(r"console at ")
            gateway = r.line(r"ready modbus-tcp ")
            bridge = r.line("connected to broker") if broker else True
            c.check(metrics and console and gateway and bridge,
                    "the packaged example starts every front-end: " + "".join(r.err)[-400:])
            good = None
            deadline = time.monotonic() + 30
            while metrics and not good and time.monotonic() < deadline:
                with urllib.request.urlopen(metrics.group(1), timeout=10) as resp:
                    good = re.search(r'^dvphost_station_good_replies_total\{station="1"\} [1-9]',
                                     resp.read().decode(), re.M)
                time.sleep(0.2)
            c.check(good, "the example's tags read from dvpsim, as /metrics tells")
        finally:
            rc, _, err = r.stop(signal.SIGTERM)
        c.equal(rc, 0, f"the packaged example's run ends cleanly on SIGTERM ({err.strip()[-300:]})")
    finally:
        if broker:
            broker.stop()


def elf_files(root):
    for dirpath, _, names in os.walk(root):
        for n in names:
            path = os.path.join(dirpath, n)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def package_names(depends):
    """The package names a Depends line allows: "a (>= 1), b | c:i386" gives {a, b, c}."""
    names = set()
    for clause in depends.split(","):
        for alt in clause.split("|"):
            name = alt.strip().split(" ")[0].split("(")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def check_dependencies(c, deb, root):
    """Every library an ELF of the package needs is in the package or in a package it depends
    on, so that it starts on a machine that has only what installing it brought."""
    _, depends, _ = run(["dpkg-deb", "-f", deb, "Depends"])
    allowed = package_names(depends)
    inside = {os.path.basename(p) for p in glob.glob(os.path.join(root, "**", "*.so*"), recursive=True)}
    needed = {}
    for elf in elf_files(root):
        _, out, _ = run(["readelf", "-d", elf])
        for line in out.splitlines():
            if "(NEEDED)" in line and "[" in line:
                needed.setdefault(line.split("[", 1)[1].rstrip("]"), set()).add(
                    os.path.relpath(elf, root))
    c.check(needed, "the package's ELF files need libraries (readelf -d)")
    # Where the dynamic linker finds each one for these ELF files (ldd), then who owns it.
    found = {}
    for elf in {u for users in needed.values() for u in users}:
        _, out, _ = run(["ldd", os.path.join(root, elf)])
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>" and parts[2].startswith("/"):
                found[parts[0]] = parts[2]
    for lib, users in sorted(needed.items()):
        if lib in inside:
            continue
        path = found.get(lib, "")
        owners = set()
        # With /lib a link to /usr/lib, dpkg knows a file by the path its package gave.
        for candidate in {path, path[4:] if path.startswith("/usr/") else "/usr" + path} - {"", "/usr"}:
            p = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            for line in p.stdout.splitlines():
                if ": " in line:
                    owners |= {o.strip().split(":")[0] for o in line.split(": ", 1)[0].split(",")}
        c.check(owners & allowed, f"{lib} (needed by {', '.join(sorted(users))}, found at "
                f"{path or 'nowhere'}) comes from {sorted(owners) or 'no package'}, not in "
                f"Depends: {depends.strip()}")


def check_ldconfig(c, deb, work):
    """The library goes to a directory of the linker's path, so installing or removing the
    package runs ldconfig, as Debian's library packages do."""
    control = os.path.join(work, "control")
    rc, _, err = run(["dpkg-deb", "-e", deb, control])
    if not c.check(rc == 0, f"dpkg-deb -e: {err}"):
        return
    said = ""
    for name in ("triggers", "postinst"):
        path = os.path.join(control, name)
        if os.path.exists(path):
            with open(path) as f:
                said += f.read()
    c.check("ldconfig" in said, f"ldconfig on install (triggers or postinst): {said!r}")


if __name__ == "__main__":
    main()
