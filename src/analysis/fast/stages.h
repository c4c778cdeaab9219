// The stages of one scale of the --fast evaluation, as every driver runs
// them: the boxes of each group of chunks (any thread, any order); the
// totals before each group, group after group in order (one thread at a
// time); the running coefficients of a group once it has its totals (any
// thread); the figures once every group has its totals, and the spread
// once every group has its running coefficients. Each stage's bits depend
// only on the profiles, n and N.
#pragma once

#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"
#include "analysis/fast/totals.h"
#include "analysis/scale.h"

namespace fast
{

// Group g: the quotients of its chunks' boxes and each chunk's sums in box
// order.
void group_boxes(const scale_setup &s, fast_scratch &q, int64_t g);

// Group g, after every group before it: the totals before each of its
// chunks, from `total` (the totals of the groups before), which grows by
// the group's sums.
void group_totals(const scale_setup &s, fast_scratch &q, int64_t g, quotient_totals &total);

// Group g, once it has its totals: its running coefficients into
// running_rho (nothing is written when it is null) and the sums of their
// deviations.
void group_running(const scale_setup &s, fast_scratch &q, int64_t g, double *running_rho);

// The scale's figures from its totals over every group, the spread 0.
scale_result scale_figures(const scale_setup &s, const quotient_totals &total);

// Once every group has its running coefficients: the spread into r.
void scale_spread(const scale_setup &s, const fast_scratch &q, scale_result &r);

} // namespace fast
