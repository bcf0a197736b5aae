#!/usr/bin/env bash
# Builds everything (Linux debug with sanitizers, the Win32 DLL) and runs
# every test. Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc)

# Warnings are errors when CI=true (see CMakeLists.txt).
cmake --preset linux-debug >/dev/null || { echo "test: configure (linux-debug) failed" >&2; exit 1; }
cmake --build --preset linux-debug -j "$jobs" || { echo "test: build (linux-debug) failed" >&2; exit 1; }

cmake --preset win32 >/dev/null || { echo "test: configure (win32) failed" >&2; exit 1; }
cmake --build --preset win32 -j "$jobs" || { echo "test: build (win32) failed" >&2; exit 1; }

bash scripts/check-exports.sh

ctest --preset linux-debug -j "$jobs" | tee build/linux-debug/ctest.log ||
  { echo "test: tests failed" >&2; exit 1; }
ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build/linux-debug/ctest.log)
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" bash scripts/fuzz.sh || { echo "test: fuzzing failed" >&2; exit 1; }
bash scripts/soak.sh 1000 || { echo "test: soak or many-channel run failed" >&2; exit 1; }
bash scripts/wine-test.sh || { echo "test: Win32 tests under Wine failed" >&2; exit 1; }
build/linux-debug/bench/vidid_bench --quick || { echo "test: benchmark smoke run failed" >&2; exit 1; }

echo "ctest: ${ran:-0} passed, 0 failed"
