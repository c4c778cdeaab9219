"""What dcca-plot, dcca-null, dcca-mf and gen-series share: the one-line
errors, the argument parser, the ending on a signal, the reading of dcca's
tables, the range LO:HI of a fit, the atomic writing of a figure, and the
numpy-only parts of the Python module (load_fit, load_spectrum).

A tool puts its own folder and <its folder>/../share/dcca on sys.path and
then imports this file (from tools/ in the source tree, from share/dcca
when installed). Exit statuses: 0 done, 1 a failure ("PROG: message" on
standard error), 2 a usage error, 128 + N after signal N.
"""
import argparse
import importlib.util
import os
import re
import signal
import sys

USAGE_STATUS = 2
FAILURE_STATUS = 1
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Failure(Exception):
    """A problem that ends the run with one line on standard error."""


class Interrupted(Exception):
    """A stop signal (SIGINT, SIGTERM, SIGHUP) arrived; carries the exit status."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


def fail(message):
    raise Failure(message)


def note(prog, message):
    print("%s: note: %s" % (prog, message), file=sys.stderr)


def require(prog, *modules):
    """Imports the named modules, or ends with status 1 and the Debian
    packages that bring them (python3-NAME)."""
    import importlib
    try:
        return [importlib.import_module(m) for m in modules]
    except ImportError as e:
        packages = " and ".join("python3-" + m for m in modules)
        print("%s: %s (install %s)" % (prog, e, packages), file=sys.stderr)
        sys.exit(FAILURE_STATUS)


class ArgParser(argparse.ArgumentParser):
    """argparse with the program's usage errors: one line, then
    "Try 'PROG --help'.", status 2."""

    def error(self, message):
        sys.stderr.write("%s: %s\nTry '%s --help'.\n" % (self.prog, message, self.prog))
        sys.exit(USAGE_STATUS)


def integer_at_least(low):
    """An argparse type: an integer >= low."""
    def parse(text):
        try:
            v = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not an integer: '%s'" % text)
        if v < low:
            raise argparse.ArgumentTypeError(
                "must not be negative, not %d" % v if low == 0
                else "must be at least %d, not %d" % (low, v))
        return v
    return parse


def ignore_stop_signals():
    """From now on the stop signals are ignored: cleaning up comes next, and
    a second signal must not cut it short."""
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def _on_stop_signal(signum, frame):
    ignore_stop_signals()
    raise Interrupted(128 + signum)


def run(prog, main, argv=None):
    """Runs main(argv) and exits with its status. A Failure ends with one
    line on standard error and status 1; SIGINT, SIGTERM and SIGHUP (unless
    they were ignored when the tool started, as under nohup) raise
    Interrupted in the main thread, so that `finally` blocks clean up, and
    end with status 128 + the signal's number."""
    for s in STOP_SIGNALS:
        if signal.getsignal(s) is not signal.SIG_IGN:
            signal.signal(s, _on_stop_signal)
    try:
        status = main(sys.argv[1:] if argv is None else argv)
    except Failure as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        status = FAILURE_STATUS
    except Interrupted as e:
        status = e.status
    except KeyboardInterrupt:  # SIGINT before the handlers were in place
        status = 128 + signal.SIGINT
    sys.exit(status)


def read_lines(path, name=None):
    """The lines of the text file `path`; `name` is how messages call it."""
    name = path if name is None else name
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError as e:
        fail("cannot read '%s': %s" % (name, e.strerror or e))
    except UnicodeDecodeError:
        fail("%s: not a text table" % name)


def read_table(path, columns, lines=None, first_number=1, name=None):
    """A table of dcca ("%u" scale, then `columns` values per line) as
    (scales, [value columns]), numpy arrays of floats. `lines` are its lines
    when already read, the first of them line `first_number` of the file."""
    import numpy as np
    name = path if name is None else name
    if lines is None:
        lines = read_lines(path, name)
    scales, values = [], [[] for _ in range(columns)]
    for number, line in enumerate(lines, first_number):
        fields = line.split()
        try:
            if len(fields) != columns + 1:
                raise ValueError
            n = int(fields[0])
            if n < 1:
                raise ValueError
            row = [float(v) for v in fields[1:]]
        except ValueError:
            fail("%s:%d: malformed line (want a scale and %d value%s): '%s'"
                 % (name, number, columns, "s" if columns > 1 else "", line[:60]))
        scales.append(n)
        for c, v in enumerate(row):
            values[c].append(v)
    if not scales:
        fail("%s: empty table" % name)
    return np.array(scales, dtype=float), [np.array(v) for v in values]


def _load_module_file(prog, name, source):
    """The numpy-only file python/dcca/SOURCE.py of the Python module, loaded
    on its own as NAME: installed, it is NAME.py beside this file; in the
    source tree, the module's own file. Ends with status 1 when neither is
    there."""
    here = os.path.dirname(os.path.realpath(os.path.abspath(__file__)))
    for path in (os.path.join(here, name + ".py"),
                 os.path.join(here, "..", "python", "dcca", source + ".py")):
        if os.path.isfile(path):
            spec = importlib.util.spec_from_file_location(name, path)
            module = importlib.util.module_from_spec(spec)
            sys.modules[name] = module
            spec.loader.exec_module(module)
            return module
    print("%s: cannot find %s.py beside %s" % (prog, name, here), file=sys.stderr)
    sys.exit(FAILURE_STATUS)


