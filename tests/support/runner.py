# SPDX-License-Identifier: MIT
"""Runs a list of named cases and reports each one, then "N passed, N failed, N skipped".

A case is a name and a function that returns its problems, a list of texts: an empty list
is a pass. A case that cannot run on this machine raises Skip with the reason; it is
counted apart, never as a pass. A case that raises anything else (a hang that times out, a
crash of the runner's own code) is a failure of that case, and the run goes on. A filter
that matches no case, or a run in which every case was skipped, is a failure unless the
caller allows it: a run that tested nothing never passes by accident.
"""
import os
import shutil
import time

# The status a suite ends with when it ran nothing because nothing could run here; ctest's
# SKIP_RETURN_CODE names it, so such a suite is shown as skipped, not passed.
SKIP_STATUS = 77


class Skip(Exception):
    """Raised by a case that cannot run on this machine; the text says why."""


def run_cases(cases, only=""):
    """Runs each (name, run) whose name contains only; returns the exit status: 0 when
    something passed and nothing failed, SKIP_STATUS when every chosen case was skipped."""
    chosen = [(name, run) for name, run in cases if only in name]
    if not chosen:
        print(f"FAIL no case name contains {only!r}")
        return 1
    passed = failed = skipped = 0
    for name, run in chosen:
        started = time.monotonic()
        try:
            problems = run()
        except Skip as reason:
            print(f"skip {name}: {reason}")
            skipped += 1
            continue
        except Exception as error:
            problems = [f"{type(error).__name__}: {error}"]
        print(f"{'FAIL' if problems else 'ok  '} {name} ({time.monotonic() - started:.2f} s)")
        for problem in problems:
            print(f"       {problem}")
        passed += not problems
        failed += bool(problems)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIP_STATUS if not passed else 0


def stderr_problems(errors, words=None, quiet=True, lines=1):
    """Standard error of `lines` lines (one unless told) that names each of words; with no
    words, empty standard error unless quiet is False (a process the system ends may leave
    a report)."""
    if words is not None:
        missing = [word for word in words if word not in errors]
        if missing or errors.count("\n") != lines:
            return [f"stderr {errors!r} lacks {missing} or is not {lines} line(s)"]
    elif quiet and errors:
        return [f"stderr not empty: {errors!r}"]
    return []


def add_filter_option(parser):
    parser.add_argument("-k", default="", help="run only cases whose name contains this")


# The modules that ship beside the tool (Windows: TiltlogEnd.dll).
TOOL_MODULES = ("TiltlogEnd.dll",)


def stage_tool_modules(tool, folder):
    """Copies the modules found beside tool into folder."""
    for name in TOOL_MODULES:
        source = os.path.join(os.path.dirname(tool), name)
        if os.path.exists(source):
            shutil.copy2(source, folder)
