"""Running the program on two series from the module's tests: its four
tables as text, and values in the tables' form."""

import subprocess

import numpy as np


def c_value(v):
    """A value as the program writes it: "%lf", and "nan" for any NaN."""
    return "nan" if np.isnan(v) else "%.6f" % v


def run_files(exe, folder, xfile, yfile, options):
    """The four result tables' text of `exe options` on the series files
    xfile and yfile, the tables written to `folder` (a pathlib.Path)."""
    names = [str(folder / n) for n in ("t1", "t2", "t3", "t4")]
    answers = "\n".join([str(xfile), str(yfile)] + names) + "\n"
    subprocess.run([exe] + options, input=answers.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    out = []
    for name in names:
        with open(name) as f:
            out.append(f.read())
    return out


def run_tables(exe, folder, x, y, options):
    """The same on the series x and y, written to `folder` with all digits."""
    for name, v in (("x", x), ("y", y)):
        with open(folder / name, "w") as f:
            f.write("".join("%.17g\n" % t for t in v))
    return run_files(exe, folder, folder / "x", folder / "y", options)
