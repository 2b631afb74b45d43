# SPDX-License-Identifier: MIT
"""The end-to-end cases: one table, run against every build of the tool.

Each case runs the staged tool with its arguments against the simulated sensor library
playing `script`. Expected output is written with bare line feeds; a runner for a
platform whose text mode writes CR LF translates it.

A case is a frozen Case: a misspelt field, a platform that is no build of the tool, a
library that the runner cannot stage or a status that is neither a number nor one of
Status's values fails when the table is built, before any case runs.
"""
import enum
from dataclasses import dataclass
from typing import Optional, Sequence, Union

USAGE = ("This software acquires accelerometer datum in your thinkpad.\n"
         "    The Tiltlog project (tiltlog@example.org)\n"
         "\n"
         "To use the software, type following line;\n"
         "Tiltlog.exe Interval(ms) Repetation(hoe many loop?)\n")

# The builds that run the table; the sanitized build runs the native one's cases.
PLATFORMS = ("native", "windows", "windows-x86")
WINDOWS = ("windows", "windows-x86")
# What a case can put beside the tool, in its folder or on the library path: the simulated
# library, a Sensor.dll without the entry, nothing, (Linux) one of the C++ libraries of
# tests/e2e/fixtures/cxx_sensor.cpp, or the first bytes of a library for another processor
# or system (FOREIGN_HEADERS in run_e2e.py), or (Windows) a library that needs a DLL of its
# own (tests/e2e/fixtures/needs_helper.cpp).
# The line that tells the first call of a run that did not come back, after its kind and
# number ("raised an access violation in call 3").
FIRST_FAULT = ", the first call of the run that did not come back; its line, and that of any later " \
    "such call, repeats the last values read"
LIBRARIES = ("sim", "no entry", "none", "shared runtime", "static runtime", "hidden runtime",
             "thread exit", "AArch64 header", "Windows header", "needs helper")


class Status(enum.Enum):
    """An end whose number each build spells its own way."""
    USAGE = "the usage status, -1"
    ILLEGAL = "an illegal instruction that ends the process"
    ABORT = "the C runtime's abort()"
    BUS = "a bus error that ends the process (POSIX)"
    ACCESS = "an access violation that ends the process"
    BROKEN_PIPE = "a write into a pipe that its reader closed"


@dataclass(frozen=True)
class UnhandledException:
    """A Windows exception that nothing handled: the process ends with its code."""
    code: int


@dataclass(frozen=True)
class Case:
    """One run of the tool and what it must give. stdout, calls and stderr_has are checked
    only when given; stderr_has expects exactly one line on standard error, holding each
    text, and without it standard error must stay empty unless the process ends by a fault."""
    name: str
    args: Sequence[str]
    status: Union[int, Status, UnhandledException]
    stdout: Optional[str] = None
    stdout_lines: Optional[int] = None  # the number of whole lines, whatever they hold
    script: Optional[str] = None  # what the simulated library plays, call by call
    calls: Optional[int] = None  # vendor calls, zero reference included
    stderr_has: Optional[Sequence[str]] = None
    stderr_lines: int = 1  # the lines on standard error when stderr_has is given
    platforms: Sequence[str] = PLATFORMS
    # Bounds on the run's time (loose: seconds, on a busy machine).
    min_seconds: float = 0
    max_seconds: Optional[float] = None
    # What lies beside the tool; a library in the folder the tool runs in, and one in a
    # folder on the system's library path (PATH on Windows, LD_LIBRARY_PATH on Linux).
    library: str = "sim"
    cwd_library: Optional[str] = None
    path_library: Optional[str] = None

    def __post_init__(self):
        unknown = [name for name in self.platforms if name not in PLATFORMS]
        if unknown or isinstance(self.platforms, str):
            raise ValueError(f"case {self.name!r}: platforms {self.platforms!r}: "
                             f"each must be one of {PLATFORMS}")
        for field in ("library", "cwd_library", "path_library"):
            value = getattr(self, field)
            if value is not None and value not in LIBRARIES:
                raise ValueError(f"case {self.name!r}: {field} {value!r} is none of {LIBRARIES}")
        # bool is an int to Python, and True would read as status 1.
        if isinstance(self.status, bool) or \
                not isinstance(self.status, (int, Status, UnhandledException)):
            raise TypeError(f"case {self.name!r}: status {self.status!r} is not a number, "
                            f"a Status or an UnhandledException")
        if isinstance(self.status, UnhandledException) and \
                not set(self.platforms) <= set(WINDOWS):
            raise ValueError(f"case {self.name!r}: only Windows ends a process by an "
                             f"unhandled exception, not {self.platforms!r}")
        if isinstance(self.args, str) or isinstance(self.stderr_has, str):
            raise TypeError(f"case {self.name!r}: args and stderr_has are lists of texts")

    @property
    def ends_by_fault(self):
        """The system may report a fault that ends the process on standard error."""
        return self.status in (Status.ILLEGAL, Status.ABORT, Status.ACCESS, Status.BUS) or \
            isinstance(self.status, UnhandledException)


