// Double-double arithmetic on pairs hi + lo of a lane type (double or vd),
// built from the error-free transformations: each operation has an error of
// about 2^-104 of its operands' size.
#pragma once

#include "analysis/fast/exact.h"

namespace fast
{

// a + b, renormalized, with an absolute error of about 2^-105 (|a| + |b|).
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

} // namespace fast
