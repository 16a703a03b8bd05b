#!/usr/bin/env bash
# The module's figures: the Windows DLL under wine (wine_module_bench.exe, paced at 115200 baud
# and unpaced) beside the Linux build's modulebench and linkbench, in the same run. Prints the
# figures; asserts nothing. Extra arguments go to the Linux benchmarks (for example --quick).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/wine-common.sh
source scripts/wine-common.sh

cmake --build "$linux_dir" -j "$(nproc)" --target modulebench linkbench >/dev/null

for mode in unpaced paced; do
    echo "== the DLL under wine, $mode"
    pace=()
    [ "$mode" = paced ] && pace=(--pace 115200)
    start_phone "$work/phone-$mode.report" --identity-delay 0 "${pace[@]}"
    echo 1 >"$work/cts"
    VEX_CTS_CONTROL="$work/cts" VEX_WINE_COM=$com LD_PRELOAD="$work/ctsplay.so" \
        wine "$win_dir/bin/wine_module_bench.exe" "$mode" 2>&1 | grep -v 'wrong ELF class'
    stop_phone
done
# The Linux benchmarks find the module and the simulator beside their own build.
export VEX_TEST_BIN_DIR="$root/$linux_dir/bin"
echo "== the Linux build: modulebench"
"$linux_dir/bin/modulebench" "$@"
echo "== the Linux build: linkbench"
"$linux_dir/bin/linkbench" "$@"
