#!/usr/bin/env bash
# Builds and runs every test, in stages that can also run alone:
#   bash scripts/test.sh [release] [python] [sanitize] [tsan] [fuzz] [static] [windows] [packages] [web] [emulator]
# (all of them, in this order, when none is named). release: the release
# build with warnings as errors and its tests; python: the Python module
# installed into a fresh virtual environment and its pytest tests, held to
# the release build's tool; sanitize: the release suite under
# AddressSanitizer and UndefinedBehaviorSanitizer with the encoder's history
# checked after every token; tsan: the end-to-end tests against a
# ThreadSanitizer build of the tool; fuzz: the fuzzers for a bounded time;
# static: clang-format and clang-tidy; windows: the mingw-w64 build with its
# tests under wine; packages: the three release packages made and checked
# (scripts/release.sh); web: the page zembrik.html built with emscripten, the
# codec's unit tests in WebAssembly under node, and the page's tests in
# headless Chromium against the native tool; emulator: the save-state forms
# against BlastEm run under Xvfb on ROMs the test assembles. Installs the Debian packages a
# stage needs first.
# ZEMBRIK_FUZZ_SECONDS sets the time per fuzzer (default 60 under CI, else 10).
# One stage named runs in the foreground. Several (or all) run at once, each
# in its own build folder, its output in build/logs/STAGE.log: a stage's
# closing lines (ctest's, pytest's, node's) are shown as it ends, the whole
# log of a stage that fails, and each stage's time at the end. The stages
# that share build/test (release builds it; python, static and web read it)
# take turns at building it. ZEMBRIK_JOBS sets the compilers and tests a
# stage runs at once (default: the processors, half of them a stage when
# several run).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

all_stages=(release python sanitize tsan fuzz static windows packages web emulator)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $s "*) ;;
    *) echo "unknown stage '$s'; the stages are: ${all_stages[*]}" >&2; exit 2 ;;
  esac
done