CASES = [
    Case(name="no arguments", args=[], stdout=USAGE, status=Status.USAGE, calls=0),
    Case(name="one argument", args=["100"], stdout=USAGE, status=Status.USAGE, calls=0),
    Case(name="three samples relative to the zero reference", args=["0", "3"],
         script="500:510 505:500 510:520 490:515 500:510",
         stdout="10, 10\n-10, 5\n0, 0\n", status=0, calls=5),
    Case(name="arguments after the second are ignored", args=["0", "2", "99", "x"],
         script="500:510 500:510 505:500 500:510",
         stdout="5, -10\n0, 0\n", status=0, calls=4),
    Case(name="arguments that are not numbers", args=["abc", "xyz"],
         script="500:510", stdout="", status=0, calls=2),
    Case(name="negative repetitions", args=["100", "-3"],
         script="500:510", stdout="", status=0, calls=2),
    Case(name="repetitions wrap around to one", args=["0", "4294967297"],
         script="7:7 7:7 8:6", stdout="1, -1\n", status=0, calls=3),
    Case(name="trailing text after the digits", args=["0ms", "2times"],
         script="1:1", stdout="0, 0\n0, 0\n", status=0, calls=4),
    Case(name="no zero reference gives raw readings", args=["0", "2"],
         script="none 512:498 none",
         stdout="512, 498\n512, 498\n", status=0, calls=3),
    Case(name="faulting zero reference gives raw readings", args=["0", "1"],
         script="fault=access 512:498", stdout="512, 498\n", status=0, calls=2,
         stderr_has=["Sensor.dll raised an access violation in call 1" + FIRST_FAULT]),
    Case(name="a faulting read repeats the last values", args=["0", "5"],
         script="100:100 100:100 103:97 fault=access fault=divide fault=stack 90:110",
         stdout="3, -3\n3, -3\n3, -3\n3, -3\n-10, 10\n", status=0, calls=7,
         stderr_has=["Sensor.dll raised an access violation in call 4" + FIRST_FAULT]),
    Case(name="a privileged instruction and an SSE fault are caught", args=["0", "3"],
         script="100:100 100:100 fault=privileged fault=sse 99:101",
         stdout="0, 0\n0, 0\n-1, 1\n", status=0, calls=5,
         stderr_has=[" in call 3" + FIRST_FAULT]),
    Case(name="a C++ exception is caught", platforms=["native", "windows"], args=["0", "2"],
         script="100:100 100:100 fault=cxx 99:101",
         stdout="0, 0\n-1, 1\n", status=0, calls=4,
         stderr_has=["Sensor.dll threw a C++ exception in call 3" + FIRST_FAULT]),
    # On 32-bit Windows this compiler's C++ exceptions unwind by tables that each module
    # keeps for itself: one thrown in the library cannot reach the tool's catch, and the
    # library's runtime ends the process with abort().
    Case(name="a C++ exception of a library built by this compiler ends the process",
         platforms=["windows-x86"], args=["0", "2"], script="100:100 100:100 fault=cxx 99:101",
         stdout=None, status=Status.ABORT, calls=3),
    Case(name="an exception handled inside the library is no fault", args=["0", "1"],
         script="100:100 100:100 90:90+cxx", stdout="-10, -10\n", status=0, calls=3),
    Case(name="a C++ exception through the library's own guard leaves ours working",
         args=["0", "3"], script="100:100 100:100 90:90+cxx fault=access+cxx 80:80",
         stdout="-10, -10\n-10, -10\n-20, -20\n", status=0, calls=5,
         stderr_has=["Sensor.dll raised an access violation in call 4" + FIRST_FAULT]),
    Case(name="extremes of the relative values", args=["0", "2"],
         script="0:65535 0:65535 65535:0 0:65535",
         stdout="65535, -65535\n0, 0\n", status=0, calls=4),
    Case(name="an unlisted fault ends the process", args=["0", "3"],
         script="100:100 100:100 fault=illegal", stdout=None, status=Status.ILLEGAL, calls=3),
    Case(name="pause after every sample", args=["300", "3"],
         stdout_lines=3, status=0, calls=5, min_seconds=0.9),
    # Read as unsigned, -1 would be a pause of 4294967295 ms, some 50 days, after each
    # sample. Three samples with no pause end well within a few seconds, start-up under
    # Wine on a busy machine included.
    Case(name="negative interval means no pause", args=["-1", "3"],
         stdout_lines=3, status=0, calls=5, max_seconds=5),
    Case(name="missing library", args=["0", "3"], library="none", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: not found in "]),
    Case(name="a missing library on Windows: the message says where to put one",
         platforms=["windows", "windows-x86"], args=["0", "3"], library="none", stdout="",
         status=1, stderr_has=[": put the maker's Sensor.dll beside Tiltlog.exe, or "
                               "use any-accelerometer\\Sensor.dll (see README.txt)"]),
    # The system's loader calls such a file missing ("cannot open shared object file"), or
    # an invalid ELF file.
    Case(name="a library for another processor is named as one", platforms=["native"],
         args=["0", "3"], library="AArch64 header", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: ",
                     "Sensor.dll is built for AArch64, and this tiltlog is x86-64"]),
    Case(name="a Windows library on Linux is named as one", platforms=["native"],
         args=["0", "3"], library="Windows header", stdout="", status=1,
         stderr_has=["Sensor.dll is a Windows library, and this tiltlog is for Linux on "]),
    Case(name="library without the entry", args=["0", "3"], library="no entry",
         stdout="", status=1, stderr_has=["Sensor.dll", "ShockproofGetAccelerometerData"]),
    Case(name="a library that throws while it is being loaded", args=["0", "3"],
         platforms=["native", "windows"], script="load=cxx", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: its initialisation threw a C++ exception"],
         calls=0),
    # Its clean-up, registered before the fault, would fault again at exit.
    Case(name="a library that faults while it is being loaded is told, and not cleaned up",
         platforms=["native"], args=["0", "3"], script="unload=access load=access",
         stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: its initialisation raised an access violation"],
         calls=0),
    Case(name="a library that faults while it is being released loses no line",
         platforms=["native"], args=["0", "3"], script="1:1 unload=access",
         stdout="0, 0\n" * 3, status=0, calls=5,
         stderr_has=["Sensor.dll raised an access violation while it was being released"]),
] + [
    # Windows's loader catches what a library's initialisation raises and fails the load:
    # the exception is named by its code, never shown as a bare number, and the clean-up
    # that the library registered before it does not run at exit.
    Case(name=f"a library whose initialisation raises {what} is told so by the exception",
         platforms=WINDOWS, args=["0", "3"], script=f"unload=access load={step}", stdout="",
         status=1, calls=0,
         stderr_has=[f"cannot load Sensor.dll: its initialisation raised exception {code}"])
    for what, step, code in (("an access violation", "access", "0xC0000005 (an access violation)"),
                             ("a division by zero", "divide",
                              "0xC0000094 (an integer division by zero)"))
] + [
    # The same limit as for a call: on 32-bit Windows the throw cannot leave the library.
    Case(name="a library built by this compiler that throws while loading ends the process",
         platforms=["windows-x86"], args=["0", "3"], script="load=cxx", stdout="",
         status=Status.ABORT, calls=0),
    Case(name="a library in the current folder is never loaded", args=["0", "3"],
         library="none", cwd_library="sim", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: not found in ",
                     "(the current folder is not searched)"]),
    Case(name="the library path is searched, a library planted in the current folder not",
         args=["0", "2"], library="none", cwd_library="no entry", path_library="sim",
         script="1:1", stdout="0, 0\n0, 0\n", status=0),
    # POSIX: behaviours of the simulated library that only a POSIX system has.
] + [
    # A stack overflow included: the library's thread has an alternate stack of the tool's.
    Case(name=f"{what} on a thread of the library's own during a call keeps the lines before",
         platforms=["native"], args=["0", "3"],
         script=f"100:100 100:100 100:100 fault=thread={step}", stdout="0, 0\n",
         status=Status.ACCESS, calls=4,
         stderr_has=["a thread of Sensor.dll's own ended the run with SIGSEGV",
                     "during a call; the lines taken before it are written"])
    for what, step in (("a fault", "access"), ("a stack overflow", "stack"))
]

