#!/usr/bin/env bash
# Builds the module and the fault soak and runs the soak: the whole module, loaded as a host
# loads it, against the phone simulator with faults, messages both ways and hang-ups.
#
#   scripts/soak.sh [--build-dir DIR] [vexsoak options]
#
# Without options both fault classes run in full: 10,000 messages each way and 20 hang-ups
# per class, about 10 to 15 minutes per class on a machine with a few free cores (each lost or
# damaged frame costs the protocol's 3 s wait, each hang-up about 9 s until the phone is back).
# --quick is a smoke run of both classes in about 2 minutes. The exit status is vexsoak's:
# 0 when every check held, 1 when one failed, 2 for bad options, 3 when a run stopped moving.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir)
        build=${2:?--build-dir needs a directory}
        shift 2
        ;;
    -h | --help)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        echo
        if [ -x "$build/bin/vexsoak" ]; then "$build/bin/vexsoak" --help; fi
        exit 0
        ;;
    *)
        args+=("$1")
        shift
        ;;
    esac
done

bash scripts/setup.sh
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vexsoak vexphone vexrsmm
exec "$build/bin/vexsoak" "${args[@]}"
