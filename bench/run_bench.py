#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures Tiltlog against its floor and prints the ratios, with the target beside each.

The floor (bench/floor/floor.c) is the fastest honest C program that does the tool's
observable work; floor_guarded is the same with the cheapest fault guard that really
recovers. Every program runs against the sensor library written in C (bench/c_sensor),
staged beside it in a folder of its own, as a user's installation has it. Programs start
through `measure` (bench/measure.c), which reports wall time and peak resident memory. The
contenders take turns, run after run, and each figure is the median of the runs: the
machine is shared, and turn-about runs see the same load.

Before it measures, the script checks that the floor writes exactly the tool's bytes, also
with a library that faults now and then, and that the C library reads what the simulated
one does. The figures themselves are informational: the script exits 0 whether they meet
their targets or not, and 1 when something fails to run or the outputs differ.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The Wine session helper is a module of the tests package; this script is started by path
# (make bench, the bench preset's smoke test), so the repository's root goes on the path.
sys.path.insert(0, REPO)
from tests.support.wine import WineSession, WineUnavailable, find_loader  # noqa: E402

FAULT_PERIODS = (1, 2, 97)  # SENSOR_FAULT_EVERY values for the byte-identity check
SELECTORS = ("SENSOR_SIM_SCRIPT", "SENSOR_SIM_LOG", "SENSOR_FAULT_EVERY", "SENSOR_SYSFS_ROOT",
             "LD_LIBRARY_PATH", "LD_PRELOAD")


class Failure(Exception):
    pass


def median(values):
    return statistics.median(values)


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        bench = os.path.join(self.build, "bench")
        self.measure_program = os.path.join(bench, "measure")
        self.microbenchmarks = os.path.join(bench, "tiltlog_bench")
        self.sysfs_calls = os.path.join(bench, "sysfs_calls")
        self.tool = os.path.join(self.build, "app", "tiltlog")
        self.sim = os.path.join(self.build, "sim")
        self.sysfs_library = os.path.join(self.build, "sysfs", "Sensor.dll")
        needed = {"Tiltlog": self.tool, "floor": os.path.join(bench, "floor"),
                  "floor_guarded": os.path.join(bench, "floor_guarded"),
                  "Sensor.dll": os.path.join(bench, "c_sensor", "Sensor.dll")}
        for path in list(needed.values()) + [self.measure_program, self.microbenchmarks,
                                             self.sysfs_calls, self.sysfs_library,
                                             os.path.join(self.sim, "Sensor.dll")]:
            if not os.path.exists(path):
                raise Failure(f"{path} is missing: build the bench preset first")
        self.env = {k: v for k, v in os.environ.items() if k not in SELECTORS}
        scratch = args.scratch or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
        self.scratch = tempfile.mkdtemp(prefix="tiltlog-bench-", dir=scratch)
        self.native = self.stage("native", needed.values())
        os.rename(os.path.join(self.native, "tiltlog"), os.path.join(self.native, "Tiltlog"))

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def stage(self, name, paths):
        """Copies the programs and the library into one folder; returns its path."""
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder, exist_ok=True)
        for path in paths:
            shutil.copy2(path, folder)
        return folder

    def output(self, name):
        return os.path.join(self.scratch, name + ".out")

    def measure(self, name, argv, env=None, target="file"):
        """Runs argv with its output into target (file, pipe or null); returns
        (wall seconds, peak KiB). A file target is kept as output(name)."""
        command = [self.measure_program] + (["--pipe"] if target == "pipe" else []) + argv
        path = {"file": self.output(name), "pipe": os.devnull, "null": os.devnull}[target]
        with open(path, "wb") as out:
            done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE,
                                  env=env or self.env, timeout=600)
        lines = done.stderr.decode(errors="replace").splitlines()
        report = lines[-1] if lines and lines[-1].startswith("measure: ") else None
        if done.returncode != 0 or report is None:
            raise Failure(f"measure {' '.join(argv)} failed:\n" + "\n".join(lines))
        fields = dict(field.split("=") for field in report.split()[1:])
        if fields["status"] != "0":
            raise Failure(f"{' '.join(argv)} ended with status {fields['status']}:\n"
                          + "\n".join(lines[:-1]))
        return int(fields["wall_ns"]) / 1e9, int(fields["maxrss_kib"])

    def alternate(self, contenders, runs, env=None, target="file"):
        """Runs each contender in turn, `runs` rounds; returns the medians of each."""
        walls = {name: [] for name in contenders}
        peaks = {name: [] for name in contenders}
        for _ in range(runs):
            for name, argv in contenders.items():
                wall, peak = self.measure(name, argv, env, target)
                walls[name].append(wall)
                peaks[name].append(peak)
        return ({name: median(values) for name, values in walls.items()},
                {name: median(values) for name, values in peaks.items()})

    def same_bytes(self, names, what):
        with open(self.output(names[0]), "rb") as first:
            expected = first.read()
        if not expected:
            raise Failure(f"{names[0]} wrote nothing ({what})")
        for name in names[1:]:
            with open(self.output(name), "rb") as other:
                if other.read() != expected:
                    raise Failure(f"{name} and {names[0]} wrote different bytes ({what})")