# Thirty thousand calls, each line checked: a caller that disagreed with the library on
# who removes the argument would move its stack by 4 bytes on every call.
MANY = 30000
MANY_STEPS = [(500, 500), (500, 500)] + [(500 + i, 500 - i) for i in range(1, 8)]
CASES.append(Case(
    name="thirty thousand calls, every line right", args=["0", str(MANY)],
    script=" ".join(f"{a}:{b}" for a, b in MANY_STEPS),
    stdout="".join("{}, {}\n".format(a - 500, b - 500) for a, b in
                   (MANY_STEPS[(n + 2) % len(MANY_STEPS)] for n in range(MANY))),
    status=0, calls=MANY + 2))

# Windows only: the exception codes the guard catches, by number. Hardware raises the
# first four in the table above; the sim raises every code here with RaiseException.
GUARDED_CODES = [0xC0000005, 0xC000008C, 0xC0000094, 0xC0000095,  # access, bounds, integer
                 0xC000008D, 0xC000008E, 0xC000008F, 0xC0000090,  # floating point
                 0xC0000091, 0xC0000092, 0xC0000093,
                 0xC00002B4, 0xC00002B5,  # SSE faults as 32-bit Windows reports them
                 0xC0000096, 0xC00000FD, 0xC000013A,  # privileged, stack, Ctrl-C exit
                 0xE06D7363]  # a C++ exception of the other common compiler

