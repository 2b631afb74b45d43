#!/usr/bin/env bash
# Builds every flavour of Tiltlog and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# configure_build_test PRESET [ctest arguments...]
configure_build_test() {
    local preset=$1
    shift
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" -j"$jobs"
    ctest --test-dir "build/$preset" --output-on-failure -j"$jobs" "$@"
}

scripts/install-deps.sh native fuzz
configure_build_test native
configure_build_test sanitize
configure_build_test fuzz
