#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows figures beside the bench, report only: VIDID.DLL driven by vidid.exe
# under Wine on the paced line of the Linux bench (9600 baud, 8E2 timing), and
# the CPU that Wine spends while a read waits on a controller that never answers.
# Usage: bash scripts/bench-wine.sh [--quick]
# Build first: the win32 preset (or the folder in VIDID_WIN32_BUILD), and vidid-sim
# of a Linux build (linux-release, or the folder in VIDID_LINUX_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "bench-wine: $*" >&2; exit 1; }

rounds=30 blocks=8
[ "${1:-}" = "--quick" ] && { rounds=5 blocks=2; }

win32=$(realpath -m "${VIDID_WIN32_BUILD:-build/win32}")
linux=$(realpath -m "${VIDID_LINUX_BUILD:-build/linux-release}")
sim=$linux/sim/vidid-sim
for file in "$win32/VIDID.DLL" "$win32/tools/tavren/TAVREN.dll" "$win32/tools/vidid/vidid.exe"; do
  [ -f "$file" ] || fail "$file is missing (build the win32 preset first)"
done

. scripts/wine-lib.sh
wine_need_tools
wine_fresh_prefix "$win32/wine-bench-prefix" "$win32/bench-wine"
run=$work
cp "$win32/VIDID.DLL" "$win32/tools/tavren/TAVREN.dll" "$win32/tools/vidid/vidid.exe" "$run/"

# DB 5 at 0x200, 255 words of arbitrary data, a DLE byte among them.
{
  echo "5 = 0x200"
  for i in $(seq 0 254); do echo "$((0x200 + 2 * i)): $(( (i * 7919 + 0x2345) & 0xFFFF ))"; done
} >"$run/memory.txt"

# One simulator per run, its log counting the run's bytes.
paced=(--pace 9600 --line 8E2)
serve COM5 "${paced[@]}"
serve COM6 "${paced[@]}"
serve COM7 "${paced[@]}"
serve COM8 "${paced[@]}"
serve COM3 --fail-first 4294967295
# The port mapping is read when the wineserver starts; this one stays up,
# in the foreground, so that its CPU can be read.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -f -p &
server=$!
pids+=("$server")

# Seconds a process has spent on a CPU, all its threads, to the nanosecond
# (finer than the ticks of /proc/PID/stat).
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { print t / 1e9 }'; }
now() { date +%s.%N; }

# The line at 8E2 comes from the simulator; the driver's own parity setting
# does not reach a pty, so the host asks for none and Wine never refuses it.
line=(--baud 9600 --data-bits 8 --parity none --stop-bits 2)

# watch: a read every interval (0: back to back); the median of its round trips.
# Its output goes to a file: the wineserver keeps a program's standard handles
# open, so a pipe from it would never end.
median_ms() {
  local port=$1 interval=$2 rounds=$3; shift 3
  (cd "$run" && timeout 600 wine vidid.exe watch --port "$port" "${line[@]}" --timeout 100 \
     --interval "$interval" --rounds "$rounds" "$@" 005000 >"$run/$port.watch" 2>&1) ||
    fail "vidid.exe watch on $port failed: $(tail -n 3 "$run/$port.watch")"
  sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' "$run/$port.watch" | tail -n 1
}

# Bytes per read on the line, from the simulator's log of the port.
bytes_per_read() { awk -v n="$2" '{ b += NF - 2 } END { printf "%d", b / n }' "$run/$1.line"; }

row() { printf '  %-44s %12s %14s %9s\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

single_idle=$(median_ms COM5 150 "$rounds")
single_b2b=$(median_ms COM6 0 "$rounds")
block_idle=$(median_ms COM7 850 "$blocks" --count 255)
block_b2b=$(median_ms COM8 0 "$blocks" --count 255)
single_bytes=$(bytes_per_read COM5 "$rounds")
block_bytes=$(bytes_per_read COM7 "$blocks")

# A character of 8E2 at 9600 baud is 1.25 ms; a call may return while its
# trailing DLE ACK is still leaving, unless the read before it left one.
bound() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.2f", (b - t) * 12000 / 9600 }'; }

# CPU while a read waits: a read of a silent controller (five time-outs of 1 s
# and the break), sampled over 3 s once its first request has reached the line.
silent() {
  local port=$1 host h0 s0 w0 h1 s1 w1
  (cd "$run" && exec wine vidid.exe read --port "$port" "${line[@]}" --timeout 100 005000 \
     >/dev/null 2>&1) &
  host=$!
  for _ in $(seq 300); do
    grep -q driver "$run/$port.line" 2>/dev/null && break
    sleep 0.05
  done
  grep -q driver "$run/$port.line" || fail "the read of the silent $port sent nothing"
  sleep 0.2
  h0=$(cpu_of "$host"); s0=$(cpu_of "$server"); w0=$(now)
  sleep 3
  h1=$(cpu_of "$host"); s1=$(cpu_of "$server"); w1=$(now)
  if wait "$host"; then fail "a read of the silent $port succeeded"; fi
  awk -v a="$h0" -v b="$h1" -v c="$s0" -v d="$s1" -v e="$w0" -v f="$w1" \
    'BEGIN { printf "%.3f %.5f %.5f\n", f - e, (b - a) / (f - e), (d - c) / (f - e) }'
}
silent COM3 >"$run/silent"
read -r waited host_rate server_rate <"$run/silent"

echo "VIDID bench under $(wine --version): VIDID.DLL through vidid.exe watch, report only"
row "figure" "vidid.exe" "bound" "ratio"
echo "Paced line, 9600 baud, 8E2 timing ($rounds SingleReads, $blocks BlockReads of 255 words per run)"
single_bound=$(bound "$single_bytes" 2)
block_bound=$(bound "$block_bytes" 2)
single_steady=$(bound "$single_bytes" 0)
block_steady=$(bound "$block_bytes" 0)
row "SingleRead idle ($single_bytes B) median" "$single_idle ms" "$single_bound ms" "$(ratio "$single_idle" "$single_bound")"
row "SingleRead back to back median" "$single_b2b ms" "$single_steady ms" "$(ratio "$single_b2b" "$single_steady")"
row "BlockRead 255 idle ($block_bytes B) median" "$block_idle ms" "$block_bound ms" "$(ratio "$block_idle" "$block_bound")"
row "BlockRead 255 back to back median" "$block_b2b ms" "$block_steady ms" "$(ratio "$block_b2b" "$block_steady")"
echo "Waiting: a read of a silent controller, time-out 1 s, sampled over $waited s of it"
row "CPU of vidid.exe (all its threads) / wall" "$host_rate" "" ""
row "CPU of the wineserver / wall" "$server_rate" "" ""
