#!/usr/bin/env python3
"""Detrending of order K against exact arithmetic (exact_oracle.py).

For every order asked, dcca_fast_dump --order K gives all digits of every
figure, and each must be the exact value of the formulas up to
    F_DFA1, F_DFA2:    |value - exact| <= LIMIT exact
    F2_DCCA:           |value - exact| <= LIMIT F_DFA1 F_DFA2
    rho, rho_spread:   |value - exact| <= LIMIT
with LIMIT 1e-12 for the default evaluation (box by box, poly_box.h) and
1e-13 for the fast one. Where the exact value is 0/0 (a profile that is
exactly a straight line, such as that of zeros or of a constant) F must be
exactly +0 and rho and the spread NaN. Figures of a profile with a value
that is not finite have no exact value: the default evaluation must give
NaN for them, the fast one the default's spelling.

Order 1 of the default evaluation is the historical arithmetic of box.h,
which is not held to these limits; the default check takes the other
orders only.

Usage: order_check.py --check NAME [--orders K,K,...] DUMP_EXE
  DUMP_EXE is dcca_fast_dump. NAME is one of
    oracle    the oracle at orders 0 to 5 against a per-box least-squares
              fit in Fractions (Gram-Schmidt on the absolute index), box by
              box, on small series
    boxes     every box's residual sums (dcca_fast_dump --boxes) at a few
              scales of the smaller cases against the exact ones, to 1e-13
              (relative; sxy relative to sqrt(sxx syy)), orders 0, 2, 3, 4, 5
    default   the default evaluation (--default), orders 0, 2, 3, 5
    fast      the fast evaluation, orders 0, 1, 2, 3, 5
    threads   the default evaluation's bytes with 1, 2, 5 and 16 threads
              and box after box (--per-box), orders 0, 2, 5
--orders restricts the orders of a check. Exit status 0 when every check
holds, 1 on a failure.
"""
import argparse
import decimal
import math
import os
import random
import subprocess
import sys
import tempfile
import time
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_oracle as eo  # noqa: E402
import fast_cases as fc  # noqa: E402
import fast_judge as fj  # noqa: E402

FIGURES = eo.FIGURES
CTX = decimal.Context(prec=60, Emin=-999999, Emax=999999)
LIMITS = {"default": 1e-12, "fast": 1e-13}
ORDERS = {"default": (0, 2, 3, 5), "fast": (0, 1, 2, 3, 5), "threads": (0, 2, 5),
          "oracle": (0, 1, 2, 3, 4, 5), "boxes": (0, 2, 3, 4, 5)}


# ---------------------------------------------------------------- series

def cubic_trend(N, size):
    return [size * (2.0 * i / N - 1.0) ** 3 for i in range(N)]


def walk_and_cubic(rng, N):
    return [a + b for a, b in zip(fc.walk(rng, N), cubic_trend(N, 3.0 * math.sqrt(N)))]


