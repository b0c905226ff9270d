#!/usr/bin/python3
"""The packaged template unit as systemd reads it: `systemd-analyze verify` of an instance finds
nothing to say (no unknown key, no bad value, its command executable), and it keeps what the
service needs: notify with a watchdog, the serial group, restarts with a back-off and a limit,
the hardening.

  service_unit_check.py UNIT DVPHOST     (DVPHOST: the built dvphost, run in place of the
                                          packaged /usr/bin/dvphost, which need not exist here)
"""
import os
import shutil
import subprocess
import sys
import tempfile

WANTED = [
    ("Service", "Type", "notify"),
    ("Service", "ExecStart", "/usr/bin/dvphost run /etc/dvphost/%i.toml"),
    ("Service", "SupplementaryGroups", "dialout"),
    ("Service", "Restart", "on-failure"),
    ("Service", "NoNewPrivileges", "yes"),
    ("Service", "ProtectSystem", "strict"),
    ("Service", "ProtectHome", "yes"),
    ("Service", "PrivateTmp", "yes"),
    ("Service", "DevicePolicy", "closed"),
    ("Service", "DeviceAllow", "char-ttyUSB rw"),
]
PRESENT = [("Service", "WatchdogSec"), ("Service", "RestartSec"), ("Unit", "StartLimitBurst"),
           ("Unit", "StartLimitIntervalSec"), ("Install", "WantedBy")]


def settings(text):
    """[(section, key, value)] of a unit file."""
    out, section = [], None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        out.append((section, key.strip(), value.strip()))
    return out


def main():
    unit, dvphost = sys.argv[1], os.path.abspath(sys.argv[2])
    failed = []
    with open(unit) as f:
        text = f.read()
    found = settings(text)
    for want in WANTED:
        if want not in found:
            failed.append(f"the unit lacks {want[0]}: {want[1]}={want[2]}")
    for section, key in PRESENT:
        if not any(s == section and k == key for s, k, _ in found):
            failed.append(f"the unit lacks [{section}] {key}")
    work = tempfile.mkdtemp(prefix="dvp_unit_")
    try:
        instance = os.path.join(work, "dvphost@line1.service")
        with open(instance, "w") as f:
            f.write(text.replace("ExecStart=/usr/bin/dvphost ", f"ExecStart={dvphost} "))
        p = subprocess.run(["systemd-analyze", "verify", "--man=no", instance],
                           capture_output=True, text=True, timeout=120)
        said = [l for l in (p.stdout + p.stderr).splitlines() if "dvphost" in l]
        if p.returncode != 0 or said:
            failed.append(f"systemd-analyze verify: exit {p.returncode}: {said or p.stderr}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failed:
        print(f"FAIL service_unit: {f}")
    print(f"service_unit: {'FAILED' if failed else 'passed'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
