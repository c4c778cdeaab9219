#!/usr/bin/env python3
"""Checks of tools/dcca-null (surrogate null band of rho) and of dcca-plot --band.

Usage: null_check.py DCCA_EXECUTABLE DCCA_NULL DCCA_PLOT
Runs under the tools' own Python (it imports the surrogate functions from
dcca-null); exits 77 (skipped) when that Python lacks numpy.
"""
import math
import os
import re
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from null_common import (EXAMPLES, dcca_tables, dfa_exponent, load_tool, run,  # noqa: E402
                         table, write_values)
from tool_check import check, has_modules, interpreter_of, results  # noqa: E402
from null_tool_checks import (check_errors, check_module_read, check_plot,  # noqa: E402
                              check_program_options, check_progress, check_signals)


# ---------------------------------------------------------------------------

# What glibc's scanf("%lf") reads, value after value (checked against it once
# by hand; the program reads series this way), then the bits of values that
# a decimal or "%g" copy would change.
READER_CASES = [
    ("1 2\t3\n4\v5\f6\r7", [1, 2, 3, 4, 5, 6, 7]),
    ("1,2,3", [1]),
    ("1.5abc 2", [1.5]),
    ("1 2 word 3", [1, 2]),
    ("word 1", []),
    ("-1.5e2 +.5 1. .25E+1", [-150, 0.5, 1, 2.5]),
    ("1.5.3", [1.5, 0.3]),
    ("1-2", [1, -2]),
    ("1e5e3 7", [1e5]),
    ("1e 2 1e+ 3", [1, 2, 1, 3]),
    ("1ex 2", [1]),
    ("1_0", [1]),
    (". 1", []),
    ("+-1", []),
    ("0x1p3 0X1.8P1 0x", [8, 3]),
    ("1e-400 00012", [0, 12]),
    ("0x1p2000 -0x1p2000 inf -Infinity", [math.inf, -math.inf, math.inf, -math.inf]),
    ("0x. 1 0x.\n2", [0, 1, 0, 2]),
    ("0.1 -0 4.9406564584124654e-324 2.2250738585072009e-308 1.7976931348623157e308",
     [0.1, -0.0, 5e-324, 2.2250738585072009e-308, 1.7976931348623157e308]),
]


def bits(values):
    return [struct.pack("<d", float(v)) for v in values]


def check_reader(tool, exe, d):
    """dcca-null's series are the program's: through its Python module when
    that is importable, else through `dcca --print-series`; every bit kept."""
    import numpy as np
    module_read = tool.module_reader
    module = os.environ.get("DCCA_PYTHON_MODULE")
    if module:
        sys.path.insert(0, module)
    readers = [("--print-series", lambda: None)]
    if module_read() is not None:
        readers.append(("the module", module_read))
    else:
        print("skipped: reading through the Python module (%s)"
              % ("it has no read_series" if module else "it was not built"))
    path = os.path.join(d, "reader")
    for reader, module_reader in readers:
        tool.module_reader = module_reader
        for text, want in READER_CASES:
            with open(path, "w") as f:
                f.write(text)
            try:
                got = tool.series_values(path, exe)
                ok, shown = got.dtype == np.float64 and bits(got) == bits(want), got.tolist()
            except tool.NoValue as e:
                ok, shown = want == [], "none: %s" % e
            except tool.tools.Failure as e:
                ok, shown = False, "dcca-null: %s" % e
            check(ok, "%s reads %r as %s (got %s)" % (reader, text, want, shown))
    tool.module_reader = module_read


