#!/usr/bin/env python3
"""End-to-end checks of tools/dcca-plot on tables that dcca writes and on
constructed tables and bands; of tools/gen-series's arguments.

Usage: plot_check.py DCCA_EXECUTABLE DCCA_PLOT
Exits 77 (skipped) when the plot tool's Python lacks numpy or matplotlib.
"""
import os
import re
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "tools", "gen-series")
SUNSPOTS = os.path.join(HERE, "..", "examples", "sunspots.txt")
# dcca-plot's lines for the sunspot numbers against themselves (the example
# of dcca-plot.1): alpha about 1.1 below the crossover near n = 12, 0.5 above
SUNSPOT_LINES = """\
alpha1 0.6113 n=4..69 (16 scales)
alpha2 0.6113 n=4..69 (16 scales)
lambda 0.6113 n=4..69 (16 scales)
rho_mean 1.0000 n=4..69 (16 scales)
DFA1 4:11 alpha = 1.106 +- 0.061 n=4..11 (5 scales)
DFA1 13:70 alpha = 0.542 +- 0.044 n=13..69 (11 scales)
DFA2 4:11 alpha = 1.106 +- 0.061 n=4..11 (5 scales)
DFA2 13:70 alpha = 0.542 +- 0.044 n=13..69 (11 scales)
DCCA 4:11 lambda = 1.106 +- 0.061 n=4..11 (5 scales)
DCCA 13:70 lambda = 0.542 +- 0.044 n=13..69 (11 scales)
"""

results = []


def check(ok, what):
    results.append(ok)
    print("%s %s" % ("ok  " if ok else "FAIL", what))


def run(cmd, cwd, stdin=None, limit=None, env=None):
    """Runs cmd; `limit` is the largest file it may write, in bytes."""
    def limit_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True, env=env,
                       preexec_fn=limit_files if limit else None)
    return p.returncode, p.stdout, p.stderr


def tables(exe, d, first, second, prefix):
    names = [prefix + s for s in ("dfa1", "dfa2", "dcca", "rho")]
    code, _, err = run([exe], d, "%s %s %s\n" % (first, second, " ".join(names)))
    if code != 0:
        sys.exit("dcca failed: " + err)
    return names


def band_tables(d):
    """Tables and bands of nine scales where rho lies outside the band at
    4, 5, 7 | 11, 13 | 24; at 9 it is on the upper bound (inside), at 20 it
    is not a number. The four table names."""
    scales = [4, 5, 7, 9, 11, 13, 16, 20, 24]
    rho = [0.9, 0.5, -0.6, 0.3, 0.45, -0.45, 0.2, float("nan"), -0.3]
    lo = [-0.2, -0.2, -0.3, -0.3, -0.4, -0.4, -0.5, -0.5, -0.25]
    hi = [0.2, 0.2, 0.3, 0.3, 0.4, 0.4, 0.5, 0.5, 0.5]

    def write(name, rows):
        with open(os.path.join(d, name), "w") as f:
            f.write("".join(rows))
        return name

    t = [write("c-dfa1", ["%d %f\n" % (n, n ** 0.5) for n in scales]),
         write("c-dfa2", ["%d %f\n" % (n, n ** 0.5) for n in scales]),
         write("c-dcca", ["%d %f\n" % (n, 0.1 * n) for n in scales]),
         write("c-rho", ["%d %f 0.050000\n" % (n, r) for n, r in zip(scales, rho)])]
    head = "# 95 % null band, 7 surrogates, iaaft\n"
    rows = ["%d %f %f\n" % v for v in zip(scales, lo, hi)]
    write("c-band", [head] + rows)
    write("c-plain", rows)
    write("c-extra", [head] + rows + ["28 -0.5 0.5\n"])
    write("c-missing", [head] + rows[:4] + rows[5:])
    write("c-bad", [head] + rows[:2] + ["7 0.3\n"] + rows[3:])
    write("c-crossed", [head] + rows[:3] + ["9 0.3 -0.3\n"] + rows[4:])
    write("c-wide", ["%d -1 1\n" % n for n in scales])
    return t


def svg_text_env(d):
    """An environment in which matplotlib writes the legend's text as text
    into an SVG figure."""
    rc_dir = os.path.join(d, "mplrc")
    os.makedirs(rc_dir, exist_ok=True)
    with open(os.path.join(rc_dir, "matplotlibrc"), "w") as f:
        f.write("svg.fonttype: none\n")
    return dict(os.environ, MATPLOTLIBRC=rc_dir)


