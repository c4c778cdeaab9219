"""What the module's tests share: where the program, the all-digits dump
and the examples are (from the environment run.py sets), generated series
pairs, series files, the dump's figures of two series and bit-for-bit
comparisons of results."""

import os
import subprocess

import numpy as np

EXE = os.environ.get("DCCA_EXE")
DUMP = os.environ.get("DCCA_DUMP")
EXAMPLES = os.environ.get("DCCA_EXAMPLES")
FIELDS = ("f_dfa1", "f_dfa2", "f2_dcca", "rho", "rho_spread")


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def read_series(path):
    """The values of a series file as the program reads them (decimal text,
    correctly rounded both ways)."""
    with open(path) as f:
        return np.array([float(t) for t in f.read().split()])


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


def same_result(a, b):
    return np.array_equal(a.n, b.n) and all(same_bits(getattr(a, f), getattr(b, f))
                                            for f in FIELDS)
