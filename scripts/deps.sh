#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that are missing, as root, for one of two jobs:
#   build  the Linux build of the driver, vidid and vidid-sim (what the demo needs)
#   all    everything the test command runs: the build, the tests, the Win32
#          build and its Wine tests, fuzzing, the packages (the default)
# Usage: bash scripts/deps.sh [build|all]
#        bash scripts/deps.sh --list [build|all]   (the packages, one a line)
set -euo pipefail

# The Linux build: compiler and build tools, libmodbus (found through
# pkg-config), which vidid serve, the Modbus TCP gateway, is built on,
# cpp-httplib and libsystemd for its metrics, health check and readiness,
# libmosquitto, protobuf and protoc for its Sparkplug B edge node and SQLite for
# the node's store-and-forward buffer, and toml++, which reads plant files.
build=(cmake ninja-build g++ libmodbus-dev pkg-config libcpp-httplib-dev libsystemd-dev
       libmosquitto-dev libprotobuf-dev protobuf-compiler libsqlite3-dev libtomlplusplus-dev)
# The tests (GoogleTest; the Win32 test program builds it from its sources), the
# benchmarks, the gateway tests' Modbus clients, Prometheus (promtool and a
# server that scrapes the gateway), systemd (systemd-analyze checks the guide's
# unit), and the edge node's broker (with mosquitto_passwd), openssl for its
# tests' throwaway certificates, and the checker's MQTT client and protobuf.
tests=(libgtest-dev googletest libbenchmark-dev mbpoll python3-pymodbus prometheus systemd
       mosquitto openssl python3-paho-mqtt python3-protobuf)
# The Win32 cross-build, the import check (objdump), and Wine in a 32-bit prefix.
win32=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine64 wine32:i386)
# libFuzzer and its sanitizers for the fuzz targets.
fuzz=(clang-14 libclang-rt-14-dev)
# The .debs (CPack reads file types with file; dpkg-shlibdeps), their check
# (lintian) and the install test's C programs.
packaging=(dpkg-dev file lintian gcc man-db)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
job=${1:-all}
case "$job" in
  build) packages=("${build[@]}") ;;
  all) packages=("${build[@]}" "${tests[@]}" "${win32[@]}" "${fuzz[@]}" "${packaging[@]}") ;;
  *) echo "deps: '$job' is neither build nor all (usage: bash scripts/deps.sh [--list] [build|all])" >&2; exit 64 ;;
esac
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all installed (${packages[*]})"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages: ${missing[*]}; install them (as root: apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "deps: installing ${missing[*]} (apt-get; this can take a few minutes)"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386 || { echo "deps: dpkg --add-architecture i386 failed" >&2; exit 1; }
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt-get update -qq >"$log" 2>&1 || { echo "deps: apt-get update failed: $(tail -5 "$log")" >&2; exit 1; }
# With recommends, as Wine's 32-bit prefix needs some of them.
apt-get install -y -qq "${missing[@]}" >"$log" 2>&1 ||
  { echo "deps: apt-get install ${missing[*]} failed: $(tail -5 "$log")" >&2; exit 1; }
echo "deps: installed ${missing[*]}"
