"""dcca.fit, the power-law fit of a fluctuation function, against exact
arithmetic: points n = 2**k, f = 2**y with integer k and y make ln n and
ln f multiples of ln 2, so the slope and its standard error are those of
the integers (k, y), computed here with Fractions.

Run through tests/python/run.py like test_module.py."""

import math
from fractions import Fraction

import pytest

np = pytest.importorskip("numpy", reason="numpy is missing (Debian: python3-numpy)")
import dcca  # noqa: E402


def exact_line(xs, ys):
    """Slope, squared standard error and intercept of least squares, in
    Fractions."""
    xs, ys = [Fraction(v) for v in xs], [Fraction(v) for v in ys]
    count = len(xs)
    xm, ym = sum(xs) / count, sum(ys) / count
    sxx = sum((x - xm) ** 2 for x in xs)
    slope = sum((x - xm) * (y - ym) for x, y in zip(xs, ys)) / sxx
    icpt = ym - slope * xm
    ss = sum((y - icpt - slope * x) ** 2 for x, y in zip(xs, ys))
    return slope, ss / (count - 2) / sxx, icpt


# (exponents k of n = 2**k, exponents y of f = 2**y)
POWERS_OF_TWO = [
    ([0, 1, 2], [0, 2, 3]),
    ([0, 1, 2, 3], [0, 1, 1, 3]),
    ([2, 3, 5, 6, 9], [-1, 4, 2, 7, 7]),
    ([1, 2, 3, 4, 5, 6, 7, 8], [3, 3, 4, 4, 6, 6, 5, 9]),
]


@pytest.mark.parametrize("ks, ys", POWERS_OF_TWO)
def test_against_exact_arithmetic(ks, ys):
    slope, var, icpt = exact_line(ks, ys)
    r = dcca.fit([2.0**k for k in ks], [2.0**y for y in ys])
    # the logarithms and the sums round; the points are within 10 units
    assert r.exponent == pytest.approx(float(slope), abs=1e-14)
    assert r.stderr == pytest.approx(math.sqrt(var), abs=1e-14)
    assert r.intercept == pytest.approx(float(icpt) * math.log(2), abs=1e-14)
    assert (r.lo, r.hi, r.count) == (2.0 ** min(ks), 2.0 ** max(ks), len(ks))


def test_hand_computed():
    # ln n = (0, 1, 2) ln 2, ln f = (0, 2, 3) ln 2: slope 3/2, intercept
    # ln 2 / 6, residuals (-1, 2, -1) ln 2 / 6 over one degree of freedom,
    # Sxx = 2 (ln 2)^2: stderr sqrt((1/6) / 2)
    r = dcca.fit([1, 2, 4], [1, 4, 8])
    assert r.exponent == pytest.approx(1.5, abs=1e-15)
    assert r.stderr == pytest.approx(math.sqrt(1 / 12), abs=1e-15)
    assert r.intercept == pytest.approx(math.log(2) / 6, abs=1e-15)
    assert r == (r.exponent, r.stderr, r.intercept, 1.0, 4.0, 3)
    assert isinstance(r, dcca.Fit) and r._fields == (
        "exponent", "stderr", "intercept", "lo", "hi", "count")


@pytest.mark.parametrize("alpha, c", [(0.5, 1.0), (1.5, 0.03), (0.9876, 7.25), (-0.25, 2.0)])
def test_exact_power_law(alpha, c):
    n = dcca.scales(100_000)
    r = dcca.fit(n, c * n.astype(float) ** alpha)
    assert r.exponent == pytest.approx(alpha, abs=1e-12)
    assert r.stderr < 1e-12
    assert r.intercept == pytest.approx(math.log(c), abs=1e-12)
    assert (r.lo, r.hi, r.count) == (4, n[-1], len(n))


# scales 4 5 7 9 11 13 16 20 24; F = n up to 11, then 11 * (n/11)**0.5
N = np.array([4, 5, 7, 9, 11, 13, 16, 20, 24], dtype=np.uint32)
F = np.where(N <= 11, N, 11 * (N / 11.0) ** 0.5)


@pytest.mark.parametrize("lo, hi, exponent, used", [
    (None, 11, 1.0, (4, 11, 5)),
    (4, 11, 1.0, (4, 11, 5)),
    (3.5, 11.5, 1.0, (4, 11, 5)),
    (5, 9, 1.0, (5, 9, 3)),
    (11, None, 0.5, (11, 24, 5)),
    (11, 24, 0.5, (11, 24, 5)),
    (12, 1e9, 0.5, (13, 24, 4)),
    (np.uint32(13), np.float32(20), 0.5, (13, 20, 3)),
])
def test_range(lo, hi, exponent, used):
    r = dcca.fit(N, F, lo, hi)
    assert r.exponent == pytest.approx(exponent, abs=1e-13)
    assert r.stderr < 1e-13
    assert (r.lo, r.hi, r.count) == used


def test_whole_range_sees_the_crossover():
    r = dcca.fit(N, F)
    assert 0.5 < r.exponent < 1.0 and r.stderr > 0.01 and r.count == 9


def test_points_without_a_logarithm_are_skipped():
    f = F.copy()
    f[[0, 2, 5, 8]] = [np.nan, 0.0, -3.0, np.inf]
    r = dcca.fit(N, f)
    assert r.count == 5 and (r.lo, r.hi) == (5, 20)
    # scales 5 9 11 -> exponent 1 exactly; 16 20 on the other branch
    only_first = dcca.fit(N, f, hi=11)
    assert only_first.exponent == pytest.approx(1.0, abs=1e-13)
    assert only_first[3:] == (5, 11, 3)


def test_result_of_analyze():
    x = np.random.default_rng(3).standard_normal(4000)
    r = dcca.analyze(x, x, threads=1)
    a = dcca.fit(r.n, r.f_dfa1)
    assert a.count == len(r.n) and abs(a.exponent - 0.5) < 0.1
    assert dcca.fit(r.n, np.sqrt(np.abs(r.f2_dcca))) == a  # x against itself


@pytest.mark.parametrize("args, kind, message", [
    ((N, F, 4, 5), ValueError, "2 usable points with 4 <= n <= 5, fewer than the 3 a fit needs"),
    ((N, F, 24), ValueError, "1 usable point with n >= 24, fewer than the 3"),
    ((N, F, None, 3), ValueError, "0 usable points with n <= 3, fewer than the 3"),
    ((N[:2], F[:2]), ValueError, "2 usable points with all n, fewer than the 3"),
    ((N, np.where(N < 9, np.nan, F), 4, 9), ValueError, "1 usable point with 4 <= n <= 9"),
    ((N, F, 11, 9), ValueError, "lo must not lie above hi: 11 > 9"),
    ((N, F, float("nan")), ValueError, "lo must be a number or None, not nan"),
    (([4, 4, 4], [1, 2, 3]), ValueError, "the 3 usable points with all n share one n"),
    (([4, 0, 7], [1, 2, 3]), ValueError, "n must hold positive finite scales"),
    ((N, F[:-1]), ValueError, "n and f differ in length: 9 and 8"),
    ((N.reshape(3, 3), F.reshape(3, 3)), ValueError, "n must be one-dimensional"),
    ((N, F.astype(complex)), TypeError, "f must hold real numbers"),
    ((N, F, "4"), TypeError, "lo must be a number or None, not str"),
    ((N, F, None, True), TypeError, "hi must be a number or None, not bool"),
])
def test_errors(args, kind, message):
    with pytest.raises(kind, match="^" + message.replace("(", r"\(")):
        dcca.fit(*args)
