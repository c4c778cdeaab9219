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

Detrending of order K (any K >= 0; K = 1 is the straight line above): the
residual sum of a box is that of the least-squares polynomial of degree K
over its samples, with j the index within the box,

    sxx = S_XX - m_X' G^-1 m_X,   sxy = S_XY - m_X' G^-1 m_Y,

m_X the moments sum_j j^i X[b+j], i = 0..K, and G the box's Gram matrix
G_il = sum_j j^(i+l), which depends on n only: it is inverted exactly once
per scale, G^-1 = A / det with A an integer matrix, so every box adds the
integer det S_XX - m_X' A m_X to a total over n det 2^(2E). The moments come
from prefix sums of k^l X[k] (k the absolute index) in big integers, moved
to the box's index by binomials: a scale costs O(N K^2) integer operations.

A 0/0 (a series whose profile is a straight line, e.g. zeros, or for order
K one whose profile is a polynomial of degree K) gives F = 0 and
rho = spread = NaN. Figures of a profile that holds a value that is not
finite are not numbers in any exact sense: they are None.

Module use:
    x, y = read_pair(XFILE, YFILE)
    ex = ExactProfiles(build_profile(x), build_profile(y))
    r = ex.scale(n)      # dict: f_dfa1 f_dfa2 f2_dcca rho rho_spread (Decimal),
                         #       c_xx c_yy c_xy (Fraction), n, M
    r = ex.scale(n, order=K)          # detrending of order K
    ex.box_sums(b, n, order=K)        # (sxx, syy, sxy) of one box, Fractions
Command line:
    exact_oracle.py [--order K] XFILE YFILE [n ...]
