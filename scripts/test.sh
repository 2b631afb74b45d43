#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

scripts/install-deps.sh native fuzz bench clang lint
echo "== make run's dependency step"
python3 -m tests.deps.run_deps
echo "== manual page"
scripts/check-man.sh
configure_build_test native
configure_build_test sanitize
# clang: the unit tests and the end-to-end table; the sysfs library's trees add nothing
# that the other two Linux builds do not already check.
configure_build_test clang -E '^sysfs_sensor$'
configure_build_test fuzz
configure_build_test bench  # a smoke run with tiny counts keeps the benchmarks building

# The Windows builds, x64 and x86, cross-compiled and run under Wine. Without MinGW-w64 and
# Wine a build is skipped with a message, except in CI, where a missing tool is a failure.
packaged=(native)
for preset in windows windows-x86; do
    if scripts/install-deps.sh "$preset"; then
        configure_build_test "$preset"
        packaged+=("$preset")
    elif [ "${CI:-}" = true ]; then
        echo "== $preset: MinGW-w64 or Wine is missing; CI requires the Windows suites" >&2
        exit 1
    else
        echo "== $preset: SKIPPED, MinGW-w64 or Wine is missing (see above)" >&2
    fi
done

# The release archives of the builds above hold what they should, and never the simulated
# library; SHA256SUMS lists them, and lintian passes the .deb.
if scripts/install-deps.sh dist; then
    scripts/dist.sh "${packaged[@]}"
elif [ "${CI:-}" = true ]; then
    echo "== dist: dpkg-dev or lintian is missing; CI requires the release archives" >&2
    exit 1
else
    echo "== dist: SKIPPED, dpkg-dev or lintian is missing (see above)" >&2
fi

# Last, so that a layout slip does not hide what the suites say.
echo "== format"
scripts/check-format.sh
