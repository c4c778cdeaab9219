// Box detrending by a polynomial of order K.
//
// A box holds the samples B[j] = P[b + j], j = 0..n. Its residuals are
// those of the least-squares polynomial of degree K through (j, B[j]);
// they are computed in three steps.
//
// 1. A reference is taken off without a rounding error: the line
//    B[0] + j s (for K >= 1; s the chord's slope (B[n] - B[0]) / n rounded
//    to so few bits that j s is exact for every j of the box) or the
//    constant B[0] (for K = 0). Any polynomial of degree <= K taken off
//    leaves the residuals as they are, so the deviation d[j] = B[j] -
//    reference has the residuals of the box. Profiles are large and smooth
//    (a random walk's is of size N^1.5, its boxes nearly straight), so d is
//    what remains once the leading digits cancel; TwoSum gives it to a
//    rounding of its own size (a double), or of 2^-106 of it (a
//    double-double).
//
// 2. The projection c_m = sum_j q_m(j) d[j] onto the basis q_0..q_K,
//    polynomials in the centred index 2j - n that are orthonormal over the
//    box's samples (the discrete Chebyshev or Gram polynomials).
//
// 3. The residuals directly, r[j] = d[j] - sum_m c_m q_m(j), then the sums.
//
// Where the residuals are small against d (a smooth profile, a box that is
// nearly a polynomial of degree K), step 3 is carried out in double-double:
// with q tabulated to about 2^-100, sum_m c_m q_m is then a polynomial of
// degree K to that accuracy whatever the rounding of c, so r is the exact
// residual plus a polynomial e = sum_m (c_m - exact c_m) q_m, and |r|^2 =
// |r_exact|^2 + |e|^2: the rounding of the projection enters squared. Even
// that square shows where the residuals are 10^-8 of d, so e itself, the
// projection of these residuals, is then taken off them in plain doubles.
// Elsewhere (noise, random walks: the residuals are not much smaller than
// the numbers they come from) plain doubles suffice, and the box takes
// them. Either way the sums come within about 1e-14 of their exact value
// (relative for sxx and syy, relative to sqrt(sxx syy) for sxy).
//
// For K >= 1 a box whose samples lie exactly on a line has residuals of
// exactly 0.
#include "analysis/poly_box.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "analysis/poly_arith.h"

using namespace poly;

