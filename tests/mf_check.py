#!/usr/bin/env python3
"""Checks of the multifractal spectrum (python/dcca/spectrum.py) and of
tools/dcca-mf, against the binomial cascade's law, monofractal noise, tables
of known power laws (an exact oracle in Fractions), and, where the program
has --q, its tables against the numpy reference of tests/mf_reference.py.

Usage: mf_check.py --check {cascade,monofractal,tool,program} DCCA_EXECUTABLE DCCA_MF
Exits 77 (skipped) when dcca-mf's Python lacks numpy or matplotlib, and
for --check program when dcca --help does not list --q.
"""
import importlib.util
import math
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
SPECTRUM = os.path.join(HERE, "..", "python", "dcca", "spectrum.py")
Q = [-5 + 0.5 * i for i in range(21)]  # the q of the cascade and noise checks

sys.path.insert(0, HERE)
from tool_check import check, has_modules, interpreter_of, results  # noqa: E402


def load_spectrum():
    """python/dcca/spectrum.py on its own, as the tools load it."""
    spec = importlib.util.spec_from_file_location("dcca_spectrum", SPECTRUM)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def law(a, qs):
    import mf_reference as ref
    import numpy as np
    return np.array([ref.cascade_h(q, a) for q in qs])


def program_fq(exe, x, options=("--fast",)):
    """The program's F_q(n) of series x against itself for the q of Q: its
    scales and its DFA1 table's columns (six decimals)."""
    import numpy as np
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "x"), "w") as f:
            f.write("".join("%.17g\n" % t for t in x))
        p = subprocess.run([exe, "--q=-5:5:0.5"] + list(options), cwd=d, capture_output=True,
                           text=True, input="x x d1 d2 d12 rho\n", timeout=300)
        if p.returncode:
            raise RuntimeError("dcca --q: status %d: %s" % (p.returncode, p.stderr[:200]))
        with open(os.path.join(d, "d1")) as f:
            lines = [w.split() for w in f.read().splitlines()]
    return (np.array([int(w[0]) for w in lines]),
            np.array([[float(v) for v in w[1:]] for w in lines]).T)


