#!/usr/bin/env python3
"""Holds the fluctuation functions of order q (src/analysis/q_moments.h) to
their accuracy, against exact decimal arithmetic at 50 digits.

Given the doubles v_b, every F_q must be within 1e-13 (relative) of

    F_q = {(1/M) sum_b v_b^(q/2)}^(1/q),   F_0 = exp{(1/2M) sum_b ln v_b},

where for q <= 0 the boxes with v_b = 0 are left out (M reduced), and the
logarithm and power they are built on (src/analysis/q_math.h) within
ULP_LIMIT units in the last place of the exact value.

Usage: q_moments_oracle.py --check NAME DUMP_EXE [OTHER_DUMP]
  DUMP_EXE is dcca_q_dump. NAME is one of
    functions  log2_parts() and exp2() on many arguments and the edges
    cases      a table of box values: constant, two values, 1e-300..1e300
               with subnormal numbers, zeros, one box, 10^6 boxes, |q| up
               to 1000
    merge      the same boxes split into runs in different ways: every
               split within the limit, the same split the same bits
    builds     OTHER_DUMP (dcca_q_dump on the portable build of the core)
               gives the same bits as DUMP_EXE
Exit status 0 when every check holds, 1 on a failure.
"""
import argparse
import collections
import decimal
import math
import os
import random
import subprocess
import sys
from decimal import Decimal

CTX = decimal.Context(prec=50, Emin=-9999999, Emax=9999999)
decimal.setcontext(CTX)
LN2 = Decimal(2).ln()
LIMIT = Decimal(os.environ.get("Q_LIMIT", "1e-13"))
ULP_LIMIT = 1.0
QS = [-50, -5, -3, -1, -0.5, 0, 0.5, 1, 2, 3, 5, 50]


def run(dump, text):
    out = subprocess.run([dump], input=text, capture_output=True, text=True, check=True).stdout
    return out.split("\n")[:-1]


def ulp(x):
    """The unit in the last place of the double nearest x (a Decimal)."""
    x = abs(float(x))
    return math.ulp(x) if x > 0 else math.ulp(0.0)


# --------------------------------------------------------------- functions

def exact_exp2(x):
    return (Decimal(x) * LN2).exp()


def check_functions(dump):
    rng = random.Random(7)
    xs = [0.0, 0.5, -0.5, 1.0, -1.0, 1e-300, -1e-20, 0.49999999999999994, -1020.0,
          -1019.999, 1022.5, 1022.9999, 1023.0]
    xs += [rng.uniform(-1, 1) for _ in range(3000)]
    xs += [rng.uniform(-1020, 1023) for _ in range(3000)]
    xs += [rng.uniform(-60, 60) for _ in range(3000)]
    xs += [n + d for n in range(-30, 30) for d in (-0.5, 0.5, -0.4999999999999999)]
    got = run(dump, "exp2 %d %s\n" % (len(xs), " ".join(x.hex() for x in xs)))
    worst_e = 0.0
    for x, g in zip(xs, got):
        e = exact_exp2(x)
        err = float(abs(Decimal(float.fromhex(g)) - e)) / ulp(e)
        worst_e = max(worst_e, err)
    ok = worst_e <= ULP_LIMIT
    below = [float.fromhex(g) for g in run(dump, "exp2 3 -1020.5 -2000 -inf\n")]
    if below != [0.0, 0.0, 0.0]:
        print("exp2 below -1020:", below)
        ok = False

    vs = [1.0, 2.0, 0.5, math.sqrt(0.5), math.nextafter(math.sqrt(0.5), 0), math.sqrt(2),
          math.nextafter(math.sqrt(2), 0), 5e-324, 2.2250738585072014e-308,
          2.225073858507201e-308, 1.7976931348623157e308, math.nextafter(1.0, 2),
          math.nextafter(1.0, 0)]
    vs += [2.0 ** rng.uniform(-1074, 1024) for _ in range(3000)]
    vs += [rng.uniform(0.5, 2) for _ in range(3000)]
    vs += [1 + rng.uniform(-1e-6, 1e-6) for _ in range(500)]
    vs = [v for v in vs if 0 < v < math.inf]
    got = run(dump, "log2 %d %s\n" % (len(vs), " ".join(v.hex() for v in vs)))
    worst_l = 0.0
    for v, g in zip(vs, got):
        k, r = (float.fromhex(t) for t in g.split())
        m = Decimal(v) / Decimal(2) ** int(k)
        if not (k == int(k) and Decimal(0.5).sqrt() <= m < Decimal(2).sqrt()):
            print("log2_parts(%r): k = %r leaves m = %s" % (v, k, m))
            ok = False
            continue
        e = m.ln() / LN2
        err = float(abs(Decimal(r) - e)) / ulp(e) if e != 0 else (0.0 if r == 0 else math.inf)
        worst_l = max(worst_l, err)
    ok = ok and worst_l <= ULP_LIMIT
    print("exp2: worst %.3f ulp over %d arguments; log2_parts: worst %.3f ulp over %d"
          % (worst_e, len(xs), worst_l, len(vs)))
    return ok


