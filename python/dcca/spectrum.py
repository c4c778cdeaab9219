"""The multifractal spectrum of fluctuation functions of order q: the
generalized Hurst exponents h(q), the mass exponents tau(q) and the
singularity spectrum f(alpha), from F_q(n) as `dcca --q=LIST` writes it.

This file needs numpy only, not the compiled part of the module: the tools
(dcca-mf) load it on its own, beside fit.py, so that their spectra are these.
"""

import importlib.util
import math
import os
import re
import sys
from typing import NamedTuple

import numpy as np

try:
    from .fit import fit_points as _fit_points
    from .fit import MIN_POINTS as _MIN_POINTS
except ImportError:  # loaded on its own, as the tools load it
    _fit_module = sys.modules.get("dcca_fit")
    if _fit_module is None:
        _here = os.path.dirname(os.path.realpath(os.path.abspath(__file__)))
        for _path in (os.path.join(_here, "dcca_fit.py"), os.path.join(_here, "fit.py")):
            if os.path.isfile(_path):
                _spec = importlib.util.spec_from_file_location("dcca_fit", _path)
                _fit_module = importlib.util.module_from_spec(_spec)
                sys.modules["dcca_fit"] = _fit_module
                _spec.loader.exec_module(_fit_module)
                break
        else:
            raise ImportError("spectrum.py: neither dcca_fit.py nor fit.py lies beside it")
    _fit_points, _MIN_POINTS = _fit_module.fit_points, _fit_module.MIN_POINTS

__all__ = ["MAX_Q_VALUES", "Spectrum", "parse_q", "spectrum"]

# The longest list of q values, and the largest |q|, that the program takes.
MAX_Q_VALUES = 201
MAX_ABS_Q = 1000.0

# A range a:b:step takes b when the steps land on it within this fraction
# of a step, and a value within it of 0 is 0 (q = 0 has its own formula).
_ROUNDING = 1e-9

# A width of alpha below this fraction of its size is rounding in the
# slopes (a monofractal), and has no asymmetry.
_FLAT = 1e-9

_NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def _number(part, text):
    if not _NUMBER.fullmatch(part):
        raise ValueError("not a number: '%s' in the q list '%s'" % (part, text))
    v = float(part)
    if not math.isfinite(v) or abs(v) > MAX_ABS_Q:
        raise ValueError("q must lie within -%g..%g, not %s" % (MAX_ABS_Q, MAX_ABS_Q, part))
    return v


def parse_q(text):
    """The q values of a list as dcca --q=LIST takes it, in the order given:
    either a range "a:b:step" (a, a + step, ... up to b, and b itself when
    the steps land on it within 1e-9 of a step; step > 0, a <= b) or a comma
    list "q1,q2,..." of numbers. A value within 1e-9 of a step of 0 is 0.
    At most 201 values, each within -1000..1000, none twice.

    ValueError names the malformed part: parse_q("-5:5:0.5") has 21
    values, parse_q("-3,-1,0,1,2,3") six, parse_q("1,x") is an error
    naming 'x'."""
    if not isinstance(text, str):
        raise TypeError("the q list must be a str, not %s" % type(text).__name__)
    if not text.strip():
        raise ValueError("the q list is empty")
    if ":" in text:
        parts = text.split(":")
        if len(parts) != 3:
            raise ValueError("a q range is a:b:step, not '%s'" % text)
        a, b, step = (_number(p.strip(), text) for p in parts)
        if step <= 0:
            raise ValueError("the step of the q range '%s' must be positive, not %s"
                             % (text, parts[2].strip()))
        if a > b:
            raise ValueError("the q range '%s' starts above its end" % text)
        steps = math.floor((b - a) / step + _ROUNDING)
        if steps >= MAX_Q_VALUES:
            raise ValueError("the q range '%s' holds more than %d values" % (text, MAX_Q_VALUES))
        count = int(steps) + 1
        values = [a + i * step for i in range(count)]
        if abs(values[-1] - b) <= _ROUNDING * step:
            values[-1] = b
        values = [0.0 if abs(v) <= _ROUNDING * step else v for v in values]
    else:
        values = [_number(p.strip(), text) for p in text.split(",")]
    if len(values) > MAX_Q_VALUES:
        raise ValueError("the q list '%s' holds %d values, more than %d"
                         % (text, len(values), MAX_Q_VALUES))
    seen = set()
    for v in values:
        if v in seen:
            raise ValueError("q = %g appears twice in the q list '%s'" % (v, text))
        seen.add(v)
    return values


class Spectrum(NamedTuple):
    """The multifractal spectrum of one fluctuation function F_q(n), every
    array in ascending order of q."""

    q: np.ndarray
    h: np.ndarray
    h_stderr: np.ndarray
    intercept: np.ndarray
    tau: np.ndarray
    alpha: np.ndarray
    f: np.ndarray
    width: float
    alpha0: float
    asymmetry: float
    lo: float
    hi: float


for _field, _doc in (
        ("q", "The orders q, ascending."),
        ("h", "h(q): the slope of ln F_q against ln n (dcca.fit's least squares)."),
        ("h_stderr", "The standard error of each slope (residuals over count - 2)."),
        ("intercept", "ln F_q at n = 1 on each fitted line."),
        ("tau", "tau(q) = q h(q) - 1."),
        ("alpha", "alpha = d tau / dq by finite differences (see spectrum())."),
        ("f", "f(alpha) = q alpha - tau."),
        ("width", "max alpha - min alpha, the width of the spectrum."),
        ("alpha0", "The alpha where f is largest (the first such q on a tie)."),
        ("asymmetry", "((alpha0 - min alpha) - (max alpha - alpha0)) / width, in "
                      "[-1, 1]; nan for a width of 0 (within rounding)."),
        ("lo", "The smallest n that entered the fits."),
        ("hi", "The largest n that entered the fits.")):
    getattr(Spectrum, _field).__doc__ = _doc
