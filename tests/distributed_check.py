#!/usr/bin/env python3
"""Checks of dcca.distributed.matrix_on_cluster on a local dask cluster.

Usage: distributed_check.py MODULE_DIR
MODULE_DIR holds the package dcca as the build made it. Starts a dask
scheduler and two workers on 127.0.0.1 (and a second scheduler with a worker
that lacks the module, and a third one with its workers over TLS, with
certificates of a throwaway CA), all in a temporary directory, and stops
every one of them at the end, also when a check fails. Exits 77 (skipped)
when this Python lacks numpy or dask.distributed, or the module was not
built.
"""
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import time

from dask_cluster import PATIENCE, Cluster, check, closed_port, io_loops, results, same_bits, \
    series, wait_for_workers
from distributed_tls import check_tls


def check_no_dask_import(module_dir):
    """dcca and dcca.matrix import nothing of dask; dcca.distributed neither,
    until matrix_on_cluster runs."""
    code = ("import sys; sys.path.insert(0, %r)\n"
            "import numpy as np, dcca\n"
            "dcca.matrix(np.random.default_rng(1).standard_normal((3, 200)))\n"
            "a = sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed'))\n"
            "import dcca.distributed\n"
            "b = sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed'))\n"
            "print(a, b)\n" % module_dir)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    check(p.returncode == 0 and p.stdout.strip() == "[] []",
          "import dcca, dcca.matrix() and import dcca.distributed load no dask module (%s%s)"
          % (p.stdout.strip(), p.stderr.strip()[-300:]))


def check_same_checks(unreachable):
    """The argument checks of dcca.matrix, before any connection."""
    import numpy as np

    import dcca
    from dcca.distributed import matrix_on_cluster

    bad = np.ones((3, 100))
    bad[1, 7] = np.nan
    cases = [
        ("a NaN", (bad,), {}),
        ("one series", (np.ones((1, 100)),), {}),
        ("lengths", ([[1.0] * 100, [1.0] * 99],), {}),
        ("order", (np.ones((2, 100)),), {"order": 99}),
        ("fast", (np.ones((2, 100)),), {"fast": "yes"}),
        ("scales", (np.ones((2, 100)),), {"scales": [1000]}),
        ("a string", ("abc",), {}),
    ]
    for what, args, kw in cases:
        try:
            dcca.matrix(*args, **kw)
            expected = None
        except Exception as e:
            expected = (type(e), str(e))
        try:
            matrix_on_cluster(*args, unreachable, timeout=1, **kw)
            got = None
        except Exception as e:
            got = (type(e), str(e))
        check(expected is not None and got == expected,
              "%s: the error of dcca.matrix (%s), got %s" % (what, expected, got))
    for kw in ({"timeout": 0}, {"timeout": "10"}, {"threads": 0}, {"progress": 5}):
        try:
            matrix_on_cluster(np.ones((2, 100)), unreachable, **kw)
            check(False, "%s refused" % kw)
        except (TypeError, ValueError) as e:
            check(True, "%s refused: %s" % (kw, e))


def check_same_result(address):
    import dcca
    from dcca.matrix import scale_work
    from dcca.distributed import matrix_on_cluster

    X = series(12, 1500, 7)
    for order, fast, scales in ((1, True, None), (1, False, None), (2, True, None),
                                (3, False, None), (0, True, [1, 5, 40, 700])):
        local = dcca.matrix(X, order=order, fast=fast, scales=scales, threads=1)
        seen = []
        remote = matrix_on_cluster(X, address, order=order, fast=fast, scales=scales,
                                   progress=lambda d, t: seen.append((d, t)))
        total = len(local.labels) * (len(local.labels) + 1) // 2 * sum(
            scale_work(1500, int(n), fast) for n in local.n)
        rising = all(a[0] <= b[0] for a, b in zip(seen, seen[1:]))
        check(same_bits(local, remote) and bool(local.singular.any()),
              "order %d, fast %s, scales %s: every array byte for byte" % (order, fast, scales))
        check(rising and seen[-1] == (total, total) and all(t == total for _, t in seen),
              "order %d: progress up to the work's total %d (%s)" % (order, total, seen))
    try:
        import pandas
    except ImportError:
        print("note: no pandas, the DataFrame case is not run")
        return
    frame = pandas.DataFrame(X[:5].T, columns=["a", "b", "c", "d", "e"])
    check(same_bits(dcca.matrix(frame), matrix_on_cluster(frame, address)),
          "a DataFrame: the labels and arrays of dcca.matrix")


