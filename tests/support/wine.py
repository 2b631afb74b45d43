# SPDX-License-Identifier: MIT
"""Windows programs under Wine, with a prefix of their own and one persistent server.

Shared by the end-to-end runner, the Windows unit tests and the benchmarks. A Wine process that has to start and
stop a server of its own takes about a second longer to end, so a session keeps one
server for all its runs and stops it at the end.
"""
import argparse
import os
import shutil
import subprocess
import sys

DEBIAN_LOADER = "/usr/lib/wine/wine64"
DEBIAN_SERVER = "/usr/lib/wine/wineserver64"
# The 32-bit loader. With no WINEARCH it makes a WoW64 prefix, which serves both loaders;
# a 32-bit program started by wine64 would run as a separate process behind start.exe.
DEBIAN_LOADER_32 = "/usr/lib/wine/wine"


def find_loader(bits=64):
    """The Wine loader for 64-bit or 32-bit programs, or None when it is not installed."""
    if bits == 32:
        return DEBIAN_LOADER_32 if os.path.exists(DEBIAN_LOADER_32) else None
    if shutil.which("wine64"):
        return shutil.which("wine64")
    return DEBIAN_LOADER if os.path.exists(DEBIAN_LOADER) else shutil.which("wine")


class WineSession:
    def __init__(self, prefix, loader=None, bits=64):
        self.prefix = os.path.abspath(prefix)
        self.loader = loader or find_loader(bits) or "wine"

    def environment(self, base):
        env = dict(base)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   # no debugger for unhandled exceptions, no downloads for a new prefix
                   WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=")
        return env

    def command(self, program, arguments):
        return [self.loader, program] + list(arguments)

    def server(self, option, check=True):
        server = shutil.which("wineserver") or DEBIAN_SERVER
        subprocess.run([server, option], env=self.environment(os.environ), check=check,
                       stderr=None if check else subprocess.DEVNULL, timeout=60)

    def start(self):
        """Starts the session's server, after any left over from a broken run, and sets
        the prefix up. The prefix's services outlive that first run, so they get no pipe
        of the caller's to hold open."""
        os.makedirs(self.prefix, exist_ok=True)
        self.server("-k", check=False)
        self.server("-p")
        subprocess.run(self.command("wineboot", ["-i"]), env=self.environment(os.environ),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def stop(self):
        self.server("-k")


def main():
    """Runs one Windows program in a session of its own and ends with its status:
    python3 -m tests.support.wine --prefix DIR [--bits 32] PROGRAM [ARGUMENT...]"""
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--bits", type=int, choices=(32, 64), default=64)
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    session = WineSession(args.prefix, bits=args.bits)
    session.start()
    try:
        return subprocess.run(session.command(args.program, args.arguments),
                              env=session.environment(os.environ)).returncode
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
