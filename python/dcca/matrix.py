"""Many series at once: the DCCA coefficient of every pair and the
detrended partial cross-correlation (DPCCA) at every scale.

Each series' profile and DFA are computed once, each pair's cross sums
once; every entry is the figure that dcca.analyze() gives for that pair
(the same bits under either evaluation). The partial coefficient of i and
j, the others held fixed, is -P_ij / sqrt(P_ii P_jj), P the inverse of the
scale's matrix of coefficients.
"""

from typing import NamedTuple

import numpy as np

from . import _core


class MatrixResult(NamedTuple):
    """The matrix of K series: one row per scale (ascending n) of the
    schedule or of the scales chosen."""

    n: np.ndarray
    f_dfa: np.ndarray
    f2_dcca: np.ndarray
    rho: np.ndarray
    partial_rho: np.ndarray
    singular: np.ndarray
    labels: list


for _field, _doc in (
        ("n", "The scales (uint32, S): their boxes hold n + 1 samples."),
        ("f_dfa", "DFA fluctuation function of each series, shape (S, K)."),
        ("f2_dcca", "Detrended covariance of each pair, shape (S, K, K), symmetric; its "
                    "diagonal is the pair of a series with itself, F_DFA^2."),
        ("rho", "DCCA coefficient of each pair, shape (S, K, K), symmetric, diagonal 1."),
        ("partial_rho", "DPCCA coefficient of each pair given all the others, shape "
                        "(S, K, K), diagonal 1; NaN off the diagonal where `singular`."),
        ("singular", "Per scale (S, bool): the coefficient matrix is singular there (a "
                     "Cholesky pivot at or below 1e-12, or NaN in it): one series is, to "
                     "within rounding, a combination of the others."),
        ("labels", "The series' names: a DataFrame's columns, else '0', '1', ...")):
    getattr(MatrixResult, _field).__doc__ = _doc
del _field, _doc


def _table(X):
    """The series of X as a list of float64 arrays and their labels. X is a
    (K, N) array, a sequence of one-dimensional sequences, or a pandas
    DataFrame (its columns are the series)."""
    from . import _series  # the pair analysis's checks of one series

    labels = None
    if hasattr(X, "columns") and hasattr(X, "to_numpy") and getattr(X, "ndim", 0) == 2:
        labels = [str(c) for c in X.columns]
        columns = [X[c].to_numpy() for c in X.columns]
    elif isinstance(X, np.ndarray):
        if X.ndim != 2:
            raise ValueError("X must be a (K, N) array, not of shape %s" % (X.shape,))
        columns = list(X)
    elif isinstance(X, (str, bytes)) or not hasattr(X, "__len__"):
        raise TypeError("X must be a (K, N) array, a list of series or a DataFrame, not %s"
                        % type(X).__name__)
    else:
        columns = list(X)
    if labels is None:
        labels = [str(k) for k in range(len(columns))]
    if len(columns) < 2:
        raise ValueError("a matrix needs at least 2 series, not %d" % len(columns))
    series = []
    for k, c in enumerate(columns):
        a = np.ascontiguousarray(_series("series %s" % labels[k], c), dtype=np.float64)
        series.append(a)
    N = series[0].size
    for k, a in enumerate(series):
        if a.size != N:
            raise ValueError("series %s holds %d values and series %s %d: the series of a "
                             "matrix must be of one length (cut them to a common stretch first)"
                             % (labels[k], a.size, labels[0], N))
        bad = np.flatnonzero(~np.isfinite(a))
        if bad.size:
            raise ValueError("series %s holds %s at index %d%s" % (
                labels[k], a[bad[0]], bad[0],
                "" if bad.size == 1 else " (and %d more values that are not finite)"
                % (bad.size - 1)))
    return series, labels


def pair_figures(series, pairs, n, *, order, fast, threads, progress=None):
    """The pair analysis's figures (f_dfa1, f_dfa2, f2_dcca, rho), each of
    shape (S, P), of the pairs (rows (i, j) of a (P, 2) array) of `series`
    (float64 arrays of one length) at the scales n. What the local run and
    the workers of a distributed one compute: a pair's figures depend only
    on its two series."""
    return _core.matrix_pairs(series, np.ascontiguousarray(pairs, dtype=np.uint32),
                              np.asarray(n, dtype=np.uint32).tolist(), order, fast, threads,
                              progress)


def scale_work(N, n, fast):
    """The work of one pair at scale n, in the units of progress(): the
    box-samples (N - n) (n + 1) of the default evaluation, the boxes N - n
    of the fast one."""
    return (N - n) if fast else (N - n) * (n + 1)


def pair_order(K):
    """The pairs i <= j of K series, (P, 2), in the order that shares the
    most work between neighbouring pairs."""
    return _core.matrix_pair_order(K)


def assemble(n, K, pairs, figures, labels):
    """The MatrixResult of K series from the figures of every pair i <= j
    (pairs and figures as pair_figures() takes and gives them, in any order
    of the pairs)."""
    f1, _, f12, r = figures
    pairs = np.asarray(pairs, dtype=np.int64)
    i, j = pairs[:, 0], pairs[:, 1]
    S = len(n)
    f_dfa = np.full((S, K), np.nan)
    f2 = np.full((S, K, K), np.nan)
    rho = np.full((S, K, K), np.nan)
    diagonal = i == j
    f_dfa[:, i[diagonal]] = f1[:, diagonal]
    f2[:, i, j] = f12
    f2[:, j, i] = f12
    rho[:, i, j] = r
    rho[:, j, i] = r
    k = np.arange(K)
    rho[:, k, k] = 1.0
    partial, regular = _core.partial(np.ascontiguousarray(rho))
    return MatrixResult(np.asarray(n, dtype=np.uint32), f_dfa, f2, rho, partial, ~regular,
                        list(labels))


def matrix(X, *, order=1, scales=None, fast=True, threads=None, progress=None):
    """DFA of every series, DCCA and DPCCA of every pair, at every scale of
    the schedule for N values or at the scales chosen (as in analyze()).

    X: a (K, N) array, a list of K one-dimensional sequences of one length,
    or a pandas DataFrame (columns are series; their names become
    `labels`). At least 2 series; values must be finite (ValueError naming
    the series and the index); series of different lengths are refused.
    fast: the fast evaluation (True, the default here) or the default one.
    progress: None, or a callable progress(done, total) called a few times a
    second with the work done (see scale_work()).
    """
    from . import _chosen, _fast, _order, _threads

    order = _order(order)
    fast = _fast(fast)
    threads = _threads(threads)
    series, labels = _table(X)
    n = _chosen(series[0].size, order, scales)
    K = len(series)
    pairs = pair_order(K)
    figures = pair_figures(series, pairs, n, order=order, fast=fast, threads=threads,
                           progress=progress)
    return assemble(n, K, pairs, figures, labels)

