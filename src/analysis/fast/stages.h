// The stages of one scale of the --fast evaluation, as every driver runs
// them: the boxes of each group of chunks (on any thread), the totals in
// chunk order (one thread), the running coefficients of each group (any
// thread), and the spread in chunk order (one thread). Each stage's bits
// depend only on the profiles, n and N.
#pragma once

#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"
#include "analysis/scale.h"

namespace fast
{

// Stage 1, group g: the quotients of its chunks' boxes and each chunk's
// sums in box order.
void group_boxes(const scale_setup &s, fast_scratch &q, int64_t g);

// Stage 2, once every group has passed stage 1: the totals before each
// chunk, and the scale's figures but the spread.
scale_result scale_figures(const scale_setup &s, fast_scratch &q);

// Stage 3, group g: its running coefficients into running_rho (nothing is
// written when it is null) and its squared deviations from rho.
void group_running(const scale_setup &s, fast_scratch &q, int64_t g, double rho,
                   double *running_rho);

// Stage 4, once every group has passed stage 3: the spread into r.
void scale_spread(const scale_setup &s, const fast_scratch &q, scale_result &r);

} // namespace fast
