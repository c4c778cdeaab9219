// Several scales of the --fast evaluation in flight. Each set of working
// memory holds one scale at a time; a worker takes, under one lock, the
// next group of the oldest scale that has one to give (its boxes, or once
// they are all done, its running coefficients), or else admits the next
// scale of the schedule into a free set. The worker that finishes a
// scale's last group takes its totals (or its spread) in chunk order
// before the others go on with it, and the calling thread emits the
// finished scales in schedule order.
#include "analysis/fast/pipeline.h"

#include <condition_variable>
#include <mutex>

#include "analysis/fast/fast.h"
#include "analysis/fast/setup.h"
#include "analysis/fast/stages.h"

namespace
{

enum class stage { idle, boxes, running };

// One set of working memory and the scale in it.
struct slot {
    fast_scratch *q;
    stage at = stage::idle;
    size_t scale = 0; // its index in the schedule
    fast::scale_setup s{};
    int64_t groups = 0;
    int64_t handed = 0;   // groups of the current stage given to a worker
    int64_t finished = 0; // and done
    scale_result r{};
};

struct task {
    slot *k;
    stage at;
    int64_t g;
};

class pipeline
{
  public:
    pipeline(const double *X, const double *Y, int32_t N, const std::vector<uint32_t> &scales,
             fast_scratch *sets, int count, std::atomic<uint64_t> *done)
        : X(X), Y(Y), N(N), scales(scales), done(done), slots(static_cast<size_t>(count)),
          results(scales.size()), ready(scales.size(), 0)
    {
        for (int k = 0; k < count; ++k) {
            slots[k].q = &sets[k];
            sets[k].sx = sets[0].sx;
            sets[k].sy = sets[0].sy;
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
                if (t.at == stage::boxes)
                    fast::group_boxes(t.k->s, *t.k->q, t.g);
                else
                    fast::group_running(t.k->s, *t.k->q, t.g, t.k->r.rho, nullptr);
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
    void emit_all(const std::function<bool(size_t, const scale_result &)> &emit)
    {
        try {
            for (size_t i = 0; i < scales.size(); ++i) {
                std::unique_lock<std::mutex> lock(m);
                result_cv.wait(lock, [&] { return ready[i] != 0 || failed; });
                if (failed)
                    return;
                const scale_result r = results[i];
                lock.unlock();
                if (!emit(i, r)) {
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
    const std::vector<uint32_t> &scales;
    std::atomic<uint64_t> *done;
    std::mutex m;
    std::condition_variable work_cv, result_cv;
    std::vector<slot> slots;
    size_t admitted = 0;
    std::vector<scale_result> results;
    std::vector<char> ready;
    bool stop = false, failed = false;

    void halt()
    {
        std::lock_guard<std::mutex> guard(m);
        stop = true;
        work_cv.notify_all();
    }

    // The next group of the oldest scale in flight that has one, admitting
    // scales into free sets as they come; false when there is nothing left
    // to do.
    bool next_task(std::unique_lock<std::mutex> &lock, task &t)
    {
        for (;;) {
            if (stop)
                return false;
            slot *best = nullptr;
            bool busy = false;
            for (slot &k : slots) {
                if (k.at == stage::idle)
                    continue;
                busy = true;
                if (k.handed < k.groups && (!best || k.scale < best->scale))
                    best = &k;
            }
            if (best) {
                t = {best, best->at, best->handed++};
                return true;
            }
            if (admitted < scales.size()) {
                slot *free = nullptr;
                for (slot &k : slots)
                    if (k.at == stage::idle) {
                        free = &k;
                        break;
                    }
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
        k.s = fast::setup_scale(X, Y, N, scales[k.scale], *k.q);
        k.groups = fast::groups(k.s);
        k.at = stage::boxes;
        k.handed = k.finished = 0;
    }

    // The end of task t; the last group of a stage moves its scale on.
    void finish_task(const task &t)
    {
        slot &k = *t.k;
        if (++k.finished < k.groups)
            return;
        if (k.at == stage::boxes) {
            k.r = fast::scale_figures(k.s, *k.q);
            k.at = stage::running;
            k.handed = k.finished = 0;
        } else {
            fast::scale_spread(k.s, *k.q, k.r);
            results[k.scale] = k.r;
            ready[k.scale] = 1;
            if (done)
                done->fetch_add(k.s.M, std::memory_order_relaxed);
            k.at = stage::idle;
            result_cv.notify_all();
        }
        work_cv.notify_all();
    }
};

} // namespace

void fast_scales(const double *X, const double *Y, int32_t N, const std::vector<uint32_t> &scales,
                 fast_scratch *sets, int count, task_pool &pool, std::atomic<uint64_t> *done,
                 const std::function<bool(size_t, const scale_result &)> &emit)
{
    if (pool.workers() == 0 || count < 2) {
        for (size_t i = 0; i < scales.size(); ++i) {
            const uint32_t n = scales[i];
            const scale_result r = scale_statistics_fast(X, Y, N, n, nullptr, sets[0], pool);
            if (done)
                done->fetch_add(static_cast<uint64_t>(N) - n, std::memory_order_relaxed);
            if (!emit(i, r))
                return;
        }
        return;
    }
    pipeline p(X, Y, N, scales, sets, count, done);
    pool.run_beside([&](int) { p.work(); }, [&] { p.emit_all(emit); });
}
