// The arithmetic of polynomial detrending (poly_box.cpp): error-free
// transformations that give a rounded result and its rounding error as a
// pair hi + lo, and double-double operations built on them. Written once
// for a lane type T: double, or v4, four doubles side by side (GCC's
// vector extension), each lane an IEEE operation on a double, so a lane
// gives the same bits as the same operation on a double. No fused
// multiply-add: products are split (Dekker), so the bits are the same on
// every processor.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/lanes.h"

namespace poly
{

typedef simd::vd v4;
constexpr uint32_t lanes = simd::lanes;

// A value hi + lo; for T = v4, four of them.
template <class T> struct ddt {
    T hi, lo;
};
typedef ddt<double> dd;

// p[0] for T = double, p[0..3] for T = v4.
template <class T> inline T load(const double *p);
template <> inline double load<double>(const double *p)
{
    return *p;
}
template <> inline v4 load<v4>(const double *p)
{
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double *p, v4 v)
{
    std::memcpy(p, &v, sizeof v);
}
inline void store(double *p, double v)
{
    *p = v;
}

// The sample indices j (double), or j .. j+3 (v4), exactly.
template <class T> inline T indices(uint32_t j);
template <> inline double indices<double>(uint32_t j)
{
    return static_cast<double>(j);
}
template <> inline v4 indices<v4>(uint32_t j)
{
    const double d = static_cast<double>(j);
    return v4{d, d + 1, d + 2, d + 3};
}

// The lanes of a partial sum added up: (s0 + s1) + (s2 + s3).
inline double lane_total(v4 s)
{
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// a + b = hi + lo exactly (Knuth's TwoSum).
template <class T> inline ddt<T> two_sum(T a, T b)
{
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly, given |a| >= |b| or a = 0.
template <class T> inline ddt<T> quick_two_sum(T a, T b)
{
    const T s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo, each of at most 26 significant bits (Veltkamp).
template <class T> inline ddt<T> split(T a)
{
    const T t = 134217729.0 * a; // 2^27 + 1
    const T hi = t - (t - a);
    return {hi, a - hi};
}

// a b = hi + lo exactly (Dekker's TwoProduct), with as = split(a) and
// bs = split(b).
template <class T> inline ddt<T> two_product(T a, ddt<T> as, T b, ddt<T> bs)
{
    const T p = a * b;
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

template <class T> inline ddt<T> two_product(T a, T b)
{
    return two_product(a, split(a), b, split(b));
}

// Double-double operations, to about 2^-104 of the result.
template <class T> inline ddt<T> dd_add(ddt<T> a, ddt<T> b)
{
    ddt<T> s = two_sum(a.hi, b.hi);
    const ddt<T> t = two_sum(a.lo, b.lo);
    s = quick_two_sum(s.hi, s.lo + t.hi);
    return quick_two_sum(s.hi, s.lo + t.lo);
}

template <class T> inline ddt<T> dd_neg(ddt<T> a)
{
    return {-a.hi, -a.lo};
}

template <class T> inline ddt<T> dd_mul(ddt<T> a, ddt<T> b)
{
    const ddt<T> p = two_product(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline dd dd_div(dd a, dd b)
{
    const double q1 = a.hi / b.hi;
    dd r = dd_add(a, dd_neg(dd_mul(b, dd{q1, 0})));
    const double q2 = r.hi / b.hi;
    r = dd_add(r, dd_neg(dd_mul(b, dd{q2, 0})));
    const double q3 = r.hi / b.hi;
    return dd_add(quick_two_sum(q1, q2), dd{q3, 0});
}

inline dd dd_sqrt(dd a)
{
    const double x = std::sqrt(a.hi);
    const dd r = dd_add(a, dd_neg(two_product(x, x)));
    return quick_two_sum(x, r.hi / (2 * x));
}

} // namespace poly
