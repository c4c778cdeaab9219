// Statistics of one scale from the residual sums of its boxes.
#include "analysis/scale.h"

#include <cmath>

#include "analysis/blocked.h"

// Turns the residual sums of a scale's boxes into its figures. Each box's quotients enter the
// totals and the coefficient so far is stored; after the last box, finish_scale() runs over the
// stored coefficients again to measure their spread around the final one. Plain and carried totals
// follow the same path. running_rho is indexed from 1, so it needs M + 1 entries and entry 0 is
// left alone.
void take_box(scale_totals &t, double qxy, double qxx, double qyy, double *running_rho, uint32_t b)
{
    t.c_xy = t.c_xy + qxy;
    t.c_xx = t.c_xx + qxx;
    t.c_yy = t.c_yy + qyy;
    running_rho[b] = t.c_xy / (std::sqrt(t.c_xx) * std::sqrt(t.c_yy));
}

scale_result totals_figures(double c_xy, double c_xx, double c_yy, uint32_t n, uint32_t M)
{
    const double md = M;
    scale_result s;
    s.n = n;
    s.f2_dcca = c_xy / md;
    s.f_dfa1 = std::sqrt(c_xx / md);
    s.f_dfa2 = std::sqrt(c_yy / md);
    // M cancels here, so rho equals the last running coefficient up to rounding.
    s.rho = s.f2_dcca / (s.f_dfa1 * s.f_dfa2);
    s.rho_spread = 0;
    return s;
}

scale_result finish_scale(const scale_totals &t, uint32_t n, uint32_t M, const double *running_rho)
{
    const double md = M;
    scale_result s = totals_figures(t.c_xy, t.c_xx, t.c_yy, n, M);
    double sum = 0;
    for (uint32_t b = 1; b <= M; ++b) {
        // Needs all M entries written. Coefficients 0.8 and 0.6 with rho = 0.6 give sqrt(0.04 /
        // 2), about 0.14; one NaN entry makes the spread NaN.
        const double d = running_rho[b] - s.rho;
        sum = sum + d * d;
    }
    s.rho_spread = std::sqrt(sum / md);
    return s;
}

namespace
{

// Box b's sums into the totals, with the divisor n.
inline void take_sums(scale_totals &t, const residual_sums &r, double nd, double *running_rho,
                      uint32_t b)
{
    take_box(t, r.sxy / nd, r.sxx / nd, r.syy / nd, running_rho, b);
}

} // namespace

void carried_sum::add(double v)
{
    const double s = hi + v;
    // The rounding error is recovered by subtracting from the larger operand: adding 1e100 to 1
    // leaves 1 in lo, and adding -1e100 then gives the value 1.
    lo += std::fabs(hi) >= std::fabs(v) ? (hi - s) + v : (v - s) + hi;
    hi = s;
}

void take_box(carried_totals &t, double qxy, double qxx, double qyy, double *running_rho,
              uint32_t b)
{
    t.c_xy.add(qxy);
    t.c_xx.add(qxx);
    t.c_yy.add(qyy);
    running_rho[b] = t.c_xy.value() / (std::sqrt(t.c_xx.value()) * std::sqrt(t.c_yy.value()));
}

scale_result finish_scale(const carried_totals &t, uint32_t n, uint32_t M,
                          const double *running_rho)
{
    const double md = M;
    scale_result s = totals_figures(t.c_xy.value(), t.c_xx.value(), t.c_yy.value(), n, M);
    carried_sum sum;
    for (uint32_t b = 1; b <= M; ++b) {
        const double d = running_rho[b] - s.rho;
        sum.add(d * d);
    }
    s.rho_spread = std::sqrt(sum.value() / md);
    return s;
}

scale_result scale_statistics_per_box(const double *X, const double *Y, int32_t N, uint32_t n,
                                      double *running_rho)
{
    // The subtraction is unsigned, so n must not exceed N; N = 100 and n = 10 give 90 boxes.
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    scale_totals t;
    for (uint32_t b = 1; b <= M; ++b)
        take_sums(t, box_residuals(X, Y, b, n), nd, running_rho, b);
    return finish_scale(t, n, M, running_rho);
}

scale_result scale_statistics(const double *X, const double *Y, int32_t N, uint32_t n,
                              double *running_rho)
{
#ifdef DCCA_NO_BLOCKED_KERNEL
    return scale_statistics_per_box(X, Y, N, n, running_rho);
#else
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    scale_totals t;
    residual_sums r[block_boxes];
    // b ends at M + 1 at most, where the count of boxes left, M - b + 1, is exactly 0 and both
    // loops stop.
    uint32_t b = 1;
    // Whole blocks, then the last few boxes one by one; the totals still
    // take the boxes in the order b = 1, 2, ..., M.
    for (; M - b + 1 >= block_boxes; b += block_boxes) {
        // r is refilled for each block, entry l belonging to box b + l, and is used up before the
        // next call.
        block_residuals(X, Y, b, n, r);
        for (int l = 0; l < block_boxes; ++l)
            take_sums(t, r[l], nd, running_rho, b + l);
    }
    for (; b <= M; ++b)
        take_sums(t, box_residuals(X, Y, b, n), nd, running_rho, b);
    return finish_scale(t, n, M, running_rho);
#endif
}
