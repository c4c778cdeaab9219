"""The matrix of many series (dcca.matrix) on a dask.distributed cluster.

    import dcca.distributed
    r = dcca.distributed.matrix_on_cluster(X, "tcp://head:8786")
    r = dcca.distributed.matrix_on_cluster(X, "tls://head:8786",
                                           tls=("ca.pem", "node.pem", "node.key"))

The series go to the cluster once; the pairs of pair_order() are cut into
tiles of consecutive pairs, one task per tile, each task given only the
series its pairs name. A pair's figures depend only on its two series, so
the result is dcca.matrix(X)'s, bit for bit, however the tiles are spread
over the workers and whichever of them is run again after a worker is lost.

Every worker needs the dcca module (and numpy) in the Python it runs.
dask is imported only when matrix_on_cluster runs, never by `import dcca`.

A tcp:// cluster is neither authenticated nor encrypted: whoever reaches
its scheduler runs code on its workers, and the client cannot tell whether
the scheduler that answers is the one it meant. Outside a trusted network
give the scheduler, every worker and this client certificates signed by a
CA of the cluster's own (dask's tls:// addresses; matrix_on_cluster's tls=).
"""

import math
import numbers
import os
import uuid

import numpy as np

__all__ = ["SchedulerTLSError", "SchedulerUnreachable", "WorkerSetupError", "matrix_on_cluster"]

# Consecutive pairs of pair_order() per task.
TILE_PAIRS = 64
# Times the series of a task are sent again when the cluster lost them.
MAX_RESENDS = 3


class SchedulerUnreachable(ConnectionError):
    """No dask scheduler answered at the address within the time allowed."""


class SchedulerTLSError(SchedulerUnreachable):
    """No TLS connection to the scheduler: a tls:// address and no TLS
    settings, TLS settings that demand encryption and a tcp:// address, or
    a failed TLS handshake (the scheduler's certificate not signed by the
    CA this client trusts, this client's certificate refused)."""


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
        except Exception as e:  # an ImportError, or what the package raised
            return ("missing", "%s: %s" % (type(e).__name__, e))
        return ("ok", dcca.__version__)

    def tile(pairs, n, order, fast, threads, *series):
        try:
            from dcca.matrix import pair_figures
        except Exception as e:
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


def _security(scheduler, security, tls):
    """The distributed.security.Security of the client: the one given, the
    one built from tls=(ca_file, cert_file, key_file), or dask's
    configuration's; checked against the address before any connection."""
    from distributed.security import Security

    if tls is not None:
        if security is not None:
            raise TypeError("give tls=(ca_file, cert_file, key_file) or security=, not both")
        if isinstance(tls, (str, bytes)) or not isinstance(tls, (tuple, list)) or len(tls) != 3:
            raise TypeError("tls must be the paths (ca_file, cert_file, key_file)")
        paths = []
        for what, path in zip(("CA", "certificate", "key"), tls):
            if not isinstance(path, (str, os.PathLike)):
                raise TypeError("tls: the %s file must be a path, not %s"
                                % (what, type(path).__name__))
            path = os.fspath(path)
            try:
                with open(path, "rb"):
                    pass
            except OSError as e:
                raise type(e)(e.errno, "tls: cannot read the %s file" % what, path) from None
            paths.append(path)
        security = Security(tls_ca_file=paths[0], tls_client_cert=paths[1],
                            tls_client_key=paths[2], require_encryption=True)
    elif security is None:
        # what Client(security=None) takes: a configured loader's, or the
        # settings of dask's configuration (distributed.comm.tls.*)
        from distributed import client as dask_client

        loader = getattr(dask_client, "_maybe_call_security_loader", None)
        security = loader(scheduler) if loader is not None else None
        if security is None:
            security = Security()
    elif not isinstance(security, Security):
        raise TypeError("security must be a distributed.security.Security, not %s"
                        % type(security).__name__)
    try:
        args = security.get_connection_args("client")
    except (OSError, ValueError) as e:  # ssl.SSLError is an OSError
        raise ValueError("the TLS settings of the client cannot be loaded (%s: %s)"
                         % (type(e).__name__, e)) from None
    try:
        from distributed.comm import parse_address

        scheme = parse_address(scheduler)[0]
    except ValueError:
        return security  # Client says what is wrong with the address
    if scheme == "tls" and args.get("ssl_context") is None:
        raise SchedulerTLSError(
            "the dask scheduler at %s is reached over TLS and this client has no TLS settings: "
            "pass tls=(ca_file, cert_file, key_file), or set distributed.comm.tls.ca-file, "
            ".client.cert and .client.key in dask's configuration" % scheduler)
    if scheme != "tls" and args.get("require_encryption"):
        raise SchedulerTLSError("the TLS settings of the client require encryption and %s is "
                                "not a tls:// address" % scheduler)
    return security