del _field, _doc


def derivative(x, y):
    """dy/dx at each x (strictly increasing, two points at least) by finite
    differences: at an inner point the three-point formula for unevenly
    spaced points, exact for quadratics,

        (d1^2 (y[i+1] - y[i]) + d2^2 (y[i] - y[i-1])) / (d1 d2 (d1 + d2)),
        d1 = x[i] - x[i-1], d2 = x[i+1] - x[i],

    (the central difference (y[i+1] - y[i-1]) / (2 d) for even spacing);
    at the two ends the one-sided difference with the neighbour."""
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    d = np.empty_like(y)
    d[0] = (y[1] - y[0]) / (x[1] - x[0])
    d[-1] = (y[-1] - y[-2]) / (x[-1] - x[-2])
    if len(x) > 2:
        d1 = x[1:-1] - x[:-2]
        d2 = x[2:] - x[1:-1]
        d[1:-1] = ((d1 * d1 * (y[2:] - y[1:-1]) + d2 * d2 * (y[1:-1] - y[:-2]))
                   / (d1 * d2 * (d1 + d2)))
    return d


def spectrum(n, q, fq, lo=None, hi=None):
    """The spectrum of the fluctuation functions fq[i] of order q[i].

    n: the scales, one-dimensional, positive (S of them); q: the orders
    (two at least, all different, finite, in any order); fq: an array of
    shape (len(q), S), row i holding F_q[i](n), such as dcca.dfa(x, q=q)
    gives or the columns of a table of dcca --q. lo, hi: the fit range
    lo <= n <= hi (None for an open end), as in dcca.fit.

    For each q, h(q) is the least-squares slope of ln F_q against ln n over
    the range (dcca.fit: points whose F_q is not finite or not positive are
    left out, 3 points at least), with its standard error. Then, with the q
    in ascending order,

        tau(q) = q h(q) - 1,
        alpha  = d tau / dq   (finite differences, see below),
        f      = q alpha - tau.

    The derivative: at inner q the three-point formula for unevenly spaced
    points (for even spacing the central difference (tau[i+1] - tau[i-1]) /
    (2 dq)), exact where tau is a quadratic in q; at the smallest and the
    largest q the one-sided difference with the neighbour. A finer q grid
    makes the end points more accurate; the inner ones already are to
    second order.

    width = max alpha - min alpha; alpha0 = the alpha where f is largest
    (f = 1 at q = 0 for any h); asymmetry = ((alpha0 - min alpha) -
    (max alpha - alpha0)) / width, from -1 to 1: 0 for a symmetric cap,
    positive when the left branch (small alpha: q > 0, the large
    fluctuations) is the wider, negative when the right one (q < 0, the
    small fluctuations) is; nan when the width is 0 or within rounding of
    it (below 1e-9 times max(1, |alpha|)).

    Returns a Spectrum(q, h, h_stderr, intercept, tau, alpha, f, width,
    alpha0, asymmetry, lo, hi), the arrays in ascending order of q, lo and
    hi the smallest and largest n that entered the fits.

    Errors: ValueError for shapes that do not match, fewer than two q, a q
    given twice or not finite, or a q whose F_q has fewer than 3 usable
    points in the range (the message names the q); TypeError for arrays
    that do not hold real numbers."""
    na = np.asarray(n)
    qa = np.asarray(q)
    fa = np.asarray(fq)
    for name, a in (("n", na), ("q", qa), ("fq", fa)):
        if a.dtype.kind not in "iuf":
            raise TypeError("%s must hold real numbers, not %s" % (name, a.dtype))
    if na.ndim != 1:
        raise ValueError("n must be one-dimensional, not of shape %s" % (na.shape,))
    if qa.ndim != 1:
        raise ValueError("q must be one-dimensional, not of shape %s" % (qa.shape,))
    if fa.shape != (len(qa), len(na)):
        raise ValueError("fq must be of shape (len(q), len(n)) = (%d, %d), not %s"
                         % (len(qa), len(na), fa.shape))
    qa = qa.astype(np.float64)
    if len(qa) < 2:
        raise ValueError("a spectrum needs two q values at least, not %d" % len(qa))
    if not np.all(np.isfinite(qa)):
        raise ValueError("q must hold finite values")
    order = np.argsort(qa, kind="stable")
    qs = qa[order]
    same = np.nonzero(qs[1:] == qs[:-1])[0]
    if same.size:
        raise ValueError("q = %g appears twice" % qs[same[0]])

    h = np.empty(len(qs))
    stderr = np.empty(len(qs))
    intercept = np.empty(len(qs))
    used_lo, used_hi = math.inf, -math.inf
    for i, row in enumerate(order):
        try:
            fit = _fit_points(na, fa[row], lo, hi, _MIN_POINTS)
        except ValueError as e:
            raise ValueError("q = %g: %s" % (qs[i], e)) from None
        h[i], stderr[i], intercept[i] = fit.exponent, fit.stderr, fit.intercept
        used_lo, used_hi = min(used_lo, fit.lo), max(used_hi, fit.hi)

    tau = qs * h - 1.0
    alpha = derivative(qs, tau)
    f = qs * alpha - tau
    a_min, a_max = float(alpha.min()), float(alpha.max())
    width = a_max - a_min
    alpha0 = float(alpha[int(np.argmax(f))])
    flat = width <= _FLAT * max(1.0, abs(a_min), abs(a_max))
    asymmetry = math.nan if flat else ((alpha0 - a_min) - (a_max - alpha0)) / width
    return Spectrum(qs, h, stderr, intercept, tau, alpha, f, width, alpha0, asymmetry,
                    used_lo, used_hi)
