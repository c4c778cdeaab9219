// The default evaluation on several threads, with the bits of
// scale_statistics on one.
//
// Work is cut into tasks whose boundaries depend only on the scale and N,
// never on the number of threads; each task writes its own boxes'
// quotients, and the totals take them in box order b = 1, 2, ..., M on one
// thread afterwards. So any thread count gives the same doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/q_moments.h"
#include "analysis/q_scale.h"
#include "analysis/scale.h"
#include "analysis/tasks.h"

// Per-box quotients of one scale, one entry per box: sxy/n, sxx/n, syy/n.
// Room for N boxes (1-based), allocated once per run; std::bad_alloc when
// there is none. With `precise`, a second set for the fluctuation
// functions of order q under order 1: the same quotients from the
// polynomial fit of poly_box.h, accurate box by box, which the historical
// arithmetic of the straight line is not (its totals are what it keeps).
struct box_quotients {
    explicit box_quotients(int32_t N, bool precise = false);
    std::unique_ptr<double[]> qxy, qxx, qyy;
    std::unique_ptr<double[]> pxy, pxx, pyy; // null without `precise`
};

// Quotient sets of schedule_threaded: the boxes of the next scale are
// computed while the totals of the one before are taken.
constexpr int box_sets = 2;

// scale_statistics(X, Y, N, n, running_rho), bit for bit, with the boxes'
// residual sums computed on the pool's threads; for a detrending order
// other than 1, the same totals of poly_box_residuals() instead. The totals still take the
// boxes in the order b = 1, 2, ..., M on the calling thread. `done`, when
// given, grows by the box-samples M (n+1) of the scale as the work is done.
scale_result scale_statistics_threaded(const double *X, const double *Y, int32_t N, uint32_t n,
                                       int order, double *running_rho, box_quotients &q,
                                       task_pool &pool, std::atomic<uint64_t> *done);

// Every scale of `scales` (count of them, in schedule order) under
// detrending order `order` as scale_statistics_threaded gives it, bit for
// bit: emit(result, figures) is called on the calling thread for each scale
// in order, and the run stops after a scale whose emit returns false (the
// workers finish the task in hand). With workers, they compute the boxes'
// residual sums, a scale's tasks following the last one's without a pause,
// while the calling thread takes each scale's totals in box order. `sets`
// holds box_sets quotient sets (one suffices for a pool without workers).
// With qm, figures points to the scale's fluctuation functions of order q
// (else it is null), summed over its boxes in box order on the calling
// thread.
void schedule_threaded(const double *X, const double *Y, int32_t N, int order,
                       const uint32_t *scales, int count, double *running_rho, box_quotients *sets,
                       task_pool &pool, std::atomic<uint64_t> *done, const q_moments *qm,
                       const std::function<bool(const scale_result &, const q_figures *)> &emit);
