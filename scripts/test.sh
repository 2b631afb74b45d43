#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every flavour of Tiltlog and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every build and ctest run uses both cores, or however many this machine has.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# What the run could not do here, said again at its end.
skipped=()

# configure_build_test PRESET: the preset's configure, build and test steps, as its workflow
# preset declares them (cmake --workflow would print pages of configure output).
configure_build_test() {
    local preset=$1
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
}

scripts/install-deps.sh native fuzz bench clang lint
echo "== make run's dependency step"
python3 -m unittest -q tests.deps.cases_test
python3 -m tests.deps.run_deps
echo "== manual page"
scripts/check-man.sh
echo "== the documents' commands and links"
python3 -m unittest -q tests.docs.check_docs_test
scripts/check-docs.py
echo "== the release archives' checker"
python3 -m unittest -q tests.packaging.check_dist_test
echo "== make install and make uninstall, in a tree of another user's"
status=0
timeout 1200 tests/install/run_install.sh || status=$?
if [ $status -eq 77 ]; then
    skipped+=("install: no second user could be made (not root, or no setpriv)")
elif [ $status -ne 0 ]; then
    exit 1
fi
configure_build_test native
configure_build_test sanitize
# clang: its test preset leaves out the sysfs library's trees, which add nothing that the
# other two Linux builds do not already check.
configure_build_test clang
configure_build_test fuzz
configure_build_test bench  # a smoke run with tiny counts keeps the benchmarks building

# The Windows builds, x64 and x86, cross-compiled and run under Wine. Without MinGW-w64 and
# Wine a build is skipped with a message, except in CI, where a missing tool is a failure.
# Some kernels run no 32-bit program at all; there the x86 build is still built and its
# files checked, and its Wine suites end as skipped.
packaged=(native)
if refused=$(python3 -m tests.support.wine --refuses-32-bit); then
    skipped+=("windows-x86: $refused; its Wine suites are skipped")
fi
for preset in windows windows-x86; do
    if scripts/install-deps.sh "$preset"; then
        if [ "$preset" = windows-x86 ] && [ -n "$refused" ]; then
            echo "== ${skipped[-1]}"
        fi
        configure_build_test "$preset"
        packaged+=("$preset")
    elif [ "${CI:-}" = true ]; then
        echo "== $preset: MinGW-w64 or Wine is missing; CI requires the Windows suites" >&2
        exit 1
    else
        skipped+=("$preset: MinGW-w64 or Wine is missing (see above); not built or tested")
        echo "== ${skipped[-1]}" >&2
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
    skipped+=("dist: dpkg-dev or lintian is missing (see above); no archive was checked")
    echo "== ${skipped[-1]}" >&2
fi

# Last, so that a layout slip does not hide what the suites say.
echo "== format"
scripts/check-format.sh
if [ ${#skipped[@]} -gt 0 ]; then
    echo "== every suite above passed, but not everything could run here:"
    printf '   skipped: %s\n' "${skipped[@]}"
else
    echo "== every suite passed; nothing was skipped"
fi
