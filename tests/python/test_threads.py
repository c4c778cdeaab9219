"""The module under a limit on threads: analyze() with more threads than the
system will start goes on with those it has, warns once, and gives the bits
of one thread; it never hangs and never aborts. The limit on processes counts
per user, so the call runs in a child process as "nobody" (root only)."""

import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import resource, sys, warnings
    import numpy as np
    import dcca
    fast = sys.argv[1] == "fast"
    x = np.random.default_rng(5).standard_normal(3000)
    one = dcca.analyze(x, x[::-1], fast=fast, threads=1)
    resource.setrlimit(resource.RLIMIT_NPROC, (6, 6))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        many = dcca.analyze(x, x[::-1], fast=fast, threads=64)
    same = all(np.array_equal(a, b, equal_nan=True) for a, b in zip(one, many))
    print(same, len(caught), caught[0].category.__name__ if caught else "",
          str(caught[0].message) if caught else "")
""")


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs root to run the call as another user under RLIMIT_NPROC")
@pytest.mark.parametrize("evaluation", ["default", "fast"])
def test_threads_that_cannot_start(evaluation):
    def as_nobody():
        os.setgid(65534)
        os.setuid(65534)

    done = subprocess.run([sys.executable, "-c", CHILD, evaluation], capture_output=True,
                          text=True, timeout=120, preexec_fn=as_nobody, cwd="/")
    assert done.returncode == 0, done.stderr
    same, warned, category, message = done.stdout.strip().split(" ", 3)
    assert same == "True"
    assert (warned, category) == ("1", "RuntimeWarning"), done.stdout
    assert "of 64 threads could be started" in message
