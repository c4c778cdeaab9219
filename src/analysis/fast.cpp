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
//     operation has an error of about 2^-104 of its operands' size; the
//     numerator is at least (size of Z / size of the residuals)^-2 of
//     those, so the relative error of a box's sums stays near 2^-104 times
//     that ratio squared, far below 1e-16 for any profile whose residuals
//     are not 10^-8 of its local variation.
//
// Every box's sums are then rounded to doubles (3 roundings: relative error
// below 4e-16), the totals over the boxes are double-double sums, and the
// figures come from the totals with a handful of correctly rounded
// operations. So F_DFA is within about 1e-15 of its exact value, F2_DCCA
// within about 1e-15 of F_DFA1 F_DFA2 (|sxy| <= sqrt(sxx syy) box by box),
// the running coefficients and rho within about 1e-15, and the spread,
// a root-mean-square of the coefficients' deviations, likewise.
//
// Both profiles are scaled by powers of two (exactly) so that their
// largest magnitude lies in [1/2, 1): nothing overflows or underflows in
// between. Profiles with a value that is not finite, or beyond 2^400 or
// below 2^-400 in their largest magnitude, go to the box-by-box evaluation
// instead, whose own overflow, underflow and NaN then decide what the
// result files show.
//
// The chunks depend on n and N only; each is evaluated on its own, and the
// sums across chunks are added in chunk order, so the bits do not depend on
// the number of threads.
#include "analysis/fast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/parallel.h"

namespace
{

// ---- double-double arithmetic -------------------------------------------

struct dd {
    double hi, lo;
};

// a + b = s + e exactly (Knuth).
inline dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a + b = s + e exactly, when |a| >= |b| or a = 0 (Dekker).
inline dd quick_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a b = p + e exactly: with the fused multiply-add where the CPU has one
// (one rounding by definition), by Dekker's splitting otherwise. Both give
// the same pair.
inline dd two_prod(double a, double b)
{
    const double p = a * b;
#ifdef __FMA__
    return {p, std::fma(a, b, -p)};
#else
    constexpr double split = 134217729.0; // 2^27 + 1
    const double ta = split * a, tb = split * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
#endif
}

// a + b, with an absolute error of about 2^-105 (|a| + |b|).
inline dd add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    s.lo = s.lo + (a.lo + b.lo);
    return quick_two_sum(s.hi, s.lo);
}

inline dd sub(dd a, dd b)
{
    return add(a, dd{-b.hi, -b.lo});
}

