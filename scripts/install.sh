#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make install` and `make uninstall`.
# Usage: scripts/install.sh install|uninstall PREFIX   (DESTDIR from the environment)
#
# install: installs what build/run holds into DESTDIR/PREFIX. Run by the tree's owner it
# brings the build up to date first (`make build`). Run by anyone else (root, with sudo)
# it never writes the owner's build tree: what is built is installed as it is, and what
# is not built yet is built as the owner. It records the folders that it makes in
# PREFIX/share/doc/tiltlog, so that uninstall can remove them again.
#
# uninstall: removes the files that install puts in DESTDIR/PREFIX, a fixed list that
# needs no build tree (make clean may have removed it), and then the folders that install
# made, once empty.
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-}
prefix=${2:-}
if [ -z "$prefix" ] || [[ ! "$action" =~ ^(install|uninstall)$ ]]; then
    echo "usage: scripts/install.sh install|uninstall PREFIX" >&2
    exit 2
fi
# A shell that leaves ~ in PREFIX=~/.local alone (zsh, dash) passes it on as it is.
case "$prefix" in
    "~" | "~/"*) prefix=$HOME${prefix#\~} ;;
esac
case "$prefix" in
    /*) ;;
    *) echo "make $action: PREFIX must be an absolute folder, not $prefix" >&2; exit 2 ;;
esac
prefix=${prefix%/}
root="${DESTDIR:-}$prefix"
tree=build/run
# Every file that install puts in the prefix (tests/install checks that install and
# uninstall leave nothing behind).
FILES=(bin/tiltlog lib/tiltlog/Sensor.dll share/man/man1/tiltlog.1.gz share/doc/tiltlog/LICENSE)
# The folders that install made, one a line, without DESTDIR, parents first.
record=share/doc/tiltlog/folders-made-by-make-install

# The folders that installing FILES into the prefix would make, parents first: those of
# the prefix itself that are missing, then the missing ones inside it.
missing_folders() {
    local folder path made=() file
    path=$prefix
    while [ -n "$path" ] && [ ! -d "${DESTDIR:-}$path" ]; do
        made=("$path" "${made[@]}")
        path=${path%/*}
    done
    for file in "${FILES[@]}"; do
        folder=$file
        local parts=()
        while [[ "$folder" == */* ]]; do
            folder=${folder%/*}
            parts=("$folder" "${parts[@]}")
        done
        for folder in "${parts[@]}"; do
            [ -d "$root/$folder" ] || made+=("$prefix/$folder")
        done
    done
    [ ${#made[@]} -eq 0 ] || printf '%s\n' "${made[@]}" | awk '!seen[$0]++'
}

is_built() {
    [ -f "$tree/cmake_install.cmake" ] && [ -f "$tree/app/tiltlog" ] &&
        [ -f "$tree/sysfs/Sensor.dll" ] && [ -f "$tree/man/tiltlog.1.gz" ]
}

# make build, as the user who owns the tree (or the checkout, before the first build).
build_as_owner() {
    local owner group name home
    owner=$(stat -c %u "$1")
    group=$(stat -c %g "$1")
    if [ "$(id -u)" = "$owner" ]; then
        make --no-print-directory build
        return
    fi
    name=$(getent passwd "$owner" | cut -d: -f1) || name=""
    if is_built; then
        echo "make install: installing what ${name:-user $owner} built in $tree" \
            "(run make as ${name:-that user} first to bring it up to date)"
        return
    fi
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
        echo "make install: $tree is not built, and it belongs to ${name:-user $owner}:" \
            "run make as ${name:-that user} first, then make install" >&2
        exit 1
    fi
    echo "make install: building $tree as ${name:-user $owner}, who owns it"
    home=$(getent passwd "$owner" | cut -d: -f6) || home=""
    local groups=--clear-groups
    [ -z "$name" ] || groups=--init-groups
    HOME=${home:-$HOME} setpriv --reuid="$owner" --regid="$group" "$groups" \
        make --no-print-directory build
}

if [ "$action" = install ]; then
    if [ -d "$tree" ]; then build_as_owner "$tree"; else build_as_owner .; fi
    made=$(missing_folders)
    cmake --install "$tree" --prefix "$prefix"
    # cmake --install leaves its list of the files in the tree; uninstall does not read
    # it, and one written as root would stop the owner's next cmake --install.
    rm -f "$tree/install_manifest.txt"
    if [ -n "$made" ]; then
        { [ ! -f "$root/$record" ] || cat "$root/$record"; echo "$made"; } |
            awk '!seen[$0]++' > "$root/$record.new"
        mv "$root/$record.new" "$root/$record"
    fi
    exit 0
fi

found=0
for file in "${FILES[@]}"; do [ ! -e "$root/$file" ] || found=1; done
if [ $found = 0 ]; then
    echo "make uninstall: no tiltlog in ${DESTDIR:+DESTDIR }$root: give the PREFIX (and" \
        "DESTDIR) that make install was given" >&2
    exit 1
fi
made=()
if [ -f "$root/$record" ]; then mapfile -t made < "$root/$record"; fi
for file in "${FILES[@]}" "$record"; do
    if [ -e "$root/$file" ]; then
        rm -f -- "$root/$file"
        echo "removed $root/$file"
    fi
done
# The tool's own folders, then the folders that install made, deepest first, once empty.
folders=("$prefix/lib/tiltlog" "$prefix/share/doc/tiltlog")
for ((i = ${#made[@]} - 1; i >= 0; i--)); do folders+=("${made[i]}"); done
for folder in "${folders[@]}"; do
    if [ -d "${DESTDIR:-}$folder" ] && rmdir -- "${DESTDIR:-}$folder" 2>/dev/null; then
        echo "removed ${DESTDIR:-}$folder/"
    fi
done
