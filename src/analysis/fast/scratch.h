// The working memory of the --fast evaluation for series of N values, taken
// once per run and released with the object.
#pragma once

#include <cstdint>
#include <memory>

struct fast_scratch {
    // Room for series of N values: three arrays of about N doubles and a
    // few per-chunk sums. Throws std::bad_alloc when memory runs out.
    explicit fast_scratch(int32_t N);

    int32_t N;
    std::unique_ptr<double[]> qxx; // per box: sxx / n
    std::unique_ptr<double[]> qyy;
    std::unique_ptr<double[]> qxy;
    // per chunk c: six double-double sums (xy, xx, yy, and of the running
    // coefficients' deviations from the chunk's first one: their sum, the
    // sum of their squares, and that first one with 0), each as hi, lo at
    // chunk[12c + 2k], chunk[12c + 2k + 1]
    std::unique_ptr<double[]> chunk;
    // powers of two that bring each profile's largest magnitude into
    // [1/2, 1), set by fast_profiles_usable(); 0 until then
    double sx = 0, sy = 0;
};
