#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures Tiltlog against its floor and prints the ratios, with the target beside each.

The floor (bench/floor/floor.c) is the fastest honest C program that does the tool's
observable work; floor_guarded is the same with the cheapest fault guard that really
recovers. Every program runs against the sensor library written in C (bench/c_sensor),
staged beside it in a folder of its own, as a user's installation has it.

The headline figures are counts of user-space instructions a sample, under callgrind: a run
of 100,000 samples into a file, less a run of `0 0`. They do not move with the machine's
load. Processor time and then wall time follow, each with the load average beside it.
Programs start through `measure` (bench/measure.c), which reports wall time, processor time
and peak resident memory (ru_maxrss of the child, from wait4). The contenders take turns,
run after run, and each figure is the median of the runs: the machine is shared, and
turn-about runs see the same load.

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


def load_average():
    """The machine's load average over the last minute, as /proc/loadavg has it."""
    return os.getloadavg()[0]


def load_range(loads):
    low, high = min(loads), max(loads)
    return f"load {low:.2f}" if high - low < 0.005 else f"load {low:.2f}-{high:.2f}"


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
        self.counted = 2000 if args.quick else 100_000  # samples of a run under callgrind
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
        {"wall": seconds, "cpu": seconds, "peak": KiB}. A file target is kept as
        output(name)."""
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
        return {"wall": int(fields["wall_ns"]) / 1e9, "cpu": int(fields["cpu_ns"]) / 1e9,
                "peak": int(fields["maxrss_kib"])}

    def alternate(self, contenders, runs, env=None, target="file"):
        """Runs each contender in turn, `runs` rounds. Returns (rounds, loads): for each
        round, each contender's measure(); and the load average before each round."""
        rounds, loads = [], []
        for _ in range(runs):
            loads.append(load_average())
            rounds.append({name: self.measure(name, argv, env, target)
                           for name, argv in contenders.items()})
        return rounds, loads

    def count_instructions(self, name, argv, env=None, target="file"):
        """User-space instructions of one run of argv under callgrind, into target. Under
        Wine the loader starts the program's process again, and the Wine server may start
        helpers: the count is that of the process whose command is the program's."""
        counts = os.path.join(self.scratch, "callgrind")
        shutil.rmtree(counts, ignore_errors=True)
        os.makedirs(counts)
        command = ["valgrind", "--tool=callgrind", "--trace-children=yes",
                   f"--callgrind-out-file={counts}/%p"] + argv
        path = self.output(name) if target == "file" else os.devnull
        with open(path, "wb") as out:
            done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE,
                                  env=env or self.env, timeout=900)
        if done.returncode != 0:
            raise Failure(f"callgrind {' '.join(argv)} failed:\n"
                          + done.stderr.decode(errors="replace")[-2000:])
        program = os.path.basename(argv[-3])
        found = []
        for file_name in os.listdir(counts):
            command_line, total = "", None
            with open(os.path.join(counts, file_name), errors="replace") as profile:
                for line in profile:
                    if line.startswith("cmd:"):
                        command_line = line
                    elif line.startswith(("summary:", "totals:")):
                        total = int(line.split()[1])
                        break
            if program in command_line and total is not None:
                found.append(total)
        if not found:
            raise Failure(f"callgrind counted no process of {program}")
        return max(found)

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


def instructions(bench, folder, names, target, env=None, wrap=None):
    """User-space instructions a sample of each program: bench.counted samples at interval 0
    into target, less a run of `0 0` (loading, the zero reference, exit)."""
    per_sample = {}
    for name in names:
        (run_argv, start_argv) = (programs(folder, [name], 0, count, wrap)[name]
                                  for count in (bench.counted, 0))
        run = bench.count_instructions(name, run_argv, env, target)
        start = bench.count_instructions(name, start_argv, env, target)
        per_sample[name] = (run - start) / bench.counted
        print(f"  {target:<4} {name:<13} {run:>12,} less {start:>10,} for `0 0`: "
              f"{per_sample[name]:7.1f} instructions a sample")
    return per_sample["floor_guarded"] / per_sample["Tiltlog"]


