"""The Python module dcca against the program and the library.

Run through tests/python/run.py, which finds the module, the program
(DCCA_EXE) and the all-digits dump (DCCA_DUMP) from the environment."""

import errno
import math
import os
import re
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc
from fractions import Fraction

import numpy as np
import pytest

import dcca
from program_run import run_files

EXE = os.environ.get("DCCA_EXE")
DUMP = os.environ.get("DCCA_DUMP")
EXAMPLES = os.environ.get("DCCA_EXAMPLES")
FIELDS = ("f_dfa1", "f_dfa2", "f2_dcca", "rho", "rho_spread")


def c_value(v):
    """A value as the program writes it: "%lf", and "nan" for any NaN."""
    return "nan" if np.isnan(v) else "%.6f" % v


def tables_of(r):
    """The four result files' text from a Result."""
    one = ["".join("%d %s\n" % (n, c_value(v)) for n, v in zip(r.n, getattr(r, f)))
           for f in ("f_dfa1", "f_dfa2", "f2_dcca")]
    cross = "".join("%d %s %s\n" % (n, c_value(a), c_value(b))
                    for n, a, b in zip(r.n, r.rho, r.rho_spread))
    return one + [cross]


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def read_series(path):
    """The values of a series file as the program reads them (decimal text,
    correctly rounded both ways)."""
    with open(path) as f:
        return np.array([float(t) for t in f.read().split()])


def run_program(tmp_path, xfile, yfile, options):
    return run_files(EXE, tmp_path, xfile, yfile, options)


def pairs():
    """Generated pairs (name, x, y): noise, a walk, a 1e12 offset, a zero
    series against one with a NaN, and the shortest that has a scale."""
    rng = np.random.default_rng(20261222)
    noise = rng.standard_normal(3001)
    walk = np.cumsum(rng.standard_normal(5000))
    y_nan = rng.standard_normal(400)
    y_nan[100] = np.nan
    short = rng.standard_normal(16)
    return [
        ("noise", noise, 0.6 * noise + rng.standard_normal(3001)),
        ("walk", walk, np.cumsum(rng.standard_normal(5000)) + 0.3 * walk),
        ("offset1e12", 1e12 + rng.standard_normal(2000), 1e12 + rng.standard_normal(2000)),
        ("zero_nan", np.zeros(400), y_nan),
        ("N16", short, short[::-1].copy()),
    ]


PAIRS = pairs()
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


def dump(tmp_path, x, y, how):
    """Every scale's figures with all their digits, from a second program
    linking the library: the box-by-box definition (--per-box) or the fast
    evaluation on one thread."""
    write_series(tmp_path / "x", x)
    write_series(tmp_path / "y", y)
    return dump_files(tmp_path / "x", tmp_path / "y", how)


