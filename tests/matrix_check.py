#!/usr/bin/env python3
"""Checks of tools/dcca-matrix and of dcca-plot --matrix.

Usage: matrix_check.py --check {files,errors,run,plot} MODULE_DIR DCCA_MATRIX DCCA_PLOT
MODULE_DIR is the folder that holds the built Python module (BUILD/python);
the tools run under their own Python with it on PYTHONPATH, and this check
compares their files with dcca.matrix() in its own process, so it must run
under the Python the module was built for. Exits 77 (skipped) when the
module or numpy cannot be imported, or, for plot, matplotlib.

  files   series files, a table with --header and the same as CSV: the
          .npz arrays are dcca.matrix's bit for bit, the .txt lines hold
          the same doubles; --fast, --order=2 and --scales once each; -j 1
          and -j 4 write the same bytes; a local run imports no dask
  errors  the failures and usage errors: status, message, no file written
  run     the progress line on a terminal, --quiet, a stop signal during
          the computation, --scheduler without dcca.distributed's imports
  plot    dcca-plot --matrix: a PNG, a singular scale, a scale not in the file
"""
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

results = []


def check(ok, what):
    results.append(bool(ok))
    print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


CHECK = sys.argv[2] if len(sys.argv) == 6 and sys.argv[1] == "--check" else None
if CHECK not in ("files", "errors", "run", "plot"):
    sys.exit(__doc__)
MODULE, TOOL, PLOT = (os.path.abspath(p) for p in sys.argv[3:6])
sys.path.insert(0, MODULE)
try:
    import numpy as np
except ImportError:
    skip("no numpy in %s (Debian: python3-numpy)" % sys.executable)
try:
    import dcca
except ImportError as e:
    skip("the Python module cannot be imported from %s: %s" % (MODULE, e))
ENV = dict(os.environ, PYTHONPATH=MODULE)


def run(args, cwd, env=None, **kw):
    p = subprocess.run([TOOL] + args, cwd=cwd, capture_output=True, text=True,
                       env=env or ENV, **kw)
    return p.returncode, p.stdout, p.stderr


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))


def test_series(K=4, N=3000, seed=7):
    """K random walks, the second partly the first, the third partly both."""
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((K, N)).cumsum(axis=1)
    X[1] += 0.6 * X[0]
    X[2] += 0.3 * X[0] - 0.4 * X[1]
    return X


def bits_equal(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype.kind == "f":
        return a.dtype == b.dtype and a.shape == b.shape and bytes(a.data) == bytes(b.data)
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)


FIELDS = ("n", "f_dfa", "f2_dcca", "rho", "partial_rho", "singular")


def same_as_module(prefix, X, labels, **options):
    """The .npz arrays are those of dcca.matrix(X, **options) bit for bit,
    the labels are `labels`, and the .txt lines parse back to the same
    doubles of every scale and pair i < j."""
    want = dcca.matrix(X, **options)
    with np.load(prefix + ".npz", allow_pickle=False) as z:
        got = {k: z[k] for k in z.files}
    ok = sorted(got) == sorted(FIELDS + ("labels",))
    ok = ok and all(bits_equal(got[f], getattr(want, f)) for f in FIELDS)
    ok = ok and got["labels"].dtype.kind == "U" and got["labels"].tolist() == labels
    with open(prefix + ".txt") as f:
        lines = f.read().splitlines()
    K = len(labels)
    i, j = np.triu_indices(K, 1)
    rows = [w.split() for w in lines[2:]]
    ok = ok and lines[0] == "# n i j rho f2_dcca partial_rho"
    ok = ok and lines[1] == "# labels: " + " ".join("%d=%s" % kv for kv in enumerate(labels))
    ok = ok and len(rows) == want.n.size * i.size and all(len(w) == 6 for w in rows)
    if ok:
        table = np.array([[float(v) for v in w] for w in rows]).reshape(want.n.size, i.size, 6)
        ok = (np.array_equal(table[:, :, 0], np.repeat(want.n[:, None], i.size, 1))
              and np.array_equal(table[:, :, 1], np.broadcast_to(i, table.shape[:2]))
              and np.array_equal(table[:, :, 2], np.broadcast_to(j, table.shape[:2])))
        for column, field in ((3, "rho"), (4, "f2_dcca"), (5, "partial_rho")):
            ok = ok and bits_equal(np.ascontiguousarray(table[:, :, column]),
                                   np.ascontiguousarray(getattr(want, field)[:, i, j]))
    return ok


