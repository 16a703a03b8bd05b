# shellcheck shell=bash disable=SC2154 # work, win_dir, linux_dir, com and identity come from wine-common.sh
# Sourced by wine-test.sh after the module's tests: runs vexhost.exe under wine against the phone
# on COM$com, and the Linux vexhost against a phone of its own for the same situation, and
# compares what both print where they must agree. Uses start_phone and stop_phone of
# wine-common.sh; vexhost_checks returns non-zero when a check fails.

# A command of either host takes seconds; a hang ends here.
vexhost_limit_s=120
# How long a phone may take to be found (the module opens the port within a second of its
# start, or at its first configuration read for the registry's port, then detects the phone):
# wine starts threads and I/O slowly on a loaded machine.
phone_wait_s=60
vexhost_key='SOFTWARE\Vex\ServiceLayer\Configurations'
vexhost_failures=0

check_failed() { # <what>
    echo "wine-test: vexhost: FAILED: $*" >&2
    vexhost_failures=$((vexhost_failures + 1))
}
check_passed() { # <what>
    echo "wine-test: vexhost: ok: $*"
}
# Passes when the two texts are the same, else shows both.
check_same() { # <what> <windows text> <linux text>
    if [ "$2" = "$3" ]; then
        check_passed "$1"
    else
        check_failed "$1"
        printf 'Windows:\n%s\nLinux:\n%s\n' "$2" "$3" >&2
    fi
}
# Passes when the text holds the line.
check_has() { # <what> <text> <line>
    if printf '%s\n' "$2" | grep -qxF -- "$3"; then
        check_passed "$1"
    else
        check_failed "$1: no line '$3' in"
        printf '%s\n' "$2" >&2
    fi
}

# vexhost.exe under wine with the CTS preload (the build's, or $vexhost_exe): its standard output without the console's CRs
# in win_out, its standard error in $work/win.err, its exit status in win_status.
win_vexhost() {
    win_status=0
    VEX_CTS_CONTROL="$work/cts" LD_PRELOAD="$work/ctsplay.so" timeout "$vexhost_limit_s" \
        wine "${vexhost_exe:-$win_dir/bin/vexhost.exe}" "$@" >"$work/win.out" 2>"$work/win.err.raw" ||
        win_status=$?
    win_out=$(tr -d '\r' <"$work/win.out")
    grep -av 'wrong ELF class' "$work/win.err.raw" | tr -d '\r' >"$work/win.err" || true
}
# The Linux vexhost in its own store: standard output in linux_out, standard error in
# $work/linux.err, exit status in linux_status.
linux_vexhost() {
    linux_status=0
    VEX_HOME="$work/linux-home" VEX_LOG=file timeout "$vexhost_limit_s" \
        "$linux_dir/bin/vexhost" "$@" >"$work/linux.out" 2>"$work/linux.err" || linux_status=$?
    linux_out=$(cat "$work/linux.out")
}

# The Linux phone on COM$com of the Linux store, as vexhost maps it there.
linux_phone_pid=""
start_linux_phone() {
    rm -f "$work/linux-home/dosdevices/com$com"
    VEX_HOME="$work/linux-home" "$linux_dir/bin/vexphone" --com "$com" --identity "$identity" \
        </dev/null >>"$work/linux-phone.out" 2>&1 &
    linux_phone_pid=$!
    for _ in $(seq 100); do
        [ -L "$work/linux-home/dosdevices/com$com" ] && return 0
        sleep 0.1
    done
    echo "the Linux phone made no COM$com" >&2
    return 1
}
stop_linux_phone() {
    [ -n "$linux_phone_pid" ] || return 0
    kill "$linux_phone_pid" 2>/dev/null && wait "$linux_phone_pid" 2>/dev/null
    linux_phone_pid=""
}
trap 'stop_linux_phone; cleanup' EXIT

# The device part of a port's description differs by system: "COM3 (\\.\COM3)" on Windows,
# "COM3 -> /dev/pts/N" for a mapping and "COM3 (/dev/ttyS2)" without one on Linux; so does where
# the registry is kept.
same_port_words() {
    sed -e 's/COM\([0-9]*\) (\\\\\.\\COM[0-9]*)/COM\1 <device>/g' \
        -e 's|COM\([0-9]*\) (/dev/[^)]*)|COM\1 <device>|g' \
        -e 's/COM\([0-9]*\) -> [^ ,)]*/COM\1 <device>/g' \
        -e 's/ in the system registry/ <registry>/' -e 's| in [^ ]*/registry.reg| <registry>|'
}
# Counts differ with the line's timing; the names and their order do not.
counter_names() {
    sed -e 's/ [0-9][0-9]*/ N/g' -e 's/  */ /g'
}

