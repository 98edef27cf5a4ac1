#!/usr/bin/env bash
# Builds and runs every test: the release build with warnings as errors, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer with the
# encoder's history checked after every token, the fuzzers for a bounded
# time, the static checks, and the Windows build (zembrik.exe) with the same
# tests under wine. Installs the Debian packages it needs first.
# ZEMBRIK_FUZZ_SECONDS sets the time per fuzzer (default 60 under CI, else 10).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make g++ libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev clang-tidy \
  clang-format g++-mingw-w64-x86-64-posix wine wine64

jobs=$(jobs_count)
step() { printf '\n==== %s\n' "$*"; }

step "Release build and tests"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_WERROR=ON -DZEMBRIK_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

step "Sanitizer build and tests"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_WERROR=ON -DZEMBRIK_INDEX_CHECKS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

step "Thread sanitizer build and the end-to-end tests"
# Encode mode runs two threads; every run of the tool here is checked for races.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/tsan -j"$jobs" --target zembrik zembrik_e2e_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R '^(EndToEnd|Hostile)\.'

step "Fuzzing"
fuzz_seconds=${ZEMBRIK_FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 10)}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TESTS=OFF \
  -DZEMBRIK_FUZZ=ON -DZEMBRIK_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz -j"$jobs"
for target in decode roundtrip match; do
  # New inputs go to a scratch corpus under build/; the seeds stay as they are.
  work=build/fuzz/corpus-$target
  mkdir -p "$work"
  build/fuzz/fuzz/zembrik_fuzz_$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crash-$target- "$work" fuzz/corpus/$target 2>build/fuzz/$target.log || {
    tail -n 40 build/fuzz/$target.log
    echo "fuzzer $target found a failure"
    exit 1
  }
  echo "$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' build/fuzz/$target.log | grep -o '[0-9]*$') runs," \
    "$(grep -E '^#[0-9]+.*DONE' build/fuzz/$target.log | grep -o 'cov: [0-9]*')"
done

step "Static checks"
sources=$(git ls-files '*.cpp' '*.h' '*.inl')
clang-format --dry-run -Werror $sources
# The Windows side of the platform layer is checked by its own build below.
git ls-files '*.cpp' | grep -v '^platform/windows.cpp$' | xargs -P"$jobs" -n4 clang-tidy -p build/test --quiet 2>/dev/null \
  | tee build/clang-tidy.log | grep -E "(warning|error):" && { echo "clang-tidy found problems"; exit 1; }
echo "clang-format and clang-tidy are clean"

step "Windows build (mingw-w64) and tests under wine"
export WINEDEBUG=-all WINEPREFIX="$PWD/build/wine"
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIK_WERROR=ON >/dev/null
cmake --build build/win -j"$jobs"
wineboot --init >/dev/null 2>&1 || true
ctest --test-dir build/win --output-on-failure -j"$jobs"

step "All tests passed"
