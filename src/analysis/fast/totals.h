// The totals of one scale of the --fast evaluation: each chunk's
// compensated sums of its boxes' quotients, those sums added in chunk
// order, and the running coefficients and their spread from them. Lane-wise
// over the chunks of a group, so the sums across chunks are added in chunk
// order and do not depend on the threads.
#pragma once

#include <cstdint>

#include "analysis/fast/dd.h"
#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"

namespace fast
{

// The totals of the three quotients over boxes.
struct quotient_totals {
    dd xy, xx, yy;
};

// Each chunk of group g: the sums of its quotients in box order into the
// chunk sums of q.
void chunk_sums(const scale_setup &s, fast_scratch &q, int64_t g);

// In chunk order: each chunk's sums replaced by the totals of the chunks
// before it; returns the totals of the scale.
quotient_totals totals_before_chunks(const scale_setup &s, fast_scratch &q);

// The running coefficients of the chunks of group g, from the totals
// before each chunk, into running_rho (unless it is null); each chunk's sum of squared
// deviations from rho into its chunk sums.
void chunk_running(const scale_setup &s, fast_scratch &q, int64_t g, double rho,
                   double *running_rho);

// The sum of squared deviations over the scale, chunk by chunk in order.
dd spread_total(const scale_setup &s, const fast_scratch &q);

} // namespace fast
