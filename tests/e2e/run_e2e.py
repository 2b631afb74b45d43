#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the end-to-end table (cases.py), and the cases that a row of it cannot express
(when output arrives, interrupts, write failures, a long run), against one build of the
tool. Start it from the repository's root: python3 -m tests.e2e.run_e2e --tool ...
(see main()).

Each case stages the tool in a fresh folder with the library it needs beside it, the way
a user's installation looks, and runs it there.
"""
import argparse
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from tests.e2e.cases import CASES, FIRST_FAULT, PLATFORMS, USAGE, Status, UnhandledException
from tests.support.namespace import namespace_unavailable
from tests.support.runner import (Skip, add_filter_option, run_cases, stage_tool_modules,
                                  stderr_problems)
from tests.support.wine import WineSession, run_session

TIMEOUT = 60


class Native:
    """The Linux build, run directly."""
    name = "native"
    executable = "tiltlog"
    # The name that begins the tool's own messages: the one it was started by, here.
    program_name = "tiltlog"
    newline = "\n"
    interrupt_signals = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    broken_pipe_is_reported = False  # SIGPIPE ends the process quietly

    def __init__(self, args):
        self.args = args

    def command(self, staged, arguments):
        return [staged] + arguments

    def environment(self):
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)  # only the staged folder may supply the library
        # glibc writes its fatal errors ("FATAL: exception not rethrown") to the terminal
        # unless told otherwise; on standard error the checks see them.
        env["LIBC_FATAL_STDERR_"] = "1"
        return env

    named_statuses = {Status.USAGE: 255, Status.ILLEGAL: -signal.SIGILL,
                      Status.ACCESS: -signal.SIGSEGV, Status.BROKEN_PIPE: -signal.SIGPIPE,
                      Status.ABORT: -signal.SIGABRT, Status.BUS: -signal.SIGBUS}

    def library_path(self, folder):
        """The environment that puts folder on the system's library path."""
        return {"LD_LIBRARY_PATH": folder}

    def status(self, expected):
        """The process's status for a case's expected one: a number stands for itself; a
        Status this build cannot meet is a fault of the table (KeyError)."""
        if isinstance(expected, UnhandledException):
            raise ValueError(f"{self.name} has no Windows exceptions: {expected}")
        return expected if isinstance(expected, int) else self.named_statuses[expected]

    def interrupt(self, process, kind):
        process.send_signal(kind)

    def own_stderr(self, err):
        """What the tool itself wrote to standard error."""
        return err

    def interrupted_status(self, kind):
        return -kind

    # Wine's loader reports on its own, now and then, a signal that races its process's end
    # ("wine client error:370: sendmsg: Bad file descriptor"); the tool never writes such a
    # line.
    WINE_NOISE = re.compile(rb"^wine client error:\d+: [^\n]*\n", re.M)

    def own_stderr(self, err):
        return self.WINE_NOISE.sub(b"", err)

    def open_handles(self, process):
        return len(os.listdir(f"/proc/{process.pid}/fd"))

    def resident_kib(self, process):
        with open(f"/proc/{process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class Windows(Native):
    """The Windows build, run under Wine with a prefix of its own.

    Wine turns SIGINT into a Ctrl-C console event and ends a process with the low byte of
    its Windows exit code as the POSIX status. Open handles are counted from the system's
    handle table by a small Windows program; resident memory is that of the Wine process
    that runs the tool.
    """
    name = "windows"
    executable = "Tiltlog.exe"
    program_name = "Tiltlog"
    newline = "\r\n"
    interrupt_signals = [signal.SIGINT]
    broken_pipe_is_reported = True  # a write failure like any other
    STATUS_CONTROL_C_EXIT = 0xC000013A
    named_statuses = {**Native.named_statuses,
                      Status.ILLEGAL: 0xC000001D & 0xFF,  # EXCEPTION_ILLEGAL_INSTRUCTION
                      Status.ABORT: 3,  # the C runtime's abort()
                      Status.BROKEN_PIPE: 1}

    bits = 64

    def __init__(self, args):
        super().__init__(args)
        self.wine = WineSession(
            args.wineprefix or os.path.join(os.path.dirname(args.tool), "wineprefix"),
            args.wine, self.bits)

    def command(self, staged, arguments):
        return self.wine.command(staged, arguments)

    def library_path(self, folder):
        return {"WINEPATH": "Z:" + folder.replace("/", "\\")}

    def environment(self):
        return self.wine.environment(super().environment())

    def status(self, expected):
        if isinstance(expected, UnhandledException):
            return expected.code & 0xFF
        return super().status(expected)

    def interrupted_status(self, kind):
        return self.STATUS_CONTROL_C_EXIT & 0xFF

    def open_handles(self, process):
        counts = subprocess.run(self.command(self.args.handle_count, [self.executable]),
                                env=self.environment(), capture_output=True, text=True,
                                timeout=TIMEOUT).stdout.split()
        return int(counts[0]) if len(counts) == 1 else None


class WindowsX86(Windows):
    """The 32-bit Windows build, run by Wine's 32-bit loader."""
    name = "windows-x86"
    bits = 32


FLAVOURS = {"native": Native, "windows": Windows, "windows-x86": WindowsX86}
assert set(FLAVOURS) == set(PLATFORMS), "the table's platforms are the runner's flavours"


# The first bytes of libraries that a Linux build cannot load: enough for the system's
# loader to refuse them, and for the tool to say what they are built for.
FOREIGN_HEADERS = {
    # ELF, 64-bit, little-endian, a shared object for AArch64 (machine 183)
    "AArch64 header": b"\x7fELF\x02\x01\x01" + bytes(9) + (3).to_bytes(2, "little") +
                      (183).to_bytes(2, "little") + (1).to_bytes(4, "little"),
    "Windows header": b"MZ\x90\x00" + bytes(60),
}


class Stage:
    """A folder holding the tool and, unless told otherwise, the simulated library; a case
    uses it as a context: `with Stage(flavour) as stage:`. At the end of the case the
    processes it started are killed if they still run, the descriptors it opened through
    it are closed, and the folder is removed."""

    def __init__(self, flavour, library="sim", cwd_library=None, path_library=None):
        self.flavour = flavour
        self.processes = []
        self.descriptors = set()
        self.folder = tempfile.mkdtemp(prefix="tiltlog-e2e-")
        self.tool = os.path.join(self.folder, flavour.executable)
        shutil.copy2(flavour.args.tool, self.tool)
        stage_tool_modules(flavour.args.tool, self.folder)
        self.place(library, self.folder)
        # The folder the tool runs in, and one on the library path, when they hold a library.
        self.cwd = self.place(cwd_library, os.path.join(self.folder, "cwd"))
        self.path = self.place(path_library, os.path.join(self.folder, "path"))
        self.log = os.path.join(self.cwd or self.folder, "calls.log")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=TIMEOUT)
        for descriptor in self.descriptors:
            os.close(descriptor)
        shutil.rmtree(self.folder, ignore_errors=True)

    def place(self, library, folder):
        source = {"sim": self.flavour.args.sim, "no entry": self.flavour.args.no_entry,
                  "none": None, None: None, **FOREIGN_HEADERS,
                  **self.flavour.args.libraries}[library]
        if not source:
            return None
        os.makedirs(folder, exist_ok=True)
        if isinstance(source, bytes):
            with open(os.path.join(folder, "Sensor.dll"), "wb") as header:
                header.write(source)
        else:
            shutil.copy2(source, os.path.join(folder, "Sensor.dll"))
        return folder

    def environment(self, script=None):
        env = self.flavour.environment()
        env.pop("SENSOR_SIM_SCRIPT", None)
        if script:
            env["SENSOR_SIM_SCRIPT"] = script
        env["SENSOR_SIM_LOG"] = "calls.log"
        if self.path:
            env.update(self.flavour.library_path(self.path))
        return env

    def popen(self, arguments, script=None, **kwargs):
        process = subprocess.Popen(self.flavour.command(self.tool, arguments),
                                   cwd=self.cwd or self.folder, env=self.environment(script),
                                   stdin=kwargs.pop("stdin", subprocess.DEVNULL), **kwargs)
        self.processes.append(process)
        return process

    def pipe(self):
        """A pipe's (reading end, writing end)."""
        ends = os.pipe()
        self.descriptors.update(ends)
        return ends

    def terminal(self):
        """A pseudo-terminal's (controlling side, the side a program writes to)."""
        sides = pty.openpty()
        self.descriptors.update(sides)
        return sides

    def close(self, descriptor):
        """Closes one of the stage's descriptors before the end, e.g. once the tool holds it."""
        self.descriptors.remove(descriptor)
        os.close(descriptor)

    def calls(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as log:
            return sum(1 for line in log if line.strip() == "call")


def first_difference(actual, expected):
    """Where two outputs first differ (the shorter one's length when one is a prefix)."""
    return next((i for i, (x, y) in enumerate(zip(actual, expected)) if x != y),
                min(len(actual), len(expected)))


def run_table_case(flavour, case):
    with Stage(flavour, case.library, case.cwd_library, case.path_library) as stage:
        started = time.monotonic()
        process = stage.popen(list(case.args), case.script,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=TIMEOUT)
        elapsed = time.monotonic() - started
        problems = []
        expected_status = flavour.status(case.status)
        if process.returncode != expected_status:
            problems.append(f"status {process.returncode}, expected {expected_status}")
        text = out.decode("latin-1")
        if case.stdout is not None:
            expected = case.stdout.replace("\n", flavour.newline)
            if text != expected:
                at = first_difference(text, expected)
                start = max(0, at - 40)
                problems.append(f"stdout differs at character {at}: {text[start:at + 40]!r}, "
                                f"expected {expected[start:at + 40]!r}")
        if case.stdout_lines is not None:
            lines = text.split(flavour.newline)
            if len(lines) != case.stdout_lines + 1 or lines[-1] != "":
                problems.append(f"stdout {text!r}, expected {case.stdout_lines} lines")
        problems += stderr_problems(err.decode("latin-1"), case.stderr_has,
                                    quiet=not case.ends_by_fault, lines=case.stderr_lines)
        if case.calls is not None and stage.calls() != case.calls:
            problems.append(f"{stage.calls()} vendor calls, expected {case.calls}")
        if elapsed < case.min_seconds:
            problems.append(f"took {elapsed:.2f} s, expected at least {case.min_seconds} s")
        if case.max_seconds is not None and elapsed > case.max_seconds:
            problems.append(f"took {elapsed:.2f} s, expected at most {case.max_seconds} s")
        return problems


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


def read_to_end(fd):
    chunks = []
    while chunk := os.read(fd, 65536):
        chunks.append(chunk)
    return b"".join(chunks)


# When the output reaches its reader: held in a pipe in blocks of whole lines, up to 512
# characters, or until the end; shown on a terminal line by line; never mixed with the
# library's own writes.

def pipe_holds_short_output_until_the_end(flavour):
    with Stage(flavour) as stage:
        process = stage.popen(["150", "8"], "1:1", stdout=subprocess.PIPE)
        chunks, _ = read_with_times(process.stdout.fileno(), process, time.monotonic() + TIMEOUT)
        data = b"".join(chunk for _, chunk in chunks)
        if data.decode() != "0, 0\n".replace("\n", flavour.newline) * 8:
            return [f"output {data!r}"]
        if chunks[0][0] < 1.1:
            return [f"output reached the pipe after {chunks[0][0]:.2f} s, before the run ended"]
        return []


def whole_lines_within_512(lines):
    """The lines that the first block holds: as many whole lines as fit 512 characters."""
    block = ""
    for line in lines:
        if len(block) + len(line) > 512:
            break
        block += line
    return block


def pipe_receives_whole_lines_in_blocks_of_up_to_512(flavour):
    # Lines of 5 and 15 characters alternate; the 52nd sample would end past the 512th
    # character, so it starts the second block, and the first 51 lines arrive then, long
    # before the 60th sample and the end of the run.
    with Stage(flavour) as stage:
        process = stage.popen(["60", "60"], "65535:65535 0:0", stdout=subprocess.PIPE)
        chunks, _ = read_with_times(process.stdout.fileno(), process, time.monotonic() + TIMEOUT)
        lines = [("0, 0\n", "-65535, -65535\n")[i % 2] for i in range(60)]
        expected = "".join(lines)
        data = b"".join(chunk for _, chunk in chunks).decode()
        if data != expected.replace("\n", flavour.newline):
            return [f"output {data!r}"]
        block = whole_lines_within_512(lines).replace("\n", flavour.newline).encode()
        first_time = chunks[0][0]
        early = b"".join(chunk for when, chunk in chunks if when < first_time + 0.2)
        last_time = chunks[-1][0]
        if early != block or last_time - first_time < 0.3:
            return [f"first block {early!r} at {first_time:.2f} s, the rest at {last_time:.2f} s"]
        return []


def terminal_shows_each_line_before_its_pause(flavour):
    with Stage(flavour) as stage:
        master, slave = stage.terminal()
        process = stage.popen(["700", "3"], stdout=slave, stderr=slave)
        stage.close(slave)
        chunks, ended = read_with_times(master, process, time.monotonic() + TIMEOUT)
        data = b"".join(chunk for _, chunk in chunks)
        if data.count(b"\n") != 3:
            return [f"terminal showed {data!r}"]
        first_line = next(when for when, chunk in chunks if b"\n" in chunk)
        if ended - first_line < 1.0:
            return [f"first line at {first_line:.2f} s, run ended at {ended:.2f} s"]
        return []


def posix_only(case):
    """Marks a case that needs what only a POSIX system has (strace, file descriptors, the
    simulated library's threads)."""
    case.platforms = ["native"]
    return case


@posix_only
def messages_name_the_program_as_it_was_started(flavour):
    # As Unix tools do: by the last part of the name it was started by, a link's included.
    problems = []
    with Stage(flavour, library="none") as stage:
        for started_as in ("tiltlog", "tl"):
            command = os.path.join(stage.folder, started_as)
            if started_as != flavour.executable:
                os.symlink(stage.tool, command)
            process = subprocess.run([command, "0", "1"], cwd=stage.folder,
                                     env=stage.environment(), capture_output=True, text=True,
                                     timeout=TIMEOUT)
            if process.returncode != 1 or not process.stderr.startswith(
                    f"{started_as}: cannot load Sensor.dll: "):
                problems.append(f"started as {started_as}: status {process.returncode}, "
                                f"stderr {process.stderr!r}")
    return problems


@posix_only
def stdbuf_makes_each_line_reach_a_pipe_at_once(flavour):
    # stdbuf sets the C library's buffering of standard output before the tool starts; a
    # line-buffered or unbuffered one asks for each line at once, as on a terminal. The
    # first of four lines a second apart arrives long before the run ends.
    problems = []
    for mode in ("-oL", "-o0"):
        with Stage(flavour) as stage:
            env = stage.environment("1:1")
            if flavour.args.sanitized:  # stdbuf preloads its library before the sanitizer's
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
            process = subprocess.Popen(["stdbuf", mode, stage.tool, "1000", "4"],
                                       cwd=stage.folder, env=env,
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            stage.processes.append(process)
            chunks, ended = read_with_times(process.stdout.fileno(), process,
                                            time.monotonic() + TIMEOUT)
            data = b"".join(chunk for _, chunk in chunks)
            first = chunks[0][0] if chunks else ended
            if process.returncode != 0 or data != b"0, 0\n" * 4 or ended - first < 2.0:
                problems.append(f"stdbuf {mode}: status {process.returncode}, output {data!r}, "
                                f"first line at {first:.2f} s, end at {ended:.2f} s")
    return problems


def strace_writes(stage, arguments, stdout, script="1:1"):
    """Runs the staged tool under strace; returns (status, sizes of its writes to standard
    output)."""
    trace = os.path.join(stage.folder, "writes.trace")
    env = dict(stage.flavour.environment(), SENSOR_SIM_SCRIPT=script)
    if stage.flavour.args.sanitized:
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak checker cannot run under ptrace
    process = subprocess.Popen(
        ["strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", trace,
         stage.tool] + arguments, cwd=stage.folder, env=env, stdout=stdout,
        stdin=subprocess.DEVNULL)
    process.wait(timeout=TIMEOUT)
    with open(trace) as lines:
        sizes = [int(match.group(1)) for match in
                 (re.fullmatch(r"write\(1, .*\) *= (\d+)", line.strip()) for line in lines)
                 if match]
    return process.returncode, sizes


@posix_only
def writes_are_whole_lines_up_to_512_or_one_line_each(flavour):
    # Into a file: blocks of whole lines, as many as fit 512 characters, and the rest at the
    # end, usage text included; on a terminal: one write per line, and the usage text in one.
    problems = []
    with Stage(flavour) as stage, tempfile.TemporaryFile() as out:
        status, sizes = strace_writes(stage, ["0", "300"], out)  # lines "0, 0\n"
        if status != 0 or sizes != [510, 510, 480]:
            problems.append(f"into a file: status {status}, writes {sizes}")
    with Stage(flavour) as stage, tempfile.TemporaryFile() as out:
        status, sizes = strace_writes(stage, [], out)
        if status != 255 or sizes != [len(USAGE)]:
            problems.append(f"usage into a file: status {status}, writes {sizes}")
    with Stage(flavour) as stage:
        _, slave = stage.terminal()
        status, sizes = strace_writes(stage, ["0", "3"], slave, "65535:65535 0:0")
        if status != 0 or sizes != [5, 15, 5]:
            problems.append(f"onto a terminal: status {status}, writes {sizes}")
    return problems


@posix_only
def non_blocking_pipe_with_a_slow_reader_loses_nothing(flavour):
    with Stage(flavour) as stage:
        reader, writer = stage.pipe()
        os.set_blocking(writer, False)  # the tool's standard output, shared with it
        process = stage.popen(["0", "200000"], "1:1", stdout=writer, stderr=subprocess.PIPE)
        stage.close(writer)
        time.sleep(0.5)  # the pipe fills and the tool finds it full
        data = read_to_end(reader)
        err = process.stderr.read()
        process.wait(timeout=TIMEOUT)
        if process.returncode != 0 or err or data != b"0, 0\n" * 200000:
            return [f"status {process.returncode}, stderr {err!r}, "
                    f"{len(data.splitlines())} lines of {len(data)} characters"]
        return []


@posix_only
def library_lines_on_standard_output_tear_none_of_ours(flavour, samples, script):
    """Runs the tool into a file while the library writes whole lines of its own, each
    flushed, through stdio to the same file: every line of the file, in place, must be one
    of the library's or one of the tool's, and the tool's must all be there."""
    with Stage(flavour) as stage:
        output = os.path.join(stage.folder, "readings.txt")
        with open(output, "wb") as out:
            process = stage.popen(["0", str(samples)], script, stdout=out,
                                  stderr=subprocess.PIPE)
            _, err = process.communicate(timeout=TIMEOUT)
        with open(output, "rb") as result:
            lines = result.read().split(flavour.newline.encode())
        chatter = b"sensor library says hello"
        ours = sum(1 for line in lines if line == b"0, 0")
        torn = [line for line in lines[:-1] if line not in (b"0, 0", chatter)]
        if process.returncode != 0 or err or ours != samples or torn or lines[-1]:
            return [f"status {process.returncode}, stderr {err!r}, {ours} of {samples} lines "
                    f"whole, {len(torn)} torn, such as {torn[:3]!r}"]
        return []


@posix_only
def library_thread_writing_to_standard_output_garbles_no_line(flavour):
    return library_lines_on_standard_output_tear_none_of_ours(flavour, 100000, "chatter 1:1")


def library_printing_in_every_call_tears_no_line(flavour):
    return library_lines_on_standard_output_tear_none_of_ours(flavour, 4000, "say 1:1")


# Interrupts: a run that is interrupted ends at once with every complete line written, and
# signals that the parent ignored stay ignored.

SAMPLE_LINE = re.compile(r"-?[0-9]+, -?[0-9]+")

# signal, interval (ms), repetitions, seconds before the signal, sim script
MASKED_FAULT = "100:100 100:100 fault=masked=access 1:1"
INTERRUPTS = [
    (signal.SIGINT, 20, 100000, 0.6, None),
    (signal.SIGTERM, 20, 100000, 0.6, None),
    (signal.SIGHUP, 20, 100000, 0.6, None),
    (signal.SIGINT, 60000, 3, 0.6, None),  # in the middle of a long pause
    # after a fault caught while the library blocked the interrupt signals (POSIX)
    (signal.SIGTERM, 20, 100000, 0.6, MASKED_FAULT),
    (signal.SIGHUP, 20, 100000, 0.6, MASKED_FAULT),
]


def interrupted_run_keeps_every_complete_line(flavour):
    problems = []
    for kind, interval, repetitions, wait, script in INTERRUPTS:
        if kind not in flavour.interrupt_signals:
            continue
        with Stage(flavour) as stage:
            output = os.path.join(stage.folder, "readings.txt")
            with open(output, "wb") as out:
                process = stage.popen([str(interval), str(repetitions)], script, stdout=out,
                                      stderr=subprocess.PIPE)
                time.sleep(wait)
                flavour.interrupt(process, kind)
                sent = time.monotonic()
                try:
                    _, err = process.communicate(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    _, err = process.communicate(timeout=TIMEOUT)
                latency = time.monotonic() - sent
            with open(output, "rb") as result:
                text = result.read().decode("latin-1")
            lines = text.split(flavour.newline)
            name = f"{signal.Signals(kind).name} at interval {interval}" + (
                f" with script {script!r}" if script else "")
            if process.returncode != flavour.interrupted_status(kind):
                problems.append(f"{name}: status {process.returncode}")
            if lines[-1] != "" or not all(SAMPLE_LINE.fullmatch(line) for line in lines[:-1]):
                problems.append(f"{name}: output not whole lines: {text[-200:]!r}")
            # Every reading taken (all calls but the zero reference and the first one)
            # reached the file.
            if len(lines) - 1 != stage.calls() - 2 or len(lines) < 2:
                problems.append(f"{name}: {len(lines) - 1} lines for {stage.calls()} calls")
            # The caught fault is told, once; the interrupt itself is not.
            err = flavour.own_stderr(err).decode("latin-1")
            told = ["raised an access violation in call 3" + FIRST_FAULT] if script else None
            problems += [f"{name}: {problem}" for problem in stderr_problems(err, told)]
            if latency > 1.0:
                problems.append(f"{name}: ended {latency:.2f} s after the interrupt")
    return problems


def windows_only(case):
    """Marks a case that only the Windows builds have."""
    case.platforms = ["windows", "windows-x86"]
    return case


@windows_only
def a_library_that_takes_the_c_runtimes_stdout_takes_no_reading(flavour):
    # The library sends the C runtime's stdout to a log file of its own, or closes it, as it
    # loads; every reading still reaches the file the tool's standard output was.
    problems = []
    for step, log in (("stdout=vendor.log", "vendor.log"), ("stdout=closed", None)):
        with Stage(flavour) as stage:
            output = os.path.join(stage.folder, "tilt.csv")
            with open(output, "wb") as out:
                process = stage.popen(["0", "100"], f"load={step} 1:1", stdout=out,
                                      stderr=subprocess.PIPE)
                _, err = process.communicate(timeout=TIMEOUT)
            with open(output, "rb") as result:
                text = result.read().decode("latin-1")
            logged = ""
            if log:
                with open(os.path.join(stage.folder, log), "rb") as library_log:
                    logged = library_log.read().decode("latin-1")
        if process.returncode != 0 or err or text != "0, 0\n".replace("\n", flavour.newline) * 100:
            problems.append(f"{step}: status {process.returncode}, stderr {err!r}, "
                            f"{text.count(flavour.newline)} lines: {text[-40:]!r}")
        if log and "simulated sensor: logging to" not in logged:
            problems.append(f"{step}: the library's own log holds {logged!r}")
    return problems


# Libraries that the system refuses as no library for this build: the simulated library
# with its PE header's machine switched, or cut short. Only one for the other build's
# processor is sent to the other build; each other is named for what it is, with the
# system's reason. (what, the machine or None, how many bytes are kept or None, the words)
NEITHER_BUILD = ", which neither the x86 nor the x64 build of Tiltlog can load: "
BAD_FORMATS = [
    ("the other build's", "other", None, "Sensor.dll is a {other_processor} library, and this "
     "is the {this} build of Tiltlog: use the {other} build (see README.txt)"),
    ("ARM64", 0xAA64, None, "Sensor.dll is a 64-bit ARM library" + NEITHER_BUILD),
    ("IA-64", 0x0200, None, "Sensor.dll is an Itanium library" + NEITHER_BUILD),
    ("an unknown processor's", 0x1234, None,
     "Sensor.dll is a library for processor 0x1234" + NEITHER_BUILD),
    ("this build's, cut after 2,000 bytes", None, 2000,
     "Sensor.dll is damaged: it holds 2000 bytes of the "),
    ("the other build's, cut after 2,000 bytes", "other", 2000,
     "Sensor.dll is damaged: it holds 2000 bytes of the "),
]


@windows_only
def a_library_that_no_build_can_load_is_named_for_what_it_is(flavour):
    machines = {"windows": (0x014C, "32-bit x86", "x64", "x86"),
                "windows-x86": (0x8664, "64-bit x64", "x86", "x64")}
    other_machine, other_processor, this, other = machines[flavour.name]
    problems = []
    for what, machine, kept, words in BAD_FORMATS:
        with Stage(flavour, library="none") as stage:
            with open(flavour.args.sim, "rb") as source:
                image = bytearray(source.read())
            pe = int.from_bytes(image[0x3C:0x40], "little")
            if machine is not None:
                machine = other_machine if machine == "other" else machine
                image[pe + 4:pe + 6] = machine.to_bytes(2, "little")
            with open(os.path.join(stage.folder, "Sensor.dll"), "wb") as library:
                library.write(image[:kept])
            process = stage.popen(["0", "3"], "1:1", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            out, err = process.communicate(timeout=TIMEOUT)
        if (process.returncode, out) != (1, b""):
            problems.append(f"{what}: status {process.returncode}, stdout {out!r}")
        errors = err.decode("latin-1")
        if "%1" in errors or ("use the" in errors) != (machine == other_machine and not kept):
            problems.append(f"{what}: {errors!r}")
        problems += [f"{what}: {problem}" for problem in stderr_problems(errors, [
            "cannot load Sensor.dll: ", words.format(other_processor=other_processor,
                                                     this=this, other=other)])]
    return problems


def other_build_image(flavour):
    """The simulated library with its PE header's machine switched to the other build's."""
    with open(flavour.args.sim, "rb") as source:
        image = bytearray(source.read())
    pe = int.from_bytes(image[0x3C:0x40], "little")
    other = 0x014C if flavour.name == "windows" else 0x8664
    image[pe + 4:pe + 6] = other.to_bytes(2, "little")
    return image


@windows_only
def the_other_builds_library_in_its_system_folder_is_named(flavour):
    # 64-bit Windows keeps 32-bit libraries in SysWOW64, which the x64 build never
    # searches; a 32-bit program sees the 64-bit System32 only as Sysnative, and its own
    # System32 is SysWOW64. With nothing loadable found, the other build's library in that
    # folder is named with the build that loads it; the x86 build names SysWOW64 as searched.
    # The file is put into the session's prefix, and taken out on every path.
    windows = os.path.join(flavour.wine.prefix, "drive_c", "windows")
    if flavour.name == "windows":
        folder, named, searched = "syswow64", "C:\\windows\\syswow64\\Sensor.dll", "system32"
        words = "is a 32-bit x86 library, and this is the x64 build of Tiltlog: use the x86 build"
    else:
        folder, named, searched = "system32", "Sysnative\\Sensor.dll", "syswow64"
        words = "is a 64-bit x64 library, and this is the x86 build of Tiltlog: use the x64 build"
    made = not os.path.isdir(os.path.join(windows, folder))
    planted = os.path.join(windows, folder, "Sensor.dll")
    os.makedirs(os.path.dirname(planted), exist_ok=True)
    try:
        with open(planted, "wb") as library:
            library.write(other_build_image(flavour))
        with Stage(flavour, library="none") as stage:
            process = stage.popen(["0", "3"], "1:1", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            out, err = process.communicate(timeout=TIMEOUT)
    finally:
        os.remove(planted)
        if made:
            os.rmdir(os.path.dirname(planted))
    problems = []
    if (process.returncode, out) != (1, b""):
        problems.append(f"status {process.returncode}, stdout {out!r}")
    errors = flavour.own_stderr(err).decode("utf-8", "replace")
    problems += stderr_problems(errors, ["cannot load Sensor.dll: not found in ",
                                         f"{searched}\\, ", f"; {named} {words}"])
    return problems


@windows_only
def path_entries_with_forward_slashes_are_searched_as_the_loader_asks(flavour):
    # LoadLibraryExW asks for backslashes. A PATH entry written with forward slashes is
    # searched, named and told apart from the same folder written with backslashes as the
    # folder it is: the system folder is searched once.
    with Stage(flavour, library="none") as stage:
        folder = os.path.join(stage.folder, "path")
        os.makedirs(folder)
        env = dict(stage.environment("1:1"),
                   WINEPATH="Z:" + folder + ";C:/windows/system32/")
        process = subprocess.run(flavour.command(stage.tool, ["0", "1"]), cwd=stage.folder,
                                 env=env, capture_output=True, timeout=TIMEOUT)
    errors = flavour.own_stderr(process.stderr).decode("utf-8", "replace")
    named = "Z:" + folder.replace("/", "\\") + "\\"
    problems = stderr_problems(errors, ["cannot load Sensor.dll: not found in ", named])
    if process.returncode != 1 or errors.lower().count("c:\\windows\\system32\\,") != 1:
        problems.append(f"status {process.returncode}, stderr {errors!r}")
    return problems


# A folder whose name the system's ANSI code pages cannot hold.
UNICODE_FOLDER = "Тилтлог-テスト"


def folders_of_any_language_work(flavour):
    # The tool and its library unpacked into such a folder: the library is found and loaded,
    # and a message names the folder in full (UTF-8 into a pipe).
    problems = []
    for library, status, out, err in [("sim", 0, "0, 0\n" * 2, None),
                                      ("none", 1, "", "not found in ")]:
        with Stage(flavour, library="none") as stage:
            folder = os.path.join(stage.folder, UNICODE_FOLDER)
            os.makedirs(folder)
            tool = os.path.join(folder, flavour.executable)
            shutil.copy2(stage.tool, tool)
            stage.place(library, folder)
            process = subprocess.run(flavour.command(tool, ["0", "2"]), cwd=folder,
                                     env=stage.environment("1:1"), capture_output=True,
                                     timeout=TIMEOUT)
        text = process.stdout.decode("latin-1").replace(flavour.newline, "\n")
        errors = process.stderr.decode("utf-8", errors="replace")
        if (process.returncode, text) != (status, out):
            problems.append(f"library {library}: status {process.returncode}, stdout {text!r}, "
                            f"stderr {errors!r}")
        if err:
            problems += [f"library {library}: {problem}" for problem in stderr_problems(
                errors, ["cannot load Sensor.dll: " + err, UNICODE_FOLDER])]
    # On a terminal, a Windows console to the Windows build: the name is shown in full,
    # whatever the console's code page. The console may wrap the line and add its codes.
    with Stage(flavour, library="none") as stage:
        folder = os.path.join(stage.folder, UNICODE_FOLDER)
        os.makedirs(folder)
        tool = os.path.join(folder, flavour.executable)
        shutil.copy2(stage.tool, tool)
        master, slave = stage.terminal()
        process = subprocess.Popen(flavour.command(tool, ["0", "2"]), cwd=folder,
                                   env=stage.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave)
        stage.processes.append(process)
        stage.close(slave)
        chunks, _ = read_with_times(master, process, time.monotonic() + TIMEOUT)
    shown = b"".join(chunk for _, chunk in chunks).decode("utf-8", errors="replace")
    if UNICODE_FOLDER not in shown.replace("\r", "").replace("\n", ""):
        problems.append(f"on a terminal: {shown!r}")
    return problems


@windows_only
def a_missing_dependency_of_the_library_is_named(flavour):
    # The library needs VendorHelper.dll: found beside it, it loads; missing, or only in
    # the current folder, which is never searched, the message names it. So too when the
    # library forwards its entry to that DLL.
    needs = "Sensor.dll needs VendorHelper.dll, which is in none of the folders searched for it: "
    forwards = ("Sensor.dll forwards ShockproofGetAccelerometerData to "
                "VendorHelper.ReadAccelerometer, and VendorHelper.dll is in none of the "
                "folders searched for it: ")
    problems = []
    for library, where, missing in [("needs helper", "beside it", None),
                                    ("needs helper", "nowhere", needs),
                                    ("needs helper", "in the current folder only", needs),
                                    ("forwards", "nowhere", forwards)]:
        case = f"{library}, helper {where}"
        with Stage(flavour, library=library) as stage:
            cwd = os.path.join(stage.folder, "cwd")
            os.makedirs(cwd)
            helper = {"beside it": stage.folder, "nowhere": None,
                      "in the current folder only": cwd}[where]
            if helper:
                shutil.copy2(flavour.args.vendor_helper, helper)
            process = subprocess.run(flavour.command(stage.tool, ["0", "2"]), cwd=cwd,
                                     env=stage.environment(), capture_output=True,
                                     timeout=TIMEOUT)
        out = process.stdout.decode("latin-1")
        errors = process.stderr.decode("utf-8", errors="replace")
        if missing is None:
            if (process.returncode, out, errors) != (0, "0, 0\r\n" * 2, ""):
                problems.append(f"{case}: status {process.returncode}, stdout {out!r}, "
                                f"stderr {errors!r}")
            continue
        if (process.returncode, out) != (1, ""):
            problems.append(f"{case}: status {process.returncode}, stdout {out!r}")
        problems += [f"{case}: {problem}" for problem in stderr_problems(errors, [
            "cannot load Sensor.dll: ", missing])]
    return problems


def wait_for_calls(stage, process, count):
    """Waits until the library has been called count times, or the process has ended."""
    deadline = time.monotonic() + TIMEOUT
    while stage.calls() < count and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)


def second_interrupt_while_the_library_blocks_keeps_the_lines(flavour):
    # The 30th call never comes back. The first interrupt waits for it, as it should; the
    # second ends the run at once, with the 27 lines taken before it written whole.
    with Stage(flavour) as stage:
        output = os.path.join(stage.folder, "readings.txt")
        with open(output, "wb") as out:
            process = stage.popen(["0", "100"], "1:1 " * 29 + "fault=block", stdout=out,
                                  stderr=subprocess.PIPE)
            wait_for_calls(stage, process, 30)
            for _ in range(2):
                time.sleep(0.3)
                flavour.interrupt(process, signal.SIGINT)
            _, err = process.communicate(timeout=TIMEOUT)
        with open(output, "rb") as result:
            text = result.read().decode("latin-1")
    expected = "0, 0\n".replace("\n", flavour.newline) * 27
    problems = []
    if process.returncode != flavour.interrupted_status(signal.SIGINT) or text != expected:
        problems.append(f"status {process.returncode}, {text.count(flavour.newline)} lines: "
                        f"{text[-60:]!r}")
    # An interrupted run says nothing, or one line that names the interrupt.
    errors = err.decode("latin-1")
    if errors and (errors.count("\n") != 1 or "interrupt" not in errors.lower()):
        problems.append(f"stderr {errors!r} is neither empty nor one line naming the interrupt")
    return problems


def first_interrupt_ends_a_run_stuck_in_a_full_pipe(flavour):
    # Nobody reads the pipe: the tool waits in a write that never ends. One interrupt ends
    # the run, as interrupted, once the write has not moved for about a second; the lines
    # that the pipe took are whole, and standard error says that the rest are lost.
    with Stage(flavour) as stage:
        reader, writer = stage.pipe()
        process = stage.popen(["0", "1000000"], "1:1", stdout=writer, stderr=subprocess.PIPE)
        stage.close(writer)
        deadline = time.monotonic() + TIMEOUT
        calls = 0
        while (calls < 3 or calls != stage.calls()) and time.monotonic() < deadline:
            calls = stage.calls()
            time.sleep(0.5)
        flavour.interrupt(process, signal.SIGINT)
        _, err = process.communicate(timeout=TIMEOUT)
        os.set_blocking(reader, False)
        text = b""
        try:
            while chunk := os.read(reader, 65536):
                text += chunk
        except BlockingIOError:
            pass
    problems = []
    lines = text.decode("latin-1").split(flavour.newline)
    if process.returncode != flavour.interrupted_status(signal.SIGINT) or \
            lines[-1] != "" or set(lines[:-1]) != {"0, 0"}:
        problems.append(f"status {process.returncode}, pipe ends {text[-40:]!r}")
    return problems + stderr_problems(err.decode("latin-1"), [
        "interrupted", "the lines not yet written are lost"])


@posix_only
def signals_ignored_at_start_or_by_default_leave_the_run_alone(flavour):
    # Signals ignored at start, as with nohup or in the background of a shell without job
    # control, stay ignored; those whose default is to be ignored, or to go on, are left so.
    ignored = (signal.SIGHUP, signal.SIGINT, signal.SIGUSR1, signal.SIGALRM)
    def ignore():
        for kind in ignored:
            signal.signal(kind, signal.SIG_IGN)
    with Stage(flavour) as stage:
        process = stage.popen(["100", "8"], "1:1", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=ignore)
        time.sleep(0.35)
        for kind in ignored + (signal.SIGCHLD, signal.SIGWINCH, signal.SIGURG, signal.SIGCONT):
            process.send_signal(kind)
        out, err = process.communicate(timeout=TIMEOUT)
        if process.returncode != 0 or err or out != b"0, 0\n" * 8:
            return [f"status {process.returncode}, stdout {out!r}, stderr {err!r}"]
        return []


# Write failures: each one is reported once and ends the run, except a pipe closed early
# on POSIX, which ends it quietly.

def full_device_fails_at_once(flavour):
    with Stage(flavour) as stage:
        with open("/dev/full", "wb") as full:
            process = stage.popen(["0", "1000000"], stdout=full, stderr=subprocess.PIPE)
            _, err = process.communicate(timeout=TIMEOUT)
        problems = []
        if process.returncode != 1:
            problems.append(f"status {process.returncode}")
        if err.count(b"\n") != 1 or b"standard output" not in err:
            problems.append(f"stderr {err!r}")
        if stage.calls() != 3:  # zero reference, first Read, and the one sample that failed
            problems.append(f"{stage.calls()} vendor calls after the first failed write")
        return problems


def failure_of_the_last_write_is_reported(flavour):
    # A pipe nobody reads, with SIGPIPE ignored: the short output fails at the end.
    with Stage(flavour) as stage:
        reader, writer = stage.pipe()
        stage.close(reader)
        process = stage.popen(["0", "3"], stdout=writer, stderr=subprocess.PIPE,
                              preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        stage.close(writer)
        _, err = process.communicate(timeout=TIMEOUT)
        if process.returncode != 1 or err.count(b"\n") != 1 or b"standard output" not in err:
            return [f"status {process.returncode}, stderr {err!r}"]
        return []


def pipe_closed_early_ends_quietly(flavour):
    # As in `Tiltlog 10 1000 | head -3`: a quiet end on POSIX, a reported write failure
    # on Windows.
    with Stage(flavour) as stage:
        started = time.monotonic()
        process = stage.popen(["10", "1000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        head = process.stdout.readline() + process.stdout.readline() + process.stdout.readline()
        process.stdout.close()
        err = process.stderr.read()
        process.wait(timeout=TIMEOUT)
        elapsed = time.monotonic() - started
        problems = []
        if head.count(b"\n") != 3:
            problems.append(f"head read {head!r}")
        if flavour.broken_pipe_is_reported:
            stderr_right = err.count(b"\n") == 1 and b"standard output" in err
        else:
            stderr_right = not err
        if process.returncode != flavour.status(Status.BROKEN_PIPE) or not stderr_right:
            problems.append(f"status {process.returncode}, stderr {err!r}")
        if elapsed > 8:
            problems.append(f"took {elapsed:.1f} s: went on after the pipe closed")
        return problems


@posix_only
def closed_standard_output_is_a_write_failure(flavour):
    # Standard input and output closed at start: the readings go nowhere of the tool's own.
    def close_input_and_output():
        os.close(0)
        os.close(1)
    with Stage(flavour) as stage:
        process = stage.popen(["0", "300"], "1:1", stderr=subprocess.PIPE,
                              preexec_fn=close_input_and_output)
        _, err = process.communicate(timeout=TIMEOUT)
        if (process.returncode != 1 or err.count(b"\n") != 1 or b"standard output" not in err
                or b"Bad file descriptor" not in err):
            return [f"status {process.returncode}, stderr {err!r}"]
        return []


# Ways out that a signal or a limit brings (POSIX): the lines taken before it are in the
# file in place, whole and once each; the process ends by the signal, or, after a write
# that a limit cut short, with status 1 and a file that ends with a whole line.

def ending_signal_default(limits=(), signals=()):
    """For a child: SIGQUIT, SIGINT and the given signals acted on as a terminal's job gets
    them (a test runner started in the background has them ignored), no core file, and the
    given limits."""
    def set_up():
        for kind in (signal.SIGQUIT, signal.SIGINT, *signals):
            signal.signal(kind, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for limit, soft, hard in limits:
            resource.setrlimit(limit, (soft, hard))
    return set_up


# name, arguments, script, (calls to wait for, signal to send) or limits, lines written,
# the ending signal, words on standard error
BLOCKED_AT_CALL_30 = "1:1 " * 29 + "fault=block"
ENDING_SIGNALS = [
    ("SIGQUIT during a call", ["0", "100"], BLOCKED_AT_CALL_30, (30, signal.SIGQUIT), 27,
     signal.SIGQUIT, ["SIGQUIT (quit) ended the run during a call"]),
    ("SIGQUIT in the pause", ["60000", "3"], "1:1", (3, signal.SIGQUIT), 1, signal.SIGQUIT,
     ["SIGQUIT (quit) ended the run while Tiltlog paused between samples"]),
    # As a batch scheduler's processor-time limit: SIGXCPU at the soft limit.
    ("SIGXCPU at the processor-time limit", ["0", "100"], "1:1 " * 29 + "fault=spin",
     [(resource.RLIMIT_CPU, 1, 60)], 27, signal.SIGXCPU,
     ["SIGXCPU (processor-time limit) ended the run during a call"]),
    # A breakpoint left in the library, at its 40th call: the 37 samples before it.
    ("a breakpoint in a call", ["0", "100"], "1:1 " * 39 + "fault=breakpoint", [], 37,
     signal.SIGTRAP, ["Sensor.dll ended the run with SIGTRAP (breakpoint) during a call"]),
    # An alarm clock that the library sets, with no handler, rings in the pause: still the
    # library's doing.
    ("the library's alarm clock", ["60000", "3"], "1:1 1:1 fault=alarm 1:1", [], 1,
     signal.SIGALRM, ["Sensor.dll ended the run with SIGALRM (alarm clock) while Tiltlog "
                      "paused between samples"]),
    ("SIGUSR1 from outside during a call", ["0", "100"], BLOCKED_AT_CALL_30,
     (30, signal.SIGUSR1), 27, signal.SIGUSR1,
     ["SIGUSR1 (user signal 1) ended the run during a call"]),
] + [
    # Every other signal that would end the process, sent from outside in the pause.
    (f"{name} from outside in the pause", ["60000", "3"], "1:1", (3, kind), 1, kind,
     [f"{name} ended the run while Tiltlog paused between samples"])
    for kind, name in ((signal.SIGUSR2, "SIGUSR2 (user signal 2)"),
                       (signal.SIGALRM, "SIGALRM (alarm clock)"),
                       (signal.SIGVTALRM, "SIGVTALRM (virtual timer)"),
                       (signal.SIGPROF, "SIGPROF (profiling timer)"),
                       (signal.SIGTRAP, "SIGTRAP (breakpoint)"),
                       (signal.SIGSYS, "SIGSYS (bad system call)"),
                       (signal.SIGIO, "SIGIO (I/O possible)"),
                       (signal.SIGPWR, "SIGPWR (power failure)"),
                       (signal.SIGSTKFLT, "SIGSTKFLT (stack fault)"),
                       (signal.SIGRTMIN + 3, "SIGRTMIN+3"),
                       (signal.SIGRTMAX, f"SIGRTMIN+{signal.SIGRTMAX - signal.SIGRTMIN}"))
]


@posix_only
def a_signal_that_ends_the_run_keeps_the_lines(flavour):
    problems = []
    for name, arguments, script, trigger, lines, ending, words in ENDING_SIGNALS:
        sends = isinstance(trigger, tuple)
        set_up = ending_signal_default([] if sends else trigger, [ending])
        with Stage(flavour) as stage:
            output = os.path.join(stage.folder, "readings.txt")
            with open(output, "wb") as out:
                process = stage.popen(arguments, script, stdout=out, stderr=subprocess.PIPE,
                                      preexec_fn=set_up)
                if sends:
                    wait_for_calls(stage, process, trigger[0])
                    time.sleep(0.3)  # the call blocks, or the pause has begun
                    process.send_signal(trigger[1])
                _, err = process.communicate(timeout=TIMEOUT)
            with open(output, "rb") as result:
                text = result.read().decode("latin-1")
        if process.returncode != -ending or text != "0, 0\n" * lines:
            problems.append(f"{name}: status {process.returncode}, "
                            f"{text.count(chr(10))} lines: {text[-40:]!r}")
        problems += [f"{name}: {problem}" for problem in stderr_problems(
            err.decode("latin-1"), words + ["; the lines taken before it are written"])]
    return problems


# A way out while the tool waits to write a block into a pipe that nobody reads: SIGQUIT
# on the main thread, which interrupts that write; a thread of the library's own calling
# exit(3), which waits for it in vain. Whether the write was made cannot be known, so
# nothing more is written: the pipe holds whole lines in order, with no gap and none
# twice, and the end is prompt. The library's thread starts after 10,000 lines, before a
# pipe of 64 KiB is full, and acts once the tool waits. name, script (None: the default
# tilt), signal to send, status, words
WAITING_WRITE_SAMPLES = 30000  # far more than a pipe holds
WAYS_OUT_WHILE_A_WRITE_WAITS = [
    ("SIGQUIT", None, signal.SIGQUIT, -signal.SIGQUIT, "SIGQUIT (quit) ended the run"),
    ("exit(3) on a thread of the library's own", "1:1 " * 10000 + "fault=later=exit=3", None,
     3, "a thread of Sensor.dll's own ended the run"),
]


@posix_only
def a_way_out_while_a_write_waits_leaves_whole_lines_in_order(flavour):
    problems = []
    samples = ["0", str(WAITING_WRITE_SAMPLES)]
    for name, script, kind, status, words in WAYS_OUT_WHILE_A_WRITE_WAITS:
        with Stage(flavour) as stage:
            reference = b"0, 0\n" * WAITING_WRITE_SAMPLES if script else subprocess.run(
                [stage.tool] + samples, cwd=stage.folder, env=stage.environment(),
                capture_output=True, timeout=TIMEOUT).stdout
            reader, writer = stage.pipe()
            process = stage.popen(samples, script, stdout=writer, stderr=subprocess.PIPE,
                                  preexec_fn=ending_signal_default())
            stage.close(writer)
            if kind:
                time.sleep(0.5)  # the pipe fills, and the tool waits in its write
                process.send_signal(kind)
            _, err = process.communicate(timeout=TIMEOUT)
            data = read_to_end(reader)
        if (process.returncode != status or not data.endswith(b"\n") or
                not reference.startswith(data) or len(data) == len(reference)):
            problems.append(f"{name}: status {process.returncode}, {len(data)} of "
                            f"{len(reference)} characters, a prefix: "
                            f"{reference.startswith(data)}, ending {data[-20:]!r}")
        problems += [f"{name}: {problem}" for problem in stderr_problems(
            err.decode("latin-1"), [words, "it came while lines were being written"])]
    return problems


# Samples whose lines all differ and vary in length, so that a torn or repeated line shows:
# sample k reads "k, -7k".
NUMBERED_SAMPLES = 1500
NUMBERED_SCRIPT = "1000:60000 " + " ".join(f"{1000 + k}:{60000 - 7 * k}"
                                           for k in range(NUMBERED_SAMPLES + 1))


@posix_only
def a_library_thread_that_aborts_while_the_run_goes_on_repeats_no_line(flavour):
    """A thread of the library's own aborts while the main thread goes on sampling at full
    speed into a file: the way out writes the lines that the block holds, and the main
    thread, which goes on adding lines until it next changes the block, writes none of them
    again. The file is the start of the run's lines, whole, each once. The calls are not
    logged, so that the main thread goes fast; the race is run five times."""
    steps = NUMBERED_SCRIPT.split()
    steps.insert(300, "fault=meanwhile=abort")
    # The lines of one turn of the script, from the first sample's step on: a call that
    # raises repeats the values before it.
    lines, last = [], None
    for step in steps:
        if ":" in step:
            first, second = map(int, step.split(":"))
            last = f"{first - 1000}, {second - 60000}\n"
        lines.append(last)
    turn = "".join(lines[2:] + lines[:2]).encode()
    problems = []
    with Stage(flavour) as stage:
        env = stage.environment(" ".join(steps))
        env.pop("SENSOR_SIM_LOG")
        output = os.path.join(stage.folder, "readings.txt")
        for run in range(5):
            with open(output, "wb") as out:
                process = subprocess.Popen(flavour.command(stage.tool, ["0", "5000000"]),
                                           cwd=stage.folder, env=env, stdout=out,
                                           stderr=subprocess.PIPE,
                                           preexec_fn=ending_signal_default())
                _, err = process.communicate(timeout=TIMEOUT)
            with open(output, "rb") as result:
                data = result.read()
            expected = (turn * (len(data) // len(turn) + 1))[:len(data)]
            if process.returncode != -signal.SIGABRT or not data.endswith(b"\n") or data != expected:
                at = first_difference(data, expected)
                problems.append(f"run {run}: status {process.returncode}, {len(data)} characters, "
                                f"differing at {at}: {data[at - 20:at + 20]!r}")
            problems += [f"run {run}: {problem}" for problem in stderr_problems(
                err.decode("latin-1"), ["a thread of Sensor.dll's own ended the run with SIGABRT",
                                        "the lines taken before it are written"])]
    return problems


def whole_lines_within(limit):
    """The numbered run's lines that end within the first limit characters."""
    text = ""
    for k in range(1, NUMBERED_SAMPLES + 1):
        line = f"{k}, {-7 * k}\n"
        if len(text) + len(line) > limit:
            break
        text += line
    return text


def limit_problems(name, status, text, err, limit, words):
    problems = []
    expected = whole_lines_within(limit)
    if status != 1 or text != expected:
        at = first_difference(text, expected)
        problems.append(f"{name}: status {status}, {len(text)} characters, expected "
                        f"{len(expected)}; from character {at}: {text[at:at + 30]!r}")
    return problems + [f"{name}: {problem}" for problem in stderr_problems(
        err, ["cannot write the readings to standard output"] + words +
        ["; the file ends with the last whole line"])]


@posix_only
def a_file_size_limit_leaves_whole_lines(flavour):
    # ulimit -f: the write that reaches the limit is taken in part, the next one fails.
    problems = []
    for limit in (1000, 3001):
        with Stage(flavour) as stage:
            output = os.path.join(stage.folder, "readings.txt")
            env = stage.environment(NUMBERED_SCRIPT)
            env.pop("SENSOR_SIM_LOG")  # the library's log would meet the limit too
            with open(output, "wb") as out:
                process = subprocess.run(
                    [stage.tool, "0", str(NUMBERED_SAMPLES)], cwd=stage.folder, env=env,
                    stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                    timeout=TIMEOUT, preexec_fn=ending_signal_default(
                        [(resource.RLIMIT_FSIZE, limit, limit)]))
            with open(output, "rb") as result:
                text = result.read().decode("latin-1")
        problems += limit_problems(f"limit {limit}", process.returncode, text,
                                   process.stderr.decode("latin-1"), limit,
                                   ["the file reached its size limit"])
    return problems


@posix_only
def a_size_limit_leaves_text_of_another_as_it_is(flavour):
    # `1<>` over a longer file of someone else's lines: the output overwrites its start up
    # to the limit, and the file goes on past it, so nothing of it is cut away.
    limit = 3072
    other = b"".join(b"a line of someone else's %06d\n" % k for k in range(14000))
    with Stage(flavour) as stage:
        output = os.path.join(stage.folder, "big.txt")
        with open(output, "wb") as big:
            big.write(other)
        env = stage.environment(NUMBERED_SCRIPT)
        env.pop("SENSOR_SIM_LOG")  # the library's log would meet the limit too
        descriptor = os.open(output, os.O_RDWR)
        try:
            process = subprocess.run(
                [stage.tool, "0", str(NUMBERED_SAMPLES)], cwd=stage.folder, env=env,
                stdout=descriptor, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                timeout=TIMEOUT, preexec_fn=ending_signal_default(
                    [(resource.RLIMIT_FSIZE, limit, limit)]))
        finally:
            os.close(descriptor)
        with open(output, "rb") as result:
            text = result.read()
    problems = []
    ours = "".join(f"{k}, {-7 * k}\n" for k in range(1, NUMBERED_SAMPLES + 1)).encode()
    if process.returncode != 1 or text != ours[:limit] + other[limit:]:
        problems.append(f"status {process.returncode}, {len(text)} bytes, expected "
                        f"{len(other)}: the readings up to the limit, then the other lines")
    return problems + stderr_problems(process.stderr.decode("latin-1"), [
        "cannot write the readings to standard output", "the file reached its size limit",
        "; the file goes on past the readings with text of another's, which is left as it "
        "is: the last line written may be torn"])


@posix_only
def a_full_file_system_leaves_whole_lines(flavour):
    # A file system of one page, in a mount namespace of the test's own.
    if os.geteuid() != 0 or not shutil.which("unshare"):
        raise Skip("a private mount namespace needs root and unshare")
    with Stage(flavour) as stage:
        disk, copy = os.path.join(stage.folder, "disk"), os.path.join(stage.folder, "copy")
        os.mkdir(disk)
        env = stage.environment(NUMBERED_SCRIPT)
        env.pop("SENSOR_SIM_LOG")
        script = ('disk=$1 copy=$2; shift 2; mount -t tmpfs -o size=4k tmpfs "$disk" || '
                  'exit 99; "$@" > "$disk/readings.txt"; status=$?; '
                  'cat "$disk/readings.txt" > "$copy"; exit $status')
        process = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", disk,
             copy, stage.tool, "0", str(NUMBERED_SAMPLES)], cwd=stage.folder, env=env,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        if process.returncode == 99:
            raise Skip(f"no tmpfs in a private mount namespace: {process.stderr!r}")
        with open(copy, "rb") as result:
            text = result.read().decode("latin-1")
    return limit_problems("4 KiB file system", process.returncode, text,
                          process.stderr.decode("latin-1"), 4096, ["no space left"])


# A long run: exact output through many caught faults, and no handles or memory lost.

def long_faulty_run_is_exact_and_leaks_nothing(flavour):
    # 100,000 samples at interval 0; every 7th call faults. The tool is held up twice by a
    # full pipe, early and late in the run, to compare its open handles and memory.
    readings = [(100 + i, 200 - i) for i in range(6)]
    steps = [f"{a}:{b}" for a, b in readings] + ["fault=access"]
    steps += [f"{a}:{b}" for a, b in readings] + ["fault=divide"]
    samples = 100000
    expected, last = [], None
    for i in range(-1, samples):  # -1: the Read at construction
        step = steps[(i + 2) % len(steps)]
        if not step.startswith("fault"):
            a, b = map(int, step.split(":"))
            last = f"{a - 100}, {b - 200}"
        if i >= 0:
            expected.append(last + "\n")
    expected = "".join(expected).replace("\n", flavour.newline).encode()

    with Stage(flavour) as stage:
        process = stage.popen(["0", str(samples)], " ".join(steps), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        received, marks = b"", []
        for stop in (len(expected) // 10, len(expected) * 8 // 10):
            while len(received) < stop:
                received += process.stdout.read(min(65536, stop - len(received)))
            time.sleep(0.3)  # the pipe fills and the tool waits in its write
            marks.append((flavour.open_handles(process), flavour.resident_kib(process)))
        # One byte past the expected output shows it is too long: a run that would never end
        # (one that starts again after a fault, say) ends here.
        received += process.stdout.read(len(expected) + 1 - len(received))
        if len(received) > len(expected):
            process.kill()
        err = process.communicate(timeout=TIMEOUT)[1]
        problems = []
        if process.returncode != 0:
            problems.append(f"status {process.returncode}")
        # Of the 28,572 faults only the first, call 7, is told.
        problems += stderr_problems(flavour.own_stderr(err).decode("latin-1"),
                                    ["Sensor.dll raised an access violation in call 7" +
                                     FIRST_FAULT])
        if received != expected:
            at = first_difference(received, expected)
            problems.append(f"output differs at byte {at} of {len(expected)}: "
                            f"{received[at - 20:at + 20]!r}")
        (handles_early, kib_early), (handles_late, kib_late) = marks
        grew = handles_early is None or handles_late != handles_early or kib_late - kib_early > 256
        if grew and not flavour.args.sanitized:
            problems.append(f"open handles {handles_early} -> {handles_late}, "
                            f"resident {kib_early} -> {kib_late} KiB")
        return problems


@posix_only
def library_path_entries_naming_the_current_folder_are_skipped(flavour):
    # The system's loader takes an empty or relative LD_LIBRARY_PATH entry as the current
    # folder; `export LD_LIBRARY_PATH=$LD_LIBRARY_PATH:/x` with the variable unset makes one.
    # The message names the entries skipped.
    problems = []
    for entries, named in [("", '""'), (":", '""'), (":/nonexistent", '""'),
                           ("/nonexistent:", '""'), ("/a::/b", '""'), (".", '"."'),
                           ("lib", '"lib"'), ("./lib:lib:", '"./lib", "lib", ""')]:
        with Stage(flavour, library="none", cwd_library="sim") as stage:
            os.makedirs(os.path.join(stage.cwd, "lib"))
            shutil.copy2(flavour.args.sim, os.path.join(stage.cwd, "lib", "Sensor.dll"))
            env = dict(stage.environment("1:1"), LD_LIBRARY_PATH=entries)
            process = subprocess.run([stage.tool, "0", "1"], cwd=stage.cwd, env=env,
                                     capture_output=True, text=True, timeout=TIMEOUT)
            if (process.returncode, process.stdout) != (1, "") or stage.calls() != 0:
                problems.append(f"LD_LIBRARY_PATH={entries!r}: status {process.returncode}, "
                                f"stdout {process.stdout!r}, {stage.calls()} library calls")
            problems += stderr_problems(process.stderr, [
                "cannot load Sensor.dll: not found in ",
                "(the current folder is not searched, nor the LD_LIBRARY_PATH entries "
                f"relative to it: {named})\n"])
    return problems


def not_found_says_the_current_folder_is_not_searched_only_when_true(flavour):
    # From the tool's own folder, which is searched, the note would be false.
    problems = []
    for where, note in [("the tool's folder", False), ("another folder", True)]:
        with Stage(flavour, library="none") as stage:
            cwd = stage.folder if not note else os.path.join(stage.folder, "cwd")
            os.makedirs(cwd, exist_ok=True)
            process = subprocess.run(flavour.command(stage.tool, ["0", "1"]), cwd=cwd,
                                     env=stage.environment(), capture_output=True,
                                     timeout=TIMEOUT)
        err = process.stderr.decode("latin-1")
        problems += [f"from {where}: {problem}" for problem in stderr_problems(
            err, ["cannot load Sensor.dll: not found in "])]
        if ("(the current folder is not searched)" in err) != note:
            problems.append(f"from {where}: the note is {'missing' if note else 'false'}: "
                            f"{err!r}")
    return problems


# Copies of the library that someone other than root, the user and the tool's owner could
# have written or replaced: each is told on one line and passed over, and the run goes on
# with the library in the folder that LD_LIBRARY_PATH names. That folder is writable by
# anyone, and so is its library: the user named it, and it is used.
NOBODY = 65534
# (what, where the copy lies: beside the tool or in its installation's lib/tiltlog/, who
# owns the copy and its folder (None: the user), their modes, the copy's group, the reason
# told, or None when the copy is trusted and loaded, needs root)
PLANTED = [
    ("another user's copy beside the tool, in a sticky folder that anyone can write",
     "beside", NOBODY, None, 0o644, 0o1777, None, "it belongs to user 65534", True),
    ("a copy of ours in the installation's lib folder, which another user owns",
     "lib", None, NOBODY, 0o644, 0o755, None, "tiltlog belongs to user 65534", True),
    ("a copy that a group other than its owner's own can write",
     "beside", None, None, 0o664, 0o755, NOBODY, "it can be written by the group", True),
    ("a copy that anyone can write", "beside", None, None, 0o666, 0o755, None,
     "it can be written by anyone", False),
    ("a copy in a folder that anyone can write", "beside", None, None, 0o644, 0o777, None,
     "can be written by anyone", False),
    ("a copy of ours in a sticky folder that anyone can write", "beside", None, None, 0o644,
     0o1777, None, None, False),
    ("a copy that its owner's own group can write", "beside", None, None, 0o664, 0o755,
     "own", None, False),
]


def own_private_group():
    """The user's primary group when it is the user's own (named after the user, listing
    nobody else, and no other account's primary group), or None."""
    import grp
    import pwd
    account = pwd.getpwuid(os.getuid())
    group = grp.getgrgid(account.pw_gid)
    private = (group.gr_name == account.pw_name and set(group.gr_mem) <= {account.pw_name}
               and all(other.pw_gid != account.pw_gid or other.pw_uid == account.pw_uid
                       for other in pwd.getpwall()))
    return account.pw_gid if private else None


def copies_others_could_have_planted_are_skipped(flavour, as_root):
    if as_root and os.geteuid() != 0:
        raise Skip("giving files to another user needs root")
    problems = []
    for what, where, owner, folder_owner, mode, folder_mode, group, reason, _ in (
            case for case in PLANTED if case[-1] == as_root):
        if group == "own":
            group = own_private_group()
            if group is None:
                continue
        with Stage(flavour, library="none", path_library="sim") as stage:
            os.chmod(stage.path, 0o777)
            os.chmod(os.path.join(stage.path, "Sensor.dll"), 0o666)
            tool = stage.tool
            if where == "beside":
                folder = stage.folder
                library = "sim" if reason is None else "no entry"
            else:  # bin/tiltlog and lib/tiltlog/Sensor.dll
                tool = os.path.join(stage.folder, "bin", flavour.executable)
                os.makedirs(os.path.dirname(tool))
                shutil.copy2(stage.tool, tool)
                folder = os.path.join(stage.folder, "lib", "tiltlog")
                library = "no entry"
            copy = os.path.join(stage.place(library, folder), "Sensor.dll")
            named = copy if where == "beside" else os.path.join(
                stage.folder, "bin", "..", "lib", "tiltlog", "Sensor.dll")
            os.chmod(copy, mode)
            os.chown(copy, owner if owner is not None else -1, group if group else -1)
            os.chown(folder, folder_owner if folder_owner is not None else -1, -1)
            os.chmod(folder, folder_mode)
            process = subprocess.run([tool, "0", "2"], cwd=stage.folder,
                                     env=stage.environment("1:1"), capture_output=True,
                                     text=True, timeout=TIMEOUT)
        problems += trust_problems(flavour, what, process, named, reason)
    return problems


def trust_problems(flavour, what, process, named, reason):
    """The problems of a run whose copy at named was to be loaded (reason None) or skipped
    for reason, the run going on with the library on LD_LIBRARY_PATH."""
    if (process.returncode, process.stdout) != (0, "0, 0\n" * 2):
        return [f"{what}: status {process.returncode}, stdout {process.stdout!r}, "
                f"stderr {process.stderr!r}"]
    if reason is None:
        return [f"{what}: not trusted: {process.stderr!r}"] if process.stderr else []
    return [f"{what}: {problem}" for problem in stderr_problems(
        process.stderr, [f"{flavour.program_name}: skipped {named}: ", reason])]


@posix_only
def copies_another_user_could_have_planted_are_skipped(flavour):
    return copies_others_could_have_planted_are_skipped(flavour, as_root=True)


@posix_only
def copies_anyone_could_have_changed_are_skipped(flavour):
    return copies_others_could_have_planted_are_skipped(flavour, as_root=False)


# The same rule tried as a stranger on the same machine would try it. The tool runs as a
# made-up user, the victim, in a private mount namespace whose /etc/passwd and /etc/group
# are the case's own; the stranger is nobody, or another made-up account. The stranger's
# library (tests/e2e/fixtures/stranger.cpp) says on standard error when it runs.
VICTIM = 1000
MALLORY = 4000
ACCOUNTS = {"root": (0, 0), "victim": (VICTIM, VICTIM), "nobody": (NOBODY, NOBODY)}
GROUPS = {"root": (0, []), "victim": (VICTIM, []), "nogroup": (NOBODY, [])}
STRANGER_RAN = "a stranger's code ran"


def made_up_users_unavailable():
    """Why this machine cannot run the tool as made-up users, or None."""
    return namespace_unavailable(["setpriv"], "running as made-up users")


class Victim:
    """The victim's installation in a stage: bin/ (the victim's) holding the tool, owned by
    the victim, and the commands that run it as the victim with the given accounts and
    groups ({name: (uid, gid)}, {name: (gid, members)})."""

    def __init__(self, stage, accounts=ACCOUNTS, groups=GROUPS, folder="bin", mode=0o755):
        unavailable = made_up_users_unavailable()
        if unavailable:
            raise Skip(unavailable)
        self.stage = stage
        os.chmod(stage.folder, 0o755)
        os.chmod(stage.path, 0o777)
        os.chmod(os.path.join(stage.path, "Sensor.dll"), 0o666)
        self.folder = os.path.join(stage.folder, folder)
        os.makedirs(self.folder)
        self.tool = os.path.join(self.folder, stage.flavour.executable)
        shutil.copy2(stage.tool, self.tool)
        os.chown(self.tool, VICTIM, VICTIM)
        os.chown(self.folder, 0 if mode & 0o1000 else VICTIM, 0 if mode & 0o1000 else VICTIM)
        os.chmod(self.folder, mode)
        self.passwd = os.path.join(stage.folder, "passwd")
        self.group = os.path.join(stage.folder, "group")
        with open(self.passwd, "w") as passwd:
            passwd.writelines(f"{name}:x:{uid}:{gid}::/:/bin/sh\n"
                              for name, (uid, gid) in accounts.items())
        with open(self.group, "w") as group:
            group.writelines(f"{name}:x:{gid}:{','.join(members)}\n"
                             for name, (gid, members) in groups.items())
        self.copy = os.path.join(self.folder, "Sensor.dll")

    def command(self, arguments, runs=1):
        """Runs the tool runs times in the namespace, each run's status on a line of its
        own on standard output after its output."""
        script = ('mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group || exit 99; '
                  'runs=$3; shift 3; while [ "$runs" -gt 0 ]; do "$@"; echo "status $?"; '
                  'runs=$((runs - 1)); done')
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                self.passwd, self.group, str(runs), "setpriv", f"--reuid={VICTIM}",
                f"--regid={VICTIM}", "--clear-groups", self.tool, *arguments]

    def run(self, runs=1):
        """The tool's runs (two samples each, as the victim) as a completed process; stdout
        holds the runs' output and statuses. A run may take a second (a sanitized build's
        start on a loaded machine)."""
        env = self.stage.environment("1:1")
        env.pop("SENSOR_SIM_LOG")
        return subprocess.run(self.command(["0", "2"], runs), cwd=self.stage.folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT + runs)

    def judged(self, what, reason):
        """The problems of a run that was to load the copy beside the tool (reason None) or
        skip it for reason."""
        process = self.run()
        if process.returncode == 99:
            raise Skip(f"cannot stand in /etc/passwd and /etc/group: {process.stderr!r}")
        process.stdout, _, status = process.stdout.rpartition("status ")
        process.returncode = int(status) if status.strip().isdigit() else process.returncode
        return trust_problems(self.stage.flavour, what, process, self.copy, reason)


# A link as the last part of the path, planted beside the victim's tool in a sticky
# folder (as /tmp is). Its target lies where only root can write: what the check saw
# there passes, and only the link's owner chose it. (what, who owns the link, the library
# it leads to, who owns a link to that library's folder that the link goes through, or
# None, the reason told or None)
NOT_TRUSTED = "belongs to user 65534 (nobody), who is neither root, you, nor the owner of " \
              "this tiltlog"
LINKS = [
    ("another user's link to a library only root could have put there", NOBODY, "stranger",
     None, "the link {copy} " + NOT_TRUSTED),
    ("the user's own link", VICTIM, "sim", None, None),
    ("the user's own link through another user's link to a folder", VICTIM, "stranger",
     NOBODY, "the link {via} " + NOT_TRUSTED),
]


@posix_only
def links_in_the_path_are_judged_the_last_one_included(flavour):
    problems = []
    for what, owner, library, via_owner, reason in LINKS:
        with Stage(flavour, library="none", path_library="sim") as stage:
            victim = Victim(stage, folder="sticky", mode=0o1777)
            folder = stage.place(library, os.path.join(stage.folder, "root"))
            via = os.path.join(stage.folder, "via")
            if via_owner is not None:
                os.symlink(folder, via)
                os.lchown(via, via_owner, via_owner)
                folder = via
            os.symlink(os.path.join(folder, "Sensor.dll"), victim.copy)
            os.lchown(victim.copy, owner, owner)
            problems += victim.judged(what, reason and reason.format(copy=victim.copy, via=via))
    return problems


# Swaps a link, again and again, between the targets given: python3 SWAPPER LINK TARGET...
SWAPPER = ("import os, sys\n"
           "link, targets = sys.argv[1], sys.argv[2:]\n"
           "while True:\n"
           "    for target in targets:\n"
           "        os.symlink(target, link + '.new')\n"
           "        os.rename(link + '.new', link)\n")
SWAP_RUNS = 300


@posix_only
def a_link_swapped_while_the_tool_starts_never_loads_a_strangers_library(flavour):
    # The stranger swaps its link beside the victim's tool between a library that passes
    # the check and its own, while the victim runs the tool again and again: the file
    # checked is the file loaded, so no run may load the stranger's library.
    with Stage(flavour, library="none", path_library="sim") as stage:
        victim = Victim(stage, folder="sticky", mode=0o1777)
        good = os.path.join(stage.place("sim", os.path.join(stage.folder, "root")),
                            "Sensor.dll")
        own = stage.place("stranger", os.path.join(stage.folder, "nobody"))
        os.chown(own, NOBODY, NOBODY)
        stranger = os.path.join(own, "Sensor.dll")
        os.chown(stranger, NOBODY, NOBODY)
        os.symlink(good, victim.copy)
        os.lchown(victim.copy, NOBODY, NOBODY)
        swapper = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             sys.executable, "-c", SWAPPER, victim.copy, good, stranger],
            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        stage.processes.append(swapper)
        process = victim.run(SWAP_RUNS)
        swapping = swapper.poll() is None
    problems = [] if swapping else [f"the swapper ended: {swapper.stderr.read()!r}"]
    statuses = [line for line in process.stdout.split("\n") if line.startswith("status ")]
    loaded = process.stderr.count(STRANGER_RAN)
    skipped = process.stderr.count(f"skipped {victim.copy}: the link")
    if loaded or len(statuses) != SWAP_RUNS or set(statuses) != {"status 0"}:
        problems.append(f"{loaded} of {len(statuses)} runs loaded the stranger's library, "
                        f"{skipped} skipped its link; statuses {sorted(set(statuses))}, "
                        f"stderr starts {process.stderr[:400]!r}")
    return problems


# Access lists (POSIX ACLs) on the copy beside the victim's tool, or on its folder: (what,
# the copy's group, the entries of the copy's list, the folder's, the reason or None).
# An entry is (tag, permissions, id); the list's owner, owning group and others entries
# follow the mode (0644 for the copy, 0755 for its folder) unless the case gives them.
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK, ACL_OTHER = 1, 2, 4, 8, 0x10, 0x20
ACLS = [
    ("an entry that lets another user write the copy", VICTIM,
     [(ACL_USER, 6, NOBODY), (ACL_MASK, 6, None)], [],
     "it can be written by user 65534 (nobody), by the entry user:nobody:rw- of its "
     "access list"),
    ("an entry that lets another group write the copy", VICTIM,
     [(ACL_GROUP, 6, NOBODY), (ACL_MASK, 6, None)], [],
     "it can be written by the group nogroup, by the entry group:nogroup:rw- of its "
     "access list"),
    ("an entry that lets another user write the folder", VICTIM, [],
     [(ACL_USER, 7, NOBODY), (ACL_MASK, 7, None)],
     "the folder {folder} can be written by user 65534 (nobody), by the entry "
     "user:nobody:rwx of its access list"),
    ("another user's entry that the mask keeps from writing", VICTIM,
     [(ACL_USER, 6, NOBODY), (ACL_MASK, 4, None)], [], None),
    # The mode's group bits show the mask; the owning group itself may only read.
    ("another owning group that may only read, under a mask that would let it write",
     NOBODY, [(ACL_GROUP_OBJ, 4, None), (ACL_USER, 6, 0), (ACL_MASK, 6, None)], [], None),
]


def acl_blob(mode, entries):
    """The system.posix_acl_access attribute of the entries, the mode's own filled in."""
    given = {tag for tag, _, _ in entries}
    for tag, shift in ((ACL_USER_OBJ, 6), (ACL_GROUP_OBJ, 3), (ACL_OTHER, 0)):
        if tag not in given:
            entries = entries + [(tag, mode >> shift & 7, None)]
    undefined = 0xFFFFFFFF
    return (2).to_bytes(4, "little") + b"".join(
        tag.to_bytes(2, "little") + permissions.to_bytes(2, "little") +
        (undefined if uid is None else uid).to_bytes(4, "little")
        for tag, permissions, uid in sorted(entries, key=lambda e: (e[0], e[2] or 0)))


@posix_only
def access_lists_that_let_others_write_are_judged(flavour):
    problems = []
    for what, group, entries, folder_entries, reason in ACLS:
        with Stage(flavour, library="none", path_library="sim") as stage:
            victim = Victim(stage)
            copy = os.path.join(stage.place("sim" if reason is None else "stranger",
                                            victim.folder), "Sensor.dll")
            os.chown(copy, VICTIM, group)
            os.chmod(copy, 0o644)
            try:
                for path, mode, listed in ((copy, 0o644, entries),
                                           (victim.folder, 0o755, folder_entries)):
                    if listed:
                        os.setxattr(path, "system.posix_acl_access", acl_blob(mode, listed))
            except OSError as error:
                raise Skip(f"no access lists on the file system of {stage.folder}: {error}")
            problems += victim.judged(what, reason and reason.format(folder=victim.folder))
    return problems


# Whether the copy's group, the victim's own by name, is private: (what, the accounts
# beside root, the victim and nobody, the group's members, the reason or None).
PRIVATE_GROUPS = [
    ("the user's own group, nobody else's", {}, [], None),
    ("the user's group, which another account has as its primary group",
     {"mallory": (MALLORY, VICTIM)}, [], "it can be written by the group victim"),
    ("the user's group, which lists another account",
     {"mallory": (MALLORY, MALLORY)}, ["mallory"], "it can be written by the group victim"),
]


@posix_only
def a_group_is_private_only_when_no_other_account_is_in_it(flavour):
    problems = []
    for what, others, members, reason in PRIVATE_GROUPS:
        with Stage(flavour, library="none", path_library="sim") as stage:
            victim = Victim(stage, {**ACCOUNTS, **others},
                            {**GROUPS, "victim": (VICTIM, members)})
            copy = os.path.join(stage.place("sim" if reason is None else "stranger",
                                            victim.folder), "Sensor.dll")
            os.chown(copy, VICTIM, VICTIM)
            os.chmod(copy, 0o664)
            problems += victim.judged(what, reason)
    return problems


@posix_only
def a_copy_whose_permissions_cannot_be_read_is_skipped(flavour):
    # On an NFSv4 mount the permissions are an access list that the mode does not show, and
    # that is not read here: the copy is refused, never approved by its mode.
    if not flavour.args.nfs4_acl:
        raise Skip("no --nfs4-acl")
    with Stage(flavour, library="stranger", path_library="sim") as stage:
        os.chmod(stage.path, 0o777)
        env = dict(stage.environment("1:1"), NFS4_FOLDER=stage.folder + "/",
                   LD_PRELOAD=os.path.abspath(flavour.args.nfs4_acl))
        if flavour.args.sanitized:  # the sanitizers' runtime would insist on coming first
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        process = subprocess.run([stage.tool, "0", "2"], cwd=stage.folder, env=env,
                                 capture_output=True, text=True, timeout=TIMEOUT)
    return trust_problems(flavour, "a copy on NFSv4", process,
                          os.path.join(stage.folder, "Sensor.dll"),
                          "it has its permissions in an access list that tiltlog cannot read "
                          "(system.nfs4_acl)")


@posix_only
def without_proc_a_copy_that_needs_checking_is_refused(flavour):
    # The file checked is loaded through its descriptor's name in /proc; without /proc that
    # cannot be, and loading it again by its path could load another file. A copy in a
    # system folder (overlaid on /usr/lib in a private mount namespace) is refused, and the
    # message says why.
    unavailable = made_up_users_unavailable()
    if unavailable:
        raise Skip(unavailable)
    if flavour.args.sanitized:
        raise Skip("the sanitizers' runtime needs /proc to start")
    with Stage(flavour, library="none") as stage:
        extra = stage.place("stranger", os.path.join(stage.folder, "extra"))
        script = ('mount -t overlay overlay -o "lowerdir=$1:/usr/lib" /usr/lib && '
                  'mount -t tmpfs tmpfs /proc || exit 99; shift; exec "$@"')
        process = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", extra,
             stage.tool, "0", "1"], env=stage.environment("1:1"), stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=TIMEOUT)
    if process.returncode == 99:
        raise Skip(f"cannot overlay /usr/lib or hide /proc: {process.stderr!r}")
    name = flavour.program_name
    reason = "/Sensor.dll: /proc is not mounted, and without it the file that is checked " \
             "cannot be the file that is loaded"
    *skipped, last = process.stderr.splitlines() or [""]
    if (process.returncode != 1 or process.stdout or not skipped or
            not all(line.startswith(f"{name}: skipped ") and line.endswith(reason)
                    for line in skipped) or
            not last.startswith(f"{name}: cannot load Sensor.dll: no copy that can be trusted")):
        return [f"status {process.returncode}, stdout {process.stdout!r}, "
                f"stderr {process.stderr!r}"]
    return []


OUTPUT_DELIVERY_CASES = [pipe_holds_short_output_until_the_end, pipe_receives_whole_lines_in_blocks_of_up_to_512,
                         terminal_shows_each_line_before_its_pause,
                         writes_are_whole_lines_up_to_512_or_one_line_each,
                         non_blocking_pipe_with_a_slow_reader_loses_nothing,
                         library_thread_writing_to_standard_output_garbles_no_line,
                         library_printing_in_every_call_tears_no_line,
                         a_library_that_takes_the_c_runtimes_stdout_takes_no_reading,
                         stdbuf_makes_each_line_reach_a_pipe_at_once]
INTERRUPT_CASES = [interrupted_run_keeps_every_complete_line,
                   second_interrupt_while_the_library_blocks_keeps_the_lines,
                   first_interrupt_ends_a_run_stuck_in_a_full_pipe,
                   signals_ignored_at_start_or_by_default_leave_the_run_alone]
WRITE_FAILURE_CASES = [full_device_fails_at_once, failure_of_the_last_write_is_reported,
                       pipe_closed_early_ends_quietly,
                       closed_standard_output_is_a_write_failure,
                       a_file_size_limit_leaves_whole_lines,
                       a_size_limit_leaves_text_of_another_as_it_is,
                       a_full_file_system_leaves_whole_lines]
WAY_OUT_CASES = [a_signal_that_ends_the_run_keeps_the_lines,
                 a_way_out_while_a_write_waits_leaves_whole_lines_in_order,
                 a_library_thread_that_aborts_while_the_run_goes_on_repeats_no_line]
LONG_RUN_CASES = [long_faulty_run_is_exact_and_leaks_nothing]
TRUST_CASES = [messages_name_the_program_as_it_was_started,
               library_path_entries_naming_the_current_folder_are_skipped,
               not_found_says_the_current_folder_is_not_searched_only_when_true,
               copies_another_user_could_have_planted_are_skipped,
               copies_anyone_could_have_changed_are_skipped,
               links_in_the_path_are_judged_the_last_one_included,
               a_link_swapped_while_the_tool_starts_never_loads_a_strangers_library,
               access_lists_that_let_others_write_are_judged,
               a_group_is_private_only_when_no_other_account_is_in_it,
               a_copy_whose_permissions_cannot_be_read_is_skipped,
               without_proc_a_copy_that_needs_checking_is_refused,
               a_library_that_no_build_can_load_is_named_for_what_it_is,
               the_other_builds_library_in_its_system_folder_is_named,
               path_entries_with_forward_slashes_are_searched_as_the_loader_asks,
               folders_of_any_language_work, a_missing_dependency_of_the_library_is_named]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--no-entry", required=True, help="a Sensor.dll without the entry")
    parser.add_argument("--library", action="append", default=[], metavar="NAME=PATH",
                        help="a further Sensor.dll that cases name as their library")
    parser.add_argument("--nfs4-acl", help="the preloaded library that shows a folder as on "
                        "an NFSv4 mount (native flavour)")
    parser.add_argument("--vendor-helper",
                        help="VendorHelper.dll, which the library 'needs helper' imports")
    parser.add_argument("--flavour", choices=sorted(FLAVOURS), default="native")
    parser.add_argument("--wine", help="the Wine loader (windows flavour)")
    parser.add_argument("--wineprefix", help="Wine's prefix (windows flavour)")
    parser.add_argument("--handle-count", help="the handle-counting program (windows flavour)")
    add_filter_option(parser)
    parser.add_argument("--sanitized", action="store_true",
                        help="the tool is built with AddressSanitizer, whose runtime opens "
                             "files of its own and whose shadow memory grows with every "
                             "fault the guard catches: open files and memory are not compared")
    args = parser.parse_args()
    args.libraries = dict(pair.split("=", 1) for pair in args.library)
    flavour = FLAVOURS[args.flavour](args)

    cases = [(case.name, lambda case=case: run_table_case(flavour, case)) for case in CASES
             if flavour.name in case.platforms]
    checks = (OUTPUT_DELIVERY_CASES + INTERRUPT_CASES + WAY_OUT_CASES + WRITE_FAILURE_CASES +
              LONG_RUN_CASES + TRUST_CASES)
    cases += [(check.__name__.replace("_", " "), lambda check=check: check(flavour))
              for check in checks if flavour.name in getattr(check, "platforms", FLAVOURS)]
    if isinstance(flavour, Windows):
        return run_session(flavour.wine, lambda: run_cases(cases, args.k))
    return run_cases(cases, args.k)


if __name__ == "__main__":
    sys.exit(main())