def check_files(d):
    X = test_series()
    names = ["w%d.txt" % k for k in range(len(X))]
    for name, x in zip(names, X):
        write_series(os.path.join(d, name), x)
    with open(os.path.join(d, "table.txt"), "w") as f:
        f.write("# four walks\nalpha beta gamma delta\n\n")
        f.write("".join(" ".join("%.17g" % v for v in row) + "\n" for row in X.T))
    with open(os.path.join(d, "table.csv"), "w") as f:
        f.write("".join(", ".join("%.17g" % v for v in row) + "\n" for row in X.T))
    cases = [  # arguments, labels, the options of dcca.matrix
        (names, names, dict(fast=False)),
        (["table.txt", "--header"], ["alpha", "beta", "gamma", "delta"], dict(fast=False)),
        (["table.csv"], ["1", "2", "3", "4"], dict(fast=False)),
        (names + ["--fast"], names, dict(fast=True)),
        (names + ["--order=2", "--scales=10:300"], names, dict(fast=False, order=2,
                                                             scales=(10, 300))),
        (["table.csv", "--scales", "700,5,31,5"], ["1", "2", "3", "4"],
         dict(fast=False, scales=[5, 31, 700])),
    ]
    for k, (args, labels, options) in enumerate(cases):
        code, out, err = run(args + ["-o", "m%d" % k], d)
        check(code == 0 and out == err == "" and
              same_as_module(os.path.join(d, "m%d" % k), X, labels, **options),
              "%s: the module's bits in .npz and .txt (%s)" % (" ".join(args), err.strip()))
    # the same bytes for any number of threads, and for the same run again
    same = True
    for threads in ("1", "4"):
        code, _, err = run(["table.csv", "-j", threads, "--output=j" + threads], d)
        same = same and code == 0
    for ext in (".npz", ".txt"):
        with open(os.path.join(d, "j1" + ext), "rb") as a, \
                open(os.path.join(d, "j4" + ext), "rb") as b, \
                open(os.path.join(d, "m2" + ext), "rb") as c:
            first = a.read()
            same = same and first == b.read() == c.read()
    check(same, "-j 1, -j 4 and the default give the same bytes in both files")
    with open(os.path.join(d, names[0]), "rb") as f, open(os.path.join(d, "cut"), "wb") as g:
        g.write(f.read() + b"x 1 2\n")
    code, _, err = run([names[1], "cut", "--scales=5", "-o", "cut"], d)
    check(code == 0 and err == "dcca-matrix: note: 'cut' ends at line 3001: 'x' is not a number "
          "(3000 values read)\n", "a file that stops early: the program's note: %r" % err)
    code, _, err = run(names + [names[0], "--scales=5,31", "-o", "s"], d)
    check(code == 0 and err == "dcca-matrix: note: the coefficients' matrix is singular at 2 "
          "of 2 scales (n = 5, 31): partial_rho is nan there\n", "a repeated series: %r" % err)
    # a write that fails halfway (the file size limit below the .npz's size,
    # as on a full disk; Python ignores SIGXFSZ) leaves both files as they were
    before = {name: open(os.path.join(d, name), "rb").read() for name in os.listdir(d)}
    code, _, err = run(names + ["-o", "m3"], d, preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_FSIZE, (8000, resource.RLIM_INFINITY)))
    after = {name: open(os.path.join(d, name), "rb").read() for name in os.listdir(d)}
    check(code == 1 and err == "dcca-matrix: cannot write 'm3.npz': File too large\n"
          and after == before, "a failed write: status 1, %r, every file as it was" % err)
    # a local run imports nothing of dask
    probe = ("import runpy, sys\n"
             "tool = runpy.run_path(%r, run_name='probe')\n"
             "status = tool['main'](['table.csv', '-o', 'probe'])\n"
             "print(status, [m for m in sys.modules if m.split('.')[0] in ('dask', "
             "'distributed')])\n" % TOOL)
    p = subprocess.run([sys.executable, "-c", probe], cwd=d, capture_output=True,
                       text=True, env=ENV)
    check(p.returncode == 0 and p.stdout == "0 []\n"
          and os.path.isfile(os.path.join(d, "probe.npz")),
          "a local run imports no dask module: %r %r" % (p.stdout, p.stderr[-300:]))


