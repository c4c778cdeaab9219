"""dcca.matrix: every entry against the pair analysis, the partial
coefficients against exact arithmetic, the input forms and the errors.
Run through tests/python/run.py."""

import math
import os
import sys
from fractions import Fraction

import numpy as np
import pytest

import dcca

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import exact_oracle  # noqa: E402


def some_series(K, N, seed, combined=True):
    """K series: walks and noises; with `combined`, the fourth a sum of two
    others (a singular matrix of coefficients); the fifth correlated."""
    rng = np.random.default_rng(seed)
    X = [np.cumsum(rng.standard_normal(N)) if k % 2 else rng.standard_normal(N) for k in range(K)]
    if K >= 4 and combined:
        X[3] = X[1] + 0.5 * X[2]
    if K >= 5:
        X[4] = 0.3 * X[0] + rng.standard_normal(N)
    return X


SETS = [("two", 2, 700), ("five", 5, 1200), ("eleven", 11, 300)]


@pytest.mark.parametrize("fast", [False, True], ids=["default", "fast"])
@pytest.mark.parametrize("order", [1, 2])
@pytest.mark.parametrize("case", SETS, ids=[s[0] for s in SETS])
def test_entries_are_the_pair_analysis(case, order, fast):
    _, K, N = case
    X = some_series(K, N, K)
    m = dcca.matrix(X, order=order, fast=fast, threads=3)
    S = len(m.n)
    assert m.f_dfa.shape == (S, K) and m.rho.shape == m.partial_rho.shape == (S, K, K)
    for a in (m.f2_dcca, m.rho, m.partial_rho):
        assert np.array_equal(a, a.transpose(0, 2, 1), equal_nan=True)
    k = np.arange(K)
    assert np.all(m.rho[:, k, k] == 1.0) and np.all(m.partial_rho[:, k, k] == 1.0)
    for i in range(K):
        d = dcca.dfa(X[i], order=order, fast=fast)
        assert np.array_equal(d.n, m.n)
        if fast:  # the fast bounds look at both series: last bits may differ
            np.testing.assert_allclose(m.f_dfa[:, i], d.f_dfa, rtol=1e-13, atol=0)
        else:
            assert np.array_equal(m.f_dfa[:, i], d.f_dfa)
        np.testing.assert_allclose(m.f2_dcca[:, i, i], d.f_dfa ** 2, rtol=1e-13, atol=0)
        for j in range(i + 1, K):
            r = dcca.analyze(X[i], X[j], order=order, fast=fast)
            assert np.array_equal(m.f2_dcca[:, i, j], r.f2_dcca), (i, j)
            assert np.array_equal(m.rho[:, i, j], r.rho), (i, j)


def test_threads_and_input_forms_give_the_same_bytes():
    pd = pytest.importorskip("pandas", reason="pandas is missing (Debian: python3-pandas)")
    X = some_series(6, 2000, 1)
    labels = ["a", "b", "c", "d", "e", "f"]
    runs = [dcca.matrix(X, threads=1), dcca.matrix(np.vstack(X), threads=8),
            dcca.matrix(pd.DataFrame(dict(zip(labels, X))), threads=3),
            dcca.matrix([list(x) for x in X], threads=2)]
    for r in runs[1:]:
        for field in ("n", "f_dfa", "f2_dcca", "rho", "partial_rho", "singular"):
            assert getattr(r, field).tobytes() == getattr(runs[0], field).tobytes(), field
    assert runs[0].labels == [str(k) for k in range(6)]
    assert runs[2].labels == labels


def exact_partials(X, scales, order):
    """Partial coefficients (a dict (n, i, j) -> float) by regressing the
    other series out of the boxes' residuals, in exact arithmetic.

    The covariances C_ij of a scale are sums over its boxes of each box's
    residual products (exact Fractions on the program's profiles); the
    residual of series i after the least-squares regression, over all boxes
    of the scale, on the others' residuals has covariances C_ij - C_iZ
    C_ZZ^-1 C_Zj (the Schur complement), and their coefficient is the
    partial one. One rounding: the square root of an exact square."""
    profiles = [exact_oracle.build_profile(list(x)) for x in X]
    K, N = len(X), len(X[0])
    out = {}
    for n in scales:
        C = [[None] * K for _ in range(K)]
        for i in range(K):
            for j in range(i, K):
                ex = exact_oracle.ExactProfiles(profiles[i], profiles[j])
                C[i][j] = C[j][i] = sum(ex.box_sums(b, n, order)[2] for b in range(1, N - n + 1))
        for i in range(K):
            for j in range(i + 1, K):
                Z = [z for z in range(K) if z not in (i, j)]
                A = [[C[a][b] for b in Z] for a in Z]
                inv = fraction_inverse(A)

                def given(a, b):
                    return C[a][b] - sum(C[a][z1] * inv[p][q] * C[z2][b]
                                         for p, z1 in enumerate(Z) for q, z2 in enumerate(Z))

                cxy, cxx, cyy = given(i, j), given(i, i), given(j, j)
                square = cxy * cxy / (cxx * cyy)
                out[n, i, j] = math.copysign(math.sqrt(square), cxy)
    return out


