// The window sums of one box of the --fast evaluation, their slide from one
// box to the next, and the box's residual sums with their error bound.
// Templates on the lane type T (double or vd), so that the plain chunk and
// the lanes run the same operations.
#pragma once

#include "analysis/fast/dd.h"
#include "analysis/fast/setup.h"

namespace fast
{

// A sample's distances from the reference lines of its run: Z = P[k] s -
// (c + slope t), t = k - first, to 106 bits, for both profiles.
template <class T> struct sample {
    ddt<T> zx, zy;
};

// A run: consecutive boxes of a chunk that share one reference line per
// profile, the chord through the run's first and last samples.
template <class T> struct run_frame {
    T cx, cy;   // the lines' values at the first sample
    T slx, sly; // their slopes
};

// p - (c + slope t) to 106 bits: the difference and the product exactly,
// then their difference, renormalized.
template <class T> inline ddt<T> deviation(T p, T c, T slope, T t)
{
    const ddt<T> d = two_diff(p, c);     // exact
    const ddt<T> r = two_prod(slope, t); // exact
    ddt<T> z = two_diff(d.hi, r.hi);
    z.lo = z.lo + (d.lo - r.lo);
    // z.lo may exceed z.hi here (when d.hi and r.hi cancel): a full TwoSum
    return two_sum(z.hi, z.lo);
}

// Window sums of the current box: S0 = sum Z, Q = sum t Z, S2 = sum Z^2,
// for both profiles, and U = sum Zx Zy. Beside them, in plain doubles, the
// sums of |Z|, t |Z| and Z^2 over every sample that entered or left the
// window since the run began: the errors of the slides are bounded by
// about 2^-104 times these (U's by their geometric mean).
template <class T> struct window {
    ddt<T> x0, xq, x2, y0, yq, y2, u;
    T m0x, mqx, m2x, m0y, mqy, m2y;
};

// Terms accumulate unnormalized: hi is the running sum of the terms' hi
// parts and lo gathers each addition's exact rounding error (TwoSum) and
// the terms' lo parts. So one addition per term is on the critical path;
// box_sums() normalizes the pairs before it uses them.
template <class T> inline void accumulate(ddt<T> &w, T hi, T lo)
{
    const ddt<T> s = two_sum(w.hi, hi);
    w.hi = s.hi;
    w.lo = w.lo + (s.lo + lo);
}

template <class T> inline void take_away(ddt<T> &w, T hi, T lo)
{
    const ddt<T> s = two_diff(w.hi, hi);
    w.hi = s.hi;
    w.lo = w.lo + (s.lo - lo);
}

// Adds (`in`) or removes sample z at run index t.
template <class T>
[[gnu::always_inline]] inline void slide(window<T> &w, const sample<T> &z, T t, bool in)
{
    // the products, exact up to the dropped lo*lo terms, not normalized
    ddt<T> xq = two_prod(z.zx.hi, t), x2 = two_prod(z.zx.hi, z.zx.hi);
    ddt<T> yq = two_prod(z.zy.hi, t), y2 = two_prod(z.zy.hi, z.zy.hi);
    ddt<T> u = two_prod(z.zx.hi, z.zy.hi);
    xq.lo = xq.lo + z.zx.lo * t;
    x2.lo = x2.lo + 2 * z.zx.hi * z.zx.lo;
    yq.lo = yq.lo + z.zy.lo * t;
    y2.lo = y2.lo + 2 * z.zy.hi * z.zy.lo;
    u.lo = u.lo + (z.zx.hi * z.zy.lo + z.zx.lo * z.zy.hi);
    auto apply = [&](auto op) {
        op(w.x0, z.zx.hi, z.zx.lo);
        op(w.xq, xq.hi, xq.lo);
        op(w.x2, x2.hi, x2.lo);
        op(w.y0, z.zy.hi, z.zy.lo);
        op(w.yq, yq.hi, yq.lo);
        op(w.y2, y2.hi, y2.lo);
        op(w.u, u.hi, u.lo);
    };
    if (in)
        apply(accumulate<T>);
    else
        apply(take_away<T>);
    const T ax = magnitude(z.zx.hi), ay = magnitude(z.zy.hi);
    w.m0x = w.m0x + ax;
    w.mqx = w.mqx + t * ax;
    w.m2x = w.m2x + ax * ax;
    w.m0y = w.m0y + ay;
    w.mqy = w.mqy + t * ay;
    w.m2y = w.m2y + ay * ay;
}

// Error of the double-double steps relative to their operands, generously.
constexpr double eps_dd = 0x1p-100;
// Largest accepted relative error bound of a box's numerators.
constexpr double tolerance = 0x1p-54;

// What the boxes before the current one in its chunk have given: the sums
// of |qxx| and |qyy| over them, and the box's place in the chunk, 1 for
// its first box. A box whose error bound, divided like its quotient,
// stays within tolerance / 2 of prior / place needs no restart even when
// its own numerator is tiny or zero: summed over boxes 1..j of a chunk,
// such errors stay within about tolerance (1 + ln j) of the exact total of
// those boxes, so of every prefix total that contains them.
template <class T> struct chunk_prior {
    T xx, yy;
    T place;
};

// The three quotients of a box and whether their error bound holds.
template <class T> struct box_figures {
    T qxx, qyy, qxy;
    decltype(T{} <= T{}) ok;
};

// The residual sums of the box whose first sample has the run index t0,
// each divided by n (and by L D), and whether the error bound of the
// numerators stays within the tolerance. When it does not, the sums have
// cancelled too far for the run's reference line or for what the slides
// have carried.
template <class T>
[[gnu::always_inline]] inline box_figures<T> box_sums(const scale_setup &s, const window<T> &ws,
                                                      T t0, const chunk_prior<T> &prior)
{
    // S0 as normalized pairs: they are squared and multiplied by pairs. The
    // other sums are only multiplied by doubles, which takes them as they
    // are (their lo parts stay within the error the bound below allows).
    window<T> w = ws;
    w.x0 = two_sum(ws.x0.hi, ws.x0.lo);
    w.y0 = two_sum(ws.y0.hi, ws.y0.lo);
    const T L = T{} + s.L;
    const T half_n = T{} + 0.5 * s.n;
    const ddt<T> D = {T{} + s.D.hi, T{} + s.D.lo};
    // L S_jP - S_j S_P = L Q - L (t0 + n/2) S_P, with the index j = t - t0;
    // t0 + n/2 is exact (a multiple of 1/2 below 2^32), so is c.
    const ddt<T> c = two_prod(t0 + half_n, L);
    const ddt<T> bx = sub_u(mul_u(w.xq, L), mul_u(c, w.x0));
    const ddt<T> by = sub_u(mul_u(w.yq, L), mul_u(c, w.y0));
    const ddt<T> ax = sub_u(mul_u(w.x2, L), sqr_u(w.x0));
    const ddt<T> ay = sub_u(mul_u(w.y2, L), sqr_u(w.y0));
    const ddt<T> axy = sub_u(mul_u(w.u, L), mul_u(w.x0, w.y0));
    // the numerators, renormalized: their hi parts are the rounded values
    const ddt<T> nx0 = sub_u(mul_u(D, ax), sqr_u(bx));
    const ddt<T> ny0 = sub_u(mul_u(D, ay), sqr_u(by));
    const ddt<T> nxy0 = sub_u(mul_u(D, axy), mul_u(bx, by));
    // the numerators rounded once: hi + lo in one addition
    const T nx = nx0.hi + nx0.lo;
    const T ny = ny0.hi + ny0.lo;
    const T nxy = nxy0.hi + nxy0.lo;

    // Error bounds. Every window sum is bounded by its magnitude sum
    // (|S0| <= m0, |Q| <= mq, S2 <= m2, S0^2 <= L m2) and carries at most
    // about eps_dd times it, so with Bm = L mq + |c| m0
    //   err(L S2 - S0^2)     <= 4 eps L m2,      |L S2 - S0^2| <= 2 L m2,
    //   err(L Q - c S0)      <= 2 eps Bm,        |L Q - c S0|  <= Bm,
    //   err(D A - B^2)       <= eps (7 D L m2 + 5 Bm^2).
    // The cross numerator's bound is at most the geometric mean of these
    // two (Cauchy-Schwarz, term by term), so bounding both bounds it too.
    // The test err <= tolerance |numerator| is made as
    // 7 D L m2 + 5 Bm^2 <= (tolerance / eps_dd) |numerator|, the same
    // comparison since the ratio is a power of two.
    const T C = magnitude(c.hi);
    const T bmx = L * w.mqx + C * w.m0x, bmy = L * w.mqy + C * w.m0y;
    const T DL7 = T{} + s.DL7;
    const T ex = DL7 * w.m2x + 5 * bmx * bmx;
    const T ey = DL7 * w.m2y + 5 * bmy * bmy;
    constexpr double allowed = tolerance / eps_dd;
    box_figures<T> r;
    const T inv = T{} + s.inv_den;
    r.qxx = nx * inv;
    r.qyy = ny * inv;
    r.qxy = nxy * inv;
    // against the chunk's earlier boxes: (ex inv) place <= tolerance / 2
    // prior, the same comparison scaled by the power of two eps_dd
    const T px = (ex * inv) * prior.place, py = (ey * inv) * prior.place;
    r.ok = ((ex <= allowed * magnitude(nx)) | (px <= (0.5 * allowed) * prior.xx)) &
           ((ey <= allowed * magnitude(ny)) | (py <= (0.5 * allowed) * prior.yy));
    return r;
}

} // namespace fast
