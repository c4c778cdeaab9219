"""What the checks of tools/dcca-null share besides tool_check.py: the tool
loaded as a module, runs of commands, series files and the program's
tables."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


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
