// The fluctuation functions of order q: the rules for zeros, non-finite
// values and q lists, exactness where the result is known, and the runs'
// order. Their accuracy against exact arithmetic is q_moments_oracle.py's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/q_moments.h"

namespace
{

const std::vector<double> qs = {-1000, -50, -5, -3, -1, -0.5, 0, 0.5, 1, 2, 3, 5, 50, 1000};
const double inf = std::numeric_limits<double>::infinity();

std::vector<double> F(const q_moments &m, const std::vector<double> &v, double unscale = 1)
{
    q_sums s = m.empty();
    m.add(s, v.data(), v.size());
    std::vector<double> out(m.q().size());
    m.finish(s, unscale, out.data());
    return out;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

std::vector<double> random_values(size_t M, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> v(M);
    for (double &x : v)
        x = g(rng) * g(rng) * std::ldexp(1.0, int(rng() % 61) - 30);
    for (double &x : v)
        x = std::fabs(x);
    return v;
}

TEST(QMoments, RejectsInvalidLists)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> bad = {{},       {nan},   {1, inf}, {-inf},
                                                  {1000.5}, {-1001}, {0.0099}, {2, -1e-15}};
    for (const auto &q : bad)
        EXPECT_THROW(q_moments{q}, std::invalid_argument) << q.size();
    EXPECT_THROW(q_moments(std::vector<double>(max_q_values + 1, 1.0)), std::invalid_argument);
    EXPECT_NO_THROW(q_moments(std::vector<double>(max_q_values, 1.0)));
    EXPECT_NO_THROW(q_moments({-1000, 0, 0.01, -0.01, 1000}));
}

// Equal values: every F_q is sqrt(v) (to a few units in the last place),
// at the ends of the double range and for |q| up to 1000.
TEST(QMoments, ConstantValuesGiveTheirRoot)
{
    const q_moments m(qs);
    for (double v : {3.7, 1e-300, 1e300, 5e-324, 1.7976931348623157e308, 0.25})
        for (size_t M : {size_t(1), size_t(3), size_t(1000), size_t(100000)}) {
            const std::vector<double> f = F(m, std::vector<double>(M, v));
            const double root = std::sqrt(v);
            for (size_t i = 0; i < qs.size(); ++i)
                EXPECT_NEAR(f[i] / root, 1.0, 2e-15) << "v " << v << " M " << M << " q " << qs[i];
        }
}

// Boxes of value 0 count as 0 for q > 0 and are left out for q <= 0; with
// no positive box, and with no box at all, every F_q is 0.
TEST(QMoments, Zeros)
{
    const q_moments m({-2, 0, 2});
    const std::vector<double> f = F(m, {0.0, 4.0, 0.0, 4.0});
    EXPECT_NEAR(f[0], 2.0, 4e-16);
    EXPECT_NEAR(f[1], 2.0, 4e-16);
    EXPECT_NEAR(f[2], std::sqrt(2.0), 4e-16);
    EXPECT_TRUE(same_bits(F(m, {0.0, 0.0, 0.0}), {0.0, 0.0, 0.0}));
    EXPECT_TRUE(same_bits(F(m, {}), {0.0, 0.0, 0.0}));
}

// A NaN makes every F_q NaN; +inf (or -inf) makes F_q infinite for q >= 0
// and counts as a power of 0 for q < 0. A value counts by its magnitude.
TEST(QMoments, NonFiniteAndNegativeValues)
{
    const q_moments m({-2, 0, 2});
    for (double f : F(m, {4.0, std::numeric_limits<double>::quiet_NaN(), 1.0}))
        EXPECT_TRUE(std::isnan(f));
    const std::vector<double> v = random_values(1000, 4);
    std::vector<double> negated = v;
    for (size_t i = 0; i < v.size(); i += 3)
        negated[i] = -v[i];
    EXPECT_TRUE(same_bits(F(m, negated), F(m, v)));
    EXPECT_TRUE(same_bits(F(m, {-inf, 4.0}), F(m, {inf, 4.0})));
    const std::vector<double> f = F(m, {inf, 4.0});
    EXPECT_NEAR(f[0], std::sqrt(8.0), 1e-15); // ((0 + 1/4) / 2)^(-1/2)
    EXPECT_EQ(f[1], inf);
    EXPECT_EQ(f[2], inf);
    EXPECT_EQ(F(m, {inf})[0], inf); // (0 / 1)^(-1/2)
}

// unscale multiplies every F_q exactly; a q gives the same bits wherever it
// stands in the list.
TEST(QMoments, UnscaleAndListOrder)
{
    const std::vector<double> v = random_values(3000, 1);
    const q_moments m(qs);
    const std::vector<double> f = F(m, v), g = F(m, v, 0x1p-40);
    for (size_t i = 0; i < qs.size(); ++i)
        EXPECT_EQ(g[i], std::ldexp(f[i], -40)) << qs[i];
    std::vector<double> reversed(qs.rbegin(), qs.rend());
    const std::vector<double> r = F(q_moments(reversed), v);
    for (size_t i = 0; i < qs.size(); ++i)
        EXPECT_EQ(r[qs.size() - 1 - i], f[i]) << qs[i];
}

// Runs merged in order: the same split gives the same bits, other splits
// agree within the accuracy, merging no boxes changes nothing.
TEST(QMoments, RunsAndMerge)
{
    const std::vector<double> v = random_values(20000, 2);
    const q_moments m(qs);
    const auto split = [&](const std::vector<size_t> &runs) {
        q_sums s = m.empty();
        size_t at = 0;
        for (size_t r : runs) {
            q_sums t = m.empty();
            m.add(t, v.data() + at, r);
            m.merge(s, t);
            m.merge(s, m.empty());
            at += r;
        }
        EXPECT_EQ(at, v.size());
        std::vector<double> out(qs.size());
        m.finish(s, 1, out.data());
        return out;
    };
    const std::vector<double> whole = F(m, v);
    EXPECT_TRUE(same_bits(split({20000}), whole));
    for (const std::vector<size_t> &runs :
         {std::vector<size_t>{1, 19999}, {10000, 10000}, {7, 513, 4000, 15480}, {19999, 1}}) {
        const std::vector<double> a = split(runs), b = split(runs);
        EXPECT_TRUE(same_bits(a, b));
        for (size_t i = 0; i < qs.size(); ++i)
            EXPECT_NEAR(a[i] / whole[i], 1.0, 1e-14) << qs[i] << " " << runs.size();
    }
}

// Values strided in memory give the same bits as the same values packed.
TEST(QMoments, Stride)
{
    const std::vector<double> v = random_values(1500, 3);
    std::vector<double> wide(3 * v.size(), -1.0);
    for (size_t i = 0; i < v.size(); ++i)
        wide[3 * i + 1] = v[i];
    const q_moments m(qs);
    q_sums s = m.empty();
    m.add(s, wide.data() + 1, v.size(), 3);
    std::vector<double> out(qs.size());
    m.finish(s, 1, out.data());
    EXPECT_TRUE(same_bits(out, F(m, v)));
}

} // namespace
