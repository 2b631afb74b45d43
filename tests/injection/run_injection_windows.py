#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The failure injection for a Windows build, under Wine: every call that the tool's
executable makes to a function of KERNEL32 or msvcrt that can fail (writes, handles, the
library's search and load, allocation; see fixtures/windows_hook.cpp) fails once, in each
way the system or the C runtime really fails it, each in a run of its own.

Each run must give exactly the output of a run without failures with status 0, or end with
a status from 1 to 125, the output being a prefix of the full run's in whole lines, and
one message on standard error that names the true cause: the failure's own words, never
the sensor library, which is never at fault here. A crash (an exception's code), a hang,
lines lost with status 0 or a message that blames the library all fail.

Start it from the repository's root:
  python3 -m tests.injection.run_injection_windows --tool ... --sim ... --launcher ...
      --hook ... --wineprefix ...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from tests.support.runner import add_filter_option, run_cases, stage_tool_modules
from tests.support.wine import WineSession, run_session

TIMEOUT = 60
ARGUMENTS = ["0", "300"]  # a few blocks of output
SCRIPT = "1:1 2:3 5:8"  # a deterministic library
# The words by which a message names each way of failing: the system's text for the error
# (Windows' or Wine's), or Tiltlog's own for memory running out.
CAUSES = {"disk full": ["not enough space on the disk", "disk full"],
          "pipe closed": ["pipe is being closed", "pipe closed"],
          "not enough memory": ["out of memory", "not enough memory",
                                "not enough storage"],
          "access denied": ["access denied", "access is denied"],
          "invalid handle": ["invalid handle", "handle is invalid"],
          "no more slots": ["no more", "thread-local storage"],
          "short write": []}
# What a message may never say when the library is not at fault.
BLAME = ["Sensor.dll ended the run", "Sensor.dll raised", "its initialisation"]
# Bad points that are known and left to other work, each with the reason (none now); a
# known point that holds now fails the run, so that the list only ever shrinks.
KNOWN = {}


class LauncherFailed(RuntimeError):
    """The launcher ended without the tool's status: the tool's run is unknown."""


class Stage:
    """A folder holding the tool and the library beside it, run through the launcher."""

    def __init__(self, args):
        self.args = args
        self.wine = WineSession(args.wineprefix, bits=args.bits)
        self.folder = tempfile.mkdtemp(prefix="tiltlog-injection-")
        for source in (args.tool, args.launcher, args.hook):
            shutil.copy2(source, self.folder)
        stage_tool_modules(args.tool, self.folder)
        shutil.copy2(args.sim, os.path.join(self.folder, "Sensor.dll"))
        self.env = {key: value for key, value in self.wine.environment(os.environ).items()
                    if key not in ("SENSOR_SIM_LOG", "INJECT_FAIL", "INJECT_COUNTS")}
        self.env["SENSOR_SIM_SCRIPT"] = SCRIPT

    def run(self, env=None):
        """(the tool's whole exit code, its standard output, its standard error). The
        injected failures are the tool's, never the launcher's: a launcher that wrote no
        status did not see the tool run, which under load Wine now and then causes (its
        CreateProcess failing with an internal error, or the launcher itself not starting).
        It is then tried again, twice at most."""
        for attempt in range(3):
            try:
                return self.run_once(env)
            except LauncherFailed:
                if attempt == 2:
                    raise
        raise AssertionError("not reached")

    def run_once(self, env):
        output = os.path.join(self.folder, "tilt.csv")
        status_file = os.path.join(self.folder, "status")
        if os.path.exists(status_file):
            os.remove(status_file)
        with open(output, "wb") as out:
            process = subprocess.run(
                self.wine.command(os.path.join(self.folder, os.path.basename(self.args.launcher)),
                                  [os.path.basename(self.args.hook), "status",
                                   os.path.basename(self.args.tool)] + ARGUMENTS),
                cwd=self.folder, env=dict(self.env, **(env or {})), stdout=out,
                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        err = process.stderr.decode("latin-1")
        if process.returncode != 0 or not os.path.exists(status_file):
            raise LauncherFailed(f"the launcher failed: status {process.returncode}, {err!r}")
        with open(status_file) as status, open(output, "rb") as result:
            return int(status.read(), 16), result.read(), err

    def points(self):
        """(function, how many calls, how many of them in the C runtime's start-up, its ways
        of failing) for each hooked function."""
        counts = os.path.join(self.folder, "counts")
        self.run({"INJECT_COUNTS": "counts"})
        with open(counts) as lines:
            return [(name, int(calls), int(start_up), ways.split(",")) for
                    name, calls, start_up, ways in
                    (line.rstrip("\n").split(" ", 3) for line in lines)]


def judge(name, way, full, status, out, err, start_up=False):
    """The problems of one run with a failure injected. A failure in the C runtime's
    start-up, before the tool's own code runs, may end the process in any way that is not
    a success and writes nothing: no reading was taken, so none is lost."""
    if status == 0 and out == full and not err.strip():
        return []
    if start_up:
        return [] if status != 0 and not out else [
            f"{name} fails ({way}) in the start-up: status 0x{status:08X}, {len(out)} characters"]
    problems = []
    if not 1 <= status <= 125:
        problems.append(f"status 0x{status:08X}")
    if not full.startswith(out) or (out and not out.endswith(b"\r\n")):
        problems.append(f"{len(out)} of {len(full)} characters, not a prefix of whole lines")
    lowered = err.lower()
    if status != 0 and (err.count("\n") != 1 or not err.startswith("Tiltlog: ")):
        problems.append("not one message")
    if any(blame.lower() in lowered for blame in BLAME):
        problems.append("blames the library")
    elif status != 0 and CAUSES[way] and not any(cause in lowered for cause in CAUSES[way]):
        problems.append(f"does not name the cause ({way})")
    return [f"{name} fails ({way}): {', '.join(problems)}; stderr {err.strip()[:240]!r}"] \
        if problems else []


def inject(stage, full, only):
    problems = []
    total = start_ups = 0
    for function, calls, start_up, ways in stage.points():
        if only not in function:
            continue
        found = []
        for call in range(1, calls + 1):
            for number, way in enumerate(ways):
                status, out, err = stage.run({"INJECT_FAIL": f"{function} {call} {number}"})
                total += 1
                start_ups += call <= start_up
                found += judge(f"{function} #{call}", way, full, status, out, err,
                               start_up=call <= start_up)
        if function in KNOWN:
            for problem in found:
                print(f"       known ({KNOWN[function]}): {problem}")
            if not found:
                problems.append(f"{function}: every point holds now; take it off the known list")
        else:
            problems += found
    print(f"       {total} points, {start_ups} of them in the C runtime's start-up")
    return problems if total else ["no point to inject"]


# The error mode that keeps the system from raising a dialog box that waits for a click:
# SEM_FAILCRITICALERRORS (a drive without its disk) and SEM_NOOPENFILEERRORBOX (a damaged
# library), around the search and the load; SEM_NOGPFAULTERRORBOX (a fault that ends the
# process, which error reporting would show in a window) for the whole run.
QUIET = 0x0001 | 0x8000
NO_FAULT_WINDOW = 0x0002
SEARCH_AND_LOAD = ("GetFileAttributesA", "GetFileAttributesW", "LoadLibraryExA",
                   "LoadLibraryExW")
ENTRY = "ShockproofGetAccelerometerData"


def no_dialog_box_can_stop_the_search_or_the_load(stage):
    # The hook records the error mode at each call that looks for or loads a file, and at
    # each call of the library's entry: quiet for the first, as it was at the start for the
    # second, but for the fault window, which no call may raise. Where the system lacks
    # SetThreadErrorMode (XP), the process's mode is used.
    problems = []
    for system, hidden in (("newer systems", ""), ("a system without SetThreadErrorMode",
                                                   "SetThreadErrorMode")):
        modes = os.path.join(stage.folder, "modes")
        status, _, err = stage.run({"INJECT_ERROR_MODES": "modes", "INJECT_HIDE": hidden})
        with open(modes) as lines:
            calls = [(name, int(mode, 16)) for name, mode in
                     (line.split() for line in lines)]
        start = dict(calls)["start"]
        loud = [f"{name} {mode:#x}" for name, mode in calls if name in SEARCH_AND_LOAD and
                mode & (QUIET | NO_FAULT_WINDOW) != QUIET | NO_FAULT_WINDOW]
        changed = [f"{name} {mode:#x}" for name, mode in calls
                   if name == ENTRY and mode != start | NO_FAULT_WINDOW]
        names = {name for name, _ in calls}
        if status != 0 or err or loud or changed or ENTRY not in names or not names & set(
                SEARCH_AND_LOAD):
            problems.append(f"{system}: status {status}, stderr {err!r}; the calls that could "
                            f"raise a dialog box: {loud}; the entry's calls in another mode "
                            f"than the start's ({start:#x}) with the fault window off: "
                            f"{changed[:3]}; calls recorded "
                            f"{sorted(names)}")
    return problems


# The console events that end a session, by number (CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
# CTRL_SHUTDOWN_EVENT), and the line that says so. Wine never sends the last two.
SESSION_ENDS = [("closing the console", 2, ""),
                ("a logoff", 5, "Tiltlog: the run ends because the user is logging off\n"),
                ("a shutdown", 6, "Tiltlog: the run ends because Windows is shutting down\n")]
INTERRUPTED = 0xC000013A


def the_end_of_the_session_ends_the_run_in_order(stage, full):
    # The hook delivers the event during the entry's 50th call, as the system would, to the
    # tool's handler: the run ends in order after that sample, its 48th (two calls take
    # the zero reference), with the status of an interrupted run, and says what ended it.
    # The system's own handler would end the process at once, blamed on the library.
    problems = []
    for what, event, said in SESSION_ENDS:
        status, out, err = stage.run({"INJECT_CONSOLE_EVENT": f"{event} 50"})
        lines = out.count(b"\r\n")
        if status != INTERRUPTED or lines != 48 or not full.startswith(out) or \
                err.replace("\r\n", "\n") != said:
            problems.append(f"{what}: status 0x{status:08X}, {lines} lines "
                            f"(a prefix: {full.startswith(out)}), stderr {err!r}")
    return problems


# A thread of the library's own calls ExitProcess(3) during its 40th call, in the middle
# of the 38th sample; the library's clean-up (DLL_PROCESS_DETACH) writes a marker to
# standard output.
BEFORE_THE_DETACH = "detach " + "1:1 " * 39 + "fault=thread=exitprocess=3"
DETACHED = b"sensor library detached\r\n"


def the_lines_come_before_the_librarys_own_clean_up(stage):
    # Wine calls the fibre-local-storage callback of the thread that ends the process
    # before any DLL's detach, which writes the lines first there. Windows runs every
    # DLL's detach first, and the executable's TLS callbacks last: with FlsAlloc hidden
    # (as on 32-bit XP), the path that real Windows takes is the one left, TiltlogEnd.dll's
    # detach, which comes before the library's. Either way the 37 lines come first, whole,
    # then the library's marker, and one line says what ended the run.
    problems = []
    for how, hidden in (("as Wine ends a process", ""),
                        ("without fibre-local storage, as Windows ends one", "FlsAlloc")):
        status, out, err = stage.run({"SENSOR_SIM_SCRIPT": BEFORE_THE_DETACH,
                                      "INJECT_HIDE": hidden})
        if status != 3 or out != b"0, 0\r\n" * 37 + DETACHED or \
                err.count("\n") != 1 or "Sensor.dll's own ended the run" not in err:
            problems.append(f"{how}: status 0x{status:08X}, stdout ends {out[-60:]!r} "
                            f"({out.count(b'0, 0')} lines), stderr {err!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--launcher", required=True, help="fixtures/windows_launcher.cpp")
    parser.add_argument("--hook", required=True, help="fixtures/windows_hook.cpp")
    parser.add_argument("--wineprefix", required=True)
    parser.add_argument("--bits", type=int, choices=(32, 64), default=64)
    parser.add_argument("--function", default="", help="inject only into functions whose "
                        "name holds this")
    add_filter_option(parser)
    args = parser.parse_args()
    stage = Stage(args)

    def work():
        status, full, err = stage.run()
        if status != 0 or err or full.count(b"\r\n") != int(ARGUMENTS[1]):
            print(f"FAIL the run without failures: status {status}, stderr {err!r}")
            return 1
        return run_cases([("every call of the executable to the system and the C runtime "
                           "fails once", lambda: inject(stage, full, args.function)),
                          ("no dialog box can stop the search for the library or its load",
                           lambda: no_dialog_box_can_stop_the_search_or_the_load(stage)),
                          ("the end of the session ends the run in order",
                           lambda: the_end_of_the_session_ends_the_run_in_order(stage, full)),
                          ("the lines come before the library's own clean-up",
                           lambda: the_lines_come_before_the_librarys_own_clean_up(stage))],
                         args.k)
    try:
        return run_session(stage.wine, work)
    finally:
        shutil.rmtree(stage.folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
