// Box detrending: the readable per-box definition of the numerics. Any
// faster evaluation must give the same bits as these two routines.
#include "analysis/box.h"

line_fit fit_box(const double *profile, uint32_t b, uint32_t n)
{
    double s_k = 0, s_kk = 0, s_p = 0, s_kp = 0;
    const uint32_t last = b + n;
    for (uint32_t k = b; k <= last; ++k) {
        const double kd = k;
        // k*k in 64-bit integers, then one rounding to double: the same
        // double as kd*kd, exact while k*k < 2^53.
        const double kk = static_cast<double>(static_cast<uint64_t>(k) * k);
        s_k = s_k + kd;
        s_p = s_p + profile[k];
        s_kp = s_kp + kd * profile[k];
        s_kk = s_kk + kk;
    }
    const double L = static_cast<double>(n) + 1.0;
    line_fit fit;
    fit.slope = (s_k * s_p - L * s_kp) / (s_k * s_k - L * s_kk);
    fit.intercept = (s_p - fit.slope * s_k) / L;
    return fit;
}

residual_sums box_residuals(const double *X, const double *Y, uint32_t b, uint32_t n)
{
    const line_fit fx = fit_box(X, b, n);
    const line_fit fy = fit_box(Y, b, n);
    residual_sums r = {0, 0, 0};
    const uint32_t last = b + n;
    for (uint32_t k = b; k <= last; ++k) {
        const double kd = k;
        const double rx = X[k] - (kd * fx.slope + fx.intercept);
        const double ry = Y[k] - (kd * fy.slope + fy.intercept);
        r.sxy = r.sxy + rx * ry;
        r.sxx = r.sxx + rx * rx;
        r.syy = r.syy + ry * ry;
    }
    return r;
}
