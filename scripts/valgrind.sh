#!/usr/bin/env bash
# Runs test programs case by case under valgrind memcheck, several cases side by side, and
# fails when any case has an invalid access, a use of uninitialised memory, or a definite or
# indirect leak, or when the case itself fails. The phone simulators the cases start run
# outside valgrind; only the host side, with the module loaded by dlopen, is checked.
#
#   scripts/valgrind.sh [--build-dir DIR] [--jobs N] [PROGRAM...]
#
# PROGRAM names test programs in DIR/bin (default: e2e_test e2e_entry_test, the end-to-end
# tests). Each case's valgrind report is kept in DIR/valgrind/PROGRAM.CASE.log, with the
# slashes of parameterised case names turned into underscores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
jobs=$(($(nproc) * 2 > 4 ? $(nproc) * 2 : 4))
programs=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir)
        build=${2:?--build-dir needs a directory}
        shift 2
        ;;
    --jobs)
        jobs=${2:?--jobs needs a number}
        shift 2
        ;;
    -h | --help)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        programs+=("$1")
        shift
        ;;
    esac
done
build=$(realpath -m "$build")
if [ ${#programs[@]} -eq 0 ]; then
    programs=(e2e_test e2e_entry_test)
fi

VEX_NEED_VALGRIND=1 bash scripts/setup.sh
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" vexrsmm vexphone

# The tests find the module and the phone simulator here, as under CTest.
export VEX_TEST_BIN_DIR="$build/bin"
reports="$build/valgrind"
rm -rf "$reports"
mkdir -p "$reports"

cases=()
for program in "${programs[@]}"; do
    # A suite line ends with a dot; a case line is indented and may carry a comment.
    while read -r name; do
        cases+=("$program $name")
    done < <("$build/bin/$program" --gtest_list_tests |
        awk '/^[^ ]/ { suite = $1; next } { print suite $1 }')
done

# valgrind runs one thread at a time; its fair scheduling hands the turn round as the kernel
# would, so that a thread busy in a loop (a host opening streams while another stops the module)
# cannot hold the others off for minutes. A case that still runs past the limit is a hang.
case_limit_s=600
export case_limit_s
run_case() { # <build> <reports> <program> <case>
    # Parameterised case names hold slashes; the report's file name may not.
    local log="$2/$3.${4//\//_}.log"
    if timeout "$case_limit_s" valgrind --tool=memcheck --fair-sched=yes --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --track-origins=yes --log-file="$log" \
        "$1/bin/$3" --gtest_filter="$4" >"$log.out" 2>&1; then
        echo "clean   $3 $4"
    else
        echo "FAILED  $3 $4 (exit $?, see $log)"
        return 1
    fi
}
export -f run_case

echo "valgrind: ${#cases[@]} cases, $jobs at a time"
status=0
printf '%s\n' "${cases[@]}" |
    xargs -P "$jobs" -L 1 bash -c 'run_case "$0" "$1" "$2" "$3"' "$build" "$reports" || status=1
if [ $status -ne 0 ]; then
    echo "valgrind: failures; the reports are in $reports"
    exit 1
fi
echo "valgrind: every case clean"
