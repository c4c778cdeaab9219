"""The checks of tools/dcca-null as a program: its options against stand-ins
for dcca, reading through the module, its errors, signals and progress, and
dcca-plot --band. Run from null_check.py."""
import os
import re
import signal
import subprocess
import time

from null_common import EXAMPLES, run
from tool_check import check, has_modules, interpreter_of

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
