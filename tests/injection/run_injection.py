#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Injects every failure into a whole run of the tool, one at a time: every system call it
makes once it has started, and every allocation. Each run must give either exactly the
output of a run without failures (status 0), or a message on standard error, a status from
1 to 125, and output that is a prefix of the full run's made of whole lines: no line torn.

Start it from the repository's root:
  python3 -m tests.injection.run_injection --tool ... --sim ... --failing-allocation ...
"""
import argparse
import collections
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tests.support.runner import add_filter_option, run_cases

TIMEOUT = 60
ARGUMENTS = ["1", "30"]
# A run makes about 40 allocations (the object, the loader's); far fewer means that the
# preloaded counter stopped seeing them.
MINIMUM_ALLOCATIONS = 10
SCRIPT = "1:1 2:3 5:8"  # a deterministic library
# What each system call can really fail with; others fail with EIO. A write is also
# interrupted and found not ready.
ERRNOS = {"write": ["EIO", "ENOSPC", "EINTR", "EAGAIN"], "openat": ["EACCES", "EMFILE"],
          "open": ["EACCES"], "mmap": ["ENOMEM"], "mprotect": ["ENOMEM"], "munmap": ["ENOMEM"],
          "pipe2": ["EMFILE"], "pipe": ["EMFILE"], "sigaltstack": ["ENOMEM"],
          "ppoll": ["EINTR", "ENOMEM"], "poll": ["EINTR"], "rt_sigaction": ["EINVAL"],
          "rt_sigprocmask": ["EINVAL"], "fcntl": ["EBADF"], "readlink": ["EACCES"],
          "newfstatat": ["EACCES"], "fstat": ["EIO"], "statx": ["EACCES"], "close": ["EIO"],
          "read": ["EIO"], "pread64": ["EIO"], "getrandom": ["EAGAIN"]}
# Not failure points: the raw brk never returns an errno, a futex wake-up fails only when
# its arguments are wrong, and the end is the end.
NOT_FAILURE_POINTS = {"brk", "exit_group", "exit"}
WAKE_UP = "FUTEX_WAKE"
# The first system call of the tool's own: everything before it is the system's loader
# starting the process.
STARTED = re.compile(r"fcntl\(0, F_GETFD")


class Stage:
    """A folder holding the tool and the library beside it."""

    def __init__(self, args):
        self.folder = tempfile.mkdtemp(prefix="tiltlog-injection-")
        self.tool = os.path.join(self.folder, os.path.basename(args.tool))
        shutil.copy2(args.tool, self.tool)
        shutil.copy2(args.sim, os.path.join(self.folder, "Sensor.dll"))
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("LD_LIBRARY_PATH", "SENSOR_SIM_LOG")}
        self.env["SENSOR_SIM_SCRIPT"] = SCRIPT

    def run(self, prefix=(), env=None):
        output = os.path.join(self.folder, "readings.txt")
        with open(output, "wb") as out:
            process = subprocess.run(list(prefix) + [self.tool] + ARGUMENTS, cwd=self.folder,
                                     env=dict(self.env, **(env or {})), stdout=out,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     timeout=TIMEOUT)
        with open(output, "rb") as result:
            return process.returncode, result.read(), process.stderr.decode("latin-1")


def judge(name, full, status, out, err):
    """The problems of one run with a failure injected."""
    if status == 0 and out == full and not err.strip():
        return []
    whole = not out or out.endswith(b"\n")
    # The tool names itself as it was started: tiltlog.
    if 1 <= status <= 125 and err.startswith("tiltlog: ") and full.startswith(out) and whole:
        return []
    return [f"{name}: status {status}, {len(out)} of {len(full)} characters"
            f"{'' if full.startswith(out) else ' (not a prefix)'}"
            f"{'' if whole else ' (a torn line at the end)'}, stderr {err.strip()[:200]!r}"]


def system_call_points(stage):
    """(system call, its occurrence number, counted from the process's start) for every
    system call the tool makes once it has started."""
    trace = os.path.join(stage.folder, "calls.trace")
    stage.run(["strace", "-qq", "-o", trace])
    seen = collections.Counter()
    points = []
    started = False
    with open(trace) as lines:
        for line in lines:
            match = re.match(r"(\w+)\(", line)
            if not match:
                continue
            call = match.group(1)
            seen[call] += 1
            started = started or bool(STARTED.match(line))
            if started and call not in NOT_FAILURE_POINTS and WAKE_UP not in line:
                points.append((call, seen[call]))
    return points


def inject_system_calls(stage, full):
    points = system_call_points(stage)
    if len(points) < 20:
        return [f"only {len(points)} system calls found after start-up"]
    problems = []
    for call, when in points:
        for error in ERRNOS.get(call, ["EIO"]):
            status, out, err = stage.run(["strace", "-qq", "-o", "/dev/null", "-e",
                                          f"inject={call}:error={error}:when={when}"])
            problems += judge(f"{call} #{when} fails with {error}", full, status, out, err)
    print(f"       {len(points)} system-call points")
    return problems


def inject_allocations(stage, full, shim):
    count = os.path.join(stage.folder, "allocations")
    stage.run(env={"LD_PRELOAD": shim, "COUNT_ALLOCATIONS": count})
    with open(count) as made:
        total = int(made.read())
    # Start-up alone allocates; none counted means that the preload stopped working.
    if total < MINIMUM_ALLOCATIONS:
        return [f"only {total} allocations counted: is the preloaded counter working?"]
    problems = []
    for number in range(1, total + 1):
        status, out, err = stage.run(env={"LD_PRELOAD": shim, "FAIL_ALLOCATION": str(number)})
        problems += judge(f"allocation #{number} fails", full, status, out, err)
    print(f"       {total} allocation points")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--failing-allocation", required=True,
                        help="the preloaded fixture that fails one allocation")
    add_filter_option(parser)
    args = parser.parse_args()
    stage = Stage(args)
    try:
        status, full, err = stage.run()
        if status != 0 or err or full.count(b"\n") != int(ARGUMENTS[1]):
            print(f"FAIL the run without failures: status {status}, stderr {err!r}")
            return 1
        shim = os.path.abspath(args.failing_allocation)
        return run_cases([
            ("every system call after start-up fails once",
             lambda: inject_system_calls(stage, full)),
            ("every allocation fails once", lambda: inject_allocations(stage, full, shim)),
        ], args.k)
    finally:
        shutil.rmtree(stage.folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
