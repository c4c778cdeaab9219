// A whole run's scales: the schedule for N values, the working memory of
// either evaluation, and the loop over the scales. The program and the
// Python module both go through these, so they give the same doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/fast/fast.h"
#include "analysis/parallel.h"

// The scales of the schedule for N values: n = next_scale(p) for p = 0, 1,
// ... while n, as a double, does not exceed N/4. Empty for N < 16.
std::vector<uint32_t> scale_schedule(int32_t N);

// The work of scale n in the units of `done` below: box-samples M (n+1) for
// the default evaluation, boxes M for the fast one.
uint64_t scale_work(int32_t N, uint32_t n, bool fast);

// What one evaluation of the scales needs besides the profiles.
struct scale_workspace {
    bool fast;   // the O(N)-per-scale evaluation instead of box by box
    int threads; // >= 1
    box_quotients sets[box_sets];
    std::optional<fast_scratch> scratch; // present for the fast evaluation
};

// Allocates the working memory for series of N values; false when memory
// runs out (what was taken is then released). Needed only when there are
// scales to evaluate.
bool scale_workspace_init(scale_workspace *w, int32_t N, bool fast, int threads);
void scale_workspace_free(scale_workspace *w);

// Evaluates `scales` (in schedule order) on the profiles X, Y of N values,
// with the evaluation and threads of `w`, and calls emit(i, result) on the
// calling thread for scale i, in order. running_rho[1..N] is scratch.
// `done`, when given, grows by scale_work() as the work is done. When emit
// returns false the run stops there: no further scale is emitted, and the
// threads finish at most the task in hand.
void evaluate_scales(const double *X, const double *Y, int32_t N,
                     const std::vector<uint32_t> &scales, double *running_rho, scale_workspace *w,
                     std::atomic<uint64_t> *done,
                     const std::function<bool(size_t, const scale_result &)> &emit);