def programs(folder, names, interval, samples, wrap=None):
    wrap = wrap or (lambda path, arguments: [path] + arguments)
    return {name: wrap(os.path.join(folder, name), [str(interval), str(samples)])
            for name in names}


def check_identity(bench, folder, names, samples, env, wrap=None, label="native"):
    """The floor writes the tool's bytes, with a library that reads every time and with one
    that faults every so many calls (the bare floor has no guard and sits those out)."""
    guarded = [name for name in names if name != "floor"]
    for period in (None,) + FAULT_PERIODS:
        run_env = dict(env, SENSOR_FAULT_EVERY=str(period)) if period else env
        contenders = names if period is None else guarded
        for name, argv in programs(folder, contenders, 0, samples, wrap).items():
            bench.measure(name, argv, run_env)
        what = f"{label}, {samples} samples" + (f", a fault every {period} calls" if period else "")
        bench.same_bytes(contenders, what)
    print(f"  {label}: the floors write the tool's bytes, also with a fault every "
          f"{', '.join(map(str, FAULT_PERIODS))} calls")


def check_c_library(bench, samples):
    """The C library reads what the simulated one does, so outputs compare."""
    env = dict(bench.env, LD_LIBRARY_PATH=bench.sim)
    bench.measure("simulated", [bench.tool, "0", str(samples)], env)
    bench.measure("Tiltlog", [os.path.join(bench.native, "Tiltlog"), "0", str(samples)])
    bench.same_bytes(["simulated", "Tiltlog"], "the C library against the simulated one")
    print("  the C sensor library reads what the simulated one reads")


def throughput(bench, folder, samples, runs, target, env=None, wrap=None, less_start=False):
    """Seconds a sample for the tool and both floors. With less_start, each program's
    start-up (`0 0`) is measured in the same turn-about rounds as its run and subtracted:
    under Wine a start-up swings by tens of milliseconds from one minute to the next."""
    names = ("Tiltlog", "floor_guarded", "floor")
    contenders = programs(folder, names, 0, samples, wrap)
    if less_start:
        contenders.update({f"{name} 0 0": argv for name, argv in
                           programs(folder, names, 0, 0, wrap).items()})
    walls, _ = bench.alternate(contenders, runs, env, target)
    per_sample = {}
    for name in names:
        wall = walls[name] - (walls[f"{name} 0 0"] if less_start else 0)
        per_sample[name] = wall / samples if wall > 0 else float("nan")  # lost in the noise
        print(f"  {target:<4} {name:<13} {samples:>9,} samples in {walls[name] * 1e3:8.2f} ms"
              + (f" less start-up {walls[f'{name} 0 0'] * 1e3:.1f} ms" if less_start else "")
              + f": {per_sample[name] * 1e9:7.1f} ns a sample")
    return per_sample["floor_guarded"] / per_sample["Tiltlog"]


def pause_fidelity(bench, interval, samples, runs):
    names = ("Tiltlog", "floor")
    walls, _ = bench.alternate(programs(bench.native, names, interval, samples), runs)
    for name in names:
        over = (walls[name] - samples * interval / 1e3) / samples
        print(f"  {name:<13} {samples:,} pauses of {interval} ms in {walls[name]:.4f} s: "
              f"{over * 1e6:.1f} us over a pause")
    return walls["Tiltlog"] / walls["floor"]


def start_up(bench, runs):
    contenders = programs(bench.native, ("Tiltlog", "floor"), 0, 0)
    contenders["empty"] = ["/bin/true"]  # any process's floor
    walls, peaks = bench.alternate(contenders, runs)
    for name in contenders:
        print(f"  {' '.join(os.path.basename(a) for a in contenders[name]):<15} start to exit "
              f"{walls[name] * 1e3:.3f} ms, peak resident {peaks[name]:.0f} KiB")
    return walls["Tiltlog"] / walls["floor"], peaks["Tiltlog"] / peaks["floor"]


