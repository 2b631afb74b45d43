# SPDX-License-Identifier: MIT
"""A Wine session that cannot start fails at once, says why, and leaves no server behind."""
import os
import shutil
import stat
import tempfile
import unittest

from tests.support.wine import WineError, WineSession, WineUnavailable, refuses_32_bit

# The start of a 64-bit ARM program: no x86 kernel runs it ("Exec format error").
FOREIGN_ELF = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x02\x00\xb7\x00\x01\x00\x00\x00"


def servers_for(prefix):
    """The process ids of the Wine servers that serve prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if not comm.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


class WineSessionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tiltlog-wine-session-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def loader(self, content):
        path = os.path.join(self.folder, "wine")
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_a_loader_that_cannot_run_fails_before_any_server(self):
        loader = self.loader(FOREIGN_ELF)
        session = WineSession(self.prefix, loader=loader)
        with self.assertRaisesRegex(WineError, f"loader {loader} cannot run here.*format"):
            session.start()
        self.assertEqual(servers_for(self.prefix), [])
        session.stop()  # and stopping what never started is harmless

    def test_a_failed_prefix_set_up_stops_the_server_it_started(self):
        if not shutil.which("wineserver") and not os.path.exists("/usr/lib/wine/wineserver64"):
            self.skipTest("no wineserver here")
        # Answers --version, as a loader does, and fails everything else (wineboot).
        loader = self.loader(b'#!/bin/sh\n[ "$1" = --version ] && exit 0\nexit 9\n')
        session = WineSession(self.prefix, loader=loader)
        with self.assertRaisesRegex(WineError, "wineboot failed"):
            session.start()
        self.assertEqual(servers_for(self.prefix), [])

    def test_a_32_bit_session_where_the_kernel_refuses_them_is_unavailable(self):
        if not refuses_32_bit():
            self.skipTest("this machine runs 32-bit programs")
        with self.assertRaisesRegex(WineUnavailable, "cannot run 32-bit programs"):
            WineSession(self.prefix, loader=self.loader(FOREIGN_ELF), bits=32).start()
        self.assertFalse(os.path.exists(self.prefix))


if __name__ == "__main__":
    unittest.main()
