// Many pairs at once: every pair's figures are the pair analysis's bits in
// both evaluations, whatever the threads, the other pairs and their order;
// and the partial coefficients of known matrices.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/matrix.h"
#include "analysis/partial.h"
#include "analysis/poly_box.h"
#include "analysis/profile.h"
#include "analysis/schedule.h"
#include "test_util.h"

namespace
{

struct matrix_case {
    const char *name;
    int order;
    bool fast;
    int32_t N;
};

std::string case_name(const ::testing::TestParamInfo<matrix_case> &info)
{
    return info.param.name;
}

// Five profiles of N values: noise, walk, their sum, tiny noise and a
// series held at a few levels (a straight profile over long stretches).
std::vector<std::vector<double>> five_profiles(int32_t N)
{
    lcg g{12345};
    std::vector<std::vector<double>> series = {
        make_series(series_kind::noise, N, g), make_series(series_kind::walk, N, g),
        std::vector<double>(N + 1, 0.0), make_series(series_kind::tiny, N, g),
        std::vector<double>(N + 1, 0.0)};
    for (int32_t i = 1; i <= N; ++i) {
        series[2][i] = series[0][i] + series[1][i];
        series[4][i] = (i / 97) % 3;
    }
    std::vector<std::vector<double>> profiles;
    for (const auto &s : series) {
        profiles.emplace_back(N + 1);
        build_profile(s.data(), N, profiles.back().data());
    }
    return profiles;
}

// The scales that try the edges: the smallest the order allows, one of odd
// box count, the schedule's last, and N - 1 (a single box).
std::vector<uint32_t> edge_scales(int32_t N, int order)
{
    std::vector<uint32_t> s = {smallest_scale(order),
                               7,
                               33,
                               static_cast<uint32_t>(N) / 4,
                               static_cast<uint32_t>(N) - 3,
                               static_cast<uint32_t>(N) - 1};
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

class Matrix : public ::testing::TestWithParam<matrix_case>
{
};

TEST_P(Matrix, EveryPairHasThePairAnalysisBits)
{
    const matrix_case &c = GetParam();
    const auto profiles = five_profiles(c.N);
    std::vector<const double *> P;
    for (const auto &p : profiles)
        P.push_back(p.data());
    const std::vector<uint32_t> scales = edge_scales(c.N, c.order);
    const uint32_t K = static_cast<uint32_t>(P.size());
    // every ordered pair, the diagonal included, in a shuffled order
    std::vector<pair_index> pairs;
    for (uint32_t i = 0; i < K; ++i)
        for (uint32_t j = 0; j < K; ++j)
            pairs.push_back({i, j});
    std::shuffle(pairs.begin(), pairs.end(), std::mt19937(7));
    const size_t S = scales.size(), Q = pairs.size();

    std::vector<pair_figures> one(S * Q), many(S * Q), inner(S * Q);
    task_pool single(1), pool(7);
    ASSERT_TRUE(matrix_pairs(P, c.N, pairs, scales, c.order, c.fast, single, one.data(), nullptr,
                             [] { return true; }));
    // too little room for a scratch per thread: one pair at a time on all
    ASSERT_TRUE(matrix_pairs(
        P, c.N, pairs, scales, c.order, c.fast, pool, inner.data(), nullptr, [] { return true; },
        1000.0));
    std::atomic<uint64_t> done{0};
    ASSERT_TRUE(matrix_pairs(P, c.N, pairs, scales, c.order, c.fast, pool, many.data(), &done,
                             [] { return true; }));
    uint64_t work = 0;
    for (const uint32_t n : scales)
        work += scale_work(c.N, n, c.fast) * Q;
    EXPECT_EQ(done.load(), work);

    std::vector<double> running(c.N + 1);
    for (size_t p = 0; p < Q; ++p) {
        scale_workspace w(P[pairs[p].i], P[pairs[p].j], c.N, c.fast, 2, c.order);
        w.evaluate(scales, running.data(), nullptr, [&](size_t s, const scale_result &r) {
            const std::string at = "pair (" + std::to_string(pairs[p].i) + ", " +
                                   std::to_string(pairs[p].j) + ") n = " + std::to_string(r.n);
            for (const auto *m : {&one, &many, &inner}) {
                const pair_figures &f = (*m)[s * Q + p];
                EXPECT_EQ(bits(f.f_dfa1), bits(r.f_dfa1)) << at;
                EXPECT_EQ(bits(f.f_dfa2), bits(r.f_dfa2)) << at;
                EXPECT_EQ(bits(f.f2_dcca), bits(r.f2_dcca)) << at;
                EXPECT_EQ(bits(f.rho), bits(r.rho)) << at;
            }
            return true;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, Matrix,
                         ::testing::Values(matrix_case{"default_order1", 1, false, 301},
                                           matrix_case{"default_order0", 0, false, 203},
                                           matrix_case{"default_order2", 2, false, 203},
                                           matrix_case{"fast_order1", 1, true, 1500},
                                           matrix_case{"fast_order0", 0, true, 600},
                                           matrix_case{"fast_order3", 3, true, 600}),
                         case_name);

TEST(MatrixPairOrder, CoversTheUpperTriangleOnce)
{
    for (const uint32_t K : {1u, 2u, 7u, 8u, 9u, 20u}) {
        std::vector<pair_index> order = matrix_pair_order(K);
        ASSERT_EQ(order.size(), size_t{K} * (K + 1) / 2) << K;
        std::vector<int> seen(size_t{K} * K, 0);
        for (const pair_index &p : order) {
            ASSERT_LE(p.i, p.j);
            ASSERT_LT(p.j, K);
            ++seen[p.i * K + p.j];
        }
        for (uint32_t i = 0; i < K; ++i)
            for (uint32_t j = i; j < K; ++j)
                EXPECT_EQ(seen[i * K + j], 1) << K << ": " << i << ", " << j;
    }
}

TEST(MatrixRun, StopsWhenAskedAndRefusesNonFiniteProfilesForFast)
{
    const int32_t N = 4000;
    auto profiles = five_profiles(N);
    std::vector<const double *> P;
    for (const auto &p : profiles)
        P.push_back(p.data());
    const std::vector<pair_index> pairs = matrix_pair_order(5);
    std::string why;
    const std::vector<uint32_t> scales = chosen_scales(N, 1, scale_choice{}, why);
    std::vector<pair_figures> out(pairs.size() * scales.size());
    for (int threads : {1, 4}) {
        task_pool pool(threads);
        EXPECT_FALSE(matrix_pairs(P, N, pairs, scales, 1, false, pool, out.data(), nullptr, [] {
            return false;
        })) << threads;
    }
    profiles[3][N / 2] = NAN;
    task_pool pool(2);
    EXPECT_THROW(
        matrix_pairs(P, N, pairs, scales, 1, true, pool, out.data(), nullptr, [] { return true; }),
        std::invalid_argument);
}

// Partial coefficients where they are known: none among uncorrelated
// series, the coefficient itself for two, a chain's ends conditionally
// independent, and singular matrices.
TEST(Partial, KnownMatrices)
{
    std::vector<double> out(9);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(partial_correlations(identity, 3, out.data()));
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(out[k], k % 4 == 0 ? 1.0 : 0.0) << k;

    for (const double r : {-0.999, -0.3, 0.0, 0.5, 0.9}) {
        const double two[4] = {1, r, r, 1};
        ASSERT_TRUE(partial_correlations(two, 2, out.data()));
        EXPECT_NEAR(out[1], r, 4e-16) << r;
        EXPECT_EQ(bits(out[1]), bits(out[2])) << r;
        EXPECT_EQ(out[0], 1.0);
    }

    // x - z - y with rho_xz = a, rho_zy = b, rho_xy = a b: given z, x and y
    // are uncorrelated; given y, x and z keep a (1 - b^2) / sqrt(...)
    const double a = 0.8, b = 0.6;
    const double chain[9] = {1, a * b, a, a * b, 1, b, a, b, 1};
    ASSERT_TRUE(partial_correlations(chain, 3, out.data()));
    EXPECT_NEAR(out[1], 0.0, 1e-15);
    const double xz_given_y = (a - a * b * b) / std::sqrt((1 - a * a * b * b) * (1 - b * b));
    EXPECT_NEAR(out[2], xz_given_y, 1e-15);

    const double nan = std::nan("");
    const double same[9] = {1, 1, 0.2, 1, 1, 0.2, 0.2, 0.2, 1};
    const double with_nan[9] = {1, nan, 0, nan, 1, 0, 0, 0, 1};
    for (const double *m : {same, with_nan}) {
        EXPECT_FALSE(partial_correlations(m, 3, out.data()));
        for (int k = 0; k < 9; ++k)
            if (k % 4 == 0)
                EXPECT_EQ(out[k], 1.0);
            else
                EXPECT_TRUE(std::isnan(out[k])) << k;
    }
}

} // namespace