def sysfs_call(bench, calls, runs):
    """One call through the sysfs library against preads from descriptors kept open, over
    a fake IIO device of regular files."""
    root = os.path.join(bench.scratch, "sysfs")
    device = os.path.join(root, "sys", "bus", "iio", "devices", "iio:device0")
    os.makedirs(device, exist_ok=True)
    # A scale of 1 mg a count (m/s^2 per count): the library's readings in mg are then the
    # raw counts that the floor reads.
    for name, text in (("in_accel_x_raw", "-123\n"), ("in_accel_y_raw", "456\n"),
                       ("in_accel_scale", "0.00980665\n"), ("name", "accel\n")):
        with open(os.path.join(device, name), "w") as file:
            file.write(text)
    env = dict(bench.env, SENSOR_SYSFS_ROOT=root)
    contenders = {"library": [bench.sysfs_calls, "library", bench.sysfs_library, str(calls)],
                  "pread": [bench.sysfs_calls, "pread", root, str(calls)]}
    times = {name: [] for name in contenders}
    readings = {}
    for _ in range(runs):
        for name, argv in contenders.items():
            done = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=600)
            if done.returncode != 0:
                raise Failure(f"{' '.join(argv)} failed:\n{done.stderr}")
            fields = dict(field.split("=") for field in done.stdout.split())
            times[name].append(float(fields.pop("ns_per_call")))
            readings[name] = fields
    if readings["library"] != readings["pread"]:
        raise Failure(f"the sysfs library and its floor read differently: {readings}")
    for name in contenders:
        print(f"  {name:<8} {median(times[name]):8.1f} ns a call ({readings[name]})")
    return median(times["library"]) / median(times["pread"])


