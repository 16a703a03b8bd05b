#!/usr/bin/env bash
# The module's and the link's figures, the Windows build under wine beside the Linux build, in
# the same run and measured by the same code (bench/measure): wine_link_bench.exe and
# wine_module_bench.exe against the Linux vexphone, then the Linux linkbench and modulebench,
# then the rows both printed side by side with the ratio of the DLL under wine to the Linux
# build. Prints the figures; asserts nothing. --quick makes every run shorter (paced
# 30,000-byte bodies are then two messages instead of ten); --markdown FILE also keeps the run
# as a Markdown page: the date, the commit, the machine's load and the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/wine-common.sh
source scripts/wine-common.sh

quick=()
markdown=""
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=(--quick) ;;
    --markdown)
        [ $# -ge 2 ] || { echo "wine-bench: --markdown needs a file" >&2; exit 2; }
        markdown=$2
        shift
        ;;
    *) echo "wine-bench: unknown option '$1'" >&2; exit 2 ;;
    esac
    shift
done
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
# The bare link of the module comparison has a phone of its own.
link_com=$((com + 1))
link_phone=""
stop_link_phone() {
    [ -n "$link_phone" ] || return 0
    kill "$link_phone" 2>/dev/null && wait "$link_phone" 2>/dev/null
    link_phone=""
}
at_exit stop_link_phone

cmake --build "$linux_dir" -j "${VEX_BUILD_JOBS:-6}" --target modulebench linkbench ptyfloor >/dev/null

run_wine() { # <program> <arguments...>
    VEX_CTS_CONTROL="$work/cts" VEX_WINE_COM=$com VEX_WINE_LINK_COM=$link_com \
        LD_PRELOAD="$work/ctsplay.so" wine "$win_dir/bin/$1" "${@:2}" 2>&1 |
        grep -v 'wrong ELF class' | tr -d '\r'
}

echo 1 >"$work/cts"
echo "== the DLL's link under wine (wine_link_bench.exe); load: $(uptime)"
for mode in send receive paced; do
    case $mode in
    send) flags=(--no-echo) ;;
    receive) flags=() ;;
    paced) flags=(--no-echo --pace 115200) ;;
    esac
    start_phone "$work/phone-link-$mode.report" --identity-delay 0 "${flags[@]}"
    run_wine wine_link_bench.exe "$mode" "${quick[@]}" | tee -a "$work/wine.txt"
    stop_phone
done

echo "== the DLL under wine (wine_module_bench.exe); load: $(uptime)"
for mode in unpaced paced; do
    pace=()
    [ "$mode" = paced ] && pace=(--pace 115200)
    com=$link_com start_phone "$work/phone-bare-$mode.report" --identity-delay 0 "${pace[@]}"
    link_phone=$phone_pid
    start_phone "$work/phone-module-$mode.report" --identity-delay 0 "${pace[@]}"
    run_wine wine_module_bench.exe "$mode" "${quick[@]}" | tee -a "$work/wine.txt"
    stop_phone
    stop_link_phone
done

# The Linux benchmarks find the module and the simulator beside their own build.
VEX_TEST_BIN_DIR="$(cd "$linux_dir" && pwd)/bin"
export VEX_TEST_BIN_DIR
echo "== the Linux build: linkbench; load: $(uptime)"
"$linux_dir/bin/linkbench" "${quick[@]}" | tee "$work/linux.txt"
echo "== the Linux build: modulebench; load: $(uptime)"
"$linux_dir/bin/modulebench" "${quick[@]}" | tee -a "$work/linux.txt"

# Both builds' tables have the same titles and columns: rows are matched by title and body size.
echo
echo "== the DLL under wine against the Linux build, rows of the same title; load: $(uptime)"
awk '
    function ratio(a, b) { return (b + 0 != 0 && a != "-") ? sprintf("%.2f", a / b) : "-" }
    /^ *body B/ { table = 1; next }
    /^ *[0-9]+ / && table {
        row[FILENAME, title, $1] = $0
        if (FILENAME == ARGV[1]) { bodies[title, ++count[title]] = $1 }
        next
    }
    NF > 0 {
        title = $0; table = 0
        if (FILENAME == ARGV[1] && !(title in count)) { count[title] = 0; order[++titles] = title }
    }
    END {
        for (t = 1; t <= titles; ++t) {
            title = order[t]
            module = title ~ /interleaved/
            paced = title ~ /paced at/ && !module
            printed = 0
            for (b = 1; b <= count[title]; ++b) {
                body = bodies[title, b]
                if (!((ARGV[2], title, body) in row)) continue
                if (!printed++) {
                    print "\n" title
                    if (module) printf "%8s %23s %23s %15s %15s\n", "body B", "host med us wine/Linux", "link med us wine/Linux", "host/link wine", "host/link Linux"
                    else if (paced) printf "%8s %24s %20s %16s\n", "body B", "payload B/s wine/Linux", "/limit wine/Linux", "wine/Linux B/s"
                    else printf "%8s %30s %30s %12s\n", "body B", "wine per fragment med/p90/p99", "Linux per fragment med/p90/p99", "wine/Linux"
                }
                split(row[ARGV[1], title, body], w); split(row[ARGV[2], title, body], l)
                if (module) printf "%8s %11s/%-11s %11s/%-11s %15s %15s\n", body, w[4], l[4], w[3], l[3], w[7], l[7]
                else if (paced) printf "%8s %12s/%-11s %10s/%-9s %16s\n", body, w[4], l[4], w[9], l[9], ratio(w[4], l[4])
                else printf "%8s %30s %30s %12s\n", body, w[5] "/" w[6] "/" w[7], l[5] "/" l[6] "/" l[7], ratio(w[5], l[5])
            }
        }
    }' "$work/wine.txt" "$work/linux.txt" | tee "$work/compare.txt"

# The page: what ran where and when, the comparison, then each build's own tables.
if [ -n "$markdown" ]; then
    {
        echo "# wine-bench, $(date -u '+%Y-%m-%d %H:%M UTC')"
        echo
        echo "- commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
        echo "- machine: $(nproc) processors; load average (1 / 5 / 15 min) at the start: $load_at_start, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
        echo "- command: \`scripts/wine-bench.sh ${quick[*]}\`"
        for part in "the DLL under wine against the Linux build:compare" \
            "the DLL under wine:wine" "the Linux build:linux"; do
            printf '\n## %s\n\n```text\n' "${part%:*}"
            cat "$work/${part##*:}.txt"
            printf '```\n'
        done
    } >"$markdown"
    echo "wine-bench: the run is kept in $markdown"
fi
