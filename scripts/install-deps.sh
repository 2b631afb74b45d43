#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure that what a build flavour needs is there, and installs it when it can.
# Usage: scripts/install-deps.sh FLAVOUR...
#   run        `make run`: the commands cmake, make and a C++ compiler, found by name, on
#              any Linux; nothing else, so that a user needs no test tool to see readings
#   native, windows, windows-x86, fuzz, bench, clang, dist, lint
#              the test command's Debian packages
#   mingw, mingw-x86
#              the cross compilers alone, which the release zips need
# Installs only as root with apt-get. Exits 0 when everything is there; 2 when something
# is missing and cannot be installed, after saying what and how to get it.
set -u

# The version that CMakePresets.json and CMakeLists.txt ask for.
CMAKE_MINIMUM=3.25

packages_for() {
    case "$1" in
        # libcap2-bin: setcap, for the sysfs tests' copy of the tool with a file capability.
        native) echo "cmake make g++ python3 googletest libgtest-dev strace libcap2-bin" ;;
        # googletest: GoogleTest's sources, which the Windows builds compile for themselves.
        windows) echo "g++-mingw-w64-x86-64 wine64 wine googletest" ;;
        # 32-bit Wine comes from the i386 architecture, which is added when it is missing.
        windows-x86) echo "g++-mingw-w64-i686 wine wine32:i386 googletest" ;;
        # The cross compilers alone, for the release zips.
        mingw) echo "g++-mingw-w64-x86-64" ;;
        mingw-x86) echo "g++-mingw-w64-i686" ;;
        # dpkg-shlibdeps for the .deb's dependencies; lintian to check the .deb.
        dist) echo "dpkg-dev lintian" ;;
        fuzz) echo "clang libclang-rt-14-dev" ;;
        clang) echo "clang" ;;
        bench) echo "libbenchmark-dev gcc valgrind" ;;
        # The sources' formatting and the manual page's mark-up.
        lint) echo "clang-format-14 groff" ;;
        *) echo "install-deps: unknown flavour $1" >&2; exit 2 ;;
    esac
}

can_install() {
    [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null
}

apt_install() {
    echo "install-deps: installing $*"
    export DEBIAN_FRONTEND=noninteractive
    case " $* " in
        *:i386\ *) dpkg --print-foreign-architectures | grep -qx i386 ||
                       dpkg --add-architecture i386 ;;
    esac
    apt-get update -qq && apt-get install -y -qq "$@" >/dev/null
}

# `make run`: commands by name. Prints "command|debian package|fedora|arch" for each one
# that is missing.
missing_commands() {
    command -v cmake >/dev/null || echo "cmake|cmake|cmake|cmake"
    command -v make >/dev/null || echo "make|make|make|make"
    if [ -n "${CXX:-}" ]; then
        command -v "$CXX" >/dev/null || echo "$CXX (the C++ compiler that CXX names)|g++|gcc-c++|gcc"
    elif ! command -v c++ >/dev/null && ! command -v g++ >/dev/null &&
         ! command -v clang++ >/dev/null; then
        echo "a C++ compiler (c++, g++ or clang++)|g++|gcc-c++|gcc"
    fi
}

cmake_too_old() {
    local version
    version=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
    [ -n "$version" ] || return 1
    [ "$(printf '%s\n%s\n' "$CMAKE_MINIMUM" "$version" | sort -V | head -n1)" != "$CMAKE_MINIMUM" ] &&
        echo "$version"
}

check_run() {
    local missing
    missing=$(missing_commands)
    if [ -n "$missing" ] && can_install; then
        # shellcheck disable=SC2046
        apt_install $(echo "$missing" | cut -d'|' -f2 | sort -u) && missing=$(missing_commands)
    fi
    if [ -n "$missing" ]; then
        echo "install-deps: make run needs these commands, which are not on PATH:" >&2
        local what debian fedora arch
        while IFS='|' read -r what debian fedora arch; do
            echo "  $what: on Debian or Ubuntu: sudo apt-get install $debian;" \
                 "on Fedora: sudo dnf install $fedora; on Arch: sudo pacman -S $arch" >&2
        done <<<"$missing"
        return 2
    fi
    local old
    if old=$(cmake_too_old); then
        echo "install-deps: cmake $old is too old: Tiltlog needs CMake $CMAKE_MINIMUM or later" \
             "(https://cmake.org/download/, or pip install cmake)" >&2
        return 2
    fi
    return 0
}

flavours=()
for flavour in "$@"; do
    if [ "$flavour" = run ]; then
        check_run || exit 2
    else
        packages_for "$flavour" >/dev/null || exit 2
        flavours+=("$flavour")
    fi
done
[ ${#flavours[@]} -gt 0 ] || exit 0

packages=()
for flavour in "${flavours[@]}"; do
    for package in $(packages_for "$flavour"); do
        packages+=("$package")
    done
done
if ! command -v dpkg-query >/dev/null; then
    echo "install-deps: no dpkg-query here, so which Debian packages are installed cannot be" \
         "told; the test flavours ${flavours[*]} are set up for Debian and Ubuntu, with:" \
         "${packages[*]}" >&2
    exit 2
fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if can_install; then
    apt_install "${missing[@]}" && exit 0
fi
echo "install-deps: missing Debian packages: ${missing[*]}" >&2
case " ${missing[*]} " in
    *:i386\ *) echo "install-deps: add the i386 architecture first:" \
                    "sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
esac
echo "install-deps: install them with: sudo apt-get install ${missing[*]}" >&2
exit 2
