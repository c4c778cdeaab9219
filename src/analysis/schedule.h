// The schedule of scales: which box sizes n a run evaluates, in which
// order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The scale of step p: truncation of (p + 4) * 1.0905077326652577^p.
// next_scale(0) = 4; at p = 8k the scale is exactly 4 (2k + 1) 2^k.
uint32_t next_scale(uint32_t p);

// The scales of the schedule for N values: n = next_scale(p) for p = 0, 1,
// ... while n, as a double, does not exceed N/4. Empty for N < 16.
std::vector<uint32_t> scale_schedule(int32_t N);

// The first scale of the schedule under detrending order `order`: the
// smallest next_scale(p) that is at least smallest_scale(order). The
// schedule takes it from 4 times as many values on.
uint32_t first_scale(int order);

// Which scales a run evaluates: the schedule (the default), the
// schedule's scales within a range, or a list of scales.
struct scale_choice {
    enum class kind { schedule, range, list } what = kind::schedule;
    // range: lo <= n <= hi; 0 leaves that bound open (lo then is the
    // order's smallest scale, hi a quarter of the series)
    uint32_t lo = 0, hi = 0;
    std::vector<uint32_t> list; // list: these scales, in any order
};

// The scales that `choice` selects for N values under detrending order
// `order`, in ascending order (a listed scale given twice is evaluated
// once). The schedule and an open range keep next_scale()'s scales from
// smallest_scale(order) up to N/4; a range with an upper bound goes up
// to that bound; a list holds any scales from smallest_scale(order) up
// to N - 1. Empty, with the reason in `why`, when the choice names a
// scale that N values cannot take or selects no scale at all; the plain
// schedule of a short series is empty without a reason.
std::vector<uint32_t> chosen_scales(int32_t N, int order, const scale_choice &choice,
                                    std::string &why);
