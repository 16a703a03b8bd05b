#!/usr/bin/env bash
# Cross-builds the 32-bit Windows tree into build-win32/ (or the directory given): VexRSMM.dll,
# VexTools.dll, vexhost.exe beside them and the Windows tests, with Debian's mingw-w64 for i686.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build-win32}

VEX_NEED_MINGW=1 bash scripts/setup.sh

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${VEX_BUILD_JOBS:-6}"
