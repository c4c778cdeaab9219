#!/usr/bin/env python3
"""Runs dcca and the independent oracle on a table of generated series and
checks that the four tables agree byte for byte.

Usage: oracle_check.py DCCA_EXECUTABLE
"""
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def series(kind, n, rng):
    if kind == "gauss":
        return [rng.gauss(0, 1) for _ in range(n)]
    if kind == "walk":
        s, out = 0.0, []
        for _ in range(n):
            s += rng.gauss(0, 1)
            out.append(s)
        return out
    if kind == "offset":  # large values with small changes: cancellation
        return [1e12 + rng.gauss(0, 1) for _ in range(n)]
    if kind == "tiny":
        return [rng.gauss(0, 1e-6) for _ in range(n)]
    if kind == "ints":
        return [float(rng.randint(-5, 5)) for _ in range(n)]
    if kind == "zeros":
        return [0.0] * n
    raise ValueError(kind)


CASES = [  # (N, first, second, seed)
    (16, "ints", "ints", 1),
    (20, "gauss", "gauss", 2),
    (50, "gauss", "walk", 3),
    (101, "walk", "walk", 4),
    (257, "offset", "gauss", 5),
    (300, "tiny", "offset", 6),
    (120, "gauss", "zeros", 7),
    (411, "gauss", "gauss", 8),
]


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = 0
    for N, k1, k2, seed in CASES:
        rng = random.Random(seed)
        with tempfile.TemporaryDirectory() as d:
            for name, kind in (("a", k1), ("b", k2)):
                with open(os.path.join(d, name), "w") as f:
                    f.write("".join(repr(v) + "\n" for v in series(kind, N, rng)))
            subprocess.run([exe], input=b"a b d1 d2 d3 d4\n", cwd=d, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run([sys.executable, os.path.join(HERE, "oracle.py"), "a", "b",
                            "o1", "o2", "o3", "o4"], cwd=d, check=True)
            for got, want in (("d1", "o1"), ("d2", "o2"), ("d3", "o3"), ("d4", "o4")):
                with open(os.path.join(d, got)) as g, open(os.path.join(d, want)) as w:
                    a, b = g.read(), w.read()
                ok = a == b and a != ""
                failures += not ok
                print("%s N=%d %s/%s %s: %s" % ("ok  " if ok else "FAIL", N, k1, k2, got,
                                                "%d lines" % a.count("\n") if ok else "differs"))
                if not ok:
                    print("  program:\n" + a[:400] + "  oracle:\n" + b[:400])
    print("%d passed, %d failed" % (len(CASES) * 4 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
