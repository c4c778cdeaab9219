// The schedule of scales.
#include "analysis/schedule.h"

#include <cmath>

// First scale, and the offset added to the step.
static const double min_scale = 4.0;
// The double nearest to 2^(1/8). It lies above 2^(1/8), so its power 8k is
// not below 2^k and the scale at p = 8k truncates to the integer itself
// (24 at p = 8, not 23).
static const double scale_factor = 1.0905077326652577;

uint32_t next_scale(uint32_t p)
{
    const double a = static_cast<double>(p) + min_scale;
    const double g = std::pow(scale_factor, static_cast<double>(p));
    const double v = a * g;
    return static_cast<uint32_t>(v);
}

std::vector<uint32_t> scale_schedule(int32_t N)
{
    // N / 4 is exact, so the admission test n <= N/4 is exact too.
    const double scale_limit = N / 4.0;
    std::vector<uint32_t> scales;
    uint32_t p = 0;
    uint32_t n = next_scale(p);
    while (static_cast<double>(n) <= scale_limit) {
        scales.push_back(n);
        p = p + 1;
        n = next_scale(p);
    }
    return scales;
}
