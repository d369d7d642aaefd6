#!/usr/bin/env bash
# Runs every fuzz target for a few seconds from a fresh corpus (seeded as
# scripts/fuzz-lib.sh says, from the shared fixtures when they are there).
# Fails when any target finds a crash, leak, timeout or sanitizer report.
#
#     scripts/fuzz-smoke.sh BUILD_FUZZ_DIR [SECONDS_PER_TARGET]
#
# BUILD_FUZZ_DIR holds the fuzz_* programs (build/fuzz/fuzz). Findings are
# saved there as crash-<target>-*.
set -uo pipefail
dir=$1; seconds=${2:-15}
source "$(dirname "$0")/fuzz-lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$fuzz_fixtures" ] || echo "fuzz: no fixtures at $fuzz_fixtures; targets start from empty corpora"
status=0; count=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); target=${name#fuzz_}
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  fuzz_add_seeds "$target" "" "$corpus"
  log="$work/$target.log"
  if fuzz_run "$f" "$seconds" "$log" "$dir/crash-$name-" "$corpus"; then
    echo "fuzz: $name ok ($(fuzz_summary "$log"))"
  else
    echo "fuzz: $name FAILED"; tail -40 "$log"; status=1
  fi
  count=$((count + 1))
  rm -rf "$corpus"
done
echo "fuzz: $count targets run"
[ "$count" -gt 0 ] || { echo "fuzz: no targets built"; exit 1; }
exit $status
