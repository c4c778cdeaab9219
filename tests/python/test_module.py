"""The Python module dcca against the program and the library.

Run through tests/python/run.py, which finds the module, the program
(DCCA_EXE) and the all-digits dump (DCCA_DUMP) from the environment."""

import math
import os
from fractions import Fraction

import numpy as np
import pytest

import dcca
from module_common import (DUMP, EXAMPLES, EXE, FIELDS, PAIRS, dump, read_series,
                           same_bits, same_result, write_series)
from program_run import c_value, run_files


def tables_of(r):
    """The four result files' text from a Result."""
    one = ["".join("%d %s\n" % (n, c_value(v)) for n, v in zip(r.n, getattr(r, f)))
           for f in ("f_dfa1", "f_dfa2", "f2_dcca")]
    cross = "".join("%d %s %s\n" % (n, c_value(a), c_value(b))
                    for n, a, b in zip(r.n, r.rho, r.rho_spread))
    return one + [cross]


def run_program(tmp_path, xfile, yfile, options):
    return run_files(EXE, tmp_path, xfile, yfile, options)


EVALUATIONS = [(fast, t) for fast in (False, True) for t in (1, 3)]


def evaluation_id(e):
    return ("fast" if e[0] else "default") + "-t%d" % e[1]


def program_options(fast, threads):
    return ["-t", str(threads)] + (["--fast"] if fast else [])


@pytest.mark.skipif(not EXE, reason="DCCA_EXE is not set")
@pytest.mark.parametrize("evaluation", EVALUATIONS, ids=evaluation_id)
@pytest.mark.parametrize("case", PAIRS, ids=[p[0] for p in PAIRS])
def test_tables_equal_program_files(tmp_path, case, evaluation):
    name, x, y = case
    fast, threads = evaluation
    write_series(tmp_path / "x", x)
    write_series(tmp_path / "y", y)
    want = run_program(tmp_path, tmp_path / "x", tmp_path / "y", program_options(fast, threads))
    got = tables_of(dcca.analyze(x, y, fast=fast, threads=threads))
    assert want[0], "the program wrote no line"
    assert got == want


@pytest.mark.skipif(not EXE or not EXAMPLES, reason="DCCA_EXE or DCCA_EXAMPLES is not set")
@pytest.mark.parametrize("evaluation", EVALUATIONS, ids=evaluation_id)
def test_tables_equal_program_files_on_examples(tmp_path, evaluation):
    xfile = os.path.join(EXAMPLES, "x.txt")
    yfile = os.path.join(EXAMPLES, "y.txt")
    fast, threads = evaluation
    want = run_program(tmp_path, xfile, yfile, program_options(fast, threads))
    got = tables_of(dcca.analyze(read_series(xfile), read_series(yfile), fast=fast,
                                 threads=threads))
    assert got == want


@pytest.mark.skipif(not DUMP, reason="DCCA_DUMP is not set")
@pytest.mark.parametrize("evaluation", EVALUATIONS, ids=evaluation_id)
@pytest.mark.parametrize("case", PAIRS[:4], ids=[p[0] for p in PAIRS[:4]])
def test_bits_equal_library_computation(tmp_path, case, evaluation):
    name, x, y = case
    fast, threads = evaluation
    n, figures = dump(tmp_path, x, y, [] if fast else ["--per-box"])
    r = dcca.analyze(x, y, fast=fast, threads=threads)
    assert r.n.dtype == np.uint32 and np.array_equal(r.n, n)
    for k, field in enumerate(FIELDS):
        assert getattr(r, field).dtype == np.float64
        assert same_bits(getattr(r, field), figures[:, k]), field


class ArrayLike:
    """Holds its values the way pandas does: reachable only via __array__."""

    def __init__(self, values):
        self.values = np.asarray(values)

    def __array__(self, dtype=None):
        return self.values if dtype is None else self.values.astype(dtype)

    def __len__(self):
        return len(self.values)


RNG = np.random.default_rng(7)
BASE = np.round(RNG.standard_normal(600) * 1000)  # whole numbers: exact in every dtype below
OTHER = RNG.standard_normal(600)

