// The fluctuation functions of order q in the --fast evaluation: each
// chunk's sums from its boxes' quotients (in the slots of the lanes), the
// chunks then put together in chunk order, so that the figures depend on
// n and N only, never on the threads.
#pragma once

#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"
#include "analysis/q_moments.h"
#include "analysis/q_scale.h"

namespace fast
{

// Once group g's boxes are done: the sums of order q of each of its chunks
// c into runs[c], which start as a copy of `empty` (q_run_empty(qm)): room
// that runs[c] already has is used again, so nothing is allocated once
// every run has been made from `empty`.
void group_q(const scale_setup &s, const fast_scratch &q, int64_t g, const q_moments &qm,
             const q_run &empty, q_run *runs);

// The figures of order q of the scale from runs[0 .. s.chunks), in chunk
// order, unscaled as the plain figures are; `plain` gives the q = 2 bits.
q_figures scale_q(const scale_setup &s, const q_moments &qm, const q_run *runs,
                  const scale_result &plain);

} // namespace fast
