# SPDX-License-Identifier: MIT
"""packaging/check_dist.py holds the Debian package's Depends and the tar archive's README
to the oldest glibc that the binaries need: python3 -m unittest
tests.packaging.check_dist_test (from the repository's root; needs dpkg-deb)."""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packaging"))
import check_dist  # noqa: E402  (found through the path above)


def elf(*versions):
    """Stand-in binaries: what the check reads of them is the version names they hold."""
    return b"\x7fELF" + b"".join(b"\0" + version.encode() + b"\0" for version in versions)


# (libc6 version the package or README states, the tool's versions, the library's versions,
# a word of the problem, or None when they agree)
CASES = [
    ("2.35", ("GLIBC_2.2.5", "GLIBC_2.35"), ("GLIBC_2.14",), None),
    ("2.35", ("GLIBC_2.35", "GLIBC_ABI_DT_RELR"), (), "says glibc 2.35, but the binaries "
                                                     "need 2.36"),
    ("2.35", ("GLIBC_2.34",), ("GLIBC_2.36",), "need 2.36"),  # the library counts too
    ("2.36", ("GLIBC_2.35",), (), "says glibc 2.36, but the binaries need 2.35"),
    (None, ("GLIBC_2.35",), (), "names no glibc version"),
]


class CheckDistTest(unittest.TestCase):
    def assert_problem(self, problems, problem):
        """The one glibc problem expected, or none."""
        found = [text for text in problems if "glibc" in text]
        self.assertEqual(len(found), 0 if problem is None else 1, found)
        if problem is not None:
            self.assertIn(problem, found[0])

    @unittest.skipUnless(shutil.which("dpkg-deb"), "no dpkg-deb")
    def test_deb_depends_against_the_binaries(self):
        for stated, tool, library, problem in CASES:
            with self.subTest(stated=stated, tool=tool, library=library), \
                    tempfile.TemporaryDirectory() as scratch:
                tree = os.path.join(scratch, "tree")
                files = {"usr/bin/tiltlog": elf(*tool),
                         "usr/lib/tiltlog/Sensor.dll": elf(*library)}
                for name, data in files.items():
                    os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                    with open(os.path.join(tree, name), "wb") as f:
                        f.write(data)
                os.makedirs(os.path.join(tree, "DEBIAN"))
                depends = "libstdc++6 (>= 5.2)" + (f", libc6 (>= {stated})" if stated else "")
                with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
                    f.write("Package: tiltlog\nVersion: 1.0\nArchitecture: all\n"
                            "Maintainer: Nobody <nobody@example.org>\nDescription: test\n"
                            f"Depends: {depends}\n")
                deb = os.path.join(scratch, "tiltlog_1.0_all.deb")
                subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb],
                               check=True, capture_output=True, timeout=60)
                self.assert_problem(check_dist.check_deb(deb), problem)

    def test_tar_readme_against_the_binaries(self):
        for stated, tool, library, problem in CASES:
            with self.subTest(stated=stated, tool=tool, library=library), \
                    tempfile.TemporaryDirectory() as scratch:
                top = "tiltlog-1.0-linux-x86_64/"
                readme = f"It needs glibc {stated} or later.\n" if stated else "No word.\n"
                files = {"bin/tiltlog": elf(*tool), "lib/tiltlog/Sensor.dll": elf(*library),
                         "README": readme.encode()}
                path = os.path.join(scratch, top[:-1] + ".tar.gz")
                with tarfile.open(path, "w:gz") as tar:
                    for name, data in files.items():
                        member = tarfile.TarInfo(top + name)
                        member.size = len(data)
                        tar.addfile(member, io.BytesIO(data))
                self.assert_problem(check_dist.check_tar(path), problem)


if __name__ == "__main__":
    unittest.main()
