#!/usr/bin/env bash
# Builds the module and its programs, then runs the demo: the phone simulator on a
# pseudo-terminal and the module driven by the host program, step by step. Only what the demo
# runs is built (the module, the toolkit, the string runtime and the two programs); the tests
# and benchmarks are left to scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vexrsmm vextools vexole vexhost vexphone
build/bin/vexhost demo
