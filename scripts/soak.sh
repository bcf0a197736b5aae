#!/usr/bin/env bash
# The reliability runs: the fault soak of N operations (default 10000) and the
# no-allocation test on a release build, then the many-channel test under
# ThreadSanitizer. Usage: bash scripts/soak.sh [operations [seed]]
set -euo pipefail
cd "$(dirname "$0")/.."

operations="${1:-10000}"
seed="${2:-1}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)

cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDID_WERROR=$werror >/dev/null ||
  { echo "soak: configure (build/rel) failed" >&2; exit 1; }
cmake --build build/rel -j "$jobs" --target vidid vidid_soak vidid_no_allocation_test >/dev/null ||
  { echo "soak: build (build/rel) failed" >&2; exit 1; }
build/rel/tests/reliability/vidid_soak "$operations" "$seed" ||
  { echo "soak: the fault soak of $operations operations (seed $seed) failed" >&2; exit 1; }
build/rel/tests/reliability/vidid_no_allocation_test >build/rel/no_allocation.log 2>&1 ||
  { echo "soak: reads or writes allocated (see build/rel/no_allocation.log)" >&2; exit 1; }

cmake -S . -B build/rel-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIDID_TSAN=ON \
  -DVIDID_WERROR=$werror >/dev/null || { echo "soak: configure (build/rel-tsan) failed" >&2; exit 1; }
cmake --build build/rel-tsan -j "$jobs" --target vidid vidid_many_channels_test >/dev/null ||
  { echo "soak: build (build/rel-tsan) failed" >&2; exit 1; }
ctest --test-dir build/rel-tsan -L tsan --output-on-failure >build/rel-tsan/tsan.log 2>&1 ||
  { echo "soak: the many-channel test failed under ThreadSanitizer (see build/rel-tsan/tsan.log)" >&2; exit 1; }
echo "soak: many-channel test passed under ThreadSanitizer"
