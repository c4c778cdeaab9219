// Box detrending by a polynomial of order K.
//
// A box holds the samples B[j] = P[b + j], j = 0..n. Its residuals are
// those of the least-squares polynomial of degree K through (j, B[j]);
// they are computed in three steps.
//
// 1. A reference is taken off without a rounding error: the line
//    B[0] + j s (for K >= 1; s the rounded slope of the chord through B[0]
//    and B[n]) or the constant B[0] (for K = 0). Any polynomial of degree
//    <= K taken off leaves the residuals as they are, so the deviation
//    d[j] = B[j] - reference has the residuals of the box. Profiles are
//    large and smooth (a random walk's is of size N^1.5, its boxes nearly
//    straight), so d is what remains once the leading digits cancel; it is
//    formed with TwoSum and TwoProduct as a double-double.
//
// 2. The projection c_m = sum_j q_m(j) d[j] onto the basis q_0..q_K,
//    polynomials in the centred index 2j - n that are orthonormal over the
//    box's samples (the discrete Chebyshev or Gram polynomials).
//
// 3. The residuals directly, r[j] = d[j] - sum_m c_m q_m(j), then the sums.
//
// Where d is small against the profile's own size, or the residuals small
// against d, step 3 is carried out in double-double: with q tabulated to
// about 2^-100, sum_m c_m q_m is then a polynomial of degree K to that
// accuracy whatever the rounding of c, so r is the exact residual plus a
// polynomial e = sum_m (c_m - exact c_m) q_m, and |r|^2 = |r_exact|^2 +
// |e|^2: the rounding of the projection enters squared. Elsewhere (noise,
// random walks: the residuals are not much smaller than the numbers they
// come from) plain doubles suffice, and the box takes them. Either way the
// sums come within about 1e-14 of their exact value (relative for sxx and
// syy, relative to sqrt(sxx syy) for sxy).
//
// For K >= 1 a box whose samples lie exactly on a line has residuals of
// exactly 0.
#include "analysis/poly_box.h"

#include <algorithm>
#include <cmath>

