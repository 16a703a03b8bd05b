# shellcheck shell=bash disable=SC2154 # work, win_dir, linux_dir, com and identity come from wine-common.sh
# Sourced by wine-test.sh after the module's tests: sets up each situation of vexhost.exe under
# wine (the registry's port, a phone on COM$com, the unpacked archive) and, where a case compares
# the two, the Linux vexhost against a phone of its own for the same situation; the cases and
# their checks are the table of scripts/wine-vexhost.py. Uses start_phone, stop_phone and at_exit
# of wine-common.sh; vexhost_checks returns non-zero when a case fails.

vexhost_key='SOFTWARE\Vex\ServiceLayer\Configurations'
vexhost_failures=0

# The cases of one situation; a failed one counts.
vexhost_cases() { # <situation> [--exe vexhost.exe]
    python3 scripts/wine-vexhost.py --work "$work" --win-dir "$win_dir" --linux-dir "$linux_dir" \
        --com "$com" --identity "$identity" "$@" || vexhost_failures=$((vexhost_failures + 1))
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
    vexhost_failures=$((vexhost_failures + 1))
    return 1
}
stop_linux_phone() {
    [ -n "$linux_phone_pid" ] || return 0
    kill "$linux_phone_pid" 2>/dev/null && wait "$linux_phone_pid" 2>/dev/null
    linux_phone_pid=""
}
at_exit stop_linux_phone

# The registry value Port decides: written with the system's reg tool on Windows, in
# registry.reg on Linux.
vexhost_registry_cases() {
    wine reg add "HKLM\\$vexhost_key" /v Port /t REG_DWORD /d "$com" /f >/dev/null 2>&1
    mkdir -p "$work/linux-home"
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\%s]\n"Port"=dword:%08x\n' "$vexhost_key" "$com" \
        >"$work/linux-home/registry.reg"
    start_linux_phone
    start_phone "$work/phone-vexhost-registry.report"
    vexhost_cases registry
    stop_phone
    stop_linux_phone
    wine reg delete "HKLM\\$vexhost_key" /v Port /f >/dev/null 2>&1
    rm -f "$work/linux-home/registry.reg"
}

# The Windows archive as a user unpacks it.
vexhost_archive_cases() {
    local archive unpacked
    archive=$(VEX_WIN32_BUILD="$win_dir" bash scripts/package.sh windows | tail -n 1)
    unpacked="$WINEPREFIX/drive_c/unpacked"
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    unzip -q "$archive" -d "$unpacked"
    start_phone "$work/phone-vexhost-archive.report"
    vexhost_cases archive --exe "$(echo "$unpacked"/vexrsmm-*-win32/vexhost.exe)"
    stop_phone
}

vexhost_checks() {
    cmake --build "$linux_dir" -j "${VEX_BUILD_JOBS:-6}" --target vexhost >/dev/null
    rm -f "$work/linux-home/registry.reg"
    vexhost_cases plain
    vexhost_registry_cases
    start_phone "$work/phone-vexhost-watch.report"
    vexhost_cases watch
    stop_phone
    start_phone "$work/phone-vexhost-send.report"
    start_linux_phone
    vexhost_cases send
    stop_phone
    stop_linux_phone
    start_phone "$work/phone-vexhost-paths.report"
    vexhost_cases non-ascii
    stop_phone
    vexhost_archive_cases
    [ "$vexhost_failures" -eq 0 ]
}
