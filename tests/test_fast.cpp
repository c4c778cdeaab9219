// The --fast evaluation's own parts: its error-free primitives against
// integer arithmetic, its SIMD lanes against the plain definition (one
// chunk after the other), the profiles it cannot take, and its working
// memory.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/fast/exact.h"
#include "analysis/fast/fast.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/tasks.h"
#include "profile_cases.h"
#include "test_util.h"

namespace
{

__extension__ typedef __int128 i128;

// An integer of at most `bits` bits (<= 53) with a random sign, times 2^shift.
double random_int(lcg &g, int bits, int shift)
{
    const double m = std::floor(std::ldexp(g.uniform(), bits));
    return std::ldexp(g.uniform() < 0.5 ? -m : m, shift);
}

// Significant bits of a nonzero integer-valued double.
int significant_bits(double v)
{
    int e;
    std::frexp(v, &e);
    int low = 0;
    while (std::ldexp(std::fabs(v), -low - 1) == std::floor(std::ldexp(std::fabs(v), -low - 1)))
        ++low;
    return e - low;
}

// Each primitive's pair, for integer operands whose exact sums and
// products fit in 128 bits, against that integer arithmetic; the pair is
// normalized (fl(hi + lo) = hi); and the four lanes of a vector give the
// bits of the same operation on doubles. The product checked is
// two_prod_split(), whose body is the same for every CPU; two_prod() is
// either that or the CPU's fused multiply-add, exact by definition.
TEST(ErrorFree, PairsAreExactAndLanesGiveTheScalarBits)
{
    const struct {
        int bits_a, bits_b, shift_a, shift_b;
    } cases[] = {{53, 53, 0, 0}, {53, 53, 60, 0},  {53, 53, 0, 60}, {53, 20, 30, 0},
                 {10, 53, 0, 0}, {53, 53, 10, 10}, {1, 53, 40, 0},  {27, 27, 0, 0}};
    lcg g{2024};
    for (const auto &c : cases) {
        const std::string at = "bits " + std::to_string(c.bits_a) + "/" + std::to_string(c.bits_b) +
                               ", shifts " + std::to_string(c.shift_a) + "/" +
                               std::to_string(c.shift_b);
        for (int k = 0; k < 2000; ++k) {
            fast::vd va, vb;
            for (int l = 0; l < fast::lanes; ++l) {
                va[l] = random_int(g, c.bits_a, c.shift_a);
                vb[l] = random_int(g, c.bits_b, c.shift_b);
            }
            // products of the unshifted operands: below 2^106 in any case
            const fast::vd pa = va / std::ldexp(1.0, c.shift_a);
            const fast::vd pb = vb / std::ldexp(1.0, c.shift_b);
            const fast::ddt<fast::vd> s4 = fast::two_sum(va, vb), d4 = fast::two_diff(va, vb);
            const fast::ddt<fast::vd> p4 = fast::two_prod_split(pa, pb);
            for (int l = 0; l < fast::lanes; ++l) {
                const double a = va[l], b = vb[l];
                const fast::dd s = fast::two_sum(a, b), d = fast::two_diff(a, b);
                const fast::dd q = std::fabs(a) >= std::fabs(b) ? fast::quick_two_sum(a, b)
                                                                : fast::quick_two_sum(b, a);
                const fast::dd p = fast::two_prod_split(pa[l], pb[l]);
                const i128 ia = static_cast<i128>(a), ib = static_cast<i128>(b);
                ASSERT_TRUE(static_cast<i128>(s.hi) + static_cast<i128>(s.lo) == ia + ib) << at;
                ASSERT_TRUE(static_cast<i128>(d.hi) + static_cast<i128>(d.lo) == ia - ib) << at;
                ASSERT_TRUE(static_cast<i128>(q.hi) + static_cast<i128>(q.lo) == ia + ib) << at;
                ASSERT_TRUE(static_cast<i128>(p.hi) + static_cast<i128>(p.lo) ==
                            static_cast<i128>(pa[l]) * static_cast<i128>(pb[l]))
                    << at << ": " << show(pa[l]) << " * " << show(pb[l]);
                for (const fast::dd &r : {s, d, q, p})
                    ASSERT_EQ(r.hi + r.lo, r.hi) << at;
                ASSERT_EQ(bits(s4.hi[l]), bits(s.hi)) << at;
                ASSERT_EQ(bits(s4.lo[l]), bits(s.lo)) << at;
                ASSERT_EQ(bits(d4.hi[l]), bits(d.hi)) << at;
                ASSERT_EQ(bits(d4.lo[l]), bits(d.lo)) << at;
                ASSERT_EQ(bits(p4.hi[l]), bits(p.hi)) << at;
                ASSERT_EQ(bits(p4.lo[l]), bits(p.lo)) << at;
            }
        }
    }
}

// The split halves of Dekker's product: a = hi + lo exactly, each half of
// at most 26 significant bits, so that the products of halves are exact.
TEST(ErrorFree, SplitHalvesAreExactAndShort)
{
    lcg g{77};
    for (int bits_a : {53, 40, 27, 26, 5}) {
        for (int k = 0; k < 5000; ++k) {
            const double a = random_int(g, bits_a, 0);
            const fast::dd h = fast::split(a);
            ASSERT_TRUE(static_cast<i128>(h.hi) + static_cast<i128>(h.lo) == static_cast<i128>(a))
                << show(a);
            if (h.hi != 0) {
                ASSERT_LE(significant_bits(h.hi), 26) << show(a) << " -> " << show(h.hi);
            }
            if (h.lo != 0) {
                ASSERT_LE(significant_bits(h.lo), 26) << show(a) << " -> " << show(h.lo);
            }
        }
    }
}

class Lanes : public ::testing::TestWithParam<profile_case>
{
};

// The lanes take four chunks of max(2048, 2(n+1)) boxes at a time; the N
// below leave groups that are full, partly filled and nearly empty.
TEST_P(Lanes, SameQuotientsAsOneChunkAtATime)
{
    const profile_case &c = GetParam();
    std::vector<double> X, Y;
    make_profiles(c, X, Y);
    fast_scratch plain(c.N), lanes(c.N);
    for (uint32_t p = 0, n = next_scale(0); n <= c.N / 4.0; n = next_scale(++p)) {
        ASSERT_TRUE(fast_box_quotients(X.data(), Y.data(), c.N, n, plain, false));
        ASSERT_TRUE(fast_box_quotients(X.data(), Y.data(), c.N, n, lanes, true));
        const uint32_t M = static_cast<uint32_t>(c.N) - n;
        for (uint32_t b = 1; b <= M; ++b) {
            const std::string at =
                std::string(c.name) + ", n = " + std::to_string(n) + ", box " + std::to_string(b);
            ASSERT_EQ(bits(plain.qxx[b]), bits(lanes.qxx[b]))
                << at << ": " << show(plain.qxx[b]) << " vs " << show(lanes.qxx[b]);
            ASSERT_EQ(bits(plain.qyy[b]), bits(lanes.qyy[b])) << at;
            ASSERT_EQ(bits(plain.qxy[b]), bits(lanes.qxy[b])) << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lanes,
    ::testing::Values(profile_case{"N16", 16, series_kind::noise},
                      profile_case{"N2100", 2100, series_kind::walk},
                      profile_case{"N8200", 8200, series_kind::noise},
                      profile_case{"N9000WalkOfWalk", 9000, series_kind::walk_of_walk},
                      profile_case{"N6000Segments", 6000, series_kind::segments},
                      profile_case{"N4100Constant", 4100, series_kind::constant},
                      profile_case{"N20000Walk", 20000, series_kind::walk}),
    [](const auto &info) { return std::string(info.param.name); });

// Profiles that can or cannot take the fast evaluation: one value of X or Y
// set to `value` at index `at` (0: none), or a whole profile multiplied.
struct usable_case {
    const char *name;
    bool in_y;
    int32_t at;
    double value;
    double factor;
    bool usable;
};

// Profiles with a value that is not finite cannot take the fast
// evaluation; the run's loop over the scales then gives, with --fast and
// on several threads, the default's figures, NaN included. Finite profiles
// of any magnitude take it.
TEST(FastFallback, NonFiniteProfilesGetTheDefaultFigures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t N = 600;
    const usable_case cases[] = {
        {"NanInX", false, 200, nan, 1, false},     {"InfInY", true, 1, inf, 1, false},
        {"MinusInfAtN", false, N, -inf, 1, false}, {"NanInYAtN", true, N, nan, 1, false},
        {"Finite", false, 0, 0, 1, true},          {"Subnormal", false, 0, 0, 1e-320, true},
        {"Huge", true, 0, 0, 1e300, true},         {"ZeroY", true, 0, 0, 0, true},
    };
    const std::vector<uint32_t> scales = scale_schedule(N);
    for (const usable_case &c : cases) {
        std::vector<double> X, Y;
        make_profiles({c.name, N, series_kind::noise}, X, Y);
        std::vector<double> &P = c.in_y ? Y : X;
        for (double &v : P)
            v *= c.factor;
        if (c.at > 0)
            P[c.at] = c.value;
        fast_scratch s(N);
        ASSERT_EQ(fast_profiles_usable(X.data(), Y.data(), N, s), c.usable) << c.name;
        task_pool one(1);
        std::vector<double> rr(N + 1);
        std::vector<scale_result> want;
        for (uint32_t n : scales)
            want.push_back(c.usable
                               ? scale_statistics_fast(X.data(), Y.data(), N, n, rr.data(), s, one)
                               : scale_statistics(X.data(), Y.data(), N, n, rr.data()));
        scale_workspace w(X.data(), Y.data(), N, true, 3);
        EXPECT_EQ(w.fast(), c.usable) << c.name;
        std::vector<scale_result> got;
        w.evaluate(scales, rr.data(), nullptr, [&](size_t, const scale_result &r) {
            got.push_back(r);
            return true;
        });
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string at = std::string(c.name) + ", n = " + std::to_string(scales[i]);
            EXPECT_EQ(bits(got[i].f_dfa1), bits(want[i].f_dfa1)) << at;
            EXPECT_EQ(bits(got[i].f_dfa2), bits(want[i].f_dfa2)) << at;
            EXPECT_EQ(bits(got[i].f2_dcca), bits(want[i].f2_dcca)) << at;
            EXPECT_EQ(bits(got[i].rho), bits(want[i].rho)) << at;
            EXPECT_EQ(bits(got[i].rho_spread), bits(want[i].rho_spread)) << at;
            if (!c.usable) {
                EXPECT_TRUE(std::isnan(got[i].rho)) << at;
            }
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process whose address space is limited to 1 GB, working memory
// for 2^31 - 1 values (51 GB): 0 when the scratch throws std::bad_alloc
// and the run's workspace reports that it could not be set up.
int scratch_beyond_the_limit()
{
    const rlimit limit{1u << 30, 1u << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    const int32_t N = std::numeric_limits<int32_t>::max();
    bool thrown = false;
    try {
        fast_scratch s(N);
    } catch (const std::bad_alloc &) {
        thrown = true;
    }
    bool refused = false;
    try {
        std::vector<double> P(2, 0.0); // profiles are not read before the memory is had
        scale_workspace w(P.data(), P.data(), N, true, 1);
    } catch (const std::bad_alloc &) {
        refused = true;
    }
    return thrown && refused ? 0 : 1;
}

TEST(FastScratch, MemoryThatDoesNotFitThrowsBadAlloc)
{
    EXPECT_EXIT(std::_Exit(scratch_beyond_the_limit()), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