check_version_and_help() {
    local win linux
    win_vexhost --version
    linux_vexhost --version
    check_same "--version" "$win_out" "$linux_out"
    win_vexhost --help
    win=$(printf '%s\n' "$win_out" | sed -n '/^Commands:/,/^$/p')
    linux_vexhost --help
    linux=$(printf '%s\n' "$linux_out" | sed -n '/^Commands:/,/^$/p')
    check_same "--help lists the same commands" "$win" "$linux"
}

# Each refused command says so and ends with the usage status.
check_refused() {
    local words
    for words in "map $com /dev/null" "unmap $com" "maps" "ports" "demo"; do
        # shellcheck disable=SC2086 # the command's words
        win_vexhost $words
        local first=${words%% *}
        if [ "$win_status" -eq 2 ] && grep -q "^vexhost: $first is not available on Windows: " "$work/win.err"; then
            check_passed "$first is refused"
        else
            check_failed "$first: exit $win_status, standard error: $(cat "$work/win.err")"
        fi
    done
}

# The registry value Port decides: written with the system's reg tool on Windows, in
# registry.reg on Linux; 'port' tells the same and 'list' finds the phone there.
check_registry_port() {
    wine reg add "HKLM\\$vexhost_key" /v Port /t REG_DWORD /d "$com" /f >/dev/null 2>&1
    mkdir -p "$work/linux-home"
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\%s]\n"Port"=dword:%08x\n' "$vexhost_key" "$com" \
        >"$work/linux-home/registry.reg"
    start_linux_phone || check_failed "the Linux phone did not start"
    local win linux
    win_vexhost port
    win=$(printf '%s\n' "$win_out" | same_port_words)
    linux_vexhost port
    linux=$(printf '%s\n' "$linux_out" | same_port_words)
    check_same "port from the registry" "$win" "$linux"
    check_has "port names the registry" "$win" \
        "port: $com, COM$com <device>, from the registry value Port under HKEY_LOCAL_MACHINE\\$vexhost_key <registry>"

    start_phone "$work/phone-vexhost-list.report"
    win_vexhost list --wait $((phone_wait_s * 1000))
    [ "$win_status" -eq 0 ] || check_failed "list: exit $win_status: $(cat "$work/win.err")"
    linux_vexhost list --wait $((phone_wait_s * 1000))
    [ "$linux_status" -eq 0 ] || check_failed "Linux list: exit $linux_status: $(cat "$work/linux.err")"
    check_same "list" "$(printf '%s\n' "$win_out" | same_port_words)" \
        "$(printf '%s\n' "$linux_out" | same_port_words)"
    check_has "list shows the phone" "$win_out" "  id 8193  name \"$identity\"  status 1  in use 0"

    # The module wrote the counters to the store when it closed the port.
    win_vexhost stats "$com"
    linux_vexhost stats "$com"
    check_has "stats of the closed port" "$win_out" "COM$com (closed), link counters:"
    check_same "stats names the same counters" "$(printf '%s\n' "$win_out" | counter_names)" \
        "$(printf '%s\n' "$linux_out" | counter_names)"
    stop_phone
    stop_linux_phone
    wine reg delete "HKLM\\$vexhost_key" /v Port /f >/dev/null 2>&1
    rm -f "$work/linux-home/registry.reg"
}