inline dd mul(dd a, dd b)
{
    dd p = two_prod(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return quick_two_sum(p.hi, p.lo);
}

inline dd mul(dd a, double b)
{
    dd p = two_prod(a.hi, b);
    p.lo = p.lo + a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

inline dd sqr(dd a)
{
    dd p = two_prod(a.hi, a.hi);
    p.lo = p.lo + 2 * a.hi * a.lo;
    return quick_two_sum(p.hi, p.lo);
}

// GCC's 128-bit integers, for D = L^2 (L^2 - 1) / 12 exactly.
__extension__ typedef unsigned __int128 u128;

// A double-double from an unsigned 128-bit integer (exact below 2^106).
inline dd from_u128(u128 v)
{
    const double hi = static_cast<double>(v);
    const u128 h = static_cast<u128>(hi);
    const double lo =
        h > v ? -static_cast<double>(h - v) : static_cast<double>(v - h);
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
    uint32_t chunk; // boxes per chunk
};

// Boxes per chunk: enough that the chunk's first window (n+1 samples,
// summed directly) costs little against the slides, and at most a few
// thousand so that a scale has chunks for every thread. Depends on n only.
uint32_t chunk_boxes(uint32_t n)
{
    return std::max<uint32_t>(2048, 2 * (n + 1));
}

// A sample's distances from the reference lines of its run: Z = P[k] s -
// (c + slope t), t = k - first, to 106 bits, for both profiles.
struct sample {
    dd zx, zy;
};

// A run: consecutive boxes of a chunk that share one reference line per
// profile, the chord through the run's first and last samples.
struct run_frame {
    double cx, cy;   // the lines' values at the first sample
    double slx, sly; // their slopes
    uint32_t first;  // index k of the run's first sample (t = 0)
};

inline dd deviation(double p, double c, double slope, double t)
{
    const dd d = two_sum(p, -c);     // exact
    const dd r = two_prod(slope, t); // exact
    dd z = two_sum(d.hi, -r.hi);
    z.lo = z.lo + (d.lo - r.lo);
    return quick_two_sum(z.hi, z.lo);
}

inline sample take(const scale_setup &s, const run_frame &f, uint32_t k)
{
    const double t = static_cast<double>(k - f.first);
    return {deviation(s.X[k] * s.sx, f.cx, f.slx, t), deviation(s.Y[k] * s.sy, f.cy, f.sly, t)};
}

// Window sums of the current box: S0 = sum Z, Q = sum t Z, S2 = sum Z^2,
// for both profiles, and U = sum Zx Zy. Beside them, in plain doubles, the
// same sums of magnitudes over every sample that entered or left the
// window since the run began: the errors of the slides are bounded by
// about 2^-104 times these.
struct window {
    dd x0, xq, x2, y0, yq, y2, u;
    double m0x, mqx, m2x, m0y, mqy, m2y, mu;
};

inline void account(window &w, const sample &z, double t)
{
    const double ax = std::fabs(z.zx.hi), ay = std::fabs(z.zy.hi);
    w.m0x = w.m0x + ax;
    w.mqx = w.mqx + t * ax;
    w.m2x = w.m2x + ax * ax;
    w.m0y = w.m0y + ay;
    w.mqy = w.mqy + t * ay;
    w.m2y = w.m2y + ay * ay;
    w.mu = w.mu + ax * ay;
}

inline void enter(window &w, const sample &z, double t)
{
    w.x0 = add(w.x0, z.zx);
    w.xq = add(w.xq, mul(z.zx, t));
    w.x2 = add(w.x2, sqr(z.zx));
    w.y0 = add(w.y0, z.zy);
    w.yq = add(w.yq, mul(z.zy, t));
    w.y2 = add(w.y2, sqr(z.zy));
    w.u = add(w.u, mul(z.zx, z.zy));
    account(w, z, t);
}

inline void leave(window &w, const sample &z, double t)
{
    w.x0 = sub(w.x0, z.zx);
    w.xq = sub(w.xq, mul(z.zx, t));
    w.x2 = sub(w.x2, sqr(z.zx));
    w.y0 = sub(w.y0, z.zy);
    w.yq = sub(w.yq, mul(z.zy, t));
    w.y2 = sub(w.y2, sqr(z.zy));
    w.u = sub(w.u, mul(z.zx, z.zy));
    account(w, z, t);
}

// Error of the double-double steps relative to their operands, generously.
constexpr double eps_dd = 0x1p-100;
// Largest accepted relative error bound of a box's numerators.
constexpr double tolerance = 0x1p-54;

// The residual sums of the box whose first sample is t0 of the run, each
// divided by n (and by L D), into *qxx, *qyy, *qxy. Returns false, and
// stores nothing unless `force`, when the error bound of the numerators
// exceeds the tolerance: the sums have cancelled too far for the run's
// reference line or for what the slides have carried.
inline bool box_sums(const scale_setup &s, const window &w, uint32_t t0, double *qxx,
                     double *qyy, double *qxy, bool force = false)
{
    const double L = s.L;
    // L S_jP - S_j S_P = L Q - L (t0 + n/2) S_P, with the index j = t - t0.
    const dd c = mul(two_prod(2.0 * t0 + s.n, L), 0.5);
    const dd bx = sub(mul(w.xq, L), mul(c, w.x0));
    const dd by = sub(mul(w.yq, L), mul(c, w.y0));
    const dd ax = sub(mul(w.x2, L), sqr(w.x0));
    const dd ay = sub(mul(w.y2, L), sqr(w.y0));
    const dd axy = sub(mul(w.u, L), mul(w.x0, w.y0));
    const dd nx = sub(mul(s.D, ax), sqr(bx));
    const dd ny = sub(mul(s.D, ay), sqr(by));
    const dd nxy = sub(mul(s.D, axy), mul(bx, by));

    // Error bounds, first of the window sums, then of each step.
    const double D = s.D.hi, C = std::fabs(c.hi);
    const double sx0 = std::fabs(w.x0.hi), sy0 = std::fabs(w.y0.hi);
    const double e0x = eps_dd * w.m0x, eqx = eps_dd * w.mqx, e2x = eps_dd * w.m2x;
    const double e0y = eps_dd * w.m0y, eqy = eps_dd * w.mqy, e2y = eps_dd * w.m2y;
    const double eu = eps_dd * w.mu;
    const double ebx = L * eqx + C * e0x + eps_dd * (L * std::fabs(w.xq.hi) + C * sx0);
    const double eby = L * eqy + C * e0y + eps_dd * (L * std::fabs(w.yq.hi) + C * sy0);
    const double eax = L * e2x + 2 * sx0 * e0x + eps_dd * (L * w.x2.hi + sx0 * sx0);
    const double eay = L * e2y + 2 * sy0 * e0y + eps_dd * (L * w.y2.hi + sy0 * sy0);
    const double eaxy =
        L * eu + sy0 * e0x + sx0 * e0y + eps_dd * (L * std::fabs(w.u.hi) + sx0 * sy0);
    const double Bx = std::fabs(bx.hi), By = std::fabs(by.hi);
    const double enx = D * eax + 2 * Bx * ebx + eps_dd * (D * std::fabs(ax.hi) + Bx * Bx);
    const double eny = D * eay + 2 * By * eby + eps_dd * (D * std::fabs(ay.hi) + By * By);
    const double enxy =
        D * eaxy + By * ebx + Bx * eby + eps_dd * (D * std::fabs(axy.hi) + Bx * By);
    const double vx = std::fabs(nx.hi), vy = std::fabs(ny.hi);
    const bool ok = enx <= tolerance * vx && eny <= tolerance * vy &&
                    enxy <= tolerance * std::sqrt(vx * vy);
    if (ok || force) {
        *qxx = nx.hi / s.den;
        *qyy = ny.hi / s.den;
        *qxy = nxy.hi / s.den;
    }
    return ok;
}

// Starts a run at box b that may go on to box `last`: the reference lines
// through the samples b and last + n, and the window of box b summed
// directly.
void start_run(const scale_setup &s, uint32_t b, uint32_t last, run_frame &f, window &w)
{
    f.first = b;
    const uint32_t end = last + s.n;
    f.cx = s.X[b] * s.sx;
    f.cy = s.Y[b] * s.sy;
    const double span = static_cast<double>(end - b);
    f.slx = (s.X[end] * s.sx - f.cx) / span;
    f.sly = (s.Y[end] * s.sy - f.cy) / span;
    w = window{};
    for (uint32_t k = b; k <= b + s.n; ++k)
        enter(w, take(s, f, k), static_cast<double>(k - b));
}

// Boxes first..last of the scale (1-based, one chunk): their quotients into
// the scratch arrays. One run covers the chunk while the error bounds hold.
// When a box fails its bound, a new run starts at that box; when the box
// fails at the start of a run too, it gets a run of its own, whose
// reference line is its own chord (and is taken as it comes out).
void chunk_quotients(const scale_setup &s, uint32_t first, uint32_t last, fast_scratch *q)
{
    const uint32_t n = s.n;
    run_frame f;
    window w;
    uint32_t b = first;
    while (b <= last) {
        start_run(s, b, last, f, w);
        if (!box_sums(s, w, 0, &q->qxx[b], &q->qyy[b], &q->qxy[b])) {
            start_run(s, b, b, f, w);
            box_sums(s, w, 0, &q->qxx[b], &q->qyy[b], &q->qxy[b], true);
            ++b;
            continue;
        }
        // slide on while the bounds hold
        while (b < last) {
            leave(w, take(s, f, b), static_cast<double>(b - f.first));
            enter(w, take(s, f, b + n + 1), static_cast<double>(b + n + 1 - f.first));
            if (!box_sums(s, w, b + 1 - f.first, &q->qxx[b + 1], &q->qyy[b + 1], &q->qxy[b + 1]))
                break;
            ++b;
        }
        ++b;
    }
}

// The power of two that brings the largest magnitude of P[1..N] into
// [1/2, 1), or 0 when the profile is not fit for the fast evaluation (a
// value that is not finite, or a largest magnitude beyond 2^400 or below
// 2^-400). An all-zero profile gets 1.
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
    if (e > 400 || e < -400)
        return 0;
    return std::ldexp(1.0, -e);
}

// Sum of doubles in order, carried in double-double.
struct dd_total {
    dd xy{0, 0}, xx{0, 0}, yy{0, 0};
};

inline void add_to(dd_total &t, double qxy, double qxx, double qyy)
{
    t.xy = add(t.xy, dd{qxy, 0});
    t.xx = add(t.xx, dd{qxx, 0});
    t.yy = add(t.yy, dd{qyy, 0});
}

inline double coefficient(const dd_total &t)
{
    return t.xy.hi / (std::sqrt(t.xx.hi) * std::sqrt(t.yy.hi));
}

} // namespace