prints "n f_dfa1 f_dfa2 f2_dcca rho rho_spread" per scale with 30 significant
digits, for the schedule's scales (those with n >= K + 1) or the ones given.
"""
import decimal
import math
import sys
from decimal import Decimal
from fractions import Fraction
from operator import mul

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


def schedule(N, order=1):
    """The scales of a series of N values: next_scale(p) while 4n <= N,
    those of n >= order + 1 (the smallest box that order K allows holds
    K + 2 samples)."""
    out = []
    p = 0
    while next_scale(p) <= N / 4.0:
        if next_scale(p) >= order + 1:
            out.append(next_scale(p))
        p += 1
    return out


def gram_inverse(n, order):
    """(A, det) with A / det the inverse of the Gram matrix of a box of
    n + 1 samples, G_il = sum_{j=0..n} j^(i+l), i, l = 0..order: exact
    Gauss-Jordan elimination in Fractions."""
    K = order
    power = [sum(j ** p for j in range(n + 1)) for p in range(2 * K + 1)]
    size = K + 1
    g = [[Fraction(power[i + l]) for l in range(size)] +
         [Fraction(int(i == l)) for l in range(size)] for i in range(size)]
    det = Fraction(1)
    for c in range(size):
        pivot = next(r for r in range(c, size) if g[r][c] != 0)
        if pivot != c:
            g[c], g[pivot] = g[pivot], g[c]
            det = -det
        det *= g[c][c]
        inv = 1 / g[c][c]
        g[c] = [v * inv for v in g[c]]
        for r in range(size):
            if r != c and g[r][c] != 0:
                f = g[r][c]
                g[r] = [a - f * b for a, b in zip(g[r], g[c])]
    assert det.denominator == 1 and det > 0
    det = det.numerator
    A = []
    for i in range(size):
        row = []
        for v in g[i][size:]:
            w = v * det
            assert w.denominator == 1
            row.append(w.numerator)
        A.append(row)
    return A, det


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
        self._xi, self._yi = xi, yi
        # prefix sums of k^l X[k] and k^l Y[k], l = 0, 1, ..., as orders ask
        self._power_x, self._power_y = [], []
        self._grams = {}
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

    def box_sums(self, b, n, order=1):
        """Exact (sxx, syy, sxy) of box b..b+n as Fractions."""
        if order != 1:
            rxx, ryy, rxy, det = self._box_integers(b, n, order)
            den = det << (2 * self.E)
            return Fraction(rxx, den), Fraction(ryy, den), Fraction(rxy, den)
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

    def _powers(self, order):
        """The prefix sums of k^l X[k] and of k^l Y[k] for l = 0..order."""
        while len(self._power_x) <= order:
            l = len(self._power_x)
            self._power_x.append(_prefix([k ** l * v for k, v in enumerate(self._xi)]))
            self._power_y.append(_prefix([k ** l * v for k, v in enumerate(self._yi)]))
        return self._power_x, self._power_y

    def _gram(self, n, order):
        if (n, order) not in self._grams:
            self._grams[(n, order)] = gram_inverse(n, order)
        return self._grams[(n, order)]

    @staticmethod
    def _moments(power, lo, hi, b, order, binomials):
        """sum_{j=0..n} j^i P[b+j], i = 0..order, from the prefix sums of
        k^l P[k] over the box: j^i = (k - b)^i by the binomial theorem."""
        window = [power[l][hi] - power[l][lo] for l in range(order + 1)]
        shift = [1]
        for _ in range(order):
            shift.append(shift[-1] * -b)
        return [sum(binomials[i][l] * shift[i - l] * window[l] for l in range(i + 1))
                for i in range(order + 1)]

    def _box_integers(self, b, n, order):
        """det S_XX - m_X' A m_X and its like for YY and XY: the residual
        sums of box b..b+n times det 2^(2E)."""
        A, det = self._gram(n, order)
        power_x, power_y = self._powers(order)
        binomials = [[math.comb(i, l) for l in range(i + 1)] for i in range(order + 1)]
        lo, hi = b - 1, b + n
        mx = self._moments(power_x, lo, hi, b, order, binomials)
        my = self._moments(power_y, lo, hi, b, order, binomials)
        ax = [sum(a * m for a, m in zip(row, mx)) for row in A]
        ay = [sum(a * m for a, m in zip(row, my)) for row in A]
        rxx = det * (self.p_xx[hi] - self.p_xx[lo]) - sum(a * m for a, m in zip(ax, mx))
        ryy = det * (self.p_yy[hi] - self.p_yy[lo]) - sum(a * m for a, m in zip(ay, my))
        rxy = det * (self.p_xy[hi] - self.p_xy[lo]) - sum(a * m for a, m in zip(ax, my))
        return rxx, ryy, rxy, det

    def _scale_of_order(self, n, order):
        """scale() for an order other than 1."""
        N = self.N
        M = N - n
        if n < order + 1 or M < 1:
            raise ValueError("scale %d out of range for N = %d and order %d" % (n, N, order))
        both = self.x_finite and self.y_finite
        a_xx = a_yy = a_xy = 0
        running = []
        A, det = self._gram(n, order)
        power_x, power_y = self._powers(order)
        power_x, power_y = power_x[:order + 1], power_y[:order + 1]
        p_xx, p_yy, p_xy = self.p_xx, self.p_yy, self.p_xy
        binomials = [[math.comb(i, l) for l in range(i + 1)] for i in range(order + 1)]
        size = range(order + 1)
        for b in range(1, M + 1):
            # _box_integers(b, n, order), written out for speed
            lo, hi = b - 1, b + n
            shift = [(-b) ** e for e in size]
            # row i: binom(i, l) (-b)^(i-l), l = 0..i
            rows = [list(map(mul, binomials[i], shift[i::-1])) for i in size]
            wx = [p[hi] - p[lo] for p in power_x]
            wy = [p[hi] - p[lo] for p in power_y]
            mx = [sum(map(mul, row, wx)) for row in rows]
            my = [sum(map(mul, row, wy)) for row in rows]
            ax = [sum(map(mul, row, mx)) for row in A]
            ay = [sum(map(mul, row, my)) for row in A]
            a_xx += det * (p_xx[hi] - p_xx[lo]) - sum(map(mul, ax, mx))
            a_yy += det * (p_yy[hi] - p_yy[lo]) - sum(map(mul, ay, my))
            if both:
                a_xy += det * (p_xy[hi] - p_xy[lo]) - sum(map(mul, ax, my))
                running.append(_fixed_ratio(a_xy, a_xx * a_yy))
        return self._figures(n, M, a_xx, a_yy, a_xy, running,
                             n * det << (2 * self.E))

    def scale(self, n, order=1):
        """The exact figures of scale n (order + 1 <= n < N) under
        detrending of the given order; see the module documentation. Also
        returns the running coefficients in fixed point (running_rho_fixed,
        integers over 2^FRACTION_BITS, None for 0/0)."""
        if order != 1:
            return self._scale_of_order(n, order)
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
                    running.append(None)  # 0/0 (the numerator is 0 too)
                elif a_xy >= 0:
                    running.append(isqrt((a_xy * a_xy << shift) // t))
                else:
                    running.append(-isqrt((a_xy * a_xy << shift) // t))
        # Every total is a sum of residual sums over n L D 2^(2E).
        return self._figures(n, M, a_xx, a_yy, a_xy, running if both else None,
                             n * L * D << (2 * self.E))

    def _figures(self, n, M, a_xx, a_yy, a_xy, running, den):
        """The figures from the integer totals a_* over den and the running
        coefficients in fixed point."""
        both = self.x_finite and self.y_finite
        undefined = both and None in running
        shift = 2 * FRACTION_BITS
        isqrt = math.isqrt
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


def _fixed_ratio(a_xy, t):
    """a_xy / sqrt(t) in fixed point (FRACTION_BITS), None for 0/0."""
    if t == 0:
        return None
    r = math.isqrt((a_xy * a_xy << (2 * FRACTION_BITS)) // t)
    return r if a_xy >= 0 else -r


def exact_figures(x, y, scales=None, order=1):
    """The exact figures of the series x, y (lists of floats) at the given
    scales (the schedule by default) under detrending of the given order: a
    list of dicts as ExactProfiles.scale."""
    ex = ExactProfiles(build_profile(x), build_profile(y))
    return [ex.scale(n, order)
            for n in (schedule(len(x), order) if scales is None else scales)]


def show(d, digits=30):
    if d is None:
        return "undefined"
    if d.is_nan():
        return "nan"
    return format(d, ".%de" % (digits - 1)) if d != 0 else "0"


def main(argv):
    order = 1
    if len(argv) > 2 and argv[1] == "--order":
        order = int(argv[2])
        if order < 0:
            sys.exit("exact_oracle.py: the order must not be negative")
        argv = argv[:1] + argv[3:]
    if len(argv) < 3:
        sys.exit("usage: exact_oracle.py [--order K] XFILE YFILE [n ...]")
    x, y = read_pair(argv[1], argv[2])
    scales = [int(a) for a in argv[3:]] or None
    for r in exact_figures(x, y, scales, order):
        print(r["n"], " ".join(show(r[k]) for k in FIGURES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
