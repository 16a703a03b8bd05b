#!/usr/bin/env bash
# Builds the module and runs every test: a plain build, a clang build that checks the lock
# rules, an AddressSanitizer + UndefinedBehaviorSanitizer build, the threaded tests under
# ThreadSanitizer, the end-to-end tests under valgrind memcheck, the records' 32-bit layout, a
# short run of each fuzz target, Debian's packages checked and run from a scratch root, and the
# 32-bit Windows DLL under wine.
# Every stage runs even when an earlier one failed; a summary of the stages comes last, and the
# exit status is that of the first stage that failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

VEX_NEED_PYSERIAL=1 VEX_NEED_SER2NET=1 bash scripts/setup.sh || exit $?

cores=$(nproc)
# Most serial tests wait on protocol time-outs rather than the processor, so they run wide.
jobs=$((cores * 3 > 8 ? cores * 3 : 8))

configure_and_build() { # <dir> <cmake args...>
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
        cmake --build "$dir" -j "$cores"
}

run_ctest() { # <dir> <ctest args...>
    local dir=$1
    shift
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

# The sanitizer trees are built with less optimisation and line tables only: they compile in
# about half the time, and their reports still name files and lines.
sanitizer_flags=(-DVEX_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

plain() { configure_and_build build && run_ctest build; }
# The lock rules: the whole tree, tests and benchmarks too, compiled by clang with its
# thread-safety analysis, whose findings fail the build. Compiling is the check, so nothing is
# optimised and nothing runs. A file that breaks each rule once must then draw exactly the
# findings it names, so the stage cannot pass with marks the analysis no longer sees.
lock_rule_flags=(-Wthread-safety -Werror=thread-safety)
locks() {
    CC=clang CXX=clang++ configure_and_build build-clang \
        "-DCMAKE_CXX_FLAGS=${lock_rule_flags[*]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG" &&
        clang++ -std=c++17 -fsyntax-only "${lock_rule_flags[@]}" -Xclang -verify -I "$root" -I "$root/include" \
            tests/locks/BrokenLockRules.cpp
}
asan() {
    configure_and_build build-asan -DVEX_SANITIZE=address "${sanitizer_flags[@]}" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan
}
tsan() {
    configure_and_build build-tsan -DVEX_SANITIZE=thread "${sanitizer_flags[@]}" &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L threaded
}
memcheck() { bash scripts/valgrind.sh --build-dir build --jobs "$jobs"; }
layout32() { bash scripts/check-layout32.sh; }
fuzz() { bash scripts/fuzz.sh; }
windows() { bash scripts/wine-test.sh; }
packages() { bash scripts/package-test.sh; }

summary=()
first_failure=0
run_stage() { # <name> <function> <title>
    local name=$1 function=$2 title=$3 start status
    echo "== $title"
    start=$(date +%s)
    "$function"
    status=$?
    local verdict="passed"
    if [ "$status" -ne 0 ]; then
        verdict="FAILED (exit $status)"
        [ "$first_failure" -eq 0 ] && first_failure=$status
    fi
    summary+=("$(printf '%-10s %-20s %5d s' "$name" "$verdict" $(($(date +%s) - start)))")
}

run_stage plain plain "plain build"
run_stage locks locks "lock rules (clang thread-safety analysis)"
run_stage asan asan "address and undefined-behaviour sanitizers"
run_stage tsan tsan "thread sanitizer (threaded tests)"
run_stage memcheck memcheck "valgrind memcheck (end-to-end tests)"
run_stage layout32 layout32 "32-bit record layout"
run_stage fuzz fuzz "fuzz targets, a short run each"
run_stage packages packages "Debian's packages: lintian, unpacked and run"
run_stage wine windows "the Windows DLL under wine"

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ "$first_failure" -ne 0 ]; then
    echo "some test stages failed"
    exit "$first_failure"
fi
echo "all test builds passed"