def check_band(plot, d, c):
    """--band: the scales outside, the band's legend from its first line."""
    env = svg_text_env(d)
    for band, label in (("c-band", "95 % null band, 7 surrogates, iaaft"),
                        ("c-plain", "95 % null band")):
        fig = os.path.join(d, band + ".svg")
        code, out, err = run([plot] + c + ["--band", band, "-o", fig], d, env=env)
        line = [l for l in out.splitlines() if l.startswith("rho_significant")]
        with open(fig) as f:
            svg = f.read()
        check(code == 0 and line == ["rho_significant 6 of 8 scales outside the null band "
                                     "(n=4..7, 11..13, 24)"]
              and "note: 1 scale without a finite rho" in err and label in svg
              and ("surrogates" in label) == ("surrogates" in svg),
              "--band %s: %s, legend '%s'" % (band, line, label))
    code, out, _ = run([plot] + c + ["--band", "c-wide", "-o", "wide.png"], d)
    check(code == 0 and "rho_significant 0 of 8 scales outside the null band (none)\n" in out
          and os.path.getsize(os.path.join(d, "wide.png")) > 0, "--band, nothing outside: (none)")


def crossover_tables(d):
    """Tables of eleven scales with known laws: DFA1 F = n up to n = 11 and
    11 (n/11)^0.5 beyond, DFA2 2 n^1.5, F2_DCCA = -n^1.2 (so sqrt(|F2|) =
    n^0.6, all negative), rho 0.5. The four table names."""
    scales = [4, 5, 7, 9, 11, 13, 16, 20, 24, 28, 33]
    columns = [[n if n <= 11 else 11 * (n / 11) ** 0.5 for n in scales],
               [2 * n ** 1.5 for n in scales], [-n ** 1.2 for n in scales]]
    names = ["x-dfa1", "x-dfa2", "x-dcca", "x-rho"]
    for name, col in zip(names, columns + [None]):
        with open(os.path.join(d, name), "w") as f:
            f.write("".join("%d %f\n" % (n, v) for n, v in zip(scales, col)) if col
                    else "".join("%d 0.500000 0.010000\n" % n for n in scales))
    return names