def check_lost_worker(address, cluster, workers):
    """A worker killed while it runs tiles: the others run them again, the
    result the same."""
    import dcca
    from dcca.distributed import matrix_on_cluster
    from distributed import Client

    X = series(40, 2000, 11)
    local = dcca.matrix(X, order=2, fast=False)
    killed = []
    with Client(address, timeout=PATIENCE, set_as_default=False) as observer:

        def progress(done, total):
            if killed or done == 0:
                return
            # the worker with the most tiles in hand
            busy = observer.processing()
            name, busiest = max(workers.items(), key=lambda w: len(busy.get(w[1], ())))
            proc = cluster.procs[name]
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            killed.append((name, len(busy.get(busiest, ())), done, total))

        start = time.time()
        remote = matrix_on_cluster(X, address, order=2, fast=False, progress=progress)
        took = time.time() - start
    check(bool(killed) and killed[0][1] > 0 and killed[0][2] < killed[0][3],
          "a worker killed with tiles in hand, part way (%s, %.1f s)" % (killed, took))
    check(same_bits(local, remote), "after the lost worker: every array byte for byte")


def check_all_workers_lost(address, cluster, env):
    """The last worker killed mid-run and a new one started: the series it
    held are sent again, the result the same."""
    import dcca
    from dcca.distributed import matrix_on_cluster

    X = series(30, 2000, 13)
    local = dcca.matrix(X, order=1, fast=False)
    events = []

    def progress(done, total):
        if events or done == 0:
            return
        for name, proc in cluster.procs.items():
            if name.startswith("w") and proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                events.append(name)
        cluster.worker("w3", address, env)
        events.append((done, total))

    remote = matrix_on_cluster(X, address, order=1, fast=False, timeout=PATIENCE,
                               progress=progress)
    check(len(events) >= 2 and events[-1][0] < events[-1][1],
          "every worker killed part way, a new one started (%s)" % events)
    check(same_bits(local, remote), "after every worker was lost: every array byte for byte")


def check_unreachable(unreachable):
    import numpy as np

    from dcca.distributed import SchedulerUnreachable, matrix_on_cluster

    loops = io_loops()
    start = time.time()
    try:
        matrix_on_cluster(np.ones((2, 100)) + np.arange(100), unreachable, timeout=2)
        check(False, "a closed port refused")
    except ConnectionError as e:
        took = time.time() - start
        check(isinstance(e, SchedulerUnreachable) and str(e).startswith(
            "cannot reach the dask scheduler at %s within 2 s: " % unreachable) and took < 10,
            "a closed port: %s (%.1f s)" % (e, took))
    time.sleep(0.2)
    check(io_loops() == loops, "a closed port: no thread of the client left (%d, %d before)"
          % (io_loops(), loops))


def check_interrupt(address):
    """KeyboardInterrupt from progress: raised, and the client closed."""
    from dcca.distributed import matrix_on_cluster
    from distributed import Client

    def clients(dask_scheduler):
        return sorted(dask_scheduler.clients)

    loops = io_loops()
    with Client(address, timeout=PATIENCE, set_as_default=False) as observer:
        before = observer.run_on_scheduler(clients)

        def progress(done, total):
            raise KeyboardInterrupt

        try:
            matrix_on_cluster(series(20, 1000, 3), address, progress=progress)
            check(False, "KeyboardInterrupt from progress raised")
        except KeyboardInterrupt:
            pass
        deadline = time.time() + PATIENCE
        after = observer.run_on_scheduler(clients)
        while after != before and time.time() < deadline:
            time.sleep(0.1)
            after = observer.run_on_scheduler(clients)
        check(after == before, "KeyboardInterrupt: raised, the client closed (%s)" % after)
    check(io_loops() == loops, "KeyboardInterrupt: no thread of the client left")


