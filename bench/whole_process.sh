#!/usr/bin/env bash
# Whole-process timing of encode mode against `split -b 2048 FILE` (which
# writes as many files and nothing else), alternating run by run, with the
# median of each and their ratio, in two states of the output folder:
# fresh (no outputs yet: each run in a new folder) and present (the
# outputs of the run before are still there).
#   bench/whole_process.sh TOOL INPUT [DIR [RUNS]]
# DIR is where the outputs go, which chooses the file system (default: a
# new folder under /tmp; /dev/shm for tmpfs).
set -euo pipefail
tool=$(realpath "$1")
input=$(realpath "$2")
base=${3:-/tmp}
runs=${4:-21}
work=$(mktemp -d "$base/zembrik-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

measure() {  # state
  local state=$1 zt=() st=() i a b c
  mkdir -p "$work/z" "$work/s"
  for ((i = 0; i < runs; i++)); do
    if [ "$state" = fresh ]; then
      rm -rf "$work/z" "$work/s"
      mkdir -p "$work/z" "$work/s"
      sync -f "$work" 2>/dev/null || true
    fi
    cp "$input" "$work/z/in.bin"
    cp "$input" "$work/s/in.bin"
    a=$(now); "$tool" "$work/z/in.bin" >/dev/null; b=$(now)
    split -b 2048 "$work/s/in.bin" "$work/s/part."; c=$(now)
    zt+=($(( (b - a) / 1000 ))); st+=($(( (c - b) / 1000 )))
  done
  local zm sm
  zm=$(median "${zt[@]}")
  sm=$(median "${st[@]}")
  awk -v s="$state" -v z="$zm" -v p="$sm" 'BEGIN {printf "%-8s zembrik %8d us  split %8d us  ratio %.2f\n", s, z, p, z / p}'
}

echo "input $(stat -c %s "$input") bytes, $runs runs each, alternating, in $(df --output=fstype "$work" | tail -n 1) ($base)"
measure fresh
measure present