def check_surrogates(tool, exe, d):
    import numpy as np
    rng = np.random.default_rng(20240601)
    walk = np.cumsum(rng.standard_normal(4096))
    skewed = np.exp(np.convolve(rng.standard_normal(2100), np.ones(100) / 10.0, "valid"))
    ties = np.round(rng.standard_normal(1001), 1)

    for N in (4096, 4095):
        x = walk[:N]
        s = tool.phase_surrogate(x, np.random.default_rng(3))
        a, b = np.abs(np.fft.rfft(x)), np.abs(np.fft.rfft(s))
        rel = float(np.max(np.abs(a - b)) / np.max(a))
        check(s.shape == x.shape and rel < 1e-9,
              "phase, N=%d: every Fourier amplitude kept (max error %.1e of the largest)" % (N, rel))
        sx, ss = np.fft.rfft(x), np.fft.rfft(s)
        dc = abs(ss[0] - sx[0]) / abs(sx[0])
        nyq = abs(ss[-1] - sx[-1]) / np.max(a) if N % 2 == 0 else 0.0
        check(dc < 1e-12 and nyq < 1e-12, "phase, N=%d: mean and Nyquist term unchanged" % N)
        phase_change = np.angle(ss[1:-1] / sx[1:-1])
        check(np.std(phase_change) > 1.5, "phase, N=%d: the phases are redrawn (spread %.2f)"
              % (N, np.std(phase_change)))

    # A random walk's DFA exponent (about 1.5) survives phase randomisation.
    write_values(os.path.join(d, "walk"), walk)
    for k in range(3):
        rx, _ = tool.surrogate_rngs(1, k)
        write_values(os.path.join(d, "walk-s"), tool.phase_surrogate(walk, rx))
        t = dcca_tables(exe, os.path.join(d, "walk"), os.path.join(d, "walk-s"),
                        os.path.join(d, "walk%d" % k))
        a_walk, a_surr = dfa_exponent(t[0]), dfa_exponent(t[1])
        check(abs(a_surr - a_walk) < 0.1,
              "phase surrogate %d of a random walk: DFA exponent %.3f, the walk's %.3f"
              % (k, a_surr, a_walk))

    for name, x in (("skewed", skewed), ("walk", walk), ("ties", ties)):
        s = tool.iaaft_surrogate(x, np.random.default_rng(5))
        same = np.array_equal(np.sort(s), np.sort(x))
        a = np.abs(np.fft.rfft(x))
        err = np.linalg.norm(np.abs(np.fft.rfft(s)) - a) / np.linalg.norm(a)
        shuffled = np.linalg.norm(np.abs(np.fft.rfft(rng.permutation(x))) - a) / np.linalg.norm(a)
        check(same and err < 0.1 and err < shuffled / 5,
              "iaaft, %s: sorted values identical, spectrum error %.4f (a shuffle's %.4f)"
              % (name, err, shuffled))
        # zero iterations: the starting shuffle, which already has the values
        s0 = tool.iaaft_surrogate(x, np.random.default_rng(5), max_iterations=0)
        check(np.array_equal(np.sort(s0), np.sort(x)), "iaaft, %s, no iteration: values kept" % name)

    for name, x in (("skewed", skewed), ("ties", ties)):
        s = tool.shuffle_surrogate(x, np.random.default_rng(6))
        check(np.array_equal(np.sort(s), np.sort(x)) and not np.array_equal(s, x),
              "shuffle, %s: the same multiset of values in another order" % name)

    a1, b1 = tool.surrogate_rngs(7, 3)
    a2, b2 = tool.surrogate_rngs(7, 3)
    draws = [g.random(4).tolist() for g in (a1, b1, a2, b2, *tool.surrogate_rngs(7, 4),
                                            *tool.surrogate_rngs(8, 3))]
    check(draws[0] == draws[2] and draws[1] == draws[3] and len({tuple(v) for v in draws}) == 6,
          "surrogate draws depend on (seed, pair) alone, the two series' draws independent")


def read_band(path):
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[0], lines[1:]


def check_band_format(band_path, rho_path, first_line, what):
    head, lines = read_band(band_path)
    check(head == first_line, "%s: first line '%s'" % (what, head))
    ok = all(re.fullmatch(r"\d+ -?\d+\.\d{6} -?\d+\.\d{6}", l) for l in lines)
    n, lo, hi = table(band_path)
    check(ok and list(n) == list(table(rho_path)[0]) and all(lo <= hi),
          "%s: lines 'n lo hi' (%%u %%lf %%lf), the program's scales, lo <= hi" % what)


def check_coverage(null, exe, d):
    """A band from one pair of independent white-noise series holds the rho
    of fresh independent pairs about 95 % of the time."""
    import numpy as np
    from concurrent.futures import ThreadPoolExecutor
    N, fresh = 2048, 40
    rng = np.random.default_rng(777)
    write_values(os.path.join(d, "w1"), rng.standard_normal(N))
    write_values(os.path.join(d, "w2"), rng.standard_normal(N))
    band = os.path.join(d, "w-band")
    code, _, err = run([null, "w1", "w2", "--dcca", exe, "-o", band], cwd=d)
    check(code == 0 and err == "", "white noise band: exit 0, silent (%s)" % err.strip())
    for i in range(fresh):
        write_values(os.path.join(d, "f%da" % i), rng.standard_normal(N))
        write_values(os.path.join(d, "f%db" % i), rng.standard_normal(N))

    def fresh_rho(i):
        t = dcca_tables(exe, os.path.join(d, "f%da" % i), os.path.join(d, "f%db" % i),
                        os.path.join(d, "f%d" % i))
        return table(t[3])[1]

    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        rho = np.array(list(pool.map(fresh_rho, range(fresh))))
    n, lo, hi = table(band)
    outside = (rho < lo) | (rho > hi)
    share = float(np.mean(outside))
    check(rho.shape[1] == n.size and 0.01 <= share <= 0.12,
          "white noise: %.1f %% of %d fresh pairs outside the band, averaged over %d scales "
          "(per scale %d..%d %%)" % (100 * share, fresh, n.size,
                                     100 * outside.mean(0).min(), 100 * outside.mean(0).max()))
    return band


