// The stages of one scale of the --fast evaluation.
#include "analysis/fast/stages.h"

#include <cmath>

#include "analysis/fast/group.h"
#include "analysis/fast/poly_group.h"

namespace fast
{

void group_boxes(const scale_setup &s, fast_scratch &q, int64_t g)
{
    if (s.generic) {
        poly_group_quotients(s, g * lanes, q);
        chunk_sums(s, q, g);
    } else {
        group_quotients(s, g * lanes, q); // with the chunk sums
    }
}

void group_totals(const scale_setup &s, fast_scratch &q, int64_t g, quotient_totals &total)
{
    totals_before_group(s, q, g, total);
}

scale_result scale_figures(const scale_setup &s, const quotient_totals &total)
{
    const double md = s.M;
    scale_result r;
    r.n = s.n;
    // The scaled totals give rho directly: the powers of two cancel.
    const double f1 = std::sqrt(total.xx.hi / md);
    const double f2 = std::sqrt(total.yy.hi / md);
    const double f12 = total.xy.hi / md;
    r.rho = f12 / (f1 * f2);
    // Undo the scaling with one rounding each (ldexp is exact but where the
    // result is subnormal); the factors' product alone could leave the range.
    int kx, ky;
    std::frexp(s.sx, &kx);
    std::frexp(s.sy, &ky);
    r.f_dfa1 = std::ldexp(f1, 1 - kx);
    r.f_dfa2 = std::ldexp(f2, 1 - ky);
    // + 0.0: an exact zero is written as 0.000000, never -0.000000
    r.f2_dcca = std::ldexp(f12, 2 - kx - ky) + 0.0;
    r.rho_spread = 0;
    return r;
}

void group_running(const scale_setup &s, fast_scratch &q, int64_t g, double *running_rho)
{
    chunk_running(s, q, g, running_rho);
}

void scale_spread(const scale_setup &s, const fast_scratch &q, scale_result &r)
{
    const double v = spread_total(s, q, r.rho).hi;
    // the exact sum is not negative; a NaN stays NaN
    r.rho_spread = std::sqrt((v < 0 ? 0.0 : v) / s.M);
}

} // namespace fast