def check_errors(d):
    X = test_series(3, 400)
    for k, x in enumerate(X):
        write_series(os.path.join(d, "s%d" % k), x)
    write_series(os.path.join(d, "s1.txt"), X[1])
    write_series(os.path.join(d, "short"), X[0][:399])
    write_series(os.path.join(d, "few"), X[0][:15])
    write_series(os.path.join(d, "few2"), X[1][:15])
    with_nan = X[1].copy()
    with_nan[16] = np.nan
    write_series(os.path.join(d, "nan"), with_nan)
    files = {
        "empty": "  \n\n",
        "word": "word 1 2\n",
        "one.csv": "1\n2\n3\n",
        "head.csv": "a,b,c\n1,2,3\n4,5,6\n",
        "twice.csv": "a,b,a\n1,2,3\n",
        "ragged.csv": "1,2,3\n4,5,6\n7,8\n",
        "gap.csv": "1,2,3\n4,,6\n",
        "inf.txt": "a b c\n" + "".join("%d %d %d\n" % (i, i * i, i % 7) for i in range(40))
                   + "1 2 inf\n",
        "latin.csv": "1,2\n3,\xb54\n",
    }
    for name, text in files.items():
        with open(os.path.join(d, name), "w", encoding="latin-1") as f:
            f.write(text)
    os.mkdir(os.path.join(d, "folder"))
    s = ["s0", "s1", "s2"]
    try_help = "Try 'dcca-matrix --help'."
    most = dcca._core.max_threads
    cases = [  # arguments, status, part of the message
        (["s0", "short"], 1, "'s0' holds 400 values and 'short' 399: the series of a matrix "
         "must be of one length"),
        (["s0"], 1, "s0 holds 1 column: a matrix needs at least 2 series"),
        (["one.csv"], 1, "one.csv holds 1 column: a matrix needs at least 2 series"),
        (["s0", "nan", "s2"], 1, "nan: value 17 is not finite (nan); the matrix needs finite"),
        (["inf.txt", "--header"], 1, "inf.txt: column 'c' holds inf at line 42"),
        (["s0", "missing"], 1, "cannot open 'missing': No such file or directory"),
        (["s0", "folder"], 1, "cannot open 'folder': Is a directory"),
        (["s0", "empty"], 1, "empty: no data read: the file holds no number"),
        (["word", "s0"], 1, "word: no data read at line 1: 'word' is not a number"),
        (["few", "few2"], 1, "15 values are too few for any scale (at least 16 are needed)"),
        (["few", "few2", "--order=3"], 1, "15 values are too few for any scale (at least "
         "16 are needed)"),
        (["head.csv"], 1, "head.csv:1: 'a' is not a number (if the first line names the "
         "columns, give --header)"),
        (["twice.csv", "--header"], 1, "twice.csv:1: the column name 'a' appears twice"),
        (["ragged.csv"], 1, "ragged.csv:3: 2 fields, but line 1 has 3"),
        (["gap.csv"], 1, "gap.csv:2: an empty field is not a number"),
        (["latin.csv"], 1, "latin.csv: not a text table"),
        (["missing.csv"], 1, "cannot open 'missing.csv': No such file or directory"),
        (["s0", "s1.txt", "-o", "s1"], 1, "the output 's1.txt' is the input file 's1.txt'"),
        (s + ["--order=6"], 2, "invalid order '6' (from 0 to 5)"),
        (s + ["--order", "x"], 2, "invalid order 'x' (from 0 to 5)"),
        (s + ["--scales=x"], 2, "invalid scale 'x' in --scales='x'"),
        (s + ["--scales=:"], 2, "invalid range ':' in --scales (give LO:, :HI or LO:HI)"),
        (s + ["--scales=9:5"], 2, "empty range '9:5' in --scales (9 is above 5)"),
        (s + ["--scales=3", "--order=3"], 2, "scale '3' in --scales='3' is below 4, the "
         "smallest that order 3 allows"),
        (s + ["--scales=4,99999999999"], 2, "invalid scale '99999999999' in "
         "--scales='4,99999999999' (too large)"),
        (s + ["--scales=6:6"], 2, "no scale of the schedule lies in --scales='6:6'"),
        (s + ["--scales=5,400"], 2, "--scales=5,400: scale 400 is outside 2 to 399 for 400 "
         "values and order 1"),
        (s + ["--scales=:1000"], 2, "--scales=:1000: scale 1000 is above 399 for 400 values"),
        (s + ["-j", "0"], 2, "invalid number of threads: '0' (from 1 to %d)" % most),
        (s + ["--threads=two"], 2, "invalid number of threads: 'two'"),
        (s + ["--timeout=5"], 2, "--timeout is for --scheduler only"),
        (s + ["--scheduler=127.0.0.1:1", "-j", "2"], 2, "--threads is not for --scheduler"),
        (s + ["--scheduler=127.0.0.1:1", "--timeout=0"], 2, "invalid timeout '0' (seconds, "
         "above 0)"),
        (s + ["--header"], 2, "--header is for a table, one FILE, not 3 series files"),
        (s + ["--scheduler=tls://127.0.0.1:1", "--tls-cert=c"], 2, "--tls-ca-file, --tls-cert "
         "and --tls-key go together"),
        (s + ["--tls-ca-file=a", "--tls-cert=c", "--tls-key=k"], 2, "--tls-ca-file, --tls-cert "
         "and --tls-key are for --scheduler only"),
        (s + ["--frobnicate"], 2, "unrecognized arguments: --frobnicate"),
        (s, 2, "the following arguments are required: -o/--output"),
        (s + ["-o", "folder/none/m"], 1, "cannot write 'folder/none/m.npz': No such file or "
         "directory"),
    ]
    for args, want, part in cases:
        if "-o" not in args and "the following arguments" not in part:
            args = args + ["-o", "m"]
        before = sorted(os.listdir(d))
        code, out, err = run(args, d)
        lines = err.splitlines()
        rest = [try_help] if want == 2 else []
        check(code == want and out == "" and len(lines) == 1 + len(rest) and lines[1:] == rest
              and lines[0].startswith("dcca-matrix: ") and part in lines[0]
              and sorted(os.listdir(d)) == before,
              "%s: status %d, %s" % (" ".join(args), code, lines))


