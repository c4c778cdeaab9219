#!/usr/bin/env python3
"""Checks of tools/dcca-null (surrogate null band of rho) and of dcca-plot --band.

Usage: null_check.py DCCA_EXECUTABLE DCCA_NULL DCCA_PLOT
Runs under the tools' own Python (it imports the surrogate functions from
dcca-null); exits 77 (skipped) when that Python lacks numpy.
"""
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")

results = []


def check(ok, what):
    results.append(bool(ok))
    print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)


def interpreter_of(tool):
    with open(tool) as f:
        return f.readline()[2:].strip()


def has_modules(python, modules):
    return subprocess.run([python, "-c", "import " + ", ".join(modules)],
                          capture_output=True).returncode == 0


def load_tool(path):
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("dcca_null", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("dcca_null", loader))
    loader.exec_module(module)
    return module


def run(cmd, cwd=None, stdin=None, env=None):
    p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True, env=env)
    return p.returncode, p.stdout, p.stderr


def write_values(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def dcca_tables(exe, first, second, prefix):
    """Runs the program on two series files; the four table paths."""
    names = [prefix + s for s in ("-dfa1", "-dfa2", "-dcca", "-rho")]
    code, _, err = run([exe], stdin="\n".join([first, second] + names) + "\n")
    if code != 0:
        sys.exit("dcca failed on %s %s: %s" % (first, second, err))
    return names


def table(path):
    """Columns of a table (or band: comment lines skipped) as float arrays."""
    import numpy as np
    with open(path) as f:
        rows = [[float(v) for v in line.split()] for line in f if not line.startswith("#")]
    return np.array(rows).T


def dfa_exponent(dfa_path):
    import numpy as np
    n, f = table(dfa_path)
    return np.polyfit(np.log(n), np.log(f), 1)[0]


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


# Stand-ins for the program. Each reads series with the real program
# (`--print-series`), see fake(), and then does what its name says.
FAKE_HELP = """if [ "$1" = --help ]; then
  echo "usage: dcca [--fast] [--threads N | -t N]"
  exit 0
fi
echo "$@" >> '%(log)s'
exec '%(exe)s' "$@"
"""
FAKE_PLAIN = """[ "$1" = --help ] && exit 1
echo "$@" >> '%(log)s'
exec '%(exe)s' "$@"
"""
FAKE_FAILS = """exit 1
"""
FAKE_STDOUT = """printf 'Enter the name of the first time series (ASCII FILE) to be read:\\n'
printf 'Error opening the first file'
exit 1
"""
FAKE_STDERR = """echo "dcca: not enough memory" >&2
exit 1
"""
FAKE_SLEEP = """[ "$1" = --help ] && exit 0
echo $$ >> '%(log)s'
exec sleep 60
"""
FAKE_COUNT = """[ "$1" = --help ] || echo $$ >> '%(log)s'
exec '%(exe)s' "$@"
"""
FAKE_NO_PRINT = """[ "$1" = --print-series ] && exit 3
exec '%(exe)s' "$@"
"""


def fake(d, name, text, exe, print_series=True, **subst):
    path = os.path.join(d, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        if print_series:
            f.write("[ \"$1\" = --print-series ] && exec '%s' \"$@\"\n" % exe)
        f.write(text % dict(subst, exe=exe))
    os.chmod(path, 0o755)
    return path


def check_program_options(null, exe, d):
    x, y = os.path.join(EXAMPLES, "x.txt"), os.path.join(EXAMPLES, "y.txt")
    for name, text, want in (("with-options", FAKE_HELP, "--fast --threads 1"),
                             ("without", FAKE_PLAIN, "")):
        log = os.path.join(d, name + ".log")
        prog = fake(d, name, text, exe, log=log)
        code, _, err = run([null, x, y, "-k", "3", "--dcca", prog, "-o", os.path.join(d, "b")])
        with open(log) as f:
            lines = f.read().splitlines()
        check(code == 0 and lines == [want] * 3,
              "program %s options: each run started with '%s' (%s)" % (name, want, lines[:1]))


def check_module_read(null, exe, d):
    """With the Python module importable, no --print-series is needed."""
    module = os.environ.get("DCCA_PYTHON_MODULE")
    env = dict(os.environ, PYTHONPATH=module or "")
    has_read = module and subprocess.run(
        [interpreter_of(null), "-c", "import dcca; dcca.read_series"], env=env,
        capture_output=True).returncode == 0
    if not has_read:
        print("skipped: dcca-null through the Python module (%s)"
              % ("it has no read_series" if module else "it was not built"))
        return
    x = os.path.join(EXAMPLES, "x.txt")
    prog = fake(d, "no-print", FAKE_NO_PRINT, exe, print_series=False)
    band = os.path.join(d, "module-band")
    code, _, err = run([null, x, x, "-k", "3", "--dcca", prog, "-o", band], env=env)
    check(code == 0 and err == "" and os.path.exists(band),
          "with the module importable, the series are read without --print-series (%s)"
          % err.strip())


def check_errors(null, exe, d):
    x = os.path.join(EXAMPLES, "x.txt")
    with open(x) as f:
        values = f.read().split()
    files = {"empty": "", "short": "\n".join(values[:999]) + "\n",
             "ten": " ".join(values[:10]) + " word 11 12 13 14 15 16\n",
             "huge": "0x1p2000 " + " ".join(values[:20]),
             "hexdot": "0x. " * 10 + "word " + " ".join(values[:20])}
    for name, text in files.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    fails = fake(d, "fails", FAKE_FAILS, exe)
    out_stdout = fake(d, "says-stdout", FAKE_STDOUT, exe)
    out_stderr = fake(d, "says-stderr", FAKE_STDERR, exe)
    tmp = os.path.join(d, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    usage = "Try 'dcca-null --help'."
    # arguments, exit status, the first line on standard error, the second
    cases = [
        (["missing", x], 1, r"cannot open 'missing': No such file or directory", None),
        ([x, "missing"], 1, r"cannot open 'missing': No such file or directory", None),
        (["empty", x], 1, r"no data read", None),
        ([x, "short"], 1, r"the second series holds fewer values than the first", None),
        (["ten", "ten"], 1, r"10 values are too few for any scale \(at least 16 are needed\)",
         None),
        # an overflowing hexadecimal number is inf, as the program reads it
        (["huge", x], 1, r"huge: value 1 is not finite \(inf\)", None),
        # "0x." is the number 0
        (["hexdot", x], 1, r"10 values are too few", None),
        ([x, x, "--dcca", "/bin/false"], 1, r"'/bin/false' cannot print the series of "
         r"'.*x.txt' \(--print-series\): exit status 1 without a message", None),
        ([x, x, "--dcca", fails], 1,
         r"'.*fails' failed on surrogate pair \d+: exit status 1 without a message", None),
        ([x, x, "--dcca", out_stdout], 1, r"failed on surrogate pair \d+: exit status 1: "
                                         r"Error opening the first file$", None),
        ([x, x, "--dcca", out_stderr], 1, r"failed on surrogate pair \d+: exit status 1: "
                                         r"dcca: not enough memory$", None),
        ([x, x, "--dcca", os.path.join(d, "no-such-program")], 1,
         r"cannot run '.*no-such-program': No such file or directory", None),
        ([x, x, "-k", "0"], 2, r"argument -k: must be at least 1", usage),
        ([x, x, "-k", "many"], 2, r"argument -k: not an integer", usage),
        ([x, x, "-j", "0"], 2, r"argument -j: must be at least 1", usage),
        ([x, x, "--method", "bootstrap"], 2, r"argument --method: invalid choice", usage),
        ([x, x, "--seed", "-3"], 2, r"argument --seed: must not be negative", usage),
        ([x], 2, r"required: series2", usage),
        ([x, x, "--frobnicate"], 2, r"unrecognized arguments: --frobnicate", usage),
    ]
    for args, want_code, pattern, second in cases:
        band = os.path.join(d, "err-band")
        extra = ["-o", band] + ([] if "--dcca" in args else ["--dcca", exe])
        code, out, err = run([null] + args + extra, cwd=d, env=env)
        lines = err.splitlines()
        check(code == want_code and len(lines) == (1 if second is None else 2) and out == ""
              and re.search("^dcca-null: .*" + pattern, lines[0]) is not None
              and lines[1:] == ([] if second is None else [second])
              and not os.path.exists(band) and os.listdir(tmp) == [],
              "error %s: exit %d, %s" % (" ".join(args[-2:]), code, lines))


def default_signals():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def check_signals(null, exe, d):
    x = os.path.join(EXAMPLES, "x.txt")
    # the signal, exit status, the program, K; sent once 3 runs have started
    cases = [(signal.SIGINT, 130, FAKE_SLEEP, 8), (signal.SIGTERM, 143, FAKE_SLEEP, 8),
             (signal.SIGHUP, 129, FAKE_SLEEP, 8),
             # not a MemoryError from 10^8 pairs waiting at once
             (signal.SIGTERM, 143, FAKE_COUNT, 10 ** 8)]
    for i, (sig, want, text, K) in enumerate(cases):
        log = os.path.join(d, "sig%d.log" % i)
        prog = fake(d, "sig%d" % i, text, exe, log=log)
        tmp = os.path.join(d, "tmp-sig%d" % i)
        os.mkdir(tmp)
        band = os.path.join(d, "sig-band")
        p = subprocess.Popen([null, x, x, "-k", str(K), "-j", "3", "--dcca", prog, "-o", band],
                             env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=default_signals)
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(log) and len(open(log).read().split()) >= 3:
                break
            time.sleep(0.05)
        started = open(log).read().split() if os.path.exists(log) else []
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        alive = []
        for pid in started:
            try:
                os.kill(int(pid), 0)
                alive.append(pid)
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        check(len(started) >= 3 and p.returncode == want and alive == []
              and os.listdir(tmp) == [] and not os.path.exists(band) and err == "",
              "%s, K=%d, during runs: exit %s, runs stopped, temporary files removed (%s)"
              % (signal.Signals(sig).name, K, p.returncode, err.strip()[-200:]))


def check_progress(null, exe, d):
    import pty
    x = os.path.join(EXAMPLES, "x.txt")
    try:
        master, slave = pty.openpty()
    except OSError as e:  # a chroot or container without /dev/pts
        print("note: no pseudo-terminal can be opened (%s); the progress check is left out" % e)
        return
    p = subprocess.Popen([null, x, x, "-k", "5", "--dcca", exe, "-o", os.path.join(d, "pb")],
                         stderr=slave, stdout=subprocess.DEVNULL)
    os.close(slave)
    text = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the other end is closed
            break
        if not chunk:
            break
        text += chunk
    os.close(master)
    p.wait()
    text = text.decode()
    shown = re.findall(r"(\d+) of 5 surrogate pairs", text)
    check(p.returncode == 0 and shown and shown[-1] == "5" and "\n" not in text
          and text.endswith("\r") and text.rsplit("\r", 2)[1].strip() == "",
          "on a terminal: one progress line updated in place and erased (%r)" % text[-40:])


def check_plot(plot, d, ex_tables, ex_band):
    """dcca-plot --band on the examples' tables and band (plot_check.py has
    the constructed cases)."""
    if not has_modules(interpreter_of(plot), ["numpy", "matplotlib"]):
        print("skipped: dcca-plot --band (its Python lacks numpy or matplotlib)")
        return
    code, out, _ = run([plot] + ex_tables + ["--band", ex_band, "-o", os.path.join(d, "ex.png")])
    with open(os.path.join(d, "ex.png"), "rb") as f:
        check(code == 0 and "rho_significant 25 of 25 scales outside the null band (n=4..224)\n"
              in out and f.read(8) == b"\x89PNG\r\n\x1a\n",
              "examples: all 25 scales outside, the figure written")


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
