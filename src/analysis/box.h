// Box detrending, the readable definition of the numerics: the
// least-squares line of one box of a profile, and the residual sums of one
// box of two profiles. Every faster evaluation of the default arithmetic
// (the blocked kernel, the threaded paths) must give these routines' bits.
//
// Arrays are 1-based: element i of a profile of N values is at index i,
// 1 <= i <= N; element 0 holds 0 and is never part of a box.
#pragma once

#include <cstdint>

// Least-squares line through (k, P[k]) over one box, k the absolute index.
struct line_fit {
    double slope;
    double intercept;
};

// Residual sums of one box, not divided by anything.
struct residual_sums {
    double sxx;
    double syy;
    double sxy;
};

// Running sums S_k, S_kk, S_P, S_kP over k = b..b+n in ascending order, then
//   slope     = (S_k S_P - L S_kP) / (S_k S_k - L S_kk),  L = n + 1
//   intercept = (S_P - slope S_k) / L.
// Requires 1 <= b and b + n <= N. Nothing is guarded: NaN flows through.
line_fit fit_box(const double *profile, uint32_t b, uint32_t n);

// Fits X and Y over box (b, n), then sums rx*ry, rx*rx and ry*ry over
// k = b..b+n in ascending order, with rx = X[k] - (k slope_X + intercept_X)
// and ry likewise.
residual_sums box_residuals(const double *X, const double *Y, uint32_t b, uint32_t n);
