#!/usr/bin/env python3
"""The fast evaluation at any scale against exact arithmetic.

    fast_scales_check.py [--orders K,K,...] DUMP

For every order (0 to 5 by default) and a few kinds of series, the scales
that the schedule leaves out: the order's smallest ones (n = K + 1 up to
4), those around N / 4, where order 1 leaves the lanes of its own path, and
those with fewer boxes than samples per box, down to a single box
(n = N - 1). Each figure from dcca_fast_dump --order K (the fast
evaluation, through the workspace as the program runs it, on one thread
and on five) must lie within 1e-13 of the exact figure (tests/
exact_oracle.py): relative for F_DFA, relative to F_DFA1 F_DFA2 for
F2_DCCA, absolute for rho and the spread; an exact 0 must come out +0.
Prints the worst error per figure and order.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_oracle as eo  # noqa: E402
import fast_cases as fc  # noqa: E402
import fast_judge as fj  # noqa: E402

LIMIT = 1e-13


def cubic(N, size):
    return [size * (2.0 * i / N - 1.0) ** 3 for i in range(N)]


# (name, N, seed, maker(rng, N) -> (x, y))
CASES = [
    ("noise / noise", 240, 1, lambda r, N: (fc.noise(r, N), fc.noise(r, N))),
    ("walk / correlated walk", 301, 2,
     lambda r, N: (lambda x: (x, fc.correlated(r, x)))(fc.walk(r, N))),
    ("walk of walk of walk / noise", 260, 3,
     lambda r, N: (fc.running_sum(fc.running_sum(fc.walk(r, N))), fc.noise(r, N))),
    ("walk + cubic trend / walk", 257, 4,
     lambda r, N: ([a + b for a, b in zip(fc.walk(r, N), cubic(N, 1e5))], fc.walk(r, N))),
    ("1e12 + noise / 1e-6 walk", 233, 5,
     lambda r, N: ([1e12 + v for v in fc.noise(r, N)], fc.walk(r, N, 1e-6))),
    ("step: ones, then zeros / noise", 250, 6,
     lambda r, N: ([1.0] * (N // 2) + [0.0] * (N - N // 2), fc.noise(r, N))),
    ("zeros, then noise / levels", 244, 7,
     lambda r, N: ([0.0] * 120 + fc.noise(r, N - 120),
                   [(3.0, -1.5, 7.25)[(i // 40) % 3] for i in range(N)])),
    ("constant 0.1 / noise", 200, 8, lambda r, N: ([0.1] * N, fc.noise(r, N))),
]


def scales_of(N, order):
    wanted = {1, 2, 3, 4, order + 1, order + 2, N // 4 - 1, N // 4, N // 4 + 1, N // 2,
              N - 40, N - 7, N - 2, N - 1}
    return sorted(n for n in wanted if order + 1 <= n <= N - 1)


def dump_rows(dump, xf, yf, order, scales, threads):
    cmd = [dump, "--order", str(order), "--threads", str(threads), xf, yf] + \
        [str(n) for n in scales]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.decode()
    return [line.split() for line in out.splitlines() if line.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", default="0,1,2,3,4,5")
    ap.add_argument("dump")
    args = ap.parse_args()
    orders = [int(k) for k in args.orders.split(",")]
    failures = 0
    worst = {}
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
        for name, N, seed, maker in CASES:
            x, y = maker(random.Random(seed), N)
            fc.write_series(xf, x)
            fc.write_series(yf, y)
            ex = eo.ExactProfiles(eo.build_profile(x), eo.build_profile(y))
            for order in orders:
                scales = scales_of(N, order)
                exacts = [ex.scale(n, order) for n in scales]
                for threads in (1, 5):
                    rows = dump_rows(args.dump, xf, yf, order, scales, threads)
                    if [int(r[0]) for r in rows] != scales:
                        print("FAIL %s order %d: scales %s" % (name, order, [r[0] for r in rows]))
                        failures += 1
                        continue
                    for row, exact in zip(rows, exacts):
                        for q, tok in zip(eo.FIGURES, row[1:]):
                            err, ok, why = fj.judge(q, float(tok), exact)
                            w = worst.setdefault(order, {})
                            if math.isfinite(err) and err > w.get(q, (-1,))[0]:
                                w[q] = (err, name, int(row[0]))
                            if not ok:
                                failures += 1
                                print("FAIL %s order %d n=%s threads %d %s: %s exact %s %s"
                                      % (name, order, row[0], threads, q, tok,
                                         eo.show(exact[q], 20), why))
            print("done  %s N=%d" % (name, N))
    print("\nworst error per figure and order (limit %g)" % LIMIT)
    for order in sorted(worst):
        print("  order %d:" % order)
        for q in eo.FIGURES:
            if q in worst[order]:
                err, name, n = worst[order][q]
                print("    %-11s %.2e = %.4f of the limit  (%s, n=%d)"
                      % (q, err, err / LIMIT, name, n))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
