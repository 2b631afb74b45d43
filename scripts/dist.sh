#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release archives into build/dist and checks them (`make dist`):
# tiltlog-VERSION-windows-x86.zip and -x64.zip, the Linux tree as a tar archive and as a
# Debian package, which lintian must pass without an error or a warning, and SHA256SUMS.
# Usage: scripts/dist.sh [PRESET...]   (default: native windows windows-x86)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native windows windows-x86)

scripts/install-deps.sh dist "${presets[@]}"
rm -rf build/dist
mkdir -p build/dist
for preset in "${presets[@]}"; do
    echo "== dist: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" -j"$jobs"
    rm -rf "build/$preset/dist"
    (cd "build/$preset" && cpack >/dev/null)
    cp "build/$preset"/dist/*.zip "build/$preset"/dist/*.tar.gz "build/$preset"/dist/*.deb \
        build/dist/ 2>/dev/null || true
done
(cd build/dist && shopt -s nullglob && sha256sum -- *.zip *.tar.gz *.deb > SHA256SUMS)
python3 packaging/check_dist.py build/dist/*
for deb in build/dist/*.deb; do
    [ -e "$deb" ] || continue
    echo "== lintian $(basename "$deb")"
    # Overrides, each with its reason, are in packaging/lintian-overrides.
    lintian --fail-on error,warning "$deb"
done
