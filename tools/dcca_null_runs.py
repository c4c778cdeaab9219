"""The runs of dcca-null: surrogate pairs made in worker processes, the dcca
program run on each pair, the coefficients rho collected.

The surrogates are made in worker processes forked before any thread
exists (numpy work under one interpreter lock would not spread over the
cores). A maker reads "K FOLDER" lines and answers each with "ok" or
"error MESSAGE" once it has written surrogate pair K into FOLDER. The
program runs are started and awaited from threads of the main process, so
that all of them can be stopped from one place. Pairs are handed to the
threads as they free up, at most two per thread waiting, so that memory
does not grow with the number of pairs beyond their results.
"""
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

import numpy as np

from dcca_tools import Failure, Interrupted, fail, ignore_stop_signals, read_table

PROBE_TIMEOUT = 10.0  # seconds for `dcca --help`
QUEUED_PER_THREAD = 2
# A run that dies of these got them from the terminal, as the tool did.
GROUP_SIGNALS = (signal.SIGINT, signal.SIGHUP)


def program_options(program, workdir):
    """The options to pass: --fast and --threads 1 when `dcca --help` lists
    them. A program without options starts its dialogue instead; it gets no
    input and is stopped after PROBE_TIMEOUT seconds at the latest."""
    path = os.path.join(workdir, "help.txt")
    with open(path, "w+b") as out:
        try:
            p = subprocess.Popen([program, "--help"], stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, cwd=workdir)
        except OSError as e:
            fail("cannot run '%s': %s" % (program, e.strerror or e))
        try:
            p.wait(timeout=PROBE_TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    options = []
    if "--fast" in text:
        options.append("--fast")
    if "--threads" in text:
        options += ["--threads", "1"]
    return options


def status_text(code, message):
    """'exit status 1: MESSAGE', 'killed by signal 9 without a message', ..."""
    status = "killed by signal %d" % -code if code < 0 else "exit status %d" % code
    return "%s: %s" % (status, message) if message else "%s without a message" % status


def run_message(code, out_path, err_path):
    """What a failed run said: its standard error, else the message its
    standard output ends with (the open failures end without a line end,
    after the prompts), else its exit status."""
    def tail(path, last_line_only):
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return ""
        if last_line_only:
            return text.rsplit("\n", 1)[-1].strip()
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        return lines[-1] if lines else ""

    return status_text(code, tail(err_path, False) or tail(out_path, True))


def write_series(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values.tolist()))


class Maker:
    """One surrogate-making process and the two pipes to it. `make(x, rng)`
    makes one surrogate of x; `rngs(k)` gives the two Generators of pair k."""

    def __init__(self, x, y, make, rngs, others):
        task_r, task_w = os.pipe()
        reply_r, reply_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                # The signals from the terminal are for the main process,
                # which stops everything; a plain kill ends a maker at once.
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGHUP, signal.SIG_DFL)
                for m in others:
                    m.close()
                os.close(task_w)
                os.close(reply_r)
                _maker_loop(task_r, reply_w, x, y, make, rngs)
                status = 0
            finally:
                os._exit(status)  # never the main process's clean-up
        os.close(task_r)
        os.close(reply_w)
        self.pid = pid
        self.tasks = os.fdopen(task_w, "wb")
        self.replies = os.fdopen(reply_r, "rb")

    def make(self, k, folder):
        """Has pair k written into folder: None when done, else a message,
        or "" when the maker is gone (it was stopped)."""
        try:
            self.tasks.write(b"%d %s\n" % (k, os.fsencode(folder)))
            self.tasks.flush()
        except OSError:
            return ""
        reply = self.replies.readline().decode("utf-8", "replace").rstrip("\n")
        if reply == "ok":
            return None
        return reply[len("error "):] if reply.startswith("error ") else ""

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass

    def close(self):
        for f in (self.tasks, self.replies):
            try:
                f.close()
            except OSError:
                pass

    def reap(self):
        self.kill()
        self.close()
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass


def _maker_loop(task_fd, reply_fd, x, y, make, rngs):
    with os.fdopen(task_fd, "rb") as tasks, os.fdopen(reply_fd, "wb") as replies:
        for line in tasks:
            k_text, folder = line.rstrip(b"\n").split(b" ", 1)
            k, folder = int(k_text), os.fsdecode(folder)
            try:
                rx, ry = rngs(k)
                write_series(os.path.join(folder, "x.txt"), make(x, rx))
                write_series(os.path.join(folder, "y.txt"), make(y, ry))
                reply = "ok"
            except OSError as e:
                reply = "error cannot write surrogate pair %d: %s" % (k + 1, e.strerror or e)
            except MemoryError:
                reply = "error not enough memory for surrogate pair %d" % (k + 1)
            except Exception as e:
                reply = "error surrogate pair %d: %s: %s" % (k + 1, type(e).__name__, e)
            replies.write(reply.encode() + b"\n")
            replies.flush()


