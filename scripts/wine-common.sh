# Sourced by the scripts that run the Windows tree under wine: installs what is missing, builds
# the Linux phone simulator and the Windows tree, makes a fresh wine prefix in a work directory
# that goes on exit (at_exit adds a step of the caller's to that), builds the test-only CTS
# preload library, and offers start_phone and stop_phone for a vexphone serving COM$com of the
# prefix. The phone takes its commands (hangup, replug) from the pipe $phone_input, which a test
# writes through drive Z:.
linux_dir=${VEX_LINUX_BUILD:-build}
win_dir=${VEX_WIN32_BUILD:-build-win32}
com=3
identity="Wine Test Phone"

VEX_NEED_MINGW=1 VEX_NEED_WINE=1 bash scripts/setup.sh
for tool in wine wineboot wineserver i686-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

# The phone simulator of the Linux build.
if [ ! -f "$linux_dir/build.ninja" ]; then
    cmake -S "$root" -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux_dir" -j "${VEX_BUILD_JOBS:-6}" --target vexphone >/dev/null
bash scripts/build-windows.sh "$win_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexwine-XXXXXX")
phone_pid=""
# What the scripts that source this one stop on exit as well (programs of their own), each a
# command run before the prefix and the work directory go.
exit_steps=()
at_exit() { # <command>
    exit_steps+=("$1")
}
cleanup() {
    local step
    for step in "${exit_steps[@]}"; do
        $step || true
    done
    [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

gcc -m32 -shared -fPIC -O2 -Wall -Wextra -Werror -o "$work/ctsplay.so" \
    tests/win32/ctsplay/CtsPlay.c -ldl -lpthread

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine's server opens the COM ports for its clients, so it runs the preload library too (it
# refuses opens while $port_busy says 1), and one server stays up for the whole run so that no
# client starts one without it. The prefix's background services, which then stay up as well,
# are started here with no output of a caller's to hold open.
port_busy="$work/busy"
echo 0 >"$port_busy"
LD_PRELOAD="$work/ctsplay.so" VEX_PORT_BUSY="$port_busy" wineserver -p >/dev/null 2>&1
wineboot >/dev/null 2>&1

phone_input="$work/phone.in"
start_phone() { # <report file> [vexphone flags...]
    local report=$1
    shift
    rm -f "$WINEPREFIX/dosdevices/com$com" "$phone_input"
    mkfifo "$phone_input"
    # Opened for reading and writing, the pipe never blocks a writer and never ends for the phone.
    "$linux_dir/bin/vexphone" --link "$WINEPREFIX/dosdevices/com$com" --identity "$identity" \
        --report "$report" "$@" <>"$phone_input" >>"$work/phone.out" 2>&1 &
    phone_pid=$!
    for _ in $(seq 100); do
        [ -L "$WINEPREFIX/dosdevices/com$com" ] && return 0
        sleep 0.1
    done
    echo "the phone made no COM$com" >&2
    return 1
}
stop_phone() {
    kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null
    phone_pid=""
}