# (name, x, y, the float64 series they stand for)
ACCEPTED = [
    ("float32", BASE.astype(np.float32), OTHER.astype(np.float32),
     BASE, OTHER.astype(np.float32).astype(np.float64)),
    ("int64", BASE.astype(np.int64), OTHER, BASE, OTHER),
    ("int16", BASE.astype(np.int16), OTHER, BASE, OTHER),
    ("uint32_of_offset", (BASE + 5000).astype(np.uint32), OTHER, BASE + 5000, OTHER),
    ("list", BASE.tolist(), OTHER.tolist(), BASE, OTHER),
    ("tuple_of_ints", tuple(int(v) for v in BASE), OTHER, BASE, OTHER),
    ("array_like", ArrayLike(BASE), ArrayLike(OTHER), BASE, OTHER),
    ("strided_slices", np.repeat(BASE, 2)[::2], np.repeat(OTHER, 3)[1::3], BASE, OTHER),
    ("reversed_view", BASE[::-1], OTHER[::-1], BASE[::-1].copy(), OTHER[::-1].copy()),
    ("big_endian", BASE.astype(">f8"), OTHER.astype(">f8"), BASE, OTHER),
    ("y_longer", BASE, np.concatenate([OTHER, [np.nan, 1e300]]), BASE, OTHER),
    ("object_numbers", np.array(BASE.tolist(), dtype=object), OTHER, BASE, OTHER),
    ("masked_none_masked", np.ma.masked_array(BASE, mask=np.zeros(600, bool)),
     np.ma.masked_array(OTHER), BASE, OTHER),
    ("object_nan_and_big_int", np.array([np.nan, 2**70] + BASE[2:].tolist(), dtype=object),
     OTHER, np.concatenate([[np.nan, 2.0**70], BASE[2:]]), OTHER),
]


