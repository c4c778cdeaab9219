// The --fast evaluation under every detrending order: the same bits for
// every thread count at every scale from the order's smallest to N - 1,
// the default evaluation for profiles that are not finite, and exact
// zeros where every box's residuals are exactly 0. (Its accuracy against
// exact arithmetic is checked by tests/order_check.py.)
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/fast/fast.h"
#include "analysis/poly_box.h"
#include "analysis/scale.h"
#include "analysis/tasks.h"
#include "profile_cases.h"
#include "test_util.h"

namespace
{

std::vector<scale_result> run_scales(const std::vector<double> &X, const std::vector<double> &Y,
                                     int32_t N, int order, int threads,
                                     const std::vector<uint32_t> &scales, bool &fast)
{
    scale_workspace w(X.data(), Y.data(), N, true, threads, order);
    fast = w.fast();
    std::vector<double> rr(N + 1);
    std::vector<scale_result> got;
    w.evaluate(scales, rr.data(), nullptr, [&](size_t, const scale_result &r) {
        got.push_back(r);
        return true;
    });
    return got;
}

void expect_same(const scale_result &a, const scale_result &b, const std::string &at)
{
    EXPECT_EQ(a.n, b.n) << at;
    EXPECT_EQ(bits(a.f_dfa1), bits(b.f_dfa1)) << at;
    EXPECT_EQ(bits(a.f_dfa2), bits(b.f_dfa2)) << at;
    EXPECT_EQ(bits(a.f2_dcca), bits(b.f2_dcca)) << at;
    EXPECT_EQ(bits(a.rho), bits(b.rho)) << at;
    EXPECT_EQ(bits(a.rho_spread), bits(b.rho_spread)) << at;
}

// Scales from the order's smallest up to N - 1 (a single box): the
// smallest ones, those around N / 4 where order 1 leaves its lanes, and a
// few with fewer boxes than samples per box.
std::vector<uint32_t> test_scales(int32_t N, int order)
{
    const uint32_t U = static_cast<uint32_t>(N);
    std::vector<uint32_t> all = {1,   2,         3,     4,         5,     6,     7,     9,    33,
                                 100, U / 4 - 1, U / 4, U / 4 + 1, U / 2, U - 7, U - 2, U - 1};
    std::vector<uint32_t> scales;
    for (uint32_t n : all)
        if (n >= smallest_scale(order) && n < U)
            scales.push_back(n);
    std::sort(scales.begin(), scales.end());
    scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
    return scales;
}

struct order_case {
    const char *name;
    int order;
    int32_t N;
    series_kind x;
    int32_t nan_at; // 0: none
};

void PrintTo(const order_case &c, std::ostream *os)
{
    *os << c.name;
}

class FastOrder : public ::testing::TestWithParam<order_case>
{
};

// Every thread count gives the bits of one thread, in the pipeline of
// scales as scale_statistics_fast() gives them one by one; profiles with a
// NaN go to the default evaluation.
TEST_P(FastOrder, EveryThreadCountGivesTheSameBits)
{
    const order_case &c = GetParam();
    std::vector<double> X, Y;
    make_profiles({c.name, c.N, c.x}, X, Y);
    if (c.nan_at > 0)
        X[c.nan_at] = std::nan("");
    const std::vector<uint32_t> scales = test_scales(c.N, c.order);
    bool fast = false;
    const std::vector<scale_result> one = run_scales(X, Y, c.N, c.order, 1, scales, fast);
    ASSERT_EQ(one.size(), scales.size());
    EXPECT_EQ(fast, c.nan_at == 0);
    if (fast) {
        fast_scratch s(c.N);
        ASSERT_TRUE(fast_profiles_usable(X.data(), Y.data(), c.N, s));
        task_pool pool(1);
        std::vector<double> rr(c.N + 1);
        for (size_t i = 0; i < scales.size(); ++i)
            expect_same(one[i],
                        scale_statistics_fast(X.data(), Y.data(), c.N, scales[i], rr.data(), s,
                                              pool, c.order),
                        std::string(c.name) + ", single scale n = " + std::to_string(scales[i]));
    } else {
        for (const scale_result &r : one)
            EXPECT_TRUE(std::isnan(r.f_dfa1)) << c.name << ", n = " << r.n;
    }
    for (int t : {2, 3, 7, 16}) {
        bool f = false;
        const std::vector<scale_result> got = run_scales(X, Y, c.N, c.order, t, scales, f);
        ASSERT_EQ(got.size(), scales.size());
        EXPECT_EQ(f, fast);
        for (size_t i = 0; i < got.size(); ++i)
            expect_same(got[i], one[i],
                        std::string(c.name) + ", n = " + std::to_string(scales[i]) + ", threads " +
                            std::to_string(t));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FastOrder,
    ::testing::Values(order_case{"Order0Noise", 0, 20000, series_kind::noise, 0},
                      order_case{"Order0Walk", 0, 20000, series_kind::walk, 0},
                      order_case{"Order0Nan", 0, 1500, series_kind::noise, 700},
                      order_case{"Order1Walk", 1, 20000, series_kind::walk, 0},
                      order_case{"Order2Noise", 2, 20000, series_kind::noise, 0},
                      order_case{"Order2Walk", 2, 20000, series_kind::walk, 0},
                      order_case{"Order2Nan", 2, 1500, series_kind::walk, 3},
                      order_case{"Order5Noise", 5, 20000, series_kind::noise, 0},
                      order_case{"Order5Walk", 5, 20000, series_kind::walk, 0},
                      order_case{"Order5Nan", 5, 1500, series_kind::noise, 1500}),
    [](const ::testing::TestParamInfo<order_case> &i) { return std::string(i.param.name); });

// Profiles that are exactly polynomials of degree d (a constant, a line,
// a cubic and a quintic of small integers) have no residuals under any
// order K >= d: F_DFA1 and F2_DCCA come out exactly +0 and rho is NaN, at
// scales from the smallest to a single box and on several threads,
// whatever the other profile.
TEST(FastOrderZeros, PolynomialProfilesGiveExactZeros)
{
    const int32_t N = 400;
    const struct {
        const char *name;
        int degree;
        double c[6]; // P[k] = sum c[d] k^d, exact: below 2^53
    } cases[] = {
        {"constant", 0, {5, 0, 0, 0, 0, 0}},
        {"line", 1, {-7, 3, 0, 0, 0, 0}},
        {"cubic", 3, {1, -2, 0, 1, 0, 0}},
        {"quintic", 5, {0, 1, 0, 0, -3, 1}},
    };
    std::vector<double> X0, Y;
    make_profiles({"noise", N, series_kind::noise}, X0, Y);
    for (const auto &c : cases) {
        std::vector<double> X(N + 1, 0.0);
        for (int32_t k = 1; k <= N; ++k) {
            double v = 0, p = 1;
            for (int d = 0; d <= 5; ++d, p *= k)
                v += c.c[d] * p;
            X[k] = v;
        }
        for (int order = c.degree; order <= max_order; ++order) {
            const std::vector<uint32_t> scales = test_scales(N, order);
            for (int t : {1, 3}) {
                bool fast = false;
                const std::vector<scale_result> got = run_scales(X, Y, N, order, t, scales, fast);
                ASSERT_TRUE(fast);
                ASSERT_EQ(got.size(), scales.size());
                for (const scale_result &r : got) {
                    const std::string at = std::string(c.name) + ", order " +
                                           std::to_string(order) + ", n = " + std::to_string(r.n) +
                                           ", threads " + std::to_string(t);
                    EXPECT_EQ(bits(r.f_dfa1), bits(0.0)) << at;
                    EXPECT_EQ(bits(r.f2_dcca), bits(0.0)) << at;
                    EXPECT_TRUE(std::isnan(r.rho)) << at;
                    EXPECT_GT(r.f_dfa2, 0) << at;
                }
            }
        }
    }
}

} // namespace
