// Statistics of one scale from the residual sums of its boxes.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>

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

// Boxes per task of a threaded scale: whole blocks, about 2^21 box-samples
// (a millisecond or two) each. Depends on n alone, never on the threads.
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

} // namespace

scale_result scale_statistics_threaded(const double *X, const double *Y, int32_t N, uint32_t n,
                                       double *running_rho, box_quotients *q, int threads,
                                       std::atomic<uint64_t> *done)
{
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const uint32_t per_task = task_boxes(n);
    const int64_t tasks = (int64_t{M} + per_task - 1) / per_task;
    run_tasks(threads, tasks, [&](int64_t t) {
        const uint32_t first = 1 + static_cast<uint32_t>(t) * per_task;
        const uint32_t last = std::min(M, first + per_task - 1);
        box_range(X, Y, n, first, last, q);
        if (done)
            done->fetch_add(uint64_t{last - first + 1} * (n + 1), std::memory_order_relaxed);
    });
    // The totals in box order, as add_box takes them.
    scale_totals t;
    for (uint32_t b = 1; b <= M; ++b) {
        t.c_xy = t.c_xy + q->qxy[b];
        t.c_xx = t.c_xx + q->qxx[b];
        t.c_yy = t.c_yy + q->qyy[b];
        running_rho[b] = t.c_xy / (std::sqrt(t.c_xx) * std::sqrt(t.c_yy));
    }
    return finish_scale(t, n, M, running_rho);
}