# watch with --port: the device arrives, and Ctrl-C (SIGINT, which wine gives the console's
# handler as Ctrl-C) ends it cleanly with 130; 'port' then shows the stored user's choice.
check_watch() {
    start_phone "$work/phone-vexhost-watch.report"
    local out="$work/watch.out" watch_pid arrived=no
    VEX_CTS_CONTROL="$work/cts" LD_PRELOAD="$work/ctsplay.so" \
        wine "$win_dir/bin/vexhost.exe" watch --port "$com" </dev/null >"$out" 2>"$work/watch.err" &
    watch_pid=$!
    local deadline=$((SECONDS + phone_wait_s))
    while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$watch_pid" 2>/dev/null; do
        if grep -q "device added: device 8193 \"$identity\"" "$out"; then
            arrived=yes
            break
        fi
        sleep 0.2
    done
    kill -INT "$watch_pid" 2>/dev/null || true
    local watch_status=0 ended=no
    deadline=$((SECONDS + 10))
    while [ "$SECONDS" -lt "$deadline" ]; do
        kill -0 "$watch_pid" 2>/dev/null || { ended=yes; break; }
        sleep 0.1
    done
    [ "$ended" = yes ] || kill -KILL "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" || watch_status=$?
    stop_phone
    local lines
    lines=$(tr -d '\r' <"$out")
    if [ "$arrived" = yes ]; then
        check_passed "watch sees the phone arrive"
    else
        check_failed "watch saw no phone within $phone_wait_s s"
    fi
    if [ "$ended" = yes ] && [ "$watch_status" -eq 130 ] &&
        printf '%s\n' "$lines" | tail -1 | grep -q '  watch ends$'; then
        check_passed "watch ends at Ctrl-C with 130"
    else
        check_failed "watch at Ctrl-C: ended $ended, exit $watch_status"
    fi
    [ "$arrived" = yes ] && [ "$ended" = yes ] || printf '%s\n' "$lines" >&2
    check_has "watch announces the port" "$(printf '%s\n' "$lines" | sed -n 1p | cut -c26- | same_port_words)" \
        "watching COM$com <device> (from the user's choice (UserPort)); Ctrl-C ends"

    win_vexhost port
    linux_vexhost port "$com"
    linux_vexhost port
    check_same "port shows the stored user's choice" "$(printf '%s\n' "$win_out" | same_port_words)" \
        "$(printf '%s\n' "$linux_out" | same_port_words)"
}

# send on the user's choice: the echo of one message is the same on both systems.
check_send() {
    start_phone "$work/phone-vexhost-send.report"
    start_linux_phone || check_failed "the Linux phone did not start"
    win_vexhost send --type 40 --body 0102030405 --wait $((phone_wait_s * 1000))
    linux_vexhost send --type 40 --body 0102030405 --wait $((phone_wait_s * 1000))
    stop_phone
    stop_linux_phone
    [ "$win_status" -eq 0 ] || check_failed "send: exit $win_status: $(cat "$work/win.err")"
    check_same "send prints the phone's echo" "$win_out" "$linux_out"
}

# The Windows archive as a user unpacks it: vexhost.exe run from the unpacked folder, beside
# the module and the toolkit it ships with, tells its version and finds the phone.
check_unpacked_archive() {
    local archive unpacked
    archive=$(VEX_WIN32_BUILD="$win_dir" bash scripts/package.sh windows | tail -n 1)
    unpacked="$WINEPREFIX/drive_c/unpacked"
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    unzip -q "$archive" -d "$unpacked"
    vexhost_exe=$(echo "$unpacked"/vexrsmm-*-win32/vexhost.exe)
    linux_vexhost --version
    win_vexhost --version
    check_has "the unpacked vexhost.exe tells its version" "$win_out" "$linux_out"
    start_phone "$work/phone-vexhost-archive.report"
    win_vexhost list --port "$com" --wait $((phone_wait_s * 1000))
    check_has "the unpacked vexhost.exe finds the phone" "$win_out" \
        "  id 8193  name \"$identity\"  status 1  in use 0"
    stop_phone
    vexhost_exe=""
}

# Names the ANSI code page cannot hold reach the module whole: --module from the wide command
# line, VEX_TRACE from the wide environment. list opens the port (set as the user's choice
# here) and so starts the trace.
check_non_ascii_paths() {
    local folder="$work/module-é" trace
    win_vexhost port "$com"
    mkdir -p "$folder"
    cp "$win_dir/bin/VexRSMM.dll" "$win_dir/bin/VexTools.dll" "$folder/"
    trace="$(winepath -w "$work")\\trace-é.txt"
    start_phone "$work/phone-vexhost-paths.report"
    VEX_TRACE=$trace win_vexhost --module "$(winepath -w "$folder")\\VexRSMM.dll" \
        list --wait $((phone_wait_s * 1000))
    stop_phone
    if [ "$win_status" -eq 0 ]; then
        check_passed "--module with a non-ASCII path"
    else
        check_failed "--module with a non-ASCII path: exit $win_status: $(cat "$work/win.err")"
    fi
    if [ -s "$work/trace-é.txt" ]; then
        check_passed "VEX_TRACE with a non-ASCII name"
    else
        check_failed "VEX_TRACE with a non-ASCII name: no trace-é.txt in $(ls "$work")"
    fi
}

vexhost_checks() {
    cmake --build "$linux_dir" -j "${VEX_BUILD_JOBS:-6}" --target vexhost >/dev/null
    rm -f "$work/linux-home/registry.reg"
    check_version_and_help
    check_refused
    check_registry_port
    check_watch
    check_send
    check_non_ascii_paths
    check_unpacked_archive
    [ "$vexhost_failures" -eq 0 ]
}
