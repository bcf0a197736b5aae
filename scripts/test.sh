#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything (Linux debug with sanitizers, the Win32 DLL, the plain
# build's packages) and runs every test. Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/check-spdx.sh || { echo "test: files without their licence line" >&2; exit 1; }

# The machine is shared with other builds: at most 8 jobs.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
version=$(bash scripts/version.sh)

# Warnings are errors when CI=true (see CMakeLists.txt).
cmake --preset linux-debug >/dev/null || { echo "test: configure (linux-debug) failed" >&2; exit 1; }
cmake --build --preset linux-debug -j "$jobs" || { echo "test: build (linux-debug) failed" >&2; exit 1; }

cmake --preset win32 >/dev/null || { echo "test: configure (win32) failed" >&2; exit 1; }
cmake --build --preset win32 -j "$jobs" || { echo "test: build (win32) failed" >&2; exit 1; }

bash scripts/check-exports.sh
bash scripts/check-imports.sh || { echo "test: VIDID.DLL or vidid.exe imports what Windows XP SP3 lacks" >&2; exit 1; }

ctest --preset linux-debug -j "$jobs" | tee build/linux-debug/ctest.log ||
  { echo "test: tests failed" >&2; exit 1; }
# deps.sh installed the gateway's clients and the broker: a skip here means they do not work.
! grep -q 'gateway\..*Skipped' build/linux-debug/ctest.log ||
  { echo "test: the gateway's client tests were skipped (mbpoll or pymodbus does not work)" >&2; exit 1; }
! grep -q 'mqtt\..*Skipped' build/linux-debug/ctest.log ||
  { echo "test: the edge node's broker tests were skipped (mosquitto, paho-mqtt or protobuf does not work)" >&2; exit 1; }
ctest --test-dir build/win32 --output-on-failure | tee build/win32/ctest.log ||
  { echo "test: tests of the Win32 build failed" >&2; exit 1; }
ran=0
for log in build/linux-debug/ctest.log build/win32/ctest.log; do
  ran=$((ran + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
done
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" bash scripts/fuzz.sh || { echo "test: fuzzing failed" >&2; exit 1; }
bash scripts/soak.sh 1000 || { echo "test: soak or many-channel run failed" >&2; exit 1; }
bash scripts/wine-test.sh || { echo "test: Win32 tests under Wine failed" >&2; exit 1; }
build/linux-debug/bench/vidid_bench --quick || { echo "test: benchmark smoke run failed" >&2; exit 1; }
bash scripts/package.sh || { echo "test: the packages are not as they should be" >&2; exit 1; }
bash scripts/install-test.sh build/linux-plain/{libvidid0,libvidid-dev,vidid}_"$version"-*_"$(dpkg --print-architecture)".deb ||
  { echo "test: the install test failed" >&2; exit 1; }

echo "ctest: $ran passed, 0 failed"
