"""Runs the module's pytest suite (the test_*.py files beside this one) in the
Python the module was built for; exits 77 (skipped) with the reason when
that Python lacks numpy or pytest, or the module was not built.

    run.py MODULE_DIR [pytest arguments]

MODULE_DIR holds the package dcca as the build made it."""

import importlib.util
import os
import sys


def main():
    if len(sys.argv) < 2:
        print("usage: run.py MODULE_DIR [pytest arguments]")
        return 2
    module_dir = os.path.abspath(sys.argv[1])
    for name, package in (("numpy", "python3-numpy"), ("pytest", "python3-pytest")):
        if importlib.util.find_spec(name) is None:
            print("skipped: %s has no %s (Debian: %s)" % (sys.executable, name, package))
            return 77
    if not os.path.isdir(os.path.join(module_dir, "dcca")):
        print("skipped: the module was not built in %s" % module_dir)
        return 77
    sys.path.insert(0, module_dir)
    # and for the Python processes the tests start
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [module_dir] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    import pytest

    here = os.path.dirname(os.path.abspath(__file__))
    return pytest.main([here, "-p", "no:cacheprovider", "-q", "-rs"] + sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
