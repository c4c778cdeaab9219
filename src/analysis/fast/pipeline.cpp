// Several scales of the --fast evaluation in flight. Each set of working
// memory holds one scale at a time; a worker takes, under one lock, the
// running coefficients of the next group of the oldest scale whose totals
// are known, or else the boxes of the next group of the oldest scale that
// has one to give, or else admits the next scale of the schedule into a
// free set. A group's totals follow from those of the group before it: the
// worker that finishes a group's boxes takes the totals of every group
// from the first without them up to the first whose boxes are not done,
// in order, so that the running coefficients of a group usually go on at
// once, on the thread whose cache holds its boxes. The calling thread
// emits the finished scales in schedule order.
#include "analysis/fast/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "analysis/fast/fast.h"
#include "analysis/fast/q_chunks.h"
#include "analysis/fast/setup.h"
#include "analysis/fast/stages.h"

namespace
{

// One set of working memory and the scale in it.
struct slot {
    fast_scratch *q;
    bool busy = false;
    size_t scale = 0; // its index in the schedule
    fast::scale_setup s{};
    int64_t groups = 0;
    int64_t boxes_handed = 0; // groups whose boxes went to a worker
    std::vector<char> boxes_done;
    int64_t totals = 0; // groups with their totals: 0 .. totals-1
    fast::quotient_totals total{};
    int64_t running_handed = 0; // groups whose running coefficients went
    int64_t running_done = 0;
    scale_result r{};
    std::vector<q_run> runs; // with q: each chunk's sums
};

struct task {
    slot *k;
    bool running; // the running coefficients, else the boxes
    int64_t g;
};

class pipeline
{
  public:
    pipeline(const double *X, const double *Y, int32_t N, int order,
             const std::vector<uint32_t> &scales, fast_scratch *sets, int count,
             std::atomic<uint64_t> *done, const q_moments *qm)
        : X(X), Y(Y), N(N), order(order), scales(scales), done(done), qm(qm),
          slots(static_cast<size_t>(count)), results(scales.size()), ready(scales.size(), 0),
          q_results(qm ? scales.size() : 0), empty(qm ? q_run_empty(*qm) : q_run{})
    {
        // with q, room for the chunks of the scale that has most of them
        int64_t chunks = 0;
        if (qm)
            for (const uint32_t n : scales)
                chunks = std::max(chunks, fast::setup_scale(X, Y, N, n, sets[0], order).chunks);
        for (int k = 0; k < count; ++k) {
            slots[k].q = &sets[k];
            sets[k].sx = sets[0].sx;
            sets[k].sy = sets[0].sy;
            slots[k].runs.assign(static_cast<size_t>(chunks), empty);
        }
    }

    // A worker's loop: tasks until every scale is done or the run stops.
    void work()
    {
        std::unique_lock<std::mutex> lock(m);
        try {
            task t;
            while (next_task(lock, t)) {
                lock.unlock();
                if (t.running)
                    fast::group_running(t.k->s, *t.k->q, t.g, nullptr);
                else {
                    fast::group_boxes(t.k->s, *t.k->q, t.g);
                    if (qm)
                        fast::group_q(t.k->s, *t.k->q, t.g, *qm, empty, t.k->runs.data());
                }
                lock.lock();
                finish_task(t);
            }
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            failed = stop = true;
            result_cv.notify_all();
            work_cv.notify_all();
            throw;
        }
    }

    // The calling thread's loop: each scale's figures to emit, in order.
    void emit_all(const std::function<bool(size_t, const scale_result &, const q_figures *)> &emit)
    {
        try {
            for (size_t i = 0; i < scales.size(); ++i) {
                std::unique_lock<std::mutex> lock(m);
                result_cv.wait(lock, [&] { return ready[i] != 0 || failed; });
                if (failed)
                    return;
                const scale_result r = results[i];
                lock.unlock();
                if (!emit(i, r, qm ? &q_results[i] : nullptr)) {
                    halt();
                    return;
                }
            }
        } catch (...) {
            halt();
            throw;
        }
    }

  private:
    const double *X, *Y;
    int32_t N;
    int order;
    const std::vector<uint32_t> &scales;
    std::atomic<uint64_t> *done;
    const q_moments *qm;
    std::mutex m;
    std::condition_variable work_cv, result_cv;
    std::vector<slot> slots;
    size_t admitted = 0;
    std::vector<scale_result> results;
    std::vector<char> ready;
    std::vector<q_figures> q_results;
    const q_run empty; // with q: the sums of no box, of every run's size
    bool stop = false, failed = false;