def check_ranges(plot, d, x):
    """--fit LO:HI, once or more, open ends: the lines each range prints
    after the usual four, and the order named in the legend."""
    head = ["alpha1 0.7270 n=4..33 (11 scales)", "alpha2 1.5000 n=4..33 (11 scales)",
            "lambda 0.6000 n=4..33 (11 scales)", "rho_mean 0.5000 n=4..33 (11 scales)"]
    # arguments, the lines after the usual four (patterns where a fit spans
    # the crossover: an exponent between 0.5 and 1, a standard error)
    across = r"0\.[5-9]\d\d \+- 0\.(0[1-9]|[1-9]\d)\d"
    cases = [
        (["--fit", "4:11", "--fit", "13:33"],
         ["DFA1 4:11 alpha = 1.000 +- 0.000 n=4..11 (5 scales)",
          "DFA1 13:33 alpha = 0.500 +- 0.000 n=13..33 (6 scales)",
          "DFA2 4:11 alpha = 1.500 +- 0.000 n=4..11 (5 scales)",
          "DFA2 13:33 alpha = 1.500 +- 0.000 n=13..33 (6 scales)",
          "DCCA 4:11 lambda = 0.600 +- 0.000 n=4..11 (5 scales)",
          "DCCA 13:33 lambda = 0.600 +- 0.000 n=13..33 (6 scales)"]),
        (["--fit", ":9", "--fit=20:", "--order", "2"],
         ["DFA1 :9 alpha = 1.000 +- 0.000 n=4..9 (4 scales)",
          "DFA1 20: alpha = 0.500 +- 0.000 n=20..33 (4 scales)",
          "DFA2 :9 alpha = 1.500 +- 0.000 n=4..9 (4 scales)",
          "DFA2 20: alpha = 1.500 +- 0.000 n=20..33 (4 scales)",
          "DCCA :9 lambda = 0.600 +- 0.000 n=4..9 (4 scales)",
          "DCCA 20: lambda = 0.600 +- 0.000 n=20..33 (4 scales)"]),
        (["--fit", "6:12"],  # 7, 9, 11; the DFA1 crossover at 11 still inside
         ["DFA1 6:12 alpha = 1.000 +- 0.000 n=7..11 (3 scales)",
          "DFA2 6:12 alpha = 1.500 +- 0.000 n=7..11 (3 scales)",
          "DCCA 6:12 lambda = 0.600 +- 0.000 n=7..11 (3 scales)"]),
        (["--fit", "9:16"],  # across the crossover: a visible standard error
         [re.compile(r"DFA1 9:16 alpha = %s n=9\.\.16 \(4 scales\)" % across),
          "DFA2 9:16 alpha = 1.500 +- 0.000 n=9..16 (4 scales)",
          "DCCA 9:16 lambda = 0.600 +- 0.000 n=9..16 (4 scales)"]),
        (["--fit", ":", "--fit", "4:33", "--order", "0"],
         [re.compile(r"DFA1 : alpha = %s n=4\.\.33 \(11 scales\)" % across),
          re.compile(r"DFA1 4:33 alpha = %s n=4\.\.33 \(11 scales\)" % across),
          "DFA2 : alpha = 1.500 +- 0.000 n=4..33 (11 scales)",
          "DFA2 4:33 alpha = 1.500 +- 0.000 n=4..33 (11 scales)",
          "DCCA : lambda = 0.600 +- 0.000 n=4..33 (11 scales)",
          "DCCA 4:33 lambda = 0.600 +- 0.000 n=4..33 (11 scales)"]),
        ([], []),
    ]
    env = svg_text_env(d)
    for i, (args, lines) in enumerate(cases):
        fig = os.path.join(d, "ranges%d.svg" % i)
        code, out, err = run([plot] + x + args + ["-o", fig], d, env=env)
        with open(fig) as f:
            svg = f.read()
        order = args[args.index("--order") + 1] if "--order" in args else None
        legend_ok = (("series 1, DFA-%s" % order in svg and "DCCA-%s" % order in svg)
                     if order else "DFA-" not in svg)
        # a fitted line of each range in the legend, and none of all the
        # scales beside them
        ranges_ok = svg.count(": alpha = ") == 2 * len(lines) // 3 if lines else (
            "series 1 fit: alpha = 0.727" in svg)
        got = out.splitlines()
        check(code == 0 and err == "" and got[:4] == head and len(got) == 4 + len(lines)
              and all(w.fullmatch(g) if isinstance(w, re.Pattern) else w == g
                      for w, g in zip(lines, got[4:])) and legend_ok and ranges_ok,
              "%s: %s" % (" ".join(args) or "no --fit", got[4:]))


def printed(out, name):
    m = re.search(r"^%s (\S+) n=(\d+)\.\.(\d+) \((\d+) scales\)$" % name, out, re.M)
    return (float(m.group(1)), int(m.group(2)), int(m.group(3))) if m else None


