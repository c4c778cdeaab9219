#!/usr/bin/env python3
"""Holds the fast scale evaluation to its accuracy guarantee, against exact
arithmetic (exact_oracle.py).

Given the profiles of build_profile, every figure of the fast evaluation
must be the exact value of the formulas up to
    F_DFA1, F_DFA2:    |fast - exact| <= 1e-13 exact
    F2_DCCA:           |fast - exact| <= 1e-13 F_DFA1 F_DFA2
    rho, rho_spread:   |fast - exact| <= 1e-13
and where the exact value is 0/0 (a straight-line profile, such as that of a
series of zeros) F must be exactly +0 and rho and the spread NaN.

Usage: fast_check.py [--check NAME] [--against-default] DUMP_EXE DCCA_EXE
  DUMP_EXE is dcca_fast_dump, DCCA_EXE the program. NAME is one of
    oracle    the oracle itself against a per-box least-squares fit in
              Fractions, and its profiles against build_profile's bits
    table     every scale of a table of series pairs, all digits (dump)
    extremes  the same for magnitudes near the ends of the double range
              (1e300, 1e-300, subnormal numbers)
    threads   --threads 1, 2, 3, 7 and 16 give the same dump bytes
    program   `DCCA_EXE --fast` through its dialogue: six-decimal tables
              against the exact values, and the spelling of nan/inf against
              the default run (skipped, status 77, when --help does not
              list --fast)
    walk1e6   a random walk of 10^6 values at three scales
    all       all but walk1e6 (the default)
--against-default points the dump checks (table, extremes, walk1e6) at the
default evaluation (dcca_fast_dump --default), the box-by-box arithmetic,
and the program check at the program without --fast: it shows which cases
the checks catch in an evaluation that rounds box by box.
Exit status 0 when every check holds, 1 on a failure, 77 when the check was
skipped.
"""
import argparse
import decimal
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_oracle as eo  # noqa: E402

LIMIT = Decimal("1e-13")
FIGURES = eo.FIGURES
CTX = decimal.Context(prec=60, Emin=-999999, Emax=999999)
SKIP = 77
# the evaluation under test: "fast", or "default" with --against-default
EVALUATION = "fast"


# ---------------------------------------------------------------- series

def noise(rng, N, sd=1.0):
    return [rng.gauss(0.0, sd) for _ in range(N)]


def running_sum(values):
    s, out = 0.0, []
    for v in values:
        s += v
        out.append(s)
    return out


def walk(rng, N, sd=1.0):
    return running_sum(noise(rng, N, sd))


def correlated(rng, x):
    return [0.6 * v + 0.8 * rng.gauss(0.0, 1.0) for v in x]


def hand(rng, N):
    x = [2.0 * i - 17.0 for i in range(1, N + 1)]
    return x, list(x)


def with_value(values, where, v):
    values = list(values)
    values[where] = v
    return values


