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
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_oracle as eo  # noqa: E402
from fast_cases import (CASES, EXTREME_CASES, THREAD_CASES, THREAD_COUNTS,  # noqa: E402
                        THREAD_ONLY_CASES, correlated, label, make_case, noise, running_sum,
                        walk, write_series)
from fast_judge import (CTX, FIGURES, Tally, compare_rows, exact_of, fraction_reference,  # noqa: E402
                        parse_dump, reference_figures, run, run_dialogue, six_decimal_ok,
                        spelling_rows)

SKIP = 77
# the evaluation under test: "fast", or "default" with --against-default
EVALUATION = "fast"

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
