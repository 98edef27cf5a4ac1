#!/usr/bin/env bash
# Whole-process timing of encode mode against `split -b 2048 FILE` (which
# writes as many files and nothing else), with the median of each and
# their ratio, in two states of the output folder: fresh (no outputs yet:
# a new folder each run) and present (the outputs of the run before are
# still there).
#   bench/whole_process.sh TOOL INPUT [DIR [RUNS [OTHER_TOOL...]]]
# DIR is where the outputs go, which chooses the file system (default: a
# new folder under /tmp; /dev/shm for tmpfs). OTHER_TOOLs (other builds of
# zembrik, or build/test/bench/zembrik_save_floor: the same atomic saves of
# the same pieces with no packing, the save path's floor) are timed in the
# same rounds. Each round runs every program
# once, in a new random order, so that the machine's drift and the order's
# own effects (a program run right after another's files) fall on all.
set -euo pipefail
tool=$(realpath "$1")
input=$(realpath "$2")
base=${3:-/tmp}
runs=${4:-21}
tools=("$tool")
for other in "${@:5}"; do tools+=("$(realpath "$other")"); done
work=$(mktemp -d "$base/zembrik-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Runs program number `i` (the last one is split) in its own folder.
run() {
  local i=$1 dir="$work/$1"
  if [ "$i" -eq "${#tools[@]}" ]; then
    (cd "$dir" && split -b 2048 in.bin part.)
  else
    (cd "$dir" && "${tools[$i]}" in.bin >/dev/null)
  fi
}

measure() {  # state
  local state=$1 i n=$((${#tools[@]} + 1)) a b round
  local -a times
  for ((i = 0; i < n; i++)); do
    mkdir -p "$work/$i"
    cp "$input" "$work/$i/in.bin"
    times[i]=""
  done
  for ((round = 0; round < runs; round++)); do
    for i in $(seq 0 $((n - 1)) | shuf); do
      if [ "$state" = fresh ]; then
        rm -rf "${work:?}/$i"
        mkdir -p "$work/$i"
        cp "$input" "$work/$i/in.bin"
        sync -f "$work" 2>/dev/null || true
      fi
      a=$(now); run "$i"; b=$(now)
      times[i]+="$(( (b - a) / 1000 )) "
    done
  done
  local sm
  # shellcheck disable=SC2086
  sm=$(median ${times[n - 1]})
  for ((i = 0; i < n - 1; i++)); do
    local zm
    # shellcheck disable=SC2086
    zm=$(median ${times[i]})
    awk -v s="$state" -v t="${tools[$i]}" -v z="$zm" -v p="$sm" \
      'BEGIN {printf "%-8s %-40s %8d us  split %8d us  ratio %.2f\n", s, t, z, p, z / p}'
  done
}

echo "input $(stat -c %s "$input") bytes, $runs rounds, shuffled, in $(df --output=fstype "$work" | tail -n 1) ($base)"
measure fresh
measure present