class Runner:
    """Runs the program on surrogate pairs, each pair in its own folder below
    `workdir`, and can stop every live run at once."""

    def __init__(self, program, options, workdir, makers):
        self.program, self.options, self.workdir = program, options, workdir
        self.free_makers = queue.SimpleQueue()
        for m in makers:
            self.free_makers.put(m)
        self.lock = threading.Lock()
        self.live = set()
        self.stopped = False

    def stop(self):
        with self.lock:
            self.stopped = True
            for p in self.live:
                try:
                    p.kill()
                except OSError:
                    pass

    def pair(self, k):
        """(scales, rho) of surrogate pair k, or None when the runs were stopped."""
        if self.stopped:
            return None
        d = os.path.join(self.workdir, "pair%d" % k)
        os.mkdir(d)
        try:
            return self._run(k, d)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def _run(self, k, d):
        maker = self.free_makers.get()  # there are as many makers as threads
        try:
            problem = maker.make(k, d)
        finally:
            self.free_makers.put(maker)
        if self.stopped:
            return None
        if problem is not None:
            fail(problem or "the maker of surrogate pair %d ended" % (k + 1))
        with open(os.path.join(d, "answers"), "w") as f:
            f.write("x.txt\ny.txt\ndfa1.txt\ndfa2.txt\ndcca.txt\nrho.txt\n")
        out_path, err_path = os.path.join(d, "out"), os.path.join(d, "err")
        # Plain files, no pipes: a run that is killed cannot leave a reader
        # waiting on a pipe that someone else still holds.
        with open(os.path.join(d, "answers"), "rb") as answers, \
                open(out_path, "wb") as out, open(err_path, "wb") as err:
            with self.lock:
                if self.stopped:
                    return None
                try:
                    p = subprocess.Popen([self.program] + self.options, stdin=answers,
                                         stdout=out, stderr=err, cwd=d)
                except OSError as e:
                    fail("cannot run '%s': %s" % (self.program, e.strerror or e))
                self.live.add(p)
            try:
                code = p.wait()
            finally:
                with self.lock:
                    self.live.discard(p)
        if self.stopped:
            return None
        if -code in GROUP_SIGNALS:
            raise Interrupted(128 - code)
        if code != 0:
            fail("'%s' failed on surrogate pair %d: %s"
                 % (self.program, k + 1, run_message(code, out_path, err_path)))
        try:
            scales, (rho, _) = read_table(os.path.join(d, "rho.txt"), 2, name="rho.txt")
        except Failure as e:
            fail("'%s' on surrogate pair %d: %s" % (self.program, k + 1, e))
        return scales, rho


class Progress:
    """One line on standard error, rewritten in place, when it is a terminal."""

    def __init__(self, prog, total):
        self.prog, self.total, self.width = prog, total, 0
        try:
            self.on = sys.stderr.isatty()
        except (AttributeError, ValueError):
            self.on = False

    def show(self, done):
        if self.on:
            text = "%s: %d of %d surrogate pairs" % (self.prog, done, self.total)
            self.width = max(self.width, len(text))
            sys.stderr.write("\r" + text.ljust(self.width))
            sys.stderr.flush()

    def erase(self):
        if self.on and self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()
            self.width = 0


def surrogate_rho(program, options, workdir, x, y, make, rngs, K, jobs, progress):
    """The S scales and the K x S array of surrogate coefficients, row k
    from pair k."""
    workers = min(jobs, K)
    rho = {}
    scales, first = None, None
    makers = []
    threads = runner = None
    try:
        # All makers are forked before the first thread is started.
        for _ in range(workers):
            makers.append(Maker(x, y, make, rngs, makers))
        runner = Runner(program, options, workdir, makers)
        threads = ThreadPoolExecutor(max_workers=workers)
        pending, next_k = {}, 0
        progress.show(0)
        while pending or next_k < K:
            while next_k < K and len(pending) < QUEUED_PER_THREAD * workers:
                pending[threads.submit(runner.pair, next_k)] = next_k
                next_k += 1
            # A timeout keeps the main thread responsive to signals.
            done, _ = wait(list(pending), timeout=0.5, return_when=FIRST_COMPLETED)
            for f in done:
                k = pending.pop(f)
                s, rho[k] = f.result()  # a Failure or Interrupted propagates
                if scales is None:
                    scales, first = s, k
                elif not np.array_equal(s, scales):
                    fail("'%s' gave other scales for surrogate pair %d than for pair %d"
                         % (program, k + 1, first + 1))
            if done:
                progress.show(len(rho))
    except Interrupted:  # a run was stopped from the terminal
        ignore_stop_signals()
        raise
    finally:
        if runner is not None:
            runner.stop()
        for m in makers:
            m.kill()  # a thread waiting for its maker's answer gets end of file
        if threads is not None:
            threads.shutdown(wait=True, cancel_futures=True)
        for m in makers:
            m.reap()
        progress.erase()
    return [int(n) for n in scales], np.array([rho[k] for k in range(K)])
