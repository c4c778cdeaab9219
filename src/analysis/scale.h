// Statistics of one scale from the residual sums of its boxes: the figures
// that the result files report, by the default arithmetic. Nothing is
// guarded: a denominator of 0 gives NaN, which flows into the figures.
#pragma once

#include <cstdint>

#include "analysis/box.h"

// One scale's figures, as the result files report them.
struct scale_result {
    uint32_t n;        // the scale; its boxes hold n+1 samples
    double f_dfa1;     // sqrt(C_xx / M)
    double f_dfa2;     // sqrt(C_yy / M)
    double f2_dcca;    // C_xy / M
    double rho;        // f2_dcca / (f_dfa1 * f_dfa2)
    double rho_spread; // rms deviation of the running coefficient from rho
};

// Running totals of one scale; they start at 0 for every scale.
struct scale_totals {
    double c_xy = 0;
    double c_xx = 0;
    double c_yy = 0;
};

// Adds the quotients of box b (sxy/n, sxx/n, syy/n) to the totals and
// records the coefficient of boxes 1..b:
//   running_rho[b] = C_xy / (sqrt(C_xx) sqrt(C_yy)).
// Boxes must come in the order b = 1, 2, ..., M.
void take_box(scale_totals &t, double qxy, double qxx, double qyy, double *running_rho, uint32_t b);

// The figures of scale n from the values of its totals over M boxes, all
// but the spread (0): f2_dcca = C_xy/M, f_dfa1 = sqrt(C_xx/M), f_dfa2 =
// sqrt(C_yy/M), rho = f2_dcca / (f_dfa1 f_dfa2).
scale_result totals_figures(double c_xy, double c_xx, double c_yy, uint32_t n, uint32_t M);

// The figures of scale n from its totals over M boxes: f2_dcca = C_xy/M,
// f_dfa1 = sqrt(C_xx/M), f_dfa2 = sqrt(C_yy/M), rho = f2_dcca / (f_dfa1
// f_dfa2), rho_spread = sqrt(sum_b (running_rho[b] - rho)^2 / M).
scale_result finish_scale(const scale_totals &t, uint32_t n, uint32_t M, const double *running_rho);

// A sum carried as hi + lo: each term added with its rounding error kept
// (Neumaier), so that a total of many boxes is as accurate as its boxes.
struct carried_sum {
    double hi = 0, lo = 0;
    void add(double v);
    double value() const
    {
        return hi + lo;
    }
};

// Running totals of one scale for the detrending orders other than 1,
// which have no historical arithmetic to keep and are held to their exact
// value: carried sums instead of plain ones.
struct carried_totals {
    carried_sum c_xy, c_xx, c_yy;
};

// take_box() and finish_scale() with carried totals: the coefficients and
// figures from the carried values, the spread's sum carried too.
void take_box(carried_totals &t, double qxy, double qxx, double qyy, double *running_rho,
              uint32_t b);
scale_result finish_scale(const carried_totals &t, uint32_t n, uint32_t M,
                          const double *running_rho);

// Statistics of scale n over its M = N - n boxes b = 1..M, box by box with
// the divisor n (the scale, not n+1). Writes running_rho[1..M] and nothing
// else. Requires 4 <= n and 4n <= N. Uses the blocked kernel unless the
// build defines DCCA_NO_BLOCKED_KERNEL.
scale_result scale_statistics(const double *X, const double *Y, int32_t N, uint32_t n,
                              double *running_rho);

// The same figures computed box by box through box_residuals: the
// definition that scale_statistics is held to, bit for bit.
scale_result scale_statistics_per_box(const double *X, const double *Y, int32_t N, uint32_t n,
                                      double *running_rho);
