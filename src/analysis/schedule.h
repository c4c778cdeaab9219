// The schedule of scales: which box sizes n a run evaluates, in which
// order.
#pragma once

#include <cstdint>
#include <vector>

// The scale of step p: truncation of (p + 4) * 1.0905077326652577^p.
// next_scale(0) = 4; at p = 8k the scale is exactly 4 (2k + 1) 2^k.
uint32_t next_scale(uint32_t p);

// The scales of the schedule for N values: n = next_scale(p) for p = 0, 1,
// ... while n, as a double, does not exceed N/4. Empty for N < 16.
std::vector<uint32_t> scale_schedule(int32_t N);
