// The window sums of the generic evaluation of --fast for detrending order
// K: per profile the moments W_r = sum u^r Z (r = 0..K) of the deviations Z
// from the run's reference, about the run's middle sample (u = k - middle),
// the sums of Z^2 and Zx Zy, all in double-double; beside them, in plain
// doubles, the sums of |u|^r |Z| and Z^2 over every sample that entered or
// left the window since the run began, which bound what the slides carry.
// A box's residual sums follow from moving the moments to the box's centre
// c (x = u - c) and projecting them on the box's orthogonal polynomials
// (poly_setup.h). Templates on the lane type T (double or vd); the powers
// of u and c are the same in every lane.
#pragma once

#include "analysis/fast/dd.h"
#include "analysis/fast/poly_setup.h"
#include "analysis/fast/window.h"

namespace fast
{

template <int K, class T> struct poly_window {
    ddt<T> wx[K + 1], wy[K + 1];
    ddt<T> qx, qy, qu;
    T mx[K + 1], my[K + 1];
    T mqx, mqy;
};

// u^r for r = 0..K, as double-doubles (exact while below 2^106) and their
// magnitudes.
template <int K, class T> struct powers {
    ddt<T> p[K + 1];
    T a[K + 1];
};

template <int K, class T> inline powers<K, T> powers_of(T u)
{
    powers<K, T> w;
    w.p[0] = {T{} + 1.0, T{}};
    w.a[0] = T{} + 1.0;
    const T au = magnitude(u);
    for (int r = 1; r <= K; ++r) {
        const ddt<T> t = two_prod(w.p[r - 1].hi, u);
        w.p[r] = quick_two_sum(t.hi, t.lo + w.p[r - 1].lo * u);
        w.a[r] = w.a[r - 1] * au;
    }
    return w;
}

// u^r Z, not normalized.
template <class T> inline ddt<T> scaled(const ddt<T> &p, const ddt<T> &z)
{
    ddt<T> t = two_prod(p.hi, z.hi);
    t.lo = t.lo + (p.hi * z.lo + p.lo * z.hi);
    return t;
}

// Adds (`in`) or removes sample z at u, whose powers are pw.
template <int K, class T>
[[gnu::always_inline]] inline void poly_slide(poly_window<K, T> &w, const sample<T> &z,
                                              const powers<K, T> &pw, bool in)
{
    ddt<T> x2 = two_prod(z.zx.hi, z.zx.hi), y2 = two_prod(z.zy.hi, z.zy.hi);
    ddt<T> u = two_prod(z.zx.hi, z.zy.hi);
    x2.lo = x2.lo + 2 * z.zx.hi * z.zx.lo;
    y2.lo = y2.lo + 2 * z.zy.hi * z.zy.lo;
    u.lo = u.lo + (z.zx.hi * z.zy.lo + z.zx.lo * z.zy.hi);
    const T ax = magnitude(z.zx.hi), ay = magnitude(z.zy.hi);
    if (in) {
        accumulate(w.qx, x2.hi, x2.lo);
        accumulate(w.qy, y2.hi, y2.lo);
        accumulate(w.qu, u.hi, u.lo);
        accumulate(w.wx[0], z.zx.hi, z.zx.lo);
        accumulate(w.wy[0], z.zy.hi, z.zy.lo);
        for (int r = 1; r <= K; ++r) {
            const ddt<T> tx = scaled(pw.p[r], z.zx), ty = scaled(pw.p[r], z.zy);
            accumulate(w.wx[r], tx.hi, tx.lo);
            accumulate(w.wy[r], ty.hi, ty.lo);
        }
    } else {
        take_away(w.qx, x2.hi, x2.lo);
        take_away(w.qy, y2.hi, y2.lo);
        take_away(w.qu, u.hi, u.lo);
        take_away(w.wx[0], z.zx.hi, z.zx.lo);
        take_away(w.wy[0], z.zy.hi, z.zy.lo);
        for (int r = 1; r <= K; ++r) {
            const ddt<T> tx = scaled(pw.p[r], z.zx), ty = scaled(pw.p[r], z.zy);
            take_away(w.wx[r], tx.hi, tx.lo);
            take_away(w.wy[r], ty.hi, ty.lo);
        }
    }
    for (int r = 0; r <= K; ++r) {
        w.mx[r] = w.mx[r] + pw.a[r] * ax;
        w.my[r] = w.my[r] + pw.a[r] * ay;
    }
    w.mqx = w.mqx + ax * ax;
    w.mqy = w.mqy + ay * ay;
}

// What a box's centre c (relative to its run's middle) gives:
// B[m][r] = binom(m, r) (-c)^(m-r), with magnitudes.
template <int K, class T> struct centre_move {
    ddt<T> b[K + 1][K + 1];
    T a[K + 1][K + 1];
};

template <int K, class T> inline centre_move<K, T> move_to(T c)
{
    centre_move<K, T> mv;
    ddt<T> pw[K + 1];
    T apw[K + 1];
    pw[0] = {T{} + 1.0, T{}};
    apw[0] = T{} + 1.0;
    const T ac = magnitude(c);
    for (int j = 1; j <= K; ++j) {
        const ddt<T> t = two_prod(pw[j - 1].hi, -c);
        pw[j] = quick_two_sum(t.hi, t.lo - pw[j - 1].lo * c);
        apw[j] = apw[j - 1] * ac;
    }
    for (int m = 0; m <= K; ++m) {
        double binom = 1; // binom(m, r), r from m down
        for (int r = m; r >= 0; --r) {
            const ddt<T> t = two_prod(pw[m - r].hi, T{} + binom); // binom <= 10: exact
            mv.b[m][r] = quick_two_sum(t.hi, t.lo + pw[m - r].lo * binom);
            mv.a[m][r] = apw[m - r] * binom;
            binom = binom * r / (m - r + 1);
        }
    }
    return mv;
}

inline double sqrt_of(double v)
{
    return std::sqrt(v);
}

inline vd sqrt_of(vd v)
{
    for (int l = 0; l < lanes; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
}

template <class T> inline ddt<T> wide(const dd &v)
{
    return {T{} + v.hi, T{} + v.lo};
}

// The projections alpha_m of one profile's moments at the box centre, and
// their magnitudes.
template <int K, class T>
[[gnu::always_inline]] inline void project(const poly_constants &pc, const centre_move<K, T> &mv,
                                           const ddt<T> (&ws)[K + 1], const T (&mag)[K + 1],
                                           ddt<T> (&alpha)[K + 1], T (&ma)[K + 1])
{
    ddt<T> w[K + 1], cm[K + 1];
    T mc[K + 1];
    for (int r = 0; r <= K; ++r)
        w[r] = two_sum(ws[r].hi, ws[r].lo);
    for (int m = 0; m <= K; ++m) {
        ddt<T> acc = w[m];
        T am = mag[m];
        for (int r = 0; r < m; ++r) {
            const ddt<T> t = mul_u(mv.b[m][r], w[r]);
            accumulate(acc, t.hi, t.lo);
            am = am + mv.a[m][r] * mag[r];
        }
        cm[m] = two_sum(acc.hi, acc.lo);
        mc[m] = am;
    }
    for (int m = 0; m <= K; ++m) {
        ddt<T> acc = cm[m];
        T am = mc[m];
        for (int r = m - 2; r >= 0; r -= 2) {
            const ddt<T> t = mul_u(wide<T>(pc.g[m][r]), cm[r]);
            accumulate(acc, t.hi, t.lo);
            am = am + pc.g_abs[m][r] * mc[r];
        }
        alpha[m] = two_sum(acc.hi, acc.lo);
        ma[m] = am;
    }
}

// The three quotients of the box whose centre is c from the run's middle,
// and whether their error bound holds (as box_sums() of window.h decides
// it, against the box or the chunk's earlier boxes).
// A run's reference polynomial (poly_reference.h) at t, in double-double:
// a[m] the lanes' coefficients. Its error is within about 2^-101 of
// sum |a[m]| for |t| <= 1.
template <int K, class T> inline ddt<T> reference_at(const T (&a)[K + 1], T t)
{
    ddt<T> acc{a[K], T{}};
    for (int m = K - 1; m >= 0; --m) {
        const ddt<T> p = two_prod(acc.hi, t);
        ddt<T> v = two_sum(p.hi, a[m]);
        v.lo = v.lo + (p.lo + acc.lo * t);
        acc = quick_two_sum(v.hi, v.lo);
    }
    return acc;
}

// z - r to 106 bits.
template <class T> inline ddt<T> less(const ddt<T> &z, const ddt<T> &r)
{
    ddt<T> d = two_diff(z.hi, r.hi);
    d.lo = d.lo + (z.lo - r.lo);
    return two_sum(d.hi, d.lo);
}

// What a run's reference polynomials may have moved a box's residuals by:
// the deviations' errors e have sum e^2 <= ea + eq m2 over the box (m2 the
// magnitude sum of Z^2), so the residual sum moves by at most
// 2 E sqrt(m2) + E^2, E^2 that bound. 0 for runs without one.
template <class T> struct reference_error {
    T ea, eq;
};

template <int K, class T>
[[gnu::always_inline]] inline box_figures<T>
poly_box_sums(const poly_constants &pc, const poly_window<K, T> &w, T c,
              const chunk_prior<T> &prior, const reference_error<T> &fx,
              const reference_error<T> &fy)
{
    const centre_move<K, T> mv = move_to<K, T>(c);
    ddt<T> ax[K + 1], ay[K + 1];
    T mx[K + 1], my[K + 1];
    project<K, T>(pc, mv, w.wx, w.mx, ax, mx);
    project<K, T>(pc, mv, w.wy, w.my, ay, my);
    ddt<T> px{}, py{}, pu{};
    T ex{}, ey{};
    for (int m = 0; m <= K; ++m) {
        const ddt<T> ih = wide<T>(pc.inv_h[m]);
        const ddt<T> sx = mul_u(sqr_u(ax[m]), ih), sy = mul_u(sqr_u(ay[m]), ih);
        const ddt<T> su = mul_u(mul_u(ax[m], ay[m]), ih);
        accumulate(px, sx.hi, sx.lo);
        accumulate(py, sy.hi, sy.lo);
        accumulate(pu, su.hi, su.lo);
        ex = ex + (mx[m] * mx[m]) * pc.inv_h_up[m];
        ey = ey + (my[m] * my[m]) * pc.inv_h_up[m];
    }
    // Q - sum alpha^2 / h, renormalized, rounded once
    const ddt<T> rx = sub_u(w.qx, px), ry = sub_u(w.qy, py), ru = sub_u(w.qu, pu);
    const T vx = rx.hi + rx.lo, vy = ry.hi + ry.lo, vu = ru.hi + ru.lo;
    // The bound: eps (m2 + 3 sum ma^2 / h) with the error of every window
    // sum within eps of its magnitude sum (|W_r| <= m_r, Q <= m2), and of
    // the moves and projections within eps of theirs. The cross sum's bound
    // is at most the geometric mean of the two (Cauchy-Schwarz).
    ex = w.mqx + 3 * ex;
    ey = w.mqy + 3 * ey;
    if constexpr (K >= 2) {
        const T e2x = fx.ea + fx.eq * w.mqx, e2y = fy.ea + fy.eq * w.mqy;
        const T inv_eps = T{} + pc.inv_eps;
        ex = ex + inv_eps * (2 * sqrt_of(e2x * w.mqx) + e2x);
        ey = ey + inv_eps * (2 * sqrt_of(e2y * w.mqy) + e2y);
    }
    box_figures<T> r;
    const T inv = T{} + pc.inv_n;
    r.qxx = vx * inv;
    r.qyy = vy * inv;
    r.qxy = vu * inv;
    const T allowed = T{} + pc.allowed;
    const T px_ = (ex * inv) * prior.place, py_ = (ey * inv) * prior.place;
    r.ok = ((ex <= allowed * magnitude(vx)) | (px_ <= (0.5 * allowed) * prior.xx)) &
           ((ey <= allowed * magnitude(vy)) | (py_ <= (0.5 * allowed) * prior.yy));
    return r;
}

} // namespace fast
