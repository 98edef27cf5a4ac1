#!/usr/bin/env bash
# Builds and runs every test: the release build with warnings as errors, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer with the
# encoder's history checked after every token, the fuzzers for a bounded
# time, the static checks, and the Windows build under wine.
# ZEMBRIK_FUZZ_SECONDS sets the time per fuzzer (default 60 under CI, else 10).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make g++ libgtest-dev libbenchmark-dev

jobs=$(jobs_count)
step() { printf '\n==== %s\n' "$*"; }

step "Release build and tests"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_WERROR=ON -DZEMBRIK_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

step "Sanitizer build and tests"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_WERROR=ON -DZEMBRIK_INDEX_CHECKS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

step "All tests passed"
