# Shared by scripts/fuzz-smoke.sh and scripts/fuzz-long.sh (sourced, not run).
#
# fuzz_add_seeds TARGET SEEDS CORPUS [long]: copies the files that start the
# corpus of fuzz_TARGET into CORPUS. Targets that read whole archives start
# from the fixture archives; in long runs the packed-data targets start from
# the packed entries that make_fuzz_seeds took out of them (in SEEDS): real
# tables, filters and text models reach deeper, but each input decodes far
# more, so short runs leave them out. Every other target starts from nothing
# (the structure-aware ones build their inputs themselves, and archive bytes
# mean nothing to the name, path, script and mask readers).
#
# fuzz_run BINARY SECONDS LOG ARTIFACT_PREFIX CORPUS... : one libFuzzer run with
# the project's limits; the exit code is libFuzzer's.
#
# fuzz_summary LOG: "N runs, E exec/s, cov C, ft F" from a run's log.

fuzz_fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/fixtures

fuzz_add_seeds() {
  local target=$1 seeds=$2 corpus=$3 kind=${4:-short}
  case "$target" in
    headers|comment|catalog)
      [ -d "$fuzz_fixtures" ] && cp "$fuzz_fixtures"/*.vok "$corpus"/ 2>/dev/null ;;
    lz|ppmd)
      [ "$kind" = long ] && [ -d "$seeds/$target" ] && cp "$seeds/$target"/* "$corpus"/ 2>/dev/null ;;
  esac
  return 0
}

# Makes the packed-entry seeds into SEEDS (nothing without fixtures or tool).
fuzz_make_seeds() {
  local dir=$1 seeds=$2
  mkdir -p "$seeds"
  if [ -x "$dir/make_fuzz_seeds" ] && [ -d "$fuzz_fixtures" ]; then
    "$dir/make_fuzz_seeds" "$seeds" "$fuzz_fixtures"/*.vok >/dev/null
  fi
}

fuzz_run() {
  local binary=$1 seconds=$2 log=$3 prefix=$4
  shift 4
  "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$prefix" "$@" >"$log" 2>&1
}

fuzz_summary() {
  local log=$1 last runs eps cov ft
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  runs=$(grep -Eo 'number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$')
  eps=$(grep -Eo 'average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$')
  cov=$(echo "$last" | grep -Eo 'cov: [0-9]+' | grep -Eo '[0-9]+')
  ft=$(echo "$last" | grep -Eo 'ft: [0-9]+' | grep -Eo '[0-9]+')
  echo "${runs:-?} runs, ${eps:-?} exec/s, cov ${cov:-?}, ft ${ft:-?}"
}
