// The orthogonal polynomials of a box and the constants of the generic
// evaluation of one scale.
#include "analysis/fast/poly_setup.h"

#include <algorithm>
#include <cmath>

namespace fast
{

dd div(dd a, double b)
{
    const double q1 = a.hi / b;
    const dd p = two_prod(q1, b);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return quick_two_sum(q1, r / b);
}

dd reciprocal(dd a)
{
    const double q1 = 1.0 / a.hi;
    const dd p = two_prod(q1, a.hi);
    const double r = ((1.0 - p.hi) - p.lo) - q1 * a.lo;
    return quick_two_sum(q1, r / a.hi);
}

namespace
{

dd mul(dd a, dd b)
{
    const dd p = mul_u(a, b);
    return quick_two_sum(p.hi, p.lo);
}

double up(dd v)
{
    return (std::fabs(v.hi) + std::fabs(v.lo)) * (1 + 0x1p-50);
}

} // namespace

poly_constants make_poly_constants(uint32_t n, int K)
{
    poly_constants c;
    c.K = K;
    const u128 L = u128{n} + 1;
    for (auto &row : c.g)
        for (dd &v : row)
            v = {0, 0};
    c.g[0][0] = {1, 0};
    c.g[1][1] = {1, 0};
    c.beta[0] = {0, 0};
    dd h = from_u128(L);
    c.inv_h[0] = reciprocal(h);
    for (int m = 1; m <= poly_max_order; ++m) {
        // beta_m exactly as a quotient of integers, rounded once
        const u128 mm = static_cast<u128>(m) * m;
        const u128 num = mm * (L * L - std::min<u128>(mm, L * L));
        c.beta[m] = div(from_u128(num), 4.0 * (4.0 * m * m - 1));
        h = mul(h, c.beta[m]);
        c.inv_h[m] = reciprocal(h);
        if (m < poly_max_order) {
            // p_{m+1} = x p_m - beta_m p_{m-1}
            for (int r = 0; r <= m + 1; ++r) {
                dd v = r > 0 ? c.g[m][r - 1] : dd{0, 0};
                if (r <= m - 1)
                    v = add(v, mul(c.beta[m], {-c.g[m - 1][r].hi, -c.g[m - 1][r].lo}));
                c.g[m + 1][r] = v;
            }
        }
    }
    for (int m = 0; m <= poly_max_order; ++m) {
        for (int r = 0; r <= poly_max_order; ++r)
            c.g_abs[m][r] = up(c.g[m][r]);
        c.inv_h_up[m] = up(c.inv_h[m]);
    }
    // Runs of max(n, 16) boxes (n / 2 for K >= 4): a run's samples lie
    // within about n of its middle, where the moments are taken, so moving
    // them to a box's centre loses at most about 3^K of their size (2^K).
    c.run = std::max<uint32_t>(K >= 4 ? n / 2 : n, 16);
    // Each window sum carries at most about 2^-104 of its magnitude per
    // sample that entered or left it (n + 1 + 2 run), the moves and
    // projections a few 2^-104 of theirs; the bound of a box is that eps
    // times the sums of magnitudes that box_sums() forms.
    const double eps = std::ldexp(static_cast<double>(n) + 2.0 * c.run + 64, -103) + 0x1p-97;
    constexpr double tolerance = 0x1p-52;
    c.allowed = tolerance / eps;
    c.inv_eps = 1 / eps;
    c.inv_n = 1.0 / static_cast<double>(n);
    return c;
}

} // namespace fast
