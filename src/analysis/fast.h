// The fast evaluation of a scale: O(N) per scale instead of O(N n), with
// an accuracy guarantee instead of bit-identity with the box-by-box
// arithmetic. Given the same profiles, every figure is the value of the
// formulas in exact arithmetic up to a relative error of about 1e-13 (see
// fast.cpp for the method and its error bound).
#pragma once

#include <cstdint>

#include "analysis/scale.h"

// Working memory of the fast evaluation for series of N values, allocated
// once per run: three arrays of about N doubles and a few per-chunk sums.
struct fast_scratch {
    int32_t N;
    double *qxx; // per box: sxx / n, then running totals
    double *qyy;
    double *qxy;
    double *chunk; // per chunk sums and offsets
    // powers of two that bring each profile's largest magnitude into
    // [1/2, 1), found at the first scale; 0 when the profile goes to the
    // box-by-box evaluation instead
    double sx, sy;
};

// Allocates the scratch for N values; false when memory runs out.
bool fast_scratch_init(fast_scratch *s, int32_t N);
void fast_scratch_free(fast_scratch *s);

// The per-box quotients of scale n (sxx/n, syy/n, sxy/n into s->qxx, qyy,
// qxy at 1..M): `side_by_side` true evaluates four chunks of boxes at once
// in SIMD lanes, false one chunk after the other, the plain definition
// that the lanes follow bit for bit. False when the profiles go to the
// box-by-box evaluation instead. For tests and benchmarks.
bool fast_box_quotients(const double *X, const double *Y, int32_t N, uint32_t n, fast_scratch *s,
                        bool side_by_side);

// The figures of scale n (4 <= n, 4n <= N) as scale_statistics gives them,
// but computed from sliding window sums in double-double arithmetic.
// running_rho[1..M] receives the running coefficients. `threads` >= 1
// threads share the work; the result does not depend on their number.
scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch *s, int threads);