def load_fit(prog):
    """The fit of the Python module, python/dcca/fit.py (numpy only), loaded
    on its own so that the tools need no compiled module: installed, it is
    dcca_fit.py beside this file; in the source tree, the module's own file.
    Ends with status 1 when neither is there."""
    return _load_module_file(prog, "dcca_fit", "fit")


def load_spectrum(prog):
    """The multifractal spectrum of the Python module, python/dcca/spectrum.py
    (numpy only), loaded as load_fit loads the fit (installed: dcca_spectrum.py
    beside this file), the fit first, which it uses."""
    if "dcca_fit" not in sys.modules:
        load_fit(prog)
    return _load_module_file(prog, "dcca_spectrum", "spectrum")


def fit_range(text):
    """An argparse type: LO:HI, scales of at least 1 with LO <= HI, either
    of them empty for an open end; (lo, hi) with None for an open end."""
    import re
    m = re.fullmatch(r"(\d*):(\d*)", text)
    if not m:
        raise argparse.ArgumentTypeError(
            "not a range LO:HI of scales (either may be empty): '%s'" % text)
    lo, hi = (int(v) if v else None for v in m.groups())
    if 0 in (lo, hi):
        raise argparse.ArgumentTypeError("the scales start at 1, not 0: '%s'" % text)
    if lo is not None and hi is not None and lo > hi:
        raise argparse.ArgumentTypeError("LO lies above HI: '%s'" % text)
    return lo, hi


def _temporary_beside(path):
    """A new file beside `path` (same folder, so that a rename replaces
    `path` at once): (open binary file, its name)."""
    folder, name = os.path.split(path)
    for attempt in range(100):
        temporary = os.path.join(folder, ".%s.%d.%d.tmp" % (name, os.getpid(), attempt))
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            return os.fdopen(fd, "wb"), temporary
        except FileExistsError:
            continue
        except OSError as e:
            fail("cannot write '%s': %s" % (path, e.strerror or e))
    fail("cannot write '%s': no free temporary name beside it" % path)


def write_atomically(outputs):
    """Writes each (path, write) of `outputs`, write(f) filling a binary
    file, to a new file beside its path, then renames them all, with the
    stop signals held back: a failed write (a full disk) or a signal leaves
    every path as it was, and no part of a file."""
    temporaries = []
    try:
        for path, write in outputs:
            f, temporary = _temporary_beside(path)
            temporaries.append(temporary)
            try:
                with f:
                    write(f)
                    f.flush()
                    os.fsync(f.fileno())
            except OSError as e:
                fail("cannot write '%s': %s" % (path, e.strerror or e))
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            for (path, _), temporary in zip(outputs, list(temporaries)):
                try:
                    os.replace(temporary, path)
                except OSError as e:
                    fail("cannot write '%s': %s" % (path, e.strerror or e))
                temporaries.remove(temporary)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
    finally:
        for temporary in temporaries:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def save_figure(fig, path, form, dpi=110):
    """Writes the matplotlib figure to a new file beside `path` and renames it
    to `path` once complete: a failed write (a full disk) or a signal leaves
    `path` as it was and no part of a figure."""
    write_atomically([(path, lambda f: fig.savefig(f, format=form, dpi=dpi))])


# The dcca program's options and their words, for the tools that take them.
MAX_ORDER = 5


def parse_order(parser, text):
    if len(text) != 1 or not "0" <= text <= str(MAX_ORDER):
        parser.error("invalid order '%s' (from 0 to %d)" % (text, MAX_ORDER))
    return int(text)


def parse_scale(parser, value, whole, smallest):
    if not re.fullmatch(r"[0-9]+", value):
        parser.error("invalid scale '%s' in --scales='%s'" % (value, whole))
    v = int(value)
    if v > 2**32 - 1:
        parser.error("invalid scale '%s' in --scales='%s' (too large)" % (value, whole))
    if v < smallest:
        parser.error("scale '%s' in --scales='%s' is below %d, the smallest that order %d "
                     "allows" % (value, whole, smallest, smallest - 1))
    return v


def parse_scales(parser, text, order):
    """--scales=LO:HI, LO:, :HI as a (lo, hi) tuple (None for an open
    bound), N1,N2,... as a list: what dcca.matrix takes."""
    smallest = order + 1
    if ":" in text:
        lo, hi = text.split(":", 1)
        if not lo and not hi:
            parser.error("invalid range '%s' in --scales (give LO:, :HI or LO:HI)" % text)
        lo = parse_scale(parser, lo, text, smallest) if lo else None
        hi = parse_scale(parser, hi, text, smallest) if hi else None
        if lo is not None and hi is not None and lo > hi:
            parser.error("empty range '%s' in --scales (%d is above %d)" % (text, lo, hi))
        return lo, hi
    return [parse_scale(parser, v, text, smallest) for v in text.split(",")]


def parse_threads(parser, text, most):
    if not re.fullmatch(r"[0-9]+", text):
        parser.error("invalid number of threads: '%s'" % text)
    if not 1 <= int(text) <= most:
        parser.error("invalid number of threads: '%s' (from 1 to %d)" % (text, most))
    return int(text)


def parse_timeout(parser, text):
    try:
        v = float(text)
    except ValueError:
        v = float("nan")
    if not 0 < v < float("inf"):
        parser.error("invalid timeout '%s' (seconds, above 0)" % text)
    return v
