#!/usr/bin/env bash
# Stored extraction of a large entry by `vok extract`, side by side with `cp`
# of the archive file, both from the page cache, runs interleaved. Prints
# each run's wall-clock and processor (user + system) times and the ratios
# of the medians (cp / vok: 1.0 means vok extracts as fast as cp copies).
# On a shared machine the processor times are the steadier figure. A second
# vok binary (an earlier build) is timed in the same runs when given.
#   bash bench/extract_vs_cp.sh [VOK_BINARY] [SIZE_MB] [RUNS] [OTHER_VOK_BINARY]
set -euo pipefail
vok=$(realpath "${1:-build/native/vok}")
size=${2:-400}
runs=${3:-7}
other=${4:+$(realpath "$4")}
work=$(mktemp -d /tmp/vok-extract-vs-cp-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c "${size}M" /dev/urandom > "$work/big.bin"
(cd "$work" && "$vok" create -q -m0 stored.vok big.bin >/dev/null)
rm "$work/big.bin"
mkdir "$work/out"
cat "$work/stored.vok" > /dev/null
timed() {  # prints "wall cpu" of the command, after the earlier outputs reached the disk
  sync
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$work/t"
}
cpWall=(); cpCpu=(); vokWall=(); vokCpu=(); otherWall=(); otherCpu=()
for ((i = 0; i < runs; i++)); do
  read -r w c < <(timed cp "$work/stored.vok" "$work/copy.vok"); rm "$work/copy.vok"
  cpWall+=("$w"); cpCpu+=("$c")
  read -r w c < <(timed "$vok" extract -y -q -C "$work/out" "$work/stored.vok"); rm "$work/out/big.bin"
  vokWall+=("$w"); vokCpu+=("$c")
  line="run $i: cp ${cpWall[-1]} s (cpu ${cpCpu[-1]}), vok extract ${vokWall[-1]} s (cpu ${vokCpu[-1]})"
  if [[ -n "$other" ]]; then
    read -r w c < <(timed "$other" extract -y -q -C "$work/out" "$work/stored.vok"); rm "$work/out/big.bin"
    otherWall+=("$w"); otherCpu+=("$c")
    line+=", other ${otherWall[-1]} s (cpu ${otherCpu[-1]})"
  fi
  echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cw=$(median "${cpWall[@]}"); vw=$(median "${vokWall[@]}")
cc=$(median "${cpCpu[@]}"); vc=$(median "${vokCpu[@]}")
echo "median wall: cp $cw s, vok $vw s, cp/vok = $(echo "scale=3; $cw / $vw" | bc)"
echo "median cpu:  cp $cc s, vok $vc s, cp/vok = $(echo "scale=3; $cc / $vc" | bc)"
if [[ -n "$other" ]]; then
  ow=$(median "${otherWall[@]}"); oc=$(median "${otherCpu[@]}")
  echo "other vok: median wall $ow s, cp/other = $(echo "scale=3; $cw / $ow" | bc); median cpu $oc s, cp/other = $(echo "scale=3; $cc / $oc" | bc)"
fi
