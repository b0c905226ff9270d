#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need; only what is missing.
# Usage: scripts/install-deps.sh [--i386]
# Without root it prints the apt-get line to run and exits non-zero when something is missing.
set -euo pipefail

want_i386=0
[ "${1:-}" = "--i386" ] && want_i386=1

arch=$(dpkg --print-architecture)
# Libraries that also exist for i386 are named with their architecture, so that the 32-bit
# ones do not stand in for the native ones.
pkgs=(cmake g++ make pkg-config dpkg-dev help2man groff-base man-db googletest python3 python3-pymodbus python3-serial
      python3-serial-asyncio clang "libclang-rt-14-dev:$arch" "qtbase5-dev:$arch"
      "libqt5serialport5-dev:$arch" "libqt5websockets5-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch" "libbenchmark-dev:$arch"
      "libmosquitto-dev:$arch" "libmodbus-dev:$arch" mosquitto mosquitto-clients mbpoll bash-completion
      chromium chromium-driver python3-selenium
      libtomlplusplus-dev "libsystemd-dev:$arch" "libsqlite3-dev:$arch" sqlite3 prometheus systemd)
if [ "$want_i386" = 1 ]; then
  pkgs+=(g++-multilib libqt5core5a:i386 qtbase5-dev:i386 libqt5serialport5-dev:i386 libqt5websockets5-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libmosquitto-dev:i386 libsystemd-dev:i386 libsqlite3-dev:i386)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "missing packages; run as root:" >&2
  [ "$want_i386" = 1 ] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$want_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
