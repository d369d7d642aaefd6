#!/usr/bin/env bash
# Long fuzzing campaigns: runs every fuzz target (or the ones named), one at a
# time, for the given time each, on a corpus kept between runs outside the
# repository. A new corpus is seeded as scripts/fuzz-lib.sh says; what the
# targets find stays in it for the next run.
#
#     scripts/fuzz-long.sh [-t SECONDS] [-c CORPUS_FOLDER] [-b BUILD_FUZZ_DIR] [TARGET...]
#
#   -t  seconds per target (default 600)
#   -c  where the corpora live, one folder per target (default
#       $VOK_FUZZ_CORPUS, else $HOME/.cache/vok-fuzz)
#   -b  the folder of the fuzz_* programs (default build/fuzz/fuzz, built
#       with the fuzz preset first when it is the default)
#   TARGET  a name such as lz_stream or fuzz_lz_stream (default: all)
#
# Findings go to CORPUS_FOLDER/findings/<target>-*; the run log of each
# target to CORPUS_FOLDER/logs. The exit code is 1 when any target failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/fuzz-lib.sh"
seconds=600
store=${VOK_FUZZ_CORPUS:-$HOME/.cache/vok-fuzz}
dir=""
while getopts "t:c:b:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    c) store=$OPTARG ;;
    b) dir=$OPTARG ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$store" in
  "$root"|"$root"/*) echo "fuzz-long: keep the corpus outside the repository ($store)"; exit 2 ;;
esac

if [ -z "$dir" ]; then
  dir="$root/build/fuzz/fuzz"
  (cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j2 >/dev/null) ||
    { echo "fuzz-long: the fuzz build failed"; exit 1; }
fi

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
else
  for f in "$dir"/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz-long: no targets in $dir"; exit 1; }

mkdir -p "$store/findings" "$store/logs"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
fuzz_make_seeds "$dir" "$seeds"

status=0
for name in "${targets[@]}"; do
  target=${name#fuzz_}
  [ -x "$dir/$name" ] || { echo "fuzz-long: no program $dir/$name"; status=1; continue; }
  corpus="$store/$target"
  mkdir -p "$corpus"
  fuzz_add_seeds "$target" "$seeds" "$corpus" long
  before=$(ls "$corpus" | wc -l)
  log="$store/logs/$target.log"
  if fuzz_run "$dir/$name" "$seconds" "$log" "$store/findings/$target-" "$corpus"; then
    result=ok
  else
    result=FAILED; status=1
  fi
  echo "fuzz-long: $name $result ($(fuzz_summary "$log"); corpus $before -> $(ls "$corpus" | wc -l) inputs)"
  [ "$result" = ok ] || tail -30 "$log"
done
exit $status