def check_power_and_determinism(tool, null, exe, d):
    import numpy as np
    x, y = os.path.join(EXAMPLES, "x.txt"), os.path.join(EXAMPLES, "y.txt")
    t = dcca_tables(exe, x, y, os.path.join(d, "ex"))
    band = os.path.join(d, "ex-band")
    code, _, err = run([null, x, y, "--dcca", exe, "-o", band])
    check(code == 0 and err == "", "examples band: exit 0, silent")
    check_band_format(band, t[3], "# 95 % null band, 99 surrogates, phase", "examples band")
    n, lo, hi = table(band)
    rho = table(t[3])[1]
    check(np.all((rho < lo) | (rho > hi)),
          "examples (rho near 0.6): every scale outside the band (rho >= %.3f, hi <= %.3f)"
          % (rho.min(), hi.max()))

    # The band is the quantiles of the program's rho on the surrogate pairs
    # made by the tool's own functions, pair k from (seed, k).
    K, seed = 6, 11
    xs, ys = tool.read_pair(x, y, exe)
    rhos = []
    for k in range(K):
        rx, ry = tool.surrogate_rngs(seed, k)
        write_values(os.path.join(d, "sx"), tool.iaaft_surrogate(xs, rx))
        write_values(os.path.join(d, "sy"), tool.iaaft_surrogate(ys, ry))
        rhos.append(table(dcca_tables(exe, os.path.join(d, "sx"), os.path.join(d, "sy"),
                                      os.path.join(d, "s"))[3])[1])
    q_lo, q_hi = np.quantile(np.array(rhos), [0.025, 0.975], axis=0)
    want = "# 95 %% null band, %d surrogates, iaaft\n" % K + "".join(
        "%d %f %f\n" % (m, a, b) for m, a, b in zip(n.astype(int), q_lo, q_hi))
    code, _, _ = run([null, x, y, "--dcca", exe, "-k", str(K), "--seed", str(seed), "--method",
                      "iaaft", "-o", os.path.join(d, "q-band")])
    with open(os.path.join(d, "q-band")) as f:
        check(code == 0 and f.read() == want,
              "the band is np.quantile (2.5 %, 97.5 %) of the surrogate pairs' rho")

    def band_bytes(*args):
        path = os.path.join(d, "det-band")
        code, _, err = run([null, x, y, "--dcca", exe, "-o", path] + list(args))
        with open(path, "rb") as f:
            return code, f.read()

    for method in ("phase", "iaaft", "shuffle"):
        runs = [band_bytes("-k", "30", "--method", method, "-j", j) for j in ("1", "4", "13")]
        other = band_bytes("-k", "30", "--method", method, "--seed", "2")
        check(all(c == 0 for c, _ in runs + [other]) and runs[0][1] == runs[1][1] == runs[2][1]
              and other[1] != runs[0][1],
              "%s: same seed, same bytes with -j 1, 4, 13; seed 2 another band" % method)
    return t, band


def main():
    exe, null, plot = (os.path.abspath(a) for a in sys.argv[1:4])
    python = interpreter_of(null)
    if not has_modules(python, ["numpy"]):
        print("skipped: %s lacks numpy" % python)
        return 77
    import importlib.util
    if importlib.util.find_spec("numpy") is None:
        # The surrogate functions are imported from the tool: run under its Python.
        os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])
    tool = load_tool(null)
    start = time.time()
    with tempfile.TemporaryDirectory() as d:
        # The tool's runs read the series through the program, not through
        # a Python module that may be installed (check_module_read sets its own).
        blocker = os.path.join(d, "no-module", "dcca")
        os.makedirs(blocker)
        with open(os.path.join(blocker, "__init__.py"), "w") as f:
            f.write("raise ImportError('not for this test')\n")
        os.environ["PYTHONPATH"] = os.path.dirname(blocker)
        check_reader(tool, exe, d)
        check_surrogates(tool, exe, d)
        check_coverage(null, exe, d)
        ex_tables, ex_band = check_power_and_determinism(tool, null, exe, d)
        check_program_options(null, exe, d)
        check_module_read(null, exe, d)
        check_errors(null, exe, d)
        check_signals(null, exe, d)
        check_progress(null, exe, d)
        check_plot(plot, d, ex_tables, ex_band)
    failed = results.count(False)
    print("%d passed, %d failed (%.0f s)" % (len(results) - failed, failed, time.time() - start))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
