#!/usr/bin/python3
"""The matrix of K series against the pair runs it replaces, in one sitting.

    matrix-vs-pairs.py BUILD [--K 64] [--N 100000] [--sample P] [--default]

BUILD is a build folder (its dcca program and python/ module). K random
walks and noises of N values are written to files; then, timed in turn:

  matrix   dcca.matrix of the K series (all threads; --fast unless --default),
  analyze  dcca.analyze of each pair (all threads), and on one thread,
  program  the dcca program on each pair's files (all threads), as a user
           looping over pairs runs it: reading, profiles, four result files.

With --sample P only P pairs (spread over the matrix) are run for the
pair figures, and their time is scaled to all K (K - 1) / 2 pairs. Prints
each time and the matrix's share of a pair against each of them."""

import argparse
import os
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser(description="the matrix against its pair runs")
    ap.add_argument("build")
    ap.add_argument("--K", type=int, default=64)
    ap.add_argument("--N", type=int, default=100_000)
    ap.add_argument("--sample", type=int, default=0, help="pairs to run (0: all)")
    ap.add_argument("--default", action="store_true", help="the default evaluation")
    a = ap.parse_args()
    sys.path.insert(0, os.path.join(a.build, "python"))
    import numpy as np
    import dcca

    fast = not a.default
    rng = np.random.default_rng(1)
    X = [np.cumsum(rng.standard_normal(a.N)) if k % 2 else rng.standard_normal(a.N)
         for k in range(a.K)]
    pairs = [(i, j) for i in range(a.K) for j in range(i + 1, a.K)]
    P = len(pairs)
    chosen = pairs if not a.sample else pairs[:: max(1, P // a.sample)][: a.sample]
    scale_up = P / len(chosen)

    t = time.perf_counter()
    dcca.matrix(X, fast=fast)
    matrix = time.perf_counter() - t
    print("matrix: K = %d, N = %d, %d pairs, %s: %.2f s (%.2f ms a pair)"
          % (a.K, a.N, P, "fast" if fast else "default", matrix, 1e3 * matrix / P))

    def timed(run):
        t = time.perf_counter()
        for i, j in chosen:
            run(i, j)
        return (time.perf_counter() - t) * scale_up

    every = timed(lambda i, j: dcca.analyze(X[i], X[j], fast=fast))
    one = timed(lambda i, j: dcca.analyze(X[i], X[j], fast=fast, threads=1))
    exe = os.path.join(a.build, "dcca")
    with tempfile.TemporaryDirectory() as folder:
        files = []
        for k, x in enumerate(X):
            files.append(os.path.join(folder, "s%d" % k))
            with open(files[-1], "w") as f:
                f.write("".join("%.17g\n" % v for v in x))
        options = ["--fast"] if fast else []
        out = [os.path.join(folder, "t%d" % k) for k in range(4)]

        def program(i, j):
            answers = "\n".join([files[i], files[j]] + out) + "\n"
            subprocess.run([exe] + options, input=answers.encode(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for name in out:
                os.unlink(name)

        programs = timed(program)
    note = "" if scale_up == 1 else " (%d pairs run, scaled to %d)" % (len(chosen), P)
    for what, total in (("analyze, all threads", every), ("analyze, one thread", one),
                        ("program, all threads", programs)):
        print("%-22s %8.2f s%s; the matrix takes %.3f of it" % (what, total, note, matrix / total))


if __name__ == "__main__":
    main()
