#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each on its seed corpus in fuzz/corpus/<target>/, side by side.
#
#   scripts/fuzz.sh                               a short fixed run of each target (CI)
#   scripts/fuzz.sh --seconds N                   N seconds per target
#   scripts/fuzz.sh --seconds N --update-corpus   ... then merge a smallest set of the new
#                                                 inputs that adds coverage into fuzz/corpus/
#
# New inputs, findings and logs go to a fresh folder under build-fuzz/fuzz-runs/ (the build folder
# is VEX_FUZZ_BUILD_DIR when set). Prints executions and findings per target; exits non-zero when
# a target found a crash, a leak, a time-out or an invariant broken.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

ci_runs=100000
seconds=""
update_corpus=0

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
    --seconds)
        [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --seconds needs a number" >&2; exit 2; }
        seconds=$2
        shift 2
        ;;
    --update-corpus)
        update_corpus=1
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "fuzz: unknown argument $1" >&2
        usage >&2
        exit 2
        ;;
    esac
done

VEX_NEED_FUZZ=1 bash scripts/setup.sh

build=${VEX_FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVEX_BUILD_FUZZ=ON -DVEX_BUILD_TESTS=OFF \
    -DVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

targets=(fuzz_frame_input fuzz_at_response fuzz_identity_reply fuzz_registry fuzz_telnet)
run_dir=$build/fuzz-runs/$(date +%Y%m%d-%H%M%S)-$$
if [ -n "$seconds" ]; then
    limit=(-max_total_time="$seconds")
    echo "== fuzzing each target for $seconds s; output in $run_dir"
else
    limit=(-runs="$ci_runs")
    echo "== fuzzing each target for $ci_runs runs; output in $run_dir"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() { # <target>: new inputs go to the scratch corpus, the seeds are only read
    local target=$1 dir=$run_dir/$1
    local dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    mkdir -p "$dir/corpus" "$dir/findings"
    "$build/bin/$target" "${limit[@]}" "${dict[@]}" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" "fuzz/corpus/$target" \
        >"$dir/log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
done

stat() { # <log> <name>: a final statistic of libFuzzer, 0 when it printed none
    local value
    value=$(sed -n "s/^stat::$2: *//p" "$1" | tail -n 1)
    echo "${value:-0}"
}

report() { # <log>: the finding's report, from its first line to the sanitizer's summary
    local found
    found=$(sed -n '/invariant broken\|runtime error\|ERROR: /,/^SUMMARY/p' "$1" | head -n 60)
    if [ -n "$found" ]; then
        echo "$found"
    else
        tail -n 20 "$1"
    fi
}

passed=0
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    dir=$run_dir/$target
    status=0
    wait "${pids[$i]}" || status=$?
    findings=("$dir"/findings/*)
    [ -e "${findings[0]}" ] || findings=()
    printf '%-20s %10s executions, %5s new inputs, %d findings\n' "$target" \
        "$(stat "$dir/log" number_of_executed_units)" "$(stat "$dir/log" new_units_added)" \
        "${#findings[@]}"
    if [ "$status" -ne 0 ] || [ ${#findings[@]} -gt 0 ]; then
        failed=$((failed + 1))
        echo "   $target ended with status $status; its report ($dir/log):"
        report "$dir/log" | sed 's/^/   | /'
        for finding in "${findings[@]}"; do
            echo "   reproduce: $build/bin/$target $finding"
        done
        continue
    fi
    passed=$((passed + 1))
    if [ "$update_corpus" = 1 ]; then
        before=$(find "fuzz/corpus/$target" -type f | wc -l)
        "$build/bin/$target" -set_cover_merge=1 "fuzz/corpus/$target" "$dir/corpus" >>"$dir/log" 2>&1
        after=$(find "fuzz/corpus/$target" -type f | wc -l)
        echo "   $((after - before)) inputs merged into fuzz/corpus/$target"
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
