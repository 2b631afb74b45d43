"""The end-to-end cases: one table, run against every build of the tool.

Each case runs the staged tool with its arguments against the simulated sensor library
playing `script`. Expected output is written with bare line feeds; a runner for a
platform whose text mode writes CR LF translates it.
"""

USAGE = ("This software acquires accelerometer datum in your thinkpad.\n"
         "    The Tiltlog project (tiltlog@example.org)\n"
         "\n"
         "To use the software, type following line;\n"
         "Tiltlog.exe Interval(ms) Repetation(hoe many loop?)\n")

# name, args, sim script, expected stdout, status, vendor calls (None: not checked)
# status: an integer, "usage" for the usage status (-1), "illegal" for an illegal
# instruction, "abort" for the C runtime's abort(), "access" for an access violation that
# ends the process, or "exception XXXXXXXX" for an unhandled Windows exception code.
# platforms: the flavours that run the case (default: all).
# min_seconds, max_seconds: bounds on the run's time (loose: seconds, on a busy machine).
# library: what lies beside the tool ("sim", "no entry" or "none"); cwd_library and
# path_library: a library in the folder the tool runs in, and in a folder on the system's
# library path (PATH on Windows, LD_LIBRARY_PATH on Linux).
CASES = [
    dict(name="no arguments", args=[], stdout=USAGE, status="usage", calls=0),
    dict(name="one argument", args=["100"], stdout=USAGE, status="usage", calls=0),
    dict(name="three samples relative to the zero reference", args=["0", "3"],
         script="500:510 505:500 510:520 490:515 500:510",
         stdout="10, 10\n-10, 5\n0, 0\n", status=0, calls=5),
    dict(name="arguments after the second are ignored", args=["0", "2", "99", "x"],
         script="500:510 500:510 505:500 500:510",
         stdout="5, -10\n0, 0\n", status=0, calls=4),
    dict(name="arguments that are not numbers", args=["abc", "xyz"],
         script="500:510", stdout="", status=0, calls=2),
    dict(name="negative repetitions", args=["100", "-3"],
         script="500:510", stdout="", status=0, calls=2),
    dict(name="repetitions wrap around to one", args=["0", "4294967297"],
         script="7:7 7:7 8:6", stdout="1, -1\n", status=0, calls=3),
    dict(name="trailing text after the digits", args=["0ms", "2times"],
         script="1:1", stdout="0, 0\n0, 0\n", status=0, calls=4),
    dict(name="no zero reference gives raw readings", args=["0", "2"],
         script="none 512:498 none",
         stdout="512, 498\n512, 498\n", status=0, calls=3),
    dict(name="faulting zero reference gives raw readings", args=["0", "1"],
         script="fault=access 512:498", stdout="512, 498\n", status=0, calls=2),
    dict(name="a faulting read repeats the last values", args=["0", "5"],
         script="100:100 100:100 103:97 fault=access fault=divide fault=stack 90:110",
         stdout="3, -3\n3, -3\n3, -3\n3, -3\n-10, 10\n", status=0, calls=7),
    dict(name="a privileged instruction and an SSE fault are caught", args=["0", "3"],
         script="100:100 100:100 fault=privileged fault=sse 99:101",
         stdout="0, 0\n0, 0\n-1, 1\n", status=0, calls=5),
    dict(name="a C++ exception is caught", platforms=["native", "windows"], args=["0", "2"],
         script="100:100 100:100 fault=cxx 99:101",
         stdout="0, 0\n-1, 1\n", status=0, calls=4),
    # On 32-bit Windows this compiler's C++ exceptions unwind by tables that each module
    # keeps for itself: one thrown in the library cannot reach the tool's catch, and the
    # library's runtime ends the process with abort().
    dict(name="a C++ exception of a library built by this compiler ends the process",
         platforms=["windows-x86"], args=["0", "2"], script="100:100 100:100 fault=cxx 99:101",
         stdout=None, status="abort", calls=3),
    dict(name="an exception handled inside the library is no fault", args=["0", "1"],
         script="100:100 100:100 90:90+cxx", stdout="-10, -10\n", status=0, calls=3),
    dict(name="a C++ exception through the library's own guard leaves ours working",
         args=["0", "3"], script="100:100 100:100 90:90+cxx fault=access+cxx 80:80",
         stdout="-10, -10\n-10, -10\n-20, -20\n", status=0, calls=5),
    dict(name="extremes of the relative values", args=["0", "2"],
         script="0:65535 0:65535 65535:0 0:65535",
         stdout="65535, -65535\n0, 0\n", status=0, calls=4),
    dict(name="an unlisted fault ends the process", args=["0", "3"],
         script="100:100 100:100 fault=illegal", stdout=None, status="illegal", calls=3),
    dict(name="pause after every sample", args=["300", "3"],
         stdout_lines=3, status=0, calls=5, min_seconds=0.9),
    # Read as unsigned, -1 would be a pause of 4294967295 ms, some 50 days, after each
    # sample. Three samples with no pause end well within a few seconds, start-up under
    # Wine on a busy machine included.
    dict(name="negative interval means no pause", args=["-1", "3"],
         stdout_lines=3, status=0, calls=5, max_seconds=5),
    dict(name="missing library", platforms=["native"], args=["0", "3"], library="none",
         stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: not found in /",
                     "(the current folder is not searched)"]),
    dict(name="missing library", platforms=["windows", "windows-x86"], args=["0", "3"],
         library="none", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll: ", "(error 126)"]),
    dict(name="library without the entry", args=["0", "3"], library="no entry",
         stdout="", status=1, stderr_has=["Sensor.dll", "ShockproofGetAccelerometerData"]),
    dict(name="a library that throws while it is being loaded", args=["0", "3"],
         platforms=["native", "windows"], script="load=cxx", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll"], calls=0),
    # The same limit as for a call: on 32-bit Windows the throw cannot leave the library.
    dict(name="a library built by this compiler that throws while loading ends the process",
         platforms=["windows-x86"], args=["0", "3"], script="load=cxx", stdout="",
         status="abort", calls=0),
    dict(name="a library in the current folder is never loaded", args=["0", "3"],
         library="none", cwd_library="sim", stdout="", status=1,
         stderr_has=["cannot load Sensor.dll"]),
    dict(name="the library path is searched, a library planted in the current folder not",
         args=["0", "2"], library="none", cwd_library="no entry", path_library="sim",
         script="1:1", stdout="0, 0\n0, 0\n", status=0),
    # POSIX: behaviours of the simulated library that only a POSIX system has.
    dict(name="a fault on a thread of the library's own ends the process",
         platforms=["native"], args=["0", "3"], script="100:100 100:100 fault=thread=access",
         stdout=None, status="access", calls=3),
]

# Thirty thousand calls, each line checked: a caller that disagreed with the library on
# who removes the argument would move its stack by 4 bytes on every call.
MANY = 30000
MANY_STEPS = [(500, 500), (500, 500)] + [(500 + i, 500 - i) for i in range(1, 8)]
CASES.append(dict(
    name="thirty thousand calls, every line right", args=["0", str(MANY)],
    script=" ".join(f"{a}:{b}" for a, b in MANY_STEPS),
    stdout="".join("{}, {}\n".format(a - 500, b - 500) for a, b in
                   (MANY_STEPS[(n + 2) % len(MANY_STEPS)] for n in range(MANY))),
    status=0, calls=MANY + 2))

WINDOWS = ["windows", "windows-x86"]

# Windows only: the exception codes the guard catches, by number. Hardware raises the
# first four in the table above; the sim raises every code here with RaiseException.
GUARDED_CODES = [0xC0000005, 0xC000008C, 0xC0000094, 0xC0000095,  # access, bounds, integer
                 0xC000008D, 0xC000008E, 0xC000008F, 0xC0000090,  # floating point
                 0xC0000091, 0xC0000092, 0xC0000093,
                 0xC00002B4, 0xC00002B5,  # SSE faults as 32-bit Windows reports them
                 0xC0000096, 0xC00000FD, 0xC000013A,  # privileged, stack, Ctrl-C exit
                 0xE06D7363]  # a C++ exception of the other common compiler

CASES += [
    dict(name="every guarded exception code repeats the last values", platforms=WINDOWS,
         args=["0", str(len(GUARDED_CODES) + 1)],
         script=" ".join(["100:100 100:100"] + [f"fault=code={code:08X}" for code in
                                                GUARDED_CODES] + ["99:101"]),
         stdout="0, 0\n" * len(GUARDED_CODES) + "-1, 1\n", status=0,
         calls=len(GUARDED_CODES) + 3),
    dict(name="an unlisted breakpoint ends the process with its code", platforms=WINDOWS,
         args=["0", "3"], script="100:100 100:100 fault=breakpoint", stdout=None,
         status="exception 80000003", calls=3),
    dict(name="an unlisted custom code ends the process with its code", platforms=WINDOWS,
         args=["0", "3"], script="100:100 100:100 fault=code=E0000042", stdout=None,
         status="exception E0000042", calls=3),
] + [
    # MinGW's start-up code would let these continue as if nothing had happened.
    dict(name=f"an unlisted code {code:08X} ends the process with its code",
         platforms=WINDOWS, args=["0", "3"], script=f"100:100 100:100 fault=code={code:08X}",
         stdout=None, status=f"exception {code:08X}", calls=3)
    for code in (0xC0000008, 0x80000002)  # invalid handle, misalignment
] + [
    dict(name="an access violation the library handles itself is no fault",
         platforms=["native"] + WINDOWS, args=["0", "1"], script="100:100 100:100 90:90+access",
         stdout="-10, -10\n", status=0, calls=3),
    # "fpu" reads the floating-point modes at entry, so every line is 0, 0 while they
    # stay those of the zero reference's call.
    dict(name="a caught floating-point fault leaves the modes as they were", platforms=WINDOWS,
         args=["0", "4"], script="fpu fpu fault=sse fpu fault=x87 fpu",
         stdout="0, 0\n" * 4, status=0, calls=6),
    # The unwind runs the library's own clean-up blocks between the fault and the guard,
    # as the system's unwind does for an __except block.
    dict(name="a fault inside a clean-up block of the library runs the clean-up",
         platforms=["windows-x86"], args=["0", "2"],
         script="100:100 100:100 fault=finally 90:90", stdout="0, 0\n-10, -10\n", status=0,
         stderr_has=["clean-up"], calls=4),
    dict(name="two stack overflows in one run are both caught", platforms=WINDOWS,
         args=["0", "4"], script="100:100 100:100 fault=stack 103:97 fault=stack 1:1",
         stdout="0, 0\n3, -3\n3, -3\n-99, -99\n", status=0, calls=6),
]
