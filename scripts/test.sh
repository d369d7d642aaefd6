#!/usr/bin/env bash
# Builds and runs every test: the native tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under Wine
# (end-to-end runs of the module under Xvfb), damaged copies of the fixtures
# extracted under the sanitizers, and a short run of every fuzz target.
# Installs what the machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
FUZZ_SECONDS=${FUZZ_SECONDS:-15}
# The damage oracle's time budget; DAMAGE_SECONDS=0 runs every variant, and
# DAMAGE_ROUNDS=N multiplies the random ones (the long run).
DAMAGE_SECONDS=${DAMAGE_SECONDS:-180}
DAMAGE_ROUNDS=${DAMAGE_ROUNDS:-1}

bash scripts/setup.sh

step() { printf '\n=== %s ===\n' "$*"; }
failed=()
run() { local name=$1; shift; if ! "$@"; then failed+=("$name"); fi; }

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
run native ctest --preset native -j"$jobs"

step "sanitizer build and tests (address, undefined)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
run asan env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j"$jobs"

step "damage oracle (damaged fixtures extracted under the sanitizers, budget ${DAMAGE_SECONDS}s)"
run damage build/asan/tests/damage_oracle --fixtures ../shared/fixtures --jobs "$jobs" \
  --budget "$DAMAGE_SECONDS" --rounds "$DAMAGE_ROUNDS"

step "Windows build and tests under Wine"
export VOK_WINEPREFIX="$root/build/wineprefix"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
# The module's end-to-end tests need an X display; the engine tests do not mind one.
run win32 xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win32

step "fuzz targets (${FUZZ_SECONDS}s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
run fuzz bash scripts/fuzz-smoke.sh build/fuzz/fuzz "$FUZZ_SECONDS"

echo
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
