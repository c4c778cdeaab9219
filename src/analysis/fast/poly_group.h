// The generic evaluation of --fast: the boxes of a scale under any
// detrending order K from 0 to 5, and of order-1 scales that the lanes of
// group.h do not take (n < 4, or 4n > N). Four chunks side by side in the
// lanes of a vector, as group.h takes them, into the same slots.
//
// A chunk is cut into runs of poly.run boxes. Each run has one reference
// per profile, subtracted error-free from its samples: the chord through
// the run's first and last samples (for order 0 its first sample, a
// constant), which leaves the residuals as they are. The window sums of
// poly_window.h slide from box to box within a run, their moments taken
// about the run's middle sample, and every box gets its residual sums
// from them with an error bound. A box whose bound is not within 2^-52 of
// its own value, nor of the mean of the chunk's earlier boxes (see
// window.h), is taken directly from its samples (poly_direct.h). The runs
// depend on n and N only, so the bits do not depend on the threads.
#pragma once

#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"

namespace fast
{

// Chunks c0 .. c0+lanes-1 of the scale (those that exist), s.generic
// true: their boxes' quotients into the slots of q.
void poly_group_quotients(const scale_setup &s, int64_t c0, fast_scratch &q);

} // namespace fast
