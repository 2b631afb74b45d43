#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release archives into build/dist and checks them (`make dist`):
# tiltlog-VERSION-windows-x86.zip and -x64.zip, the Linux tree as a tar archive and as a
# Debian package, which lintian must pass without an error or a warning, and SHA256SUMS.
# Each comes from a build of its own without the tests (the dist-* presets), so packaging
# needs only the compilers, dpkg-dev and lintian: no Wine, GoogleTest or strace.
# Usage: scripts/dist.sh [BUILD...]   (native, windows, windows-x86; by default all three)
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(native windows windows-x86)

compilers=()
for build in "${builds[@]}"; do
    case "$build" in
        native) compilers+=(run) ;;
        windows) compilers+=(mingw) ;;
        windows-x86) compilers+=(mingw-x86) ;;
        *) echo "dist: no release build named $build" >&2; exit 2 ;;
    esac
done
scripts/install-deps.sh dist "${compilers[@]}"
rm -rf build/dist
mkdir -p build/dist
for build in "${builds[@]}"; do
    echo "== dist: $build"
    preset=dist-$build
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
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
