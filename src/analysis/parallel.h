// Spreading the boxes of one scale over threads without changing a bit.
//
// Work is cut into tasks whose boundaries depend only on the scale and N,
// never on the number of threads; each task writes its own part of the
// output arrays, and anything that is added up across tasks is added in
// one fixed order afterwards. So any thread count gives the same doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "analysis/analysis.h"

// Runs task(0) .. task(count-1) on up to `threads` threads (the calling
// thread is one of them); each task runs once, in no particular order.
// Returns when all are done.
void run_tasks(int threads, int64_t count, const std::function<void(int64_t)> &task);

// Per-box quotients of one scale, one array entry per box: sxy/n, sxx/n,
// syy/n. Allocated once per run for the largest M (N boxes, 1-based).
struct box_quotients {
    double *qxy;
    double *qxx;
    double *qyy;
};

// Quotient sets of schedule_threaded: the boxes of the next scale are
// computed while the totals of the one before are taken.
constexpr int box_sets = 2;

// Allocates room for N boxes; false when memory runs out.
bool box_quotients_init(box_quotients *q, int32_t N);
void box_quotients_free(box_quotients *q);

// scale_statistics(X, Y, N, n, running_rho), bit for bit, with the boxes'
// residual sums computed on `threads` threads. The totals still take the
// boxes in the order b = 1, 2, ..., M on the calling thread. `done`, when
// given, grows by the box-samples M (n+1) of the scale as the work is done.
scale_result scale_statistics_threaded(const double *X, const double *Y, int32_t N, uint32_t n,
                                       double *running_rho, box_quotients *q, int threads,
                                       std::atomic<uint64_t> *done);

// Every scale of `scales` (count of them, in schedule order) as
// scale_statistics gives it, bit for bit: emit(result) is called on the
// calling thread for each scale in order, and the run stops after a scale
// whose emit returns false (the threads finish the task in hand). With
// threads > 1 that many threads compute the boxes' residual sums, a scale's
// tasks following the last one's without a pause, while the calling thread
// takes each scale's totals in box order. `sets` holds box_sets quotient sets (one suffices
// for threads <= 1).
void schedule_threaded(const double *X, const double *Y, int32_t N, const uint32_t *scales,
                       int count, double *running_rho, box_quotients *sets, int threads,
                       std::atomic<uint64_t> *done,
                       const std::function<bool(const scale_result &)> &emit);