bool fast_scratch_init(fast_scratch *s, int32_t N)
{
    const size_t bytes = (static_cast<size_t>(N) + 1) * sizeof(double);
    s->N = N;
    s->qxx = static_cast<double *>(std::malloc(bytes));
    s->qyy = static_cast<double *>(std::malloc(bytes));
    s->qxy = static_cast<double *>(std::malloc(bytes));
    // per chunk: 3 double-double totals and a double-double spread sum
    const size_t chunks = static_cast<size_t>(N) / chunk_boxes(4) + 2;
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

scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch *q, int threads)
{
    if (q->sx < 0) { // once per run: the profiles do not change
        q->sx = profile_scale(X, N);
        q->sy = profile_scale(Y, N);
    }
    if (q->sx == 0 || q->sy == 0) {
        box_quotients bq{q->qxy, q->qxx, q->qyy};
        return scale_statistics_threaded(X, Y, N, n, running_rho, &bq, threads, nullptr);
    }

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
    s.chunk = chunk_boxes(n);
    const uint32_t M = s.M;
    const int64_t chunks = (int64_t{M} + s.chunk - 1) / s.chunk;
    dd *sums = reinterpret_cast<dd *>(q->chunk); // chunk c: xy, xx, yy, spread

    // 1. Per chunk: the boxes' quotients and their sums in box order.
    run_tasks(threads, chunks, [&](int64_t c) {
        const uint32_t first = 1 + static_cast<uint32_t>(c) * s.chunk;
        const uint32_t last = std::min(M, first + s.chunk - 1);
        chunk_quotients(s, first, last, q);
        dd_total t;
        for (uint32_t b = first; b <= last; ++b)
            add_to(t, q->qxy[b], q->qxx[b], q->qyy[b]);
        sums[4 * c] = t.xy;
        sums[4 * c + 1] = t.xx;
        sums[4 * c + 2] = t.yy;
    });

    // 2. In chunk order: the totals before each chunk, then of the scale.
    dd_total total;
    for (int64_t c = 0; c < chunks; ++c) {
        const dd xy = sums[4 * c], xx = sums[4 * c + 1], yy = sums[4 * c + 2];
        sums[4 * c] = total.xy;
        sums[4 * c + 1] = total.xx;
        sums[4 * c + 2] = total.yy;
        total.xy = add(total.xy, xy);
        total.xx = add(total.xx, xx);
        total.yy = add(total.yy, yy);
    }
    const double md = M;
    scale_result r;
    r.n = n;
    // The scaled totals give rho directly: the powers of two cancel.
    const double f1 = std::sqrt(total.xx.hi / md);
    const double f2 = std::sqrt(total.yy.hi / md);
    const double f12 = total.xy.hi / md;
    r.rho = f12 / (f1 * f2);
    r.f_dfa1 = f1 / s.sx;
    r.f_dfa2 = f2 / s.sy;
    // + 0.0: an exact zero is written as 0.000000, never -0.000000
    r.f2_dcca = f12 / (s.sx * s.sy) + 0.0;

    // 3. Per chunk: the running coefficients and their squared deviations.
    run_tasks(threads, chunks, [&](int64_t c) {
        const uint32_t first = 1 + static_cast<uint32_t>(c) * s.chunk;
        const uint32_t last = std::min(M, first + s.chunk - 1);
        dd_total t;
        t.xy = sums[4 * c];
        t.xx = sums[4 * c + 1];
        t.yy = sums[4 * c + 2];
        dd spread{0, 0};
        for (uint32_t b = first; b <= last; ++b) {
            add_to(t, q->qxy[b], q->qxx[b], q->qyy[b]);
            running_rho[b] = coefficient(t);
            const double d = running_rho[b] - r.rho;
            spread = add(spread, two_prod(d, d));
        }
        sums[4 * c + 3] = spread;
    });

    // 4. The spread, chunk by chunk in order.
    dd spread{0, 0};
    for (int64_t c = 0; c < chunks; ++c)
        spread = add(spread, sums[4 * c + 3]);
    r.rho_spread = std::sqrt(spread.hi / md);
    return r;
}