# (name, N, seed, maker(rng, N) -> (x, y), scales or None for the schedule,
#  highest order that the case takes)
CASES = [
    ("noise / noise", 800, 101, lambda r, N: (fc.noise(r, N), fc.noise(r, N)), None, 5),
    ("walk / correlated walk", 1000, 102,
     lambda r, N: (lambda x: (x, fc.correlated(r, x)))(fc.walk(r, N)), None, 5),
    ("walk + cubic trend / noise + cubic trend", 1500, 103,
     lambda r, N: (walk_and_cubic(r, N),
                   [a + b for a, b in zip(fc.noise(r, N), cubic_trend(N, 5.0))]), None, 5),
    ("1e6 + noise / walk", 600, 104,
     lambda r, N: ([1e6 + v for v in fc.noise(r, N)], fc.walk(r, N)), None, 5),
    ("1e12 + walk / 1e12 noise", 800, 105,
     lambda r, N: ([1e12 + v for v in fc.walk(r, N)], fc.noise(r, N, 1e12)), None, 5),
    ("walk of walk of walk / its negative plus noise", 1200, 106,
     lambda r, N: (lambda x: (x, [-v + r.gauss(0, 1) for v in x]))(
         fc.running_sum(fc.running_sum(fc.walk(r, N)))), None, 5),
    # the first boxes of a series of zeros in exact arithmetic are straight
    # lines, and of exactly 0 residuals for every order but 0
    ("zeros / walk with zeros", 300, 107,
     lambda r, N: ([0.0] * N, [0.0] * 100 + fc.walk(r, N - 100)), None, 5),
]
# The fast evaluation's cases (fast_cases.py), the larger ones at a few
# scales. Its hand case has a profile of degree 2 (X[k] = k^2 - 16k): 0/0
# for orders 2 and above, where an evaluation in floating point gives
# residuals of the size of its roundings, so the case is taken for orders 0
# and 1 only.
for name, N, seed, maker, scales in fc.CASES:
    if N > 100000:
        continue
    if N > 5000 and scales is None:
        scales = [4, 33, 300, 2000]
    elif N > 5000:
        scales = scales[:2]
    CASES.append(("fc: " + name, N, seed, maker, scales, 1 if name.startswith("hand") else 5))


def make_case(case):
    x, y = case[3](random.Random(case[2]), case[1])
    assert len(x) == case[1] and len(y) == case[1]
    return x, y


def label(case):
    return "%s N=%d" % (case[0], case[1])


def case_scales(case, order):
    if case[4] is None:
        return eo.schedule(case[1], order)
    return [n for n in case[4] if n >= order + 1]


# ---------------------------------------------------------------- running

def run_dump(dump, xf, yf, order, scales, evaluation, threads=None):
    cmd = [dump, "--order", str(order)] + \
        (["--default"] if evaluation == "default" else []) + \
        (["--per-box"] if evaluation == "per-box" else []) + \
        (["--boxes"] if evaluation == "boxes" else []) + \
        (["--threads", str(threads)] if threads else []) + [xf, yf] + [str(n) for n in scales]
    t = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p.stdout, time.perf_counter() - t


class Tally:
    def __init__(self, limit):
        self.limit = limit
        self.failures = 0
        self.worst = {}  # order -> {q: (err, case, n)}

    def fail(self, text):
        self.failures += 1
        print("FAIL " + text)

    def note(self, order, q, err, case, n):
        w = self.worst.setdefault(order, {})
        if math.isfinite(err) and (q not in w or err > w[q][0]):
            w[q] = (err, case, n)

    def summary(self, title):
        print("\nworst error per figure and order (%s; F: relative, F2_DCCA: over "
              "F_DFA1 F_DFA2, rho and spread: absolute; limit %g)" % (title, self.limit))
        for order, w in sorted(self.worst.items()):
            print("  order %d:" % order)
            for q in FIGURES:
                if q in w:
                    err, case, n = w[q]
                    print("    %-11s %.2e = %.4f of the limit  (%s, n=%d)"
                          % (q, err, err / self.limit, case, n))


def compare(tally, order, case, rows, exacts, default_rows, evaluation):
    name = label(case)
    if [n for n, _ in rows] != [r["n"] for r in exacts]:
        tally.fail("%s order %d: scales %s, expected %s"
                   % (name, order, [n for n, _ in rows][:8], [r["n"] for r in exacts][:8]))
        return
    for i, ((n, tokens), exact) in enumerate(zip(rows, exacts)):
        for k, (q, tok) in enumerate(zip(FIGURES, tokens)):
            value = float(tok)
            if exact[q] is None:
                # a profile that is not finite: NaN from the default, the
                # default's spelling from the fast evaluation
                want = "nan" if default_rows is None else default_rows[i][1][k]
                if tok != want:
                    tally.fail("%s order %d n=%d %s: %s, expected %s"
                               % (name, order, n, q, tok, want))
                continue
            err, _, why = fj.judge(q, value, exact)
            tally.note(order, q, err, name, n)
            if not err <= tally.limit:
                tally.fail("%s order %d n=%d %s: %s=%.17g exact=%s error=%.3g%s" % (
                    name, order, n, q, evaluation, value, eo.show(exact[q], 20), err,
                    " (%s)" % why if why else ""))


