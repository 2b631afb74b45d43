#!/usr/bin/env python3
"""Measures Tiltlog against small C programs of our own and prints the ratios.

Every program runs against the simulated Sensor.dll in its default mode, started through
`measure` (bench/measure.c), which reports its wall time and peak resident memory. The
tool and its reference take turns, run after run, and each figure is the median of the
runs. The microbenchmarks (tiltlog_bench) give the guard's share of a sample.

The figures are informational: the script exits 0 whether they meet their targets or not,
and 1 only when something fails to run or the reference writes other lines than the tool.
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
sys.path.insert(0, os.path.join(REPO, "scripts"))
from wine_session import WineSession, find_loader  # noqa: E402


class Failure(Exception):
    pass


class Bench:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.build = build
        self.tool = os.path.join(build, "app", "Tiltlog")
        self.reference = os.path.join(build, "bench", "reference_loop")
        self.measure_program = os.path.join(build, "bench", "measure")
        self.microbenchmarks = os.path.join(build, "bench", "tiltlog_bench")
        self.sim = os.path.join(build, "sim")
        for path in (self.tool, self.reference, self.measure_program, self.microbenchmarks,
                     os.path.join(self.sim, "Sensor.dll")):
            if not os.path.exists(path):
                raise Failure(f"{path} is missing: build the bench preset first")
        self.env = dict(os.environ, LD_LIBRARY_PATH=self.sim)
        for name in ("SENSOR_SIM_SCRIPT", "SENSOR_SIM_LOG"):
            self.env.pop(name, None)  # the simulated sensor's default mode
        scratch = args.scratch or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
        self.scratch = tempfile.mkdtemp(prefix="tiltlog-bench-", dir=scratch)

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def output(self, name):
        return os.path.join(self.scratch, name + ".out")

    def measure(self, name, argv, env=None):
        """Runs argv with its output into a file; returns (wall seconds, peak KiB)."""
        with open(self.output(name), "wb") as out:
            done = subprocess.run([self.measure_program] + argv, stdout=out,
                                  stderr=subprocess.PIPE, env=env or self.env, timeout=600)
        lines = done.stderr.decode(errors="replace").splitlines()
        report = lines[-1] if lines and lines[-1].startswith("measure: ") else None
        if done.returncode != 0 or report is None:
            raise Failure(f"measure {' '.join(argv)} failed:\n" + "\n".join(lines))
        fields = dict(field.split("=") for field in report.split()[1:])
        if fields["status"] != "0":
            raise Failure(f"{' '.join(argv)} ended with status {fields['status']}:\n"
                          + "\n".join(lines[:-1]))
        return int(fields["wall_ns"]) / 1e9, int(fields["maxrss_kib"])

    def alternate(self, contenders, runs):
        """Runs each contender in turn, `runs` rounds; returns the medians of each."""
        walls = {name: [] for name in contenders}
        peaks = {name: [] for name in contenders}
        for _ in range(runs):
            for name, argv in contenders.items():
                wall, peak = self.measure(name, argv)
                walls[name].append(wall)
                peaks[name].append(peak)
        return ({name: statistics.median(values) for name, values in walls.items()},
                {name: statistics.median(values) for name, values in peaks.items()})

    def same_lines(self, first, second):
        with open(self.output(first), "rb") as a, open(self.output(second), "rb") as b:
            if a.read() != b.read():
                raise Failure(f"{first} and {second} wrote different lines: "
                              "the reference no longer does what the tool does")


def tool_and_reference(bench, interval, samples):
    return {"tool": [bench.tool, str(interval), str(samples)],
            "reference": [bench.reference, str(interval), str(samples)]}


def throughput(bench, samples, runs):
    walls, _ = bench.alternate(tool_and_reference(bench, 0, samples), runs)
    bench.same_lines("tool", "reference")
    for name in ("tool", "reference"):
        print(f"  {name:<9} {samples:,} samples in {walls[name] * 1e3:8.2f} ms "
              f"({samples / walls[name] / 1e6:.1f} million a second)")
    return walls["reference"] / walls["tool"], samples / walls["reference"]


def pause_fidelity(bench, samples, runs):
    walls, _ = bench.alternate(tool_and_reference(bench, 1, samples), runs)
    expected = samples * 1e-3
    overshoot = {name: (wall - expected) / samples for name, wall in walls.items()}
    for name in ("tool", "reference"):
        print(f"  {name:<9} {samples:,} pauses of 1 ms in {walls[name]:.4f} s: "
              f"{overshoot[name] * 1e6:.1f} us over per sample")
    if overshoot["reference"] <= 0:
        raise Failure("the reference's pauses took no longer than asked: cannot compare")
    return overshoot["tool"] / overshoot["reference"]


def start_up(bench, runs):
    contenders = tool_and_reference(bench, 0, 1)
    contenders["empty"] = ["/bin/true"]  # the floor: a process that does nothing
    walls, peaks = bench.alternate(contenders, runs)
    for name in contenders:
        print(f"  {name:<9} start to exit {walls[name] * 1e3:.3f} ms, "
              f"peak resident {peaks[name]:.0f} KiB")
    return walls["tool"] / walls["reference"], peaks["tool"] / peaks["reference"]


def guard_share(bench, repetitions, quick):
    argv = [bench.microbenchmarks, "--benchmark_format=json",
            f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    if quick:
        argv.append("--benchmark_min_time=0.001")
    done = subprocess.run(argv, capture_output=True, env=bench.env, timeout=600)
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


def under_wine(bench, samples, runs, reference_rate):
    wine = find_loader()
    windows = os.path.abspath(bench.args.windows_build)
    exe = os.path.join(windows, "app", "Tiltlog.exe")
    dll = os.path.join(windows, "sim", "Sensor.dll")
    missing = [what for what, there in (("wine", wine), (exe, os.path.exists(exe)),
                                        (dll, os.path.exists(dll))) if not there]
    if missing:
        print(f"  skipped: no {', no '.join(missing)}")
        return
    stage = os.path.join(bench.scratch, "windows")
    os.makedirs(stage, exist_ok=True)
    for path in (exe, dll):
        shutil.copy2(path, stage)
    session = WineSession(os.path.join(bench.build, "wineprefix"), wine)
    env = session.environment(bench.env)
    staged = os.path.join(stage, "Tiltlog.exe")
    session.start()  # one server for all the runs, so that no run pays for starting one
    try:
        walls = {"start-up": [], "run": []}
        for _ in range(runs):
            for figure, samples_run in (("start-up", 1), ("run", samples)):
                argv = session.command(staged, ["0", str(samples_run)])
                walls[figure].append(bench.measure("wine", argv, env)[0])
    finally:
        session.stop()
    start = statistics.median(walls["start-up"])
    run = statistics.median(walls["run"])
    rate = (samples - 1) / max(run - start, 1e-9)
    print(f"  Tiltlog.exe {samples:,} samples in {run:.3f} s, of which start-up {start:.3f} s: "
          f"{rate:,.0f} a second, {rate / reference_rate:.3g} x the native C reference "
          "(information only)")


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


def verdict(name, ratio, target, meets):
    state = "PASS" if meets else "MISS"
    print(f"  {name:<42} {ratio:6.3f}   target {target:<7} {state}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "bench"),
                        help="the bench preset's build folder")
    parser.add_argument("--windows-build", default=os.path.join(REPO, "build", "windows"),
                        help="the Windows build, run under Wine when it is there")
    parser.add_argument("--scratch", help="folder for the output files (default /dev/shm)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each program per figure")
    parser.add_argument("--quick", action="store_true",
                        help="tiny counts: checks that everything builds and runs")
    args = parser.parse_args()

    samples, pauses, starts, runs = 1_000_000, 2000, 31, max(args.runs, 2)
    if args.quick:
        samples, pauses, starts, runs = 2000, 20, 3, 2

    try:
        bench = Bench(args)
    except Failure as failure:
        print(f"run_bench: {failure}", file=sys.stderr)
        return 1
    try:
        print(f"Machine: {machine(bench)}")
        print(f"Throughput at interval 0 into a file, median of {runs}:")
        throughput_ratio, reference_rate = throughput(bench, samples, runs)
        print(f"Microbenchmarks, median of {runs}:")
        share = guard_share(bench, runs, args.quick)
        print(f"  the guard's share of a sample: {share:.1%}")
        print(f"Pause fidelity, median of {runs}:")
        pause_ratio = pause_fidelity(bench, pauses, runs)
        print(f"Start-up and peak memory of 'Tiltlog 0 1' (empty: /bin/true), median of {starts}:")
        start_ratio, memory_ratio = start_up(bench, starts)
        print(f"Under Wine, throughput, median of {runs}:")
        if args.quick:
            print("  skipped: quick run")
        else:
            under_wine(bench, samples, runs, reference_rate)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"run_bench: {failure}", file=sys.stderr)
        return 1
    finally:
        bench.close()

    print("Tiltlog against the C references:")
    verdict("throughput (reference time / tool time)", throughput_ratio, ">= 0.90",
            throughput_ratio >= 0.9)
    verdict("pause overshoot (tool / reference)", pause_ratio, "<= 1.05", pause_ratio <= 1.05)
    verdict("start-up to exit (tool / reference)", start_ratio, "<= 1.20", start_ratio <= 1.2)
    verdict("peak resident memory (tool / reference)", memory_ratio, "<= 1.20",
            memory_ratio <= 1.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
