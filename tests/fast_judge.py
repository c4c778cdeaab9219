"""How fast_check.py runs the tools and judges their figures: the runs, the
dump's rows, the exact figures of a scale (exact_oracle.py), the tolerance
of each figure and a tally of the worst errors, a per-box least-squares
reference in Fractions, and the reading of the program's six-decimal
tables."""
import decimal
import math
import os
import re
import subprocess
import sys
import time
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_oracle as eo  # noqa: E402

LIMIT = Decimal("1e-13")
FIGURES = eo.FIGURES
CTX = decimal.Context(prec=60, Emin=-999999, Emax=999999)


# ---------------------------------------------------------------- running

def run(cmd, **kw):
    t = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return p, time.perf_counter() - t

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
