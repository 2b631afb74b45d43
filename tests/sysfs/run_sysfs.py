#!/usr/bin/env python3
"""Installs Tiltlog with the sysfs sensor library and runs it over fake sysfs trees.

The build is installed once into a temporary prefix, as a user would install it. Each case
builds a tree in a fresh folder and points SENSOR_SYSFS_ROOT at it. A value file that the
library reads more than once is a FIFO fed by a thread: each open() by the library waits
until the thread offers the next text, so every sensor call gets exactly the text the case
lists, with no timing involved (see feed()).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 30
POSITION = "sys/devices/platform/hdaps/position"
IIO = "sys/bus/iio/devices"
DEVICE = IIO + "/iio:device2"


def positions(*readings):
    """Feed steps for the platform driver's file: (x, y) pairs, or None for a read that
    gets no text at all."""
    return [(POSITION, None if r is None else f"({r[0]},{r[1]})\n") for r in readings]


def axes(*readings):
    """Feed steps for the IIO device's two axis files, one pair of readings per call.
    A text in place of a reading is fed as it is; after an axis that fails, the library
    does not open the next one."""
    steps = []
    for x, y in readings:
        steps.append((DEVICE + "/in_accel_x_raw", x if isinstance(x, str) else f"{x}\n"))
        if isinstance(x, int):
            steps.append((DEVICE + "/in_accel_y_raw", y if isinstance(y, str) else f"{y}\n"))
    return steps


def iio_device(scale):
    return {DEVICE + "/name": "accel\n", DEVICE + "/in_accel_scale": scale,
            DEVICE + "/in_accel_x_raw": None, DEVICE + "/in_accel_y_raw": None}


# Each case: the files of its tree (text, None for a FIFO fed by `feed`, "folder" for a
# folder in place of a file, "unreadable" for a file of mode 000), the feed in call order,
# the number of samples, and the expected output. Tiltlog calls the library once for the
# zero reference, once more to read right after it when the reference succeeded, then
# once a sample.
CASES = [
    dict(name="platform driver: negative readings and a sign change",
         files={POSITION: None, IIO + "/iio:device0/in_accel_x_raw": "999\n",
                IIO + "/iio:device0/in_accel_y_raw": "999\n"},
         feed=positions((-5, 3), (-5, 3), (-7, 1), (4, -2), (-32768, 32767)),
         samples=3, stdout="-2, -2\n9, -5\n-32763, 32764\n"),
    dict(name="platform driver: the whole 16-bit range",
         files={POSITION: None},
         feed=positions((-32768, 32767), (-32768, 32767), (32767, -32768)),
         samples=1, stdout="65535, -65535\n"),
    dict(name="without a zero reference the values are readings plus 32768",
         files={POSITION: None}, feed=positions(None, (-3, 2), (0, 0)),
         samples=2, stdout="32765, 32770\n32768, 32768\n"),
    dict(name="failed reads repeat the last values",
         files={POSITION: None},
         feed=positions((10, 10), (10, 10), (12, 9), None) +
         [(POSITION, "(1;2)\n"), (POSITION, "(1,2)x\n"), (POSITION, "(99999999999999999999,1)\n"),
          (POSITION, "x" * 100)] + positions((10, 10)),
         samples=7, stdout="2, -1\n" * 6 + "0, 0\n"),
    dict(name="a read error on every call", files={POSITION: "folder"}, feed=[],
         samples=2, stdout="0, 0\n0, 0\n"),
    dict(name="the position file vanishes mid-run",
         files={POSITION: None},
         feed=positions((1, 1), (1, 1)) + [(POSITION, "(2,3)\n", "then remove")],
         samples=4, stdout="1, 2\n" * 4),
    dict(name="IIO: the lowest-numbered device with both axes, by number",
         files={IIO + "/iio:device0/in_voltage0_raw": "5\n",
                IIO + "/iio:device1/in_accel_x_raw": "7\n",
                IIO + "/iio:device10/in_accel_x_raw": "999\n",
                IIO + "/iio:device10/in_accel_y_raw": "999\n",
                **iio_device("0.009576806\n")},
         feed=axes((-100, 250), (-100, 250), (-130, 260), ("\n", None), (900, "busy\n"),
                   (900, -900)),
         samples=4, stdout="-30, 10\n-30, 10\n-30, 10\n1000, -1150\n"),
    # 1 count is 1 micro-g: 4 g is 4,000,000 counts, which a shift of 7 brings within
    # 16 bits. Shifted readings round down: -1,000,000 gives -7813, 1,000,000 gives 7812.
    dict(name="IIO: readings beyond 16 bits are shifted by a fixed amount",
         files=iio_device("0.00000980665\n"),
         feed=axes((1000000, -1000000), (1000000, -1000000), (1000128, -1000001),
                   (-3000000, 3000000), (99000000, -99000000)),
         samples=3, stdout="1, 0\n-31250, 31250\n24955, -24955\n"),
    dict(name="no sensor: one message naming both places", files={}, feed=[],
         samples=3, stdout="0, 0\n" * 3,
         stderr_has=["Sensor.dll", "{root}/" + POSITION, "{root}/" + IIO]),
    dict(name="permission denied names the file", files={POSITION: "unreadable"}, feed=[],
         samples=2, stdout="0, 0\n" * 2, other_user=True,
         stderr_has=["{root}/" + POSITION, "Permission denied"]),
]


def build_tree(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if content is None:
            os.mkfifo(full)
        elif content == "folder":
            os.mkdir(full)
        else:
            with open(full, "w") as out:
                out.write("" if content == "unreadable" else content)
            if content == "unreadable":
                os.chmod(full, 0)


def feed(root, steps, fed):
    """Offers each step's text to the next open() of its path. Every open meets a FIFO of
    its own: the next one is put in place before this one's text is written, so the library
    can neither reopen a FIFO and read two texts as one nor find it without a writer."""
    for serial, (path, text, *after) in enumerate(steps):
        fifo = os.path.join(root, path)
        fd = os.open(fifo, os.O_WRONLY)  # waits for the library to open it
        try:
            if after:
                os.unlink(fifo)
            else:
                fresh = f"{fifo}.{serial}"
                os.mkfifo(fresh)
                os.replace(fresh, fifo)
            if text is not None:
                os.write(fd, text.encode())
        finally:
            os.close(fd)
        fed.append(path)


def run_case(tool, case, scratch):
    root = tempfile.mkdtemp(prefix="tree-", dir=scratch)
    os.chmod(root, 0o755)
    build_tree(root, case["files"])
    fed, problems = [], []
    feeder = threading.Thread(target=feed, args=(root, case["feed"], fed),
                              daemon=True)
    feeder.start()
    env = dict(os.environ, SENSOR_SYSFS_ROOT=root)
    env.pop("LD_LIBRARY_PATH", None)  # only the installed folder may supply the library
    user = {}
    if case.get("other_user") and os.geteuid() == 0:
        user = dict(user=65534, group=65534, extra_groups=[])  # root reads any file
    process = subprocess.Popen([tool, "0", str(case["samples"])], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, **user)
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return [f"no end after {TIMEOUT} s; {len(fed)} of {len(case['feed'])} "
                           "texts were read"]
    feeder.join(timeout=5)
    if process.returncode != 0:
        problems.append(f"status {process.returncode}")
    if out.decode() != case["stdout"]:
        problems.append(f"stdout {out.decode()!r}, expected {case['stdout']!r}")
    if len(fed) != len(case["feed"]):
        problems.append(f"{len(fed)} of {len(case['feed'])} texts were read")
    errors = err.decode()
    if "stderr_has" in case:
        missing = [w.format(root=root) for w in case["stderr_has"]
                   if w.format(root=root) not in errors]
        if missing or errors.count("\n") != 1:
            problems.append(f"stderr {errors!r} lacks {missing} or is not one line")
    elif errors:
        problems.append(f"stderr not empty: {errors!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("-k", default="", help="run only cases whose name contains this")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="tiltlog-sysfs-")
    os.chmod(scratch, 0o755)  # a case may run the tool as another user
    try:
        prefix = os.path.join(scratch, "prefix")
        installed = subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix],
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            print(f"FAIL install\n{installed.stdout}{installed.stderr}")
            return 1
        files = sorted(os.listdir(os.path.join(prefix, "bin")))
        if files != ["Sensor.dll", "Tiltlog"]:
            print(f"FAIL install: bin/ holds {files}, expected Sensor.dll and Tiltlog")
            return 1
        tool = os.path.join(prefix, "bin", "Tiltlog")
        failed = 0
        for case in CASES:
            if args.k not in case["name"]:
                continue
            problems = run_case(tool, case, scratch)
            print(f"{'FAIL' if problems else 'ok  '} {case['name']}")
            for problem in problems:
                print(f"       {problem}")
            failed += bool(problems)
        print(f"{len(CASES) - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
