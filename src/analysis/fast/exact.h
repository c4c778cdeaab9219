// The error-free transformations that the --fast evaluation is built on:
// each gives a rounded result and its rounding error exactly, as a pair
// hi + lo. Written once for a lane type T: double, or vd, four doubles side
// by side (GCC's vector extension). Every operation is an IEEE operation on
// each lane, or an exact fused multiply-add, so a lane gives the same bits
// as the same operation on a double.
#pragma once

#include <cmath>
#include <cstdint>

#include "analysis/lanes.h"

namespace fast
{

using simd::lanes;
using simd::vd;
using simd::vi;

// A value hi + lo; for T = vd, four of them.
template <class T> struct ddt {
    T hi, lo;
};
typedef ddt<double> dd;

// |v|.
inline double magnitude(double v)
{
    return std::fabs(v);
}

inline vd magnitude(vd v)
{
    const vi sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    return reinterpret_cast<vd>(reinterpret_cast<vi>(v) & ~sign);
}

// fl(a+b) and err(a+b): a + b = s + e exactly (Knuth).
template <class T> inline ddt<T> two_sum(T a, T b)
{
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// fl(a-b) and err(a-b): a - b = s + e exactly.
template <class T> inline ddt<T> two_diff(T a, T b)
{
    const T s = a - b;
    const T bb = s - a;
    return {s, (a - (s - bb)) - (b + bb)};
}

// fl(a+b) and err(a+b), when |a| >= |b| or a = 0 (Dekker).
template <class T> inline ddt<T> quick_two_sum(T a, T b)
{
    const T s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo exactly, each half with at most 26 significant bits
// (Veltkamp), so that products of halves are exact.
template <class T> inline ddt<T> split(T a)
{
    const T t = (T{} + 134217729.0) * a; // 2^27 + 1
    const T hi = t - (t - a);
    return {hi, a - hi};
}

// fl(a b) and err(a b): a b = p + e exactly, by Dekker's product of the
// split halves (exact while |a|, |b| < 2^996, far beyond the scaled values
// here).
template <class T> inline ddt<T> two_prod_split(T a, T b)
{
    const T p = a * b;
    const ddt<T> x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

#ifdef __FMA__
// a b + c with one rounding, on the CPU's fused multiply-add (GCC turns the
// lane loop into one vector instruction).
inline double fused(double a, double b, double c)
{
    return std::fma(a, b, c);
}

inline vd fused(vd a, vd b, vd c)
{
    for (int l = 0; l < lanes; ++l)
        a[l] = std::fma(a[l], b[l], c[l]);
    return a;
}
#endif

// fl(a b) and err(a b): with the fused multiply-add where the CPU has one
// (one rounding by definition), by two_prod_split() otherwise. Both give
// the same pair.
template <class T> inline ddt<T> two_prod(T a, T b)
{
#ifdef __FMA__
    const T p = a * b;
    return {p, fused(a, b, -p)};
#else
    return two_prod_split(a, b);
#endif
}

} // namespace fast
