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

enum class shape { noise, walk, huge, tiny, mixed_magnitudes, with_nan, with_inf, constant };

struct fast_case {
    const char *name;
    int32_t N;
    shape kind;
    uint64_t seed;
};

void PrintTo(const fast_case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<double> make_series(shape kind, int32_t N, lcg &g)
{
    std::vector<double> x(N + 1, 0.0);
    double walk = 0;
    for (int32_t i = 1; i <= N; ++i) {
        const double z = g.gauss();
        walk += z;
        switch (kind) {
        case shape::noise:
            x[i] = z;
            break;
        case shape::walk:
            x[i] = walk;
            break;
        case shape::huge:
            x[i] = 1e12 + z;
            break;
        case shape::tiny:
            x[i] = 1e-6 * z;
            break;
        case shape::mixed_magnitudes:
            x[i] = z * std::pow(10.0, static_cast<double>(i % 19) - 6.0);
            break;
        case shape::with_nan:
        case shape::with_inf:
        case shape::constant:
            x[i] = kind == shape::constant ? 0.1 : z;
            break;
        }
    }
    return x;
}

class FastPath : public ::testing::TestWithParam<fast_case>
{
};

TEST_P(FastPath, SameBitsAsPerBoxOnEveryScale)
{
    const fast_case &c = GetParam();
    lcg g{c.seed};
    const int32_t N = c.N;
    std::vector<double> x = make_series(c.kind, N, g);
    std::vector<double> y = make_series(shape::noise, N, g);
    for (int32_t i = 1; i <= N; ++i)
        y[i] = 0.5 * x[i] + y[i];
    std::vector<double> X(N + 1), Y(N + 1);
    build_profile(x.data(), N, X.data());
    build_profile(y.data(), N, Y.data());
    // Non-finite values go into the profiles directly: through the mean
    // they would make every element non-finite, and only a few should be.
    if (c.kind == shape::with_nan)
        X[N / 3] = std::numeric_limits<double>::quiet_NaN();
    if (c.kind == shape::with_inf)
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
    ::testing::Values(fast_case{"N16", 16, shape::noise, 1}, fast_case{"N19", 19, shape::noise, 2},
                      fast_case{"N20", 20, shape::walk, 3}, fast_case{"N21", 21, shape::noise, 4},
                      fast_case{"N37", 37, shape::walk, 5}, fast_case{"N100", 100, shape::noise, 6},
                      fast_case{"N1000Walk", 1000, shape::walk, 7},
                      fast_case{"N3001Noise", 3001, shape::noise, 8},
                      fast_case{"N2500Huge", 2500, shape::huge, 9},
                      fast_case{"N2000Tiny", 2000, shape::tiny, 10},
                      fast_case{"N1777Mixed", 1777, shape::mixed_magnitudes, 11},
                      fast_case{"N900Nan", 900, shape::with_nan, 12},
                      fast_case{"N901Inf", 901, shape::with_inf, 13},
                      fast_case{"N640Constant", 640, shape::constant, 14}),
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
