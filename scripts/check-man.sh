#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual page: groff renders it without a single warning, no source line is
# longer than 80 characters, every environment variable that the Linux tool or its sensor
# library reads has an entry under ENVIRONMENT, and every "see SECTION in man tiltlog"
# in the sources and documents names a section of the page.
# Usage: scripts/check-man.sh [PAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(man/tiltlog.1)
status=0
for page in "${pages[@]}"; do
    # groff reports its warnings on standard error and still ends with status 0.
    warnings=$(LC_ALL=C.UTF-8 groff -man -w all -z "$page" 2>&1) || true
    if [ -n "$warnings" ]; then
        echo "check-man: groff warns about $page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    if awk 'length > 80 { printf "check-man: %s:%d is %d characters long, more than 80\n",
                                  FILENAME, FNR, length; bad = 1 }
            END { exit bad }' "$page" >&2; then :; else status=1; fi
    environment=$(awk '/^\.SH /{ on = ($2 == "ENVIRONMENT") } on && /^\.B /{ print $2 }' "$page")
    for variable in $(grep -rhoE 'getenv\("[A-Z_]+"\)' platform/unix/*_unix.cpp sysfs app |
                      grep -oE '[A-Z_]{2,}' | sort -u); do
        grep -qx "$variable" <<< "$environment" ||
            { echo "check-man: $page has no ENVIRONMENT entry for $variable" >&2; status=1; }
    done
    sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
    while read -r section; do
        [ -z "$section" ] || grep -qx "$section" <<< "$sections" ||
            { echo "check-man: \"see $section in man tiltlog\", but $page has no" \
                "section $section" >&2; status=1; }
    done < <(grep -rhoE 'see [A-Z][A-Z ]+[A-Z] in man tiltlog' app platform sysfs packaging \
                 README.md docs | sed -E 's/^see (.*) in man tiltlog$/\1/' | sort -u)
done
[ $status -ne 0 ] || echo "check-man: ${pages[*]} clean"
exit $status
