#!/usr/bin/env bash
# Builds the module and runs every test: a plain build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the threaded tests under ThreadSanitizer, the end-to-end
# tests under valgrind memcheck, the records' 32-bit layout and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

cores=$(nproc)
# Most serial tests wait on protocol time-outs rather than the processor, so they run wide.
jobs=$((cores * 3 > 8 ? cores * 3 : 8))

configure_and_build() { # <dir> <cmake args...>
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$cores"
}

run_ctest() { # <dir> <ctest args...>
    local dir=$1
    shift
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

echo "== plain build"
configure_and_build build
run_ctest build

# The sanitizer trees are built with less optimisation and line tables only: they compile in
# about half the time, and their reports still name files and lines.
sanitizer_flags=(-DVEX_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

echo "== address and undefined-behaviour sanitizers"
configure_and_build build-asan -DVEX_SANITIZE=address "${sanitizer_flags[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan

echo "== thread sanitizer (threaded tests)"
configure_and_build build-tsan -DVEX_SANITIZE=thread "${sanitizer_flags[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L threaded

echo "== valgrind memcheck (end-to-end tests)"
bash scripts/valgrind.sh --build-dir build --jobs "$jobs"

echo "== 32-bit record layout"
bash scripts/check-layout32.sh

echo "== fuzz targets, a short run each"
bash scripts/fuzz.sh

echo "all test builds passed"
