"""The power law F(n) ~ n**exponent of a fluctuation function, by least
squares of log F on log n.

This file needs numpy only, not the compiled part of the module: the tools
(dcca-plot) load it on its own, so that their exponents are these.
"""

import math
from typing import NamedTuple

import numpy as np

__all__ = ["Fit", "fit"]

# The fewest points of a fit: two determine a line, a third gives the
# residuals their one degree of freedom, hence the standard error.
MIN_POINTS = 3


class Fit(NamedTuple):
    """A least-squares line log F = intercept + exponent * log n (natural
    logarithms) over the points that entered it."""

    exponent: float
    stderr: float
    intercept: float
    lo: float
    hi: float
    count: int


for _field, _doc in (
        ("exponent", "The slope of ln F against ln n (alpha for DFA, lambda for DCCA)."),
        ("stderr", "The standard error of the slope: sqrt(s2 / Sxx), s2 the residual "
                   "variance with count - 2 degrees of freedom."),
        ("intercept", "ln F at n = 1 on the fitted line: F = exp(intercept) * n**exponent."),
        ("lo", "The smallest n that entered the fit."),
        ("hi", "The largest n that entered the fit."),
        ("count", "The number of points that entered the fit.")):
    getattr(Fit, _field).__doc__ = _doc
del _field, _doc


def _bound(name, v):
    if v is None:
        return None
    if isinstance(v, (bool, np.bool_, str, bytes)):
        raise TypeError("%s must be a number or None, not %s" % (name, type(v).__name__))
    try:
        b = float(v)
    except (TypeError, ValueError):
        raise TypeError("%s must be a number or None, not %s" % (name, type(v).__name__)) from None
    if math.isnan(b):
        raise ValueError("%s must be a number or None, not nan" % name)
    return b


def describe_range(lo, hi):
    """The range lo <= n <= hi in words, for messages ("4 <= n <= 11",
    "n >= 13", "n <= 70", "all n")."""
    if lo is None and hi is None:
        return "all n"
    if hi is None:
        return "n >= %g" % lo
    if lo is None:
        return "n <= %g" % hi
    return "%g <= n <= %g" % (lo, hi)


def line(x, y):
    """Slope, its standard error and intercept of the least-squares line
    y = intercept + slope * x (x not all equal). With two points the
    standard error is nan (no degree of freedom is left)."""
    count = len(x)
    xm, ym = np.mean(x), np.mean(y)
    dx, dy = x - xm, y - ym
    sxx = float(np.dot(dx, dx))
    slope = float(np.dot(dx, dy)) / sxx
    r = dy - slope * dx
    stderr = math.sqrt(float(np.dot(r, r)) / (count - 2) / sxx) if count > 2 else math.nan
    return slope, stderr, float(ym - slope * xm)


def fit_points(n, f, lo=None, hi=None, least=MIN_POINTS):
    """dcca.fit with `least` as the fewest points (at least 2)."""
    na = np.asarray(n)
    fa = np.asarray(f)
    for name, a in (("n", na), ("f", fa)):
        if a.ndim != 1:
            raise ValueError("%s must be one-dimensional, not of shape %s" % (name, a.shape))
        if a.dtype.kind not in "iuf":
            raise TypeError("%s must hold real numbers, not %s" % (name, a.dtype))
    if len(na) != len(fa):
        raise ValueError("n and f differ in length: %d and %d" % (len(na), len(fa)))
    na = na.astype(np.float64)
    fa = fa.astype(np.float64)
    if not np.all(np.isfinite(na) & (na > 0)):
        raise ValueError("n must hold positive finite scales")
    lo, hi = _bound("lo", lo), _bound("hi", hi)
    if lo is not None and hi is not None and lo > hi:
        raise ValueError("lo must not lie above hi: %g > %g" % (lo, hi))

    use = np.isfinite(fa) & (fa > 0)
    if lo is not None:
        use &= na >= lo
    if hi is not None:
        use &= na <= hi
    count = int(np.count_nonzero(use))
    if count < least:
        raise ValueError("%d usable point%s with %s, fewer than the %d a fit needs"
                         % (count, "" if count == 1 else "s", describe_range(lo, hi), least))
    x = np.log(na[use])
    if x.min() == x.max():
        raise ValueError("the %d usable points with %s share one n: no slope"
                         % (count, describe_range(lo, hi)))
    slope, stderr, intercept = line(x, np.log(fa[use]))
    used = na[use]
    return Fit(slope, stderr, intercept, float(used.min()), float(used.max()), count)


def fit(n, f, lo=None, hi=None):
    """The power law f ~ n**exponent: least squares of ln f on ln n over the
    points with lo <= n <= hi (both bounds included; None leaves that side
    open).

    n, f: one-dimensional sequences of real numbers of one length, such as
    r.n and r.f_dfa1 of a Result; n must be positive and finite. Points
    where f is not finite or not positive (nan, inf, 0, negative) are
    skipped: they have no logarithm. For the DCCA exponent pass
    numpy.sqrt(numpy.abs(r.f2_dcca)), as dcca-plot does.

    Logarithms are natural: the exponent is the same in any base, the
    intercept is ln f at n = 1, so f = exp(intercept) * n**exponent on the
    line.

    Returns a Fit(exponent, stderr, intercept, lo, hi, count): stderr is the
    usual standard error of the slope, sqrt(s2 / sum (ln n - mean)^2) with
    s2 the residual sum of squares over count - 2; lo and hi are the
    smallest and largest n that entered the fit, count the number of points.

    Errors: ValueError when fewer than 3 usable points lie in the range (the
    message names the range), when they all have one n, when lo > hi, or
    for arrays of other shapes or lengths; TypeError for arrays that do not
    hold real numbers and bounds that are not numbers.

        r = dcca.analyze(x, y)
        short = dcca.fit(r.n, r.f_dfa1, hi=11)
        long = dcca.fit(r.n, r.f_dfa1, lo=13)
        short.exponent, short.stderr, long.exponent
    """
    return fit_points(n, f, lo, hi, MIN_POINTS)
