#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with libFuzzer (clang-14), replays each seed corpus,
# then fuzzes every target in parallel for FUZZ_SECONDS (default 60) each.
# A finding fails the run, naming the target and the input that shows it.
# Usage: bash scripts/fuzz.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build=build/linux-fuzz
corpus="$PWD/tests/fuzz/corpus"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse init_file receive_dup_dle single_read block_read single_write)

cmake --preset linux-fuzz >/dev/null || { echo "fuzz: configure (linux-fuzz) failed" >&2; exit 1; }
cmake --build --preset linux-fuzz --target "${targets[@]/#/fuzz_}" >/dev/null ||
  { echo "fuzz: build of the fuzz targets failed" >&2; exit 1; }

# The fuzzer's working folders lie in the build; paths are absolute because
# the initialisation-file target works in a folder of its own.
out="$PWD/$build/fuzz"
export VIDID_FUZZ_WORKDIR="$out/work/init_file"
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t" "$out/logs" "$out/work/$t"
  rm -f "$out/findings/$t"/*
  "$build/tests/fuzz/fuzz_$t" -runs=0 -artifact_prefix="$out/findings/$t/" "$corpus/$t" \
    >"$out/logs/$t.replay.log" 2>&1 ||
    { echo "fuzz: $t fails on its corpus: $(ls "$out/findings/$t"/* 2>/dev/null | head -1) (log $out/logs/$t.replay.log)" >&2; exit 1; }
done

pids=()
for t in "${targets[@]}"; do
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
    "$out/corpus/$t" "$corpus/$t" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    echo "fuzz: $t found a fault: $(ls "$out/findings/$t"/* 2>/dev/null | head -1) (log $out/logs/$t.log)" >&2
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
  echo "fuzz: $t ${runs:-?} executions in ${seconds} s"
done
exit "$failed"
