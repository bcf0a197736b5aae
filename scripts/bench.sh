#!/usr/bin/env bash
# Builds the release benchmark in build/bench and runs it. Usage:
#   bash scripts/bench.sh            the full run, for the figures in bench/README.md
#   bash scripts/bench.sh --quick    under a minute
# Other arguments go to vidid_bench (--only SECTION, --library PATH).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ||
  { echo "bench: configure (build/bench) failed" >&2; exit 1; }
cmake --build build/bench --target vidid_bench -j "$(nproc)" >/dev/null ||
  { echo "bench: build (build/bench) failed" >&2; exit 1; }
build/bench/bench/vidid_bench "$@" || { echo "bench: the run failed" >&2; exit 1; }
