#!/usr/bin/env bash
# Builds the driver and the vidid host (release) and runs the demo against the
# simulated controller, with the line trace. Usage: bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake --preset linux-release >/dev/null || { echo "demo: configure (linux-release) failed" >&2; exit 1; }
cmake --build --preset linux-release -j "$(nproc)" --target vidid_cli vidid >/dev/null ||
  { echo "demo: build (linux-release) failed" >&2; exit 1; }

build/linux-release/tools/vidid/vidid demo --trace || { echo "demo: the demo failed (see the step above)" >&2; exit 1; }
