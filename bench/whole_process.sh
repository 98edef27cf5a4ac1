#!/usr/bin/env bash
# Whole-process timing: `zembrik FILE` against `split -b 2048 FILE` (which
# writes as many files), alternating, with the median of each and the ratio.
#   bench/whole_process.sh build/test/zembrik INPUT [RUNS]
set -euo pipefail
tool=$(realpath "$1")
input=$(realpath "$2")
runs=${3:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/z" "$work/s"
cp "$input" "$work/z/in.bin"
cp "$input" "$work/s/in.bin"
now() { date +%s%N; }
zt=()
st=()
for ((i = 0; i < runs; i++)); do
  a=$(now); "$tool" "$work/z/in.bin" >/dev/null; b=$(now)
  split -b 2048 "$work/s/in.bin" "$work/s/part."; c=$(now)
  zt+=($(( (b - a) / 1000 ))); st+=($(( (c - b) / 1000 )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
zm=$(median "${zt[@]}")
sm=$(median "${st[@]}")
echo "input $(stat -c %s "$input") bytes, $runs runs each, alternating"
echo "zembrik median ${zm} us"
echo "split   median ${sm} us"
awk -v z="$zm" -v s="$sm" 'BEGIN {printf "ratio   %.2f\n", z / s}'