# (name, N, seed, maker(rng, N) -> (x, y), scales or None for the schedule)
CASES = [
    ("hand: 2i-17 / itself", 16, 0, hand, None),
    ("noise / noise", 16, 1, lambda r, N: (noise(r, N), noise(r, N)), None),
    ("walk / noise", 17, 2, lambda r, N: (walk(r, N), noise(r, N)), None),
    ("noise / itself", 20, 3, lambda r, N: (lambda x: (x, list(x)))(noise(r, N)), None),
    ("noise / its negative", 21, 4, lambda r, N: (lambda x: (x, [-v for v in x]))(noise(r, N)),
     None),
    ("zeros / noise", 100, 5, lambda r, N: ([0.0] * N, noise(r, N)), None),
    # 0.1 - mean is one double d and k d is exact: the profile is a straight
    # line, so F_DFA1 is exactly 0 and rho is 0/0.
    ("constant 0.1 / noise", 64, 6, lambda r, N: ([0.1] * N, noise(r, N)), None),
    ("1e-6 noise / 1e-6 walk", 300, 7, lambda r, N: (noise(r, N, 1e-6), walk(r, N, 1e-6)), None),
    ("1e12 + noise / noise", 500, 8,
     lambda r, N: ([1e12 + v for v in noise(r, N)], noise(r, N)), None),
    ("walk / correlated walk", 1000, 9, lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)),
     None),
    ("1e-6|1e6 segments / noise 10^U(-6,6)", 1500, 10,
     lambda r, N: ([r.gauss(0, 1) * (1e-6 if (i // 50) % 2 == 0 else 1e6) for i in range(N)],
                   [r.gauss(0, 1) * 10.0 ** r.uniform(-6, 6) for _ in range(N)]), None),
    ("walk of walk / walk", 2000, 11, lambda r, N: (running_sum(walk(r, N)), walk(r, N)), None),
    # x - mean is +-1e6 in turns of 300 values, plus noise of 1e-6: a profile
    # of long straight stretches with residuals 10^-12 of their size
    ("steps +-1e6 + 1e-6 noise / noise", 2000, 17,
     lambda r, N: ([(1e6 if (i // 300) % 2 else -1e6) + r.gauss(0, 1e-6) for i in range(N)],
                   noise(r, N)), None),
    # the first boxes see the profile -k mean, straight but for its roundings
    ("zeros then noise / noise", 400, 18,
     lambda r, N: ([0.0] * 200 + noise(r, N - 200), noise(r, N)), None),
    ("walk of walk of walk / another", 3000, 19,
     lambda r, N: (running_sum(running_sum(walk(r, N))), running_sum(running_sum(walk(r, N)))),
     None),
    ("walk / correlated walk", 3001, 12,
     lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)), None),
    ("1e12 + walk of walk / noise", 3001, 13,
     lambda r, N: ([1e12 + v for v in running_sum(walk(r, N))], noise(r, N)), None),
    ("walk of walk / correlated", 200003, 14,
     lambda r, N: (lambda x: (x, correlated(r, x)))(running_sum(walk(r, N))), [4, 57, 1000]),
    # Constant stretches: boxes where a profile is straight or nearly so
    # (its residuals exactly 0, or those of its own roundings), beside
    # boxes with large residuals. The sizes are those where an evaluation
    # that restarts every such box with a window of its own takes seconds.
    ("step: N/2 ones, N/2 zeros / noise", 20000, 20,
     lambda r, N: ([1.0] * (N // 2) + [0.0] * (N - N // 2), noise(r, N)), None),
    ("rare 0/1 events (0.1 %) / noise", 20000, 21,
     lambda r, N: ([1.0 if r.random() < 0.001 else 0.0 for _ in range(N)], noise(r, N)), None),
    ("noise with runs of 500 zeros / walk", 20000, 22,
     lambda r, N: ([0.0 if (i // 500) % 2 else r.gauss(0, 1) for i in range(N)], walk(r, N)),
     None),
    ("four levels held for 300 samples / events", 20000, 23,
     lambda r, N: ([(3.0, -1.5, 7.25, 0.5)[(i // 300) % 4] for i in range(N)],
                   [1.0 if r.random() < 0.01 else 0.0 for _ in range(N)]), None),
    ("rare events / step", 100000, 24,
     lambda r, N: ([1.0 if r.random() < 0.001 else 0.0 for _ in range(N)],
                   [1.0] * (N // 2) + [0.0] * (N - N // 2)), [4, 300, 5000, 25000]),
    # Values that are not finite: figures of the finite side are checked
    # exactly, the others must be spelled as the default evaluation spells
    # them.
    ("noise / noise with an inf", 40, 15,
     lambda r, N: (noise(r, N), with_value(noise(r, N), 17, math.inf)), None),
    ("noise with a nan / noise", 40, 16,
     lambda r, N: (with_value(noise(r, N), 5, math.nan), noise(r, N)), None),
]

# Magnitudes at the ends of the double range: figures near overflow, and
# series whose residual sums underflow unless they are scaled.
EXTREME_CASES = [
    ("1e300 walk / noise", 300, 40, lambda r, N: (walk(r, N, 1e300), noise(r, N)), None),
    ("1e-300 noise / 1e300 noise", 300, 41,
     lambda r, N: (noise(r, N, 1e-300), noise(r, N, 1e300)), None),
    ("1e150 noise / 1e-150 noise", 300, 42,
     lambda r, N: (noise(r, N, 1e150), noise(r, N, 1e-150)), None),
    ("subnormal 1e-310 noise / noise", 300, 43, lambda r, N: (noise(r, N, 1e-310), noise(r, N)),
     None),
]

THREAD_CASES = ("walk of walk / walk", "1e-6|1e6 segments / noise 10^U(-6,6)",
                "walk of walk / correlated", "step: N/2 ones, N/2 zeros / noise",
                "rare events / step", "noise with a nan / noise")
# For the threads check alone (no exact values): whole schedules at sizes
# where the largest scale has 24 chunks in six groups (60000: more chunks
# than 16 threads, fewer groups than 7) and 32 in eight, the smallest 100
# in 25 groups (200003).
THREAD_ONLY_CASES = [
    ("noise / walk", 60000, 30, lambda r, N: (noise(r, N), walk(r, N)), None),
    ("walk / correlated, whole schedule", 200003, 31,
     lambda r, N: (lambda x: (x, correlated(r, x)))(walk(r, N)), None),
    ("walk with a nan / noise", 20000, 32,
     lambda r, N: (with_value(walk(r, N), N // 3, math.nan), noise(r, N)), None),
]
THREAD_COUNTS = (1, 2, 3, 7, 16)


def make_case(case):
    name, N, seed, maker, scales = case
    x, y = maker(random.Random(seed), N)
    assert len(x) == N and len(y) == N
    return x, y


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def label(case):
    return "%s N=%d" % (case[0], case[1])


# ---------------------------------------------------------------- running

def run(cmd, **kw):
    t = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return p, time.perf_counter() - t


def run_dump(dump, xf, yf, scales=None, default=None, threads=None):
    if default is None:
        default = EVALUATION == "default"
    cmd = [dump] + (["--default"] if default else []) + \
        (["--threads", str(threads)] if threads else []) + [xf, yf] + \
        [str(n) for n in (scales or [])]
    p, dt = run(cmd)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p.stdout, dt


def parse_dump(text):
    rows = []
    for line in text.decode().splitlines():
        t = line.split()
        if len(t) != 6:
            raise RuntimeError("malformed dump line: %r" % line)
        rows.append((int(t[0]), t[1:]))
    return rows


def exact_of(x, y, scales):
    t = time.perf_counter()
    ex = eo.ExactProfiles(eo.build_profile(x), eo.build_profile(y))
    res = [ex.scale(n) for n in scales]
    return res, time.perf_counter() - t


# ---------------------------------------------------------------- comparing

def unit_of(q, exact):
    """The factor of 1e-13 in the tolerance of figure q."""
    if q in ("f_dfa1", "f_dfa2"):
        return exact[q]
    if q == "f2_dcca":
        with decimal.localcontext(CTX):
            return exact["f_dfa1"] * exact["f_dfa2"]
    return Decimal(1)


def judge(q, value, exact):
    """(error in units of the tolerance's factor, ok, note) for the double
    `value` of figure q against the exact figures of its scale; None when the
    exact value is not defined (a profile that is not finite)."""
    e = exact[q]
    if e is None:
        return None
    if e.is_nan():
        return (0.0, True, "") if math.isnan(value) else (math.inf, False, "exact is 0/0")
    if not math.isfinite(value):
        return math.inf, False, "not finite"
    unit = unit_of(q, exact)
    with decimal.localcontext(CTX):
        diff = abs(Decimal(value) - e)
        # the rounding of the exact value to a double, which exceeds 1e-13
        # of it among the subnormal numbers only
        nearest = float(e)
        rounding = Decimal(math.ulp(nearest)) / 2 if math.isfinite(nearest) else 0
        if unit == 0:
            # exact 0 (a straight-line profile): only +0 will do
            ok = value == 0 and math.copysign(1.0, value) > 0
            why = "" if ok else "exact is 0" + (", -0 given" if value == 0 else "")
            return (0.0 if ok else math.inf), ok, why
        return float(diff / unit), diff <= LIMIT * unit + rounding, ""


class Tally:
    def __init__(self):
        self.failures = 0
        self.worst = {}  # case label -> {q: (err, n)}

    def note(self, case, q, n, err):
        w = self.worst.setdefault(case, {})
        if q not in w or err > w[q][0]:
            w[q] = (err, n)

    def fail(self, text):
        self.failures += 1
        print("FAIL " + text)

    def summary(self, title):
        print("\nworst error per figure (%s; F: relative, F2_DCCA: over F_DFA1 F_DFA2, "
              "rho and spread: absolute; limit 1e-13)" % title)
        print("  %-48s %s" % ("case", " ".join("%-17s" % q for q in FIGURES)))
        for case, w in self.worst.items():
            cells = []
            for q in FIGURES:
                if q not in w:
                    cells.append("%-17s" % "-")
                else:
                    err, n = w[q]
                    mark = "!" if err > 1e-13 else " "
                    cells.append("%-17s" % ("%s%.2e@%d" % (mark, err, n)))
            print("  %-48s %s" % (case, " ".join(cells)))


def compare_rows(tally, case, rows, exacts, tool):
    want = [r["n"] for r in exacts]
    got = [n for n, _ in rows]
    if got != want:
        tally.fail("%s: %s gives scales %s, expected %s" % (case, tool, got[:8], want[:8]))
        return
    for (n, tokens), exact in zip(rows, exacts):
        for q, tok in zip(FIGURES, tokens):
            value = float(tok)
            j = judge(q, value, exact)
            if j is None:
                continue
            err, ok, why = j
            tally.note(case, q, n, err)
            if not ok:
                tally.fail("%s n=%d %s: %s=%.17g exact=%s error=%.3g%s" % (
                    case, n, q, tool, value, eo.show(exact[q], 20), err,
                    " (%s)" % why if why else ""))


def spelling_rows(tally, case, rows, default_rows, tool):
    """Wherever the default evaluation gives nan, inf or -inf, the tool must
    give the same spelling."""
    if [n for n, _ in rows] != [n for n, _ in default_rows]:
        tally.fail("%s: %s and the default give different scales" % (case, tool))
        return
    for (n, a), (_, b) in zip(rows, default_rows):
        for q, ta, tb in zip(FIGURES, a, b):
            if not math.isfinite(float(tb)) and ta != tb:
                tally.fail("%s n=%d %s: %s writes %s where the default writes %s"
                           % (case, n, q, tool, ta, tb))


# ---------------------------------------------------------------- checks

def fraction_reference(X, Y, n):
    """Per-box least squares in Fractions, box by box: centred fit of each
    profile against k, the residuals, their sums. Returns the totals and
    the running totals after every box."""
    Xf = [Fraction(v) for v in X]
    Yf = [Fraction(v) for v in Y]
    N = len(X) - 1
    L = n + 1
    cxx = cyy = cxy = Fraction(0)
    running = []
    boxes = []
    for b in range(1, N - n + 1):
        ks = range(b, b + n + 1)
        mk = Fraction(sum(ks), L)
        skk = sum((k - mk) ** 2 for k in ks)

        def residuals(P):
            mp = sum(P[k] for k in ks) / L
            slope = sum((k - mk) * (P[k] - mp) for k in ks) / skk
            return [P[k] - (mp + slope * (k - mk)) for k in ks]

        rx, ry = residuals(Xf), residuals(Yf)
        sxx = sum(r * r for r in rx)
        syy = sum(r * r for r in ry)
        sxy = sum(a * c for a, c in zip(rx, ry))
        boxes.append((sxx, syy, sxy))
        cxx += sxx / n
        cyy += syy / n
        cxy += sxy / n
        running.append((cxx, cyy, cxy))
    return cxx, cyy, cxy, running, boxes


def dec(fr):
    return Decimal(fr.numerator) / Decimal(fr.denominator)


def reference_figures(cxx, cyy, cxy, running, M):
    with decimal.localcontext(CTX):
        out = {"f_dfa1": dec(cxx / M).sqrt(), "f_dfa2": dec(cyy / M).sqrt(),
               "f2_dcca": dec(cxy / M)}
        if cxx * cyy == 0:
            out["rho"] = out["rho_spread"] = eo.NAN
            return out, [None] * len(running)
        rho = dec(cxy) / (dec(cxx).sqrt() * dec(cyy).sqrt())
        rr = [None if a * c == 0 else dec(b) / (dec(a).sqrt() * dec(c).sqrt())
              for a, c, b in running]
        out["rho"] = rho
        out["rho_spread"] = eo.NAN if None in rr else \
            (sum((r - rho) ** 2 for r in rr) / M).sqrt()
        return out, rr


def run_oracle(dump, _dcca):
    tally = Tally()
    t0 = time.perf_counter()
    checked = scales_checked = 0
    # the hand case: X[k] = k^2 - 16k, each box the residuals of j^2 on
    # j = 0..4, (2, -1, -2, -1, 2)
    x = [2.0 * i - 17 for i in range(1, 17)]
    ex = eo.ExactProfiles(eo.build_profile(x), eo.build_profile(x))
    r = ex.scale(4)
    for b in range(1, 13):
        if ex.box_sums(b, 4) != (14, 14, 14):
            tally.fail("hand case: box %d sums %s, expected 14 each" % (b, ex.box_sums(b, 4)))
    with decimal.localcontext(CTX):
        want = {"c_xx": 42, "c_yy": 42, "c_xy": 42, "f2_dcca": Decimal("3.5"), "rho": 1,
                "rho_spread": 0}
        for k, v in want.items():
            if r[k] != v:
                tally.fail("hand case: %s = %s, expected %s" % (k, r[k], v))
        for k in ("f_dfa1", "f_dfa2"):
            if abs(r[k] - Decimal("3.5").sqrt()) > Decimal("1e-48"):
                tally.fail("hand case: %s = %s, expected sqrt(3.5)" % (k, r[k]))
    checked += 1

    small = [("noise/noise", 16, lambda g, N: (noise(g, N), noise(g, N))),
             ("walk/noise", 17, lambda g, N: (walk(g, N), noise(g, N))),
             ("noise/itself", 20, lambda g, N: (lambda v: (v, v))(noise(g, N))),
             ("noise/negative", 21, lambda g, N: (lambda v: (v, [-a for a in v]))(noise(g, N))),
             ("walk of walk/walk", 33, lambda g, N: (running_sum(walk(g, N)), walk(g, N))),
             ("1e12+noise/1e-6 noise", 40,
              lambda g, N: ([1e12 + a for a in noise(g, N)], noise(g, N, 1e-6))),
             ("mixed/ints", 37,
              lambda g, N: ([g.gauss(0, 1) * 10.0 ** g.uniform(-6, 6) for _ in range(N)],
                            [float(g.randint(-3, 3)) for _ in range(N)])),
             ("zeros/noise", 24, lambda g, N: ([0.0] * N, noise(g, N))),
             ("constant 0.1/noise", 32, lambda g, N: ([0.1] * N, noise(g, N))),
             ("noise/zeros then noise", 40,
              lambda g, N: (noise(g, N), [0.0] * 12 + noise(g, N - 12)))]
    for name, N, maker in small:
        x, y = maker(random.Random(N), N)
        X, Y = eo.build_profile(x), eo.build_profile(y)
        ex = eo.ExactProfiles(X, Y)
        for n in eo.schedule(N):
            got = ex.scale(n)
            cxx, cyy, cxy, running, boxes = fraction_reference(X, Y, n)
            where = "%s N=%d n=%d" % (name, N, n)
            for b, want_b in enumerate(boxes, 1):
                if ex.box_sums(b, n) != want_b:
                    tally.fail("%s box %d: sums differ" % (where, b))
            for k, v in (("c_xx", cxx), ("c_yy", cyy), ("c_xy", cxy)):
                if got[k] != v:
                    tally.fail("%s %s: %s, per-box fit %s" % (where, k, got[k], v))
            ref, rr = reference_figures(cxx, cyy, cxy, running, N - n)
            with decimal.localcontext(CTX):
                for q in FIGURES:
                    a, b = got[q], ref[q]
                    if a.is_nan() or b.is_nan():
                        ok = a.is_nan() and b.is_nan()
                    else:
                        ok = abs(a - b) <= Decimal("1e-45") * max(abs(b), Decimal("1e-5"))
                    if not ok:
                        tally.fail("%s %s: oracle %s, per-box fit %s" % (where, q, a, b))
                for b, (fixed, want_r) in enumerate(zip(got["running_rho_fixed"], rr), 1):
                    if (fixed is None) != (want_r is None) or (
                            fixed is not None and
                            abs(Decimal(fixed) / Decimal(2 ** eo.FRACTION_BITS) - want_r)
                            > Decimal("1e-40")):
                        tally.fail("%s running rho %d: oracle %s, per-box fit %s"
                                   % (where, b, fixed, want_r))
            scales_checked += 1

    # the oracle's profiles are build_profile's, bit for bit
    with tempfile.TemporaryDirectory() as d:
        for case in CASES + EXTREME_CASES:
            if case[1] > 5000:
                continue
            x, y = make_case(case)
            xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
            write_series(xf, x)
            write_series(yf, y)
            p, _ = run([dump, "--profiles", xf, yf])
            X, Y = eo.build_profile(x), eo.build_profile(y)
            lines = p.stdout.decode().splitlines()
            if p.returncode != 0 or len(lines) != len(X):
                tally.fail("%s: --profiles gives %d lines" % (label(case), len(lines)))
                continue
            bad = 0
            for k, line in enumerate(lines):
                _, a, b = line.split()
                for mine, theirs in ((X[k], a), (Y[k], b)):
                    t = float.fromhex(theirs.replace("-nan", "nan"))
                    same = (math.isnan(t) and math.isnan(mine)) or \
                        (t == mine and math.copysign(1, t) == math.copysign(1, mine))
                    bad += not same
            if bad:
                tally.fail("%s: %d profile values differ from build_profile" % (label(case), bad))
            checked += 1
    dt = time.perf_counter() - t0
    print("oracle: the hand case, %d small pairs (%d scales) against per-box Fractions, "
          "the profiles of %d pairs against build_profile; %d failures, %.1f s"
          % (len(small), scales_checked, checked - 1, tally.failures, dt))
    return tally.failures


def check_pairs(dump, cases, tally, title):
    t_oracle = t_dump = 0.0
    with tempfile.TemporaryDirectory() as d:
        for case in cases:
            x, y = make_case(case)
            xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
            write_series(xf, x)
            write_series(yf, y)
            scales = case[4] or eo.schedule(case[1])
            text, dt_dump = run_dump(dump, xf, yf, case[4])
            rows = parse_dump(text)
            exacts, dt_oracle = exact_of(x, y, scales)
            t_oracle += dt_oracle
            t_dump += dt_dump
            before = tally.failures
            compare_rows(tally, label(case), rows, exacts, EVALUATION)
            if not all(map(math.isfinite, x + y)):
                text_d, _ = run_dump(dump, xf, yf, case[4], default=True)
                spelling_rows(tally, label(case), rows, parse_dump(text_d), EVALUATION)
            print("%s %-52s %3d scales  oracle %6.2f s  dump %6.2f s"
                  % ("ok  " if tally.failures == before else "FAIL", label(case), len(scales),
                     dt_oracle, dt_dump))
    tally.summary(title)
    print("oracle %.1f s, dump %.1f s in all" % (t_oracle, t_dump))


def run_table(dump, _dcca):
    tally = Tally()
    check_pairs(dump, CASES, tally, "%s evaluation, all digits" % EVALUATION)
    print("%d failures" % tally.failures)
    return tally.failures


def run_extremes(dump, _dcca):
    tally = Tally()
    check_pairs(dump, EXTREME_CASES, tally, "%s evaluation, extreme magnitudes" % EVALUATION)
    print("%d failures" % tally.failures)
    return tally.failures


def run_threads(dump, _dcca):
    failures = 0
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as d:
        for case in [c for c in CASES if c[0] in THREAD_CASES] + THREAD_ONLY_CASES:
            x, y = make_case(case)
            xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
            write_series(xf, x)
            write_series(yf, y)
            out = {}
            for t in THREAD_COUNTS:
                out[t], dt = run_dump(dump, xf, yf, case[4], threads=t)
                print("  %s --threads %d: %.2f s" % (label(case), t, dt))
            for t in THREAD_COUNTS[1:]:
                if out[t] != out[1]:
                    failures += 1
                    print("FAIL %s: --threads %d differs from --threads 1" % (label(case), t))
    print("threads: %d failures, %.1f s" % (failures, time.perf_counter() - t0))
    return failures


LINE = re.compile(r"^(\d+)((?: \S+)+)$")
SIX = re.compile(r"^-?\d+\.\d{6}$")
FILES = (("dfa1", ("f_dfa1",)), ("dfa2", ("f_dfa2",)), ("dcca", ("f2_dcca",)),
         ("rho", ("rho", "rho_spread")))


def read_tables(d, prefix):
    """{q: [(n, token), ...]} from the four result files of one run."""
    out = {}
    for name, qs in FILES:
        with open(os.path.join(d, prefix + name)) as f:
            for line in f.read().splitlines():
                m = LINE.match(line)
                toks = m.group(2).split() if m else []
                if len(toks) != len(qs):
                    raise RuntimeError("%s%s: malformed line %r" % (prefix, name, line))
                for q, t in zip(qs, toks):
                    out.setdefault(q, []).append((int(m.group(1)), t))
    return out


def run_dialogue(dcca, d, option, prefix):
    answers = "x y %sdfa1 %sdfa2 %sdcca %srho\n" % ((prefix,) * 4)
    p, dt = run([dcca] + option, input=answers.encode(), cwd=d, timeout=3600)
    if p.returncode != 0:
        raise RuntimeError("%s %s failed (%d): %s" % (dcca, " ".join(option), p.returncode,
                                                     p.stderr.decode(errors="replace")))
    return read_tables(d, prefix), dt


def six_decimal_ok(token, q, exact):
    """Whether `token` ("%lf") can be the six-decimal rounding of a double
    within the tolerance of the exact value; and whether the tolerance
    interval straddles a rounding boundary."""
    e = exact[q]
    if e.is_nan():
        return token == "nan", False
    if not SIX.match(token):
        return False, False
    with decimal.localcontext(CTX):
        tol = LIMIT * unit_of(q, exact)
        lo, hi = e - tol, e + tol
        step = Decimal("0.000001")
        lo6 = lo.quantize(step, rounding=decimal.ROUND_HALF_DOWN)
        hi6 = hi.quantize(step, rounding=decimal.ROUND_HALF_UP)
        v = Decimal(token)
        ok = lo6 <= v <= hi6
        if v == 0:  # "-0.000000" needs a negative value in reach, "0.000000" a positive one
            ok = ok and (lo < 0 if token.startswith("-") else hi >= 0)
        return ok, lo6 != hi6


def run_program(dump, dcca):
    p, _ = run([dcca, "--help"], stdin=subprocess.DEVNULL, timeout=60)
    if b"--fast" not in p.stdout + p.stderr:
        print("skipped: %s --help does not list --fast" % dcca)
        return None
    tally = Tally()
    boundary = 0
    tool = "--fast" if EVALUATION == "fast" else "the default"
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as d:
        for case in CASES:
            if case[4] is not None:
                continue  # explicit scales: the program runs the whole schedule
            x, y = make_case(case)
            write_series(os.path.join(d, "x"), x)
            write_series(os.path.join(d, "y"), y)
            before = tally.failures
            fast, dt_fast = run_dialogue(dcca, d, [] if EVALUATION == "default" else ["--fast"],
                                         "f_")
            default, dt_default = run_dialogue(dcca, d, [], "d_")
            scales = eo.schedule(case[1])
            exacts, dt_oracle = exact_of(x, y, scales)
            for q in FIGURES:
                if [n for n, _ in fast.get(q, [])] != scales or \
                        [n for n, _ in default.get(q, [])] != scales:
                    tally.fail("%s %s: the scales differ from the schedule" % (label(case), q))
                    continue
                for (n, tf), (_, td), exact in zip(fast[q], default[q], exacts):
                    # where the exact value exists it decides (the default's
                    # roundings can give 0/0 where the exact prefix is not 0)
                    if exact[q] is None and td in ("nan", "inf", "-inf") and tf != td:
                        tally.fail("%s n=%d %s: %s writes %s where the default writes %s"
                                   % (label(case), n, q, tool, tf, td))
                    if exact[q] is None:
                        continue
                    ok, near = six_decimal_ok(tf, q, exact)
                    boundary += near
                    if not ok:
                        tally.fail("%s n=%d %s: %s writes %s, exact %s (default %s)"
                                   % (label(case), n, q, tool, tf, eo.show(exact[q], 20), td))
            print("%s %-52s %s %.2f s, default %.2f s, oracle %.2f s"
                  % ("ok  " if tally.failures == before else "FAIL", label(case), tool, dt_fast,
                     dt_default, dt_oracle))
    print("program: %d failures, %d figures within the tolerance of a rounding boundary, "
          "%.1f s" % (tally.failures, boundary, time.perf_counter() - t0))
    return tally.failures


def plain_prefix_errors(X, exacts):
    """F_DFA1 by plain prefix sums in doubles (window sums as differences of
    running sums of X, k X, X^2), relative error against the exact value."""
    import numpy as np
    P = np.asarray(X, dtype=np.float64)
    k = np.arange(len(P), dtype=np.float64)
    c1, ck, c2 = np.cumsum(P), np.cumsum(k * P), np.cumsum(P * P)
    out = []
    for r in exacts:
        n, M = r["n"], r["M"]
        lo = np.arange(0, M)
        hi = lo + n + 1
        L = n + 1.0
        s_k = (lo + 1 + lo + n + 1) * L / 2
        h, g = hi.astype(np.int64), lo.astype(np.int64)
        s_kk = ((h * (h + 1) * (2 * h + 1) - g * (g + 1) * (2 * g + 1)) // 6).astype(np.float64)
        sx, skx, sxx = c1[hi] - c1[lo], ck[hi] - ck[lo], c2[hi] - c2[lo]
        d = s_kk - s_k * s_k / L
        res = sxx - sx * sx / L - (skx - s_k * sx / L) ** 2 / d
        f = math.sqrt(max(float(np.sum(res / n)), 0.0) / M)
        out.append(abs(Decimal(f) - r["f_dfa1"]) / r["f_dfa1"])
    return out


def run_walk1e6(dump, _dcca):
    N = 10 ** 6
    rng = random.Random(1000000)
    x = walk(rng, N)
    y = correlated(rng, x)
    all_scales = eo.schedule(N)
    scales = [all_scales[0], all_scales[len(all_scales) // 2], all_scales[-1]]
    case = ("random walk / correlated", N, 0, None, scales)
    tally = Tally()
    with tempfile.TemporaryDirectory() as d:
        xf, yf = os.path.join(d, "x"), os.path.join(d, "y")
        write_series(xf, x)
        write_series(yf, y)
        text, dt_dump = run_dump(dump, xf, yf, scales)
    exacts, dt_oracle = exact_of(x, y, scales)
    compare_rows(tally, label(case), parse_dump(text), exacts, EVALUATION)
    print("%s scales %s: oracle %.1f s, dump %.1f s"
          % (label(case), scales, dt_oracle, dt_dump))
    try:
        plain = plain_prefix_errors(eo.build_profile(x), exacts)
        print("for comparison, plain prefix sums in doubles: F_DFA1 relative error "
              + ", ".join("%.2g at n=%d" % (float(e), n) for e, n in zip(plain, scales)))
    except ImportError:
        print("(numpy missing: no comparison with plain prefix sums)")
    tally.summary("%s evaluation, 10^6 values" % EVALUATION)
    print("%d failures" % tally.failures)
    return tally.failures


CHECKS = {"oracle": run_oracle, "table": run_table, "extremes": run_extremes,
         "threads": run_threads,
         "program": run_program, "walk1e6": run_walk1e6}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", default="all", choices=sorted(CHECKS) + ["all"])
    ap.add_argument("--against-default", action="store_true")
    ap.add_argument("dump")
    ap.add_argument("dcca")
    a = ap.parse_args()
    global EVALUATION
    EVALUATION = "default" if a.against_default else "fast"
    dump, dcca = os.path.abspath(a.dump), os.path.abspath(a.dcca)
    names = [a.check] if a.check != "all" else ["oracle", "table", "extremes", "threads",
                                                   "program"]
    failures = 0
    skipped = 0
    for name in names:
        print("== %s" % name)
        t = time.perf_counter()
        r = CHECKS[name](dump, dcca)
        print("== %s: %.1f s" % (name, time.perf_counter() - t))
        if r is None:
            skipped += 1
        else:
            failures += r
    if failures:
        return 1
    return SKIP if skipped == len(names) else 0


if __name__ == "__main__":
    sys.exit(main())
