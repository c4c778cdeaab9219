// Spreading work over threads must not change a bit: threads over the boxes
// of a scale (both evaluations), the loop over a run's scales, and the
// tasks themselves.
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evaluate.h"
#include "analysis/fast/fast.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/tasks.h"
#include "analysis/threaded.h"
#include "profile_cases.h"
#include "test_util.h"

namespace
{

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
    fast_scratch s(N);
    ASSERT_TRUE(fast_profiles_usable(X.data(), Y.data(), N, s));
    task_pool one(1);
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
            scale_statistics_fast(X.data(), Y.data(), N, n, rr_fast1.data(), s, one);
        for (int t : {1, 2, 3, 7, 16}) {
            const std::string at = std::string(c.name) + ", n = " + std::to_string(n) +
                                   ", threads " + std::to_string(t);
            task_pool pool(t);
            const scale_result d =
                scale_statistics_threaded(X.data(), Y.data(), N, n, 1, rr.data(), q, pool, nullptr);
            EXPECT_TRUE(same(d, ref)) << at;
            const scale_result f =
                scale_statistics_fast(X.data(), Y.data(), N, n, rr_fast.data(), s, pool);
            EXPECT_TRUE(same(f, fast1)) << at << " (--fast)";
            for (uint32_t b = 1; b <= M; ++b) {
                ASSERT_EQ(bits(rr[b]), bits(rr_ref[b])) << at << ", box " << b;
                ASSERT_EQ(bits(rr_fast[b]), bits(rr_fast1[b])) << at << ", box " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Threads,
                         ::testing::Values(profile_case{"N17", 17, series_kind::noise},
                                           profile_case{"N21", 21, series_kind::walk},
                                           profile_case{"N5000", 5000, series_kind::walk_of_walk},
                                           profile_case{"N9000", 9000, series_kind::noise}),
                         [](const auto &info) { return std::string(info.param.name); });

// A run's scales by the fast evaluation with several in flight: for any
// thread count every scale has the bits of scale_statistics_fast() on one
// thread, one scale after the other, and the scales come in order. The
// sizes change the shape of the split: at 3001 every scale is one group of
// four chunks (the threads share the scales alone), at 50000 the largest
// scales have five groups (20 chunks), fewer than 7 or 16 threads, the
// smallest seven; at 140000 the largest have eight groups (32 chunks, more
// than 16 threads) and the smallest 18. A value
// that is not finite sends every scale box by box, with the default's bits.
class FastThreads : public ::testing::TestWithParam<profile_case>
{
};

TEST_P(FastThreads, EveryCountGivesTheBitsOfOneScaleAtATime)
{
    const profile_case &c = GetParam();
    std::vector<double> X, Y;
    make_profiles(c, X, Y);
    const int32_t N = c.N;
    if (c.x == series_kind::constant) // a NaN in the middle of a walk instead
        X[N / 2] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint32_t> scales = scale_schedule(N);
    fast_scratch s(N);
    const bool usable = fast_profiles_usable(X.data(), Y.data(), N, s);
    ASSERT_EQ(usable, c.x != series_kind::constant);
    task_pool one(1);
    std::vector<double> rr(N + 1);
    std::vector<scale_result> want;
    if (usable) {
        for (uint32_t n : scales)
            want.push_back(scale_statistics_fast(X.data(), Y.data(), N, n, rr.data(), s, one));
    } else { // the default's own loop on one thread
        scale_workspace w(X.data(), Y.data(), N, false, 1);
        w.evaluate(scales, rr.data(), nullptr, [&](size_t, const scale_result &r) {
            want.push_back(r);
            return true;
        });
    }
    for (int t : {1, 2, 3, 7, 16}) {
        const std::string at = std::string(c.name) + ", threads " + std::to_string(t);
        scale_workspace w(X.data(), Y.data(), N, true, t);
        ASSERT_EQ(w.fast(), usable) << at;
        std::atomic<uint64_t> done{0};
        size_t next = 0;
        w.evaluate(scales, rr.data(), &done, [&](size_t i, const scale_result &r) {
            EXPECT_EQ(i, next++) << at;
            const scale_result &e = want[i];
            EXPECT_EQ(r.n, e.n) << at;
            EXPECT_EQ(bits(r.f_dfa1), bits(e.f_dfa1)) << at << ", n = " << e.n;
            EXPECT_EQ(bits(r.f_dfa2), bits(e.f_dfa2)) << at << ", n = " << e.n;
            EXPECT_EQ(bits(r.f2_dcca), bits(e.f2_dcca)) << at << ", n = " << e.n;
            EXPECT_EQ(bits(r.rho), bits(e.rho)) << at << ", n = " << e.n;
            EXPECT_EQ(bits(r.rho_spread), bits(e.rho_spread)) << at << ", n = " << e.n;
            return true;
        });
        EXPECT_EQ(next, scales.size()) << at;
        uint64_t work = 0;
        for (uint32_t n : scales)
            work += scale_work(N, n, usable);
        EXPECT_EQ(done.load(), work) << at;
    }
}

// series_kind::constant stands for a walk with a NaN in its profile here.
INSTANTIATE_TEST_SUITE_P(Table, FastThreads,
                         ::testing::Values(profile_case{"N3001Walk", 3001, series_kind::walk},
                                           profile_case{"N50000Noise", 50000, series_kind::noise},
                                           profile_case{"N140000Walk", 140000, series_kind::walk},
                                           profile_case{"N9000Nan", 9000, series_kind::constant}),
                         [](const auto &info) { return std::string(info.param.name); });

// The loop over a run's scales, in both evaluations and on one or several
// threads: each scale once, in order, with the figures of the one-scale
// routines; an emit that returns false ends the run after that scale.
TEST(EvaluateScales, InOrderAndStopsWhenAsked)
{
    std::vector<double> X, Y;
    const int32_t N = 3000;
    make_profiles({"walk", N, series_kind::walk}, X, Y);
    const std::vector<uint32_t> scales = scale_schedule(N);
    ASSERT_EQ(scales.size(), 35u);
    ASSERT_EQ(scales.back(), 723u); // the next, 809, exceeds N/4
    std::vector<double> rr(N + 1);
    for (bool fast : {false, true}) {
        fast_scratch s(N);
        ASSERT_TRUE(fast_profiles_usable(X.data(), Y.data(), N, s));
        task_pool one(1);
        std::vector<scale_result> want;
        for (uint32_t n : scales)
            want.push_back(fast ? scale_statistics_fast(X.data(), Y.data(), N, n, rr.data(), s, one)
                                : scale_statistics(X.data(), Y.data(), N, n, rr.data()));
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
