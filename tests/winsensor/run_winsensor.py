#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the Sensor API library's suite under Wine: Tiltlog.exe with our Sensor.dll beside
it, and the probe that calls the library directly, against a fake sensor manager
(fixtures/fake_sensor_manager.cpp) registered for CLSID_SensorManager in the suite's own
prefix. Start it from the repository's root:
python3 -m tests.winsensor.run_winsensor --tool ... (see main()).

With --bench N it measures instead: the cost of one call of our library against the fake,
and of one call of the simulated library, and their ratio.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from typing import Optional, Sequence

from tests.support.cases import case_table
from tests.support.runner import add_filter_option, run_cases, stderr_problems
from tests.support.terminal import run_captured
from tests.support.wine import WineSession, run_session

TIMEOUT = 60
CLSID_SENSOR_MANAGER = "{77A1C827-FCD2-4689-8915-9D613CC5FA3E}"
CLASS_KEY = rf"HKLM\Software\Classes\CLSID\{CLSID_SENSOR_MANAGER}"

# Fields for readings in g: mg + 32768.
ZERO = 32768

@case_table
class ToolCase:
    """Tiltlog.exe with our library beside it, run with args against the fake manager
    playing `sensors` (FAKE_SENSORS), and its output. With stderr_has, standard error must
    be exactly one line holding each text; without it, empty. stderr_terminal makes standard
    error a pseudo-terminal, which Wine turns into a console."""
    name: str
    args: Sequence[str]
    sensors: str
    stdout: str
    stderr_has: Optional[Sequence[str]] = None
    stderr_terminal: bool = False
    sensor_name: Optional[str] = None  # FAKE_SENSOR_NAME


@case_table
class ProbeCase:
    """The probe calling our library `calls` times against the fake manager playing
    `sensors`, from a thread in a single-threaded apartment with sta, and its output.
    stderr_has as for ToolCase; with stderr_lines other than 1, standard error must be that
    many lines, each holding stderr_has's first text."""
    name: str
    calls: int
    sensors: str
    stdout: str
    sta: bool = False
    stderr_has: Optional[Sequence[str]] = None
    stderr_lines: int = 1


TOOL_CASES = [
    ToolCase(name="readings that change, relative to the zero reference", args=["0", "3"],
             sensors="ready:0.5/-0.25,0.5/-0.25,0.75/-0.5,0.0016/0.0004,-0.5/1",
             stdout="250, -250\n-498, 250\n-1000, 1250\n"),
    ToolCase(name="values beyond the field are held at its ends", args=["0", "2"],
             sensors="ready:0/0,0/0,40/-40,-40/40", stdout="32767, -32768\n-32768, 32767\n"),
    ToolCase(name="a sensor at rest repeats its last report", args=["0", "2"],
             sensors="ready:0.01/0.02,0.01/0.02,0.03/0.05", stdout="20, 30\n20, 30\n"),
    ToolCase(name="the first ready accelerometer is taken", args=["0", "1"],
             sensors="denied;ready:0/0,0/0,0.1/0.2;ready:5/5,5/5,5/5", stdout="100, 200\n"),
    # A person at a console is told which sensor is read, and in which unit.
    ToolCase(name="a console is told which accelerometer is read", args=["0", "1"],
             sensors="denied;ready:0.1/0.1", stdout="0, 0\n", stderr_terminal=True,
             stderr_has=['Sensor.dll: reading "Fake accelerometer 2" in mg\n']),
] + [
    # A name outside ASCII reaches a console whole (its wide call), and a file or a pipe in
    # UTF-8: the system's ANSI code page is not the console's, and holds few names.
    ToolCase(name=f"a name outside ASCII reaches {where} whole", args=["0", "1"],
             sensors="unavailable", stdout="0, 0\n", stderr_terminal=terminal,
             sensor_name="Accéléromètre Ω",
             stderr_has=['Sensor.dll: no accelerometer ready: found "Accéléromètre Ω 1"'])
    for where, terminal in (("a console", True), ("a pipe", False))
] + [
    ToolCase(name="arguments that are not numbers", args=["abc", "xyz"],
             sensors="ready:0.1/0.1", stdout=""),
    ToolCase(name="negative repetitions", args=["100", "-3"], sensors="ready:0.1/0.1",
             stdout=""),
    # No sensor: every call returns 0 and leaves the record as it was, all zeros, so the
    # lines are 0, 0; the run and its status are as with a sensor.
    ToolCase(name="no accelerometer", args=["0", "2"], sensors="", stdout="0, 0\n0, 0\n",
             stderr_has=["Sensor.dll: no accelerometer found",
                         "the Windows Sensor API lists no 3D accelerometer"]),
    ToolCase(name="no Sensor API on the system", args=["0", "1"], sensors="unregistered",
             stdout="0, 0\n",
             stderr_has=["Sensor.dll: cannot use the Windows Sensor API",
                         "creating its sensor manager failed", "0x80040111"]),
    ToolCase(name="one accelerometer, access denied", args=["0", "2"], sensors="denied",
             stdout="0, 0\n0, 0\n",
             stderr_has=['Sensor.dll: no accelerometer ready: found "Fake accelerometer 1" '
                         "(access denied)", "privacy settings"]),
    ToolCase(name="sensors the system lists but cannot hand out are named with its reason",
             args=["0", "1"], sensors="unlistable;unlistable", stdout="0, 0\n",
             stderr_has=["Sensor.dll: no accelerometer ready: found sensor 1 of 2",
                         "sensor 2 of 2", "0x80004005"]),
    ToolCase(name="none ready names each one found and its state", args=["0", "1"],
             sensors="unavailable;initializing", stdout="0, 0\n",
             stderr_has=['found "Fake accelerometer 1" (not available), '
                         '"Fake accelerometer 2" (initializing)']),
    # The record keeps the last reading, so the lines repeat it; the failure is told once.
    ToolCase(name="a sensor that goes away mid-run", args=["0", "4"],
             sensors="ready:0/0,0/0,0.1/0.2,gone", stdout="100, 200\n" * 4,
             stderr_has=['Sensor.dll: cannot read the accelerometer "Fake accelerometer 1"',
                         "0x8007048F", "its state: not available"]),
    ToolCase(name="a report without the Y acceleration", args=["0", "1"],
             sensors="ready:0.1/-", stdout="0, 0\n",
             stderr_has=["cannot read the accelerometer",
                         "its report holds no X and Y acceleration",
                         "0x80070490", "its state: ready"]),
]

