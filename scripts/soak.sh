#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The reliability runs: the fault soak of N operations (default 10000) and the
# no-allocation test on a release build, then the many-channel test, the
# gateway tests and the edge node's tests under ThreadSanitizer.
# Usage: bash scripts/soak.sh [operations [seed]]
set -euo pipefail
cd "$(dirname "$0")/.."

operations="${1:-10000}"
seed="${2:-1}"
# The machine is shared with other builds: at most 8 jobs.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

cmake --preset linux-release >/dev/null || { echo "soak: configure (linux-release) failed" >&2; exit 1; }
cmake --build --preset linux-release -j "$jobs" --target vidid vidid_soak vidid_no_allocation_test \
  >/dev/null || { echo "soak: build (linux-release) failed" >&2; exit 1; }
rel=build/linux-release
"$rel/tests/reliability/vidid_soak" "$operations" "$seed" ||
  { echo "soak: the fault soak of $operations operations (seed $seed) failed" >&2; exit 1; }
"$rel/tests/reliability/vidid_no_allocation_test" >"$rel/no_allocation.log" 2>&1 ||
  { echo "soak: reads or writes allocated (see $rel/no_allocation.log)" >&2; exit 1; }

cmake --preset linux-tsan >/dev/null || { echo "soak: configure (linux-tsan) failed" >&2; exit 1; }
cmake --build --preset linux-tsan -j "$jobs" --target vidid vidid_many_channels_test vidid_cli \
  vidid-sim vidid_gateway_tests vidid_scan_sim_tests vidid_mqtt_node_driver vidid_mqtt_tests vidid_mqtt_plant_tests \
  vidid_plant_lines_tests >/dev/null || { echo "soak: build (linux-tsan) failed" >&2; exit 1; }
ctest --test-dir build/linux-tsan -L tsan --output-on-failure >build/linux-tsan/tsan.log 2>&1 ||
  { echo "soak: the many-channel or plant-line tests failed under ThreadSanitizer (see build/linux-tsan/tsan.log)" >&2; exit 1; }
echo "soak: many-channel and plant-line tests passed under ThreadSanitizer"
# The gateway's threads (the line, a thread per connection, the accepting one)
# in the vidid the gateway tests drive; a report fails the test that caused it.
ctest --test-dir build/linux-tsan -L gateway --output-on-failure >build/linux-tsan/gateway.log 2>&1 ||
  { echo "soak: the gateway tests failed under ThreadSanitizer (see build/linux-tsan/gateway.log)" >&2; exit 1; }
echo "soak: gateway tests passed under ThreadSanitizer"
# The edge node's threads (the feeder's and the connection's) in the driver the
# broker tests feed, and in the vidid serve of a plant file with [mqtt] (its lines,
# its scan, its command writer); a report fails the test that caused it.
ctest --test-dir build/linux-tsan -L mqtt --output-on-failure >build/linux-tsan/mqtt.log 2>&1 ||
  { echo "soak: the edge node's tests failed under ThreadSanitizer (see build/linux-tsan/mqtt.log)" >&2; exit 1; }
echo "soak: edge node tests passed under ThreadSanitizer"