def throughput(bench, folder, samples, runs, target, env=None, wrap=None, less_start=False):
    """Processor time and wall time a sample for the tool and both floors; returns the
    ratios (floor_guarded / tool) of each, and the load beside them. With less_start, each
    program's start-up (`0 0`) is measured in the same turn-about rounds as its run and
    subtracted: under Wine a start-up swings by tens of milliseconds from one minute to the
    next."""
    names = ("Tiltlog", "floor_guarded", "floor")
    contenders = programs(folder, names, 0, samples, wrap)
    if less_start:
        contenders.update({f"{name} 0 0": argv for name, argv in
                           programs(folder, names, 0, 0, wrap).items()})
    rounds, loads = bench.alternate(contenders, runs, env, target)
    load = load_range(loads)
    ratios = {}
    for kind in ("cpu", "wall"):
        per_sample = {}
        for name in names:
            whole = median([run[name][kind] for run in rounds])
            start = median([run[f"{name} 0 0"][kind] for run in rounds]) if less_start else 0
            spent = whole - start
            per_sample[name] = spent / samples if spent > 0 else float("nan")  # in the noise
            print(f"  {target:<4} {name:<13} {kind:<4} {samples:>9,} samples in "
                  f"{whole * 1e3:8.2f} ms"
                  + (f" less start-up {start * 1e3:.1f} ms" if less_start else "")
                  + f": {per_sample[name] * 1e9:7.1f} ns a sample ({load})")
        ratios[kind] = per_sample["floor_guarded"] / per_sample["Tiltlog"]
    return ratios, load


def pause_fidelity(bench, interval, samples, runs):
    names = ("Tiltlog", "floor")
    rounds, loads = bench.alternate(programs(bench.native, names, interval, samples), runs)
    load = load_range(loads)
    walls = {name: median([run[name]["wall"] for run in rounds]) for name in names}
    for name in names:
        over = (walls[name] - samples * interval / 1e3) / samples
        print(f"  {name:<13} {samples:,} pauses of {interval} ms in {walls[name]:.4f} s: "
              f"{over * 1e6:.1f} us over a pause ({load})")
    return walls["Tiltlog"] / walls["floor"], load


def start_up(bench, runs):
    """Start-up to exit and peak memory of `0 0`. Peak memory is compared in pairs: the
    tool's run and the floor's run of the same round, the median of their ratios."""
    contenders = programs(bench.native, ("Tiltlog", "floor"), 0, 0)
    contenders["empty"] = ["/bin/true"]  # any process's floor
    rounds, loads = bench.alternate(contenders, runs)
    load = load_range(loads)
    for name in contenders:
        wall = median([run[name]["wall"] for run in rounds])
        peak = median([run[name]["peak"] for run in rounds])
        print(f"  {' '.join(os.path.basename(a) for a in contenders[name]):<15} start to exit "
              f"{wall * 1e3:.3f} ms, peak resident {peak:.0f} KiB ({load})")
    walls = {name: median([run[name]["wall"] for run in rounds]) for name in contenders}
    peak_ratio = median([run["Tiltlog"]["peak"] / run["floor"]["peak"] for run in rounds])
    return walls["Tiltlog"] / walls["floor"], load, peak_ratio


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
    """The Windows builds of the tool against the MinGW floor, under Wine: instructions a
    sample into a file and NUL, then processor and wall time into a file, NUL and a pipe,
    with each program's start-up subtracted (measured in the same rounds)."""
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
            print(f"  {label}, instructions a sample under callgrind (Wine's own user-space "
                  f"code in the program's process included):")
            for target in ("file", "null"):
                ratio = instructions(bench, folder, names, target, env, wrap)
                add(figures, f"instructions, Wine {label}, {target}", ratio, ">=", 0.90)
            print(f"  {label}, processor time and wall time, median of {runs}:")
            for target in ("file", "null", "pipe"):
                # A million samples into a file take less processor time than Wine's start-up,
                # which is subtracted: five times as many, where a sample is cheap.
                count = samples if target == "null" else 5 * samples
                ratios, load = throughput(bench, folder, count, runs, target, env, wrap, True)
                add(figures, f"processor time, Wine {label}, {target}", ratios["cpu"], ">=",
                    0.90 if target != "pipe" else None, load)
                add(figures, f"wall time, Wine {label}, {target}", ratios["wall"], ">=", None,
                    load)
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


