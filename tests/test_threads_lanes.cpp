// Two ways of spreading work that must not change a bit: threads over the
// boxes of a scale (both evaluations), and the --fast evaluation's SIMD
// lanes (four chunks of boxes side by side) against its plain definition,
// one chunk after the other.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/fast.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/threaded.h"
#include "test_util.h"

namespace
{

enum class kind { noise, walk, walk_of_walk, segments, constant };

struct profile_case {
    const char *name;
    int32_t N;
    kind x;
};

void PrintTo(const profile_case &c, std::ostream *os)
{
    *os << c.name;
}

// Profiles of series of the given kind (x) and of noise correlated with it.
void make_profiles(const profile_case &c, std::vector<double> &X, std::vector<double> &Y)
{
    lcg g{static_cast<uint64_t>(c.N) * 7 + static_cast<uint64_t>(c.x)};
    const int32_t N = c.N;
    std::vector<double> x(N + 1), y(N + 1);
    double walk = 0, walk2 = 0;
    for (int32_t i = 1; i <= N; ++i) {
        const double z = g.gauss();
        walk += z;
        walk2 += walk;
        switch (c.x) {
        case kind::noise:
            x[i] = z;
            break;
        case kind::walk:
            x[i] = walk;
            break;
        case kind::walk_of_walk:
            x[i] = walk2;
            break;
        case kind::segments: // 1e-6 and 1e6 in turn: runs restart, boxes get chords of their own
            x[i] = z * ((i / 50) % 2 ? 1e6 : 1e-6);
            break;
        case kind::constant:
            x[i] = 0.1;
            break;
        }
        y[i] = 0.5 * x[i] + g.gauss();
    }
    X.assign(N + 1, 0);
    Y.assign(N + 1, 0);
    build_profile(x.data(), N, X.data());
    build_profile(y.data(), N, Y.data());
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
    fast_scratch plain{}, lanes{};
    ASSERT_TRUE(fast_scratch_init(&plain, c.N));
    ASSERT_TRUE(fast_scratch_init(&lanes, c.N));
    for (uint32_t p = 0, n = next_scale(0); n <= c.N / 4.0; n = next_scale(++p)) {
        ASSERT_TRUE(fast_box_quotients(X.data(), Y.data(), c.N, n, &plain, false));
        ASSERT_TRUE(fast_box_quotients(X.data(), Y.data(), c.N, n, &lanes, true));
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
    fast_scratch_free(&plain);
    fast_scratch_free(&lanes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lanes,
    ::testing::Values(profile_case{"N16", 16, kind::noise}, profile_case{"N2100", 2100, kind::walk},
                      profile_case{"N8200", 8200, kind::noise},
                      profile_case{"N9000WalkOfWalk", 9000, kind::walk_of_walk},
                      profile_case{"N6000Segments", 6000, kind::segments},
                      profile_case{"N4100Constant", 4100, kind::constant},
                      profile_case{"N20000Walk", 20000, kind::walk}),
    [](const auto &info) { return std::string(info.param.name); });

class Threads : public ::testing::TestWithParam<profile_case>
{
};

// Every thread count gives the figures and the running coefficients of one
// thread, bit for bit, in both evaluations; the default's equal
// scale_statistics itself.
TEST_P(Threads, EveryCountGivesTheSameBits)
{
    const profile_case &c = GetParam();
    std::vector<double> X, Y;
    make_profiles(c, X, Y);
    const int32_t N = c.N;
    box_quotients q(N);
    fast_scratch s{};
    ASSERT_TRUE(fast_scratch_init(&s, N));
    std::vector<double> rr_ref(N + 1), rr(N + 1), rr_fast1(N + 1), rr_fast(N + 1);
    auto same = [](const scale_result &a, const scale_result &b) {
        return a.n == b.n && bits(a.f_dfa1) == bits(b.f_dfa1) && bits(a.f_dfa2) == bits(b.f_dfa2) &&
               bits(a.f2_dcca) == bits(b.f2_dcca) && bits(a.rho) == bits(b.rho) &&
               bits(a.rho_spread) == bits(b.rho_spread);
    };
    for (uint32_t p = 0, n = next_scale(0); n <= N / 4.0; n = next_scale(++p)) {
        const uint32_t M = static_cast<uint32_t>(N) - n;
        const scale_result ref = scale_statistics(X.data(), Y.data(), N, n, rr_ref.data());
        const scale_result fast1 =
            scale_statistics_fast(X.data(), Y.data(), N, n, rr_fast1.data(), &s, 1);
        for (int t : {1, 2, 3, 7, 16}) {
            const std::string at = std::string(c.name) + ", n = " + std::to_string(n) +
                                   ", threads " + std::to_string(t);
            task_pool pool(t);
            const scale_result d =
                scale_statistics_threaded(X.data(), Y.data(), N, n, rr.data(), q, pool, nullptr);
            EXPECT_TRUE(same(d, ref)) << at;
            const scale_result f =
                scale_statistics_fast(X.data(), Y.data(), N, n, rr_fast.data(), &s, t);
            EXPECT_TRUE(same(f, fast1)) << at << " (--fast)";
            for (uint32_t b = 1; b <= M; ++b) {
                ASSERT_EQ(bits(rr[b]), bits(rr_ref[b])) << at << ", box " << b;
                ASSERT_EQ(bits(rr_fast[b]), bits(rr_fast1[b])) << at << ", box " << b;
            }
        }
    }
    fast_scratch_free(&s);
}

INSTANTIATE_TEST_SUITE_P(Table, Threads,
                         ::testing::Values(profile_case{"N17", 17, kind::noise},
                                           profile_case{"N21", 21, kind::walk},
                                           profile_case{"N5000", 5000, kind::walk_of_walk},
                                           profile_case{"N9000", 9000, kind::noise}),
                         [](const auto &info) { return std::string(info.param.name); });

// A profile with a value that is not finite goes to the box-by-box
// evaluation: --fast then writes what the default writes, NaN included.
TEST(FastFallback, NonFiniteProfileGivesTheDefaultFigures)
{
    std::vector<double> X, Y;
    make_profiles({"nan", 600, kind::noise}, X, Y);
    X[200] = std::numeric_limits<double>::quiet_NaN();
    fast_scratch s{};
    ASSERT_TRUE(fast_scratch_init(&s, 600));
    std::vector<double> rr(601), rr_ref(601);
    for (uint32_t p = 0, n = next_scale(0); n <= 150; n = next_scale(++p)) {
        const scale_result f = scale_statistics_fast(X.data(), Y.data(), 600, n, rr.data(), &s, 3);
        const scale_result d = scale_statistics(X.data(), Y.data(), 600, n, rr_ref.data());
        EXPECT_EQ(bits(f.f_dfa1), bits(d.f_dfa1)) << n;
        EXPECT_EQ(bits(f.f2_dcca), bits(d.f2_dcca)) << n;
        EXPECT_EQ(bits(f.rho), bits(d.rho)) << n;
        EXPECT_TRUE(std::isnan(f.rho)) << n;
    }
    fast_scratch_free(&s);
}

// The loop over a run's scales, in both evaluations and on one or several
// threads: each scale once, in order, with the figures of the one-scale
// routines; an emit that returns false ends the run after that scale.
TEST(EvaluateScales, InOrderAndStopsWhenAsked)
{
    std::vector<double> X, Y;
    const int32_t N = 3000;
    make_profiles({"walk", N, kind::walk}, X, Y);
    const std::vector<uint32_t> scales = scale_schedule(N);
    ASSERT_EQ(scales.size(), 35u);
    ASSERT_EQ(scales.back(), 723u); // the next, 809, exceeds N/4
    std::vector<double> rr(N + 1);
    for (bool fast : {false, true}) {
        fast_scratch s{};
        ASSERT_TRUE(fast_scratch_init(&s, N));
        std::vector<scale_result> want;
        for (uint32_t n : scales)
            want.push_back(fast ? scale_statistics_fast(X.data(), Y.data(), N, n, rr.data(), &s, 1)
                                : scale_statistics(X.data(), Y.data(), N, n, rr.data()));
        fast_scratch_free(&s);
        for (int threads : {1, 4}) {
            for (size_t stop_after : {size_t{0}, size_t{7}, scales.size()}) {
                const std::string at = std::string(fast ? "fast" : "default") + ", threads " +
                                       std::to_string(threads) + ", stop after " +
                                       std::to_string(stop_after);
                scale_workspace w(X.data(), Y.data(), N, fast, threads);
                std::vector<scale_result> got;
                std::atomic<uint64_t> done{0};
                w.evaluate(scales, rr.data(), &done, [&](size_t i, const scale_result &r) {
                    EXPECT_EQ(i, got.size()) << at;
                    got.push_back(r);
                    return i != stop_after;
                });
                ASSERT_EQ(got.size(), std::min(stop_after + 1, scales.size())) << at;
                uint64_t work = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].n, want[i].n) << at;
                    EXPECT_EQ(bits(got[i].f_dfa1), bits(want[i].f_dfa1)) << at << ", " << i;
                    EXPECT_EQ(bits(got[i].f2_dcca), bits(want[i].f2_dcca)) << at << ", " << i;
                    EXPECT_EQ(bits(got[i].rho_spread), bits(want[i].rho_spread)) << at;
                    work += scale_work(N, scales[i], fast);
                }
                if (stop_after >= scales.size()) {
                    EXPECT_EQ(done.load(), work) << at;
                }
            }
        }
    }
}

// The pool's tasks: each runs exactly once, whatever the threads; an
// exception from a task reaches the caller once every worker is done, and
// the pool serves the next call.
TEST(TaskPool, EachTaskOnceAndFailuresReachTheCaller)
{
    for (int threads : {1, 2, 5, 16}) {
        task_pool pool(threads);
        EXPECT_EQ(pool.threads(), threads) << "this machine starts 16 threads";
        for (int64_t count : {0, 1, 3, 100}) {
            std::vector<int> runs(static_cast<size_t>(count), 0);
            pool.run(count, [&](int64_t i) { ++runs[static_cast<size_t>(i)]; });
            for (int64_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << threads << " threads, task " << i;
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.run(50,
                              [&](int64_t i) {
                                  ++ran;
                                  if (i == 7)
                                      throw std::runtime_error("task 7");
                              }),
                     std::runtime_error)
            << threads;
        EXPECT_GE(ran.load(), 8) << threads;
        std::atomic<int> again{0};
        pool.run(10, [&](int64_t) { ++again; });
        EXPECT_EQ(again.load(), 10) << threads;
    }
}
} // namespace