def check_cascade(mf, exe=None):
    """The binomial cascade of 2^14 values, a = 0.75; with exe, also by the
    program's own --q tables."""
    import numpy as np
    import mf_reference as ref
    k, a = 14, 0.75
    x = ref.cascade(k, a)
    X = ref.profile(x)
    q = np.array(Q)
    expected = law(a, Q)
    tau_law = q * expected - 1
    alpha_law = mf.derivative(q, tau_law)
    f_law = q * alpha_law - tau_law

    # Boxes of 2^j samples on the dyadic grid: each holds the whole cascade
    # of k - j levels scaled by its measure mu_b, so F_b = mu_b R(j) and
    # ln F_q = ln R(j) + (law(q)) ln 2^j + const exactly. h(q) - law(q) is
    # then one constant c (the slope of ln R) for every q, alpha is shifted
    # by c and f(alpha) is the law's: only rounding separates them.
    sizes = [2 ** j for j in range(2, k - 1)]
    fq = []
    for s in sizes:
        boxes = X[:len(X) // s * s].reshape(-1, s)
        t = np.arange(s) - (s - 1) / 2
        r = boxes - boxes.mean(axis=1, keepdims=True)
        r -= np.outer(r @ t / (t @ t), t)
        fq.append(ref.fq_of_boxes((r * r).sum(axis=1) / s, Q))
    fq = np.array(fq).T
    sp = mf.spectrum(sizes, Q, fq, lo=16)
    c = sp.h - expected
    check(np.ptp(c) < 1e-9, "cascade, dyadic boxes: h(q) - law(q) one constant for all q "
          "(spread %.1e)" % np.ptp(c))
    # R(j) settles as the boxes hold more levels: from 16 samples (4 levels) on
    # the common offset is 0.026, from 4 samples 0.068
    check(abs(c[0]) < 0.03, "cascade, dyadic boxes from n=16: the common offset %.4f "
          "below 0.03" % c[0])
    check(np.max(np.abs(sp.f - f_law)) < 1e-9 and abs(sp.width - np.ptp(alpha_law)) < 1e-9,
          "cascade, dyadic boxes: f(alpha) and the width %.6f are the law's" % sp.width)

    # The program's boxes: n + 1 samples at every start, over its scales. A
    # box that straddles a dyadic boundary holds two pieces of different
    # density, and its detrended residual is ruled by the kink between
    # them; so h(q) approaches the law only slowly as N grows (largest
    # deviation, near q = 0.5: 0.149 for 2^12 values, 0.112 for 2^14, 0.099
    # for 2^16), while the width stays the law's within 0.01. Fitted from
    # n = 16 (four levels of the cascade in a box, where the dyadic offset
    # has settled) to the largest scale, N/4: the deterministic series
    # needs no margin for sampling, only for that slow approach.
    scales = ref.schedule(len(x))
    runs = [("the reference", scales, ref.mfdfa(x, Q, scales))]
    if exe:
        # scaled to the mean 1000, so that six decimals hold the smallest F_q
        runs.append(("dcca --fast --q",) + program_fq(exe, x * (1000 * 2 ** k)))
    for how, scales, fq in runs:
        sp = mf.spectrum(scales, Q, fq, lo=16)
        dev = np.max(np.abs(sp.h - expected))
        check(dev < 0.13, "cascade, %s, n=16..%d: h(q) within 0.13 of the law for q in -5..5 "
              "(largest deviation %.3f)" % (how, scales[-1], dev))
        check(abs(sp.width - np.ptp(alpha_law)) < 0.02,
              "cascade, %s: width %.4f within 0.02 of the law's %.4f"
              % (how, sp.width, np.ptp(alpha_law)))
        check(np.all(np.diff(sp.h) < 0) and np.all(np.diff(sp.alpha) < 0),
              "cascade, %s: h(q) and alpha decrease with q" % how)
        check(abs(sp.f[Q.index(0)] - 1) < 1e-9 and sp.alpha0 == sp.alpha[Q.index(0)],
              "cascade, %s: f = 1 at q = 0, the top of the spectrum" % how)


def check_monofractal(mf, exe=None):
    """White noise and fractional Gaussian noise of 2^14 values; with exe,
    also by the program's own --q tables."""
    import numpy as np
    import mf_reference as ref
    N = 2 ** 14
    scales = ref.schedule(N)
    # The lag-one correlation of fGn is 2^(2H-1) - 1; one sample of 2^14
    # values estimates it within about 0.01 (0.03 allowed).
    for H, seed in ((0.3, 11), (0.8, 12)):
        x = ref.fgn(N, H, np.random.default_rng(seed))
        r1 = np.corrcoef(x[:-1], x[1:])[0, 1]
        check(abs(r1 - (2 ** (2 * H - 1) - 1)) < 0.03,
              "fGn H=%g: lag-one correlation %.3f, expected %.3f" % (H, r1, 2 ** (2 * H - 1) - 1))
    # For a monofractal series every F_q grows as n^H (order-1 DFA of fGn):
    # fitted over n=16..N/16 (from 16 the boxes' residuals have enough
    # degrees of freedom for q = -5, which the smallest boxes' values rule;
    # up to N/16 at least 16 disjoint boxes remain for q = 5, which the
    # largest ones rule). Over seeds 1 to 6 the largest |h(q) - H| was
    # 0.065 and the width at most 0.112 (sampling: the exponent of one
    # series of 2^14 values scatters by about 0.02 at q = 2, more at
    # |q| = 5); the bands below are 0.08 and 0.15, a tenth of the
    # cascade's width of 1.57.
    for name, H, x in (("white noise", 0.5, np.random.default_rng(1).standard_normal(N)),
                       ("fGn H=0.3", 0.3, ref.fgn(N, 0.3, np.random.default_rng(1))),
                       ("fGn H=0.8", 0.8, ref.fgn(N, 0.8, np.random.default_rng(1)))):
        runs = [("", scales, ref.mfdfa(x, Q, scales))]
        if exe:
            runs.append((", dcca --q",) + program_fq(exe, x, ()))
        for how, n, fq in runs:
            sp = mf.spectrum(n, Q, fq, lo=16, hi=N // 16)
            dev = np.max(np.abs(sp.h - H))
            check(dev < 0.08, "%s%s: h(q) within 0.08 of %g for q in -5..5 (largest deviation "
                  "%.3f)" % (name, how, H, dev))
            check(sp.width < 0.15, "%s%s: width %.3f below 0.15" % (name, how, sp.width))


# the tool on tables of known laws
EXACT_Q = ["-4", "2", "-2.5", "-1", "0", "0.5", "1", "3.5", "5"]  # uneven, not in order
LAWS = (("DFA1", lambda q: Fraction(1, 2) + 1 / (q + 7), 3.0),
        ("DFA2", lambda q: Fraction(9, 10) - q / 20, 0.25),
        ("DCCA", lambda q: Fraction(7, 10), 1.5))
EXACT_SCALES = [2 ** j for j in range(2, 11)]


def exact_spectrum(h):
    """The spectrum of h(q) by dcca.spectrum's rule, in Fractions."""
    q = sorted(Fraction(v) for v in EXACT_Q)
    tau = [v * h(v) - 1 for v in q]
    alpha = [(tau[1] - tau[0]) / (q[1] - q[0])]
    for i in range(1, len(q) - 1):
        d1, d2 = q[i] - q[i - 1], q[i + 1] - q[i]
        alpha.append((d1 * d1 * (tau[i + 1] - tau[i]) + d2 * d2 * (tau[i] - tau[i - 1]))
                     / (d1 * d2 * (d1 + d2)))
    alpha.append((tau[-1] - tau[-2]) / (q[-1] - q[-2]))
    f = [v * a - t for v, a, t in zip(q, alpha, tau)]
    lo, hi = min(alpha), max(alpha)
    top = alpha[max(range(len(f)), key=lambda i: (f[i], -i))]
    asym = ((top - lo) - (hi - top)) / (hi - lo) if hi > lo else None
    return q, [h(v) for v in q], tau, alpha, f, hi - lo, top, asym


def write_law_table(path, h, c):
    with open(path, "w") as out:
        for n in EXACT_SCALES:
            out.write("%d %s\n" % (n, " ".join("%.17g" % (c * n ** float(h(Fraction(v))))
                                               for v in EXACT_Q)))


def parse_blocks(text):
    """{table: (rows [(q, h, stderr, tau, alpha, f)], {width, alpha0, asymmetry})}"""
    blocks, current = {}, None
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] in ("DFA1", "DFA2", "DCCA") and len(w) == 3 and w[1] in (
                "width", "alpha0", "asymmetry"):
            blocks[w[0]][1][w[1]] = float(w[2])
        elif w[0] in ("DFA1", "DFA2", "DCCA"):
            current = w[0]
            blocks[current] = ([], {})
        elif w[0] != "q":
            blocks[current][0].append([float(v) for v in w])
    return blocks


def run_tool(tool, args, cwd):
    p = subprocess.run([tool] + args, cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def check_parse_q(mf):
    """The q list syntax: ranges against their exact values, ends and 0
    exact where the steps land on them within rounding."""
    cases = [("-5:5:0.5", Fraction(-5), Fraction(1, 2), 21),
             ("-5:5:0.1", Fraction(-5), Fraction(1, 10), 101),
             ("0:0.3:0.1", Fraction(0), Fraction(1, 10), 4),
             ("0:1:0.3", Fraction(0), Fraction(3, 10), 4),  # 1 is not reached
             ("-1:-1:1", Fraction(-1), Fraction(1), 1),
             ("-100:100:1", Fraction(-100), Fraction(1), 201)]
    for text, a, step, count in cases:
        got = mf.parse_q(text)
        exact = [a + i * step for i in range(count)]
        ok = len(got) == count and all(abs(Fraction(g) - e) < 1e-12 for g, e in zip(got, exact))
        end = Fraction(text.split(":")[1])
        ok = ok and all(g == float(e) for g, e in zip(got, exact) if e == 0 or e == end)
        check(ok, "q list '%s': %d values, the last %s, 0 exact where it falls" % (
            text, count, got[-1] if got else None))
    check(mf.parse_q("3,-1, 0,2.5e-1") == [3.0, -1.0, 0.0, 0.25],
          "q list '3,-1, 0,2.5e-1': in the order given")
    for text, part in (("1,,2", "''"), ("1,x", "'x'"), ("1:2", "a:b:step"), ("nan", "'nan'"),
                       ("1:2:-1", "positive"), ("", "empty"), ("0:201:1", "201"),
                       ("0,-0", "twice"), ("1e4", "1000")):
        try:
            mf.parse_q(text)
            check(False, "q list '%s' refused" % text)
        except ValueError as e:
            check(part in str(e), "q list '%s' refused: %s" % (text, e))


def check_spectrum_errors(mf):
    import numpy as np
    n = np.array([4.0, 8, 16, 32])
    good = np.vstack([n ** 0.5, n ** 0.4])
    cases = [(([4, 8], [1, 2], good), "shape (len(q), len(n)) = (2, 2)"),
             ((n, [2], good[:1]), "two q values at least"),
             ((n, [1, 1], good), "q = 1 appears twice"),
             ((n, [1, float("nan")], good), "finite"),
             ((n, [1, 2], np.vstack([n, [1, 2, -1, 0]])), "q = 2: 2 usable points"),
             ((n, [1, 2], good, 8, 16), "q = 1: 2 usable points with 8 <= n <= 16")]
    for args, text in cases:
        try:
            mf.spectrum(*args)
            check(False, "spectrum refuses: %s" % text)
        except ValueError as e:
            check(text in str(e), "spectrum refuses: %s (%s)" % (text, e))


def check_tool(tool):
    with tempfile.TemporaryDirectory() as d:
        names = []
        for table, h, c in LAWS:
            names.append(table.lower() + ".txt")
            write_law_table(os.path.join(d, names[-1]), h, c)
        code, out, err = run_tool(tool, names + ["--q=" + ",".join(EXACT_Q), "-o", "mf.png"], d)
        check(code == 0 and not err, "tables of known laws: status 0, nothing on standard error "
              "(%d, %r)" % (code, err[:200]))
        blocks = parse_blocks(out)
        for table, h, _ in LAWS:
            q, hs, tau, alpha, f, width, top, asym = exact_spectrum(h)
            rows, summary = blocks.get(table, ([], {}))
            worst = 0.0
            ok = len(rows) == len(q)
            for row, want in zip(rows, zip(q, hs, tau, alpha, f)):
                worst = max([worst] + [abs(Fraction(row[j]) - want[i])
                                       for i, j in ((0, 0), (1, 1), (2, 3), (3, 4), (4, 5))])
                ok = ok and row[2] < 1e-9  # the points lie on the line
            check(ok and worst < 1e-9, "%s: q, h, tau, alpha, f within 1e-9 of the exact "
                  "spectrum, in ascending q (largest difference %.1e)" % (table, worst))
            got = [summary.get(k) for k in ("width", "alpha0", "asymmetry")]
            ok = None not in got and abs(got[0] - width) < 1e-9 and abs(got[1] - top) < 1e-9
            ok = ok and (math.isnan(got[2]) if asym is None else abs(got[2] - asym) < 1e-9)
            check(ok, "%s: width, alpha0, asymmetry %s as exact (%s)" % (
                table, got, "no asymmetry: width 0" if asym is None else "%.10f" % asym))
        again = run_tool(tool, names + ["--q", ",".join(EXACT_Q), "-o", "mf.png"], d)
        check(again == (code, out, err), "--q LIST, the list starting with a minus, as --q=LIST")
        with open(os.path.join(d, "mf.png"), "rb") as fig:
            check(fig.read(8) == b"\x89PNG\r\n\x1a\n", "the figure is a PNG")
        code, _, _ = run_tool(tool, names + ["--q=" + ",".join(EXACT_Q), "--fit", "8:256",
                                             "-o", "mf.svg"], d)
        with open(os.path.join(d, "mf.svg")) as fig:
            check(code == 0 and "n=8..256" in fig.read(), "--fit 8:256: the fitted range in "
                  "the SVG figure's title")
        check_tool_errors(tool, d, names)


def check_tool_errors(tool, d, names):
    """Each case: arguments (with {dfa1} ... for the files it writes), the
    files (name -> text), the status, a text standard error must hold."""
    three = "--q=-1,0,1"
    good = "4 1 2 3\n8 2 3 4\n16 3 4 5\n32 4 5 6\n"
    tables = {"a": good, "b": good, "c": good}
    cases = [
        ("no --q", ["a", "b", "c"], tables, 2, "--q"),
        ("a word in the q list", ["a", "b", "c", "--q=1,x"], tables, 2, "'x'"),
        ("a range without its step", ["a", "b", "c", "--q=-5:5"], tables, 2, "a:b:step"),
        ("a range that starts above its end", ["a", "b", "c", "--q=1:0:1"], tables, 2,
         "starts above"),
        ("a step of 0", ["a", "b", "c", "--q=0:1:0"], tables, 2, "positive"),
        ("more than 201 q", ["a", "b", "c", "--q=0:300:1"], tables, 2, "201"),
        ("a q given twice", ["a", "b", "c", "--q=1,2,1"], tables, 2, "twice"),
        ("a q beyond 1000", ["a", "b", "c", "--q=1,2000"], tables, 2, "1000"),
        ("one q only", ["a", "b", "c", "--q=2"], tables, 2, "two q values"),
        ("a fit range from 0", ["a", "b", "c", three, "--fit", "0:5"], tables, 2, "start at 1"),
        ("a fit range upside down", ["a", "b", "c", three, "--fit", "9:4"], tables, 2,
         "LO lies above HI"),
        ("more columns than q", ["a", "b", "c", "--q=-1,1"], tables, 1,
         "a:1: 3 values after the scale, but --q lists 2 q values"),
        ("fewer columns than q on one line", ["a", "b", "c", three],
         dict(tables, b="4 1 2 3\n8 2 3\n"), 1, "b:2: 2 values after the scale, but --q lists 3"),
        ("a word in a table", ["a", "b", "c", three], dict(tables, c="4 1 2 3\n8 2 x 4\n"), 1,
         "c:2: malformed line"),
        ("a missing table", ["a", "b", "nothing", three], tables, 1, "cannot read 'nothing'"),
        ("an empty table", ["a", "b", "c", three], dict(tables, a=""), 1, "a: empty table"),
        ("scales that do not increase", ["a", "b", "c", three],
         dict(tables, a="4 1 2 3\n4 2 3 4\n"), 1, "a:2: the scales do not increase"),
        ("tables whose scales differ", ["a", "b", "c", three],
         dict(tables, b=good.replace("16 ", "17 ")), 1,
         "scale columns of 'a' and 'b' differ (line 3)"),
        ("no scale in the fit range", ["a", "b", "c", three, "--fit", "100:"], tables, 1,
         "no scale of the tables lies in the fit range n >= 100"),
        ("two scales in the fit range", ["a", "b", "c", three, "--fit", "8:16"], tables, 1,
         "DFA1 (a): q = -1: 2 usable points with 8 <= n <= 16, fewer than the 3"),
        ("an unknown figure format", ["a", "b", "c", three, "-o", "mf.txt"], tables, 1,
         "must end in .png, .svg or .pdf"),
        ("a figure in a missing folder", ["a", "b", "c", three, "-o", "none/mf.png"], tables, 1,
         "cannot write 'none/mf.png'"),
    ]
    for what, args, files, status, text in cases:
        with tempfile.TemporaryDirectory() as e:
            for name, body in files.items():
                with open(os.path.join(e, name), "w") as f:
                    f.write(body)
            code, _, err = run_tool(tool, args, e)
            usage_line = "Try 'dcca-mf --help'." in err
            left = [n for n in os.listdir(e) if n not in files and n != "mf.png"]
            check(code == status and text in err and usage_line == (status == 2)
                  and err.startswith("dcca-mf: ") and not left,
                  "error: %s: status %d, '%s'%s" % (what, status, text,
                                                   "" if code == status and text in err
                                                   else " (got %d: %r)" % (code, err[:300])))


def program_has_q(exe):
    try:
        p = subprocess.run([exe, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return re.search(r"--q(?![\w-])", p.stdout + p.stderr) is not None


def check_program(exe, tool):
    """The program's tables of a small pair against the numpy reference, to
    the six printed decimals, and dcca-mf on them."""
    import numpy as np
    import mf_reference as ref
    N = 700
    x = ref.fgn(N, 0.8, np.random.default_rng(5))
    y = 0.6 * x + 0.8 * np.random.default_rng(6).standard_normal(N)
    with tempfile.TemporaryDirectory() as d:
        for name, v in (("x", x), ("y", y)):
            with open(os.path.join(d, name), "w") as f:
                f.write("".join("%.17g\n" % t for t in v))
        for qtext in ("-3,-1,0,1,2,3", "-5:5:0.5"):
            q = load_spectrum().parse_q(qtext)
            p = subprocess.run([exe, "--q=" + qtext], cwd=d, capture_output=True, text=True,
                               input="x y d1 d2 d12 rho\n", timeout=120)
            check(p.returncode == 0, "dcca --q=%s: status 0 (%d: %s)"
                  % (qtext, p.returncode, p.stderr[:200]))
            if p.returncode:
                continue
            for table, second in (("d1", None), ("d2", None), ("d12", y)):
                first = y if table == "d2" else x
                with open(os.path.join(d, table)) as f:
                    lines = [w.split() for w in f.read().splitlines()]
                scales = np.array([int(w[0]) for w in lines])
                printed = np.array([[float(v) for v in w[1:]] for w in lines]).T
                want = ref.mfdfa(first, q, scales, second)
                # six decimals: within half a unit of the last one, and a
                # billionth for the reference's own rounding
                ok = printed.shape == want.shape and np.all(
                    np.abs(printed - want) <= 5e-7 + 1e-9 * np.abs(want))
                worst = np.max(np.abs(printed - want)) if printed.shape == want.shape else -1
                check(ok, "dcca --q=%s, %s: %d scales x %d q as the reference to six decimals "
                      "(largest difference %.2e)" % (qtext, table, len(scales), len(q), worst))
            code, out, err = run_tool(tool, ["d1", "d2", "d12", "--q=" + qtext, "-o", "mf.png"], d)
            check(code == 0 and out.count(" width ") == 3,
                  "dcca-mf on the program's tables of --q=%s (%d: %s)" % (qtext, code, err[:200]))


def main():
    args = sys.argv[1:]
    if len(args) != 4 or args[0] != "--check":
        print(__doc__, file=sys.stderr)
        return 2
    which, exe, tool = args[1], os.path.abspath(args[2]), os.path.abspath(args[3])
    python = interpreter_of(tool)
    if not has_modules(python, ["numpy", "matplotlib"]):
        print("skipped: %s lacks numpy or matplotlib (python3-numpy, python3-matplotlib)" % python)
        return 77
    if importlib.util.find_spec("numpy") is None:
        # the reference and the spectrum need numpy: run under the tool's Python
        os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])
    sys.path.insert(0, HERE)
    with_program = exe if program_has_q(exe) else None
    if which == "cascade":
        check_cascade(load_spectrum(), with_program)
    elif which == "monofractal":
        check_monofractal(load_spectrum(), with_program)
    elif which == "tool":
        check_parse_q(load_spectrum())
        check_spectrum_errors(load_spectrum())
        check_tool(tool)
    elif which == "program":
        if not program_has_q(exe):
            print("skipped: dcca --help does not list --q: this dcca has no multifractal tables")
            return 77
        check_program(exe, tool)
    else:
        print("unknown check '%s'" % which, file=sys.stderr)
        return 2
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