def progress_run(args, d, stop_after=None):
    """Runs the tool with standard error on a terminal; its status and what
    it wrote there. With stop_after, SIGTERM once the progress line shows
    and that many seconds have passed."""
    master, slave = pty.openpty()
    p = subprocess.Popen([TOOL] + args, cwd=d, stdout=subprocess.DEVNULL, stderr=slave,
                         env=ENV)
    os.close(slave)
    seen, sent = b"", False
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end closed
                chunk = b""
            if not chunk:
                break
            seen += chunk
        if stop_after is not None and not sent and b"% of" in seen:
            time.sleep(stop_after)
            p.send_signal(signal.SIGTERM)
            sent = True
    os.close(master)
    return p.wait(), seen.decode("utf-8", "replace")


def check_threads_that_cannot_start(d):
    """As another user under RLIMIT_NPROC (root only): the module's warning
    becomes the tool's note, and the files are those of one thread."""
    if os.geteuid() != 0:
        print("note: not root, threads that cannot start are not tried")
        return
    import shutil

    os.chmod(d, 0o755)
    away = os.path.join(d, "nobody")
    os.mkdir(away)
    # the tool and the module where the other user reaches them
    shutil.copytree(os.path.join(MODULE, "dcca"), os.path.join(away, "dcca"))
    for name in (TOOL, os.path.join(os.path.dirname(TOOL), "dcca_tools.py")):
        shutil.copy(name, away)
    X = test_series(3, 3000, seed=4)
    for k, x in enumerate(X):
        write_series(os.path.join(away, "t%d" % k), x)
    for root, folders, files in os.walk(away):
        for name in folders + files + ["."]:
            os.chmod(os.path.join(root, name), 0o777)

    def as_nobody():
        os.setgid(65534)
        os.setuid(65534)
        resource.setrlimit(resource.RLIMIT_NPROC, (6, 6))

    tool = os.path.join(away, os.path.basename(TOOL))
    names = ["t0", "t1", "t2"]
    # numpy's OpenBLAS (where numpy links it) starts a thread per CPU as it
    # is imported, and fails the import under this limit: one thread for it
    env = dict(ENV, PYTHONPATH=away, OPENBLAS_NUM_THREADS="1")
    p = subprocess.run([tool, "-j", "64", "-o", "many"] + names, cwd=away, capture_output=True,
                       text=True, env=env, preexec_fn=as_nobody)
    code, _, _ = run(names + ["-j", "1", "-o", "one"], away)
    same = code == 0 and p.returncode == 0 and all(
        open(os.path.join(away, "one" + e), "rb").read() ==
        open(os.path.join(away, "many" + e), "rb").read() for e in (".npz", ".txt"))
    check(same and p.stderr.startswith("dcca-matrix: note: only ") and
          "of 64 threads could be started (" in p.stderr and p.stderr.count("\n") == 1,
          "threads that cannot start: one note, the bytes of one thread: %r" % p.stderr)


