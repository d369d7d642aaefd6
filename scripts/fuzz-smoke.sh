#!/usr/bin/env bash
# Runs every fuzz target for a few seconds, seeded with the shared fixtures when
# they are there. Fails when any target finds a crash, leak or sanitizer report.
set -uo pipefail
dir=$1; seconds=${2:-15}
fixtures=$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures
status=0; count=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  [ -d "$fixtures" ] && cp "$fixtures"/*.vok "$corpus"/ 2>/dev/null
  out=$(mktemp)
  if "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
       -artifact_prefix="$dir/crash-$name-" "$corpus" >"$out" 2>&1; then
    echo "fuzz: $name ok ($(grep -Eo 'Done [0-9]+ runs' "$out" | tail -1))"
  else
    echo "fuzz: $name FAILED"; tail -40 "$out"; status=1
  fi
  count=$((count + 1))
  rm -rf "$corpus" "$out"
done
echo "fuzz: $count targets run"
[ "$count" -gt 0 ] || { echo "fuzz: no targets built"; exit 1; }
exit $status