def _ssl_error(e):
    """The ssl.SSLError among the causes of e, or None."""
    import ssl

    seen = set()
    while e is not None and id(e) not in seen:
        if isinstance(e, ssl.SSLError):
            return e
        seen.add(id(e))
        # tornado's StreamClosedError holds the error of the socket apart
        e = e.__cause__ or e.__context__ or getattr(e, "real_error", None)
    return None


def _tls_failure(scheduler, e):
    import ssl

    head = "the TLS handshake with the dask scheduler at %s failed: " % scheduler
    if isinstance(e, ssl.SSLCertVerificationError):
        return head + ("its certificate is not signed by the CA this client trusts (%s): give "
                       "the CA file of the cluster" % (e.verify_message or e))
    reason = getattr(e, "reason", None) or ""
    if reason == "TLSV1_ALERT_UNKNOWN_CA" or reason.endswith("CERTIFICATE_REQUIRED"):
        return head + ("it refused this client's certificate (%s): give a certificate signed "
                       "by the CA of the cluster" % reason)
    if reason == "WRONG_VERSION_NUMBER":
        return head + "it does not answer in TLS (%s): is it a tcp:// scheduler?" % reason
    if not isinstance(e, ssl.SSLError):
        # the scheduler spoke before the handshake (tornado: "IOStream is
        # not idle; cannot convert to SSL")
        return head + "it does not answer in TLS (%s): is it a tcp:// scheduler?" % e
    return head + "%s: %s" % (type(e).__name__, e)


