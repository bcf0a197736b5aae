#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the driver and the vidid host (release, in build/demo) with only the
# packages the Linux build needs, and runs the demo against the simulated
# controller, with the line trace. One line per step says what it does.
# Usage: bash scripts/demo.sh   (VIDID_DEMO_BUILD chooses another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VIDID_DEMO_BUILD:-build/demo}
# The machine may be shared with other builds: at most 8 jobs.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
step() { echo "demo: [$1/4] $2"; }
fail() { echo "demo: $*" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

packages=$(bash scripts/deps.sh --list build)
step 1 "installing what the Linux build needs: ${packages//$'\n'/ }"
bash scripts/deps.sh build

step 2 "configuring a release build in $build (cmake, without the tests)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$log" 2>&1 ||
  fail "configure failed: $(tail -20 "$log")"

step 3 "building the driver and vidid ($jobs jobs)"
cmake --build "$build" -j "$jobs" --target vidid_cli vidid >"$log" 2>&1 ||
  fail "build failed: $(grep -E 'error|FAILED' "$log" | head -20)"

step 4 "starting the simulated controller, and a session through the driver ($build/tools/vidid/vidid demo --line-trace)"
"$build/tools/vidid/vidid" demo --line-trace || fail "the demo failed (see the step above)"
