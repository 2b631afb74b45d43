#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs `make run`'s dependency step, scripts/install-deps.sh run, with PATHs that hold
only chosen commands, and a stand-in for `id` that says root or not and one for `apt-get`
that records its calls. Start it from the repository's root:
python3 -m tests.deps.run_deps [-k TEXT]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import field
from typing import Dict, Sequence

from tests.support.cases import case_table
from tests.support.runner import add_filter_option, run_cases

SCRIPT = os.path.abspath("scripts/install-deps.sh")
# What the script itself runs, besides the commands it looks for.
UTILITIES = ("sed", "sort", "head", "cut", "grep")
REAL_BUILD_TOOLS = ("cmake", "make", "g++")
HINTS = {"cmake": ["cmake: on Debian or Ubuntu: sudo apt-get install cmake",
                   "on Fedora: sudo dnf install cmake", "on Arch: sudo pacman -S cmake"],
         "compiler": ["a C++ compiler (c++, g++ or clang++): on Debian or Ubuntu: sudo "
                      "apt-get install g++", "on Fedora: sudo dnf install gcc-c++",
                      "on Arch: sudo pacman -S gcc"]}
TEST_ONLY = ("strace", "python3", "gtest", "googletest", "lintian", "dpkg")


def stub(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def fake_cmake(version):
    return f'echo "cmake version {version}"'


@case_table
class Case:
    """One run of the dependency step. A misspelt field or a value of the wrong type fails
    when the table is built, before any case runs."""
    name: str
    status: int
    flavours: Sequence[str] = ("run",)
    real: Sequence[str] = REAL_BUILD_TOOLS  # real commands on the PATH, beside the stubs
    root: bool = False  # whether the stand-in for `id` says root
    stubs: Dict[str, str] = field(default_factory=dict)  # further stand-ins: name, body
    env: Dict[str, str] = field(default_factory=dict)
    says: Sequence[str] = ()  # texts that the output must hold
    quiet: bool = False  # whether the output must be empty
    no_test_packages: bool = False  # whether the output must name no test-only package
    apt: Sequence[str] = ()  # the apt-get calls, in order


def run(case, scratch):
    folder = tempfile.mkdtemp(dir=scratch)
    for name in UTILITIES + case.real:
        found = shutil.which(name)
        if found is None:
            return [f"this machine has no {name} to put on the PATH"]
        os.symlink(found, os.path.join(folder, name))
    stub(folder, "id", f"echo {0 if case.root else 1000}")
    apt_log = os.path.join(folder, "apt-get.log")
    # apt-get "installs" a new enough cmake into the PATH.
    stub(folder, "apt-get", f'echo "$*" >> {apt_log}\n'
         f'[ "$1" = install ] && printf \'#!/bin/sh\\n{fake_cmake("3.25.1")}\\n\' > '
         f'{folder}/cmake && chmod +x {folder}/cmake\nexit 0')
    for name, body in case.stubs.items():
        stub(folder, name, body)
    environment = {"PATH": folder, "HOME": scratch, **case.env}
    done = subprocess.run(["/bin/bash", SCRIPT] + list(case.flavours),
                          env=environment, capture_output=True, text=True, timeout=60)
    said = done.stdout + done.stderr
    problems = []
    if done.returncode != case.status:
        problems.append(f"status {done.returncode}, expected {case.status}: {said!r}")
    problems += [f"does not say {words!r}: {said!r}" for words in case.says
                 if words not in said]
    if case.quiet and said:
        problems.append(f"says something: {said!r}")
    problems += [f"speaks of {word}, a test-only package: {said!r}" for word in TEST_ONLY
                 if case.no_test_packages and word in said]
    calls = open(apt_log).read().splitlines() if os.path.exists(apt_log) else []
    if calls != list(case.apt):
        problems.append(f"apt-get calls {calls}, expected {list(case.apt)}")
    return problems


CASES = [
    Case("a compiler, cmake and make are enough: no strace, Python or dpkg-query",
         status=0, quiet=True),
    Case("clang++ alone is a compiler", real=("cmake", "make", "clang++"),
         status=0, quiet=True),
    Case("no cmake: named, with the command for three systems, and nothing installed",
         real=("make", "g++"), status=2, says=HINTS["cmake"], no_test_packages=True),
    Case("no C++ compiler: named, with the package for three systems",
         real=("cmake", "make"), status=2, says=HINTS["compiler"],
         no_test_packages=True),
    Case("CXX names a compiler that is not there", env={"CXX": "clang++-99"},
         status=2, says=["clang++-99 (the C++ compiler that CXX names)"]),
    Case("no make", real=("cmake", "g++"), status=2,
         says=["make: on Debian or Ubuntu: sudo apt-get install make"]),
    Case("a cmake older than the presets", real=("make", "g++"),
         stubs={"cmake": fake_cmake("3.22.1")}, status=2,
         says=["cmake 3.22.1 is too old: Tiltlog needs CMake 3.25 or later"]),
    Case("as root with apt-get: installs what is missing, and only that",
         real=("make", "g++"), root=True, status=0,
         apt=["update -qq", "install -y -qq cmake"]),
    Case("the test flavours without dpkg-query: cannot tell, not missing",
         flavours=["native"], status=2,
         says=["no dpkg-query here, so which Debian packages are installed cannot be told"]),
]


def main():
    parser = argparse.ArgumentParser()
    add_filter_option(parser)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="tiltlog-deps-")
    try:
        return run_cases([(case.name, lambda case=case: run(case, scratch))
                          for case in CASES], args.k)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
