#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a line of the Linux tool's export lists (app/cxx_runtime.dynlist,
platform/unix/interposed_unix.dynlist) exports nothing although the tool holds symbols that it
names, as a line for the symbols that the static runtime defines hidden does, or when the
tool exports a symbol that no line asks for. A line that matches nothing at all is for a
part of the runtime that this build does not link in.
Usage: check_exports.py NM BINARY DYNLIST..."""
import fnmatch
import re
import subprocess
import sys


def main():
    nm, binary, dynlists = sys.argv[1], sys.argv[2], sys.argv[3:]
    patterns = []
    for dynlist in dynlists:
        with open(dynlist) as listing:
            text = re.sub(r"/\*.*?\*/", "", listing.read(), flags=re.S)
        patterns += re.findall(r"([^\s{};]+)\s*;", text)
    def defined(*options):
        listing = subprocess.run([nm, *options, "--defined-only", "--format=posix", binary],
                                 check=True, capture_output=True, text=True).stdout
        return {line.split()[0] for line in listing.splitlines() if line.strip()}

    symbols, exported = defined(), defined("-D")
    print(f"{binary}: {len(exported)} exported symbols, {len(patterns)} patterns")
    failed = False
    for pattern in patterns:
        held = sorted(symbol for symbol in symbols if fnmatch.fnmatchcase(symbol, pattern))
        if held and not any(fnmatch.fnmatchcase(symbol, pattern) for symbol in exported):
            print(f"  {pattern} exports nothing, though the tool holds {', '.join(held[:3])}")
            failed = True
    unasked = [symbol for symbol in sorted(exported)
               if not any(fnmatch.fnmatchcase(symbol, pattern) for pattern in patterns)]
    if unasked:
        print(f"  exported though no pattern asks for it: {', '.join(unasked[:10])}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
