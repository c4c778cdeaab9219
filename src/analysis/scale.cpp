// Statistics of one scale from the residual sums of its boxes.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/block.h"
#include "analysis/parallel.h"

namespace
{

// Running totals of one scale; they start at 0 for every scale.
struct scale_totals {
    double c_xy = 0;
    double c_xx = 0;
    double c_yy = 0;
};

// Adds box b to the totals (divisor n, the scale, not n+1) and records the
// coefficient of boxes 1..b. Boxes must come in the order b = 1, 2, ..., M.
inline void add_box(scale_totals &t, const residual_sums &r, double nd, double *running_rho,
                    uint32_t b)
{
    t.c_xy = t.c_xy + r.sxy / nd;
    t.c_xx = t.c_xx + r.sxx / nd;
    t.c_yy = t.c_yy + r.syy / nd;
    running_rho[b] = t.c_xy / (std::sqrt(t.c_xx) * std::sqrt(t.c_yy));
}

scale_result finish_scale(const scale_totals &t, uint32_t n, uint32_t M, const double *running_rho)
{
    const double md = M;
    scale_result s;
    s.n = n;
    s.f2_dcca = t.c_xy / md;
    s.f_dfa1 = std::sqrt(t.c_xx / md);
    s.f_dfa2 = std::sqrt(t.c_yy / md);
    s.rho = s.f2_dcca / (s.f_dfa1 * s.f_dfa2);
    double sum = 0;
    for (uint32_t b = 1; b <= M; ++b) {
        const double d = running_rho[b] - s.rho;
        sum = sum + d * d;
    }
    s.rho_spread = std::sqrt(sum / md);
    return s;
}

} // namespace

scale_result scale_statistics_per_box(const double *X, const double *Y, int32_t N, uint32_t n,
                                      double *running_rho)
{
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    scale_totals t;
    for (uint32_t b = 1; b <= M; ++b)
        add_box(t, box_residuals(X, Y, b, n), nd, running_rho, b);
    return finish_scale(t, n, M, running_rho);
}

scale_result scale_statistics(const double *X, const double *Y, int32_t N, uint32_t n,
                              double *running_rho)
{
#ifdef DCCA_PER_BOX_ONLY
    return scale_statistics_per_box(X, Y, N, n, running_rho);
#else
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    scale_totals t;
    residual_sums r[block_boxes];
    uint32_t b = 1;
    // Whole blocks, then the last few boxes one by one; the totals still
    // take the boxes in the order b = 1, 2, ..., M.
    for (; M - b + 1 >= block_boxes; b += block_boxes) {
        block_residuals(X, Y, b, n, r);
        for (int l = 0; l < block_boxes; ++l)
            add_box(t, r[l], nd, running_rho, b + l);
    }
    for (; b <= M; ++b)
        add_box(t, box_residuals(X, Y, b, n), nd, running_rho, b);
    return finish_scale(t, n, M, running_rho);
#endif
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
// doubles that add_box forms from box_residuals.
void box_range(const double *X, const double *Y, uint32_t n, uint32_t first, uint32_t last,
               box_quotients *q)
{
    const double nd = n;
    uint32_t b = first;
#ifndef DCCA_PER_BOX_ONLY
    residual_sums r[block_boxes];
    for (; b + block_boxes - 1 <= last; b += block_boxes) {
        block_residuals(X, Y, b, n, r);
        for (int l = 0; l < block_boxes; ++l) {
            q->qxy[b + l] = r[l].sxy / nd;
            q->qxx[b + l] = r[l].sxx / nd;
            q->qyy[b + l] = r[l].syy / nd;
        }
    }
#endif
    for (; b <= last; ++b) {
        const residual_sums r = box_residuals(X, Y, b, n);
        q->qxy[b] = r.sxy / nd;
        q->qxx[b] = r.sxx / nd;
        q->qyy[b] = r.syy / nd;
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
void box_task(const double *X, const double *Y, int32_t N, uint32_t n, int64_t t, box_quotients *q,
              std::atomic<uint64_t> *done)
{
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const uint32_t per_task = task_boxes(n);
    const uint32_t first = 1 + static_cast<uint32_t>(t) * per_task;
    const uint32_t last = std::min(M, first + per_task - 1);
    box_range(X, Y, n, first, last, q);
    if (done)
        done->fetch_add(uint64_t{last - first + 1} * (n + 1), std::memory_order_relaxed);
}

// The totals of scale n from the quotients of its boxes, in box order, as
// add_box takes them; then the figures.
scale_result totals_in_order(uint32_t n, uint32_t M, const box_quotients *q, double *running_rho)
{
    scale_totals t;
    for (uint32_t b = 1; b <= M; ++b) {
        t.c_xy = t.c_xy + q->qxy[b];
        t.c_xx = t.c_xx + q->qxx[b];
        t.c_yy = t.c_yy + q->qyy[b];
        running_rho[b] = t.c_xy / (std::sqrt(t.c_xx) * std::sqrt(t.c_yy));
    }
    return finish_scale(t, n, M, running_rho);
}

} // namespace

scale_result scale_statistics_threaded(const double *X, const double *Y, int32_t N, uint32_t n,
                                       double *running_rho, box_quotients *q, int threads,
                                       std::atomic<uint64_t> *done)
{
    run_tasks(threads, task_count(N, n), [&](int64_t t) { box_task(X, Y, N, n, t, q, done); });
    return totals_in_order(n, static_cast<uint32_t>(N) - n, q, running_rho);
}

void schedule_threaded(const double *X, const double *Y, int32_t N, const uint32_t *scales,
                       int count, double *running_rho, box_quotients *sets, int threads,
                       std::atomic<uint64_t> *done,
                       const std::function<bool(const scale_result &)> &emit)
{
    if (threads <= 1) {
        for (int s = 0; s < count; ++s)
            if (!emit(
                    scale_statistics_threaded(X, Y, N, scales[s], running_rho, &sets[0], 1, done)))
                return;
        return;
    }
    // The tasks of all scales in one list, scale by scale in schedule order.
    std::vector<int64_t> first_task(static_cast<size_t>(count) + 1, 0);
    for (int s = 0; s < count; ++s)
        first_task[s + 1] = first_task[s] + task_count(N, scales[s]);
    std::vector<int64_t> left(static_cast<size_t>(count)); // tasks not yet done
    for (int s = 0; s < count; ++s)
        left[s] = first_task[s + 1] - first_task[s];

    std::mutex lock;
    std::condition_variable scale_done, set_free;
    int emitted = 0;                  // scales whose totals are taken: their sets are free
    std::atomic<bool> stopped{false}; // an emit asked to stop
    std::atomic<int64_t> next{0};

    auto work = [&] {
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
            box_task(X, Y, N, scales[s], i - first_task[s], &sets[s % box_sets], done);
            std::lock_guard<std::mutex> guard(lock);
            if (--left[s] == 0)
                scale_done.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);

    // The calling thread takes the totals of each scale in order, as soon
    // as its boxes are done, while the threads go on with the next scales.
    for (int s = 0; s < count; ++s) {
        {
            std::unique_lock<std::mutex> guard(lock);
            scale_done.wait(guard, [&] { return left[s] == 0; });
        }
        const uint32_t n = scales[s];
        const bool go_on = emit(
            totals_in_order(n, static_cast<uint32_t>(N) - n, &sets[s % box_sets], running_rho));
        {
            std::lock_guard<std::mutex> guard(lock);
            emitted = s + 1;
            if (!go_on)
                stopped = true;
        }
        set_free.notify_all();
        if (!go_on)
            return; // the threads join as `pool` goes away
    }
}
