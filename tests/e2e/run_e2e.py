#!/usr/bin/env python3
"""Runs the end-to-end table (cases.py) and the timing cases against one build of the tool.

Each case stages the tool in a fresh folder with the library it needs beside it, the way
a user's installation looks, and runs it there.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import CASES  # noqa: E402

TIMEOUT = 60


class Native:
    """The Linux build, run directly."""
    executable = "Tiltlog"
    newline = "\n"

    def __init__(self, args):
        self.args = args

    def command(self, staged, arguments):
        return [staged] + arguments

    def environment(self):
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)  # only the staged folder may supply the library
        return env

    def status(self, expected):
        return {"usage": 255, "illegal": -signal.SIGILL}.get(expected, expected)


FLAVOURS = {"native": Native}


class Stage:
    """A folder holding the tool and, unless told otherwise, the simulated library."""

    def __init__(self, flavour, library="sim"):
        self.flavour = flavour
        self.folder = tempfile.mkdtemp(prefix="tiltlog-e2e-")
        self.tool = os.path.join(self.folder, flavour.executable)
        shutil.copy2(flavour.args.tool, self.tool)
        source = {"sim": flavour.args.sim, "no entry": flavour.args.no_entry, "none": None}[library]
        if source:
            shutil.copy2(source, os.path.join(self.folder, "Sensor.dll"))
        self.log = os.path.join(self.folder, "calls.log")

    def popen(self, arguments, script=None, **kwargs):
        env = self.flavour.environment()
        env.pop("SENSOR_SIM_SCRIPT", None)
        if script:
            env["SENSOR_SIM_SCRIPT"] = script
        env["SENSOR_SIM_LOG"] = "calls.log"
        return subprocess.Popen(self.flavour.command(self.tool, arguments), cwd=self.folder,
                                env=env, stdin=subprocess.DEVNULL, **kwargs)

    def calls(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as log:
            return sum(1 for line in log if line.strip() == "call")

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def run_table_case(flavour, case):
    stage = Stage(flavour, case.get("library", "sim"))
    try:
        started = time.monotonic()
        process = stage.popen(case["args"], case.get("script"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=TIMEOUT)
        elapsed = time.monotonic() - started
        problems = []
        expected_status = flavour.status(case["status"])
        if process.returncode != expected_status:
            problems.append(f"status {process.returncode}, expected {expected_status}")
        text = out.decode("latin-1")
        if case.get("stdout") is not None:
            expected = case["stdout"].replace("\n", flavour.newline)
            if text != expected:
                problems.append(f"stdout {text!r}, expected {expected!r}")
        if "stdout_lines" in case:
            lines = text.split(flavour.newline)
            if len(lines) != case["stdout_lines"] + 1 or lines[-1] != "":
                problems.append(f"stdout {text!r}, expected {case['stdout_lines']} lines")
        errors = err.decode("latin-1")
        if "stderr_has" in case:
            missing = [word for word in case["stderr_has"] if word not in errors]
            if missing or errors.count("\n") != 1:
                problems.append(f"stderr {errors!r} lacks {missing} or is not one line")
        elif case["status"] != "illegal" and errors:
            problems.append(f"stderr not empty: {errors!r}")
        if case.get("calls") is not None and stage.calls() != case["calls"]:
            problems.append(f"{stage.calls()} vendor calls, expected {case['calls']}")
        if elapsed < case.get("min_seconds", 0):
            problems.append(f"took {elapsed:.2f} s, expected at least {case['min_seconds']} s")
        return problems
    finally:
        stage.remove()


def read_with_times(fd, process, deadline):
    """Reads fd until end of file; returns [(seconds since start, bytes)]."""
    chunks = []
    started = time.monotonic()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:  # a pseudo-terminal whose other side closed
            data = b""
        if not data:
            break
        chunks.append((time.monotonic() - started, data))
    process.wait(timeout=TIMEOUT)
    return chunks, time.monotonic() - started


def pipe_holds_short_output_until_the_end(flavour):
    stage = Stage(flavour)
    try:
        process = stage.popen(["150", "8"], "1:1", stdout=subprocess.PIPE)
        chunks, _ = read_with_times(process.stdout.fileno(), process, time.monotonic() + TIMEOUT)
        data = b"".join(chunk for _, chunk in chunks)
        if data.decode() != "0, 0\n".replace("\n", flavour.newline) * 8:
            return [f"output {data!r}"]
        if chunks[0][0] < 1.1:
            return [f"output reached the pipe after {chunks[0][0]:.2f} s, before the run ended"]
        return []
    finally:
        stage.remove()


def pipe_receives_blocks_of_512(flavour):
    # Lines of 5 and 15 characters alternate; the 513th character arrives with the 52nd
    # sample, long before the 60th and the end of the run.
    stage = Stage(flavour)
    try:
        process = stage.popen(["60", "60"], "65535:65535 0:0", stdout=subprocess.PIPE)
        chunks, _ = read_with_times(process.stdout.fileno(), process, time.monotonic() + TIMEOUT)
        lines = [("0, 0\n", "-65535, -65535\n")[i % 2] for i in range(60)]
        expected = "".join(lines)
        data = b"".join(chunk for _, chunk in chunks).decode()
        if data != expected.replace("\n", flavour.newline):
            return [f"output {data!r}"]
        block = expected[:512].replace("\n", flavour.newline).encode()
        first_time = chunks[0][0]
        early = b"".join(chunk for when, chunk in chunks if when < first_time + 0.2)
        last_time = chunks[-1][0]
        if early != block or last_time - first_time < 0.3:
            return [f"first block {early!r} at {first_time:.2f} s, the rest at {last_time:.2f} s"]
        return []
    finally:
        stage.remove()


def terminal_shows_each_line_before_its_pause(flavour):
    stage = Stage(flavour)
    master, slave = pty.openpty()
    try:
        process = stage.popen(["700", "3"], stdout=slave, stderr=slave)
        os.close(slave)
        slave = None
        chunks, ended = read_with_times(master, process, time.monotonic() + TIMEOUT)
        data = b"".join(chunk for _, chunk in chunks)
        if data.count(b"\n") != 3:
            return [f"terminal showed {data!r}"]
        first_line = next(when for when, chunk in chunks if b"\n" in chunk)
        if ended - first_line < 1.0:
            return [f"first line at {first_line:.2f} s, run ended at {ended:.2f} s"]
        return []
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
        stage.remove()


TIMING_CASES = [pipe_holds_short_output_until_the_end, pipe_receives_blocks_of_512,
                terminal_shows_each_line_before_its_pause]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--no-entry", required=True, help="a Sensor.dll without the entry")
    parser.add_argument("--flavour", choices=sorted(FLAVOURS), default="native")
    parser.add_argument("-k", default="", help="run only cases whose name contains this")
    args = parser.parse_args()
    flavour = FLAVOURS[args.flavour](args)

    runs = [(case["name"], lambda case=case: run_table_case(flavour, case)) for case in CASES]
    runs += [(check.__name__.replace("_", " "), lambda check=check: check(flavour))
             for check in TIMING_CASES]
    passed = failed = 0
    for name, run in runs:
        if args.k not in name:
            continue
        started = time.monotonic()
        problems = run()
        mark = "ok  " if not problems else "FAIL"
        print(f"{mark} {name} ({time.monotonic() - started:.2f} s)")
        for problem in problems:
            print(f"       {problem}")
        passed += not problems
        failed += bool(problems)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
