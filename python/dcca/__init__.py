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

dcca.read_series(path) reads a series file as the program does.
"""

import operator
import os
from collections.abc import Iterable, Iterator
from typing import NamedTuple

import numpy as np

from . import _core

__version__ = _core.__version__
# The longest series: its length is a signed 32-bit integer in the program.
_MAX_VALUES = 2**31 - 1
__all__ = ["DFAResult", "MFDFAResult", "MFResult", "Result", "analyze", "dfa", "read_series",
           "scales"]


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


class DFAResult(NamedTuple):
    """The DFA of one series, one array element per scale, in ascending
    order of n."""

    n: np.ndarray
    f_dfa: np.ndarray


DFAResult.n.__doc__ = "The scale (uint32): its boxes hold n + 1 samples."
DFAResult.f_dfa.__doc__ = "DFA fluctuation function: sqrt(C_xx / M)."


class MFResult(NamedTuple):
    """The multifractal analysis of a pair (analyze() with q=): for each q
    of the list (rows, in its order) and each scale (columns, ascending n)
    the fluctuation functions F_q(n) of x, of y and the cross form, and the
    plain cross-correlation figures."""

    n: np.ndarray
    q: np.ndarray
    f_q1: np.ndarray
    f_q2: np.ndarray
    f_qxy: np.ndarray
    rho: np.ndarray
    rho_spread: np.ndarray


class MFDFAResult(NamedTuple):
    """The multifractal DFA of one series (dfa() with q=): F_q(n), one row
    per q of the list, one column per scale."""

    n: np.ndarray
    q: np.ndarray
    f_q: np.ndarray


for _cls, _field, _doc in (
        (MFResult, "q", "The q values (float64), in the order given."),
        (MFResult, "f_q1", "F_q(n) of x, shape (len(q), len(n))."),
        (MFResult, "f_q2", "F_q(n) of y, shape (len(q), len(n))."),
        (MFResult, "f_qxy", "F_q(n) of the cross form (|F2_xy| of each box), shape (len(q), len(n))."),
        (MFResult, "rho", "DCCA cross-correlation coefficient, as in Result."),
        (MFResult, "rho_spread", "RMS deviation of the running coefficient, as in Result."),
        (MFDFAResult, "q", "The q values (float64), in the order given."),
        (MFDFAResult, "f_q", "F_q(n), shape (len(q), len(n)).")):
    getattr(_cls, _field).__doc__ = _doc
MFResult.n.__doc__ = MFDFAResult.n.__doc__ = DFAResult.n.__doc__
del _cls, _field, _doc


def _q(q):
    """The q list as float64 values: None for none."""
    if q is None:
        return None
    if isinstance(q, (str, bytes)):
        raise TypeError("q must be a sequence of numbers, not %s (dcca.parse_q reads the "
                        "program's lists)" % type(q).__name__)
    a = np.asarray(q)
    if a.ndim == 0:
        a = a.reshape(1)
    if a.ndim != 1:
        raise ValueError("q must be one-dimensional, not of shape %s" % (a.shape,))
    if a.dtype.kind not in "iuf" or a.dtype == np.bool_:
        raise TypeError("q must hold real numbers, not %s" % a.dtype)
    a = a.astype(np.float64)
    if not 1 <= a.size <= _core.max_q_values:
        raise ValueError("q must hold 1 to %d values, not %d" % (_core.max_q_values, a.size))
    for v in a:
        if not np.isfinite(v) or abs(v) > 1000 or (v != 0 and abs(v) < 0.01):
            raise ValueError("q = %r is not 0 or from 0.01 to 1000 in magnitude" % float(v))
    if len(set(a.tolist())) != a.size:
        raise ValueError("q holds a value twice")
    return a


def _objects(name, a):
    """A one-dimensional object array of numbers as float64. None, strings
    and anything float() refuses are named with their index rather than
    becoming NaN or passing as text."""
    for i, v in enumerate(a):
        if v is None:
            raise ValueError("%s holds None at index %d" % (name, i))
        if isinstance(v, (str, bytes)):
            raise TypeError("%s must hold numbers only, not %s (at index %d)"
                            % (name, type(v).__name__, i))
    try:
        return a.astype(np.float64)
    except (TypeError, ValueError, OverflowError):
        pass
    for i, v in enumerate(a):
        try:
            float(v)
        except OverflowError:
            raise ValueError("%s holds a number beyond the range of doubles at index %d"
                             % (name, i)) from None
        except (TypeError, ValueError):
            raise TypeError("%s must hold numbers only, not %s (at index %d)"
                            % (name, type(v).__name__, i)) from None
    raise TypeError("%s must hold numbers only" % name)


def _series(name, values):
    """values as a one-dimensional numpy array of real numbers (not yet
    converted to float64, so that nothing is copied needlessly)."""
    if isinstance(values, (str, bytes)):
        raise TypeError("%s must be a sequence of numbers, not %s" % (name, type(values).__name__))
    if isinstance(values, np.ma.MaskedArray):
        masked = int(np.count_nonzero(np.ma.getmaskarray(values)))
        if masked:
            raise ValueError("%s is a masked array with %d masked value%s: fill them "
                             "(%s.filled(v)) or compress them away (%s.compressed()) first"
                             % (name, masked, "" if masked == 1 else "s", name, name))
        values = np.ma.getdata(values)
    try:
        a = np.asarray(values)
    except ValueError as e:  # ragged nested sequences
        raise ValueError("%s must be one-dimensional: %s" % (name, e)) from None
    if a.dtype.kind == "O" and a.ndim == 0:
        # numpy wraps what it cannot take apart (generators, sets, ...) whole;
        # an iterator is left unconsumed
        if isinstance(values, Iterator):
            raise TypeError("%s must be a sequence or an array, not %s: pass list(%s) "
                            "to use its values" % (name, type(values).__name__, name))
        if isinstance(values, Iterable):
            raise TypeError("%s must be a sequence or an array, not %s"
                            % (name, type(values).__name__))
        raise TypeError("%s must be a sequence of numbers, not %s" % (name, type(values).__name__))
    if a.ndim != 1:
        raise ValueError("%s must be one-dimensional, not of shape %s" % (name, a.shape))
    if a.dtype.kind == "O":
        a = _objects(name, a)
    elif a.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers, not %s" % (name, a.dtype))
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


def _order(order):
    if isinstance(order, (bool, np.bool_)):
        raise TypeError("order must be an integer, not bool")
    try:
        k = operator.index(order)
    except TypeError:
        raise TypeError("order must be an integer, not %s" % type(order).__name__) from None
    if not 0 <= k <= _core.max_order:
        raise ValueError("order must be from 0 to %d, not %d" % (_core.max_order, k))
    return k


def _scale_value(what, v):
    if isinstance(v, (bool, np.bool_)):
        raise TypeError("%s must be an integer, not bool" % what)
    try:
        n = operator.index(v)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(v).__name__)) from None
    return n


def _chosen(N, order, scales):
    """The scales (uint32 array) that `scales` chooses for N values."""
    smallest = order + 1
    if scales is None:
        return _core.scales(N, order, 0, 0, 0, [])
    if isinstance(scales, tuple):
        if len(scales) != 2:
            raise ValueError("a scale range is a pair (lo, hi), not %d values" % len(scales))
        lo, hi = (None if v is None else _scale_value("scales' bound", v) for v in scales)
        if lo is None and hi is None:
            raise ValueError("a scale range (lo, hi) needs at least one bound")
        for v in (lo, hi):
            if v is not None and not smallest <= v <= 2**32 - 1:
                raise ValueError("scale %d is below %d, the smallest that order %d allows"
                                 % (v, smallest, order) if v < smallest else
                                 "scale %d is too large" % v)
        if lo is not None and hi is not None and lo > hi:
            raise ValueError("empty scale range (%d, %d): %d is above %d" % (lo, hi, lo, hi))
        return _core.scales(N, order, 1, lo or 0, hi or 0, [])
    if isinstance(scales, (str, bytes)):
        raise TypeError("scales must be None, a (lo, hi) tuple or a sequence of integers, not %s"
                        % type(scales).__name__)
    a = np.asarray(scales)
    if a.ndim != 1:
        raise ValueError("scales must be one-dimensional, not of shape %s" % (a.shape,))
    if a.size == 0:
        raise ValueError("scales is empty")
    values = [_scale_value("every scale", v) for v in a.tolist()]
    for v in values:
        if not smallest <= v <= 2**32 - 1:
            raise ValueError("scale %d is outside %d to %d for %d values and order %d"
                             % (v, smallest, max(N - 1, 0), N, order))
    return _core.scales(N, order, 2, 0, 0, values)


def _length(N):
    if isinstance(N, (bool, np.bool_)):
        raise TypeError("N must be an integer, not bool")
    try:
        count = operator.index(N)
    except TypeError:
        raise TypeError("N must be an integer, not %s" % type(N).__name__) from None
    if count < 0:
        raise ValueError("N must not be negative, not %d" % count)
    if count > _MAX_VALUES:
        raise ValueError("N must be at most %d, not %d" % (_MAX_VALUES, count))
    return count


def _fast(fast):
    if not isinstance(fast, (bool, np.bool_)):
        raise TypeError("fast must be True or False, not %s" % type(fast).__name__)
    return bool(fast)


def analyze(x, y, *, order=1, scales=None, q=None, fast=False, threads=None):
    """DFA of x and of y and DCCA of the pair, at every scale of the schedule
    or at the scales chosen.

    x, y: one-dimensional sequences of real numbers (numpy arrays of any
    integer or floating dtype, lists, pandas Series). N = len(x), and the
    first N values of y are used. A C-contiguous float64 array is used as it
    is, without a copy; anything else is converted to float64 first. NaN
    and infinities flow through the arithmetic. Fewer than 16 values give
    empty arrays (no scale fits).

    Refused, rather than guessed at: generators and other iterators (they
    are not consumed; pass list(x)), sets and other unordered collections,
    items that are None (ValueError naming the index: a missing value has
    no place in the arithmetic; pass NaN to let one flow through), strings,
    arrays of booleans or complex numbers, and masked arrays (numpy.ma) with
    a masked element (fill or compress them first; one with no masked
    element is taken as its plain data).

    order: the order K of the detrending polynomial, 0 to 5 (the program's
    --order). 1, the straight line, is the default and keeps the program's
    historical arithmetic; 0 subtracts each box's mean. Order K takes
    scales from K + 1 on.

    scales: None for the schedule (see scales()); a tuple (lo, hi) for the
    schedule's scales with lo <= n <= hi, either bound None for open (the
    program's --scales=LO:HI; hi may exceed N/4, up to N - 1); any other
    sequence of integers for exactly those scales, each from K + 1 to N - 1
    (--scales=N1,N2,...). The scales are evaluated in ascending order, a
    repeated one once. ValueError names a scale out of range or a choice
    that selects none.

    q: None, or the orders of the fluctuation functions of a multifractal
    analysis (the program's --q): a number or a sequence of 1 to 201
    distinct numbers, each 0 or from 0.01 to 1000 in magnitude. The result
    is then an MFResult, whose f_q1, f_q2 and f_qxy have one row per q
    (F_q(n) of x, of y and of the cross form) and one column per scale;
    q = 2 gives the bits of f_dfa1 and f_dfa2. dcca.spectrum() turns them
    into h(q) and f(alpha).

    fast: True or False (a numpy bool too): the O(N)-per-scale evaluation
    (the program's --fast), every figure within 1e-13 of exact arithmetic
    (about 1e-15 in practice), instead of the box-by-box arithmetic.

    threads: how many threads compute; None means every CPU this process
    may use. The result does not depend on it.

    The computation runs without the GIL. Ctrl-C (KeyboardInterrupt) takes
    effect when the scale in hand is done.

    Returns a Result of six arrays: n, f_dfa1, f_dfa2, f2_dcca, rho,
    rho_spread (with q, an MFResult).
    """
    fast = _fast(fast)
    k = _order(order)
    qa = _q(q)
    xa = _series("x", x)
    ya = _series("y", y)
    N = len(xa)
    if N == 0:
        raise ValueError("x is empty")
    if len(ya) < N:
        raise ValueError("y holds %d values, fewer than the %d of x" % (len(ya), N))
    chosen = _chosen(_length(N), k, scales)
    t = _threads(threads)
    xa = np.ascontiguousarray(xa, dtype=np.float64)
    ya = np.ascontiguousarray(ya[:N], dtype=np.float64)
    r = _core.analyze(xa, ya, fast, t, k, chosen, [] if qa is None else qa.tolist())
    if qa is None:
        return Result(*r)
    return MFResult(r[0], qa, r[6], r[7], r[8], r[4], r[5])


def dfa(x, *, order=1, scales=None, q=None, fast=False, threads=None):
    """The DFA of one series x: its fluctuation function at every scale of
    the schedule or at the scales chosen. The arguments are those of
    analyze().

    f_dfa holds the bits of analyze(x, x).f_dfa1; without fast=True they
    are also the bits of analyze(x, y).f_dfa1 for any y (the default
    evaluation fits each series on its own), while the fast evaluation's
    error bounds look at both series, so that its f_dfa1 may differ from
    pair to pair in the last bits (always within 1e-13 of the exact value).
    The profile is built once.

    Returns a DFAResult of two arrays: n, f_dfa; with q, an MFDFAResult
    (n, q, f_q), f_q with one row per q.
    """
    fast = _fast(fast)
    k = _order(order)
    qa = _q(q)
    xa = _series("x", x)
    N = len(xa)
    if N == 0:
        raise ValueError("x is empty")
    chosen = _chosen(_length(N), k, scales)
    t = _threads(threads)
    xa = np.ascontiguousarray(xa, dtype=np.float64)
    r = _core.analyze(xa, None, fast, t, k, chosen, [] if qa is None else qa.tolist())
    if qa is None:
        return DFAResult(r[0], r[1])
    return MFDFAResult(r[0], qa, r[6])


def scales(N, *, order=1, scales=None):
    """The scales (uint32 array) that analyze() and dfa() evaluate for a
    series of N values: without `scales`, the schedule
    floor((p + 4) * 1.0905077326652577**p) for p = 0, 1, ... while <= N/4,
    from the smallest that `order` allows (K + 1); with `scales`, what that
    chooses (see analyze()).

    N: an integer (Python or numpy) from 0 to 2**31 - 1, the longest
    series the program handles."""
    count = _length(N)
    return _chosen(count, _order(order), scales)


def read_series(path):
    """The values of the series file at path (str, bytes or os.PathLike),
    as a one-dimensional float64 array: exactly those the program reads
    from its first series file, with the same bits and the same count.

    The file is decimal numbers (as C's "%lf" reads them) separated by any
    whitespace. As in the program, reading stops at the end of the file or
    at the first place where no number begins; what follows is not read,
    and no note is given (the program writes one to standard error).

    A file with no value gives ValueError("PATH: no data read at line L:
    'TOKEN' is not a number"), or "PATH: no data read: the file holds no
    number" when it holds nothing but whitespace. A file that cannot be
    read gives OSError (FileNotFoundError, ...) with its errno and filename."""
    return _read_series_stop(path)[0]


def _read_series_stop(path):
    """read_series(path), and where reading stopped: (values, line, token),
    line 0 when the values ran to the end of the file (for the tools'
    notes)."""
    try:
        name = os.fsdecode(path)
    except TypeError:
        raise TypeError("path must be a str, bytes or os.PathLike, not %s"
                        % type(path).__name__) from None
    values, line, token = _core.read_series(name)
    if len(values) == 0:
        if line:
            raise ValueError("%s: no data read at line %d: '%s' is not a number"
                             % (name, line, token))
        raise ValueError("%s: no data read: the file holds no number" % name)
    return np.asarray(values, dtype=np.float64), line, token


# Power-law fits of the figures (python/dcca/fit.py, numpy only).
from .fit import Fit, fit  # noqa: E402

__all__ += ["Fit", "fit"]

# Multifractal spectra of F_q(n) (python/dcca/spectrum.py, numpy only).
from .spectrum import Spectrum, parse_q, spectrum  # noqa: E402
__all__ += ["Spectrum", "parse_q", "spectrum"]

# Many series at once (python/dcca/matrix.py).
from .matrix import MatrixResult, matrix  # noqa: E402
__all__ += ["MatrixResult", "matrix"]
