#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset (build/linux-release) and runs the benchmark. Usage:
#   bash scripts/bench.sh            the full run, for the figures in bench/README.md
#   bash scripts/bench.sh --quick    about a minute
# Other arguments go to vidid_bench (--only SECTION, --library PATH). The Windows
# figures under Wine: bash scripts/bench-wine.sh (after building the win32 preset).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux-release >/dev/null ||
  { echo "bench: configure (linux-release) failed" >&2; exit 1; }
cmake --build --preset linux-release --target vidid_bench vidid-sim -j "$(nproc)" >/dev/null ||
  { echo "bench: build (linux-release) failed" >&2; exit 1; }
build/linux-release/bench/vidid_bench "$@" || { echo "bench: the run failed" >&2; exit 1; }