def check_no_module(cluster, root, env):
    """A scheduler without workers, then with one that lacks dcca."""
    import numpy as np

    from dcca.distributed import WorkerSetupError, matrix_on_cluster

    X = np.ones((2, 100)) + np.arange(100)
    address = cluster.scheduler("bare", env)
    try:
        matrix_on_cluster(X, address, timeout=1)
        check(False, "no worker: refused")
    except WorkerSetupError as e:
        check(str(e).startswith("no worker is connected to the dask scheduler at %s" % address),
              "no worker: %s" % e)
    plain = dict(env)
    plain.pop("PYTHONPATH", None)
    probe = subprocess.run([sys.executable, "-c", "import dcca"], env=plain, capture_output=True)
    if probe.returncode == 0:
        # dcca is installed for this Python: hide it from that worker
        blocker = os.path.join(root, "no-module", "dcca")
        os.makedirs(blocker)
        with open(os.path.join(blocker, "__init__.py"), "w") as f:
            f.write("raise ImportError('not on this worker')\n")
        plain["PYTHONPATH"] = os.path.dirname(blocker)
    cluster.worker("bare-w", address, plain, nthreads=1)
    from distributed import Client

    with Client(address, timeout=PATIENCE, set_as_default=False) as observer:
        worker = wait_for_workers(observer, ["bare-w"])["bare-w"]
        try:
            matrix_on_cluster(X, address)
            check(False, "a worker without dcca: refused")
        except WorkerSetupError as e:
            check(str(e).startswith("worker %s cannot import the dcca module (" % worker)
                  and str(e).endswith("): install it on every worker"),
                  "a worker without dcca, before any work: %s" % e)
        # a task that reaches such a worker all the same says so too
        from dcca.distributed import _worker_functions

        tile = _worker_functions()[1]
        f = observer.submit(tile, np.array([[0, 1]], dtype=np.uint32), [4], 1, True, 1, X[0],
                            X[1], pure=False)
        try:
            f.result(timeout=PATIENCE)
            check(False, "the task on a worker without dcca fails")
        except RuntimeError as e:
            check(str(e).startswith("worker %s cannot import the dcca module (" % worker),
                  "the task on a worker without dcca: %s" % e)


def main():
    if len(sys.argv) != 2:
        print("usage: distributed_check.py MODULE_DIR")
        return 2
    module_dir = os.path.abspath(sys.argv[1])
    for name, package in (("numpy", "python3-numpy"), ("distributed", "python3-distributed")):
        if importlib.util.find_spec(name) is None:
            print("skipped: %s has no %s (Debian: %s)" % (sys.executable, name, package))
            return 77
    if not os.path.isfile(os.path.join(module_dir, "dcca", "distributed.py")):
        print("skipped: the module was not built in %s" % module_dir)
        return 77
    start = time.time()
    with tempfile.TemporaryDirectory() as root:
        # dask's configuration and scratch files stay in here
        os.environ["DASK_CONFIG"] = os.path.join(root, "config")
        os.environ["DASK_TEMPORARY_DIRECTORY"] = root
        sys.path.insert(0, module_dir)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            [module_dir] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
        check_no_dask_import(module_dir)
        unreachable = closed_port()
        check_same_checks(unreachable)
        check_unreachable(unreachable)
        cluster = Cluster(root, sys.executable)
        try:
            address = cluster.scheduler("scheduler", env)
            for name in ("w1", "w2"):
                cluster.worker(name, address, env)
            from distributed import Client

            with Client(address, timeout=PATIENCE, set_as_default=False) as observer:
                workers = wait_for_workers(observer, ["w1", "w2"])
            check_same_result(address)
            check_interrupt(address)
            check_lost_worker(address, cluster, workers)
            check_all_workers_lost(address, cluster, env)
            check_no_module(cluster, root, env)
            check_tls(cluster, root, env, address)
        finally:
            cluster.stop()
        left = [n for n, p in cluster.procs.items() if p.poll() is None]
        check(not left, "every process of the cluster stopped (%s)" % left)
    failed = results.count(False)
    print("%d passed, %d failed (%.0f s)" % (len(results) - failed, failed, time.time() - start))
    return 1 if failed else 0


def terminated(signum, frame):
    raise SystemExit("ended by signal %d" % signum)


if __name__ == "__main__":
    # a test run's timeout still stops the cluster (main's finally)
    signal.signal(signal.SIGTERM, terminated)
    sys.exit(main())