# The probe shows each call's result (1: a report new since the last call) and the fields.
PROBE_CASES = [
    ProbeCase(name="the result says whether the report is new", calls=5,
              sensors="ready:0.1/0.2,same,0.3/0.4",
              stdout=f"1 {ZERO + 100} {ZERO + 200}\n0 {ZERO + 100} {ZERO + 200}\n"
                     f"1 {ZERO + 300} {ZERO + 400}\n0 {ZERO + 300} {ZERO + 400}\n"
                     f"0 {ZERO + 300} {ZERO + 400}\n"),
    ProbeCase(name="a thread already in a single-threaded apartment", calls=2, sta=True,
              sensors="ready:-0.1/0.2,-0.3/0.4",
              stdout=f"1 {ZERO - 100} {ZERO + 200}\n1 {ZERO - 300} {ZERO + 400}\n"),
    ProbeCase(name="after a failure the record is left as it was", calls=3,
              sensors="ready:0.1/0.2,gone",
              stdout=f"1 {ZERO + 100} {ZERO + 200}\n" + f"0 {ZERO + 100} {ZERO + 200}\n" * 2,
              stderr_has=["device is not connected"]),
    ProbeCase(name="a sensor plugged back is read again, and a second loss told again",
              calls=4, sensors="ready:0.1/0.2,gone,0.3/0.4,gone",
              stdout=f"1 {ZERO + 100} {ZERO + 200}\n0 {ZERO + 100} {ZERO + 200}\n"
                     f"1 {ZERO + 300} {ZERO + 400}\n0 {ZERO + 300} {ZERO + 400}\n",
              stderr_has=["cannot read the accelerometer"], stderr_lines=2),
]