def main():
    exe, plot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(plot) as f:
        interpreter = f.readline()[2:].strip()
    if subprocess.run([interpreter, "-c", "import numpy, matplotlib"],
                      capture_output=True).returncode != 0:
        print("skipped: %s lacks numpy or matplotlib" % interpreter)
        return 77

    with tempfile.TemporaryDirectory() as d:
        for name, kind in (("noise", "noise"), ("walk", "walk")):
            with open(os.path.join(d, name), "w") as f:
                subprocess.run([sys.executable, GEN, "4096", "7", kind], stdout=f, check=True)
        with open(os.path.join(d, "zeros"), "w") as f:
            f.write("0\n" * 4096)

        # white noise against its running sum
        t = tables(exe, d, "noise", "walk", "a-")
        code, out, err = run([plot] + t, d)
        a1, a2 = printed(out, "alpha1"), printed(out, "alpha2")
        check(code == 0 and err == "", "noise/walk: exit 0, nothing on stderr")
        check(a1 is not None and abs(a1[0] - 0.5) < 0.1, "alpha1 of white noise near 0.5: %s" % (a1,))
        check(a2 is not None and abs(a2[0] - 1.5) < 0.15, "alpha2 of a random walk near 1.5: %s" % (a2,))
        check(printed(out, "lambda") is not None and printed(out, "rho_mean") is not None,
              "lambda and rho_mean printed")
        with open(os.path.join(d, "out.png"), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "out.png is a PNG file")

        code, out, _ = run([plot] + t + ["--fit", "16", "256", "-o", "fig.svg"], d)
        check(code == 0 and printed(out, "alpha1")[1:] == (16, 252), "--fit 16 256 uses n=16..252")
        with open(os.path.join(d, "fig.svg")) as f:
            check("<svg" in f.read(2000), "-o fig.svg writes an SVG file")
        code, _, _ = run([plot] + t + ["-o", "fig.pdf"], d)
        with open(os.path.join(d, "fig.pdf"), "rb") as f:
            check(code == 0 and f.read(5) == b"%PDF-", "-o fig.pdf writes a PDF file")

        # a series against itself
        s = tables(exe, d, "noise", "noise", "s-")
        code, out, _ = run([plot] + s, d)
        rm = printed(out, "rho_mean")
        check(code == 0 and rm is not None and rm[0] == 1.0, "series against itself: rho_mean 1 (%s)" % (rm,))

        # a zero series: left out with notes, the figure still written, exit 1
        z = tables(exe, d, "noise", "zeros", "z-")
        code, out, err = run([plot] + z + ["-o", "zero.png"], d)
        check(code == 1 and printed(out, "alpha1") is not None
              and "note: 38 scales of DFA2" in err and "alpha2: fewer than two usable" in err
              and os.path.getsize(os.path.join(d, "zero.png")) > 0,
              "zero series: alpha1 printed, notes, figure written, exit 1")

        # Failures: one line on stderr each (usage errors: two), the figure
        # left as it was. The figure's write fails for real when the file
        # size limit (RLIMIT_FSIZE) is below the figure's size: write()
        # fails with EFBIG after part of the figure is out, as on a full
        # disk (Python ignores SIGXFSZ).
        def write(name, text):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        write("bad", "4 0.5\n5 0.6 0.7\n")
        write("short", "".join(open(os.path.join(d, t[0])).readlines()[:3]))
        write("empty", "")
        write("word", "4 0.5\nfive 0.6\n")
        c = band_tables(d)
        check_band(plot, d, c)
        x = crossover_tables(d)
        check_ranges(plot, d, x)
        sun = tables(exe, d, os.path.abspath(SUNSPOTS), os.path.abspath(SUNSPOTS), "sun-")
        code, out, err = run([plot] + sun + ["--fit", "4:11", "--fit", "13:70", "-o", "sun.png"], d)
        check(code == 0 and err == "" and out == SUNSPOT_LINES,
              "sunspots, --fit 4:11 --fit 13:70: %s" % out.splitlines()[4:6])
        usage = "Try 'dcca-plot --help'."
        # arguments, file size limit, exit status, first line on stderr, the
        # lines after it, the figure afterwards: None none, "new" a new one,
        # "old" the earlier one unchanged
        cases = [
            (["missing", t[1], t[2], t[3]], None, 1,
             r"cannot read 'missing': No such file or directory", [], None),
            ([t[0], "bad", t[2], t[3]], None, 1, r"bad:2: malformed line", [], None),
            ([t[0], t[1], "word", t[3]], None, 1, r"word:2: malformed line", [], None),
            ([t[0], t[1], t[2], t[0]], None, 1,
             r"a-dfa1:1: malformed line \(want a scale and 2 values\)", [], None),
            ([t[0], "short", t[2], t[3]], None, 1,
             r"scale columns of 'a-dfa1' and 'short' differ \(line 4\)", [], None),
            (["empty", t[1], t[2], t[3]], None, 1, r"empty: empty table", [], None),
            (t + ["--fit", "4", "4"], None, 1, r"alpha1: fewer than two usable scales", [
             "dcca-plot: alpha2: fewer than two usable scales in the fit range",
             "dcca-plot: lambda: fewer than two usable scales in the fit range"], "new"),
            (t + ["--fit", "2000", "3000"], None, 1, r"no scale lies in the fit range 2000..3000",
             [], None),
            (t + ["--fit", "9", "5"], None, 1, r"--fit wants 1 <= NMIN <= NMAX", [], None),
            (t + ["-o", "fig.jpg"], None, 1, r"must end in .png, .svg or .pdf", [], None),
            (x + ["--fit", "4:5", "--fit", "9:"], None, 1,
             r"DFA1 4:5: 2 usable points with 4 <= n <= 5, fewer than the 3 a fit needs$",
             ["dcca-plot: DFA2 4:5: 2 usable points with 4 <= n <= 5, fewer than the 3 a fit "
              "needs", "dcca-plot: DCCA 4:5: 2 usable points with 4 <= n <= 5, fewer than the "
              "3 a fit needs"], "new"),
            (x + ["--fit", "30:"], None, 1, r"DFA1 30:: 1 usable point with n >= 30", [
             "dcca-plot: DFA2 30:: 1 usable point with n >= 30, fewer than the 3 a fit needs",
             "dcca-plot: DCCA 30:: 1 usable point with n >= 30, fewer than the 3 a fit needs"],
             "new"),
            (x + ["--fit", "50:60"], None, 1, r"DFA1 50:60: 0 usable points with 50 <= n <= 60",
             ["dcca-plot: DFA2 50:60: 0 usable points with 50 <= n <= 60, fewer than the 3 a "
              "fit needs", "dcca-plot: DCCA 50:60: 0 usable points with 50 <= n <= 60, fewer "
              "than the 3 a fit needs"], "new"),
            (x + ["--fit", "4-11"], None, 2,
             r"argument --fit: not a range LO:HI of scales \(either may be empty\): '4-11'$",
             [usage], None),
            (x + ["--fit", "4:11", "--fit", "11:4"], None, 2,
             r"argument --fit: LO lies above HI: '11:4'$", [usage], None),
            (x + ["--fit", "x:"], None, 2, r"argument --fit: not a range LO:HI", [usage], None),
            (x + ["--fit", "0:9"], None, 2, r"argument --fit: the scales start at 1, not 0",
             [usage], None),
            (x + ["--fit", "9"], None, 2, r"argument --fit: not a range LO:HI of scales", [usage],
             None),
            (x + ["--fit"], None, 2, r"argument --fit: expected one argument", [usage], None),
            (x + ["--order", "6"], None, 2, r"argument --order: must be from 0 to 5, not 6$",
             [usage], None),
            (x + ["--order", "two"], None, 2, r"argument --order: not an integer: 'two'$",
             [usage], None),
            (t + ["-o", "old.png"], 20000, 1, r"cannot write 'old.png': File too large", [],
             "old"),
            (c + ["--band", "c-extra"], None, 1, r"n=28 is in the band but not in 'c-rho'", [],
             None),
            (c + ["--band", "c-missing"], None, 1, r"n=11 is in 'c-rho' but not in the band", [],
             None),
            (c + ["--band", "c-bad"], None, 1,
             r"c-bad:4: malformed line \(want a scale and 2 values\)", [], None),
            (c + ["--band", "c-crossed"], None, 1,
             r"c-crossed:5: the lower bound lies above the upper", [], None),
            (c + ["--band", "no-band"], None, 1, r"cannot read 'no-band'", [], None),
            (t[:3], None, 2, r"the following arguments are required: rho", [usage], None),
            (t + ["--frobnicate"], None, 2, r"unrecognized arguments: --frobnicate", [usage], None),
        ]
        old = b"an earlier figure"
        for i, (args, limit, want_code, pattern, rest, figure) in enumerate(cases):
            output = args[args.index("-o") + 1] if "-o" in args else "e%d.png" % i
            args = args if "-o" in args else args + ["-o", output]
            path = os.path.join(d, output)
            if figure == "old":
                with open(path, "wb") as f:
                    f.write(old)
            before = sorted(os.listdir(d))
            code, _, err = run([plot] + args, d, limit=limit)
            lines = err.splitlines()
            after = sorted(os.listdir(d))
            if figure == "new":
                files_ok = os.path.getsize(path) > 0 and after == sorted(before + [output])
            else:
                files_ok = after == before
                if figure == "old":
                    with open(path, "rb") as f:
                        files_ok = files_ok and f.read() == old
            check(code == want_code and lines[:1] and lines[1:] == rest
                  and re.search("^dcca-plot: .*" + pattern, lines[0]) is not None and files_ok,
                  "error %s: exit %d, %s, files %s" % (" ".join(args[-2:]), code, lines,
                                                      sorted(set(after) ^ set(before))))

    # gen-series, which wrote the series: its help, its usage errors
    usage = r"\nTry 'gen-series --help'\.\n$"
    for args, want_code, out_start, err_pattern in (
            (["--help"], 0, "usage: gen-series", "^$"),
            (["x"], 2, "", "^gen-series: argument N: not an integer: 'x'" + usage),
            (["5", "1", "brown"], 2, "", "^gen-series: argument KIND: invalid choice: 'brown'.*"
             + usage)):
        p = subprocess.run([sys.executable, GEN] + args, capture_output=True, text=True)
        check(p.returncode == want_code and p.stdout.startswith(out_start)
              and re.search(err_pattern, p.stderr) is not None,
              "gen-series %s: exit %d, %r" % (" ".join(args), p.returncode, p.stderr))

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
