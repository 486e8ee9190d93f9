"""Per-call cost of pelk's Python bindings beside the bare PROJ calls they
make, each ratio printed beside its target ("misses" where it is over); then
the resident size around creating and dropping many CRSs and transformers.

The machine may be shared, and load from elsewhere only ever adds time, so
each figure is the fastest of many short timings: each round runs
bench_transform for the bare PROJ figures and then times every Python
statement, a few repeats of each, and every figure is the minimum over all
rounds and repeats. Interleaved so, both sides of a ratio have the same
chances of a quiet moment, and the ratio of the two minima keeps still from
run to run where a median moves with the load. Prints figures only: nothing
here passes or fails.

    python bench/bench_python.py BENCH_TRANSFORM [--rounds N] [--repeats N] [--objects N]
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time
import timeit

import numpy as np

from pelk.backend import proj

_UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# The bare PROJ figures: benchmark name in bench_transform, label.
BARE = {
    "BM_ProjTransOnePoint": "C++ proj_trans, same point",
    "BM_ProjCreateCrs": "C++ bare PROJ calls of a CRS",
    "BM_ProjCreateTransformer": "C++ bare PROJ calls of a transformer (2 CRSs + operation)",
}

# Python statements: key, statement, label.
STATEMENTS = [
    ("floor", "abs(1.0)", "Python abs(1.0)  [interpreter floor]"),
    ("transform", "t.transform(a)", "Python Transformer.transform(a)"),
    ("transform_inverse", "t.transform_inverse(b)", "Python Transformer.transform_inverse(b)"),
    ("call", "t(a)", "Python Transformer(a), __call__"),
    ("eastnorth", "proj.eastnorthmeters_at_latlon_to_epsg3857(a)",
     "Python eastnorthmeters_at_latlon_to_epsg3857(a)"),
    ("geopose", "proj.geopose_to_epsg3857(a, 30.0)", "Python geopose_to_epsg3857(a, 30.0)"),
    ("crs", 'proj.CRS("epsg:4326")', 'Python CRS("epsg:4326")'),
    ("transformer", 'proj.Transformer("epsg:4326", "epsg:3857")',
     'Python Transformer("epsg:4326", "epsg:3857")'),
]

# Ratio label, numerator, denominator, target.
TARGETS = [
    ("transform / proj_trans", "transform", "BM_ProjTransOnePoint", 2.0),
    ("transform_inverse / proj_trans", "transform_inverse", "BM_ProjTransOnePoint", 2.0),
    ("__call__ / proj_trans", "call", "BM_ProjTransOnePoint", 2.0),
    ("eastnorthmeters_at_latlon_to_epsg3857 / proj_trans", "eastnorth", "BM_ProjTransOnePoint",
     8.0),
    ("geopose_to_epsg3857 / proj_trans", "geopose", "BM_ProjTransOnePoint", 8.0),
    ("CRS / its bare PROJ calls", "crs", "BM_ProjCreateCrs", 1.75),
    ("Transformer / its bare PROJ calls", "transformer", "BM_ProjCreateTransformer", 1.1),
]


def bare_times(binary, min_time, repeats):
    """One run of bench_transform's bare PROJ benchmarks: ns per call, the
    fastest of `repeats` repetitions."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "bench.json")
        run = subprocess.run(
            [binary, "--benchmark_filter=^(%s)$" % "|".join(BARE),
             f"--benchmark_min_time={min_time}", f"--benchmark_repetitions={repeats}",
             "--benchmark_enable_random_interleaving=true", f"--benchmark_out={out}",
             "--benchmark_out_format=json"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise SystemExit(f"bench_transform failed ({run.returncode}):\n{run.stderr}")
        with open(out) as f:
            report = json.load(f)
    times = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "iteration" and not run.get("error_occurred"):
            ns = run["real_time"] * _UNIT_NS[run["time_unit"]]
            times[run["run_name"]] = min(ns, times.get(run["run_name"], ns))
    missing = set(BARE) - set(times)
    if missing:
        raise SystemExit(f"bench_transform gave no figure for {', '.join(sorted(missing))}")
    return times


def calibrated(statement, namespace, seconds):
    """A timer for `statement` and a loop count that fills about `seconds`."""
    timer = timeit.Timer(statement, globals=namespace)
    number = 1
    while timer.timeit(number) < seconds / 10:
        number *= 4
    return timer, max(1, int(number * seconds / max(timer.timeit(number), 1e-9)))


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def churn(make, count, seconds):
    """Creates and drops up to `count` objects, stopping at the deadline.
    Returns (objects made, seconds taken, RSS in KiB at each quarter)."""
    marks = []
    start = time.perf_counter()
    deadline = start + seconds
    done = 0
    quarter = max(1, count // 4)
    while done < count:
        step = min(1000, count - done)
        for _ in range(step):
            make()
        done += step
        if done % quarter < step:
            marks.append(rss_kib())
        if time.perf_counter() > deadline:
            break
    return done, time.perf_counter() - start, marks


def verdict(value, target):
    return "meets" if value <= target else "misses"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench_transform", help="the bench_transform executable")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--repeats", type=int, default=3,
                        help="timings of each figure in each round")
    parser.add_argument("--seconds", type=float, default=0.02,
                        help="time of each timing of a Python statement")
    parser.add_argument("--cpp-seconds", type=float, default=0.05,
                        help="minimum time of each repetition of a bare PROJ benchmark")
    parser.add_argument("--objects", type=int, default=100_000)
    parser.add_argument("--churn-seconds", type=float, default=90.0,
                        help="time limit of each creation loop of the memory check")
    args = parser.parse_args()

    transformer = proj.Transformer("epsg:4326", "epsg:3857")
    point = np.array([48.8566, 2.3522])
    namespace = {"t": transformer, "a": point, "b": transformer.transform(point), "proj": proj}
    timers = {key: calibrated(stmt, namespace, args.seconds) for key, stmt, _ in STATEMENTS}

    samples = {key: [] for key in list(BARE) + [key for key, _, _ in STATEMENTS]}
    for _ in range(args.rounds):
        for name, ns in bare_times(args.bench_transform, args.cpp_seconds, args.repeats).items():
            samples[name].append(ns)
        for key, (timer, number) in timers.items():
            samples[key].append(min(timer.repeat(args.repeats, number)) / number * 1e9)
    fastest = {key: min(values) for key, values in samples.items()}
    median = {key: statistics.median(values) for key, values in samples.items()}

    print(f"Machine: {os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), "
          f"load average {', '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"Per call: fastest of {args.rounds} interleaved rounds x {args.repeats} repeats "
          f"(the rounds' median beside it shows the load)")
    rows = list(BARE.items()) + [(key, label) for key, _, label in STATEMENTS]
    for name, label in rows:
        print(f"  {label:<62} {fastest[name]:>10.1f} ns   (median {median[name]:.1f})")

    print("Ratios to the bare PROJ calls of the same run: fastest over fastest")
    for label, numerator, denominator, target in TARGETS:
        value = fastest[numerator] / fastest[denominator]
        print(f"  {label:<52} {value:>7.2f} x   target <= {target:<5} {verdict(value, target)}")
    floor = fastest["transform"] / fastest["floor"]
    print(f"  {'transform / abs(1.0)':<52} {floor:>7.2f} x")
    overhead = fastest["transform"] - fastest["BM_ProjTransOnePoint"]
    print(f"  {'transform - proj_trans (binding overhead)':<52} {overhead:>7.1f} ns")

    print("Memory: VmRSS around creating and dropping objects one at a time")
    # Warm PROJ's caches and the allocator first, so that growth means a leak.
    for _ in range(1000):
        proj.CRS("epsg:4326")
        proj.Transformer("epsg:4326", "epsg:3857")
    cases = [("CRS", lambda: proj.CRS("epsg:4326")),
             ("Transformer", lambda: proj.Transformer("epsg:4326", "epsg:3857"))]
    for name, make in cases:
        before = rss_kib()
        count, seconds, marks = churn(make, args.objects, args.churn_seconds)
        after = rss_kib()
        delta = after - before
        if delta >= 1024:
            result = "misses"
        elif count < args.objects:
            result = f"flat, but over {count} objects only (deadline)"
        else:
            result = "meets"
        print(f"  {name}: {count} made and dropped in {seconds:.1f} s "
              f"({seconds / count * 1e6:.1f} us each)")
        print(f"    VmRSS before {before} KiB, after {after} KiB, change {delta:+d} KiB "
              f"({delta * 1024 / count:+.2f} bytes per object)   target flat (< 1 MiB)   "
              f"{result}")
        print(f"    VmRSS at each quarter: {', '.join(str(m) for m in marks)} KiB")


if __name__ == "__main__":
    main()