CASES += [
    Case(name="every guarded exception code repeats the last values", platforms=WINDOWS,
         args=["0", str(len(GUARDED_CODES) + 1)],
         script=" ".join(["100:100 100:100"] + [f"fault=code={code:08X}" for code in
                                                GUARDED_CODES] + ["99:101"]),
         stdout="0, 0\n" * len(GUARDED_CODES) + "-1, 1\n", status=0,
         calls=len(GUARDED_CODES) + 3,
         stderr_has=["Sensor.dll raised an access violation in call 3" + FIRST_FAULT]),
    Case(name="an unlisted breakpoint ends the process with its code", platforms=WINDOWS,
         args=["0", "3"], script="100:100 100:100 fault=breakpoint", stdout=None,
         status=UnhandledException(0x80000003), calls=3),
    Case(name="an unlisted custom code ends the process with its code", platforms=WINDOWS,
         args=["0", "3"], script="100:100 100:100 fault=code=E0000042", stdout=None,
         status=UnhandledException(0xE0000042), calls=3),
] + [
    # MinGW's start-up code would let these continue as if nothing had happened.
    Case(name=f"an unlisted code {code:08X} ends the process with its code",
         platforms=WINDOWS, args=["0", "3"], script=f"100:100 100:100 fault=code={code:08X}",
         stdout=None, status=UnhandledException(code), calls=3)
    for code in (0xC0000008, 0x80000002)  # invalid handle, misalignment
] + [
    Case(name="an access violation the library handles itself is no fault",
         platforms=("native",) + WINDOWS, args=["0", "1"], script="100:100 100:100 90:90+access",
         stdout="-10, -10\n", status=0, calls=3),
    # "fpu" reads the floating-point modes at entry, so every line is 0, 0 while they
    # stay those of the zero reference's call.
    Case(name="a caught floating-point fault leaves the modes as they were", platforms=WINDOWS,
         args=["0", "4"], script="fpu fpu fault=sse fpu fault=x87 fpu",
         stdout="0, 0\n" * 4, status=0, calls=6,
         stderr_has=["Sensor.dll raised a floating-point fault in call 3" + FIRST_FAULT]),
    # The unwind runs the library's own clean-up blocks between the fault and the guard,
    # as the system's unwind does for an __except block.
    Case(name="a fault inside a clean-up block of the library runs the clean-up",
         platforms=["windows-x86"], args=["0", "2"],
         script="100:100 100:100 fault=finally 90:90", stdout="0, 0\n-10, -10\n", status=0,
         stderr_has=["clean-up", " in call 3" + FIRST_FAULT], stderr_lines=2, calls=4),
    Case(name="two stack overflows in one run are both caught", platforms=WINDOWS,
         args=["0", "4"], script="100:100 100:100 fault=stack 103:97 fault=stack 1:1",
         stdout="0, 0\n3, -3\n3, -3\n-99, -99\n", status=0, calls=6,
         stderr_has=["Sensor.dll overflowed its stack in call 3" + FIRST_FAULT]),
]

