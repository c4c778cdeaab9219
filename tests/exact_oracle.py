#!/usr/bin/env python3
"""The figures of every scale in exact arithmetic, on the program's profiles.

The profiles are built with Python floats (IEEE doubles) by the same
operations as build_profile, so they are the program's profiles bit for bit.
Everything after them is exact: every profile value is a double, so all of
them are integers over one common power of two, 2^E. For a box of L = n + 1
samples with j = 0..n the index within the box,

    sxx = [D (L S_XX - S_X^2) - (L S_jX - S_j S_X)^2] / (L D),
    sxy = [D (L S_XY - S_X S_Y) - (L S_jX - S_j S_X)(L S_jY - S_j S_Y)] / (L D),

with D = L S_jj - S_j^2: the residual sums of the least-squares lines. L and
D depend on n only, so the totals C_xx, C_yy, C_xy of a scale are big
integers over one denominator n L D 2^(2E). The window sums come from prefix
sums of X, k X, X^2 (and Y, k Y, Y^2, X Y) in big integers, so a scale costs
O(N) integer operations.

The figures are then rounded once, to 50 significant digits (decimal):
F_DFA1 = sqrt(C_xx/M), F_DFA2 = sqrt(C_yy/M), F2_DCCA = C_xy/M,
rho = C_xy / sqrt(C_xx C_yy). The running coefficient of boxes 1..b is taken
in fixed point with FRACTION_BITS bits after the point (error below 2^-150),
and so is the spread sqrt(sum_b (rho_b - rho)^2 / M).

A 0/0 (a series whose profile is a straight line, e.g. zeros) gives F = 0
and rho = spread = NaN. Figures of a profile that holds a value that is not
finite are not numbers in any exact sense: they are None.

Module use:
    x, y = read_pair(XFILE, YFILE)
    ex = ExactProfiles(build_profile(x), build_profile(y))
    r = ex.scale(n)      # dict: f_dfa1 f_dfa2 f2_dcca rho rho_spread (Decimal),
                         #       c_xx c_yy c_xy (Fraction), n, M
Command line:
    exact_oracle.py XFILE YFILE [n ...]
prints "n f_dfa1 f_dfa2 f2_dcca rho rho_spread" per scale with 30 significant
digits, for the schedule's scales or the ones given.
"""
import decimal
import math
import sys
from decimal import Decimal
from fractions import Fraction

SCALE_FACTOR = 1.0905077326652577
DIGITS = 50
FRACTION_BITS = 160

CONTEXT = decimal.Context(prec=DIGITS, rounding=decimal.ROUND_HALF_EVEN,
                          Emin=-999999, Emax=999999)
NAN = Decimal("NaN")
FIGURES = ("f_dfa1", "f_dfa2", "f2_dcca", "rho", "rho_spread")


def read_series(path):
    """The values of a series file up to the first token that is not a
    number (whitespace-separated tokens as float() reads them; the files the
    checks write hold one "%.17g" value per line)."""
    values = []
    with open(path) as f:
        for token in f.read().split():
            try:
                values.append(float(token))
            except ValueError:
                break
    return values


def read_pair(xpath, ypath):
    """Both series as dcca reads them: N from the first file, the first N
    values of the second."""
    x = read_series(xpath)
    y = read_series(ypath)
    if not x:
        raise ValueError("no data read")
    if len(y) < len(x):
        raise ValueError("the second series holds fewer values than the first")
    return x, y[:len(x)]


def build_profile(series):
    """profile[0] = 0, profile[i] = profile[i-1] + (x[i] - mean), the mean
    the running sum of x[i]/N: build_profile's operations in doubles."""
    count = float(len(series))
    mean = 0.0
    for v in series:
        mean = mean + v / count
    profile = [0.0]
    last = 0.0
    for v in series:
        last = last + (v - mean)
        profile.append(last)
    return profile


def next_scale(p):
    return int((p + 4.0) * math.pow(SCALE_FACTOR, float(p)))


def schedule(N):
    """The scales of a series of N values: next_scale(p) while 4n <= N."""
    out = []
    p = 0
    while next_scale(p) <= N / 4.0:
        out.append(next_scale(p))
        p += 1
    return out


def _prefix(values):
    out = [0] * len(values)
    s = 0
    for i in range(1, len(values)):
        s += values[i]
        out[i] = s
    return out