def _connect(scheduler, timeout, security, tls):
    """A client of the scheduler at `scheduler`, or SchedulerUnreachable
    (SchedulerTLSError when the TLS handshake failed)."""
    try:
        from distributed import Client
    except ImportError as e:
        raise ImportError("matrix_on_cluster needs dask.distributed (%s; Debian: "
                          "python3-distributed)" % e) from None
    security = _security(scheduler, security, tls)

    class OwnClient(Client):
        def start(self, **kwargs):
            try:
                super().start(**kwargs)
            except BaseException:
                # a client that never connected leaves its event loop's
                # thread running: end it
                runner = getattr(self, "_loop_runner", None)
                if runner is not None:
                    runner.stop()
                # and its __del__ would close it on that stopped loop
                self.status = "closed"
                raise

    try:
        return OwnClient(scheduler, timeout=timeout, set_as_default=False, security=security)
    except (OSError, TimeoutError, ValueError) as e:
        # distributed's own timeouts are OSError; asyncio's TimeoutError is
        # not one before Python 3.11
        tls_error = _ssl_error(e)
        if tls_error is None and isinstance(e, ValueError) and "SSL" in str(e):
            tls_error = e
        if tls_error is not None:
            raise SchedulerTLSError(_tls_failure(scheduler, tls_error)) from None
        reason = str(e) or type(e).__name__
        if scheduler.startswith("tcp://") and "during handshake" in reason:
            reason += " (a scheduler that speaks only TLS keeps a tcp:// client waiting so: " \
                      "give its tls:// address)"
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
                      progress=None, tls=None, security=None):
    """dcca.matrix(X, order=, scales=, fast=) evaluated by the workers of
    the dask.distributed scheduler at `scheduler` (an address such as
    "tcp://10.0.0.1:8786" or "tls://10.0.0.1:8786"); the same
    MatrixResult, bit for bit.

    threads: the threads of each task on its worker (None: the worker's
    CPUs); run as many tasks per worker as its --nthreads says.
    timeout: seconds to reach the scheduler (SchedulerUnreachable, a
    ConnectionError, when it does not answer) and to wait for a first
    worker (WorkerSetupError).
    progress: None, or a callable progress(done, total) called as tasks
    complete, in the units of dcca.matrix's progress.

    tls: the way to a TLS cluster, (ca_file, cert_file, key_file): the
    paths of the PEM files of the cluster's CA and of this client's
    certificate and key, signed by that CA. The client then checks that the
    scheduler's certificate is signed by that CA, shows its own, and talks
    to a tls:// address only; it is
    security=Security(tls_ca_file=, tls_client_cert=, tls_client_key=,
    require_encryption=True).
    security: instead of tls, a distributed.security.Security, for what
    tls cannot say (ciphers, TLS versions, certificates held in memory).
    With neither, the client takes dask's configuration
    (distributed.comm.tls.ca-file, .client.cert, .client.key).
    Settings that do not fit the address (a tls:// address and no
    certificate, encryption required and a tcp:// address) and a failed
    TLS handshake (another CA, a refused certificate) raise
    SchedulerTLSError, a SchedulerUnreachable, before the timeout.
    The key files are secrets: readable by their owner only (chmod 600).

    Each series is sent to every worker once; a worker lost on the way
    costs its tasks, which the scheduler runs again elsewhere. A worker
    without the dcca module is reported before any work is sent.
    """
    from . import _chosen, _fast, _order, _threads
    from .matrix import _table, assemble, pair_order, scale_work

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
    boxes = sum(scale_work(N, int(s), fast) for s in n)
    total = P * boxes
    tiles = _tiles(pairs)
    probe, tile_task = _worker_functions()

    client = _connect(scheduler, timeout, security, tls)
    try:
        from distributed import as_completed

        _check_workers(client, probe, scheduler, timeout)
        # every worker holds every series: a lost worker loses no input
        held = client.scatter(series, broadcast=True, hash=True)
        run = uuid.uuid4().hex
        n_list = [int(s) for s in n]

        def submit(number, attempt):
            first, need, local = tiles[number]
            return client.submit(tile_task, local, n_list, order, fast, threads,
                                 *[held[k] for k in need],
                                 key="dcca-tile-%s-%d-%d" % (run, number, attempt), pure=True)

        where = {}
        futures = []
        for number in range(len(tiles)):
            futures.append(submit(number, 0))
            where[futures[-1].key] = (number, 0)
        figures = tuple(np.empty((S, P)) for _ in range(4))
        done = 0
        if progress is not None:
            progress(0, total)
        running = as_completed(futures, loop=client.loop)
        del futures
        for f in running:
            number, attempt = where.pop(f.key)
            first, need, local = tiles[number]
            if f.status == "cancelled":
                # Its series were lost with every worker that held them (a
                # worker lost while it runs a tile costs only that tile,
                # which the scheduler runs again by itself): send them again.
                if attempt == MAX_RESENDS:
                    raise RuntimeError("the cluster lost the series of a task %d times"
                                       % (attempt + 1))
                lost = [k for k in need if held[k].status != "finished"]
                if lost:
                    for k, g in zip(lost, client.scatter([series[k] for k in lost],
                                                         broadcast=True, hash=False)):
                        held[k] = g
                g = submit(number, attempt + 1)
                where[g.key] = (number, attempt + 1)
                running.add(g)
                continue
            result = f.result()
            f.release()
            for out, part in zip(figures, result):
                out[:, first:first + len(local)] = part
            done += len(local) * boxes
            if progress is not None:
                progress(done, total)
    finally:
        client.close()
    return assemble(n, K, pairs, figures, labels)