def check_run(d):
    check_threads_that_cannot_start(d)
    # 20000 values, the default evaluation: a few seconds
    X = test_series(4, 20000, seed=3)
    with open(os.path.join(d, "big.txt"), "w") as f:
        f.write("".join("%.17g %.17g %.17g %.17g\n" % tuple(row) for row in X.T))
    code, seen = progress_run(["big.txt", "-j", "2", "-o", "p"], d)
    check(code == 0 and seen.startswith("\rdcca-matrix: ") and "% of 6 pairs at 52 scales\x1b[K"
          in seen and seen.endswith("\r\x1b[K") and "\n" not in seen,
          "a progress line on a terminal, rewritten in place and cleared: %r" % seen[:80])
    code, seen = progress_run(["big.txt", "-j", "2", "-o", "q", "--quiet"], d)
    check(code == 0 and seen == "", "--quiet: nothing on the terminal: %r" % seen[:80])
    with open(os.path.join(d, "p.txt"), "rb") as f:
        earlier = f.read()
    before = sorted(os.listdir(d))
    code, seen = progress_run(["big.txt", "-j", "1", "-o", "p"], d, stop_after=0.3)
    with open(os.path.join(d, "p.txt"), "rb") as f:
        kept = f.read() == earlier
    check(code == 128 + signal.SIGTERM and kept and sorted(os.listdir(d)) == before
          and seen.endswith("\r\x1b[K"),
          "SIGTERM during the computation: status %d, the earlier files as they were, no "
          "temporary left, the line cleared" % code)

    # --scheduler when dcca.distributed or dask.distributed cannot be
    # imported: a package 'distributed' on PYTHONPATH that refuses
    blocker = os.path.join(d, "blocker", "distributed")
    os.makedirs(blocker)
    with open(os.path.join(blocker, "__init__.py"), "w") as f:
        f.write("raise ImportError('no dask.distributed here')\n")
    env = dict(ENV, PYTHONPATH=os.path.dirname(blocker) + os.pathsep + MODULE)
    before = sorted(os.listdir(d))
    code, out, err = run(["big.txt", "--scheduler=127.0.0.1:1", "-o", "c"], d, env=env)
    check(code == 1 and err.count("\n") == 1 and err.startswith("dcca-matrix: --scheduler "
          "needs the module dcca.distributed") and "(install python3-distributed)\n" in err
          and sorted(os.listdir(d)) == before,
          "--scheduler without dask.distributed: status 1, one line naming "
          "python3-distributed: %r" % err)
    try:
        import dcca.distributed  # noqa: F401
    except ImportError as e:
        print("skipped: --scheduler with an address where no scheduler answers "
              "(dcca.distributed cannot be imported: %s)" % e)
        return
    start = time.monotonic()
    code, out, err = run(["big.txt", "--scheduler=tcp://127.0.0.1:9", "--timeout=2", "-o",
                          "c"], d, timeout=120)
    # dask's own log lines may come first; the tool's line ends the output
    last = (err.splitlines() or [""])[-1]
    check(code == 1 and last.startswith("dcca-matrix: on the cluster of 'tcp://127.0.0.1:9': ")
          and sorted(os.listdir(d)) == before,
          "--scheduler at an address where none answers: status %d after %.1f s, %r"
          % (code, time.monotonic() - start, last))