# Linux: C++ sensor libraries (tests/e2e/fixtures/cxx_sensor.cpp) that throw every third
# call, one for each way a library carries its C++ runtime. Call k reads 500 + k and
# 500 - k; the guard catches each exception and the sample repeats the last values.
CXX_SAMPLES = 30


def cxx_library_lines(samples):
    lines, last = [], (1, -1)  # the Read at construction, call 1
    for call in range(2, samples + 2):
        if call % 3 != 2:
            last = (call, -call)
        lines.append("{}, {}\n".format(*last))
    return "".join(lines)


CASES += [
    Case(name=f"a C++ library {how} throws every third call, and every line is right",
         platforms=["native"], args=["0", str(CXX_SAMPLES)], library=library,
         stdout=cxx_library_lines(CXX_SAMPLES), status=0,
         stderr_has=["Sensor.dll threw a C++ exception in call 3" + FIRST_FAULT])
    for library, how in (("shared runtime", "on the shared runtime"),
                         ("static runtime", "with its static runtime visible"),
                         ("hidden runtime", "with a static runtime of its own, hidden,"))
]

# A library that ends the calling thread (pthread_exit) on call 5 ends the run there: the
# lines taken before it are written whole, and the tool says why it stopped.
CASES.append(Case(
    name="a C++ library that ends the calling thread ends the run with the lines before",
    platforms=["native"], args=["0", "10"], library="thread exit",
    stdout="2, -2\n3, -3\n4, -4\n", status=1, stderr_has=["Sensor.dll", "ended the run"]))

