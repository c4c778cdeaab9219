"""What the checks of the Python tools (dcca-null, dcca-mf) share: the tally
of checks and the interpreter a tool runs under."""
import subprocess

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
