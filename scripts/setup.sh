#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, when it is missing.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang++ || need+=(clang)
have_cmd pkg-config || need+=(pkgconf)
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/gmock/gmock.h || need+=(libgmock-dev)
# The manual pages are made from the programs' own --help at build time.
have_cmd help2man || need+=(help2man)
if [ "${VEX_NEED_VALGRIND:-0}" = 1 ]; then have_cmd valgrind || need+=(valgrind); fi
# The 32-bit layout check needs the whole 32-bit C++ tool chain (its headers among them, which
# gcc-multilib and lib32stdc++6 alone do not bring): asking the compiler is the only sure test.
can_build_m32() {
    echo '#include <cstdint>
int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null >/dev/null 2>&1
}
if [ "${VEX_NEED_M32:-0}" = 1 ]; then can_build_m32 || need+=(g++-multilib); fi
if [ "${VEX_NEED_FUZZ:-0}" = 1 ]; then
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
# The network serial port tests run their server with Debian's python and its pyserial.
if [ "${VEX_NEED_PYSERIAL:-0}" = 1 ]; then
    /usr/bin/python3 -c 'import serial.rfc2217' >/dev/null 2>&1 || need+=(python3-serial)
fi
# The network serial end-to-end tests also run against Debian's ser2net serving a pseudo-terminal.
if [ "${VEX_NEED_SER2NET:-0}" = 1 ]; then
    have_cmd ser2net || have_file /usr/sbin/ser2net || need+=(ser2net)
fi

# Debian's packages: CPack with dpkg-shlibdeps, lintian to check them, zip for the Windows archive.
if [ "${VEX_NEED_PACKAGING:-0}" = 1 ]; then
    have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
    have_cmd lintian || need+=(lintian)
    have_cmd zip || need+=(zip)
    have_cmd unzip || need+=(unzip)
fi

# The Windows build: Debian's cross compiler for 32-bit Windows (its objdump checks the exports).
if [ "${VEX_NEED_MINGW:-0}" = 1 ]; then
    have_cmd i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686)
    have_cmd i686-w64-mingw32-objdump || need+=(binutils-mingw-w64-i686)
fi
# The Windows tests: wine with its 32-bit half, and the 32-bit C tool chain for the test-only
# preload library that plays CTS on pseudo-terminals inside wine's process.
add_i386=0
if [ "${VEX_NEED_WINE:-0}" = 1 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        add_i386=1
    fi
    have_cmd wine || need+=(wine)
    dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
    can_build_m32 || need+=(g++-multilib)
    # The table of vexhost.exe's cases (scripts/wine-vexhost.py).
    have_cmd python3 || need+=(python3)
fi

if [ ${#need[@]} -gt 0 ]; then
    echo "setup: installing ${need[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    if [ "$add_i386" = 1 ]; then $SUDO dpkg --add-architecture i386; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
