#!/usr/bin/env bash
# Makes Debian's packages, checks them with lintian (no error may be reported), unpacks them
# into a scratch root and runs the packaged programs and the host example of docs/host-api.md, built
# against the unpacked development files, against the packaged phone simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package test: $*" >&2
    exit 1
}

bash scripts/package.sh deb >/dev/null
packages=(dist/vexrsmm_*.deb dist/vexrsmm-dev_*.deb dist/vexrsmm-tools_*.deb)
for package in "${packages[@]}"; do
    [ -f "$package" ] || fail "$package was not made"
done

# lintian's errors fail the test; its warnings are printed.
report=$(lintian --tag-display-limit 0 "${packages[@]}" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$report" ] || echo "$report"
if grep -q '^E: ' <<<"$report"; then
    fail "lintian reports errors"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexpackage-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for package in "${packages[@]}"; do
    dpkg-deb -x "$package" "$scratch"
done

version=$(sed -n 's/^project(vexrsmm VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$("$scratch/usr/bin/vexhost" --version)" = "vexhost $version" ] || fail "vexhost --version"
[ "$("$scratch/usr/bin/vexphone" --version)" = "vexphone $version" ] || fail "vexphone --version"
for page in vexhost vexphone; do
    [ -s "$scratch/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page.1"
done
[ -s "$scratch/usr/share/doc/vexrsmm/README.md" ] || fail "no README in the documentation"

bash scripts/install-test.sh --installed "$scratch/usr"
echo "package test passed"
