#!/usr/bin/env bash
# Checks the records' 32-bit layout: builds tests/layout32/RecordLayout32.cpp with -m32 and runs
# it. The headers' compile-time checks fail the build on a wrong size or offset; the program
# prints every record's layout and exits non-zero on a difference. Needs Debian's g++-multilib,
# which the setup script installs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

VEX_NEED_M32=1 bash scripts/setup.sh

out=$(mktemp -d "${TMPDIR:-/tmp}/vexlayout32-XXXXXX")
trap 'rm -rf "$out"' EXIT

"${CXX:-g++}" -m32 -std=c++17 -Wall -Wextra -Werror -I"$root" -I"$root/include" \
    tests/layout32/RecordLayout32.cpp -o "$out/record-layout32"
"$out/record-layout32"
