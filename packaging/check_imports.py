#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a Windows binary imports a DLL that a stock Windows does not have, such as
the compiler's own runtime DLLs. Usage: check_imports.py OBJDUMP BINARY..."""
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll"}  # COM, for the Sensor API library


def main():
    objdump, binaries = sys.argv[1], sys.argv[2:]
    failed = False
    for binary in binaries:
        headers = subprocess.run([objdump, "-p", binary], check=True, capture_output=True,
                                 text=True).stdout
        imports = [line.split(":", 1)[1].strip() for line in headers.splitlines()
                   if line.strip().startswith("DLL Name:")]
        foreign = [name for name in imports if name.lower() not in SYSTEM_DLLS]
        print(f"{binary}: imports {', '.join(imports)}")
        if foreign:
            print(f"  needs DLLs that Windows does not ship: {', '.join(foreign)}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
