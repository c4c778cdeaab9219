// The fast evaluation of a scale.
//
// Method. The boxes of a scale overlap: box b+1 shares n of its n+1 samples
// with box b, so the sums that a box's fit and residuals need can be slid
// from one box to the next in O(1). For box b with L = n+1 samples P[k],
// k = b..b+n, j = k - b, S_j = sum j, S_jj = sum j^2, D = L S_jj - S_j^2 =
// L^2 (L^2 - 1) / 12, the residual sum of the least-squares line is exactly
//
//     sxx = [D (L S_PP - S_P^2) - (L S_jP - S_j S_P)^2] / (L D)
//
// and the cross sum of two profiles likewise, with (L S_PQ - S_P S_Q) and
// the product of the two slope terms. These differences cancel: the sums
// are of the size of the profile, the result of the size of the residuals.
// Two measures keep that cancellation harmless:
//
//  1. Local reference lines. The residuals do not change when a straight
//     line in k is subtracted from the profile. The boxes are taken in
//     chunks of consecutive boxes, and within a chunk every sample is
//     replaced by its distance Z from the chord through the chunk's first
//     and last samples. Z is formed error-free (TwoSum of the sample and
//     the reference, TwoProduct of the chord's slope and the index), so Z
//     is the profile's own deviation, carried to 106 bits.
//  2. Double-double arithmetic (pairs hi + lo, error-free transformations)
//     for the window sums, their slides and the numerators above. Each
//     operation has an error of about 2^-104 of its operands' size.
//  3. A bound per box. Beside the window sums, plain sums of |Z|, t |Z| and
//     Z^2 over every sample that entered or left the window since the run
//     began bound the error that the slides have carried; from them each
//     box gets a bound on the error of its numerators. Where the bound
//     exceeds 2^-54 of the numerator (smooth profiles whose residuals are a
//     tiny part of their variation, or a box of small values after large
//     ones), a new run starts at that box with its own chord and windows
//     summed afresh; a box that fails even then gets a run of its own, the
//     chord through its own ends.
//
// Every box's sums are then rounded to doubles (relative error below
// 2^-53 beyond the bound), the totals over the boxes are compensated sums,
// and the figures come from the totals with a handful of correctly rounded
// operations. So F_DFA is within about 1e-15 of its exact value, F2_DCCA
// within about 1e-15 of F_DFA1 F_DFA2 (|sxy| <= sqrt(sxx syy) box by box),
// the running coefficients and rho within about 1e-15, and the spread,
// a root-mean-square of the coefficients' deviations, likewise: two orders
// of magnitude inside the promised 1e-13.
//
// Both profiles are scaled by powers of two (exactly) so that their
// largest magnitude lies in [1/2, 1): nothing overflows or underflows in
// between, at any finite magnitude. Profiles with a value that is not
// finite go to the box-by-box evaluation instead, whose NaN and infinities
// then decide what the result files show.
//
// Speed. A scale has a multiple of four chunks of equal size, and four
// chunks go side by side in the four lanes of a SIMD vector; each lane
// does exactly what chunk_quotients() does for its chunk, the readable
// definition, and gives its bits. A lane whose box fails its bound is
// handed to the same scalar restart() and put back. A sample leaves the
// window with the deviation it entered with (kept in a ring for n < 1023).
//
// The chunks depend on n and N only; each is evaluated on its own, and the
// sums across chunks are added in chunk order, so the bits do not depend on
// the number of threads.
#include "analysis/fast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "analysis/scale.h"
#include "analysis/tasks.h"

// The four-lane vectors below never cross a function boundary of the
// library's interface; GCC's note that their passing differs between
// builds with and without AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

// ---- double-double arithmetic -------------------------------------------
//
// Written once for a lane type T: double, or vd, four doubles side by side
// (GCC's vector extension; SIMD lanes). Every operation is an IEEE
// operation on each lane, or an exact fused multiply-add, so a lane gives
// the same bits as the same operation on a double.

typedef double vd __attribute__((vector_size(32)));
typedef int64_t vi __attribute__((vector_size(32)));
constexpr int lanes = 4;

template <class T> struct ddt {
    T hi, lo;
};
typedef ddt<double> dd;

#ifdef __FMA__
// a b + c with one rounding, on the CPU's fused multiply-add.
inline double fused(double a, double b, double c)
{
    return std::fma(a, b, c);
}