namespace
{

// A profile's residuals are taken in plain doubles when their estimated
// norm |r| is at least 1/plain_margin of the deviation's |d|; below, in
// double-double. The plain residuals' error is a few ulps of the numbers
// they come from, so that of the sums stays below about 2 (K + 3) 2^-53
// plain_margin, and far below in practice: at most 1.1e-14 for
// plain_margin = 32 in the checks against exact arithmetic (16 halves
// that, and doubles the time of a random walk's boxes under order 5). The plain projection takes
// the deviation rounded to a few ulps of the profile's rise B[j] - p0, which enter the sums squared
// (the residuals are formed from the deviation itself): the plain way also needs |r|^2 >= 2^-50
// |rise|^2.
constexpr double plain_margin = 32;

enum class arithmetic { zero, plain, precise };

// What the residuals of one profile over one box need. B[j] = P[b + j].
template <int K> struct profile_fit {
    const double *B;
    const double *qh, *ql; // the basis, q_m(j) at [m L + j]
    size_t L;              // the box's samples, n + 1
    arithmetic how;
    double p0; // the reference: p0 + j s, j s exact
    double s;
    double c[K + 1];   // the projection onto q_0..q_K
    dd c_split[K + 1]; // (precise) c split for TwoProduct
    double e[K + 1];   // (precise) the projection of the residuals themselves
};

// The deviation B[j] - (p0 + j s) of sample j (lanes j..j+3 for v4), jd
// = j, as a double-double: exact but for the last addition's rounding, of
// about 2^-106 of the deviation.
template <class T, int K> inline ddt<T> deviation(const profile_fit<K> &f, uint32_t j, T jd)
{
    const ddt<T> a = two_sum(load<T>(f.B + j), T{} - f.p0); // exact
    const ddt<T> t = two_sum(a.hi, -(jd * f.s));            // exact
    return two_sum(t.hi, t.lo + a.lo);
}

// The same deviation as a double, to about 2^-52 of itself (and 2^-104 of
// the rise B[j] - p0): the rise less j s is exact where the deviation is
// less than half the rise, and the rise's own rounding is added back.
template <class T, int K> inline T plain_deviation(const profile_fit<K> &f, uint32_t j, T jd)
{
    const ddt<T> a = two_sum(load<T>(f.B + j), T{} - f.p0);
    return (a.hi - jd * f.s) + a.lo;
}

// The residual of sample j in plain doubles.
template <class T, int K> inline T plain_residual(const profile_fit<K> &f, uint32_t j, T jd)
{
    const T d = plain_deviation(f, j, jd);
    T fit = T{};
    for (int m = 0; m <= K; ++m)
        fit = fit + f.c[m] * load<T>(f.qh + m * f.L + j);
    return d - fit;
}

// The residual of sample j in double-double, rounded: the deviation less
// sum_m c_m (qh + ql)_m(j), every product c_m qh_m(j) taken exactly.
template <class T, int K> inline T precise_residual(const profile_fit<K> &f, uint32_t j, T jd)
{
    const ddt<T> d = deviation<T>(f, j, jd);
    T hi = d.hi, lo = d.lo;
    for (int m = 0; m <= K; ++m) {
        const T q = load<T>(f.qh + m * f.L + j);
        const ddt<T> cs = {T{} + f.c_split[m].hi, T{} + f.c_split[m].lo};
        const ddt<T> p = two_product(T{} + f.c[m], cs, q, split(q));
        const ddt<T> t = two_sum(hi, -p.hi);
        hi = t.hi;
        lo = lo + (t.lo - p.lo - f.c[m] * load<T>(f.ql + m * f.L + j));
    }
    const T r = hi + lo;
    T rest = T{};
    for (int m = 0; m <= K; ++m)
        rest = rest + f.e[m] * load<T>(f.qh + m * f.L + j);
    return r - rest;
}

// Whether B[0..n] lie exactly on a line: every second difference exactly 0.
inline bool exactly_linear(const double *B, uint32_t n)
{
    for (uint32_t j = 1; j < n; ++j) {
        const dd s = two_sum(B[j - 1], B[j + 1]);
        if (!(s.hi == 2 * B[j] && s.lo == 0))
            return false;
    }
    return true;
}

// Sums over the samples of a box go in `lanes` partial sums, sample j into
// partial sum j % lanes, which lane_total then adds up.

// The running sums of a projection: c_m = sum_j q_m(j) d_j, and for the
// plain deviation dev2 = sum d_j^2 and rise2 = sum (B[j] - p0)^2.
template <int K> struct projection {
    v4 c[K + 1], dev2, rise2;
};

// Adds samples j0 <= j < j1 to the sums, d_j the deviation rounded to a
// few ulps of the rise (plain) or to one of its own (precise). j0 is a multiple of `lanes`, and j1
// too unless it is the box's end.
template <int K, bool precise>
void project(const profile_fit<K> &fit, uint32_t j0, uint32_t j1, projection<K> &sums)
{
    // local copies, which the compiler knows no load or store to reach
    const profile_fit<K> f = fit;
    projection<K> a = sums;
    auto sample = [&](auto jd, uint32_t j, uint32_t l) {
        using T = decltype(jd);
        const T rise = load<T>(f.B + j) - f.p0;
        const T d = precise ? deviation<T>(f, j, jd).hi : rise - jd * f.s;
        if constexpr (std::is_same_v<T, v4>) {
            for (int m = 0; m <= K; ++m)
                a.c[m] = a.c[m] + load<T>(f.qh + m * f.L + j) * d;
            a.dev2 = a.dev2 + d * d;
            a.rise2 = a.rise2 + rise * rise;
        } else {
            for (int m = 0; m <= K; ++m)
                a.c[m][l] = a.c[m][l] + f.qh[m * f.L + j] * d;
            a.dev2[l] = a.dev2[l] + d * d;
            a.rise2[l] = a.rise2[l] + rise * rise;
        }
    };
    uint32_t j = j0;
    for (v4 jv = indices<v4>(j0); j + lanes <= j1; j += lanes, jv = jv + 4.0)
        sample(jv, j, 0);
    for (; j < j1; ++j)
        sample(indices<double>(j), j, j % lanes);
    sums = a;
}

// The reference of the box's profile, and whether its residuals are 0.
template <int K>
profile_fit<K> start_fit(const double *B, uint32_t n, const double *qh, const double *ql)
{
    profile_fit<K> f{};
    f.B = B;
    f.qh = qh;
    f.ql = ql;
    f.L = size_t{n} + 1;
    f.p0 = B[0];
    if (K >= 1) {
        // the chord's slope to 53 - k bits, n < 2^k: j s is then exact
        const int k = std::bit_width(n);
        const double chord = (B[n] - B[0]) / n;
        const double t = (std::ldexp(1.0, k) + 1) * chord;
        f.s = t - (t - chord);
    }
    f.how = K >= 1 && exactly_linear(B, n) ? arithmetic::zero : arithmetic::plain;
    return f;
}

// Given the plain projection `a` of all samples: the coefficients, and
// whether the plain arithmetic will do. If not, the projection again with
// the deviation formed without its rounding; and since then the residuals
// may be so much smaller than the deviation that even the square of the
// projection's rounding shows, the projection e of the precise residuals
// themselves (with e = 0), taken off them in plain doubles: residuals less
// a polynomial of their own size, whose rounding is that of the residuals.
template <int K> void finish_fit(profile_fit<K> &f, const projection<K> &a)
{
    if (f.how == arithmetic::zero)
        return;
    double proj2 = 0;
    for (int m = 0; m <= K; ++m) {
        f.c[m] = lane_total(a.c[m]);
        proj2 = proj2 + f.c[m] * f.c[m];
    }
    const double dev2 = lane_total(a.dev2);
    // NaN and infinities make the test false and take the plain way
    const double rest2 = dev2 - proj2;
    if (rest2 * (plain_margin * plain_margin) < dev2 || rest2 < 0x1p-50 * lane_total(a.rise2)) {
        projection<K> p{};
        project<K, true>(f, 0, static_cast<uint32_t>(f.L), p);
        for (int m = 0; m <= K; ++m) {
            f.c[m] = lane_total(p.c[m]);
            f.c_split[m] = split(f.c[m]);
        }
        f.how = arithmetic::precise;
        v4 e[K + 1] = {};
        auto sample = [&](auto jd, uint32_t j, uint32_t l) {
            const auto r = precise_residual(f, j, jd);
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, v4>) {
                for (int m = 0; m <= K; ++m)
                    e[m] = e[m] + load<v4>(f.qh + m * f.L + j) * r;
            } else {
                for (int m = 0; m <= K; ++m)
                    e[m][l] = e[m][l] + f.qh[m * f.L + j] * r;
            }
        };
        uint32_t j = 0;
        for (v4 jv = indices<v4>(0); j + lanes <= f.L; j += lanes, jv = jv + 4.0)
            sample(jv, j, 0);
        for (; j < f.L; ++j)
            sample(indices<double>(j), j, j % lanes);
        for (int m = 0; m <= K; ++m)
            f.e[m] = lane_total(e[m]);
    }
}

