// The base-2 logarithm and power that the fluctuation functions of order q
// are built on, written once for a lane type T: double, or vd, four
// doubles side by side (GCC's vector extension). Only IEEE additions,
// multiplications, divisions and bit operations, no library call and no
// fused multiply-add, so every lane gives the same bits as the double
// version on every machine and in every build.
#pragma once

#include <cstdint>
#include <cstring>

#include "analysis/lanes.h"

namespace qmath
{

using simd::lanes;
using simd::vd;
using simd::vi;

template <class T> struct int_of;
template <> struct int_of<double> {
    typedef int64_t type;
};
template <> struct int_of<vd> {
    typedef vi type;
};
template <class T> using int_t = typename int_of<T>::type;

[[gnu::always_inline]] inline int64_t bits(double x)
{
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i;
}

[[gnu::always_inline]] inline vi bits(vd x)
{
    return reinterpret_cast<vi>(x);
}

[[gnu::always_inline]] inline double from_bits(int64_t i)
{
    double x;
    std::memcpy(&x, &i, sizeof x);
    return x;
}

[[gnu::always_inline]] inline vd from_bits(vi i)
{
    return reinterpret_cast<vd>(i);
}

// m ? a : b, lane by lane (m from a comparison).
[[gnu::always_inline]] inline double select(bool m, double a, double b)
{
    return m ? a : b;
}

[[gnu::always_inline]] inline vd select(vi m, vd a, vd b)
{
    return from_bits((bits(a) & m) | (bits(b) & ~m));
}

// a + b = s + e exactly (Knuth).
template <class T> struct pair {
    T hi, lo;
};

template <class T> [[gnu::always_inline]] inline pair<T> two_sum(T a, T b)
{
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo exactly, each half with at most 26 significant bits
// (Veltkamp), so that products of halves are exact (|a| < 2^996).
template <class T> [[gnu::always_inline]] inline pair<T> split(T a)
{
    const T t = (T{} + 134217729.0) * a; // 2^27 + 1
    const T hi = t - (t - a);
    return {hi, a - hi};
}

// a b = p + e exactly, by Dekker's product of the halves (|a|, |b| < 2^996,
// the product and its error not subnormal).
template <class T> [[gnu::always_inline]] inline pair<T> two_prod(T a, T b)
{
    const T p = a * b;
    const pair<T> x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// A pair's sum with the next value: (hi, lo) + x, lo gathering the errors.
template <class T> [[gnu::always_inline]] inline void add_to(T &hi, T &lo, T x)
{
    const pair<T> s = two_sum(hi, x);
    hi = s.hi;
    lo = lo + s.lo;
}

// The binary logarithm of v > 0 (finite, normal or subnormal) in two parts:
// v = 2^k m with k an integer and m in [sqrt(1/2), sqrt(2)), k returned as a
// double and log2(m), within about one unit in the last place, as r. Other
// v give unspecified k and r.
// With Subnormal false, v must be normal.
template <class T, bool Subnormal = true>
[[gnu::always_inline]] inline void log2_parts(T v, T &k, T &r)
{
    const int64_t sqrt_half = 0x3fe6a09e667f3bcd, one = 0x3ff0000000000000;
    const double magic = 0x1.8p52; // from_bits(bits(magic) + i) = magic + i
    const auto sub = v < T{} + 0x1p-1022;
    const T x = Subnormal ? select(sub, v * 0x1p54, v) : v;
    int_t<T> ix = bits(x) + (one - sqrt_half);
    const int_t<T> ki = (ix >> 52) - 0x3ff;
    ix = (ix & 0x000fffffffffffff) + sqrt_half;
    const T m = from_bits(ix);
    k = from_bits(ki + bits(magic)) - magic;
    if constexpr (Subnormal)
        k = k - select(sub, T{} + 54.0, T{});

    // log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f), R the
    // minimax polynomial of 2 atanh(s)/s - 1 - ... in s^2 (its coefficients
    // within 2^-58.45 of log(1 + f) - f + f^2/2 over the interval); the
    // leading part f - f^2/2 split so that its product with 1/ln 2 keeps
    // every bit.
    const double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                 Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                 Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                 Lg7 = 1.479819860511658591e-01;
    const double ivln2hi = 1.44269504072144627571e+00, ivln2lo = 1.67517131648865118353e-10;
    const T f = m - 1.0;
    const T hfsq = 0.5 * f * f;
    const T s = f / (2.0 + f);
    const T z = s * s;
    const T w = z * z;
    const T t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const T t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const T R = t2 + t1;
    const T rr = s * (hfsq + R);
    T hi = f - hfsq;
    hi = from_bits(bits(hi) & int64_t(0xffffffff00000000));
    const T lo = ((f - hi) - hfsq) + rr;
    const T val_hi = hi * ivln2hi;
    const T val_lo = (lo + hi) * ivln2lo + lo * ivln2hi;
    r = val_hi + val_lo;
}

// 2^x for x <= 1023, within about one unit in the last place: 0 for x <
// -1020 (where no result the fluctuation functions use lies) and -inf,
// NaN for NaN. Larger x give unspecified values.
template <class T> [[gnu::always_inline]] inline T exp2(T x)
{
    const double magic = 0x1.8p52;
    const T t = x + magic;
    const T n = t - magic; // x rounded to an integer
    const T y = (x - n) * 0.6931471805599453094;
    // e^y for |y| <= ln(2)/2 by its Taylor polynomial of degree 13 (the
    // remainder below 2^-57): the terms from y^4 on by Estrin's scheme, the
    // last four steps by Horner's, for a short chain of dependent steps.
    const T y2 = y * y, y4 = y2 * y2;
    const T a = (y * 1.984126984126984e-04 + 1.388888888888889e-03) * y2 +
                (y * 8.333333333333333e-03 + 4.1666666666666664e-02);
    const T b = (y * 1.6059043836821613e-10 + 2.08767569878681e-09) * y2 +
                (y * 2.505210838544172e-08 + 2.755731922398589e-07);
    const T c = y * 2.7557319223985893e-06 + 2.48015873015873e-05;
    T p = (b * y2 + c) * y4 + a;
    p = p * y + 0.16666666666666666;
    p = p * y + 0.5;
    p = p * y + 1.0;
    p = p * y + 1.0;
    const int_t<T> e = (bits(t) - bits(magic) + 1023) << 52;
    return select(x < T{} - 1020.0, T{}, p * from_bits(e));
}

} // namespace qmath
