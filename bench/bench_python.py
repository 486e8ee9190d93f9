"""Per-call cost of pelk's Python bindings beside the bare PROJ calls they
make (read from bench_transform's JSON output) and beside the interpreter's
cheapest call; then the resident size around creating and dropping many CRSs
and transformers. Prints figures only: nothing here passes or fails.

    python bench/bench_python.py BENCH_JSON [--objects N] [--seconds S]
"""

import argparse
import json
import time
import timeit

import numpy as np

from pelk.backend import proj

_UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def cpp_times(path):
    """Best real time per call (ns) of each benchmark over its repetitions."""
    with open(path) as f:
        report = json.load(f)
    best = {}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        ns = run["real_time"] * _UNIT_NS[run["time_unit"]]
        name = run["run_name"]
        best[name] = min(ns, best.get(name, ns))
    return best


def python_ns(stmt, namespace, repeat=7, seconds=0.2):
    """Best of `repeat` timeit runs, each of as many loops as fill `seconds`."""
    timer = timeit.Timer(stmt, globals=namespace)
    number = 1
    while timer.timeit(number) < seconds / 4:
        number *= 4
    number = max(1, int(number * seconds / max(timer.timeit(number), 1e-9)))
    return min(timer.repeat(repeat, number)) / number * 1e9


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


def line(label, value, unit, note=""):
    print(f"  {label:<46} {value:>12.1f} {unit:<3} {note}")


def ratio(label, numerator, denominator, note=""):
    print(f"  {label:<46} {numerator / denominator:>12.2f} x   {note}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench_json")
    parser.add_argument("--objects", type=int, default=100_000)
    parser.add_argument("--seconds", type=float, default=90.0,
                        help="time limit of each creation loop of the memory check")
    args = parser.parse_args()
    cpp = cpp_times(args.bench_json)

    transformer = proj.Transformer("epsg:4326", "epsg:3857")
    point = np.array([48.8566, 2.3522])
    namespace = {"t": transformer, "a": point, "proj": proj}

    floor = python_ns("abs(1.0)", namespace)
    transform = python_ns("t.transform(a)", namespace)
    call = python_ns("t(a)", namespace)
    geopose = python_ns("proj.geopose_to_epsg3857(a, 30.0)", namespace)
    crs = python_ns('proj.CRS("epsg:4326")', namespace)
    made = python_ns('proj.Transformer("epsg:4326", "epsg:3857")', namespace, repeat=5)

    bare_trans = cpp["BM_ProjTransOnePoint"]
    print("Per call, best of several repeats (Python: timeit; C++: bench_transform)")
    line("Python abs(1.0)  [floor]", floor, "ns")
    line("C++ proj_trans, same point  [limit]", bare_trans, "ns")
    line("C++ proj_trans, 1024 points", cpp["BM_ProjTrans"], "ns")
    line("C++ Transformer::transform", cpp["BM_TransformerTransform"], "ns")
    line("Python Transformer.transform(a)", transform, "ns")
    line("Python Transformer(a)", call, "ns")
    line("Python proj.geopose_to_epsg3857(a, 30.0)", geopose, "ns")
    line("C++ bare PROJ calls of a CRS", cpp["BM_ProjCreateCrs"], "ns")
    line("C++ CRS", cpp["BM_CrsCreate"], "ns")
    line('Python CRS("epsg:4326")', crs, "ns")
    line("C++ proj_create_crs_to_crs_from_pj", cpp["BM_ProjCreateCrsToCrs"], "ns")
    line("C++ bare PROJ calls of a transformer", cpp["BM_ProjCreateTransformer"], "ns",
         "(2 CRSs + the operation)")
    line("C++ Transformer", cpp["BM_TransformerCreate"], "ns")
    line('Python Transformer("epsg:4326", "epsg:3857")', made, "ns")

    print("Ratios")
    ratio("transform / proj_trans", transform, bare_trans, "(target <= 3)")
    ratio("transform / abs(1.0)", transform, floor)
    line("transform - proj_trans", transform - bare_trans, "ns", "(binding overhead)")
    ratio("transform / C++ Transformer::transform", transform, cpp["BM_TransformerTransform"])
    ratio("geopose_to_epsg3857 / transform", geopose, transform)
    ratio("CRS / bare PROJ calls", crs, cpp["BM_ProjCreateCrs"])
    ratio("Transformer / bare PROJ calls", made, cpp["BM_ProjCreateTransformer"])
    ratio("Transformer / proj_create_crs_to_crs_from_pj", made, cpp["BM_ProjCreateCrsToCrs"])

    print("Memory: VmRSS around creating and dropping objects one at a time")
    # Warm PROJ's caches and the allocator first, so that growth means a leak.
    for _ in range(1000):
        proj.CRS("epsg:4326")
        proj.Transformer("epsg:4326", "epsg:3857")
    cases = [("CRS", lambda: proj.CRS("epsg:4326")),
             ("Transformer", lambda: proj.Transformer("epsg:4326", "epsg:3857"))]
    for name, make in cases:
        before = rss_kib()
        count, seconds, marks = churn(make, args.objects, args.seconds)
        after = rss_kib()
        delta = after - before
        verdict = "flat" if delta < 1024 else "GROWS"
        print(f"  {name}: {count} made and dropped in {seconds:.1f} s "
              f"({seconds / count * 1e6:.1f} us each)")
        print(f"    VmRSS before {before} KiB, after {after} KiB, change {delta:+d} KiB "
              f"({delta * 1024 / count:+.2f} bytes per object): {verdict}")
        print(f"    VmRSS at each quarter: {', '.join(str(m) for m in marks)} KiB")


if __name__ == "__main__":
    main()
