#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual page: groff renders it without a single warning, and no source line
# is longer than 80 characters. Usage: scripts/check-man.sh [PAGE...]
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
done
[ $status -ne 0 ] || echo "check-man: ${pages[*]} clean"
exit $status
