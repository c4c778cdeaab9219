// A whole run's scales: the working memory and threads of either
// evaluation, and the loop over the scales. The program and the Python
// module both go through these, so they give the same doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/fast/fast.h"
#include "analysis/q_moments.h"
#include "analysis/q_scale.h"
#include "analysis/scale.h"
#include "analysis/tasks.h"
#include "analysis/threaded.h"

// The work of scale n in the units of `done` below: box-samples M (n+1) for
// the default evaluation, boxes M for the fast one.
uint64_t scale_work(int32_t N, uint32_t n, bool fast);

// What one evaluation of the scales needs besides the profiles: its
// threads and its memory, all taken when it is made. The fast evaluation
// takes profiles whose values are all finite; for any other pair it is
// the default evaluation that runs (its NaN and infinities then decide
// what the figures are), and fast() says so.
class scale_workspace
{
  public:
    // For the profiles X, Y of N values, detrended by polynomials of
    // order `order` (0 to max_order; 1, the straight line, keeps the
    // historical arithmetic of the default evaluation). Takes the working memory first
    // (std::bad_alloc when it runs out), then starts the pool: as many of
    // `threads` as the system allows (see task_pool), so that the stacks
    // of threads never take the memory that the scales need.
    // With `q` the memory that evaluate() with q_moments needs is taken too.
    scale_workspace(const double *X, const double *Y, int32_t N, bool fast, int threads,
                    int order = 1, bool q = false);
    scale_workspace(const scale_workspace &) = delete;
    scale_workspace &operator=(const scale_workspace &) = delete;

    bool fast() const
    {
        return fast_;
    }
    task_pool &pool()
    {
        return *pool_;
    }

    // Evaluates `scales` (in schedule order) on the profiles given at
    // construction and calls emit(i, result) on the calling thread for
    // scale i, in order. running_rho[1..N] is scratch (the fast evaluation
    // leaves it as it is). `done`, when given,
    // grows by scale_work() as the work is done. When emit returns false
    // the run stops there: no further scale is emitted, and the threads
    // finish at most the task in hand.
    void evaluate(const std::vector<uint32_t> &scales, double *running_rho,
                  std::atomic<uint64_t> *done,
                  const std::function<bool(size_t, const scale_result &)> &emit);

    // The same, with the fluctuation functions of order q of the list qm:
    // emit(i, result, figures) receives them for scale i beside its plain
    // figures. Their bits do not depend on the threads either.
    void evaluate(const std::vector<uint32_t> &scales, double *running_rho,
                  std::atomic<uint64_t> *done, const q_moments &qm,
                  const std::function<bool(size_t, const scale_result &, const q_figures &)> &emit);

  private:
    void reserve_lane_memory_everywhere();
    void run(const std::vector<uint32_t> &scales, double *running_rho, std::atomic<uint64_t> *done,
             const q_moments *qm,
             const std::function<bool(size_t, const scale_result &, const q_figures *)> &emit);

    const double *X_, *Y_;
    int32_t N_;
    int order_;
    bool fast_;
    std::optional<task_pool> pool_; // started once the memory is taken
    std::vector<box_quotients> sets_;
    std::vector<fast_scratch> fast_sets_; // one per scale in flight
};
