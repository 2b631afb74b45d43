#!/usr/bin/env bash
# Installs the Debian packages that a build flavour needs, when they are missing.
# Usage: scripts/install-deps.sh FLAVOUR...   (native, windows, windows-x86, fuzz, bench, dist)
# Exits 0 when everything is there; 2 when something is missing and cannot be installed.
set -u

packages_for() {
    case "$1" in
        # libcap2-bin: setcap, for the sysfs tests' copy of the tool with a file capability.
        native) echo "cmake make g++ python3 googletest libgtest-dev strace libcap2-bin" ;;
        # googletest: GoogleTest's sources, which the Windows builds compile for themselves.
        windows) echo "g++-mingw-w64-x86-64 wine64 wine googletest" ;;
        # 32-bit Wine comes from the i386 architecture, which is added when it is missing.
        windows-x86) echo "g++-mingw-w64-i686 wine wine32:i386 googletest" ;;
        dist) echo "dpkg-dev" ;;  # dpkg-shlibdeps, for the .deb's dependencies
        fuzz) echo "clang libclang-rt-14-dev" ;;
        bench) echo "libbenchmark-dev gcc" ;;
        *) echo "install-deps: unknown flavour $1" >&2; exit 2 ;;
    esac
}

missing=()
for flavour in "$@"; do
    for package in $(packages_for "$flavour"); do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    case " ${missing[*]} " in
        *:i386\ *) dpkg --print-foreign-architectures | grep -qx i386 ||
                       dpkg --add-architecture i386 ;;
    esac
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null && exit 0
fi
echo "install-deps: missing Debian packages: ${missing[*]}" >&2
case " ${missing[*]} " in
    *:i386\ *) echo "install-deps: add the i386 architecture first:" \
                    "sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
esac
echo "install-deps: install them with: sudo apt-get install ${missing[*]}" >&2
exit 2
