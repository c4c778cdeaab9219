// The default evaluation's boxes on the pool's threads.
#include "analysis/threaded.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "analysis/blocked.h"
#include "analysis/poly_box.h"
#include "analysis/q_scale.h"

box_quotients::box_quotients(int32_t N, bool precise)
    : qxy(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1)),
      qxx(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1)),
      qyy(std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1))
{
    if (precise) {
        pxy = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1);
        pxx = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1);
        pyy = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(N) + 1);
    }
}

namespace
{

// Boxes per task of a threaded scale: whole blocks, about 2^19 box-samples
// (half a millisecond) each. Depends on n alone, never on the threads.
uint32_t task_boxes(uint32_t n)
{
    const uint64_t blocks = (uint64_t{1} << 19) / (uint64_t{n} + 1) / block_boxes;
    return static_cast<uint32_t>(std::max<uint64_t>(blocks, 1) * block_boxes);
}

// Quotients sxy/n, sxx/n, syy/n of the boxes first..last into q: the same
// doubles that scale_statistics forms from box_residuals.
void box_range(const double *X, const double *Y, uint32_t n, int order, uint32_t first,
               uint32_t last, box_quotients &q)
{
    const double nd = n;
    uint32_t b = first;
    if (order != 1) {
        const poly_basis basis(n, order);
        for (; b <= last; ++b) {
            const residual_sums r = poly_box_residuals(X, Y, b, basis);
            q.qxy[b] = r.sxy / nd;
            q.qxx[b] = r.sxx / nd;
            q.qyy[b] = r.syy / nd;
        }
        return;
    }
    if (q.pxx) {
        const poly_basis basis(n, 1);
        for (uint32_t k = first; k <= last; ++k) {
            const residual_sums r = poly_box_residuals(X, Y, k, basis);
            q.pxy[k] = r.sxy / nd;
            q.pxx[k] = r.sxx / nd;
            q.pyy[k] = r.syy / nd;
        }
    }
#ifndef DCCA_NO_BLOCKED_KERNEL
    residual_sums r[block_boxes];
    for (; b + block_boxes - 1 <= last; b += block_boxes) {
        block_residuals(X, Y, b, n, r);
        for (int l = 0; l < block_boxes; ++l) {
            q.qxy[b + l] = r[l].sxy / nd;
            q.qxx[b + l] = r[l].sxx / nd;
            q.qyy[b + l] = r[l].syy / nd;
        }
    }
#endif
    for (; b <= last; ++b) {
        const residual_sums r = box_residuals(X, Y, b, n);
        q.qxy[b] = r.sxy / nd;
        q.qxx[b] = r.sxx / nd;
        q.qyy[b] = r.syy / nd;
    }
}

// The tasks of scale n over N values.
int64_t task_count(int32_t N, uint32_t n)
{
    const uint32_t M = static_cast<uint32_t>(N) - n;
    return (int64_t{M} + task_boxes(n) - 1) / task_boxes(n);
}

// Task t of scale n: its boxes' quotients into q; `done`, when given, grows
// by their box-samples.
void box_task(const double *X, const double *Y, int32_t N, uint32_t n, int order, int64_t t,
              box_quotients &q, std::atomic<uint64_t> *done)
{
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const uint32_t per_task = task_boxes(n);
    const uint32_t first = 1 + static_cast<uint32_t>(t) * per_task;
    const uint32_t last = std::min(M, first + per_task - 1);
    box_range(X, Y, n, order, first, last, q);
    if (done)
        done->fetch_add(uint64_t{last - first + 1} * (n + 1), std::memory_order_relaxed);
}

// The totals of scale n from the quotients of its boxes, in box order;
// then the figures.
scale_result totals_in_order(uint32_t n, uint32_t M, const box_quotients &q, double *running_rho,
                             int order)
{
    if (order != 1) {
        carried_totals t;
        for (uint32_t b = 1; b <= M; ++b)
            take_box(t, q.qxy[b], q.qxx[b], q.qyy[b], running_rho, b);
        return finish_scale(t, n, M, running_rho);
    }
    scale_totals t;
    for (uint32_t b = 1; b <= M; ++b)
        take_box(t, q.qxy[b], q.qxx[b], q.qyy[b], running_rho, b);
    return finish_scale(t, n, M, running_rho);
}

} // namespace

scale_result scale_statistics_threaded(const double *X, const double *Y, int32_t N, uint32_t n,
                                       int order, double *running_rho, box_quotients &q,
                                       task_pool &pool, std::atomic<uint64_t> *done)
{
    pool.run(task_count(N, n), [&](int64_t t) { box_task(X, Y, N, n, order, t, q, done); });
    return totals_in_order(n, static_cast<uint32_t>(N) - n, q, running_rho, order);
}

