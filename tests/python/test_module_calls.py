"""The Python module dcca as a caller meets it: arrays taken without a copy,
the GIL released during a run, calls from several threads at once, an
interrupt that ends the run, and dcca.read_series.

Run through tests/python/run.py, as test_module.py."""

import errno
import os
import re
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import numpy as np
import pytest

import dcca
from module_common import DUMP, FIELDS, PAIRS, dump_files, same_bits, same_result, write_series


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
