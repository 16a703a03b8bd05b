#!/usr/bin/env bash
# Builds the module and its programs, then runs the demo: the phone simulator on a
# pseudo-terminal and the module driven by the host program, step by step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
build/bin/vexhost demo
