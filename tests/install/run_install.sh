#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make install and make uninstall, on a copy of the sources owned by an unprivileged user:
# make run as that user, make install as root into a staging folder (which must leave the
# user's tree the user's, and install a tool that runs), make run as the user again, then
# make clean as the user and make uninstall, which must leave the staging folder empty.
# Not as root (or without setpriv) the copy stays this user's, and the part about another
# user is skipped: exit status 77 says so.
# Usage: tests/install/run_install.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' TERM INT
chmod 755 "$scratch"
tree=$scratch/tree
staging=$scratch/staging
mkdir "$tree" "$staging" "$scratch/home"
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"

fail() { echo "FAIL install: $*" >&2; exit 1; }
skipped=""
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    # A user id that no account holds: nothing of it exists but this tree.
    user=4711
    while getent passwd "$user" >/dev/null || getent group "$user" >/dev/null; do
        user=$((user + 1))
    done
    chown -R "$user:$user" "$tree" "$scratch/home"
    as_user() { HOME=$scratch/home setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
else
    user=$(id -u)
    skipped="not root, or no setpriv: the tree stays this user's"
    as_user() { "$@"; }
fi

run_as_user() {
    local out
    out=$(cd "$tree" && as_user make -s run 2>&1) || fail "make run as the user ($1):
$out"
    [ "$(grep -cE '^-?[0-9]+, -?[0-9]+$' <<< "$out")" = 20 ] ||
        fail "make run as the user ($1) did not print 20 readings:
$out"
}

run_as_user "first"
(cd "$tree" && make -s install DESTDIR="$staging" PREFIX=/usr >/dev/null) ||
    fail "make install into $staging"
others=$(find "$tree" ! -user "$user" | head -5)
[ -z "$others" ] || fail "make install left files in the tree that the user does not own:
$others"
status=0
"$staging/usr/bin/tiltlog" >/dev/null || status=$?
[ $status -eq 255 ] || fail "the installed tiltlog without arguments ended with $status"
run_as_user "after make install"
(cd "$tree" && as_user make -s clean)
(cd "$tree" && make -s uninstall DESTDIR="$staging" PREFIX=/usr >/dev/null) ||
    fail "make uninstall after make clean"
left=$(cd "$staging" && find . -mindepth 1)
[ -z "$left" ] || fail "make uninstall after make clean left in the staging folder: $left"
echo "install: make run as the owner, make install, make run again, make clean and" \
    "make uninstall left the tree the owner's and the prefix empty"
if [ -n "$skipped" ]; then
    echo "install: skipped: $skipped"
    exit 77
fi