inline vd fused(vd a, vd b, vd c)
{
    return reinterpret_cast<vd>(_mm256_fmadd_pd(
        reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
#endif

inline double magnitude(double v)
{
    return std::fabs(v);
}

inline vd magnitude(vd v)
{
    const vi sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    return reinterpret_cast<vd>(reinterpret_cast<vi>(v) & ~sign);
}

inline vd sqrt_lanes(vd v)
{
#if defined(__AVX__)
    return reinterpret_cast<vd>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
    for (int l = 0; l < lanes; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
#endif
}

// a + b = s + e exactly (Knuth).
template <class T> inline ddt<T> two_sum(T a, T b)
{
    const T s = a + b;
    const T bb = s - a;
    const T e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a - b = s + e exactly.
template <class T> inline ddt<T> two_diff(T a, T b)
{
    const T s = a - b;
    const T bb = s - a;
    const T e = (a - (s - bb)) - (b + bb);
    return {s, e};
}

// a + b = s + e exactly, when |a| >= |b| or a = 0 (Dekker).
template <class T> inline ddt<T> quick_two_sum(T a, T b)
{
    const T s = a + b;
    return {s, b - (s - a)};
}

// a b = p + e exactly: with the fused multiply-add where the CPU has one
// (one rounding by definition), by Dekker's splitting otherwise (exact
// while |a|, |b| < 2^996, far beyond the scaled values here). Both give
// the same pair.
template <class T> inline ddt<T> two_prod(T a, T b)
{
    const T p = a * b;
#ifdef __FMA__
    return {p, fused(a, b, -p)};
#else
    const T split = T{} + 134217729.0; // 2^27 + 1
    const T ta = split * a, tb = split * b;
    const T ah = ta - (ta - a), al = a - ah;
    const T bh = tb - (tb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
#endif
}

// a + b, with an absolute error of about 2^-105 (|a| + |b|).
template <class T> inline ddt<T> add(ddt<T> a, ddt<T> b)
{
    ddt<T> s = two_sum(a.hi, b.hi);
    s.lo = s.lo + (a.lo + b.lo);
    return quick_two_sum(s.hi, s.lo);
}

// Differences and products without a final renormalization: the pair's value
// is hi + lo, but lo may exceed the last place of hi (after a cancellation
// even hi itself). Products drop the lo*lo terms, which stay within about
// 2^-104 of the operands' size either way. For chains of steps whose result
// is renormalized once at the end.
template <class T> inline ddt<T> add_u(ddt<T> a, ddt<T> b)
{
    const ddt<T> s = two_sum(a.hi, b.hi);
    return {s.hi, s.lo + (a.lo + b.lo)};
}

template <class T> inline ddt<T> sub_u(ddt<T> a, ddt<T> b)
{
    const ddt<T> s = two_diff(a.hi, b.hi);
    return {s.hi, s.lo + (a.lo - b.lo)};
}

template <class T> inline ddt<T> mul_u(ddt<T> a, ddt<T> b)
{
    const ddt<T> p = two_prod(a.hi, b.hi);
    return {p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi)};
}

template <class T> inline ddt<T> mul_u(ddt<T> a, T b)
{
    const ddt<T> p = two_prod(a.hi, b);
    return {p.hi, p.lo + a.lo * b};
}

template <class T> inline ddt<T> sqr_u(ddt<T> a)
{
    const ddt<T> p = two_prod(a.hi, a.hi);
    return {p.hi, p.lo + 2 * a.hi * a.lo};
}

// GCC's 128-bit integers, for D = L^2 (L^2 - 1) / 12 exactly.
__extension__ typedef unsigned __int128 u128;

// A double-double from an unsigned 128-bit integer (exact below 2^106).
inline dd from_u128(u128 v)
{
    const double hi = static_cast<double>(v);
    const u128 h = static_cast<u128>(hi);
    const double lo = h > v ? -static_cast<double>(h - v) : static_cast<double>(v - h);
    return quick_two_sum(hi, lo);
}

// ---- one scale ----------------------------------------------------------

// What every chunk of a scale shares.
struct scale_setup {
    const double *X, *Y;
    double sx, sy; // powers of two that bring each profile into [1/2, 1)
    uint32_t n, M;
    double L;       // n + 1
    dd D;           // L^2 (L^2 - 1) / 12
    double den;     // L D n rounded: a box's sums are numerators over it
    double inv_den; // 1 / den rounded
    double DL7;     // 7 D L rounded, of the error bound
    uint32_t chunk; // boxes per chunk
};

// Boxes per chunk: enough that the chunk's first window (n+1 samples,
// summed directly) costs little against the slides (twice n+1 boxes), but
// no more than a quarter of the scale's M boxes, so that the four lanes of
// a group have a chunk each; and at least 2048. That target is then evened
// out so that the scale has a multiple of four chunks of equal size (the
// last one shorter): every group fills its four lanes. Depends on n and M
// only.
uint32_t chunk_boxes(uint32_t n, uint32_t M)
{
    const uint64_t target =
        std::max<uint64_t>(2048, std::min<uint64_t>(2 * (uint64_t{n} + 1), M / lanes + 1));
    const uint64_t groups = (M + lanes * target - 1) / (lanes * target);
    return static_cast<uint32_t>((M + lanes * groups - 1) / (lanes * groups));
}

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
template <class T> inline void slide(window<T> &w, const sample<T> &z, T t, bool in)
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
template <class T> inline box_figures<T> box_sums(const scale_setup &s, const window<T> &ws, T t0)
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
    r.ok = (ex <= allowed * magnitude(nx)) & (ey <= allowed * magnitude(ny));
    return r;
}

// ---- the plain evaluation: one chunk at a time --------------------------

inline sample<double> take(const scale_setup &s, const run_frame<double> &f, uint32_t first,
                           uint32_t k)
{
    const double t = static_cast<double>(k - first);
    return {deviation(s.X[k] * s.sx, f.cx, f.slx, t), deviation(s.Y[k] * s.sy, f.cy, f.sly, t)};
}

// Starts a run at box b that may go on to box `last`: the reference lines
// through the samples b and last + n, and the window of box b summed
// directly.
void start_run(const scale_setup &s, uint32_t b, uint32_t last, run_frame<double> &f,
               window<double> &w)
{
    const uint32_t end = last + s.n;
    f.cx = s.X[b] * s.sx;
    f.cy = s.Y[b] * s.sy;
    const double span = static_cast<double>(end - b);
    f.slx = (s.X[end] * s.sx - f.cx) / span;
    f.sly = (s.Y[end] * s.sy - f.cy) / span;
    w = window<double>{};
    for (uint32_t k = b; k <= b + s.n; ++k)
        slide(w, take(s, f, b, k), static_cast<double>(k - b), true);
}

// The quotients of the boxes sit side by side as the lanes compute them:
// box i of chunk c at slot (c / 4) 4 C + 4 i + c % 4, C the boxes per
// chunk, so that four chunks' box i is one vector.
inline size_t slot(const scale_setup &s, uint32_t c, uint32_t i)
{
    return (size_t{c} / lanes) * lanes * s.chunk + size_t{i} * lanes + c % lanes;
}

inline void store(fast_scratch *q, size_t at, const box_figures<double> &r)
{
    q->qxx[at] = r.qxx;
    q->qyy[at] = r.qyy;
    q->qxy[at] = r.qxy;
}

// Box b, whose run failed its bound there: a new run from b when the old
// one began before b (true when its bound holds at b), otherwise a run of
// b alone, whose reference line is b's own chord and whose figures are
// taken as they come out. On return box b is stored at slot `at`; `f`,
// `w`, `first` hold the run that goes on to b+1 by a slide, or, when
// `fresh` is set, a new run already started at b+1 (when b < last).
void restart(const scale_setup &s, uint32_t b, uint32_t last, fast_scratch *q, size_t at,
             run_frame<double> &f, window<double> &w, uint32_t &first, bool &fresh)
{
    fresh = false;
    if (first != b) {
        first = b;
        start_run(s, b, last, f, w);
        const box_figures<double> r = box_sums(s, w, 0.0);
        if (r.ok) {
            store(q, at, r);
            return;
        }
    }
    start_run(s, b, b, f, w);
    store(q, at, box_sums(s, w, 0.0));
    if (b < last) {
        first = b + 1;
        start_run(s, b + 1, last, f, w);
        fresh = true;
    }
}

// Boxes first..last of the scale (1-based, one chunk): their quotients into
// the scratch arrays. One run covers the chunk while the error bounds hold;
// where a box fails its bound, restart() takes over. This is the definition
// that the lane evaluation below follows bit for bit.
void chunk_quotients(const scale_setup &s, uint32_t c, fast_scratch *q)
{
    const uint32_t first = 1 + c * s.chunk;
    const uint32_t last = std::min(s.M, first + s.chunk - 1);
    run_frame<double> f;
    window<double> w;
    uint32_t run_first = first;
    start_run(s, first, last, f, w);
    for (uint32_t b = first;; ++b) {
        const box_figures<double> r = box_sums(s, w, static_cast<double>(b - run_first));
        bool fresh = false;
        const size_t at = slot(s, c, b - first);
        if (r.ok)
            store(q, at, r);
        else
            restart(s, b, last, q, at, f, w, run_first, fresh);
        if (b == last)
            break;
        if (!fresh) {
            slide(w, take(s, f, run_first, b), static_cast<double>(b - run_first), false);
            slide(w, take(s, f, run_first, b + s.n + 1),
                  static_cast<double>(b + s.n + 1 - run_first), true);
        }
    }
}

// ---- the lane evaluation: four chunks side by side ----------------------

struct lane_state {
    uint32_t first[lanes]; // run start of each lane
    uint32_t last[lanes];  // the lane's chunk ends here
};

inline void put_window(window<vd> &w, int l, const window<double> &x)
{
    w.x0.hi[l] = x.x0.hi, w.x0.lo[l] = x.x0.lo;
    w.xq.hi[l] = x.xq.hi, w.xq.lo[l] = x.xq.lo;
    w.x2.hi[l] = x.x2.hi, w.x2.lo[l] = x.x2.lo;
    w.y0.hi[l] = x.y0.hi, w.y0.lo[l] = x.y0.lo;
    w.yq.hi[l] = x.yq.hi, w.yq.lo[l] = x.yq.lo;
    w.y2.hi[l] = x.y2.hi, w.y2.lo[l] = x.y2.lo;
    w.u.hi[l] = x.u.hi, w.u.lo[l] = x.u.lo;
    w.m0x[l] = x.m0x, w.mqx[l] = x.mqx, w.m2x[l] = x.m2x;
    w.m0y[l] = x.m0y, w.mqy[l] = x.mqy, w.m2y[l] = x.m2y;
}

inline window<double> get_window(const window<vd> &w, int l)
{
    window<double> x;
    x.x0 = {w.x0.hi[l], w.x0.lo[l]};
    x.xq = {w.xq.hi[l], w.xq.lo[l]};
    x.x2 = {w.x2.hi[l], w.x2.lo[l]};
    x.y0 = {w.y0.hi[l], w.y0.lo[l]};
    x.yq = {w.yq.hi[l], w.yq.lo[l]};
    x.y2 = {w.y2.hi[l], w.y2.lo[l]};
    x.u = {w.u.hi[l], w.u.lo[l]};
    x.m0x = w.m0x[l], x.mqx = w.mqx[l], x.m2x = w.m2x[l];
    x.m0y = w.m0y[l], x.mqy = w.mqy[l], x.m2y = w.m2y[l];
    return x;
}

inline void put_frame(run_frame<vd> &f, int l, const run_frame<double> &x)
{
    f.cx[l] = x.cx, f.cy[l] = x.cy, f.slx[l] = x.slx, f.sly[l] = x.sly;
}

inline run_frame<double> get_frame(const run_frame<vd> &f, int l)
{
    return {f.cx[l], f.cy[l], f.slx[l], f.sly[l]};
}

// The samples of the lanes, scaled, side by side: sample j of every lane's
// chunk (index first + j, no further than N) as one vector, for both
// profiles. Kept per thread and reused; used while the chunks' spans are
// at most `buffered_span` samples, beyond which the samples are gathered
// from the profiles as they are needed.
constexpr uint32_t buffered_span = 1u << 16;

struct lane_samples {
    std::vector<vd> x, y;
    // The deviations of the samples in the window, kept from their entry
    // for their leaving while n + 2 <= cached_span: sample j at j mod size.
    std::vector<sample<vd>> ring;
};
constexpr uint32_t cached_span = 1024;

// Chunks c0 .. c0+lanes-1 of the scale (those that exist), one per lane.
// Each lane does exactly what chunk_quotients does for its chunk; a lane
// whose chunk is shorter (the scale's last) or missing goes on with samples
// that are not stored.
void group_quotients(const scale_setup &s, int64_t c0, int64_t chunks, fast_scratch *q)
{
    lane_state st;
    bool active[lanes];
    run_frame<vd> f;
    window<vd> w;
    uint32_t steps = 0;
    for (int l = 0; l < lanes; ++l) {
        const int64_t c = std::min(c0 + l, chunks - 1);
        active[l] = c0 + l < chunks;
        st.first[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
        st.last[l] = std::min(s.M, st.first[l] + s.chunk - 1);
        steps = std::max(steps, st.last[l] - st.first[l] + 1);
        // the frame as start_run sets it
        const uint32_t end = st.last[l] + s.n;
        const double span = static_cast<double>(end - st.first[l]);
        f.cx[l] = s.X[st.first[l]] * s.sx;
        f.cy[l] = s.Y[st.first[l]] * s.sy;
        f.slx[l] = (s.X[end] * s.sx - f.cx[l]) / span;
        f.sly[l] = (s.Y[end] * s.sy - f.cy[l]) / span;
    }
    const uint32_t N = s.M + s.n;
    const size_t group_slot = slot(s, static_cast<uint32_t>(c0), 0);
    uint32_t base[lanes]; // sample j of lane l is min(base[l] + j, N)
    for (int l = 0; l < lanes; ++l)
        base[l] = st.first[l];
    const uint32_t span = steps + s.n + 1;
    const bool buffered = span <= buffered_span;
    static thread_local lane_samples buf;
    if (buffered) {
        if (buf.x.size() < span) {
            buf.x.resize(span);
            buf.y.resize(span);
        }
        for (uint32_t j = 0; j < span; ++j)
            for (int l = 0; l < lanes; ++l) {
                const uint32_t k = std::min(base[l] + j, N);
                buf.x[j][l] = s.X[k] * s.sx;
                buf.y[j][l] = s.Y[k] * s.sy;
            }
    }
    // Sample j of every lane, relative to the lanes' runs at run index t.
    auto sample_at = [&](uint32_t j, vd t) {
        vd px, py;
        if (buffered) {
            px = buf.x[j];
            py = buf.y[j];
        } else {
            for (int l = 0; l < lanes; ++l) {
                const uint32_t k = std::min(base[l] + j, N);
                px[l] = s.X[k] * s.sx;
                py[l] = s.Y[k] * s.sy;
            }
        }
        return sample<vd>{deviation(px, f.cx, f.slx, t), deviation(py, f.cy, f.sly, t)};
    };

    // Samples leave the window n+1 steps after they entered it, with the
    // deviation they entered with, unless their lane's run changed since.
    const bool cached = s.n + 2 <= cached_span;
    uint32_t ring_mask = 0;
    if (cached) {
        uint32_t size = 1;
        while (size < s.n + 2)
            size *= 2;
        ring_mask = size - 1;
        if (buf.ring.size() < size)
            buf.ring.resize(size);
    }
    // Lane l's cached samples j .. j+n, anew from its current run.
    auto recache = [&](int l, uint32_t j) {
        const run_frame<double> fl = get_frame(f, l);
        for (uint32_t k = j; k <= j + s.n; ++k) {
            const sample<double> z = take(s, fl, st.first[l], base[l] + k);
            sample<vd> &e = buf.ring[k & ring_mask];
            e.zx.hi[l] = z.zx.hi, e.zx.lo[l] = z.zx.lo;
            e.zy.hi[l] = z.zy.hi, e.zy.lo[l] = z.zy.lo;
        }
    };

    // every lane's first window, as start_run sums it
    w = window<vd>{};
    for (uint32_t j = 0; j <= s.n; ++j) {
        const vd t = vd{} + static_cast<double>(j);
        const sample<vd> z = sample_at(j, t);
        if (cached)
            buf.ring[j & ring_mask] = z;
        slide(w, z, t, true);
    }
    const vd reach = vd{} + (static_cast<double>(s.n) + 1);
    vd t0 = {}; // run index of each lane's current box
    for (uint32_t i = 0;; ++i) {
        const box_figures<vd> r = box_sums(s, w, t0);
        int ok = 0;
        for (int l = 0; l < lanes; ++l)
            ok |= (r.ok[l] != 0) << l;
        bool fresh[lanes] = {};
        bool any_fresh = false;
        const size_t at = group_slot + size_t{i} * lanes; // box i of lane 0
        // Lanes without a box i (past the end of their chunk, or without a
        // chunk) store into their own unused slots, which nothing reads.
        int idle = 0;
        for (int l = 0; l < lanes; ++l)
            idle |= (!active[l] || base[l] + i > st.last[l]) << l;
        if ((ok | idle) == (1 << lanes) - 1) {
            std::memcpy(&q->qxx[at], &r.qxx, sizeof r.qxx);
            std::memcpy(&q->qyy[at], &r.qyy, sizeof r.qyy);
            std::memcpy(&q->qxy[at], &r.qxy, sizeof r.qxy);
        } else {
            for (int l = 0; l < lanes; ++l) {
                const uint32_t b = base[l] + i;
                if (!active[l] || b > st.last[l])
                    continue;
                if (ok >> l & 1) {
                    q->qxx[at + l] = r.qxx[l];
                    q->qyy[at + l] = r.qyy[l];
                    q->qxy[at + l] = r.qxy[l];
                    continue;
                }
                run_frame<double> fl = get_frame(f, l);
                window<double> wl = get_window(w, l);
                restart(s, b, st.last[l], q, at + l, fl, wl, st.first[l], fresh[l]);
                put_frame(f, l, fl);
                put_window(w, l, wl);
                if (cached && b < st.last[l])
                    recache(l, fresh[l] ? i + 1 : i);
                // -1 for a fresh lane, whose run begins at the next box: its
                // entering sample is then cached with the right index too
                t0[l] = static_cast<double>(b) - static_cast<double>(st.first[l]);
                any_fresh = any_fresh || fresh[l];
            }
        }
        if (i + 1 == steps)
            break;
        // Slide every lane; a fresh lane keeps the run it already started
        // at the next box.
        window<double> kept[lanes];
        if (any_fresh)
            for (int l = 0; l < lanes; ++l)
                if (fresh[l])
                    kept[l] = get_window(w, l);
        const sample<vd> z_in = sample_at(i + s.n + 1, t0 + reach);
        slide(w, cached ? buf.ring[i & ring_mask] : sample_at(i, t0), t0, false);
        if (cached)
            buf.ring[(i + s.n + 1) & ring_mask] = z_in;
        slide(w, z_in, t0 + reach, true);
        t0 = t0 + 1.0;
        if (any_fresh)
            for (int l = 0; l < lanes; ++l)
                if (fresh[l]) {
                    put_window(w, l, kept[l]);
                    t0[l] = 0; // the new run starts at the next box
                }
    }
}

// The power of two that brings the largest magnitude of P[1..N] into
// [1/2, 1), or 0 when a value is not finite (the profile then goes to the
// box-by-box evaluation). An all-zero profile gets 1. Multiplying by a
// power of two is exact, subnormal values included, so the scaled profile
// has the same residuals up to that power's square, and nothing overflows
// or underflows on the way.
double profile_scale(const double *P, int32_t N)
{
    double top = 0;
    for (int32_t i = 1; i <= N; ++i) {
        if (!std::isfinite(P[i]))
            return 0;
        top = std::max(top, std::fabs(P[i]));
    }
    if (top == 0)
        return 1;
    int e;
    std::frexp(top, &e); // top = m 2^e, 1/2 <= m < 1
    // 2^1000 at most: a profile of subnormal numbers still ends up near
    // 2^-74, far inside the range, and the factor itself stays finite.
    return std::ldexp(1.0, std::min(-e, 1000));
}

// Compensated sums of doubles in order (Neumaier): hi is the plain running
// sum, lo gathers the rounding error of every addition exactly (TwoSum), so
// the critical path is one addition per term and hi + lo is the sum with
// an error of about 2^-53 of itself plus 2^-106 of the sum of magnitudes.
// Lane-wise for T = vd: four chunks' sums side by side.
template <class T> struct compensated {
    T hi{}, lo{};
};

template <class T> inline void add_to(compensated<T> &t, T v)
{
    const ddt<T> s = two_sum(t.hi, v);
    t.hi = s.hi;
    t.lo = t.lo + s.lo;
}

template <class T> inline T value(const compensated<T> &t)
{
    return t.hi + t.lo;
}

// Boxes of the chunks of group g: lane l holds chunk g*lanes + l, box i of
// it is b = base[l] + i, valid while i < count[l].
struct group_boxes {
    uint32_t base[lanes];
    uint32_t count[lanes];
    uint32_t longest;
    uint32_t shortest; // every lane has its box i for i < shortest
    size_t slot;       // of box 0 of lane 0
};

group_boxes boxes_of_group(const scale_setup &s, int64_t g, int64_t chunks)
{
    group_boxes gb;
    gb.longest = 0;
    for (int l = 0; l < lanes; ++l) {
        const int64_t c = g * lanes + l;
        gb.base[l] = 1 + static_cast<uint32_t>(c) * s.chunk;
        gb.count[l] = c < chunks ? std::min(s.M - gb.base[l] + 1, s.chunk) : 0;
        gb.longest = std::max(gb.longest, gb.count[l]);
    }
    gb.shortest = *std::min_element(gb.count, gb.count + lanes);
    gb.slot = slot(s, static_cast<uint32_t>(g * lanes), 0);
    return gb;
}

// The quotients of box i of every lane (0 where a lane has no box i).
inline void load_box(const fast_scratch *q, const group_boxes &gb, uint32_t i, vd &qxy, vd &qxx,
                     vd &qyy)
{
    const size_t at = gb.slot + size_t{i} * lanes;
    std::memcpy(&qxy, &q->qxy[at], sizeof qxy);
    std::memcpy(&qxx, &q->qxx[at], sizeof qxx);
    std::memcpy(&qyy, &q->qyy[at], sizeof qyy);
    if (i >= gb.shortest)
        for (int l = 0; l < lanes; ++l)
            if (i >= gb.count[l])
                qxy[l] = qxx[l] = qyy[l] = 0.0;
}

// The three compensated sums of the quotients, lane by lane.
struct lane_totals {
    compensated<vd> xy, xx, yy;
};

// Adds box i of every lane (0 where a lane has none).
inline void add_box(lane_totals &t, const fast_scratch *q, const group_boxes &gb, uint32_t i)
{
    vd qxy, qxx, qyy;
    load_box(q, gb, i, qxy, qxx, qyy);
    add_to(t.xy, qxy);
    add_to(t.xx, qxx);
    add_to(t.yy, qyy);
}

// Each chunk's sums of its quotients in box order, as normalized pairs:
// sums[4c], sums[4c+1], sums[4c+2] for xy, xx, yy.
void chunk_sums(const fast_scratch *q, const group_boxes &gb, int64_t g, dd *sums)
{
    lane_totals t;
    for (uint32_t i = 0; i < gb.longest; ++i)
        add_box(t, q, gb, i);
    for (int l = 0; l < lanes; ++l) {
        if (gb.count[l] == 0)
            continue;
        dd *c = sums + 4 * (g * lanes + l);
        c[0] = two_sum(t.xy.hi[l], t.xy.lo[l]);
        c[1] = two_sum(t.xx.hi[l], t.xx.lo[l]);
        c[2] = two_sum(t.yy.hi[l], t.yy.lo[l]);
    }
}

// The running coefficients of the chunks of group g, from the totals
// before each chunk (sums[4c..4c+2]), into running_rho; each chunk's sum of
// squared deviations from rho into sums[4c+3].
void chunk_running(const fast_scratch *q, const group_boxes &gb, int64_t g, dd *sums, double rho,
                   double *running_rho)
{
    lane_totals t;
    compensated<vd> spread;
    for (int l = 0; l < lanes; ++l) {
        if (gb.count[l] == 0)
            continue;
        const dd *c = sums + 4 * (g * lanes + l);
        t.xy.hi[l] = c[0].hi, t.xy.lo[l] = c[0].lo;
        t.xx.hi[l] = c[1].hi, t.xx.lo[l] = c[1].lo;
        t.yy.hi[l] = c[2].hi, t.yy.lo[l] = c[2].lo;
    }
    for (uint32_t i = 0; i < gb.longest; ++i) {
        add_box(t, q, gb, i);
        const vd rr = value(t.xy) / sqrt_lanes(value(t.xx) * value(t.yy));
        vd d = rr - rho;
        if (i < gb.shortest) {
            for (int l = 0; l < lanes; ++l)
                running_rho[gb.base[l] + i] = rr[l];
        } else {
            for (int l = 0; l < lanes; ++l) {
                if (i < gb.count[l])
                    running_rho[gb.base[l] + i] = rr[l];
                else
                    d[l] = 0;
            }
        }
        add_to(spread, d * d);
    }
    for (int l = 0; l < lanes; ++l)
        if (gb.count[l] != 0)
            sums[4 * (g * lanes + l) + 3] = two_sum(spread.hi[l], spread.lo[l]);
}

} // namespace

bool fast_scratch_init(fast_scratch *s, int32_t N)
{
    // A scale has 4k chunks, k at most M / (4 2048) + 1, of C boxes each,
    // 4 k C <= M + 4 k slots: N + N / 2048 + 8 suffice (and N + 1 for the
    // box-by-box evaluation, which takes the same arrays).
    const size_t chunks = static_cast<size_t>(N) / 2048 + 8;
    const size_t bytes = (static_cast<size_t>(N) + chunks) * sizeof(double);
    s->N = N;
    s->qxx = static_cast<double *>(std::malloc(bytes));
    s->qyy = static_cast<double *>(std::malloc(bytes));
    s->qxy = static_cast<double *>(std::malloc(bytes));
    // per chunk: 3 double-double totals and a double-double spread sum
    s->chunk = static_cast<double *>(std::malloc(chunks * 8 * sizeof(double)));
    s->sx = s->sy = -1;
    return s->qxx && s->qyy && s->qxy && s->chunk;
}

void fast_scratch_free(fast_scratch *s)
{
    std::free(s->qxx);
    std::free(s->qyy);
    std::free(s->qxy);
    std::free(s->chunk);
    s->qxx = s->qyy = s->qxy = s->chunk = nullptr;
}

namespace
{

void run_tasks(int threads, int64_t count, const std::function<void(int64_t)> &task)
{
    task_pool pool(threads);
    pool.run(count, task);
}

// The setup of scale n, once the profiles' scales are known.
scale_setup setup(const double *X, const double *Y, int32_t N, uint32_t n, const fast_scratch *q)
{
    scale_setup s;
    s.X = X;
    s.Y = Y;
    s.sx = q->sx;
    s.sy = q->sy;
    s.n = n;
    s.M = static_cast<uint32_t>(N) - n;
    s.L = static_cast<double>(n) + 1;
    const u128 L = n + 1;
    s.D = from_u128(L * L * (L * L - 1) / 12);
    s.den = (s.D.hi * s.L) * n;
    s.inv_den = 1.0 / s.den;
    s.DL7 = 7 * (s.D.hi * s.L);
    s.chunk = chunk_boxes(n, s.M);
    return s;
}

// Whether the profiles can take the fast evaluation (found once per run).
bool fit_for_fast(const double *X, const double *Y, int32_t N, fast_scratch *q)
{
    if (q->sx < 0) {
        q->sx = profile_scale(X, N);
        q->sy = profile_scale(Y, N);
    }
    return q->sx != 0 && q->sy != 0;
}

// The quotients of the chunks of group g: `lanes` chunks side by side, or
// one after the other by the plain definition.
void group_of_chunks(const scale_setup &s, int64_t g, int64_t chunks, fast_scratch *q,
                     bool side_by_side)
{
#ifdef DCCA_PER_BOX_ONLY
    side_by_side = false;
#endif
    if (side_by_side) {
        group_quotients(s, g * lanes, chunks, q);
        return;
    }
    for (int64_t c = g * lanes; c < std::min(chunks, (g + 1) * lanes); ++c)
        chunk_quotients(s, static_cast<uint32_t>(c), q);
}

} // namespace

bool fast_box_quotients(const double *X, const double *Y, int32_t N, uint32_t n, fast_scratch *q,
                        bool side_by_side)
{
    if (!fit_for_fast(X, Y, N, q))
        return false;
    const scale_setup s = setup(X, Y, N, n, q);
    const int64_t chunks = (int64_t{s.M} + s.chunk - 1) / s.chunk;
    for (int64_t g = 0; g * lanes < chunks; ++g)
        group_of_chunks(s, g, chunks, q, side_by_side);
    // from the lanes' slots into box order
    for (double *a : {q->qxx, q->qyy, q->qxy}) {
        std::vector<double> boxes(s.M + 1);
        for (uint32_t b = 1; b <= s.M; ++b)
            boxes[b] = a[slot(s, (b - 1) / s.chunk, (b - 1) % s.chunk)];
        std::copy(boxes.begin(), boxes.end(), a);
    }
    return true;
}

scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch *q, int threads)
{
    if (!fit_for_fast(X, Y, N, q))
        return scale_statistics(X, Y, N, n, running_rho);
    const scale_setup s = setup(X, Y, N, n, q);
    const uint32_t M = s.M;
    const int64_t chunks = (int64_t{M} + s.chunk - 1) / s.chunk;
    const int64_t groups = (chunks + lanes - 1) / lanes;
    dd *sums = reinterpret_cast<dd *>(q->chunk); // chunk c: xy, xx, yy, spread

    // 1. Per group of chunks: the boxes' quotients, and each chunk's sums in
    // box order.
    run_tasks(threads, groups, [&](int64_t g) {
        group_of_chunks(s, g, chunks, q, true);
        chunk_sums(q, boxes_of_group(s, g, chunks), g, sums);
    });

    // 2. In chunk order: the totals before each chunk, then of the scale.
    ddt<double> total_xy{0, 0}, total_xx{0, 0}, total_yy{0, 0};
    for (int64_t c = 0; c < chunks; ++c) {
        const dd xy = sums[4 * c], xx = sums[4 * c + 1], yy = sums[4 * c + 2];
        sums[4 * c] = total_xy;
        sums[4 * c + 1] = total_xx;
        sums[4 * c + 2] = total_yy;
        total_xy = add(total_xy, xy);
        total_xx = add(total_xx, xx);
        total_yy = add(total_yy, yy);
    }
    const double md = M;
    scale_result r;
    r.n = n;
    // The scaled totals give rho directly: the powers of two cancel.
    const double f1 = std::sqrt(total_xx.hi / md);
    const double f2 = std::sqrt(total_yy.hi / md);
    const double f12 = total_xy.hi / md;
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

    // 3. Per group of chunks: the running coefficients and their squared
    // deviations from rho.
    run_tasks(threads, groups, [&](int64_t g) {
        chunk_running(q, boxes_of_group(s, g, chunks), g, sums, r.rho, running_rho);
    });

    // 4. The spread, chunk by chunk in order.
    dd spread{0, 0};
    for (int64_t c = 0; c < chunks; ++c)
        spread = add(spread, sums[4 * c + 3]);
    r.rho_spread = std::sqrt(spread.hi / md);
    return r;
}