def add(figures, name, value, relation, bound, load=""):
    """A figure for the report: relation ">=", "<=" or "within" (bound a pair) the bound;
    a bound of None is information only. load: the load average while it was measured."""
    if bound is None:
        target, state = "", "(information)"
    elif relation == "within":
        target, state = f"{bound[0]:.2f}-{bound[1]:.2f}", bound[0] <= value <= bound[1]
    else:
        meets = value >= bound if relation == ">=" else value <= bound
        target, state = f"{relation} {bound:.2f}", meets
    if not isinstance(state, str):
        state = "PASS" if state else "MISS"
    figures.append((name, value, target, state, load))


def report(figures):
    print("\nTiltlog against its floor (instructions and time: floor / tool, the guarded "
          "floor's; the others: tool / floor):")
    print(f"  {'figure':<40} {'value':>7}   {'target':<10} {'':<13} load while measured")
    for name, value, target, state, load in figures:
        print(f"  {name:<40} {value:7.3f}   {target:<10} {state:<13} {load}")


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

    samples, wine_samples, starts, calls, runs = 5_000_000, 1_000_000, 101, 200_000, max(args.runs, 2)
    pauses = ((1, 1000), (10, 100))
    if args.quick:
        samples, starts, calls, runs, pauses = 20_000, 3, 2000, 2, ((1, 20), (10, 2))

    try:
        bench = Bench(args)
    except Failure as failure:
        print(f"run_bench: {failure}", file=sys.stderr)
        return 1
    figures = []  # (name, value, target, state, load), from add()
    try:
        print(f"Machine: {machine(bench)}")
        print("Byte identity:")
        check_identity(bench, bench.native, ("Tiltlog", "floor_guarded", "floor"), 20_000,
                       bench.env)
        check_c_library(bench, 20_000)
        print(f"Instructions a sample at interval 0, native, under callgrind "
              f"({bench.counted:,} samples less `0 0`):")
        for target in ("file", "null"):
            ratio = instructions(bench, bench.native, ("Tiltlog", "floor_guarded", "floor"),
                                 target)
            add(figures, f"instructions, native, {target}", ratio, ">=",
                0.90 if target == "file" else None)
        print(f"Processor time and wall time at interval 0, native, median of {runs}:")
        for target in ("file", "pipe", "null"):
            ratios, load = throughput(bench, bench.native, samples, runs, target)
            add(figures, f"processor time, native, {target}", ratios["cpu"], ">=",
                0.95 if target == "file" else 0.90, load)
            add(figures, f"wall time, native, {target}", ratios["wall"], ">=", None, load)
        print(f"Start-up to exit and peak memory, median of {starts}:")
        start_ratio, load, memory_ratio = start_up(bench, starts)
        add(figures, "start-up to exit, 'Tiltlog 0 0'", start_ratio, "<=", 1.2, load)
        add(figures, "peak resident memory (paired runs)", memory_ratio, "<=", 1.2)
        print(f"A call through the sysfs library, median of {runs}:")
        loads = [load_average()]
        sysfs_ratio = sysfs_call(bench, calls, runs)
        loads.append(load_average())
        add(figures, "a sysfs call", sysfs_ratio, "<=", 1.2, load_range(loads))
        print(f"Pause fidelity against a bare clock_nanosleep loop, median of {runs}:")
        for interval, count in pauses:
            ratio, load = pause_fidelity(bench, interval, count, runs)
            add(figures, f"pause of {interval} ms, wall time", ratio, "within", (0.95, 1.05),
                load)
        print(f"Microbenchmarks (simulated library), median of {runs}:")
        share = guard_share(bench, runs, args.quick)
        print(f"  the guard's share of a sample: {share:.1%}")
        print("Under Wine:")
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
