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
    ("python3 -m tool.runner --tool build/x --bench 5", None),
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
    ("```\nmake runs\n```", "without a language"),
    ("```powershell\n.\\Tiltlog 100 20\n```", None),
]


class CheckDocsTest(unittest.TestCase):
    def test_each_case(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text in TREE.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            os.chmod(os.path.join(root, "scripts/go.sh"), 0o755)
            readme = os.path.join(root, "README.md")
            for shown, problem in CASES:
                with self.subTest(shown):
                    block = shown if shown.startswith(("[", "```", "Run")) else \
                        f"```sh\n{shown}\n```"
                    with open(readme, "w") as f:
                        f.write(textwrap.dedent(f"# Fake\n\n{block}\n"))
                    done = subprocess.run([sys.executable, CHECKER, "--root", root, readme],
                                          capture_output=True, text=True, timeout=120)
                    if problem is None:
                        self.assertEqual(done.returncode, 0, done.stderr)
                    else:
                        self.assertEqual(done.returncode, 1, done.stdout)
                        self.assertIn(problem, done.stderr)


if __name__ == "__main__":
    unittest.main()