# ------------------------------------------------------------------- F_q

def exact_F(counts, q):
    """F_q of the boxes, counts = {value: number of boxes}, exactly (to 50
    digits)."""
    q = Decimal(q)
    M = sum(counts.values())
    if q > 0:
        if M == 0:
            return Decimal(0)
        s = sum(c * (Decimal(v).ln() * q / 2).exp() for v, c in counts.items() if v > 0)
        if s == 0:
            return Decimal(0)
        return ((s / M).ln() / q).exp()
    pos = {v: c for v, c in counts.items() if v > 0}
    P = sum(pos.values())
    if P == 0:
        return Decimal(0)
    if q == 0:
        return (sum(c * Decimal(v).ln() for v, c in pos.items()) / (2 * P)).exp()
    s = sum(c * (Decimal(v).ln() * q / 2).exp() for v, c in pos.items())
    return ((s / P).ln() / q).exp()


def dump_F(dump, qs, values, runs=None):
    runs = runs or [len(values)]
    text = "F %d %s %d %s\n%s\n" % (len(qs), " ".join(float(q).hex() for q in qs), len(runs),
                                    " ".join(map(str, runs)),
                                    " ".join(v.hex() for v in values))
    return [float.fromhex(g) for g in run(dump, text)]


def rel_error(got, exact):
    if exact == 0:
        return 0.0 if got == 0 else math.inf
    return float(abs(Decimal(got) - exact) / exact)


class Worst:
    """The worst relative error seen per range of |q|."""

    def __init__(self):
        self.by = collections.defaultdict(float)

    def see(self, q, err):
        key = ("q=0" if q == 0 else "|q|<1" if abs(q) < 1 else "1<=|q|<=5" if abs(q) <= 5
               else "5<|q|<=50" if abs(q) <= 50 else "|q|>50")
        self.by[key] = max(self.by[key], err)

    def report(self):
        print("  worst relative error: " + ", ".join("%s %.2e" % kv for kv in sorted(self.by.items())))


def compare(name, qs, values, got, worst, exact=None):
    counts = collections.Counter(values)
    ok = True
    for i, (q, g) in enumerate(zip(qs, got)):
        e = exact[i] if exact else exact_F(counts, q)
        err = rel_error(g, e)
        worst.see(q, err)
        if not err <= LIMIT:
            print("%s: q = %r: got %r, exact %s (relative error %.3g)" % (name, q, g, e, err))
            ok = False
    return ok


def pool_sample(rng, pool, M):
    return [pool[rng.randrange(len(pool))] for _ in range(M)]