def guard_share(bench, repetitions, quick):
    argv = [bench.microbenchmarks, "--benchmark_format=json",
            f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    if quick:
        argv.append("--benchmark_min_time=0.001")
    done = subprocess.run(argv, capture_output=True, timeout=600,
                          env=dict(bench.env, LD_LIBRARY_PATH=bench.sim))
    if done.returncode != 0:
        raise Failure("tiltlog_bench failed:\n" + done.stderr.decode(errors="replace"))
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    medians = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            raise Failure(f"{entry['run_name']}: {entry.get('error_message')}")
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry["real_time"] * scale[entry["time_unit"]]
    for name, nanoseconds in medians.items():
        print(f"  {name:<20} {nanoseconds:7.2f} ns")
    guard = medians["VendorCallGuarded"] - medians["VendorCallBare"]
    return guard / medians["WholeSample"]


WINDOWS_BUILDS = (("x64", "windows_build", "x86_64"), ("x86", "windows_x86_build", "i686"))


def under_wine(bench, figures, samples, runs):
    """The Windows builds of the tool against the MinGW floor, under Wine: file, NUL and a
    pipe, with each program's start-up subtracted (measured in the same rounds)."""
    for label, build, architecture in WINDOWS_BUILDS:
        exe = os.path.join(os.path.abspath(getattr(bench.args, build)), "app", "Tiltlog.exe")
        floors = os.path.join(bench.build, "bench", f"windows-{architecture}")
        files = [exe] + [os.path.join(floors, n) for n in ("floor.exe", "floor_guarded.exe",
                                                             "Sensor.dll")]
        loader = find_loader() if label == "x64" else (shutil.which("wine") or "/usr/lib/wine/wine")
        missing = [path for path in files if not os.path.exists(path)]
        if not loader or not os.path.exists(loader):
            missing.insert(0, "wine")
        if missing:
            print(f"  {label}: skipped, missing {', '.join(missing)}")
            continue
        folder = bench.stage("wine-" + label, files)
        session = WineSession(os.path.join(bench.build, "wineprefix"), loader,
                              64 if label == "x64" else 32)
        env = session.environment(bench.env)

        def wrap(path, arguments):
            return session.command(path + ".exe" if not path.endswith(".exe") else path,
                                   arguments)

        names = ("Tiltlog", "floor_guarded", "floor")
        try:
            session.start()  # one server for all the runs, so that no run pays for one
        except WineUnavailable as reason:
            print(f"  {label}: skipped, {reason}")
            continue
        try:
            check_identity(bench, folder, names, 5000, env, wrap, f"Wine {label}")
            for target, count in (("file", samples), ("null", samples), ("pipe", samples)):
                ratio = throughput(bench, folder, count, runs, target, env, wrap, True)
                figures.append((f"throughput, Wine {label}, {target}", ratio, ">= 0.90",
                                ratio >= 0.9, target != "pipe"))
        finally:
            session.stop()


def machine(bench):
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    compiler = "unknown"
    with open(os.path.join(bench.build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_CXX_COMPILER:"):
                path = line.split("=", 1)[1].strip()
                compiler = subprocess.run([path, "--version"], capture_output=True,
                                          text=True).stdout.splitlines()[0]
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    return (f"{os.cpu_count()} CPUs, {model}, Linux {os.uname().release}, {compiler}; "
            f"load average {load}")


def report(figures):
    print("\nTiltlog against its floor (throughput: floor time / tool time; the others: "
          "tool / floor):")
    print(f"  {'figure':<38} {'value':>7}   {'target':<12} ")
    for name, value, target, meets, has_target in figures:
        state = ("PASS" if meets else "MISS") if has_target else "(information)"
        print(f"  {name:<38} {value:7.3f}   {target if has_target else '':<12} {state}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "bench"),
                        help="the bench preset's build folder")
    parser.add_argument("--windows-build", default=os.path.join(REPO, "build", "windows"),
                        help="the x64 Windows build, run under Wine when it is there")
    parser.add_argument("--windows-x86-build", default=os.path.join(REPO, "build", "windows-x86"),
                        help="the x86 Windows build, run under Wine when it is there")
    parser.add_argument("--scratch", help="folder for the output files (default /dev/shm)")
    parser.add_argument("--runs", type=int, default=9, help="runs of each program per figure")
    parser.add_argument("--quick", action="store_true",
                        help="tiny counts and no Wine: checks that everything builds, runs "
                             "and writes the same bytes")
    args = parser.parse_args()

    samples, wine_samples, starts, calls, runs = 5_000_000, 1_000_000, 31, 200_000, max(args.runs, 2)
    pauses = ((1, 1000), (10, 100))
    if args.quick:
        samples, starts, calls, runs, pauses = 20_000, 3, 2000, 2, ((1, 20), (10, 2))

    try:
        bench = Bench(args)
    except Failure as failure:
        print(f"run_bench: {failure}", file=sys.stderr)
        return 1
    figures = []  # (name, value, target, meets, has a target)
    try:
        print(f"Machine: {machine(bench)}")
        print("Byte identity:")
        check_identity(bench, bench.native, ("Tiltlog", "floor_guarded", "floor"), 20_000,
                       bench.env)
        check_c_library(bench, 20_000)
        print(f"Throughput at interval 0, native, median of {runs}:")
        for target in ("file", "pipe", "null"):
            ratio = throughput(bench, bench.native, samples, runs, target)
            figures.append((f"throughput, native, {target}", ratio, ">= 0.90", ratio >= 0.9,
                            True))
        print(f"Start-up to exit and peak memory, median of {starts}:")
        start_ratio, memory_ratio = start_up(bench, starts)
        figures.append(("start-up to exit, 'Tiltlog 0 0'", start_ratio, "<= 1.20",
                        start_ratio <= 1.2, True))
        figures.append(("peak resident memory", memory_ratio, "<= 1.30", memory_ratio <= 1.3,
                        True))
        print(f"A call through the sysfs library, median of {runs}:")
        sysfs_ratio = sysfs_call(bench, calls, runs)
        figures.append(("a sysfs call", sysfs_ratio, "<= 1.20", sysfs_ratio <= 1.2, True))
        print(f"Pause fidelity against a bare clock_nanosleep loop, median of {runs}:")
        for interval, count in pauses:
            ratio = pause_fidelity(bench, interval, count, runs)
            figures.append((f"pause of {interval} ms, wall time", ratio, "0.95-1.05",
                            0.95 <= ratio <= 1.05, True))
        print(f"Microbenchmarks (simulated library), median of {runs}:")
        share = guard_share(bench, runs, args.quick)
        print(f"  the guard's share of a sample: {share:.1%}")
        print(f"Under Wine, median of {runs}:")
        if args.quick:
            print("  skipped: quick run")
        else:
            under_wine(bench, figures, wine_samples, runs)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"run_bench: {failure}", file=sys.stderr)
        return 1
    finally:
        bench.close()
    report(figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
