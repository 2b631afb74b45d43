# SPDX-License-Identifier: MIT
"""Runs a list of named cases and reports each one, then "N passed, N failed".

A case is a name and a function that returns its problems, a list of texts: an empty list
is a pass. A case that raises (a hang that times out, a crash of the runner's own code) is
a failure of that case, and the run goes on. Only cases that ran are counted, and a filter
that matches no case is a failure: a run that tested nothing never passes.
"""
import time


def run_cases(cases, only=""):
    """Runs each (name, run) whose name contains only; returns the exit status."""
    chosen = [(name, run) for name, run in cases if only in name]
    if not chosen:
        print(f"FAIL no case name contains {only!r}")
        return 1
    passed = failed = 0
    for name, run in chosen:
        started = time.monotonic()
        try:
            problems = run()
        except Exception as error:
            problems = [f"{type(error).__name__}: {error}"]
        print(f"{'FAIL' if problems else 'ok  '} {name} ({time.monotonic() - started:.2f} s)")
        for problem in problems:
            print(f"       {problem}")
        passed += not problems
        failed += bool(problems)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def stderr_problems(errors, words=None, quiet=True):
    """Standard error that names each of words on exactly one line; with no words, empty
    standard error unless quiet is False (a process the system ends may leave a report)."""
    if words is not None:
        missing = [word for word in words if word not in errors]
        if missing or errors.count("\n") != 1:
            return [f"stderr {errors!r} lacks {missing} or is not one line"]
    elif quiet and errors:
        return [f"stderr not empty: {errors!r}"]
    return []


def add_filter_option(parser):
    parser.add_argument("-k", default="", help="run only cases whose name contains this")