def run_against_oracle(dump, orders, evaluation):
    tally = Tally(LIMITS[evaluation])
    t_oracle = t_dump = 0.0
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
        for case in CASES:
            x, y = make_case(case)
            fc.write_series(xf, x)
            fc.write_series(yf, y)
            ex = eo.ExactProfiles(eo.build_profile(x), eo.build_profile(y))
            finite = all(map(math.isfinite, x + y))
            for order in orders:
                if order > case[5]:
                    continue
                scales = case_scales(case, order)
                text, dt = run_dump(dump, xf, yf, order, scales, evaluation)
                t_dump += dt
                default_rows = None
                if evaluation == "fast" and not finite:
                    text_d, _ = run_dump(dump, xf, yf, order, scales, "default")
                    default_rows = fj.parse_dump(text_d)
                t = time.perf_counter()
                exacts = [ex.scale(n, order) for n in scales]
                dt_oracle = time.perf_counter() - t
                t_oracle += dt_oracle
                before = tally.failures
                compare(tally, order, case, fj.parse_dump(text), exacts, default_rows,
                        evaluation)
                print("%s %-56s order %d %3d scales  oracle %5.2f s  dump %5.2f s"
                      % ("ok  " if tally.failures == before else "FAIL", label(case), order,
                         len(scales), dt_oracle, dt))
    tally.summary("%s evaluation" % evaluation)
    print("oracle %.1f s, dump %.1f s; %d failures" % (t_oracle, t_dump, tally.failures))
    return tally.failures


# ---------------------------------------------------------------- checks

def gram_schmidt_box(P, b, n, order):
    """The residuals of box b..b+n of P (Fractions) after its least-squares
    polynomial of degree `order`: Gram-Schmidt on k^i, k the absolute
    index, in exact arithmetic."""
    ks = range(b, b + n + 1)
    basis = []
    for i in range(order + 1):
        v = [Fraction(k) ** i for k in ks]
        for u in basis:
            f = sum(a * c for a, c in zip(v, u)) / sum(c * c for c in u)
            v = [a - f * c for a, c in zip(v, u)]
        basis.append(v)
    r = [P[k] for k in ks]
    for u in basis:
        f = sum(a * c for a, c in zip(r, u)) / sum(c * c for c in u)
        r = [a - f * c for a, c in zip(r, u)]
    return r