parallel=false
[ ${#stages[@]} -gt 1 ] && parallel=true
if $parallel && [ -z "${ZEMBRIK_JOBS:-}" ]; then
  # Stages at once each take half the processors: builds and tests of
  # several stages overlap, and none waits on one of the others.
  ZEMBRIK_JOBS=$((($(jobs_count) + 1) / 2))
  export ZEMBRIK_JOBS
fi
jobs=$(jobs_count)
step() { printf '\n==== %s\n' "$*"; }

# build/test is built by one stage at a time: the lock is held from its
# configuring to the end of its build.
lock_test_build() {
  mkdir -p build
  exec 9>build/test.lock
  flock 9
}
unlock_test_build() { exec 9>&-; }

# The project's files matching the patterns given (e.g. '*.cpp'), sorted:
# git's list in a clone, else every such file outside build folders (a
# source archive or a copy has no .git).
source_files() {
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files "$@"
  else
    local pattern args=()
    for pattern in "$@"; do args+=(-o -name "$pattern"); done
    find . -path './build*' -prune -o -path './.git' -prune -o -type f \( -false "${args[@]}" \) -print \
      | sed 's|^\./||' | LC_ALL=C sort
  fi
}

configure_release() {
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_TESTS=ON -DZEMBRIK_WERROR=ON -DZEMBRIK_BENCH=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
}

stage_release() {
  step "Release build and tests"
  need_packages cmake make g++ libgtest-dev googletest libbenchmark-dev zlib1g-dev libtomlplusplus-dev python3-pil imagemagick
  lock_test_build
  configure_release
  cmake --build build/test -j"$jobs"
  unlock_test_build
  ctest --test-dir build/test --output-on-failure -j"$jobs"
}

stage_python() {
  step "Python module and its tests"
  need_packages cmake make g++ zlib1g-dev libtomlplusplus-dev python3-dev python3-venv python3-setuptools python3-wheel python3-pytest \
    python3-pil
  # The tool the tests hold the module's results to.
  lock_test_build
  [ -f build/test/CMakeCache.txt ] || configure_release
  cmake --build build/test -j"$jobs" --target zembrik
  unlock_test_build
  rm -rf build/python-venv
  /usr/bin/python3 -m venv --system-site-packages build/python-venv
  build/python-venv/bin/pip install -q --no-build-isolation --no-index ./python
  # pytest fails when it finds no test (exit status 5).
  (cd build && ZEMBRIK_TOOL=$PWD/test/zembrik python-venv/bin/python -m pytest -q -p no:cacheprovider ../python/tests)
}

stage_sanitize() {
  step "Sanitizer build and tests"
  need_packages cmake make g++ libgtest-dev googletest zlib1g-dev libtomlplusplus-dev python3-pil imagemagick
  # The plain C++ forms of the search too (no build elsewhere compiles them).
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TESTS=ON -DZEMBRIK_WERROR=ON -DZEMBRIK_INDEX_CHECKS=ON \
    -DZEMBRIK_PORTABLE_SEARCH=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build/asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"
}

stage_tsan() {
  step "Thread sanitizer build and the end-to-end tests"
  need_packages cmake make g++ libgtest-dev googletest zlib1g-dev libtomlplusplus-dev python3-pil
  # Encode mode runs up to six threads (five encoding, one saving); every run
  # of the tool here is checked for races.
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TESTS=ON -DZEMBRIK_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build build/tsan -j"$jobs" --target zembrik zembrik_e2e_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R '^(EndToEnd|Hostile|SavePath|Extended)\.'
}

stage_fuzz() {
  step "Fuzzing"
  need_packages cmake make clang libclang-rt-14-dev zlib1g-dev libtomlplusplus-dev
  local fuzz_seconds=${ZEMBRIK_FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 10)}
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TESTS=OFF \
    -DZEMBRIK_FUZZ=ON -DZEMBRIK_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build/fuzz -j"$jobs"
  local target work
  for target in decode roundtrip match capi png bps manifest insert state; do
    # New inputs go to a scratch corpus under build/; the seeds stay as they are.
    work=build/fuzz/corpus-$target
    mkdir -p "$work"
    if ! build/fuzz/fuzz/zembrik_fuzz_$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix=build/fuzz/crash-$target- "$work" fuzz/corpus/$target 2>build/fuzz/$target.log; then
      tail -n 40 build/fuzz/$target.log
      echo "fuzzer $target found a failure"
      return 1
    fi
    echo "$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' build/fuzz/$target.log | grep -o '[0-9]*$') runs," \
      "$(grep -E '^#[0-9]+.*DONE' build/fuzz/$target.log | grep -o 'cov: [0-9]*')"
  done
}

stage_static() {
  step "Static checks"
  need_packages cmake make g++ libgtest-dev googletest libbenchmark-dev clang-format clang-tidy zlib1g-dev libtomlplusplus-dev \
    python3-dev
  # clang-tidy reads the release build's compile commands; configuring is enough.
  lock_test_build
  [ -f build/test/compile_commands.json ] || configure_release
  unlock_test_build
  local sources
  sources=$(source_files '*.cpp' '*.h' '*.inl' '*.c')
  clang-format --dry-run -Werror $sources
  # clang-tidy looks into the headers .clang-tidy's HeaderFilterRegex takes,
  # which must be every header of the tree: a folder left out of it would
  # have its headers never checked.
  local header_filter unfiltered
  header_filter=$(sed -n "s/^HeaderFilterRegex: '\(.*\)'$/\1/p" .clang-tidy)
  unfiltered=$(source_files '*.h' '*.inl' | sed "s|^|$PWD/|" | grep -v -E "$header_filter" || true)
  if [ -z "$header_filter" ] || [ -n "$unfiltered" ]; then
    echo "clang-tidy's HeaderFilterRegex ('$header_filter') leaves out these headers:" $unfiltered
    return 1
  fi
  # Each file's findings go to the log; the run fails when clang-tidy itself
  # fails (xargs then exits non-zero) or when the log holds any finding.
  # The Windows side of the platform layer and the tests' Ctrl+C helper are
  # checked by the Windows build (the stage windows), the page's bindings
  # (web/) by the emscripten build of the stage web.
  local tidy_status=0
  # The Python module is not in the build's compile commands; it is checked
  # with its own flags after them.
  source_files '*.cpp' | grep -v -E '^(platform/windows\.cpp|tests/ctrl_c\.cpp|python/src/.*|web/.*)$' \
    | xargs -P"$jobs" -n4 clang-tidy -p build/test --quiet >build/clang-tidy.log 2>build/clang-tidy.err \
    || tidy_status=$?
  local python_include
  python_include=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("include"))')
  clang-tidy --quiet $(source_files '*.cpp' | grep '^python/src/') \
    -- -std=c++20 -I. -isystem "$python_include" -DZEMBRIK_VERSION='"0"' \
    >>build/clang-tidy.log 2>>build/clang-tidy.err || tidy_status=$?
  if [ "$tidy_status" -ne 0 ] || grep -q -E "(warning|error):" build/clang-tidy.log; then
    grep -E -A3 "(warning|error):" build/clang-tidy.log || tail -n 20 build/clang-tidy.err
    echo "clang-tidy found problems (status $tidy_status)"
    return 1
  fi
  echo "clang-format and clang-tidy are clean"
}

