// Fluctuation analysis: profiles, the schedule of scales, the detrending of
// one box and the statistics of one scale. Pure computation on arrays; no
// I/O, no allocation, nothing is guarded. Values that are not a number flow
// through unchanged.
//
// Arrays are 1-based: element i of a series or profile of N values is at
// index i, 1 <= i <= N; element 0 of a profile holds 0.
#pragma once

#include <cstdint>

// One scale's figures, as the result files report them.
struct scale_result {
    uint32_t n;        // the scale; its boxes hold n+1 samples
    double f_dfa1;     // sqrt(C_xx / M)
    double f_dfa2;     // sqrt(C_yy / M)
    double f2_dcca;    // C_xy / M
    double rho;        // f2_dcca / (f_dfa1 * f_dfa2)
    double rho_spread; // rms deviation of the running coefficient from rho
};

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

// profile[0] = 0, profile[i] = profile[i-1] + (series[i] - mean), where
// mean is the running sum of series[i] / N for i = 1..N. The mean is used
// as accumulated, so a rounding error in it drifts along the profile.
void build_profile(const double *series, int32_t N, double *profile);

// The same profile from values[0..N-1], a series held 0-based: the value
// of series[i] is values[i-1]. Same doubles.
void build_profile_from(const double *values, int32_t N, double *profile);

// The schedule of scales: truncation of (p + 4) * 1.0905077326652577^p.
// next_scale(0) = 4; at p = 8k the scale is exactly 4 (2k + 1) 2^k.
uint32_t next_scale(uint32_t p);

// Running sums S_k, S_kk, S_P, S_kP over k = b..b+n in ascending order, then
//   slope     = (S_k S_P - L S_kP) / (S_k S_k - L S_kk),  L = n + 1
//   intercept = (S_P - slope S_k) / L.
// Requires 1 <= b and b + n <= N.
line_fit fit_box(const double *profile, uint32_t b, uint32_t n);

// Fits X and Y over box (b, n), then sums rx*ry, rx*rx and ry*ry over
// k = b..b+n in ascending order, with rx = X[k] - (k slope_X + intercept_X)
// and ry likewise.
residual_sums box_residuals(const double *X, const double *Y, uint32_t b, uint32_t n);

// Statistics of scale n over its M = N - n boxes b = 1..M:
//   C_xy += sxy/n, C_xx += sxx/n, C_yy += syy/n box by box, and
//   running_rho[b] = C_xy / (sqrt(C_xx) sqrt(C_yy));
// then f2_dcca = C_xy/M, f_dfa1 = sqrt(C_xx/M), f_dfa2 = sqrt(C_yy/M),
// rho = f2_dcca / (f_dfa1 f_dfa2) and
// rho_spread = sqrt(sum_b (running_rho[b] - rho)^2 / M).
// Writes running_rho[1..M] and nothing else. Requires 4 <= n and 4n <= N.
scale_result scale_statistics(const double *X, const double *Y, int32_t N, uint32_t n,
                              double *running_rho);

// The same figures computed box by box through box_residuals: the
// definition that the fast evaluation in scale_statistics is held to, bit
// for bit.
scale_result scale_statistics_per_box(const double *X, const double *Y, int32_t N, uint32_t n,
                                      double *running_rho);
