"""The matrix of many series (dcca.matrix) on a dask.distributed cluster.

    import dcca.distributed
    r = dcca.distributed.matrix_on_cluster(X, "tcp://head:8786")

The series go to the cluster once; the pairs of pair_order() are cut into
tiles of consecutive pairs, one task per tile, each task given only the
series its pairs name. A pair's figures depend only on its two series, so
the result is dcca.matrix(X)'s, bit for bit, however the tiles are spread
over the workers and whichever of them is run again after a worker is lost.

Every worker needs the dcca module (and numpy) in the Python it runs.
dask is imported only when matrix_on_cluster runs, never by `import dcca`.
"""

import math
import numbers
import uuid

import numpy as np

__all__ = ["SchedulerUnreachable", "WorkerSetupError", "matrix_on_cluster"]

# Consecutive pairs of pair_order() per task.
TILE_PAIRS = 64


class SchedulerUnreachable(ConnectionError):
    """No dask scheduler answered at the address within the time allowed."""


class WorkerSetupError(RuntimeError):
    """A worker of the cluster cannot run the tasks (no dcca module there,
    another version of it), or the cluster has no worker."""


def _worker_functions():
    """The two functions the workers run: the probe of the module and the
    task of one tile. They are made here, not at module level, so that
    cloudpickle sends their code (it sends module-level functions as a
    reference to this module, which a worker without dcca cannot resolve
    and so could not even say what is missing)."""

    def probe():
        try:
            import dcca
            import dcca.matrix  # noqa: F401
        except BaseException as e:  # noqa: B036 - any failure is the answer
            return ("missing", "%s: %s" % (type(e).__name__, e))
        return ("ok", dcca.__version__)

    def tile(pairs, n, order, fast, threads, *series):
        try:
            from dcca.matrix import pair_figures
        except BaseException as e:  # noqa: B036
            try:
                from distributed import get_worker

                where = get_worker().address
            except Exception:
                where = "?"
            raise RuntimeError("worker %s cannot import the dcca module (%s: %s): install it "
                               "on every worker" % (where, type(e).__name__, e)) from None
        if threads is None:
            import dcca

            threads = dcca._threads(None)
        return pair_figures(list(series), pairs, n, order=order, fast=fast, threads=threads)

    return probe, tile


def _connect(scheduler, timeout):
    """A client of the scheduler at `scheduler`, or SchedulerUnreachable."""
    try:
        from distributed import Client
    except ImportError as e:
        raise ImportError("matrix_on_cluster needs dask.distributed (%s; Debian: "
                          "python3-distributed)" % e) from None
    try:
        return Client(scheduler, timeout=timeout, set_as_default=False)
    except (OSError, TimeoutError, ValueError) as e:
        # distributed's own timeouts are OSError; asyncio's TimeoutError is
        # not one before Python 3.11
        reason = str(e) or type(e).__name__
        raise SchedulerUnreachable("cannot reach the dask scheduler at %s within %g s: %s"
                                   % (scheduler, timeout, reason)) from None


def _check_workers(client, probe, scheduler, timeout):
    """Waits for a worker, then asks every worker whether it imports dcca,
    of this version."""
    from . import _core

    try:
        client.wait_for_workers(1, timeout=timeout)
    except (OSError, TimeoutError) as e:
        raise WorkerSetupError("no worker is connected to the dask scheduler at %s (waited %g s: "
                               "%s)" % (scheduler, timeout, e or type(e).__name__)) from None
    answers = client.run(probe)
    for address in sorted(answers):
        what, detail = answers[address]
        if what != "ok":
            raise WorkerSetupError("worker %s cannot import the dcca module (%s): install it on "
                                   "every worker" % (address, detail))
        if detail != _core.__version__:
            raise WorkerSetupError("worker %s has dcca %s and this client dcca %s: install one "
                                   "version on every worker" % (address, detail,
                                                                _core.__version__))


def _tiles(pairs):
    """The tiles of the pairs: (first pair, the series it needs in ascending
    order, its pairs re-indexed into them)."""
    out = []
    for a in range(0, len(pairs), TILE_PAIRS):
        tile = np.asarray(pairs[a:a + TILE_PAIRS], dtype=np.int64)
        need = np.unique(tile)
        # ascending, so a pair i <= j stays one in the subset
        local = np.searchsorted(need, tile).astype(np.uint32)
        out.append((a, need.tolist(), np.ascontiguousarray(local)))
    return out


def _timeout(timeout):
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError("timeout must be a number of seconds, not %s" % type(timeout).__name__)
    t = float(timeout)
    if not (t > 0 and math.isfinite(t)):
        raise ValueError("timeout must be a positive number of seconds, not %r" % timeout)
    return t


def matrix_on_cluster(X, scheduler, *, order=1, scales=None, fast=True, threads=1, timeout=10,
                      progress=None):
    """dcca.matrix(X, order=, scales=, fast=) evaluated by the workers of
    the dask.distributed scheduler at `scheduler` (an address such as
    "tcp://10.0.0.1:8786"); the same MatrixResult, bit for bit.

    threads: the threads of each task on its worker (None: the worker's
    CPUs); run as many tasks per worker as its --nthreads says.
    timeout: seconds to reach the scheduler (SchedulerUnreachable, a
    ConnectionError, when it does not answer) and to wait for a first
    worker (WorkerSetupError).
    progress: None, or a callable progress(done, total) called as tasks
    complete, in boxes as dcca.matrix counts them.

    Each series is sent to every worker once; a worker lost on the way
    costs its tasks, which the scheduler runs again elsewhere. A worker
    without the dcca module is reported before any work is sent.
    """
    from . import _chosen, _fast, _order, _threads
    from .matrix import _table, assemble, pair_order

    order = _order(order)
    fast = _fast(fast)
    if threads is not None:
        threads = _threads(threads)
    timeout = _timeout(timeout)
    if not isinstance(scheduler, str):
        raise TypeError("scheduler must be an address such as 'tcp://host:8786', not %s"
                        % type(scheduler).__name__)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None")
    series, labels = _table(X)
    N = series[0].size
    n = _chosen(N, order, scales)
    K = len(series)
    pairs = pair_order(K)
    P = len(pairs)
    S = len(n)
    boxes = sum(N - int(s) for s in n)
    total = P * boxes
    tiles = _tiles(pairs)
    probe, tile_task = _worker_functions()

    client = _connect(scheduler, timeout)
    try:
        from distributed import as_completed

        _check_workers(client, probe, scheduler, timeout)
        # every worker holds every series: a lost worker loses no input
        held = client.scatter(series, broadcast=True, hash=True)
        run = uuid.uuid4().hex
        n_list = [int(s) for s in n]
        futures = []
        where = {}
        for number, (first, need, local) in enumerate(tiles):
            f = client.submit(tile_task, local, n_list, order, fast, threads,
                              *[held[k] for k in need], key="dcca-tile-%s-%d" % (run, number),
                              pure=True)
            futures.append(f)
            where[f.key] = (first, len(local))
        figures = tuple(np.empty((S, P)) for _ in range(4))
        done = 0
        if progress is not None:
            progress(0, total)
        for f in as_completed(futures, loop=client.loop):
            first, count = where[f.key]
            result = f.result()
            for out, part in zip(figures, result):
                out[:, first:first + count] = part
            f.release()
            done += count * boxes
            if progress is not None:
                progress(done, total)
    finally:
        client.close()
    return assemble(n, K, pairs, figures, labels)