def check_plot(d):
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        skip("no matplotlib in %s (Debian: python3-matplotlib)" % sys.executable)
    X = test_series(4, 1000)
    X[3] = X[0] - 2 * X[1]  # a combination of two others: singular everywhere
    with open(os.path.join(d, "t.csv"), "w") as f:
        f.write("one,two,three,four\n")
        f.write("".join(",".join("%.17g" % v for v in row) + "\n" for row in X.T))
    code, _, err = run(["t.csv", "--header", "--fast", "-o", "m"], d)
    with np.load(os.path.join(d, "m.npz")) as z:
        singular = bool(z["singular"].all())
    check(code == 0 and singular, "a matrix singular at every scale: %s" % err)
    X[3] = np.random.default_rng(5).standard_normal(1000)
    with open(os.path.join(d, "r.csv"), "w") as f:
        f.write("".join(",".join("%.17g" % v for v in row) + "\n" for row in X.T))
    code, _, err = run(["r.csv", "-o", "r"], d)
    check(code == 0, "a regular matrix: %s" % err)
    for name, n in (("r", "33"), ("m", "4")):
        p = subprocess.run([PLOT, "--matrix", name + ".npz", "--n", n, "-o", name + ".png"],
                           cwd=d, capture_output=True, text=True)
        with open(os.path.join(d, name + ".png"), "rb") as f:
            png = f.read()
        check(p.returncode == 0 and p.stdout == p.stderr == "" and
              png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 10000,
              "dcca-plot --matrix %s.npz --n %s writes a PNG (%d bytes)" % (name, n, len(png)))
    usage = ["Try 'dcca-plot --help'."]
    for args, want, line, rest in (
            (["--n", "30"], 1, "dcca-plot: n=30 is not a scale of 'r.npz': the nearest are 28 "
             "and 33 (its scales: 4 to 224, 25 of them)", []),
            (["--n", "300"], 1, "dcca-plot: n=300 is not a scale of 'r.npz': the nearest is "
             "224 (its scales: 4 to 224, 25 of them)", []),
            (["--n", "x"], 2, "dcca-plot: argument --n: not an integer: 'x'", usage),
            ([], 2, "dcca-plot: the following arguments are required: --n", usage),
            (["--n", "33", "-o", "r.jpg"], 1, "dcca-plot: the figure file must end in .png, "
             ".svg or .pdf: 'r.jpg'", []),
            (["--n", "33", "r.csv"], 2, "dcca-plot: unrecognized arguments: r.csv", usage),
            (["--n", "4", "--matrix", "r.csv"], 1, "dcca-plot: r.csv: not a matrix of "
             "dcca-matrix (not a numpy .npz file)", [])):
        before = sorted(os.listdir(d))
        p = subprocess.run([PLOT, "--matrix", "r.npz"] + args, cwd=d, capture_output=True,
                           text=True)
        check(p.returncode == want and p.stderr.splitlines() == [line] + rest
              and sorted(os.listdir(d)) == before,
              "dcca-plot --matrix r.npz %s: status %d, %s" % (" ".join(args), p.returncode,
                                                              p.stderr.splitlines()))


def main():
    with tempfile.TemporaryDirectory() as d:
        {"files": check_files, "errors": check_errors, "run": check_run,
         "plot": check_plot}[CHECK](d)
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