def fraction_inverse(A):
    """The inverse of a square matrix of Fractions, by Gauss-Jordan."""
    k = len(A)
    M = [list(row) + [Fraction(int(r == c)) for c in range(k)] for r, row in enumerate(A)]
    for c in range(k):
        p = next(r for r in range(c, k) if M[r][c] != 0)
        M[c], M[p] = M[p], M[c]
        pivot = M[c][c]
        M[c] = [v / pivot for v in M[c]]
        for r in range(k):
            if r != c and M[r][c] != 0:
                f = M[r][c]
                M[r] = [a - f * b for a, b in zip(M[r], M[c])]
    return [row[k:] for row in M]


@pytest.mark.parametrize("fast", [False, True], ids=["default", "fast"])
@pytest.mark.parametrize("order", [1, 2])
def test_partial_against_exact_regression(order, fast):
    X = some_series(5, 90, 5, combined=False)
    scales = [4, 9, 21]
    m = dcca.matrix(X, order=order, scales=scales, fast=fast, threads=1)
    exact = exact_partials(X, scales, order)
    assert not m.singular.any()
    # these matrices are well conditioned: a few hundred ulps at most
    for (n, i, j), v in exact.items():
        s = scales.index(n)
        assert abs(m.partial_rho[s, i, j] - v) <= 1e-12, (n, i, j, m.partial_rho[s, i, j], v)


def test_a_chain_is_explained_by_its_middle():
    rng = np.random.default_rng(11)
    N = 40_000
    x = rng.standard_normal(N)
    z = x + rng.standard_normal(N)
    y = z + rng.standard_normal(N)
    m = dcca.matrix([x, z, y], scales=(4, 64))
    assert np.all(m.rho[:, 0, 2] > 0.35)
    assert np.all(np.abs(m.partial_rho[:, 0, 2]) < 0.05)
    assert np.all(m.partial_rho[:, 0, 1] > 0.4) and np.all(m.partial_rho[:, 1, 2] > 0.4)


def test_two_series_partial_is_rho_and_a_repeated_series_is_singular():
    X = some_series(2, 1000, 2)
    m = dcca.matrix(X)
    np.testing.assert_allclose(m.partial_rho[:, 0, 1], m.rho[:, 0, 1], rtol=0, atol=1e-15)
    m = dcca.matrix([X[0], X[1], X[0]])
    assert m.singular.all()
    assert np.isnan(m.partial_rho[:, 0, 1]).all() and (m.partial_rho[:, 1, 1] == 1).all()


def test_progress_is_reported_and_its_errors_end_the_run():
    X = some_series(5, 20_000, 3)
    calls = []
    dcca.matrix(X, fast=False, progress=lambda d, t: calls.append((d, t)))
    assert calls and calls[-1][0] == calls[-1][1] > 0
    assert all(a[0] <= b[0] for a, b in zip(calls, calls[1:]))

    def stop(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        dcca.matrix(X, fast=False, progress=stop)


N_OK = 100
ERRORS = [
    ("one series", [np.zeros(N_OK)], {}, ValueError, "at least 2 series, not 1"),
    ("lengths", [np.arange(100.0), np.arange(90.0)], {}, ValueError,
     "series 1 holds 90 values and series 0 100: the series of a matrix must be of one length"),
    ("nan", [np.arange(100.0), np.r_[np.zeros(7), np.nan, np.zeros(92)]], {}, ValueError,
     "series 1 holds nan at index 7"),
    ("infinities", [np.r_[np.inf, np.zeros(98), -np.inf], np.zeros(100)], {}, ValueError,
     r"series 0 holds inf at index 0 \(and 1 more value"),
    ("3-d", np.zeros((2, 3, 4)), {}, ValueError, "must be a \\(K, N\\) array"),
    ("text", "ab", {}, TypeError, "not str"),
    ("text series", ["abc", "def"], {}, TypeError, "series 0 must be a sequence of numbers"),
    ("order", [np.zeros(N_OK)] * 2, {"order": 6}, ValueError, "order must be from 0 to 5"),
    ("scale", [np.zeros(N_OK)] * 2, {"scales": [100]}, ValueError, "scale 100 is outside"),
    ("fast", [np.zeros(N_OK)] * 2, {"fast": 1}, TypeError, "fast must be True or False"),
    ("threads", [np.zeros(N_OK)] * 2, {"threads": 0}, ValueError, "threads must be from 1"),
]


@pytest.mark.parametrize("case", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors(case):
    _, X, kwargs, kind, message = case
    with pytest.raises(kind, match=message):
        dcca.matrix(X, **kwargs)