    void halt()
    {
        std::lock_guard<std::mutex> guard(m);
        stop = true;
        work_cv.notify_all();
    }

    // The next task, running coefficients first, the oldest scale first,
    // admitting scales into free sets as they come; false when there is
    // nothing left to do.
    bool next_task(std::unique_lock<std::mutex> &lock, task &t)
    {
        for (;;) {
            if (stop)
                return false;
            slot *running = nullptr, *boxes = nullptr, *free = nullptr;
            bool busy = false;
            for (slot &k : slots) {
                if (!k.busy) {
                    free = free ? free : &k;
                    continue;
                }
                busy = true;
                if (k.running_handed < k.totals && (!running || k.scale < running->scale))
                    running = &k;
                if (k.boxes_handed < k.groups && (!boxes || k.scale < boxes->scale))
                    boxes = &k;
            }
            if (running) {
                t = {running, true, running->running_handed++};
                return true;
            }
            if (boxes) {
                t = {boxes, false, boxes->boxes_handed++};
                return true;
            }
            if (admitted < scales.size()) {
                if (free) {
                    admit(*free);
                    continue;
                }
            } else if (!busy) {
                return false;
            }
            work_cv.wait(lock);
        }
    }

    void admit(slot &k)
    {
        k.scale = admitted++;
        k.s = fast::setup_scale(X, Y, N, scales[k.scale], *k.q, order);
        if (qm)
            k.s.prior_weight = 0; // every box to its own bound
        k.groups = fast::groups(k.s);
        k.boxes_handed = k.totals = k.running_handed = k.running_done = 0;
        k.boxes_done.assign(static_cast<size_t>(k.groups), 0);
        k.total = {{0, 0}, {0, 0}, {0, 0}};
        k.busy = true;
    }

    // The end of task t: a group's boxes extend the run of groups with
    // their totals; the last group's running coefficients end the scale.
    void finish_task(const task &t)
    {
        slot &k = *t.k;
        if (!t.running) {
            k.boxes_done[static_cast<size_t>(t.g)] = 1;
            if (t.g != k.totals)
                return;
            while (k.totals < k.groups && k.boxes_done[static_cast<size_t>(k.totals)])
                fast::group_totals(k.s, *k.q, k.totals++, k.total);
            if (k.totals == k.groups)
                k.r = fast::scale_figures(k.s, k.total);
            work_cv.notify_all();
            return;
        }
        if (++k.running_done < k.groups)
            return;
        fast::scale_spread(k.s, *k.q, k.r);
        if (qm)
            q_results[k.scale] = fast::scale_q(k.s, *qm, k.runs.data(), k.r);
        results[k.scale] = k.r;
        ready[k.scale] = 1;
        if (done)
            done->fetch_add(k.s.M, std::memory_order_relaxed);
        k.busy = false;
        result_cv.notify_all();
        work_cv.notify_all();
    }
};

} // namespace

void fast_scales(const double *X, const double *Y, int32_t N, int order,
                 const std::vector<uint32_t> &scales, fast_scratch *sets, int count,
                 task_pool &pool, std::atomic<uint64_t> *done, const q_moments *qm,
                 const std::function<bool(size_t, const scale_result &, const q_figures *)> &emit)
{
    if (pool.workers() == 0 || count < 2) {
        const q_run empty = qm ? q_run_empty(*qm) : q_run{};
        std::vector<q_run> runs;
        for (size_t i = 0; i < scales.size(); ++i) {
            const uint32_t n = scales[i];
            const scale_result r =
                scale_statistics_fast(X, Y, N, n, nullptr, sets[0], pool, order, qm != nullptr);
            q_figures f;
            if (qm) {
                // the boxes' quotients are still in their slots
                const fast::scale_setup s = fast::setup_scale(X, Y, N, n, sets[0], order);
                runs.resize(static_cast<size_t>(s.chunks), empty);
                for (int64_t g = 0; g < fast::groups(s); ++g)
                    fast::group_q(s, sets[0], g, *qm, empty, runs.data());
                f = fast::scale_q(s, *qm, runs.data(), r);
            }
            if (done)
                done->fetch_add(static_cast<uint64_t>(N) - n, std::memory_order_relaxed);
            if (!emit(i, r, qm ? &f : nullptr))
                return;
        }
        return;
    }
    pipeline p(X, Y, N, order, scales, sets, count, done, qm);
    pool.run_beside([&](int) { p.work(); }, [&] { p.emit_all(emit); });
}
