# SPDX-License-Identifier: MIT
"""Windows programs under Wine, with a prefix of their own and one persistent server.

Shared by the end-to-end runner, the Windows unit tests and the benchmarks. A Wine process
that has to start and stop a server of its own takes about a second longer to end, so a
session keeps one server for all its runs and stops it at the end.

Some kernels run no 32-bit x86 program at all ("Exec format error"). Whether this one does
is decided once, before any server starts, by running a 32-bit program of a few bytes; a
32-bit session on a machine that refuses them raises WineUnavailable, which the suites
report as a skip.
"""
import argparse
import errno
import functools
import os
import shutil
import struct
import subprocess
import sys
import tempfile

DEBIAN_LOADER = "/usr/lib/wine/wine64"
DEBIAN_SERVER = "/usr/lib/wine/wineserver64"
# The 32-bit loader. With no WINEARCH it makes a WoW64 prefix, which serves both loaders;
# a 32-bit program started by wine64 would run as a separate process behind start.exe.
DEBIAN_LOADER_32 = "/usr/lib/wine/wine"
TIMEOUT = 300  # for wineboot to set a new prefix up on a slow machine
SKIP_32_BIT = ("this machine cannot run 32-bit programs (the kernel refuses i386 "
               "executables)")


class WineUnavailable(Exception):
    """This machine cannot run the programs of the session's width; the text says why."""


class WineError(Exception):
    """The session could not be started; the text names what failed."""


def find_loader(bits=64):
    """The Wine loader for 64-bit or 32-bit programs, or None when it is not installed."""
    if bits == 32:
        return DEBIAN_LOADER_32 if os.path.exists(DEBIAN_LOADER_32) else None
    if shutil.which("wine64"):
        return shutil.which("wine64")
    return DEBIAN_LOADER if os.path.exists(DEBIAN_LOADER) else shutil.which("wine")


def i386_program():
    """A static 32-bit x86 ELF program that only ends with status 0: one program header,
    then mov eax, 1 (exit); xor ebx, ebx; int 0x80."""
    code = bytes.fromhex("b801000000" "31db" "cd80")
    base, header_size, segment_size = 0x08048000, 52, 32
    entry = base + header_size + segment_size
    header = (b"\x7fELF\x01\x01\x01" + bytes(9) +
              struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, entry, header_size, 0, 0, header_size,
                          segment_size, 1, 0, 0, 0))
    length = header_size + segment_size + len(code)
    segment = struct.pack("<IIIIIIII", 1, 0, base, base, length, length, 5, 0x1000)
    return header + segment + code


@functools.lru_cache(maxsize=None)
def refuses_32_bit():
    """Why this machine cannot run 32-bit x86 programs, or None when it can."""
    with tempfile.TemporaryDirectory(prefix="tiltlog-i386-") as folder:
        program = os.path.join(folder, "exit0")
        with open(program, "wb") as out:
            out.write(i386_program())
        os.chmod(program, 0o755)
        try:
            status = subprocess.run([program], timeout=30).returncode
        except OSError as error:
            if error.errno == errno.ENOEXEC:
                return SKIP_32_BIT
            return f"a 32-bit program cannot be started here: {error}"
    return None if status == 0 else f"a 32-bit program ends with status {status} here"


class WineSession:
    def __init__(self, prefix, loader=None, bits=64):
        self.prefix = os.path.abspath(prefix)
        self.bits = bits
        self.loader = loader or find_loader(bits) or "wine"
        self.started = False

    def environment(self, base):
        env = dict(base)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   # no debugger for unhandled exceptions, no downloads for a new prefix
                   WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=")
        return env

    def command(self, program, arguments):
        return [self.loader, program] + list(arguments)

    def server(self, option, check=True):
        """Runs wineserver with option. The server that -p leaves running gets no pipe of
        the caller's: holding one open, it would keep a test's reader waiting for ever."""
        server = shutil.which("wineserver") or DEBIAN_SERVER
        subprocess.run([server, option], env=self.environment(os.environ), check=check,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def check_loader(self):
        """Raises WineUnavailable or WineError, before any server starts, when the loader
        cannot run here."""
        if self.bits == 32 and refuses_32_bit():
            raise WineUnavailable(refuses_32_bit())
        try:
            subprocess.run([self.loader, "--version"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                           check=True)
        except (OSError, subprocess.SubprocessError) as error:
            raise WineError(f"Wine's {self.bits}-bit loader {self.loader} cannot run here: "
                            f"{error}") from None

    def start(self):
        """Starts the session's server, after any left over from a broken run, and sets
        the prefix up. Whatever fails after the server has started stops it again."""
        self.check_loader()
        os.makedirs(self.prefix, exist_ok=True)
        self.server("-k", check=False)
        self.server("-p")
        self.started = True
        try:
            # The prefix's services outlive this first run, so they get no pipe of ours.
            subprocess.run(self.command("wineboot", ["-i"]),
                           env=self.environment(os.environ), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=True)
        except BaseException as error:
            self.stop()
            if isinstance(error, (OSError, subprocess.SubprocessError)):
                raise WineError(f"wineboot failed in {self.prefix}: {error}") from None
            raise

    def stop(self):
        """Stops the session's server, if it was started; safe to call twice."""
        if self.started:
            self.started = False
            self.server("-k", check=False)


def run_session(session, work):
    """Starts session, returns work(), and stops the session on every path. A session that
    cannot run on this machine is a skip (runner.SKIP_STATUS), with the reason printed."""
    from tests.support.runner import SKIP_STATUS
    try:
        session.start()
    except WineUnavailable as reason:
        print(f"skip every case: {reason}")
        print("0 passed, 0 failed, 0 skipped (the whole suite)")
        return SKIP_STATUS
    try:
        return work()
    finally:
        session.stop()


def main():
    """Runs one Windows program in a session of its own and ends with its status:
    python3 -m tests.support.wine --prefix DIR [--bits 32] PROGRAM [ARGUMENT...]
    python3 -m tests.support.wine --refuses-32-bit: prints why 32-bit programs cannot run
    here and ends with 0, or ends with 1 when they can."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuses-32-bit", action="store_true")
    parser.add_argument("--prefix")
    parser.add_argument("--bits", type=int, choices=(32, 64), default=64)
    parser.add_argument("program", nargs="?")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.refuses_32_bit:
        reason = refuses_32_bit()
        if reason:
            print(reason)
        return 0 if reason else 1
    if not args.prefix or not args.program:
        parser.error("--prefix and a program are needed")
    session = WineSession(args.prefix, bits=args.bits)
    return run_session(session, lambda: subprocess.run(
        session.command(args.program, args.arguments),
        env=session.environment(os.environ)).returncode)


if __name__ == "__main__":
    sys.exit(main())
