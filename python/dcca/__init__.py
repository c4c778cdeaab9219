"""Detrended fluctuation analysis (DFA) and detrended cross-correlation
analysis (DCCA) of two series held in memory.

The figures are those of the ``dcca`` program, computed by the same
routines, bit for bit; the program prints them with six decimals, this
module returns the doubles themselves::

    import numpy as np, dcca
    rng = np.random.default_rng(1)
    x = rng.standard_normal(10_000)
    r = dcca.analyze(x, x + rng.standard_normal(10_000))
    r.n, r.f_dfa1, r.rho            # one element per scale
"""

import operator
from typing import NamedTuple

import numpy as np

from . import _core

__version__ = _core.__version__
__all__ = ["Result", "analyze", "scales"]


class Result(NamedTuple):
    """The figures of every scale, one array element per scale, in the
    order of the schedule (the program's result files line by line)."""

    n: np.ndarray
    f_dfa1: np.ndarray
    f_dfa2: np.ndarray
    f2_dcca: np.ndarray
    rho: np.ndarray
    rho_spread: np.ndarray


for _field, _doc in (
        ("n", "The scale (uint32): its boxes hold n + 1 samples."),
        ("f_dfa1", "DFA fluctuation function of x: sqrt(C_xx / M)."),
        ("f_dfa2", "DFA fluctuation function of y: sqrt(C_yy / M)."),
        ("f2_dcca", "Detrended covariance C_xy / M."),
        ("rho", "DCCA cross-correlation coefficient f2_dcca / (f_dfa1 f_dfa2)."),
        ("rho_spread", "RMS deviation of the running coefficient (boxes 1..b) from rho.")):
    getattr(Result, _field).__doc__ = _doc
del _field, _doc


def _series(name, values):
    """values as a one-dimensional numpy array of real numbers (not yet
    converted to float64, so that nothing is copied needlessly)."""
    if isinstance(values, (str, bytes)):
        raise TypeError("%s must be a sequence of numbers, not %s" % (name, type(values).__name__))
    try:
        a = np.asarray(values)
    except ValueError as e:  # ragged nested sequences
        raise ValueError("%s must be one-dimensional: %s" % (name, e)) from None
    if a.dtype.kind == "O":
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise TypeError("%s must hold numbers only" % name) from None
    elif a.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers, not %s" % (name, a.dtype))
    if a.ndim != 1:
        raise ValueError("%s must be one-dimensional, not of shape %s" % (name, a.shape))
    return a


def _threads(threads):
    if threads is None:
        return _core.available_cpus()
    if isinstance(threads, bool):
        raise TypeError("threads must be an integer or None, not bool")
    try:
        t = operator.index(threads)
    except TypeError:
        raise TypeError("threads must be an integer or None, not %s"
                        % type(threads).__name__) from None
    if not 1 <= t <= _core.max_threads:
        raise ValueError("threads must be from 1 to %d, not %d" % (_core.max_threads, t))
    return t


def analyze(x, y, *, fast=False, threads=None):
    """DFA of x and of y and DCCA of the pair, at every scale of the schedule.

    x, y: one-dimensional sequences of real numbers (numpy arrays of any
    integer or floating dtype, lists, pandas Series). N = len(x), and the
    first N values of y are used. A C-contiguous float64 array is used as it
    is, without a copy; anything else is converted to float64 first. NaN
    and infinities flow through the arithmetic. Fewer than 16 values give
    empty arrays (no scale fits).

    fast: the O(N)-per-scale evaluation (the program's --fast): every
    figure within about 1e-15 relative of exact arithmetic, instead of
    the box-by-box arithmetic's bits.

    threads: how many threads compute; None means every CPU this process
    may use. The result does not depend on it.

    The computation runs without the GIL. Ctrl-C (KeyboardInterrupt) takes
    effect when the scale in hand is done.

    Returns a Result of six arrays: n, f_dfa1, f_dfa2, f2_dcca, rho,
    rho_spread.
    """
    xa = _series("x", x)
    ya = _series("y", y)
    N = len(xa)
    if N == 0:
        raise ValueError("x is empty")
    if len(ya) < N:
        raise ValueError("y holds %d values, fewer than the %d of x" % (len(ya), N))
    t = _threads(threads)
    xa = np.ascontiguousarray(xa, dtype=np.float64)
    ya = np.ascontiguousarray(ya[:N], dtype=np.float64)
    return Result(*_core.analyze(xa, ya, bool(fast), t))


def scales(N):
    """The scales (uint32 array) evaluated for a series of N values:
    floor((p + 4) * 1.0905077326652577**p) for p = 0, 1, ... while <= N/4."""
    if isinstance(N, bool):
        raise TypeError("N must be an integer, not bool")
    return _core.scales(operator.index(N))