def console_text(drawn):
    """The text that Wine's console drew on a terminal: it hides and shows the cursor around
    each character and moves it right over a blank (ESC [ N C), and ends lines CR CR LF."""
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move.group(1) or 1), drawn)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Suite:
    def __init__(self, args):
        self.args = args
        self.wine = WineSession(args.wineprefix, bits=args.bits)

    def run(self, program, arguments, sensors, cwd, stderr_terminal=False, sensor_name=None):
        env = self.wine.environment(os.environ)
        env["FAKE_SENSORS"] = sensors
        if sensor_name:
            env["FAKE_SENSOR_NAME"] = sensor_name
        status, out, err = run_captured(self.wine.command(program, arguments), TIMEOUT,
                                        stderr_terminal, cwd=cwd, env=env,
                                        stdin=subprocess.DEVNULL)
        err = err.decode("utf-8", "replace")
        return (status, out.decode("latin-1").replace("\r\n", "\n"),
                console_text(err) if stderr_terminal else err)

    def reg(self, *arguments):
        subprocess.run(self.wine.command("reg", list(arguments)),
                       env=self.wine.environment(os.environ), check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)

    def register(self):
        """Registers the fake in the session's prefix; the session's loader makes reg write
        the registry view of its own width."""
        self.reg("add", CLASS_KEY + r"\InprocServer32", "/ve", "/d", windows_path(self.args.fake),
                 "/f")
        self.reg("add", CLASS_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Both",
                 "/f")

    def unregister(self):
        self.reg("delete", CLASS_KEY, "/f")

    def tool_case(self, case):
        """Tiltlog.exe with our library beside it, as a user who copied it there has it."""
        folder = tempfile.mkdtemp(prefix="tiltlog-winsensor-")
        try:
            tool = os.path.join(folder, "Tiltlog.exe")
            shutil.copy2(self.args.tool, tool)
            shutil.copy2(self.args.sensor, os.path.join(folder, "Sensor.dll"))
            status, out, err = self.run(tool, case.args, case.sensors, folder,
                                        case.stderr_terminal, case.sensor_name)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return self.problems(case, status, out, err)

    def probe_case(self, case):
        arguments = [windows_path(self.args.sensor), str(case.calls)]
        status, out, err = self.run(self.args.probe, arguments + (["--sta"] if case.sta
                                                                   else []),
                                    case.sensors, None)
        return self.problems(case, status, out, err)

    @staticmethod
    def problems(case, status, out, err):
        problems = [] if status == 0 else [f"status {status}, expected 0"]
        if out != case.stdout:
            problems.append(f"stdout {out!r}, expected {case.stdout!r}")
        if getattr(case, "stderr_lines", 1) != 1:  # several failures, each told on a line
            told = err.count(case.stderr_has[0])
            return problems + ([] if told == case.stderr_lines == err.count("\n") else
                               [f"stderr {err!r}: expected {case.stderr_lines} failures"])
        return problems + stderr_problems(err, case.stderr_has)

    def cost(self, library, sensors, calls):
        status, out, err = self.run(self.args.probe, [windows_path(library), str(calls),
                                                      "--bench"], sensors, None)
        if status != 0 or not out.endswith(" ns per call\n"):
            raise RuntimeError(f"probe --bench: status {status}, {out!r} {err!r}")
        return float(out.split()[0])

    def bench(self, calls, rounds=5):
        """The fastest of a few rounds of each library: the least disturbed by the machine's
        other work. The fake's readings stay the same, as a sensor at rest's do."""
        ours = min(self.cost(self.args.sensor, "ready:0.5/-0.25", calls) for _ in range(rounds))
        simulated = min(self.cost(self.args.sim, "", calls) for _ in range(rounds))
        print(f"{self.args.bits}-bit, {calls} calls, fastest of {rounds} rounds: "
              f"Sensor API library {ours:.1f} ns, simulated library {simulated:.1f} ns, "
              f"ratio {ours / simulated:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="Tiltlog.exe")
    parser.add_argument("--sensor", required=True, help="our Sensor.dll over the Sensor API")
    parser.add_argument("--fake", required=True, help="the fake sensor manager's DLL")
    parser.add_argument("--probe", required=True, help="the probe program")
    parser.add_argument("--sim", help="the simulated Sensor.dll, for --bench")
    parser.add_argument("--wineprefix", required=True)
    parser.add_argument("--bits", type=int, choices=(32, 64), default=64)
    parser.add_argument("--bench", type=int, metavar="CALLS",
                        help="measure the cost of a call instead of testing")
    add_filter_option(parser)
    args = parser.parse_args()
    suite = Suite(args)
    cases = [(case.name, lambda case=case: suite.tool_case(case)) for case in TOOL_CASES]
    cases += [("probe: " + case.name, lambda case=case: suite.probe_case(case))
              for case in PROBE_CASES]
    if args.bench and not args.sim:
        parser.error("--bench needs --sim, the library to compare with")

    def work():
        suite.register()
        try:
            if args.bench:
                suite.bench(args.bench)
                return 0
            return run_cases(cases, args.k)
        finally:
            suite.unregister()
    return run_session(suite.wine, work)


if __name__ == "__main__":
    sys.exit(main())