void schedule_threaded(const double *X, const double *Y, int32_t N, int order,
                       const uint32_t *scales, int count, double *running_rho, box_quotients *sets,
                       task_pool &pool, std::atomic<uint64_t> *done, const q_moments *qm,
                       const std::function<bool(const scale_result &, const q_figures *)> &emit)
{
    // The tasks of all scales in one list, scale by scale in schedule order.
    std::vector<int64_t> first_task(static_cast<size_t>(count) + 1, 0);
    for (int s = 0; s < count; ++s)
        first_task[s + 1] = first_task[s] + task_count(N, scales[s]);
    // With q: the sums of order q of a scale's boxes, in box order, from
    // its quotient set, once its totals are taken.
    const auto q_of = [&](const box_quotients &q, const scale_result &r) {
        q_run all = q_run_empty(*qm);
        const bool p = q.pxx != nullptr;
        q_run_add(*qm, all, p ? &q.pxx[1] : &q.qxx[1], p ? &q.pyy[1] : &q.qyy[1],
                  p ? &q.pxy[1] : &q.qxy[1], static_cast<uint32_t>(N) - r.n, 1);
        return q_run_finish(*qm, all, 1, 1, 1, r);
    };
    if (pool.workers() == 0) {
        for (int s = 0; s < count; ++s) {
            const uint32_t n = scales[s];
            for (int64_t t = 0; t < task_count(N, n); ++t)
                box_task(X, Y, N, n, order, t, sets[0], done);
            const scale_result r =
                totals_in_order(n, static_cast<uint32_t>(N) - n, sets[0], running_rho, order);
            const q_figures f = qm ? q_of(sets[0], r) : q_figures{};
            if (!emit(r, qm ? &f : nullptr))
                return;
        }
        return;
    }
    std::vector<int64_t> left(static_cast<size_t>(count)); // tasks not yet done
    for (int s = 0; s < count; ++s)
        left[s] = first_task[s + 1] - first_task[s];

    std::mutex lock;
    std::condition_variable scale_done, set_free;
    int emitted = 0;                  // scales whose totals are taken: their sets are free
    std::atomic<bool> stopped{false}; // an emit asked to stop, or it threw
    std::atomic<int64_t> next{0};

    const std::function<void(int)> work = [&](int) {
        int s = 0;
        for (int64_t i = next.fetch_add(1); i < first_task[count] && !stopped;
             i = next.fetch_add(1)) {
            while (first_task[s + 1] <= i)
                ++s;
            // Scale s uses the quotient set of scale s - box_sets, once that
            // one's totals are taken.
            {
                std::unique_lock<std::mutex> guard(lock);
                set_free.wait(guard, [&] { return emitted > s - box_sets || stopped; });
                if (stopped)
                    return;
            }
            try {
                box_task(X, Y, N, scales[s], order, i - first_task[s], sets[s % box_sets], done);
            } catch (...) {
                // the pool rethrows it once the totals stop waiting for
                // the task's boxes
                {
                    std::lock_guard<std::mutex> guard(lock);
                    stopped = true;
                }
                scale_done.notify_all();
                set_free.notify_all();
                throw;
            }
            std::lock_guard<std::mutex> guard(lock);
            if (--left[s] == 0)
                scale_done.notify_all();
        }
    };
    // The calling thread takes the totals of each scale in order, as soon
    // as its boxes are done, while the workers go on with the next scales.
    const auto totals = [&] {
        for (int s = 0; s < count; ++s) {
            {
                std::unique_lock<std::mutex> guard(lock);
                scale_done.wait(guard, [&] { return left[s] == 0 || stopped; });
                if (left[s] != 0)
                    return; // a task failed
            }
            const uint32_t n = scales[s];
            const scale_result r = totals_in_order(n, static_cast<uint32_t>(N) - n,
                                                   sets[s % box_sets], running_rho, order);
            const q_figures f = qm ? q_of(sets[s % box_sets], r) : q_figures{};
            const bool go_on = emit(r, qm ? &f : nullptr);
            {
                std::lock_guard<std::mutex> guard(lock);
                emitted = s + 1;
                if (!go_on)
                    stopped = true;
            }
            set_free.notify_all();
            if (!go_on)
                return;
        }
    };
    // However the totals end (also by an exception from emit), the workers
    // are released from their waits before the pool waits for them.
    const auto totals_then_release = [&] {
        try {
            totals();
        } catch (...) {
            {
                std::lock_guard<std::mutex> guard(lock);
                stopped = true;
            }
            set_free.notify_all();
            throw;
        }
    };
    pool.run_beside(work, totals_then_release);
}
