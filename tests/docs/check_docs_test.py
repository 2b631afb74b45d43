# SPDX-License-Identifier: MIT
"""scripts/check-docs.py finds a command that would not run as written, and a link that
leads nowhere, in a small fake repository: python3 -m unittest tests.docs.check_docs_test
(from the repository's root)."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-docs.py")

# The fake repository: a Makefile, presets, a script that may run, one that may not, a
# Python module with a required option, and a second document with a heading.
TREE = {
    "Makefile": "run:\n\techo run\n",
    "CMakePresets.json": '{"version": 6, "configurePresets": [{"name": "native"}],'
                         ' "buildPresets": [{"name": "native"}]}',
    "scripts/go.sh": "#!/bin/sh\n",
    "scripts/plain.py": "print()\n",
    "tool/plain.py": "print()\n",
    "tool/__init__.py": "",
    "tool/runner.py": "import argparse\np = argparse.ArgumentParser()\n"
                      "p.add_argument('--tool', required=True)\n"
                      "p.add_argument('--bench')\np.parse_args()\n",
    "docs/more.md": "# More\n\n## Where it is looked for\n",
}

# (what the document shows, a word of the problem it must raise, or None when sound)
CASES = [
    ("make run", None),
    ("make runs", "no target runs"),
    ("cmake --preset native && cmake --build --preset native", None),
    ("cmake --preset clang", "no configure preset clang"),
    ("cmake --workflow --preset native", "no workflow preset native"),
    ("scripts/go.sh --fast | tee out.log", None),
    ("scripts/gone.sh", "does not exist"),
    ("tool/plain.py", "not executable"),
    ("python3 tool/plain.py", None),
    ("cmake --preset native && python3 -m tool.runner --tool build/native/x --bench 5", None),
    ("python3 -m tool/runner.py --tool x", "--help ends with"),
    ("python3 -m tool.runner --bench 5", "needs --tool"),
    ("python3 -m tool.runner --tool x --bnech 5", "knows no --bnech"),
    ("LD_LIBRARY_PATH=/x stdbuf -oL tiltlog 1 2 > out.csv 2>&1", None),
    ("stdbuf -oL no-such-command-here 1", "no command on PATH"),
    ("cat docs/gone.md  # a comment: scripts/gone.sh", "docs/gone.md does not exist"),
    ("[more](docs/more.md#where-it-is-looked-for)", None),
    ("[more](docs/more.md#where)", "no heading #where"),
    ("[gone](docs/gone.md)", "leads to no file"),
    ("[web](https://example.org/gone)", None),
    ("Run `make run`, then `scripts/plain.py --bench 5`.", "not executable"),
    ("Run `make run` and see `scripts/plain.py`.", None),
    # A build tree must be made by a step that the document shows.
    ("make run && cmake --install build/run --prefix /tmp/x", None),
    ("cmake --preset native && ctest --test-dir build/native", None),
    ("cmake -B build/mine && cmake --build build/mine", None),
    ("Run `make run` (or `cmake --install build/native --prefix PREFIX`) puts", "build/native is "
     "made by no step"),
    ("```\nmake runs\n```", "without a language"),
    ("```powershell\n.\\Tiltlog 100 20\n```", None),
]


# The tar archive's README as it was: each problem that a reader met must be found.
OLD_ARCHIVE_README = os.path.join(os.path.dirname(__file__), "fixtures", "README.linux.old")
OLD_ARCHIVE_PROBLEMS = [
    "names LICENSE as if beside this file, but the archive holds it as "
    "share/doc/tiltlog/LICENSE",
    ":15: fails with an empty HOME: cp: target",  # cp -r bin lib share ~/.local/
    "it says how to copy the tree, but not how to remove it again",
]


def make_tree(root, tree):
    for path, text in tree.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    os.chmod(os.path.join(root, "scripts/go.sh"), 0o755)


def check(root, *files):
    return subprocess.run([sys.executable, CHECKER, "--root", root, *files],
                          capture_output=True, text=True, timeout=120)


class CheckDocsTest(unittest.TestCase):
    def test_old_archive_readme(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, TREE)
            done = check(root, OLD_ARCHIVE_README)
            self.assertEqual(done.returncode, 1, done.stdout)
            for problem in OLD_ARCHIVE_PROBLEMS:
                self.assertIn(problem, done.stderr)

    def test_configure_preset_without_build_preset(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, dict(TREE, **{"CMakePresets.json": (
                '{"version": 6, "configurePresets": [{"name": "base", "hidden": true},'
                ' {"name": "dist", "inherits": "base"}], "buildPresets": []}')}))
            done = check(root, os.path.join(root, "docs/more.md"))
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn("configure preset dist has no build preset", done.stderr)
            self.assertNotIn("base", done.stderr)

    def test_each_case(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, TREE)
            readme = os.path.join(root, "README.md")
            for shown, problem in CASES:
                with self.subTest(shown):
                    block = shown if shown.startswith(("[", "```", "Run")) else \
                        f"```sh\n{shown}\n```"
                    with open(readme, "w") as f:
                        f.write(textwrap.dedent(f"# Fake\n\n{block}\n"))
                    done = check(root, readme)
                    if problem is None:
                        self.assertEqual(done.returncode, 0, done.stderr)
                    else:
                        self.assertEqual(done.returncode, 1, done.stdout)
                        self.assertIn(problem, done.stderr)


if __name__ == "__main__":
    unittest.main()