@pytest.mark.parametrize("case", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_input_forms_accepted(case):
    name, x, y, x64, y64 = case
    assert same_result(dcca.analyze(x, y, threads=2), dcca.analyze(x64, y64, threads=2))


# (name, x, y, exception, words the message must hold)
REFUSED = [
    ("two_dimensional", BASE.reshape(20, 30), OTHER, ValueError, "one-dimensional"),
    ("y_two_dimensional", BASE, OTHER.reshape(2, 300), ValueError, "one-dimensional"),
    ("scalar", 3.0, OTHER, ValueError, "one-dimensional"),
    ("ragged", [[1.0, 2.0], [3.0]], OTHER, ValueError, "one-dimensional"),
    ("y_shorter", BASE, OTHER[:599], ValueError, "y holds 599 values, fewer than the 600 of x"),
    ("empty", np.array([]), OTHER, ValueError, "x is empty"),
    ("empty_list", [], [], ValueError, "x is empty"),
    ("string", "1 2 3", OTHER, TypeError, "sequence of numbers"),
    ("strings", ["1.0", "2.0"] * 10, OTHER, TypeError, "real numbers"),
    ("bytes", b"123", OTHER, TypeError, "sequence of numbers"),
    ("complex", BASE + 1j, OTHER, TypeError, "real numbers"),
    ("booleans", BASE > 0, OTHER, TypeError, "real numbers"),
    ("objects", [object()] * 20, OTHER, TypeError, "numbers"),
    ("y_strings", BASE, ["a"] * 600, TypeError, "y must hold real numbers"),
    ("generator", (v for v in BASE), OTHER, TypeError,
     r"x must be a sequence or an array, not generator: pass list\(x\)"),
    ("iterator", iter(BASE.tolist()), OTHER, TypeError, "x must be a sequence or an array"),
    ("y_map", BASE, map(float, OTHER), TypeError, "y must be a sequence or an array, not map"),
    ("set", set(BASE.tolist()), OTHER, TypeError, "x must be a sequence or an array, not set"),
    ("none", None, OTHER, TypeError, "x must be a sequence of numbers, not NoneType"),
    ("none_item", BASE[:3].tolist() + [None] + BASE[4:].tolist(), OTHER, ValueError,
     "x holds None at index 3"),
    ("y_none_item_object_array", BASE, np.array([1.0] * 599 + [None], dtype=object), ValueError,
     "y holds None at index 599"),
    ("object_strings", np.array(["1.5"] * 600, dtype=object), OTHER, TypeError,
     r"x must hold numbers only, not str \(at index 0\)"),
    ("number_then_string", [1.0, 2.0, "3", None] * 20, OTHER, TypeError,
     r"x must hold numbers only, not str \(at index 2\)"),
    ("object_then_numbers", [1.0] * 10 + [object()] + [2.0] * 10, OTHER, TypeError,
     r"not object \(at index 10\)"),
    ("int_beyond_doubles", [1] * 30 + [10**400], OTHER, ValueError,
     "x holds a number beyond the range of doubles at index 30"),
    ("masked", np.ma.masked_array(BASE, mask=BASE > 500), OTHER, ValueError,
     r"x is a masked array with \d+ masked values: fill them .* or compress them"),
    ("y_masked_one", BASE, np.ma.masked_array(OTHER, mask=np.arange(600) == 7), ValueError,
     "y is a masked array with 1 masked value:"),
    ("masked_by_nan", np.ma.masked_invalid(np.where(BASE > 0, BASE, np.nan)), OTHER,
     ValueError, "x is a masked array"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_input_forms_refused(case):
    name, x, y, error, words = case
    with pytest.raises(error, match=words):
        dcca.analyze(x, y)


def test_refused_iterator_is_not_consumed():
    values = iter(BASE.tolist())
    with pytest.raises(TypeError):
        dcca.analyze(values, OTHER)
    assert list(values) == BASE.tolist()


# (keyword arguments, exception, words the message must hold)
OPTIONS_REFUSED = [
    ({"threads": 0}, ValueError, "threads must be from 1 to"),
    ({"threads": -2}, ValueError, "threads must be from 1 to"),
    ({"threads": 5000}, ValueError, "threads must be from 1 to"),
    ({"threads": 1.5}, TypeError, "threads must be an integer or None, not float"),
    ({"threads": "2"}, TypeError, "threads must be an integer or None, not str"),
    ({"threads": True}, TypeError, "threads must be an integer or None, not bool"),
    ({"fast": "no"}, TypeError, "fast must be True or False, not str"),
    ({"fast": 1}, TypeError, "fast must be True or False, not int"),
    ({"fast": None}, TypeError, "fast must be True or False, not NoneType"),
    ({"fast": np.array([True])}, TypeError, "fast must be True or False, not ndarray"),
]


@pytest.mark.parametrize("options, error, words", OPTIONS_REFUSED,
                         ids=["%s=%r" % next(iter(c[0].items())) for c in OPTIONS_REFUSED])
def test_options_refused(options, error, words):
    with pytest.raises(error, match=words):
        dcca.analyze(BASE, OTHER, **options)


def test_fast_takes_numpy_bools():
    for fast in (False, True):
        assert same_result(dcca.analyze(BASE, OTHER, fast=np.bool_(fast)),
                           dcca.analyze(BASE, OTHER, fast=fast))


@pytest.mark.parametrize("fast", [False, True])
def test_fewer_than_16_values_give_empty_arrays(fast):
    r = dcca.analyze(BASE[:15], OTHER[:15], fast=fast)
    assert r._fields == ("n",) + FIELDS
    assert r.n.dtype == np.uint32 and r.n.shape == (0,)
    for f in FIELDS:
        assert getattr(r, f).dtype == np.float64 and getattr(r, f).shape == (0,)
    r16 = dcca.analyze(BASE[:16], OTHER[:16], fast=fast)
    assert r16.n.tolist() == [4]


def test_scales():
    # floor((p + 4) 1.0905077326652577^p) up to N/4
    assert dcca.scales(100).tolist() == [4, 5, 7, 9, 11, 13, 16, 20, 24]
    assert dcca.scales(96).tolist() == [4, 5, 7, 9, 11, 13, 16, 20, 24]
    assert dcca.scales(95).tolist() == [4, 5, 7, 9, 11, 13, 16, 20]
    assert dcca.scales(15).tolist() == [] and dcca.scales(0).tolist() == []
    assert dcca.scales(16).dtype == np.uint32
    assert dcca.scales(np.int64(3000))[-1] == 723
    assert np.array_equal(dcca.scales(5000), dcca.analyze(PAIRS[1][1], PAIRS[1][2]).n)
    # up to the longest series there can be, against exact arithmetic
    for N in (3000, 10**6 + 3, 2**31 - 1):
        assert dcca.scales(N).tolist() == exact_scales(N), N


def exact_scales(N):
    """floor((p + 4) q^p) while <= N/4, q the double 1.0905077326652577, in
    rational arithmetic."""
    q = Fraction(1.0905077326652577)
    out = []
    while True:
        n = math.floor((len(out) + 4) * q ** len(out))
        if n > Fraction(N, 4):
            return out
        out.append(n)


# (N, exception, words the message must hold)
SCALES_REFUSED = [
    (-1, ValueError, "N must not be negative, not -1"),
    (-2**80, ValueError, "N must not be negative"),
    (2**31, ValueError, "N must be at most 2147483647, not 2147483648"),
    (2**80, ValueError, "N must be at most 2147483647, not 1208925819614629174706176"),
    (np.uint64(2**63), ValueError, "N must be at most 2147483647"),
    (10.0, TypeError, "N must be an integer, not float"),
    ("100", TypeError, "N must be an integer, not str"),
    (None, TypeError, "N must be an integer, not NoneType"),
    (True, TypeError, "N must be an integer, not bool"),
    (np.bool_(True), TypeError, "N must be an integer, not bool"),
]


@pytest.mark.parametrize("N, error, words", SCALES_REFUSED,
                         ids=["%s-%r" % (type(c[0]).__name__, c[0]) for c in SCALES_REFUSED])
def test_scales_refused(N, error, words):
    with pytest.raises(error, match=words):
        dcca.scales(N)
