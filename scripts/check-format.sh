#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every tracked C and C++ source is formatted as .clang-format says, without
# changing a file, and that the Python sources keep .editorconfig's layout: indents of
# spaces, no trailing blanks, lines of at most 115 characters. clang-format 14 (Debian 12's)
# is the reference: other versions break some lines differently. To reformat:
# clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
    echo "check-format: no clang-format: install clang-format-14 (scripts/install-deps.sh lint)" >&2
    exit 2
fi
mapfile -t sources < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc')
status=0
if "$format" --dry-run -Werror "${sources[@]}"; then
    echo "check-format: ${#sources[@]} sources formatted as .clang-format says"
else
    echo "check-format: the sources above are not formatted as .clang-format says" >&2
    status=1
fi
mapfile -t scripts < <(git ls-files -- '*.py')
if awk 'length > 115 { printf "check-format: %s:%d is %d characters long, more than 115\n",
                              FILENAME, FNR, length; bad = 1 }
        /^\t| \t|[ \t]$/ { printf "check-format: %s:%d has a tab or a trailing blank\n",
                                 FILENAME, FNR; bad = 1 }
        END { exit bad }' "${scripts[@]}" >&2; then
    echo "check-format: ${#scripts[@]} Python sources keep .editorconfig's layout"
else
    status=1
fi
exit $status
