#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds the host example of docs/host-api.md
# out of tree against it, once through pkg-config and once through find_package(vexrsmm); each host
# then runs against the phone simulator. Also checks that only the host-facing headers are
# installed and that the libraries hosts link carry versioned SONAMEs.
#   scripts/install-test.sh [--build-dir DIR]
#   scripts/install-test.sh --installed PREFIX   (a tree installed already, e.g. unpacked packages)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
installed=
case "${1:-}" in
--build-dir) build=$2 ;;
--installed) installed=$(cd "$2" && pwd) ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vexinstall-XXXXXX")
phone_pid=
cleanup() {
    if [ -n "$phone_pid" ]; then
        kill "$phone_pid" 2>/dev/null || true
        wait "$phone_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
prefix=${installed:-$work/prefix}

fail() {
    echo "install test: $*" >&2
    exit 1
}

if [ -z "$installed" ]; then
    cmake --install "$(cd "$build" && pwd)" --prefix "$prefix" >/dev/null
fi
libdir=$(find "$prefix" -name libvexrsmm.so -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || fail "no libvexrsmm.so installed"

# Exactly the host-facing headers.
expected="vexrsmm/ComTypes.h vexrsmm/MediaInterfaces.h vexrsmm/OleRuntime.h vexrsmm/RecordLayout.h vexrsmm/VexErrors.h vexrsmm/VexGuids.h"
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = "$expected" ] || fail "installed headers: '$installed', expected '$expected'"

# Versioned SONAMEs where hosts link; the module is loaded by its plain name.
for library in vextools vexole; do
    soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "lib$library.so.0" ] || fail "lib$library.so has SONAME '$soname'"
    [ -e "$libdir/$soname" ] || fail "$soname is not installed"
done
[ "$(readelf -d "$libdir/libvexrsmm.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = libvexrsmm.so ] ||
    fail "the module's SONAME is not libvexrsmm.so"

# The host example, as it stands in the documentation.
awk '/<!-- host example begins -->/ { inside = 1; next }
     /<!-- host example ends -->/ { inside = 0 }
     inside && !/^```/' "$root/docs/host-api.md" >"$work/host.cpp"
[ -s "$work/host.cpp" ] || fail "no host example in docs/host-api.md"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs vexrsmm)"
"${CXX:-c++}" -std=c++17 -Wall -Wextra -Werror "$work/host.cpp" -o "$work/host-pkgconfig" \
    "${flags[@]}"
# The example frees what the module hands it with libvexole, so the host needs the library at
# start: it must find it through the run path alone.
readelf -d "$work/host-pkgconfig" | grep -q 'libvexole\.so' || fail "the host does not link libvexole"
module_pc=$(pkg-config --variable=module vexrsmm)

# find_package
mkdir -p "$work/cmake-host"
cat >"$work/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.18)
project(host CXX)
find_package(vexrsmm 0.1 REQUIRED)
add_executable(host-cmake $work/host.cpp)
target_compile_options(host-cmake PRIVATE -Wall -Wextra -Werror)
target_link_libraries(host-cmake PRIVATE vexrsmm::vexrsmm)
file(WRITE \${CMAKE_BINARY_DIR}/module-path "\${vexrsmm_MODULE}")
CMAKE
cmake -S "$work/cmake-host" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
module_cmake=$(cat "$work/cmake-build/module-path")

# Each host against the installed phone simulator.
export VEX_HOME=$work/store VEX_LOG=stderr
run_host() { # <host> <module>
    local ready=$work/phone-out
    "$prefix/bin/vexphone" --com 5 >"$ready" 2>"$work/phone-err" </dev/null &
    phone_pid=$!
    for _ in $(seq 300); do
        grep -q '^READY' "$ready" && break
        sleep 0.1
    done
    grep -q '^READY' "$ready" || fail "vexphone did not come up: $(cat "$work/phone-err")"
    local output
    output=$(env -u LD_LIBRARY_PATH timeout 120 "$1" "$2" 5) || fail "$(basename "$1") failed: $output"
    [ "$output" = "answer: 8 bytes" ] || fail "$(basename "$1") printed '$output'"
    kill "$phone_pid"
    wait "$phone_pid" || true
    phone_pid=
    echo "$(basename "$1"): $output"
}
run_host "$work/host-pkgconfig" "$module_pc"
run_host "$work/cmake-build/host-cmake" "$module_cmake"
echo "install test passed"
