// One box of the generic evaluation, directly from its samples.
#include "analysis/fast/poly_direct.h"

#include "analysis/fast/window.h"

namespace fast
{
namespace
{

dd mul(dd a, dd b)
{
    const dd p = mul_u(a, b);
    return quick_two_sum(p.hi, p.lo);
}

dd mul(dd a, double b)
{
    const dd p = mul_u(a, b);
    return quick_two_sum(p.hi, p.lo);
}

dd sub(dd a, dd b)
{
    return add(a, {-b.hi, -b.lo});
}

// The values p_0(x) .. p_K(x) of the box's orthogonal polynomials.
void basis_at(const poly_constants &pc, double x, dd (&p)[poly_max_order + 1])
{
    p[0] = {1, 0};
    if (pc.K >= 1)
        p[1] = {x, 0};
    for (int m = 1; m < pc.K; ++m)
        p[m + 1] = sub(mul(p[m], x), mul(pc.beta[m], p[m - 1]));
}

// The box's reference lines: its chord, or for order 0 its first sample.
struct box_frame {
    double cx, cy, slx, sly;
};

sample<double> at(const scale_setup &s, const box_frame &f, uint32_t b, uint32_t j)
{
    const double t = j;
    return {deviation(s.X[b + j] * s.sx, f.cx, f.slx, t),
            deviation(s.Y[b + j] * s.sy, f.cy, f.sly, t)};
}

// Whether sum of v[0..count) is exactly 0: the terms grown into an
// expansion of non-overlapping doubles (Shewchuk), which sums to 0 exactly
// when every part of it is 0.
bool sums_to_zero(const double *v, int count)
{
    double e[2 * (poly_max_order + 2)];
    int parts = 0;
    for (int k = 0; k < count; ++k) {
        double carry = v[k];
        int kept = 0;
        for (int i = 0; i < parts; ++i) {
            const dd t = two_sum(carry, e[i]);
            carry = t.hi;
            if (t.lo != 0)
                e[kept++] = t.lo;
        }
        if (carry != 0)
            e[kept++] = carry;
        parts = kept;
    }
    return parts == 0;
}

// Whether the samples P[b..b+n] (scaled by `scale`, a power of two) lie
// exactly on a polynomial of degree K: every (K+1)-th difference of them
// is 0, each summed exactly (the products of samples and binomial
// coefficients, at most 20, as exact pairs).
bool on_polynomial(const double *P, double scale, uint32_t b, uint32_t n, int K)
{
    double binom[poly_max_order + 2];
    binom[0] = 1;
    for (int i = 1; i <= K + 1; ++i)
        binom[i] = binom[i - 1] * (K + 2 - i) / i;
    double terms[2 * (poly_max_order + 2)];
    for (uint32_t j = 0; j + K + 1 <= n; ++j) {
        for (int i = 0; i <= K + 1; ++i) {
            const double c = (K + 1 - i) % 2 ? -binom[i] : binom[i];
            const dd t = two_prod(c, P[b + j + i] * scale);
            terms[2 * i] = t.hi;
            terms[2 * i + 1] = t.lo;
        }
        if (!sums_to_zero(terms, 2 * (K + 2)))
            return false;
    }
    return true;
}

} // namespace

direct_quotients direct_box(const scale_setup &s, uint32_t b)
{
    const poly_constants &pc = s.poly;
    const int K = pc.K;
    box_frame f{s.X[b] * s.sx, s.Y[b] * s.sy, 0, 0};
    if (K >= 1) {
        f.slx = (s.X[b + s.n] * s.sx - f.cx) / s.n;
        f.sly = (s.Y[b + s.n] * s.sy - f.cy) / s.n;
    }
    const double half = 0.5 * s.n;
    dd ax[poly_max_order + 1], ay[poly_max_order + 1], p[poly_max_order + 1];
    for (int m = 0; m <= K; ++m)
        ax[m] = ay[m] = {0, 0};
    for (uint32_t j = 0; j <= s.n; ++j) {
        const sample<double> z = at(s, f, b, j);
        basis_at(pc, j - half, p);
        for (int m = 0; m <= K; ++m) {
            ax[m] = add(ax[m], mul(p[m], z.zx));
            ay[m] = add(ay[m], mul(p[m], z.zy));
        }
    }
    for (int m = 0; m <= K; ++m) {
        ax[m] = mul(ax[m], pc.inv_h[m]);
        ay[m] = mul(ay[m], pc.inv_h[m]);
    }
    dd sxx{0, 0}, syy{0, 0}, sxy{0, 0};
    for (uint32_t j = 0; j <= s.n; ++j) {
        const sample<double> z = at(s, f, b, j);
        basis_at(pc, j - half, p);
        dd rx = z.zx, ry = z.zy;
        for (int m = 0; m <= K; ++m) {
            rx = sub(rx, mul(ax[m], p[m]));
            ry = sub(ry, mul(ay[m], p[m]));
        }
        sxx = add(sxx, mul(rx, rx));
        syy = add(syy, mul(ry, ry));
        sxy = add(sxy, mul(rx, ry));
    }
    direct_quotients d{(sxx.hi + sxx.lo) * pc.inv_n, (syy.hi + syy.lo) * pc.inv_n,
                       (sxy.hi + sxy.lo) * pc.inv_n};
    // A profile that is a polynomial of degree K over the box has no
    // residuals: exactly 0, where the arithmetic above leaves its roundings.
    if (d.qxx != 0 && on_polynomial(s.X, s.sx, b, s.n, K))
        d.qxx = d.qxy = 0;
    if (d.qyy != 0 && on_polynomial(s.Y, s.sy, b, s.n, K))
        d.qyy = d.qxy = 0;
    return d;
}

} // namespace fast