def run_oracle(_dump, orders):
    failures = 0
    t0 = time.perf_counter()
    boxes = 0
    small = [("noise / walk", 30, lambda g, N: (fc.noise(g, N), fc.walk(g, N))),
             ("walk of walk / 1e12 + noise", 26,
              lambda g, N: (fc.running_sum(fc.walk(g, N)), [1e12 + a for a in fc.noise(g, N)])),
             ("mixed magnitudes / integers", 24,
              lambda g, N: ([g.gauss(0, 1) * 10.0 ** g.uniform(-6, 6) for _ in range(N)],
                            [float(g.randint(-3, 3)) for _ in range(N)])),
             ("zeros / constant 0.1", 20, lambda g, N: ([0.0] * N, [0.1] * N))]
    for name, N, maker in small:
        x, y = maker(random.Random(N), N)
        X, Y = eo.build_profile(x), eo.build_profile(y)
        Xf, Yf = [Fraction(v) for v in X], [Fraction(v) for v in Y]
        ex = eo.ExactProfiles(X, Y)
        for order in orders:
            for n in sorted({order + 1, order + 2, 7, N // 3}):
                if n < order + 1:
                    continue
                cxx = cyy = cxy = Fraction(0)
                for b in range(1, N - n + 1):
                    rx = gram_schmidt_box(Xf, b, n, order)
                    ry = gram_schmidt_box(Yf, b, n, order)
                    want = (sum(a * a for a in rx), sum(a * a for a in ry),
                            sum(a * c for a, c in zip(rx, ry)))
                    boxes += 1
                    if ex.box_sums(b, n, order) != want:
                        failures += 1
                        print("FAIL %s order %d n=%d box %d: oracle %s, Gram-Schmidt %s"
                              % (name, order, n, b, ex.box_sums(b, n, order), want))
                    cxx += want[0] / n
                    cyy += want[1] / n
                    cxy += want[2] / n
                got = ex.scale(n, order)
                for k, v in (("c_xx", cxx), ("c_yy", cyy), ("c_xy", cxy)):
                    if got[k] != v:
                        failures += 1
                        print("FAIL %s order %d n=%d %s: %s, per box %s"
                              % (name, order, n, k, got[k], v))
                with decimal.localcontext(CTX):
                    M = N - n
                    f1 = (Decimal(cxx.numerator) / Decimal(cxx.denominator) / M).sqrt()
                    if abs(got["f_dfa1"] - f1) > Decimal("1e-45") * max(f1, Decimal(1)):
                        failures += 1
                        print("FAIL %s order %d n=%d f_dfa1: %s, per box %s"
                              % (name, order, n, got["f_dfa1"], f1))
                if order == 1:
                    # the general path against the closed form of the line
                    for b in range(1, N - n + 1):
                        rxx, ryy, rxy, det = ex._box_integers(b, n, 1)
                        den = det << (2 * ex.E)
                        if (Fraction(rxx, den), Fraction(ryy, den),
                                Fraction(rxy, den)) != ex.box_sums(b, n):
                            failures += 1
                            print("FAIL %s n=%d box %d: order 1 two ways" % (name, n, b))
    print("oracle: %d boxes against Gram-Schmidt in Fractions, orders %s; %d failures, %.1f s"
          % (boxes, ",".join(map(str, orders)), failures, time.perf_counter() - t0))
    return failures


BOX_LIMIT = 1e-13


def run_boxes(dump, orders):
    """Every box's sums at a few scales against the exact ones: sxx and syy
    relative, sxy relative to sqrt(sxx syy); the zeros of a box whose
    profile is a straight line exactly."""
    failures = 0
    worst = {}  # order -> [error, where]
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
        for case in CASES:
            if case[1] > 5000 or case[4] is not None:
                continue
            x, y = make_case(case)
            if not all(map(math.isfinite, x + y)):
                continue
            fc.write_series(xf, x)
            fc.write_series(yf, y)
            ex = eo.ExactProfiles(eo.build_profile(x), eo.build_profile(y))
            for order in orders:
                if order > case[5]:
                    continue
                s = eo.schedule(case[1], order)
                scales = sorted({s[0], s[min(1, len(s) - 1)], s[len(s) // 2], s[-1]}) if s else []
                text, _ = run_dump(dump, xf, yf, order, scales, "boxes")
                lines = text.decode().splitlines()
                if len(lines) != sum(case[1] - n for n in scales):
                    failures += 1
                    print("FAIL %s order %d: %d box lines" % (label(case), order, len(lines)))
                    continue
                bad = 0
                w = worst.setdefault(order, [0.0, ""])
                for line in lines:
                    n, b, *vals = line.split()
                    n, b = int(n), int(b)
                    exact = ex.box_sums(b, n, order)
                    got = [Fraction(float(v)) for v in vals]
                    # The scale of an error: the sum itself; where that is 0
                    # for a profile that is a polynomial of degree <= K but
                    # not a line, the sum of its residuals from a line (the
                    # residuals then are roundings of the polynomial's size).
                    sx, sy = exact[0], exact[1]
                    if order >= 2 and (sx == 0 or sy == 0):
                        line = ex.box_sums(b, n, 1)
                        sx, sy = sx or line[0], sy or line[1]
                    sq = sx * sy
                    units = (sx, sy, Fraction(math.sqrt(sq)) if sq else Fraction(0))
                    for k in range(3):
                        unit = units[k]
                        if unit == 0:
                            ok = got[k] == 0 and not vals[k].startswith("-")
                            err = 0.0 if ok else math.inf
                        else:
                            err = float(abs(got[k] - exact[k]) / unit)
                            ok = err <= BOX_LIMIT
                        if err > w[0]:
                            w[0], w[1] = err, "%s n=%d b=%d %s" % (label(case), n, b,
                                                                   ("sxx", "syy", "sxy")[k])
                        if not ok:
                            bad += 1
                            if bad <= 5:
                                print("FAIL %s order %d n=%d box %d %s: %s, exact %.17g"
                                      % (label(case), order, n, b, ("sxx", "syy", "sxy")[k],
                                         vals[k], float(exact[k])))
                failures += bad
                print("%s %-56s order %d scales %s" % ("ok  " if not bad else "FAIL", label(case),
                                                       order, scales))
    print("\nworst error of a box's sums (sxx, syy relative, sxy relative to sqrt(sxx syy); "
          "limit %g)" % BOX_LIMIT)
    for order, (err, where) in sorted(worst.items()):
        print("  order %d: %.2e = %.3f of the limit  (%s)" % (order, err, err / BOX_LIMIT, where))
    print("boxes: %d failures, %.1f s" % (failures, time.perf_counter() - t0))
    return failures


THREAD_CASES = [
    ("noise / walk", 30000, 201, lambda r, N: (fc.noise(r, N), fc.walk(r, N))),
    ("walk of walk / steps +-1e6 + 1e-6 noise", 20000, 202,
     lambda r, N: (fc.running_sum(fc.walk(r, N)),
                   [(1e6 if (i // 300) % 2 else -1e6) + r.gauss(0, 1e-6) for i in range(N)])),
    ("walk with a nan / noise", 8000, 203,
     lambda r, N: (fc.with_value(fc.walk(r, N), N // 3, math.nan), fc.noise(r, N))),
]


def run_threads(dump, orders):
    failures = 0
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
        for name, N, seed, maker in THREAD_CASES:
            x, y = maker(random.Random(seed), N)
            fc.write_series(xf, x)
            fc.write_series(yf, y)
            for order in orders:
                scales = [n for n in eo.schedule(N, order) if n <= 1500]
                out = {t: run_dump(dump, xf, yf, order, scales, "default", t)[0]
                       for t in (1, 2, 5, 16)}
                out["per-box"] = run_dump(dump, xf, yf, order, scales, "per-box")[0]
                for k, v in out.items():
                    if v != out[1]:
                        failures += 1
                        print("FAIL %s N=%d order %d: %s differs from --threads 1"
                              % (name, N, order, k if k == "per-box" else "--threads %d" % k))
                print("  %s N=%d order %d: %d scales" % (name, N, order, len(scales)))
    print("threads: %d failures, %.1f s" % (failures, time.perf_counter() - t0))
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", required=True,
                    choices=("oracle", "boxes", "default", "fast", "threads"))
    ap.add_argument("--orders", help="comma-separated orders (default: all of the check's)")
    ap.add_argument("dump")
    a = ap.parse_args()
    orders = ORDERS[a.check]
    if a.orders:
        orders = tuple(int(k) for k in a.orders.split(","))
    dump = os.path.abspath(a.dump)
    t = time.perf_counter()
    if a.check == "oracle":
        failures = run_oracle(dump, orders)
    elif a.check == "threads":
        failures = run_threads(dump, orders)
    elif a.check == "boxes":
        failures = run_boxes(dump, orders)
    else:
        failures = run_against_oracle(dump, orders, a.check)
    print("== %s: %.1f s" % (a.check, time.perf_counter() - t))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