// r[i] = the residual of sample j0 + i, i < count.
template <int K> void residuals(const profile_fit<K> &fit, uint32_t j0, uint32_t count, double *r)
{
    const profile_fit<K> f = fit; // a local copy, which no store to r can reach
    auto each = [&](auto residual) {
        uint32_t i = 0;
        for (v4 jv = indices<v4>(j0); i + lanes <= count; i += lanes, jv = jv + 4.0)
            store(r + i, residual(jv, j0 + i));
        for (; i < count; ++i)
            store(r + i, residual(indices<double>(j0 + i), j0 + i));
    };
    switch (f.how) {
    case arithmetic::zero:
        std::fill(r, r + count, 0.0);
        return;
    case arithmetic::plain:
        each([&](auto jd, uint32_t j) { return plain_residual(f, j, jd); });
        return;
    case arithmetic::precise:
        each([&](auto jd, uint32_t j) { return precise_residual(f, j, jd); });
        return;
    }
}

// Samples per piece of the residual loops: their residuals wait on the
// stack for the sums. A multiple of `lanes`.
constexpr uint32_t piece = 256;

// sxy, sxx, syy of the box (sxx alone without Y).
template <int K>
residual_sums box_sums(const double *X, const double *Y, uint32_t b, uint32_t n, const double *qh,
                       const double *ql)
{
    // the plain projections of both profiles, piece by piece, so that the
    // basis of a piece is read from memory once for both
    profile_fit<K> fx = start_fit<K>(X + b, n, qh, ql), fy{};
    if (Y)
        fy = start_fit<K>(Y + b, n, qh, ql);
    projection<K> px{}, py{};
    for (uint32_t j0 = 0; j0 <= n; j0 += piece) {
        const uint32_t j1 = std::min(j0 + piece, n + 1);
        if (fx.how != arithmetic::zero)
            project<K, false>(fx, j0, j1, px);
        if (Y && fy.how != arithmetic::zero)
            project<K, false>(fy, j0, j1, py);
    }
    finish_fit(fx, px);
    if (Y)
        finish_fit(fy, py);
    alignas(32) double rx[piece], ry[piece];
    v4 sxy = {}, sxx = {}, syy = {};
    for (uint32_t j0 = 0; j0 <= n; j0 += piece) {
        const uint32_t count = std::min(piece, n + 1 - j0);
        residuals(fx, j0, count, rx);
        if (Y)
            residuals(fy, j0, count, ry);
        uint32_t i = 0;
        for (; i + lanes <= count; i += lanes) {
            const v4 a = load<v4>(rx + i);
            sxx = sxx + a * a;
            if (Y) {
                const v4 c = load<v4>(ry + i);
                sxy = sxy + a * c;
                syy = syy + c * c;
            }
        }
        for (; i < count; ++i) {
            const uint32_t l = i % lanes;
            sxx[l] = sxx[l] + rx[i] * rx[i];
            if (Y) {
                sxy[l] = sxy[l] + rx[i] * ry[i];
                syy[l] = syy[l] + ry[i] * ry[i];
            }
        }
    }
    return {lane_total(sxx), lane_total(syy), lane_total(sxy)};
}

} // namespace

