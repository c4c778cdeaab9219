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

// Compensated sums of doubles in order (Neumaier): hi is the plain running
// sum, lo gathers the rounding error of every addition exactly (TwoSum), so
// the critical path is one addition per term and hi + lo is the sum with
// an error of about 2^-53 of itself plus 2^-106 of the sum of magnitudes.
// Four chunks' sums side by side.
struct compensated {
    vd hi{}, lo{};
    void add(vd v)
    {
        const ddt<vd> s = two_sum(hi, v);
        hi = s.hi;
        lo = lo + s.lo;
    }
};

// The sums of the three quotients of four chunks, their boxes added in box
// order (a lane without a box adds 0).
struct chunk_lane_sums {
    compensated xy, xx, yy;
    void add(vd qxy, vd qxx, vd qyy)
    {
        xy.add(qxy);
        xx.add(qxx);
        yy.add(qyy);
    }
};

// Each chunk of group g: the sums of its quotients in box order into the
// chunk sums of q.
void chunk_sums(const scale_setup &s, fast_scratch &q, int64_t g);

// The sums t of the chunks of group g, added box by box as chunk_sums()
// adds them, into the chunk sums of q.
void put_chunk_sums(const scale_setup &s, fast_scratch &q, int64_t g, const chunk_lane_sums &t);

// Group g's chunks in order, the groups before it done: each chunk's sums
// replaced by the totals of the chunks before it, which `total` holds on
// entry and which grow by the chunks' sums.
void totals_before_group(const scale_setup &s, fast_scratch &q, int64_t g, quotient_totals &total);

// The running coefficients of the chunks of group g, from the totals
// before each chunk, into running_rho (unless it is null); into each
// chunk's sums its first coefficient r0 and the sum of the deviations
// r - r0 and of their squares. These need no rho, so a group goes on as
// soon as the groups before it have their totals.
void chunk_running(const scale_setup &s, fast_scratch &q, int64_t g, double *running_rho);

// The sum of squared deviations from rho over the scale, from the chunks'
// deviation sums, chunk by chunk in order. The deviations are exact, and
// taken from a coefficient of the chunk itself, so that the terms stay
// within 2 (C + 1) times that sum (C boxes a chunk): its relative error is
// about C^2 2^-106 at most.
dd spread_total(const scale_setup &s, const fast_scratch &q, double rho);

} // namespace fast
