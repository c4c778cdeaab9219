// What the generic evaluation of --fast (poly_group.h) shares for one scale
// n under detrending order K (0 to 5): the polynomials orthogonal over a
// box's samples, in the index x = j - n/2 centred on the box, the length
// of the runs that one reference line serves, and the constants of the
// error bound.
//
// The monic polynomials orthogonal over L = n + 1 unit-spaced points
// centred at 0 follow p_0 = 1, p_1 = x, p_{m+1} = x p_m - beta_m p_{m-1}
// with beta_m = m^2 (L^2 - m^2) / (4 (4 m^2 - 1)), and their squared norms
// are h_0 = L, h_m = beta_m h_{m-1}. A box's residual sum is then
// sum Z^2 - sum_m alpha_m^2 / h_m, alpha_m = sum p_m(x) Z. p_m has the
// parity of m: its coefficients of x^r vanish for r - m odd.
#pragma once

#include <cstdint>

#include "analysis/fast/dd.h"

namespace fast
{

// The highest order the generic evaluation takes.
constexpr int poly_max_order = 5;

struct poly_constants {
    int K = 1;
    dd g[poly_max_order + 1][poly_max_order + 1];         // p_m = sum_r g[m][r] x^r
    double g_abs[poly_max_order + 1][poly_max_order + 1]; // |g|, rounded up
    dd beta[poly_max_order + 1];                          // beta_m, m >= 1
    dd inv_h[poly_max_order + 1];                         // 1 / h_m
    double inv_h_up[poly_max_order + 1];                  // 1 / h_m, rounded up
    uint32_t run;                                         // boxes that one reference serves at most
    double allowed; // tolerance / eps: a box passes when its bound is
                    // within `allowed` times its value
    double inv_eps; // 1 / eps
    double inv_n;   // 1 / n rounded
};

// The constants of scale n (n > K) under order K.
poly_constants make_poly_constants(uint32_t n, int K);

// a / b in double-double, b a double.
dd div(dd a, double b);

// 1 / a in double-double.
dd reciprocal(dd a);

} // namespace fast
