#!/usr/bin/env bash
# Long fuzzing: every target for SECONDS with parallel workers sharing a
# corpus kept under build/fuzz-long/ (it grows from run to run), then the
# executions of each target summed over its workers.
#   bash scripts/fuzz-long.sh SECONDS [WORKERS [TARGET[:SECONDS]...]]
# (targets: decode roundtrip match capi png bps manifest insert state; all when none is named;
# TARGET:SECONDS gives that target a time of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make clang libclang-rt-14-dev zlib1g-dev libtomlplusplus-dev
seconds=${1:?usage: fuzz-long.sh SECONDS [WORKERS]}
workers=${2:-$(jobs_count)}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(decode roundtrip match capi png bps manifest insert state)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TESTS=OFF \
  -DZEMBRIK_FUZZ=ON -DZEMBRIK_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz -j"$(jobs_count)" >/dev/null
status=0
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  time=$seconds
  [ "$entry" != "$target" ] && time=${entry#*:}
  dir=build/fuzz-long/$target
  mkdir -p "$dir/corpus" "$dir/logs"
  rm -f "$dir"/logs/*.log
  pids=()
  for ((w = 0; w < workers; w++)); do
    build/fuzz/fuzz/zembrik_fuzz_$target -max_total_time="$time" -print_final_stats=1 \
      -artifact_prefix="$dir/crash-" "$dir/corpus" fuzz/corpus/$target >"$dir/logs/$w.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  runs=$(cat "$dir"/logs/*.log | grep -o 'stat::number_of_executed_units: [0-9]*' | awk '{s += $2} END {print s + 0}')
  # Coverage: the most edges any worker reached (they share the corpus).
  cov=$(cat "$dir"/logs/*.log | grep -E '^#[0-9]+.*DONE' | grep -o 'cov: [0-9]*' | awk '$2 > m {m = $2} END {print m + 0}')
  echo "$target: $runs executions in $time s on $workers workers, coverage $cov edges$([ $failed = 1 ] && echo ', A FINDING (see '"$dir"')')"
  [ $failed = 1 ] && status=1
done
exit $status
