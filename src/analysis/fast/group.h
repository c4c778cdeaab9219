// The lane evaluation of the --fast evaluation: four chunks of boxes side
// by side in the lanes of a vector, each lane doing exactly what
// chunk_quotients() does for its chunk, with its bits.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/fast/exact.h"

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"

namespace fast
{

// Chunks c0 .. c0+lanes-1 of the scale (those that exist), one per lane:
// their boxes' quotients into the slots of q, as chunk_quotients() gives
// them, and each chunk's sums of them into q's chunk sums, as chunk_sums()
// gives them. c0 is a multiple of lanes.
void group_quotients(const scale_setup &s, int64_t c0, fast_scratch &q);

// Takes, for the calling thread, the most memory that group_quotients()
// will ever use on it (it keeps that memory per thread and reuses it), so
// that no evaluation needs more once it has begun. std::bad_alloc when
// memory runs out.
void reserve_lane_memory();

// The calling thread's buffer of the lanes' samples of one profile (X, or
// Y where `y`), which group_quotients() fills as it needs and
// reserve_lane_memory() reserves: room for the generic evaluation
// (poly_group.h) to use on the same thread, between two groups.
std::vector<vd> &lane_buffer(bool y);

} // namespace fast
