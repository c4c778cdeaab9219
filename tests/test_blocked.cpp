// The fast evaluation of a scale against the per-box definition: identical
// bits, not closeness, over a seeded table of profiles and scales.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/blocked.h"
#include "test_util.h"

namespace
{

// A value that is not finite, put into one profile after it is built.
enum class poison { none, nan_in_x, inf_in_y };

struct fast_case {
    const char *name;
    int32_t N;
    series_kind kind;
    uint64_t seed;
    poison bad = poison::none;
};

void PrintTo(const fast_case &c, std::ostream *os)
{
    *os << c.name;
}

class FastPath : public ::testing::TestWithParam<fast_case>
{
};

TEST_P(FastPath, SameBitsAsPerBoxOnEveryScale)
{
    const fast_case &c = GetParam();
    const int32_t N = c.N;
    const series_pair s = correlated_series(c.kind, N, c.seed);
    std::vector<double> X(N + 1), Y(N + 1);
    build_profile(s.x.data(), N, X.data());
    build_profile(s.y.data(), N, Y.data());
    // Non-finite values go into the profiles directly: through the mean
    // they would make every element non-finite, and only a few should be.
    if (c.bad == poison::nan_in_x)
        X[N / 3] = std::numeric_limits<double>::quiet_NaN();
    if (c.bad == poison::inf_in_y)
        Y[N / 2] = -std::numeric_limits<double>::infinity();

    std::vector<double> rr_fast(N + 1), rr_ref(N + 1);
    int scales = 0;
    for (uint32_t p = 0, n = next_scale(0); n <= N / 4.0; n = next_scale(++p), ++scales) {
        const scale_result f = scale_statistics(X.data(), Y.data(), N, n, rr_fast.data());
        const scale_result r = scale_statistics_per_box(X.data(), Y.data(), N, n, rr_ref.data());
        const std::string at = std::string(c.name) + ", n = " + std::to_string(n);
        ASSERT_EQ(f.n, r.n);
        EXPECT_EQ(bits(f.f_dfa1), bits(r.f_dfa1))
            << at << ": " << show(f.f_dfa1) << " vs " << show(r.f_dfa1);
        EXPECT_EQ(bits(f.f_dfa2), bits(r.f_dfa2)) << at;
        EXPECT_EQ(bits(f.f2_dcca), bits(r.f2_dcca)) << at;
        EXPECT_EQ(bits(f.rho), bits(r.rho)) << at;
        EXPECT_EQ(bits(f.rho_spread), bits(r.rho_spread)) << at;
        const uint32_t M = static_cast<uint32_t>(N) - n;
        for (uint32_t b = 1; b <= M; ++b)
            ASSERT_EQ(bits(rr_fast[b]), bits(rr_ref[b]))
                << at << ", running_rho[" << b << "]: " << show(rr_fast[b]) << " vs "
                << show(rr_ref[b]);
    }
    EXPECT_GT(scales, 0);
}

// M = N - 4 is below, equal to and just above one block at N = 19, 20, 21.
INSTANTIATE_TEST_SUITE_P(
    Table, FastPath,
    ::testing::Values(
        fast_case{"N16", 16, series_kind::noise, 1}, fast_case{"N19", 19, series_kind::noise, 2},
        fast_case{"N20", 20, series_kind::walk, 3}, fast_case{"N21", 21, series_kind::noise, 4},
        fast_case{"N37", 37, series_kind::walk, 5}, fast_case{"N100", 100, series_kind::noise, 6},
        fast_case{"N1000Walk", 1000, series_kind::walk, 7},
        fast_case{"N3001Noise", 3001, series_kind::noise, 8},
        fast_case{"N2500Huge", 2500, series_kind::huge, 9},
        fast_case{"N2000Tiny", 2000, series_kind::tiny, 10},
        fast_case{"N1777Mixed", 1777, series_kind::mixed_magnitudes, 11},
        fast_case{"N900Nan", 900, series_kind::noise, 12, poison::nan_in_x},
        fast_case{"N901Inf", 901, series_kind::noise, 13, poison::inf_in_y},
        fast_case{"N640Constant", 640, series_kind::constant, 14}),
    [](const auto &info) { return std::string(info.param.name); });

// Around the largest index for which the index sums of a block are formed
// in closed form, (last index)^2 (n+1) < 2^53, and well beyond it, where the
// running sums of fit_box round and a closed form would not match them.
TEST(FastPath, BlocksAroundAndBeyondTheExactIndexSumLimit)
{
    const struct {
        uint32_t n;
        double beyond; // the farthest block, as a multiple of the limit
    } cases[] = {{1024, 1.2}, {65536, 4.0}};
    for (const auto &c : cases) {
        const uint32_t n = c.n;
        const uint32_t top = static_cast<uint32_t>(std::sqrt(std::ldexp(1.0, 53) / (n + 1.0)));
        const uint32_t b_edge = top - n - (block_boxes - 1);
        std::vector<uint32_t> starts;
        for (uint32_t b0 = b_edge - 3; b0 <= b_edge + 3; ++b0)
            starts.push_back(b0);
        for (double f : {1.01, 1.1, c.beyond})
            starts.push_back(static_cast<uint32_t>(f * b_edge));
        const uint32_t size = starts.back() + block_boxes + n + 1;
        std::vector<double> X(size), Y(size);
        lcg g{n};
        for (uint32_t k = 0; k < size; ++k) {
            X[k] = g.gauss() * 1e3;
            Y[k] = g.gauss();
        }
        residual_sums fast[block_boxes];
        for (uint32_t b0 : starts) {
            block_residuals(X.data(), Y.data(), b0, n, fast);
            for (int l = 0; l < block_boxes; ++l) {
                const residual_sums ref = box_residuals(X.data(), Y.data(), b0 + l, n);
                const std::string at =
                    "n = " + std::to_string(n) + ", b = " + std::to_string(b0 + l);
                EXPECT_EQ(bits(fast[l].sxx), bits(ref.sxx)) << at;
                EXPECT_EQ(bits(fast[l].syy), bits(ref.syy)) << at;
                EXPECT_EQ(bits(fast[l].sxy), bits(ref.sxy)) << at;
            }
        }
    }
}

} // namespace
