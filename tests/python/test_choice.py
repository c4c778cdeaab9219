"""The module's choice of analysis: scales=, order= and dfa(), against the
program's --scales and --order and against the module's own whole runs.

Run through tests/python/run.py (DCCA_EXE names the program)."""

import os

import numpy as np
import pytest

import dcca
from program_run import c_value, run_tables

EXE = os.environ.get("DCCA_EXE")
FIELDS = ("f_dfa1", "f_dfa2", "f2_dcca", "rho", "rho_spread")

RNG = np.random.default_rng(181)
X = np.cumsum(RNG.standard_normal(400))
Y = RNG.standard_normal(400) + 0.05 * X

# (N, keyword arguments of scales(), the scales)
CHOSEN = [
    (400, {}, [4, 5, 7, 9, 11, 13, 16, 20, 24, 28, 33, 38, 45, 52, 60, 69, 80, 91]),
    (400, {"scales": (10, 30)}, [11, 13, 16, 20, 24, 28]),
    (400, {"scales": (None, 9)}, [4, 5, 7, 9]),
    (400, {"scales": (80, None)}, [80, 91]),
    (400, {"scales": (80, 399)}, [80, 91, 104, 119, 135, 154, 174, 198, 224, 252, 285, 321, 362]),
    (400, {"scales": [399, 2, 50, 50]}, [2, 50, 399]),
    (400, {"scales": np.array([7, 5], dtype=np.int64)}, [5, 7]),
    (400, {"order": 0, "scales": [1]}, [1]),
    (400, {"order": 5, "scales": (None, 20)}, [7, 9, 11, 13, 16, 20]),
    (25, {"order": 4}, [5]),
    (27, {"order": 5}, []),
]


@pytest.mark.parametrize("N, kw, expected", CHOSEN, ids=[str(c[1]) for c in CHOSEN])
def test_scales_chosen(N, kw, expected):
    s = dcca.scales(N, **kw)
    assert s.dtype == np.uint32 and s.tolist() == expected
    if N == len(X) and expected:
        assert dcca.analyze(X, Y, **kw).n.tolist() == expected
        assert dcca.dfa(X, **kw).n.tolist() == expected


# (keyword arguments, exception, words the message must hold)
REFUSED = [
    ({"scales": [400]}, ValueError, "scale 400 is outside 2 to 399 for 400 values and order 1"),
    ({"scales": [1, 4]}, ValueError, "scale 1 is outside 2 to 399"),
    ({"scales": (None, 400)}, ValueError, "scale 400 is above 399 for 400 values"),
    ({"scales": (6, 6)}, ValueError, "no scale of the schedule lies in 6:6 for 400 values"),
    ({"scales": (20, 10)}, ValueError, r"empty scale range \(20, 10\)"),
    ({"scales": (None, None)}, ValueError, "needs at least one bound"),
    ({"scales": (4, 5, 6)}, ValueError, r"a pair \(lo, hi\), not 3 values"),
    ({"scales": (1, 9)}, ValueError, "scale 1 is below 2, the smallest that order 1 allows"),
    ({"scales": []}, ValueError, "scales is empty"),
    ({"scales": [[4, 5]]}, ValueError, "one-dimensional"),
    ({"scales": [4.5]}, TypeError, "every scale must be an integer, not float"),
    ({"scales": "4:9"}, TypeError, "not str"),
    ({"scales": [True]}, TypeError, "must be an integer, not bool"),
    ({"order": 6}, ValueError, "order must be from 0 to 5, not 6"),
    ({"order": -1}, ValueError, "order must be from 0 to 5, not -1"),
    ({"order": 2.0}, TypeError, "order must be an integer, not float"),
    ({"order": True}, TypeError, "order must be an integer, not bool"),
    ({"order": 3, "scales": [3]}, ValueError, "scale 3 is outside 4 to 399"),
]


@pytest.mark.parametrize("kw, error, words", REFUSED, ids=[str(c[0]) for c in REFUSED])
def test_choice_refused(kw, error, words):
    for call in (lambda: dcca.analyze(X, Y, **kw), lambda: dcca.dfa(X, **kw),
                 lambda: dcca.scales(len(X), **kw)):
        with pytest.raises(error, match=words):
            call()


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("fast", [False, True])
def test_chosen_scales_have_the_whole_runs_bits(fast):
    whole = dcca.analyze(X, Y, fast=fast, threads=2)
    part = dcca.analyze(X, Y, fast=fast, threads=3, scales=[9, 45, 4])
    at = [whole.n.tolist().index(n) for n in (4, 9, 45)]
    for f in FIELDS:
        assert same_bits(getattr(part, f), getattr(whole, f)[at]), f


@pytest.mark.parametrize("order", [0, 1, 2, 5])
@pytest.mark.parametrize("fast", [False, True])
def test_dfa_has_the_bits_of_the_pair(fast, order):
    d = dcca.dfa(X, fast=fast, order=order)
    assert d._fields == ("n", "f_dfa")
    same = dcca.analyze(X, X, fast=fast, order=order)
    assert same_bits(d.n, same.n) and same_bits(d.f_dfa, same.f_dfa1)
    assert same_bits(d.f_dfa, same.f_dfa2)
    if not fast:
        # the default fits each series on its own
        pair = dcca.analyze(X, Y, order=order)
        assert same_bits(d.f_dfa, pair.f_dfa1)


@pytest.mark.skipif(not EXE, reason="DCCA_EXE is not set")
@pytest.mark.parametrize("options, kw", [
    (["--scales=40:200"], {"scales": (40, 200)}),
    (["--scales=300,3"], {"scales": [3, 300]}),
    (["--order=0"], {"order": 0}),
    (["--order=2", "--fast"], {"order": 2, "fast": True}),
    (["--order=5", "--scales=6,100", "-t", "3"], {"order": 5, "scales": [6, 100]}),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_program_writes_the_modules_figures(tmp_path, options, kw):
    tables = run_tables(EXE, tmp_path, X, Y, options)
    r = dcca.analyze(X, Y, **kw)
    expected = ["".join("%d %s\n" % (n, c_value(v)) for n, v in zip(r.n, getattr(r, f)))
                for f in ("f_dfa1", "f_dfa2", "f2_dcca")]
    expected.append("".join("%d %s %s\n" % (n, c_value(a), c_value(b))
                            for n, a, b in zip(r.n, r.rho, r.rho_spread)))
    assert tables == expected
