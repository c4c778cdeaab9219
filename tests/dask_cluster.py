"""The local dask cluster of distributed_check.py and the checks' tally."""
import json
import os
import socket
import subprocess
import threading
import time

results = []
# Every wait on the cluster is bounded by this (seconds).
PATIENCE = 60


def check(ok, what):
    results.append(bool(ok))
    print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)


def same_bits(a, b):
    """Every array of two MatrixResults byte for byte, and the labels."""
    import numpy as np

    for field in a._fields:
        x, y = getattr(a, field), getattr(b, field)
        if field == "labels":
            if x != y:
                return False
            continue
        x, y = np.asarray(x), np.asarray(y)
        if x.dtype != y.dtype or x.shape != y.shape or x.tobytes() != y.tobytes():
            return False
    return True


class Cluster:
    """The processes of a local cluster; stop() ends every one of them."""

    def __init__(self, root, python):
        self.root = root
        self.python = python
        self.procs = {}

    def start(self, name, args, env):
        log = open(os.path.join(self.root, name + ".log"), "w")
        p = subprocess.Popen([self.python, "-m"] + args, cwd=self.root, env=env, stdout=log,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        self.procs[name] = p
        return p

    def scheduler(self, name, env, host="127.0.0.1", extra=()):
        path = os.path.join(self.root, name + ".json")
        self.start(name, ["distributed.cli.dask_scheduler", "--host", host, "--port", "0",
                          "--no-dashboard", "--scheduler-file", path, "--idle-timeout", "300s"]
                   + list(extra), env)
        deadline = time.time() + PATIENCE
        while time.time() < deadline:
            if self.procs[name].poll() is not None:
                raise RuntimeError("the scheduler ended: see %s.log" % name)
            try:
                with open(path) as f:
                    return json.load(f)["address"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        raise RuntimeError("the scheduler wrote no address within %d s" % PATIENCE)

    def worker(self, name, address, env, nthreads=2, extra=(), death="60s"):
        space = os.path.join(self.root, name)
        os.makedirs(space, exist_ok=True)
        # --no-nanny: a killed worker stays dead; --death-timeout: a worker
        # whose scheduler is gone ends by itself
        return self.start(name, ["distributed.cli.dask_worker", address, "--name", name,
                                 "--nthreads", str(nthreads), "--no-nanny", "--no-dashboard",
                                 "--host", "127.0.0.1", "--local-directory", space,
                                 "--death-timeout", death] + list(extra), env)

    def stop(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.terminate()
        deadline = time.time() + 10
        for p in self.procs.values():
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def wait_for_workers(client, names):
    """The address of each named worker, once all of them are connected."""
    deadline = time.time() + PATIENCE
    while time.time() < deadline:
        found = {w["name"]: a for a, w in client.scheduler_info()["workers"].items()}
        if all(n in found for n in names):
            return {n: found[n] for n in names}
        time.sleep(0.1)
    raise RuntimeError("workers %s did not connect within %d s" % (names, PATIENCE))


def series(K, N, seed):
    import numpy as np

    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.standard_normal((K, N)), axis=1)
    # pairs with some correlation, and one series a combination of others
    walk[1] += 0.5 * walk[0]
    walk[K - 1] = walk[0] - 2 * walk[2]
    return walk


def io_loops():
    """The threads that run a dask client's event loop."""
    return sum(t.name == "IO loop" for t in threading.enumerate())


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "tcp://127.0.0.1:%d" % port