def cases(rng):
    wide = [2.0 ** rng.uniform(-996, 996) for _ in range(400)]
    wide += [5e-324, 1e-310, 2.5e-308, 1e300, 1.7976931348623157e308, 1e-300]
    rng.shuffle(wide)
    near = [1 + rng.uniform(-1e-3, 1e-3) for _ in range(300)]
    walk = [abs(rng.gauss(0, 1)) ** 2 * 1e-4 for _ in range(1000)]
    zeros = [0.0 if rng.random() < 0.2 else rng.uniform(0, 5) for _ in range(700)]
    yield "constant", QS, [3.7] * 1000
    yield "constant_tiny", QS, [1e-300] * 37
    yield "two_values", QS, [1.0 if i % 3 else 1e6 for i in range(999)]
    yield "wide_range", QS, wide
    yield "near_one", QS, near
    yield "squares", QS, walk
    yield "zeros", QS, zeros
    yield "all_zeros", QS, [0.0] * 10
    yield "single", QS, [0.123]
    yield "single_subnormal", QS, [5e-324]
    yield "q_extremes", [-1000, -999, -700.5, -0.01, 0.01, 0.05, 700.5, 1000], wide[:200]
    yield "progression", [x / 10 for x in range(-50, 51)], walk[:300]
    # a list by repeated additions: steps off by roundings
    yield "progression_sums", [-5 + 0.1 * i for i in range(101) if i != 50], near[:200]
    yield "progression_wide", [0.3 * i for i in range(-20, 21) if i], wide[:300]
    pool = [abs(rng.gauss(0, 1)) ** 2 * 2.0 ** rng.randint(-30, 30) for _ in range(1500)]
    yield "random_1e6", QS, pool_sample(rng, pool, 10 ** 6)


def check_cases(dump):
    ok = True
    worst = Worst()
    for name, qs, values in cases(random.Random(11)):
        got = dump_F(dump, qs, values)
        if not compare(name, qs, values, got, worst):
            ok = False
    # zeros left out for q <= 0, and the empty runs
    got = dump_F(dump, [-2, 0, 2], [0.0, 4.0, 0.0, 4.0])
    if got[0] != 2.0 or got[1] != 2.0 or not abs(got[2] - math.sqrt(2)) <= 4e-16:
        print("zeros:", got)
        ok = False
    worst.report()
    return ok


def check_merge(dump):
    rng = random.Random(5)
    values = [abs(rng.gauss(0, 1)) * 2.0 ** rng.randint(-40, 40) for _ in range(5000)]
    values[100] = 0.0
    worst = Worst()
    ok = True
    counts = collections.Counter(values)
    exact = [exact_F(counts, q) for q in QS]
    splits = [[5000], [1] * 5000, [4999, 1], [1, 4999], [511, 513, 1, 2000, 1975],
              [rng.randint(0, 300) for _ in range(30)]]
    splits[-1].append(5000 - sum(splits[-1]))
    for runs in splits:
        got = dump_F(dump, QS, values, runs)
        if not compare("runs of %d" % len(runs), QS, values, got, worst, exact):
            ok = False
        if dump_F(dump, QS, values, runs) != got:
            print("the same runs gave different bits")
            ok = False
    worst.report()
    return ok


def check_builds(dump, other):
    rng = random.Random(3)
    qs = [x / 2 for x in range(-10, 11)] + [-50, 50, 1000, -1000, 0.37, -2.9]
    values = [abs(rng.gauss(0, 1)) ** 2 * 2.0 ** rng.randint(-300, 300) for _ in range(20000)]
    values += [0.0, 5e-324, 1e-310]
    rng.shuffle(values)
    got = [dump_F(exe, qs, values, [7000, 13001, 2]) for exe in (dump, other)]
    same = [a.hex() for a in got[0]] == [b.hex() for b in got[1]]
    print("the two builds give %s bits" % ("the same" if same else "different"))
    return same


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", default="all",
                    choices=["functions", "cases", "merge", "builds", "all"])
    ap.add_argument("dump")
    ap.add_argument("other", nargs="?")
    a = ap.parse_args()
    checks = ["functions", "cases", "merge"] if a.check == "all" else [a.check]
    ok = True
    for c in checks:
        print("--", c)
        if c == "builds":
            if not a.other:
                print("builds: no second dump given")
                return 1
            if not check_builds(a.dump, a.other):
                ok = False
        elif not globals()["check_" + c](a.dump):
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
