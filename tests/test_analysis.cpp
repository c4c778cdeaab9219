// The numerics, checked exactly where the arithmetic is exact and with a
// stated tolerance where rounding is expected.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "test_util.h"

namespace
{

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

// 1-based array from values[0..]: element 0 is set to `slot0`.
std::vector<double> one_based(const std::vector<double> &values, double slot0 = 0)
{
    std::vector<double> a(values.size() + 1);
    a[0] = slot0;
    for (size_t i = 0; i < values.size(); ++i)
        a[i + 1] = values[i];
    return a;
}

// Both arrays start with NaN in element 0. A build_profile that read x[0] would carry the NaN into
// its results, and one that left p[0] unwritten would fail the cases, which want 0 there.
std::vector<double> profile_of(const std::vector<double> &values)
{
    std::vector<double> x = one_based(values, nan_v);
    std::vector<double> p(x.size(), nan_v);
    build_profile(x.data(), static_cast<int32_t>(values.size()), p.data());
    return p;
}

// The profile k^2 - 16k, k = 0..16, of the series 2i - 17, i = 1..16.
std::vector<double> parabola()
{
    std::vector<double> p(17);
    for (int k = 0; k <= 16; ++k)
        p[k] = static_cast<double>(k * k - 16 * k);
    return p;
}

// ---- profiles ----

struct profile_case {
    const char *name;
    std::vector<double> series;
    std::vector<double> profile; // elements 0..N, compared bit for bit
};

void PrintTo(const profile_case &c, std::ostream *os)
{
    *os << c.name;
}

class ProfileCase : public ::testing::TestWithParam<profile_case>
{
};

// Comparing bits also catches a -0.0 where 0.0 is wanted. For 1, 2, 3, 4 the mean is 2.5 and the
// deviations -1.5, -0.5, 0.5, 1.5 add up to -1.5, -2, -1.5, 0.
TEST_P(ProfileCase, ExactElements)
{
    const profile_case &c = GetParam();
    const std::vector<double> p = profile_of(c.series);
    ASSERT_EQ(p.size(), c.profile.size());
    for (size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(bits(p[i]), bits(c.profile[i])) << c.name << ": element " << i << " is "
                                                  << show(p[i]) << ", want " << show(c.profile[i]);
}

std::vector<double> ten_ones_drift()
{
    // The ten quotients 1/10 add up to 1 - 2^-53, so element i is i * 2^-53.
    std::vector<double> p(11);
    // The last element is therefore 10 * 2^-53 and not 0. Dividing the sum 10 by 10 would give a
    // mean of exactly 1 and a profile of zeros, so this case fixes the order of the mean's
    // operations: divide first, then add.
    for (int i = 0; i <= 10; ++i)
        p[i] = std::ldexp(static_cast<double>(i), -53);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileCase,
    ::testing::Values(profile_case{"OneValue", {7.25}, {0, 0}},
                      profile_case{"OneToFour", {1, 2, 3, 4}, {0, -1.5, -2, -1.5, 0}},
                      profile_case{"Zeros", {0, 0, 0}, {0, 0, 0, 0}},
                      profile_case{"SixteenFives", std::vector<double>(16, 5.0),
                                   std::vector<double>(17, 0.0)},
                      profile_case{"TenOnesDrift", std::vector<double>(10, 1.0), ten_ones_drift()},
                      profile_case{"TwoIMinus17",
                                   {-15, -13, -11, -9, -7, -5, -3, -1, 1, 3, 5, 7, 9, 11, 13, 15},
                                   parabola()}),
    [](const auto &info) { return std::string(info.param.name); });

// The infinity makes the mean infinite, so the deviations before it are already -inf, and inf -
// inf at the third value turns the sum into NaN from there on. Only element 0, which no value
// enters, stays 0.
TEST(Profile, InfiniteValueMakesEveryElementNonFinite)
{
    const std::vector<double> p = profile_of({1, 2, inf_v, 4, 5});
    EXPECT_EQ(bits(p[0]), bits(0.0));
    for (size_t i = 1; i < p.size(); ++i)
        EXPECT_FALSE(std::isfinite(p[i])) << "element " << i << " is " << show(p[i]);
}

// ---- scale schedule ----

TEST(Schedule, FirstFortyEightScales)
{
    const uint32_t want[48] = {
        4,   5,   7,   9,   11,  13,   16,   20,   24,   28,   33,   38,   45,   52,   60,   69,
        80,  91,  104, 119, 135, 154,  174,  198,  224,  252,  285,  321,  362,  407,  457,  513,
        576, 645, 723, 809, 905, 1011, 1130, 1261, 1408, 1570, 1750, 1950, 2172, 2418, 2690, 2993};
    for (uint32_t p = 0; p < 48; ++p)
        EXPECT_EQ(next_scale(p), want[p]) << "step " << p;
}

TEST(Schedule, StepsEightKAreExactIntegers)
{
    // A factor rounded below 2^(1/8) would give 23 at p = 8, and so on.
    for (uint32_t k = 0; k <= 21; ++k) {
        // The shift binds weaker than the product, so this is (4 * (2k + 1)) * 2^k: 24 for k = 1,
        // 80 for k = 2 and 360710144 for k = 21.
        const uint64_t want = 4ULL * (2 * k + 1) << k;
        EXPECT_EQ(next_scale(8 * k), want) << "k = " << k;
    }
}

// Loops over the scales stop at the first n above N/4. Two equal neighbours would evaluate one
// scale twice, and a smaller successor would break the rule that no later scale can be admitted.
TEST(Schedule, StrictlyIncreasingOverEveryReachableStep)
{
    for (uint32_t p = 1; p <= 173; ++p)
        EXPECT_GT(next_scale(p), next_scale(p - 1)) << "step " << p;
}

// Number of scales and the largest one that the admission test n <= N/4
// lets through.
struct count_case {
    int32_t N;
    uint32_t scales;
    uint32_t largest;
};

TEST(Schedule, ScalesRunForSeriesLengths)
{
    const count_case cases[] = {{1, 0, 0},       {15, 0, 0},      {16, 1, 4},       {19, 1, 4},
                                {20, 2, 5},      {27, 2, 5},      {100, 9, 24},     {1000, 25, 224},
                                {1007, 25, 224}, {1008, 26, 252}, {10000, 46, 2418}};
    for (const count_case &c : cases) {
        // Dividing by 4.0 keeps the fraction, and the comparison includes equality. N = 1007 gives
        // 251.75 and shuts out scale 252, while N = 1008 gives 252 and lets it in; N = 15 gives
        // 3.75, below the first scale.
        const double scale_limit = c.N / 4.0;
        uint32_t count = 0, largest = 0;
        for (uint32_t p = 0, n = next_scale(0); n <= scale_limit; n = next_scale(++p)) {
            ++count;
            largest = n;
        }
        EXPECT_EQ(count, c.scales) << "N = " << c.N;
        EXPECT_EQ(largest, c.largest) << "N = " << c.N;
    }
}

// ---- box detrending ----

struct fit_case {
    const char *why;
    uint32_t b;
    double slope;
    double intercept;
};

// A box of scale n holds the n + 1 points b to b + n. For b = 1 these are k = 1..5 with mean 3, so
// the slope is 2 * 3 - 16 = -10, and the mean value -37 gives the intercept -37 + 30 = -7. The
// intercept belongs to k itself, not to the position inside the box.
TEST(FitBox, ParabolaBoxesAgainstAbsoluteIndex)
{
    std::vector<double> p = parabola();
    p[0] = nan_v; // element 0 is never part of a box
    const fit_case cases[] = {{"first box", 1, -10, -7}, {"last box of N = 16", 12, 12, -194}};
    for (const fit_case &c : cases) {
        const line_fit f = fit_box(p.data(), c.b, 4);
        EXPECT_EQ(bits(f.slope), bits(c.slope)) << c.why << ": " << show(f.slope);
        EXPECT_EQ(bits(f.intercept), bits(c.intercept)) << c.why << ": " << show(f.intercept);
    }
}

TEST(FitBox, StraightLineComesBackExactly)
{
    // Integer data: every sum is exact, so the fit is too.
    std::vector<double> p(200);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = 3.0 * static_cast<double>(k) - 41.0;
    // Pairs of first index b and scale n; the farthest box ends at 3 + 150 = 153, inside the 200
    // elements.
    const uint32_t boxes[][2] = {{1, 4}, {17, 9}, {100, 64}, {3, 150}};
    for (const auto &bn : boxes) {
        const line_fit f = fit_box(p.data(), bn[0], bn[1]);
        EXPECT_EQ(f.slope, 3.0) << "b = " << bn[0] << ", n = " << bn[1];
        EXPECT_EQ(f.intercept, -41.0) << "b = " << bn[0] << ", n = " << bn[1];
        const residual_sums r = box_residuals(p.data(), p.data(), bn[0], bn[1]);
        EXPECT_EQ(r.sxx, 0.0);
        EXPECT_EQ(r.syy, 0.0);
        EXPECT_EQ(r.sxy, 0.0);
    }
}

TEST(FitBox, IndexSquareIsNotWrapped)
{
    // A box holding k = 65536 adds 2^32 to S_kk. With 32-bit wrapping that
    // term would be 0 and the denominator of the slope far off: a line
    // would not come back.
    std::vector<double> p(65541);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = 2.0 * static_cast<double>(k);
    // The box covers k = 65534 to 65538, so 65536 is its middle point.
    const line_fit f = fit_box(p.data(), 65534, 4);
    EXPECT_EQ(f.slope, 2.0);
    EXPECT_EQ(f.intercept, 0.0);
}

TEST(BoxResiduals, ParabolaWithItselfAndItsNegation)
{
    std::vector<double> x = parabola(), neg(17);
    for (int k = 0; k <= 16; ++k)
        neg[k] = -x[k];
    // Around its fitted line a five-point piece of k^2 leaves the residuals 2, -1, -2, -1, 2,
    // whose squares add up to 14 wherever the box starts. Negating one profile negates its
    // residuals, which changes the sign of sxy alone.
    for (uint32_t b : {1u, 5u, 12u}) {
        const residual_sums same = box_residuals(x.data(), x.data(), b, 4);
        EXPECT_EQ(same.sxx, 14.0);
        EXPECT_EQ(same.syy, 14.0);
        EXPECT_EQ(same.sxy, 14.0);
        const residual_sums opposite = box_residuals(x.data(), neg.data(), b, 4);
        EXPECT_EQ(opposite.sxx, 14.0);
        EXPECT_EQ(opposite.syy, 14.0);
        EXPECT_EQ(opposite.sxy, -14.0);
    }
}

// ---- scale statistics ----

// Both evaluations of a scale: the fast one and the per-box definition.
using scale_fn = scale_result (*)(const double *, const double *, int32_t, uint32_t, double *);

struct scale_path {
    const char *name;
    scale_fn run;
};

void PrintTo(const scale_path &c, std::ostream *os)
{
    *os << c.name;
}

class ScaleStatistics : public ::testing::TestWithParam<scale_path>
{
  protected:
    // N is the length of X less element 0. Y has to be as long as X, and rr needs room up to entry
    // M = N - n.
    scale_result run(const std::vector<double> &X, const std::vector<double> &Y, uint32_t n,
                     std::vector<double> &rr)
    {
        return GetParam().run(X.data(), Y.data(), static_cast<int32_t>(X.size() - 1), n, rr.data());
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, ScaleStatistics,
                         ::testing::Values(scale_path{"Fast", &scale_statistics},
                                           scale_path{"PerBox", &scale_statistics_per_box}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(ScaleStatistics, ParabolaSixteenPoints)
{
    const std::vector<double> x = parabola();
    std::vector<double> neg(17);
    for (int k = 0; k <= 16; ++k)
        neg[k] = -x[k];
    const double tol = 1e-15;
    for (double sign : {1.0, -1.0}) {
        // NaN marks the entries that were not written: with M = 16 - 4 = 12, entries 1 to 12 get a
        // value, and the last two checks look for the mark on either side of them.
        std::vector<double> rr(17, nan_v);
        const scale_result s = run(x, sign > 0 ? x : neg, 4, rr);
        EXPECT_EQ(s.n, 4u);
        // C = 12 boxes * 14/4 = 42 exactly; 42/12 = 3.5 exactly.
        EXPECT_EQ(s.f2_dcca, sign * 3.5);
        EXPECT_EQ(s.f_dfa1, std::sqrt(3.5));
        EXPECT_EQ(s.f_dfa2, std::sqrt(3.5));
        EXPECT_NEAR(s.rho, sign, tol);
        EXPECT_NEAR(s.rho_spread, 0.0, tol);
        for (int b = 1; b <= 12; ++b)
            EXPECT_NEAR(rr[b], sign, tol) << "box " << b;
        EXPECT_TRUE(std::isnan(rr[13])) << "entries above M are not written";
        EXPECT_TRUE(std::isnan(rr[0])) << "entry 0 is not written";
    }
}

TEST_P(ScaleStatistics, LinearRelationsBetweenSeries)
{
    lcg g{12345};
    const int32_t N = 600;
    std::vector<double> x(N);
    for (double &v : x)
        v = g.gauss();
    // The offset c disappears when the mean is subtracted, and a scales the whole profile. F of y
    // is therefore |a| times F of x, the covariance is a times F of x squared, and rho keeps only
    // the sign of a. Rounding in the mean and the profiles is why the checks allow a relative
    // 1e-9.
    const double cases[][2] = {{1, 0}, {-1, 0}, {2.5, 3}, {-0.5, -7}}; // y = a x + c
    for (const auto &ac : cases) {
        std::vector<double> y(N);
        for (int i = 0; i < N; ++i)
            y[i] = ac[0] * x[i] + ac[1];
        const std::vector<double> X = profile_of(x), Y = profile_of(y);
        std::vector<double> rr(N + 1);
        // 150 is N/4, the largest scale the schedule's limit would admit for 600 values, and 4 is
        // the smallest.
        for (uint32_t n : {4u, 33u, 150u}) {
            const scale_result s = run(X, Y, n, rr);
            const double a = ac[0], tol = 1e-9;
            EXPECT_NEAR(s.f_dfa2, std::fabs(a) * s.f_dfa1, tol * s.f_dfa1) << "a = " << a;
            EXPECT_NEAR(s.f2_dcca, a * s.f_dfa1 * s.f_dfa1, tol * s.f_dfa1 * s.f_dfa1);
            EXPECT_NEAR(s.rho, a > 0 ? 1.0 : -1.0, tol);
            EXPECT_NEAR(s.rho_spread, 0.0, tol);
        }
    }
}

// A profile of zeros has residuals of exactly 0, so F and the covariance are compared with ==. Rho
// then divides 0 by 0 and has to come out as NaN, not as 0 or as an error.
TEST_P(ScaleStatistics, ZeroSeriesGivesNotANumber)
{
    lcg g{99};
    const int32_t N = 64;
    std::vector<double> x(N), zeros(N, 0.0);
    for (double &v : x)
        v = g.gauss();
    const std::vector<double> X = profile_of(x), Z = profile_of(zeros);
    std::vector<double> rr(N + 1);
    for (uint32_t n : {4u, 16u}) {
        const scale_result s = run(X, Z, n, rr);
        EXPECT_GT(s.f_dfa1, 0.0);
        EXPECT_EQ(s.f_dfa2, 0.0);
        EXPECT_EQ(s.f2_dcca, 0.0);
        EXPECT_TRUE(std::isnan(s.rho));
        EXPECT_TRUE(std::isnan(s.rho_spread));
    }
}

TEST_P(ScaleStatistics, IndependentOfEarlierContentsOfRunningRho)
{
    lcg g{7};
    const int32_t N = 300;
    std::vector<double> x(N), y(N);
    for (int i = 0; i < N; ++i) {
        x[i] = g.gauss();
        y[i] = g.gauss();
    }
    const std::vector<double> X = profile_of(x), Y = profile_of(y);
    // The array is reused from scale to scale. Scale 4 fills entries up to 296 and scale 20 only
    // up to 280, so the dirty array still holds old values in 281 to 296 and NaN beyond them. A
    // spread that read past M would differ from the one computed on the clean array.
    std::vector<double> clean(N + 1, 0.0), dirty(N + 1, nan_v);
    const scale_result a = run(X, Y, 20, clean);
    run(X, Y, 4, dirty); // an earlier scale
    const scale_result b = run(X, Y, 20, dirty);
    EXPECT_EQ(bits(a.rho_spread), bits(b.rho_spread));
    EXPECT_EQ(bits(a.rho), bits(b.rho));
    EXPECT_EQ(bits(a.f_dfa1), bits(b.f_dfa1));
}

} // namespace