class ExactProfiles:
    """Both profiles (lists of N+1 floats, element 0 = 0) as integers over
    2^E, with the prefix sums every scale needs."""

    def __init__(self, X, Y):
        if len(X) != len(Y):
            raise ValueError("profiles of different lengths")
        self.N = len(X) - 1
        self.x_finite = all(math.isfinite(v) for v in X)
        self.y_finite = all(math.isfinite(v) for v in Y)
        # A profile that is not finite takes no part; zeros stand in for it.
        X = X if self.x_finite else [0.0] * len(X)
        Y = Y if self.y_finite else [0.0] * len(Y)
        ratios_x = [v.as_integer_ratio() for v in X]
        ratios_y = [v.as_integer_ratio() for v in Y]
        self.E = max(q.bit_length() - 1 for _, q in ratios_x + ratios_y)
        one = 1 << self.E
        xi = [p * (one // q) for p, q in ratios_x]
        yi = [p * (one // q) for p, q in ratios_y]
        self.p_x = _prefix(xi)
        self.p_y = _prefix(yi)
        self.p_kx = _prefix([k * v for k, v in enumerate(xi)])
        self.p_ky = _prefix([k * v for k, v in enumerate(yi)])
        self.p_xx = _prefix([v * v for v in xi])
        self.p_yy = _prefix([v * v for v in yi])
        self.p_xy = _prefix([a * b for a, b in zip(xi, yi)])

    @staticmethod
    def _constants(n):
        L = n + 1
        s_j = n * (n + 1) // 2
        s_jj = n * (n + 1) * (2 * n + 1) // 6
        return L, s_j, L * s_jj - s_j * s_j

    def box_sums(self, b, n):
        """Exact (sxx, syy, sxy) of box b..b+n as Fractions."""
        L, s_j, D = self._constants(n)
        lo, hi = b - 1, b + n
        sx = self.p_x[hi] - self.p_x[lo]
        sy = self.p_y[hi] - self.p_y[lo]
        c = L * b + s_j  # L S_jX - S_j S_X = L S_kX - (L b + S_j) S_X
        u = L * (self.p_kx[hi] - self.p_kx[lo]) - c * sx
        v = L * (self.p_ky[hi] - self.p_ky[lo]) - c * sy
        den = L * D << (2 * self.E)
        return (Fraction(D * (L * (self.p_xx[hi] - self.p_xx[lo]) - sx * sx) - u * u, den),
                Fraction(D * (L * (self.p_yy[hi] - self.p_yy[lo]) - sy * sy) - v * v, den),
                Fraction(D * (L * (self.p_xy[hi] - self.p_xy[lo]) - sx * sy) - u * v, den))

    def scale(self, n):
        """The exact figures of scale n (4 <= n, 4n <= N); see the module
        documentation. Also returns the running coefficients in fixed point
        (running_rho_fixed, integers over 2^FRACTION_BITS, None for 0/0)."""
        N = self.N
        M = N - n
        if n < 1 or M < 1:
            raise ValueError("scale %d out of range for N = %d" % (n, N))
        L, s_j, D = self._constants(n)
        p_x, p_y, p_kx, p_ky = self.p_x, self.p_y, self.p_kx, self.p_ky
        p_xx, p_yy, p_xy = self.p_xx, self.p_yy, self.p_xy
        both = self.x_finite and self.y_finite
        shift = 2 * FRACTION_BITS
        isqrt = math.isqrt
        a_xx = a_yy = a_xy = 0
        running = []
        undefined = False
        c = s_j
        for b in range(1, M + 1):
            lo = b - 1
            hi = lo + L
            c += L
            sx = p_x[hi] - p_x[lo]
            sy = p_y[hi] - p_y[lo]
            u = L * (p_kx[hi] - p_kx[lo]) - c * sx
            v = L * (p_ky[hi] - p_ky[lo]) - c * sy
            a_xx += D * (L * (p_xx[hi] - p_xx[lo]) - sx * sx) - u * u
            a_yy += D * (L * (p_yy[hi] - p_yy[lo]) - sy * sy) - v * v
            if both:
                a_xy += D * (L * (p_xy[hi] - p_xy[lo]) - sx * sy) - u * v
                t = a_xx * a_yy
                if t == 0:
                    undefined = True  # 0/0 (the numerator is 0 too)
                    running.append(None)
                elif a_xy >= 0:
                    running.append(isqrt((a_xy * a_xy << shift) // t))
                else:
                    running.append(-isqrt((a_xy * a_xy << shift) // t))
        # Every total is a sum of residual sums over n L D 2^(2E).
        den = n * L * D << (2 * self.E)
        with decimal.localcontext(CONTEXT):
            dm = Decimal(den * M)
            out = {"n": n, "M": M,
                   "c_xx": Fraction(a_xx, den), "c_yy": Fraction(a_yy, den),
                   "c_xy": Fraction(a_xy, den) if both else None,
                   "f_dfa1": (Decimal(a_xx) / dm).sqrt() if self.x_finite else None,
                   "f_dfa2": (Decimal(a_yy) / dm).sqrt() if self.y_finite else None,
                   "f2_dcca": None, "rho": None, "rho_spread": None,
                   "running_rho_fixed": running if both else None}
            if both:
                out["f2_dcca"] = Decimal(a_xy) / dm
                t = a_xx * a_yy
                if t == 0:
                    out["rho"] = out["rho_spread"] = NAN
                else:
                    out["rho"] = Decimal(a_xy) / Decimal(t).sqrt()
                    r = isqrt((a_xy * a_xy << shift) // t)
                    r = r if a_xy >= 0 else -r
                    if undefined:
                        out["rho_spread"] = NAN
                    else:
                        s = 0
                        for q in running:
                            s += (q - r) * (q - r)
                        out["rho_spread"] = (Decimal(s) / Decimal(M << shift)).sqrt()
        return out


def exact_figures(x, y, scales=None):
    """The exact figures of the series x, y (lists of floats) at the given
    scales (the schedule by default): a list of dicts as ExactProfiles.scale."""
    ex = ExactProfiles(build_profile(x), build_profile(y))
    return [ex.scale(n) for n in (schedule(len(x)) if scales is None else scales)]


def show(d, digits=30):
    if d is None:
        return "undefined"
    if d.is_nan():
        return "nan"
    return format(d, ".%de" % (digits - 1)) if d != 0 else "0"


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: exact_oracle.py XFILE YFILE [n ...]")
    x, y = read_pair(argv[1], argv[2])
    scales = [int(a) for a in argv[3:]] or None
    for r in exact_figures(x, y, scales):
        print(r["n"], " ".join(show(r[k]) for k in FIGURES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
