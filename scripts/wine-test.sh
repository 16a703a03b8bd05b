#!/usr/bin/env bash
# Runs the Windows tests under wine: cross-builds the Windows tree, checks that VexRSMM.dll
# exports exactly the five functions undecorated, then runs the Windows test host in a fresh
# wine prefix whose COM3 is a pseudo-terminal served by the Linux vexphone, the serial device
# against stand-ins that play real drivers (tests/win32/driver) on that port, and vexhost.exe
# against that phone beside the Linux vexhost (scripts/wine-vexhost.sh). CTS on that pty is
# played by the test-only preload library tests/win32/ctsplay. Fails (never skips) when wine
# or the cross compiler is missing after the setup step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# A test takes seconds; a hang ends here instead of holding the test stage.
test_limit_s=180
expected_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer VexLoadModule"
# shellcheck source=scripts/wine-common.sh
source scripts/wine-common.sh

# The module's export table names exactly the five functions, undecorated.
exports=$(i686-w64-mingw32-objdump -p "$win_dir/bin/VexRSMM.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && NR > 1 {print $NF}' | sort | xargs)
if [ "$exports" != "$expected_exports" ]; then
    echo "wine-test: VexRSMM.dll exports '$exports', expected '$expected_exports'" >&2
    exit 1
fi
echo "wine-test: VexRSMM.dll exports $exports"

# One process per test, each with a phone of its own: the DLL is loaded as a host loads it once,
# and no test sees another's phone state. A test whose phone plays faults is a parameterised
# one, and its entry in the list gives the phone's flags after "GetParam() = ": one line per
# test here, its name, a tab, and those flags if any.
listed="$work/tests"
wine "$win_dir/bin/wine_module_test.exe" --gtest_list_tests "$@" 2>/dev/null | tr -d '\r' |
    awk -v OFS='\t' '/^[^ ]/ {suite = $1}
        /^  / {faults = $0; sub(/^[^#]*(# GetParam\(\) = |$)/, "", faults); print suite $1, faults}' \
        >"$listed"
[ -s "$listed" ] || { echo "wine-test: the test program lists no tests" >&2; exit 1; }
status=0
failed=()
tests=0
while IFS=$'\t' read -r -u 3 test faults; do
    tests=$((tests + 1))
    report="$work/phone-${test//\//-}.report"
    # shellcheck disable=SC2086 # the fault flags are words of their own
    start_phone "$report" $faults
    echo 1 >"$work/cts"
    echo 0 >"$port_busy"
    test_status=0
    VEX_CTS_CONTROL="$work/cts" VEX_PORT_BUSY="$port_busy" VEX_WINE_COM=$com \
        VEX_WINE_IDENTITY="$identity" \
        VEX_PHONE_INPUT="$phone_input" VEX_PHONE_REPORT="$report" \
        LD_PRELOAD="$work/ctsplay.so" timeout "$test_limit_s" \
        wine "$win_dir/bin/wine_module_test.exe" --gtest_filter="$test" >"$work/out" 2>&1 ||
        test_status=$?
    grep -v -e 'wrong ELF class' -e '^Running main' -e '^Note: Google Test filter' \
        -e '^0x' -e '^    [0-9a-f]*: ' "$work/out" || true
    stop_phone
    if [ "$test_status" -ne 0 ]; then
        status=$test_status
        failed+=("$test")
        echo "wine-test: $test failed (exit $test_status); the module's log:" >&2
        tail -20 "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Vex/log/vex.log 2>/dev/null >&2 || true
    fi
done 3<"$listed"

# Where the module finds its toolkit: the test program in a folder without one, the module with
# its toolkit in another, and a copy of the toolkit planted in the current directory of the
# first case. One process per case, as a loaded toolkit stays for the process.
search="$work/search"
mkdir -p "$search/host" "$search/module" "$search/planted" "$search/empty"
cp "$win_dir/bin/wine_toolkit_search_test.exe" "$search/host/"
cp "$win_dir/bin/VexRSMM.dll" "$win_dir/bin/VexTools.dll" "$search/module/"
cp "$win_dir/bin/VexTools.dll" "$search/planted/"
search_case() { # <test> <current directory> [planted toolkit]
    local case_status=0
    (cd "$2" && VEX_SEARCH_MODULE=$(winepath -w "$search/module/VexRSMM.dll") \
        VEX_SEARCH_PLANTED=${3:+$(winepath -w "$3")} timeout "$test_limit_s" \
        wine "$search/host/wine_toolkit_search_test.exe" --gtest_filter="ToolkitSearch.$1") \
        >"$work/out" 2>&1 || case_status=$?
    grep -v -e 'wrong ELF class' -e '^Running main' -e '^Note: Google Test filter' "$work/out" || true
    if [ "$case_status" -ne 0 ]; then
        status=$case_status
        failed+=("ToolkitSearch.$1")
    fi
}
search_case APlantedToolkitInTheCurrentDirectoryIsNotLoaded "$search/planted" \
    "$search/planted/VexTools.dll"
search_case TheModuleLoadsFromAnotherFolderWithItsToolkitBesideIt "$search/empty"

# The serial device against stand-ins that play real drivers, on the phone's port.
start_phone "$work/phone-driver.report"
echo 1 >"$work/cts"
echo 0 >"$port_busy"
driver_status=0
VEX_CTS_CONTROL="$work/cts" VEX_PORT_BUSY="$port_busy" VEX_WINE_COM=$com \
    LD_PRELOAD="$work/ctsplay.so" timeout "$test_limit_s" \
    wine "$win_dir/bin/wine_serial_driver_test.exe" >"$work/out" 2>&1 || driver_status=$?
grep -v -e 'wrong ELF class' -e '^Running main' "$work/out" || true
stop_phone
if [ "$driver_status" -ne 0 ]; then
    status=$driver_status
    failed+=("wine_serial_driver_test")
fi

# vexhost.exe against the phone, beside the Linux vexhost.
# shellcheck source=scripts/wine-vexhost.sh
source scripts/wine-vexhost.sh
if ! vexhost_checks; then
    status=1
    failed+=("vexhost")
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "wine-test: failed: ${failed[*]}" >&2
else
    echo "wine-test: all $tests tests, the toolkit search, the driver test and the vexhost checks passed"
fi
exit "$status"
