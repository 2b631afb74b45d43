#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a Windows executable lacks its version resource (with the given version,
original file name and copyright) or its application manifest, or when our Sensor API
library (a file named Sensor.dll) lacks a version resource that names it as Tiltlog's.
Usage: check_resources.py VERSION FILE..."""
import os
import sys

# The copyright line of LICENSE, as the version resource holds it.
COPYRIGHT = "Copyright (c) 2026 The Tiltlog authors".encode("utf-16-le")


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def problems_of(data, version, name="Tiltlog.exe"):
    expected = {
        "version resource": utf16("FileVersion") in data and utf16(version) in data,
        "original file name": utf16("OriginalFilename") in data and utf16(name) in data,
        "copyright": utf16("LegalCopyright") in data and COPYRIGHT in data,
    }
    if name == "Sensor.dll":
        # Properties > Details must tell it from a maker's library of the same name.
        expected["description naming it as Tiltlog's"] = (
            "Tiltlog's Sensor API library".encode("utf-16-le") in data)
    else:
        expected["manifest asking for asInvoker"] = b'level="asInvoker"' in data
        expected["manifest listing supported systems"] = b"<supportedOS " in data
    return [what for what, present in expected.items() if not present]


def main():
    version, executables = sys.argv[1], sys.argv[2:]
    failed = False
    for executable in executables:
        with open(executable, "rb") as binary:
            missing = problems_of(binary.read(), version, os.path.basename(executable))
        print(f"{executable}: " + (f"lacks {', '.join(missing)}" if missing else "all there"))
        failed = failed or bool(missing)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