namespace
{

// ---------------------------------------------------------------- double-double

// hi + lo, |lo| at most half an ulp of hi where it comes from an
// error-free transformation.
struct dd {
    double hi;
    double lo;
};

// a + b = s.hi + s.lo exactly (Knuth's TwoSum).
inline dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = s.hi + s.lo exactly, given |a| >= |b| or a = 0.
inline dd quick_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with hi and lo of at most 26 significant bits (Veltkamp).
inline dd split(double a)
{
    const double t = 134217729.0 * a; // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a b = p.hi + p.lo exactly (Dekker's TwoProduct), a and b split already.
inline dd two_product(double a, dd as, double b, dd bs)
{
    const double p = a * b;
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

inline dd two_product(double a, double b)
{
    return two_product(a, split(a), b, split(b));
}

inline dd dd_add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s = quick_two_sum(s.hi, s.lo + t.hi);
    return quick_two_sum(s.hi, s.lo + t.lo);
}

inline dd dd_neg(dd a)
{
    return {-a.hi, -a.lo};
}

inline dd dd_mul(dd a, dd b)
{
    const dd p = two_product(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline dd dd_div(dd a, dd b)
{
    const double q1 = a.hi / b.hi;
    dd r = dd_add(a, dd_neg(dd_mul(b, {q1, 0})));
    const double q2 = r.hi / b.hi;
    r = dd_add(r, dd_neg(dd_mul(b, {q2, 0})));
    const double q3 = r.hi / b.hi;
    return dd_add(quick_two_sum(q1, q2), {q3, 0});
}

inline dd dd_sqrt(dd a)
{
    const double x = std::sqrt(a.hi);
    const dd r = dd_add(a, dd_neg(two_product(x, x)));
    return quick_two_sum(x, r.hi / (2 * x));
}

// ---------------------------------------------------------------- one box

// A profile's residuals are taken in plain doubles when their estimated
// norm is at least 1/plain_margin of the size of the numbers they come
// from (the profile's rise over the box and its deviation from the
// reference); below, in double-double. The plain residuals' error is a few
// ulps of those numbers, so that of the sums stays below about
// 2 (K + 3) 2^-53 plain_margin, and far below in practice: 1e-14 for
// plain_margin = 16 and K = 5.
constexpr double plain_margin = 16;

enum class arithmetic { zero, plain, precise };

// What the residuals of one profile over one box need.
template <int K> struct profile_fit {
    arithmetic how;
    double p0; // the reference: p0 + j s
    double s;
    dd s_split;
    double c[K + 1];   // the projection onto q_0..q_K
    dd c_split[K + 1]; // (precise) c split for TwoProduct
};

// The deviation B[j] - (p0 + j s) as a double-double, to about 2^-106 of
// the profile's rise B[j] - p0.
template <int K> inline dd deviation(const profile_fit<K> &f, double v, uint32_t j)
{
    const double jd = j;
    const dd a = two_sum(v, -f.p0);                          // exact
    const dd m = two_product(jd, split(jd), f.s, f.s_split); // exact
    const dd t = two_sum(a.hi, -m.hi);
    return two_sum(t.hi, t.lo + (a.lo - m.lo));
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

template <int K> profile_fit<K> fit_profile(const double *B, uint32_t n, const double *qh)
{
    constexpr int S = K + 1;
    profile_fit<K> f{};
    f.p0 = B[0];
    f.s = K == 0 ? 0.0 : (B[n] - B[0]) / n;
    f.s_split = split(f.s);
    if (K >= 1 && exactly_linear(B, n)) {
        f.how = arithmetic::zero;
        return f;
    }
    // the projection in plain doubles, and what decides whether it will do
    double c[S] = {};
    double dev2 = 0, rise2 = 0;
    for (uint32_t j = 0; j <= n; ++j) {
        const double rise = B[j] - f.p0;
        const double d = rise - j * f.s;
        for (int m = 0; m < S; ++m)
            c[m] = c[m] + qh[j * S + m] * d;
        dev2 = dev2 + d * d;
        rise2 = rise2 + rise * rise;
    }
    double proj2 = 0;
    for (int m = 0; m < S; ++m)
        proj2 = proj2 + c[m] * c[m];
    // NaN and infinities make the test false and take the plain way
    if ((dev2 - proj2) * (plain_margin * plain_margin) < dev2 + rise2) {
        // the projection of the deviation formed without its rounding
        for (int m = 0; m < S; ++m)
            c[m] = 0;
        for (uint32_t j = 0; j <= n; ++j) {
            const double d = deviation(f, B[j], j).hi;
            for (int m = 0; m < S; ++m)
                c[m] = c[m] + qh[j * S + m] * d;
        }
        f.how = arithmetic::precise;
    } else {
        f.how = arithmetic::plain;
    }
    for (int m = 0; m < S; ++m) {
        f.c[m] = c[m];
        f.c_split[m] = split(c[m]);
    }
    return f;
}

// r[i] = the residual of sample j0 + i, i < count.
template <int K>
void residuals(const profile_fit<K> &f, const double *B, uint32_t j0, uint32_t count,
               const double *qh, const double *ql, double *r)
{
    constexpr int S = K + 1;
    switch (f.how) {
    case arithmetic::zero:
        for (uint32_t i = 0; i < count; ++i)
            r[i] = 0;
        return;
    case arithmetic::plain:
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t j = j0 + i;
            const double d = (B[j] - f.p0) - j * f.s;
            double fit = 0;
            for (int m = 0; m < S; ++m)
                fit = fit + f.c[m] * qh[j * S + m];
            r[i] = d - fit;
        }
        return;
    case arithmetic::precise:
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t j = j0 + i;
            const dd d = deviation(f, B[j], j);
            double hi = d.hi, lo = d.lo;
            for (int m = 0; m < S; ++m) {
                const double q = qh[j * S + m];
                const dd p = two_product(f.c[m], f.c_split[m], q, split(q));
                const dd t = two_sum(hi, -p.hi);
                hi = t.hi;
                lo = lo + (t.lo - p.lo - f.c[m] * ql[j * S + m]);
            }
            r[i] = hi + lo;
        }
        return;
    }
}

// Samples per piece of the residual loops: their residuals wait on the
// stack for the sums.
constexpr uint32_t piece = 256;

template <int K>
residual_sums box_sums(const double *X, const double *Y, uint32_t b, uint32_t n, const double *qh,
                       const double *ql)
{
    const profile_fit<K> fx = fit_profile<K>(X + b, n, qh);
    const profile_fit<K> fy = fit_profile<K>(Y + b, n, qh);
    double rx[piece], ry[piece];
    residual_sums r = {0, 0, 0};
    for (uint32_t j0 = 0; j0 <= n; j0 += piece) {
        const uint32_t count = std::min(piece, n + 1 - j0);
        residuals(fx, X + b, j0, count, qh, ql, rx);
        residuals(fy, Y + b, j0, count, qh, ql, ry);
        for (uint32_t i = 0; i < count; ++i) {
            r.sxy = r.sxy + rx[i] * ry[i];
            r.sxx = r.sxx + rx[i] * rx[i];
            r.syy = r.syy + ry[i] * ry[i];
        }
    }
    return r;
}

template <int K>
double box_sxx(const double *X, uint32_t b, uint32_t n, const double *qh, const double *ql)
{
    const profile_fit<K> fx = fit_profile<K>(X + b, n, qh);
    double rx[piece];
    double sxx = 0;
    for (uint32_t j0 = 0; j0 <= n; j0 += piece) {
        const uint32_t count = std::min(piece, n + 1 - j0);
        residuals(fx, X + b, j0, count, qh, ql, rx);
        for (uint32_t i = 0; i < count; ++i)
            sxx = sxx + rx[i] * rx[i];
    }
    return sxx;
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
    scale[0] = dd_div({1, 0}, dd_sqrt(h));
    for (int m = 1; m < S; ++m) {
        const double mm = static_cast<double>(m) * m;
        beta[m] = dd_div(dd_mul(dd_add(L2, {-mm, 0}), {mm, 0}), {4 * mm - 1, 0});
        h = dd_mul(h, beta[m]);
        scale[m] = dd_div({1, 0}, dd_sqrt(h));
    }
    for (uint32_t j = 0; 2 * j <= n; ++j) {
        const double u = 2.0 * j - static_cast<double>(n);
        const dd us = split(u);
        dd before = {0, 0}, p = {1, 0};
        for (int m = 0; m < S; ++m) {
            const dd q = dd_mul(p, scale[m]);
            const double sign = m % 2 ? -1 : 1;
            hi_[size_t{j} * S + m] = q.hi;
            lo_[size_t{j} * S + m] = q.lo;
            if (2 * j < n) {
                hi_[size_t{n - j} * S + m] = sign * q.hi;
                lo_[size_t{n - j} * S + m] = sign * q.lo;
            }
            // P_{m+1} = u P_m - beta_m P_{m-1}
            const dd up = dd_add(two_product(u, us, p.hi, split(p.hi)), {u * p.lo, 0});
            const dd next = dd_add(up, dd_neg(dd_mul(beta[m], before)));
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
        return box_sxx<0>(X, b, n, qh, ql);
    case 1:
        return box_sxx<1>(X, b, n, qh, ql);
    case 2:
        return box_sxx<2>(X, b, n, qh, ql);
    case 3:
        return box_sxx<3>(X, b, n, qh, ql);
    case 4:
        return box_sxx<4>(X, b, n, qh, ql);
    default:
        return box_sxx<5>(X, b, n, qh, ql);
    }
}