def dump_files(xfile, yfile, how):
    """The same from two series files, read by the library."""
    out = subprocess.run([DUMP] + how + [str(xfile), str(yfile)],
                         check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    n = np.array([int(r[0]) for r in rows], dtype=np.uint32)
    return n, np.array([[float(v) for v in r[1:]] for r in rows]).reshape(len(rows), 5)


def same_bits(a, b):
    """Equal doubles bit for bit; NaN matches NaN (the dump drops its sign)."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    both_nan = np.isnan(a) & np.isnan(b)
    return a.shape == b.shape and bool(np.all(both_nan | (a.view(np.uint64) == b.view(np.uint64))))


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


def same_result(a, b):
    return np.array_equal(a.n, b.n) and all(same_bits(getattr(a, f), getattr(b, f))
                                            for f in FIELDS)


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


def test_contiguous_float64_is_not_copied():
    N = 1_000_000
    rng = np.random.default_rng(3)
    x = rng.standard_normal(N)
    y = rng.standard_normal(N + 10)  # the first N values: a view, still no copy
    tracemalloc.start()
    try:
        r = dcca.analyze(x, y, fast=True)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(r.n) == 91
    assert peak < x.nbytes // 4, "analyze took %d bytes of numpy memory for %d of input" % (
        peak, x.nbytes)
    # a strided x is copied once: the same check sees it
    tracemalloc.start()
    try:
        dcca.analyze(np.repeat(x[: N // 2], 2)[::2], y, fast=True)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak >= x.nbytes // 2


def test_gil_is_released():
    rng = np.random.default_rng(5)
    x = rng.standard_normal(100_000)
    y = x + rng.standard_normal(100_000)
    count = [0]
    running = [True]

    def counter():
        while running[0]:
            count[0] += 1

    t = threading.Thread(target=counter)
    t.start()
    try:
        time.sleep(0.05)
        c0, t0 = count[0], time.perf_counter()
        time.sleep(0.2)  # the counting rate with the GIL free
        rate = (count[0] - c0) / (time.perf_counter() - t0)
        c0, t0 = count[0], time.perf_counter()
        r = dcca.analyze(x, y, fast=True, threads=1)
        counted, took = count[0] - c0, time.perf_counter() - t0
    finally:
        running[0] = False
        t.join()
    assert len(r.n) > 0
    # Holding the GIL, analyze would let the counter run for one switch
    # interval (5 ms) at most.
    assert took > 0.05, "too quick to tell (%.3f s)" % took
    assert counted > 0.25 * rate * took, (
        "the counter ran %d times in %.3f s, %.0f a second before" % (counted, took, rate))


def test_calls_from_several_threads_at_once():
    # Each call has its own working memory: four at once give the results
    # of the same calls one after another.
    jobs = [(PAIRS[k][1], PAIRS[k][2], fast) for k in (0, 1) for fast in (False, True)]
    alone = [dcca.analyze(x, y, fast=fast, threads=2) for x, y, fast in jobs]
    together = [None] * len(jobs)

    def run(k):
        x, y, fast = jobs[k]
        together[k] = dcca.analyze(x, y, fast=fast, threads=2)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for a, b in zip(alone, together):
        assert b is not None and same_result(a, b)


def test_keyboard_interrupt_ends_the_run():
    # A run of many seconds; SIGINT after half a second must end it at the
    # end of the scale in hand, with KeyboardInterrupt.
    script = textwrap.dedent("""
        import os, signal, sys, threading, time
        import numpy as np, dcca
        x = np.random.default_rng(1).standard_normal(400_000)
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        t0 = time.perf_counter()
        try:
            dcca.analyze(x, x, threads=2)
        except KeyboardInterrupt:
            print("interrupted after %.2f s" % (time.perf_counter() - t0))
            sys.exit(3)
        print("not interrupted")
        """)
    p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert p.returncode == 3, p.stdout + p.stderr
    # the whole run would take minutes; the signal came at 0.5 s
    assert float(p.stdout.split()[2]) < 10, p.stdout


needs_reader = pytest.mark.skipif(not hasattr(dcca._core, "read_series"),
                                  reason="this build of dcca._core has no read_series")

# (name, file text, the values as "%lf" reads them one after another)
SERIES_TEXTS = [
    ("lines_tabs_crlf", "1 2\n3\t4.5e1\r\n  -7\n\n", [1.0, 2.0, 3.0, 45.0, -7.0]),
    ("no_final_line_end", "3 4", [3.0, 4.0]),
    ("signs_points_exponents", "+.5 -5. 1E3 2e-3 -0", [0.5, -5.0, 1000.0, 0.002, -0.0]),
    # correctly rounded: the exact expansion of 0.1, a tie to even
    ("long_mantissas", "0.1000000000000000055511151231257827021181583404541015625 "
     "9007199254740993", [0.1, 9007199254740992.0]),
    ("hexadecimal", "0x10 0x1.8p1 -0X.8", [16.0, 3.0, -0.5]),
    ("inf_nan", "inf -INFINITY nan 2", [np.inf, -np.inf, np.nan, 2.0]),
    ("beyond_range", "4.9406564584124654e-324 1e-400 1e400 2", [5e-324, 0.0, np.inf, 2.0]),
    ("stops_at_a_word", "1 2 abc 4\n5\n", [1.0, 2.0]),
    ("stops_inside_a_token", "1.5x 2", [1.5]),
    ("stops_at_a_comma", "1,2", [1.0]),
    ("exponent_without_digits", "1e 2", [1.0, 2.0]),
    ("exponent_sign_then_letter", "1e+x 5", [1.0]),
]


@needs_reader
@pytest.mark.parametrize("case", SERIES_TEXTS, ids=[c[0] for c in SERIES_TEXTS])
def test_read_series_values(tmp_path, case):
    name, text, values = case
    (tmp_path / "s").write_bytes(text.encode())
    got = dcca.read_series(str(tmp_path / "s"))
    assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.ndim == 1
    assert same_bits(got, values) and not np.signbit(got[np.isnan(got)]).any()


# (name, file text, words the message must hold after "PATH: ")
NO_DATA = [
    ("empty", "", "no data read: the file holds no number"),
    ("blank", " \n\t\r\n", "no data read: the file holds no number"),
    ("word_on_line_3", "\n\n  foo 1 2\n", "no data read at line 3: 'foo' is not a number"),
    ("lone_sign", "- 1", "no data read at line 1: '-' is not a number"),
    ("hex_prefix", "\n0x 1", "no data read at line 2: '0x' is not a number"),
    ("incomplete_infinity", "infinit 1", "no data read at line 1: 'infinit' is not a number"),
]


@needs_reader
@pytest.mark.parametrize("case", NO_DATA, ids=[c[0] for c in NO_DATA])
def test_read_series_no_data(tmp_path, case):
    name, text, words = case
    path = tmp_path / "s"
    path.write_bytes(text.encode())
    with pytest.raises(ValueError, match="^" + re.escape("%s: %s" % (path, words)) + "$"):
        dcca.read_series(path)


@needs_reader
def test_read_series_paths(tmp_path):
    path = tmp_path / "s"
    path.write_text("1 2 3\n")
    for form in (str(path), path, os.fsencode(path)):
        assert dcca.read_series(form).tolist() == [1.0, 2.0, 3.0]
    for missing, code in ((tmp_path / "none", errno.ENOENT), (tmp_path, errno.EISDIR)):
        with pytest.raises(OSError) as e:
            dcca.read_series(missing)
        assert e.value.errno == code and e.value.filename == str(missing)
    with pytest.raises(TypeError, match="path must be a str, bytes or os.PathLike, not int"):
        dcca.read_series(3)


@needs_reader
@pytest.mark.skipif(not DUMP, reason="DCCA_DUMP is not set")
def test_read_series_bits_equal_library_reading(tmp_path):
    # Files in assorted notations, the first with text after its values:
    # the arrays read here give the figures of the library's own reading,
    # bit for bit.
    rng = np.random.default_rng(11)
    x = rng.standard_normal(700)
    y = rng.standard_normal(700)
    forms = ("%.17g", "%.3e", "%a", "%+.9f", "%.25g")
    with open(tmp_path / "x", "w") as f:
        f.write("\n".join(" ".join(forms[k % 5] % v for k, v in enumerate(x[i:i + 7]))
                          for i in range(0, 700, 7)))
        f.write("\nend of data 1 2 3\n")
    write_series(tmp_path / "y", y)
    xs = dcca.read_series(tmp_path / "x")
    ys = dcca.read_series(tmp_path / "y")
    assert len(xs) == 700 and np.array_equal(ys, y)
    n, figures = dump_files(tmp_path / "x", tmp_path / "y", ["--per-box"])
    r = dcca.analyze(xs, ys)
    assert np.array_equal(r.n, n) and len(n) > 0
    for k, field in enumerate(FIELDS):
        assert same_bits(getattr(r, field), figures[:, k]), field