// The monic polynomials orthogonal over u = 2j - n, j = 0..n (L = n + 1
// points), satisfy P_0 = 1, P_1 = u, P_{m+1} = u P_m - beta_m P_{m-1} with
// beta_m = m^2 (L^2 - m^2) / (4 m^2 - 1), and their squared norms are
// h_0 = L, h_m = beta_m h_{m-1}. They are evaluated in double-double, for
// j <= n/2; the other half is their mirror image, P_m(-u) = (-1)^m P_m(u).
poly_basis::poly_basis(uint32_t n, int order)
    : n_(n), order_(order), hi_((size_t{n} + 1) * (order + 1)), lo_(hi_.size())
{
    const int S = order + 1;
    const double L = static_cast<double>(n) + 1;
    const dd L2 = two_product(L, L);
    dd beta[max_order + 1] = {};
    dd scale[max_order + 1] = {}; // 1 / sqrt(h_m)
    dd h = {L, 0};
    scale[0] = dd_div(dd{1, 0}, dd_sqrt(h));
    for (int m = 1; m < S; ++m) {
        const double mm = static_cast<double>(m) * m;
        beta[m] = dd_div(dd_mul(dd_add(L2, dd{-mm, 0}), dd{mm, 0}), dd{4 * mm - 1, 0});
        h = dd_mul(h, beta[m]);
        scale[m] = dd_div(dd{1, 0}, dd_sqrt(h));
    }
    const size_t L_ = size_t{n} + 1;
    for (uint32_t j0 = 0; 2 * j0 <= n; j0 += lanes) {
        // four samples j0..j0+3 at a time; those past the middle are not kept
        const v4 u = 2.0 * indices<v4>(j0) - static_cast<double>(n);
        const ddt<v4> us = split(u);
        ddt<v4> before = {v4{}, v4{}}, p = {v4{} + 1.0, v4{}};
        for (int m = 0; m < S; ++m) {
            const ddt<v4> q = dd_mul(p, ddt<v4>{v4{} + scale[m].hi, v4{} + scale[m].lo});
            const double sign = m % 2 ? -1 : 1;
            const size_t at = static_cast<size_t>(m) * L_;
            for (uint32_t l = 0; l < lanes && 2 * (j0 + l) <= n; ++l) {
                const uint32_t j = j0 + l;
                hi_[at + j] = q.hi[l];
                lo_[at + j] = q.lo[l];
                if (2 * j < n) {
                    hi_[at + n - j] = sign * q.hi[l];
                    lo_[at + n - j] = sign * q.lo[l];
                }
            }
            // P_{m+1} = u P_m - beta_m P_{m-1}
            const ddt<v4> up = dd_add(two_product(u, us, p.hi, split(p.hi)), {u * p.lo, v4{}});
            const ddt<v4> bb = {v4{} + beta[m].hi, v4{} + beta[m].lo};
            const ddt<v4> next = dd_add(up, dd_neg(dd_mul(bb, before)));
            before = p;
            p = next;
        }
    }
}

residual_sums poly_box_residuals(const double *X, const double *Y, uint32_t b,
                                 const poly_basis &basis)
{
    const double *qh = basis.hi_.data(), *ql = basis.lo_.data();
    const uint32_t n = basis.n_;
    switch (basis.order_) {
    case 0:
        return box_sums<0>(X, Y, b, n, qh, ql);
    case 1:
        return box_sums<1>(X, Y, b, n, qh, ql);
    case 2:
        return box_sums<2>(X, Y, b, n, qh, ql);
    case 3:
        return box_sums<3>(X, Y, b, n, qh, ql);
    case 4:
        return box_sums<4>(X, Y, b, n, qh, ql);
    default:
        return box_sums<5>(X, Y, b, n, qh, ql);
    }
}

double poly_box_sxx(const double *X, uint32_t b, const poly_basis &basis)
{
    const double *qh = basis.hi_.data(), *ql = basis.lo_.data();
    const uint32_t n = basis.n_;
    switch (basis.order_) {
    case 0:
        return box_sums<0>(X, nullptr, b, n, qh, ql).sxx;
    case 1:
        return box_sums<1>(X, nullptr, b, n, qh, ql).sxx;
    case 2:
        return box_sums<2>(X, nullptr, b, n, qh, ql).sxx;
    case 3:
        return box_sums<3>(X, nullptr, b, n, qh, ql).sxx;
    case 4:
        return box_sums<4>(X, nullptr, b, n, qh, ql).sxx;
    default:
        return box_sums<5>(X, nullptr, b, n, qh, ql).sxx;
    }
}
