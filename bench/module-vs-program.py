#!/usr/bin/python3
"""The Python module's analyze() against the program on the same pair.

    bench/module-vs-program.py BUILD [N]

BUILD is a CMake build with the module (BUILD/python) and the program
(BUILD/dcca); with -DDCCA_BENCHMARKS=ON it also has dcca_phases, which
times the program's reading of the two files. For the default and the
fast evaluation, on one thread and on all, prints the best of REPEAT
(environment, default 3) wall times of a whole program run (dialogue,
reading, profiles, scales, result files) and of analyze() on the arrays
already in memory, and their ratio."""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    N = int(float(sys.argv[2])) if len(sys.argv) == 3 else 100_000
    repeat = int(os.environ.get("REPEAT", "3"))
    sys.path.insert(0, os.path.join(build, "python"))
    import dcca

    rng = np.random.default_rng(2026)
    x = np.cumsum(rng.standard_normal(N))
    y = 0.5 * x + np.cumsum(rng.standard_normal(N))
    cpus = dcca._core.available_cpus()
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x.txt"), os.path.join(d, "y.txt")
        for path, v in ((xf, x), (yf, y)):
            with open(path, "w") as f:
                f.write("".join("%.17g\n" % t for t in v))
        answers = "\n".join([xf, yf] + [os.path.join(d, n) for n in "abcd"]).encode() + b"\n"
        phases = os.path.join(build, "bench", "dcca_phases")
        # the reading of both files, timed by dcca_phases (best of three)
        reading = float("nan")
        if os.path.exists(phases):
            runs = [subprocess.run([phases, "--fast", xf, yf], check=True, capture_output=True,
                                   text=True).stdout for _ in range(3)]
            reading = min(float(out.split("reading")[1].split()[0]) for out in runs)
        print("N = %d, %d CPUs, best of %d" % (N, cpus, repeat))
        print("%-8s %7s %10s %10s %10s %7s" % ("", "threads", "program s", "reading s",
                                              "analyze s", "ratio"))
        for fast in (False, True):
            for threads in (1, cpus):
                opts = ["-t", str(threads)] + (["--fast"] if fast else [])
                prog = best(lambda: subprocess.run([os.path.join(build, "dcca")] + opts,
                                                   input=answers, check=True,
                                                   stdout=subprocess.DEVNULL), repeat)
                mod = best(lambda: dcca.analyze(x, y, fast=fast, threads=threads), repeat)
                print("%-8s %7d %10.3f %10.3f %10.3f %7.2f" % ("fast" if fast else "default",
                                                             threads, prog, reading, mod,
                                                             mod / prog))
    return 0


if __name__ == "__main__":
    sys.exit(main())
