#!/usr/bin/env bash
# Makes the packages of this version into dist/:
#   scripts/package.sh deb       Debian's packages vexrsmm, vexrsmm-dev and vexrsmm-tools
#   scripts/package.sh windows   vexrsmm-VERSION-win32.zip: the DLLs, vexhost.exe, the host
#                                headers, README-windows.txt and the LICENSE
# Each builds its own tree (build-package/; build-win32/, or $VEX_WIN32_BUILD) and installs what
# it needs from Debian's packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dist=$root/dist
jobs=${VEX_BUILD_JOBS:-$(nproc)}

version() { sed -n 's/^project(vexrsmm VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"; }

debian_packages() {
    VEX_NEED_PACKAGING=1 bash scripts/setup.sh
    local tree=$root/build-package
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr -DVEX_DEBIAN_PACKAGES=ON -DVEX_BUILD_TESTS=OFF \
        -DVEX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$tree" -j "$jobs"
    (cd "$tree" && cpack -G DEB -B "$tree/cpack" >/dev/null)
    mkdir -p "$dist"
    rm -f "$dist"/vexrsmm*.deb
    cp "$tree"/cpack/*.deb "$dist/"
    ls "$dist"/*.deb
}

windows_archive() {
    local tree=${VEX_WIN32_BUILD:-build-win32} version_text name stage
    VEX_NEED_PACKAGING=1 bash scripts/setup.sh
    bash scripts/build-windows.sh "$tree"
    version_text=$(version)
    name=vexrsmm-$version_text-win32
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' RETURN
    mkdir -p "$stage/$name/include"
    cp "$tree/bin/VexRSMM.dll" "$tree/bin/VexTools.dll" "$tree/bin/vexhost.exe" "$stage/$name/"
    cp -r include/vexrsmm "$stage/$name/include/"
    sed 's/$/\r/' packaging/windows/README-windows.txt >"$stage/$name/README-windows.txt"
    sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
    mkdir -p "$dist"
    rm -f "$dist/$name.zip"
    (cd "$stage" && zip -qr -X "$dist/$name.zip" "$name")
    echo "$dist/$name.zip"
}

case "${1:-}" in
deb) debian_packages ;;
windows) windows_archive ;;
*)
    echo "usage: scripts/package.sh deb|windows" >&2
    exit 2
    ;;
esac