stage_windows() {
  step "Windows build (mingw-w64) and tests under wine"
  need_packages cmake make g++-mingw-w64-x86-64-posix wine wine64 googletest libz-mingw-w64-dev libtomlplusplus-dev
  export WINEDEBUG=-all WINEPREFIX="$PWD/build/wine"
  # wine turns file names to and from the locale's characters: the tests'
  # names outside ASCII need a UTF-8 one, which a fresh system's C locale
  # is not.
  case $(locale charmap 2>/dev/null) in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac
  cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZEMBRIK_TESTS=ON -DZEMBRIK_WERROR=ON >/dev/null
  cmake --build build/win -j"$jobs"
  wineboot --init >/dev/null 2>&1 || true
  ctest --test-dir build/win --output-on-failure -j"$jobs"
}

stage_packages() {
  step "Release packages, made and checked"
  bash scripts/release.sh
}

stage_web() {
  step "The page: WebAssembly build, its unit tests under node, the page in headless Chromium"
  need_packages cmake make g++ zlib1g-dev libtomlplusplus-dev emscripten node-acorn chromium
  command -v npm >/dev/null || need_packages npm
  # Debian's emscripten finds acorn through NODE_PATH.
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  emcmake cmake -S . -B build/web -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_WERROR=ON -DZEMBRIK_TESTS=ON >/dev/null
  cmake --build build/web -j"$jobs"
  ctest --test-dir build/web --output-on-failure --no-tests=error
  # The native tool the page is compared with.
  lock_test_build
  [ -f build/test/CMakeCache.txt ] || configure_release
  cmake --build build/test -j"$jobs" --target zembrik
  unlock_test_build
  (cd web && npm ci --no-audit --no-fund >/dev/null)
  ZEMBRIK_TOOL="$PWD/build/test/zembrik" ZEMBRIK_PAGE="$PWD/build/web/zembrik.html" node --test web/tests/
}

stage_emulator() {
  step "Save states against BlastEm (under Xvfb)"
  need_packages cmake make g++ zlib1g-dev libtomlplusplus-dev blastem xvfb xauth xdotool binutils-m68k-linux-gnu \
    python3-pil
  lock_test_build
  [ -f build/test/CMakeCache.txt ] || configure_release
  cmake --build build/test -j"$jobs" --target zembrik
  unlock_test_build
  /usr/bin/python3 tests/blastem_test.py build/test/zembrik
}

if ! $parallel; then
  start=$SECONDS
  "stage_${stages[0]}"
  step "Passed: ${stages[0]} ($((SECONDS - start)) s)"
  exit 0
fi

# The lines that close a stage's log: ctest's, pytest's and node's totals,
# the fuzzers' runs, the static checks' verdict.
closing_lines() {
  grep -E -a '(tests passed|tests failed|[0-9]+ (passed|failed).* in [0-9.]+s|^[0-9]+ passed, [0-9]+ failed|^# (tests|pass|fail) |runs, cov|are clean|found problems|^====)' \
    "$1" | tail -n 12 || true
}

mkdir -p build/logs
declare -A pid_of began ended status_of
began_all=$SECONDS
for s in "${stages[@]}"; do
  began[$s]=$SECONDS
  ("stage_$s") >"build/logs/$s.log" 2>&1 &
  pid_of[$s]=$!
done
echo "Running at once: ${stages[*]} (logs in build/logs/, $jobs jobs a stage)"
# Each stage reported as it ends, in the order they end.
left=("${stages[@]}")
while [ ${#left[@]} -gt 0 ]; do
  wait -n "${pid_of[@]}" 2>/dev/null || true
  still=()
  for s in "${left[@]}"; do
    if kill -0 "${pid_of[$s]}" 2>/dev/null; then
      still+=("$s")
      continue
    fi
    status=0
    wait "${pid_of[$s]}" || status=$?
    ended[$s]=$SECONDS
    status_of[$s]=$status
    if [ "$status" -eq 0 ]; then
      step "$s passed ($((ended[$s] - began[$s])) s)"
      closing_lines "build/logs/$s.log"
    else
      step "$s FAILED (status $status, $((ended[$s] - began[$s])) s); its log, build/logs/$s.log:"
      cat "build/logs/$s.log"
    fi
  done
  left=("${still[@]}")
done

step "Stage times"
failed=()
for s in "${stages[@]}"; do
  verdict=passed
  [ "${status_of[$s]}" -ne 0 ] && verdict=FAILED && failed+=("$s")
  printf '  %-9s %5d s  %s\n' "$s" "$((ended[$s] - began[$s]))" "$verdict"
done
printf '  %-9s %5d s\n' all "$((SECONDS - began_all))"
if [ ${#failed[@]} -gt 0 ]; then
  step "Failed: ${failed[*]}"
  exit 1
fi
step "Passed: ${stages[*]}"
