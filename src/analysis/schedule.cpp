// The schedule of scales.
#include "analysis/schedule.h"

#include <algorithm>
#include <cmath>

#include "analysis/poly_box.h"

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

uint32_t first_scale(int order)
{
    uint32_t p = 0;
    while (next_scale(p) < smallest_scale(order))
        ++p;
    return next_scale(p);
}

std::vector<uint32_t> chosen_scales(int32_t N, int order, const scale_choice &choice,
                                    std::string &why)
{
    why.clear();
    const uint32_t smallest = smallest_scale(order);
    const uint32_t largest = N > 1 ? static_cast<uint32_t>(N) - 1 : 0;
    std::vector<uint32_t> scales;
    if (choice.what == scale_choice::kind::list) {
        for (const uint32_t n : choice.list) {
            if (n < smallest || n > largest) {
                why = "scale " + std::to_string(n) + " is outside " + std::to_string(smallest) +
                      " to " + std::to_string(largest) + " for " + std::to_string(N) +
                      " values and order " + std::to_string(order);
                return {};
            }
        }
        scales = choice.list;
        std::sort(scales.begin(), scales.end());
        scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
        return scales;
    }
    const bool range = choice.what == scale_choice::kind::range;
    const uint32_t lo = range && choice.lo ? choice.lo : smallest;
    if (range && choice.hi && choice.hi > largest) {
        why = "scale " + std::to_string(choice.hi) + " is above " + std::to_string(largest) +
              " for " + std::to_string(N) + " values";
        return {};
    }
    // without an upper bound, the schedule's own: N / 4 is exact, so the
    // admission test n <= N/4 is exact too
    const double limit = range && choice.hi ? static_cast<double>(choice.hi) : N / 4.0;
    for (uint32_t p = 0;; ++p) {
        const uint32_t n = next_scale(p);
        if (static_cast<double>(n) > limit)
            break;
        if (n >= lo && n >= smallest)
            scales.push_back(n);
    }
    if (range && scales.empty())
        why = "no scale of the schedule lies in " + std::to_string(lo) + ":" +
              (choice.hi ? std::to_string(choice.hi) : std::string()) + " for " +
              std::to_string(N) + " values";
    return scales;
}