# The library ends the process on its 40th call, in the middle of the 38th sample: the 37
# lines before it are written whole and its status is kept, except that a run it cut short
# never ends with 0.
BEFORE_THE_END = "1:1 " * 39
CASES += [
    Case(name="a library that calls exit() keeps the lines before it and its status",
         args=["0", "100"], script=BEFORE_THE_END + "fault=exit=2", stdout="0, 0\n" * 37,
         status=2, calls=40, stderr_has=["Sensor.dll ended the run during a call"]),
] + [
    Case(name=f"a library that calls {how}(0) in the middle of a run is no success",
         platforms=["native"], args=["0", "100"], script=BEFORE_THE_END + f"fault={how}=0",
         stdout="0, 0\n" * 37, status=1, calls=40,
         stderr_has=[f"Sensor.dll ended the run{with_what} during a call"])
    for how, with_what in (("exit", ""), ("quick_exit", " with quick_exit()"))
] + [
    # The library's other ways of ending the process in the middle of a call (POSIX): each
    # ends it as it would have, once the lines before it are written.
    Case(name=f"a library that ends the run with {how} keeps the lines before it",
         platforms=["native"], args=["0", "100"], script=BEFORE_THE_END + f"fault={step}",
         stdout="0, 0\n" * 37, status=status, calls=40,
         stderr_has=[f"Sensor.dll ended the run with {how}",
                     "during a call; the lines taken before it are written"])
    for how, step, status in (("SIGABRT", "abort", Status.ABORT),
                              ("SIGBUS", "bus", Status.BUS),
                              ("quick_exit()", "quick_exit=3", 3))
] + [
    # A thread of the library's own ends the process while the main thread pauses after
    # its fourth sample: the lines are complete there, and written. The pause is long
    # enough for the thread to see it on a busy machine.
    Case(name=f"a thread of the library's own that {how} in the pause keeps the lines",
         platforms=["native"], args=["500", "100"],
         script="1:1 " * 5 + f"fault=later={step}", stdout="0, 0\n" * 4, status=status,
         calls=6, stderr_has=[f"a thread of Sensor.dll's own ended the run{with_what}",
                              "while Tiltlog paused between samples; the lines taken before "
                              "it are written"])
    for how, step, status, with_what in (("faults", "access", Status.ACCESS, " with SIGSEGV"),
                                         ("calls exit(3)", "exit=3", 3, " while"),
                                         ("calls quick_exit(0)", "quick_exit=0", 1,
                                          " with quick_exit() while"))
] + [
    # A helper that the library forks, and whose exec failed, ends with exit(0): nothing of
    # the run is its to write or to say.
    Case(name="a child that the library forks writes nothing of the run when it exits",
         platforms=["native"], args=["0", "100"],
         script=BEFORE_THE_END + "fault=forked=exit=0", stdout="0, 0\n" * 100, status=0,
         calls=102),
    # A library that forks in its third call, and returns in both processes: the child ends
    # as the call returns, and the run is the parent's alone.
    Case(name="a child that the library forks and that returns from the call writes nothing",
         platforms=["native"], args=["0", "5"],
         script="100:100 100:100 fault=fork 101:99 102:98 103:97 104:96",
         stdout="0, 0\n1, -1\n2, -2\n3, -3\n4, -4\n", status=0, calls=7),
    Case(name="a library that calls exit() while it is being released keeps its status",
         platforms=["native"], args=["0", "3"], script="1:1 unload=exit=7",
         stdout="0, 0\n" * 3, status=7, calls=5,
         stderr_has=["Sensor.dll ended the process while it was being released; "
                     "every line was written"]),
] + [
    Case(name=f"a library that calls {how} keeps the lines before it",
         platforms=WINDOWS, args=["0", "100"], script=BEFORE_THE_END + f"fault={step}=3",
         stdout="0, 0\n" * 37, status=3, calls=40,
         stderr_has=["Sensor.dll ended the run during a call"])
    for how, step in (("ExitProcess", "exitprocess"), ("ExitThread", "exitthread"))
]

# Windows: an exception that the guard does not take, raised in a call or on a thread of
# the library's own while the call waits, ends the process with its code; the 37 lines
# before it are written whole first, and one line says which exception, on which thread.
CASES += [
    Case(name=f"{what} keeps the lines before it and names its code and thread",
         platforms=WINDOWS, args=["0", "100"], script=BEFORE_THE_END + f"fault={step}",
         stdout="0, 0\n" * 37, status=UnhandledException(code), calls=40,
         stderr_has=[f"exception 0x{code:08X}", thread, "the lines taken before it are written"])
    for what, step, code, thread in (
        ("a library runtime's own exception", "code=0EEDFADE", 0x0EEDFADE,
         "during a call on the main thread"),
        ("an illegal instruction", "illegal", 0xC000001D, "during a call on the main thread"),
        ("a breakpoint", "breakpoint", 0x80000003, "during a call on the main thread"),
        ("an access violation on a thread of the library's own", "thread=access", 0xC0000005,
         "not Tiltlog's main thread"))
] + [
    # The process would live on with the library's thread once the main thread had ended.
    Case(name="ExitThread beside a living thread of the library's ends the process",
         platforms=WINDOWS, args=["0", "100"],
         script="linger " + BEFORE_THE_END + "fault=exitthread=3", stdout="0, 0\n" * 37,
         status=3, calls=40, stderr_has=["Sensor.dll ended the run during a call"]),
] + [
    # Ended by a thread of the library's own while the main thread waits in a call.
    Case(name=f"a thread of the library's own that calls {how} keeps the lines before it",
         platforms=WINDOWS, args=["0", "100"], script=BEFORE_THE_END + f"fault=thread={step}=3",
         stdout="0, 0\n" * 37, status=3, calls=40,
         stderr_has=["a thread of Sensor.dll's own ended the run during a call"])
    for how, step in (("ExitProcess", "exitprocess"), ("exit()", "exit"))
]
