#!/usr/bin/env bash
# Compares the codec of two revisions in one process (see ab_harness.cpp):
#   bench/ab_compare.sh REV_A REV_B [ROUNDS [INPUT...]]
# REV may be any git revision, or "." for the working tree. Both are built
# with g++ -O3 and the x86-64 options of CMakeLists.txt; ZEMBRIK_AB_FLAGS_A
# and ZEMBRIK_AB_FLAGS_B replace those options for one side, and
# ZEMBRIK_AB_DECODE=1 compares the decoders instead of the encoders, and
# ZEMBRIK_AB_OPTIMAL=1 the smallest-block encoders.
# Inputs: tiles text executable random zeros pattern (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'git worktree remove --force "$work/A" >/dev/null 2>&1 || true; git worktree remove --force "$work/B" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
flags="-Wa,-mbranches-within-32B-boundaries -falign-loops=32"
common="-O3 -std=c++20 -DNDEBUG -DZEMBRIK_HAVE_AVX2_VARIANT=1"
build() {  # side revision flags
  local side=$1 rev=$2 extra=$3 src
  if [ "$rev" = . ]; then src=$root; else git worktree add -q --detach "$work/$side" "$rev"; src=$work/$side; fi
  mkdir -p "$work/obj$side"
  for f in encoder decoder match_search match_text_generic optimal_encoder; do
    [ -f "$src/codec/$f.cpp" ] || continue
    g++ $common $extra -Dzembrik=z$side -I"$src" -c "$src/codec/$f.cpp" -o "$work/obj$side/$f.o" &
  done
  # The side's entry points, against that revision's own headers.
  g++ $common $extra -Dzembrik=z$side -DZEMBRIK_AB_SIDE=$side -I"$src" -c "$root/bench/ab_side.cpp" \
    -o "$work/obj$side/ab_side.o" &
  local avx2
  avx2=$(grep -o 'X([a-z0-9]*)' "$src/codec/avx2_features.h" 2>/dev/null | sed 's/X(\(.*\))/-m\1/' | tr '\n' ' ')
  g++ $common $extra ${avx2:--mavx2 -mpopcnt -mbmi -mbmi2} -Dzembrik=z$side -I"$src" \
    -c "$src/codec/match_text_avx2.cpp" -o "$work/obj$side/avx2.o" &
}
build A "$1" "${ZEMBRIK_AB_FLAGS_A-$flags}"
build B "$2" "${ZEMBRIK_AB_FLAGS_B-$flags}"
shift 2
g++ $common -I"$root" -c tests/data_gen.cpp -o "$work/gen.o" &
g++ $common -I"$root" -c bench/ab_harness.cpp -o "$work/harness.o" &
wait
g++ -o "$work/ab" "$work/harness.o" "$work/gen.o" "$work"/objA/*.o "$work"/objB/*.o
"$work/ab" "$@"
