"""The Debian package as a user gets it: cpack -G DEB, unpacked with dpkg-deb -x into a scratch
root, its tools run from there against each other, and a host built and run against its files.

usage: deb_check.py --build-dir DIR --work DIR --example SRC --cxx CXX [--flags FLAGS]
"""
import argparse
import glob
import os
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_cases import Checks  # noqa: E402
from e2e_process import Peer, run  # noqa: E402

# What the package holds, relative to its root (the library directory is lib/).
CONTENTS = ["usr/bin/dvphost", "usr/bin/dvpsim", "usr/include/dvpdriver.h",
            "usr/lib/libdvpdriver.so", "usr/lib/cmake/dvpdriver/dvpdriverConfig.cmake",
            "usr/lib/pkgconfig/dvpdriver.pc", "usr/share/man/man1/dvphost.1",
            "usr/share/man/man1/dvpsim.1", "usr/share/bash-completion/completions/dvphost",
            "usr/share/bash-completion/completions/dvpsim"]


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
    for path in CONTENTS:
        c.check(f" ./{path}" in listing, f"the package holds {path}")
    root = os.path.join(o.work, "root")
    rc, _, err = run(["dpkg-deb", "-x", debs[0], root])
    if not c.check(rc == 0, f"dpkg-deb -x: {err}"):
        return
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


if __name__ == "__main__":
    main()
