// The fluctuation functions of order q: time per box of one series for a
// list of q values (an arithmetic progression, whose powers come by
// products, and the same number of scattered q, one power each), beside
// the --fast evaluation of one scale of x, y and the cross form on one
// thread, which they follow in a run. Take the ratios within one run.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/fast/fast.h"
#include "analysis/profile.h"
#include "analysis/q_moments.h"
#include "analysis/tasks.h"

namespace
{

constexpr int32_t N = 1000000;

uint64_t next(uint64_t &s)
{
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 11;
}

// Values like a scale's F^2_b: squares of normal deviates times a scale.
const std::vector<double> &values()
{
    static const std::vector<double> v = [] {
        std::vector<double> v(N);
        uint64_t s = 7;
        for (double &x : v) {
            double g = 0;
            for (int k = 0; k < 4; ++k)
                g += static_cast<double>(next(s)) * 0x1p-53 - 0.5;
            x = 1e-3 * g * g + 1e-9;
        }
        return v;
    }();
    return v;
}

std::vector<double> q_list(int which)
{
    std::vector<double> q;
    if (which == 0) // -5:0.5:5
        for (int i = -10; i <= 10; ++i)
            q.push_back(i / 2.0);
    else if (which == 1) // 21 values, no two in a progression
        for (int i = 0; i < 21; ++i)
            q.push_back((i % 2 ? 1 : -1) * (0.3 + 0.37 * i + 0.001 * i * i));
    else if (which == 2) // q = 0 only: the logarithms
        q.push_back(0);
    else if (which == 4) // one power per box
        q.push_back(0.5);
    else if (which == 5) // 0.5:0.5:5, one chain of ten
        for (int i = 1; i <= 10; ++i)
            q.push_back(i / 2.0);
    else // -10:0.1:10, 201 values
        for (int i = -100; i <= 100; ++i)
            q.push_back(i / 10.0);
    return q;
}

void q_sums_of_boxes(benchmark::State &state)
{
    const std::vector<double> &v = values();
    const q_moments m(q_list(static_cast<int>(state.range(0))));
    std::vector<double> out(m.q().size());
    for (auto _ : state) {
        q_sums s = m.empty();
        m.add(s, v.data(), v.size());
        m.finish(s, 1, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns/box"] =
        benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.counters["ns/box/q"] = benchmark::Counter(
        static_cast<double>(N) * static_cast<double>(m.q().size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(q_sums_of_boxes)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// One scale of n = 100 by --fast on one thread: x, y and the cross form.
void fast_scale(benchmark::State &state)
{
    std::vector<double> x(N + 1), y(N + 1), X(N + 1), Y(N + 1), rho(N + 1);
    uint64_t s = 42;
    for (int32_t i = 1; i <= N; ++i) {
        x[i] = static_cast<double>(next(s)) * 0x1p-53 - 0.5;
        y[i] = static_cast<double>(next(s)) * 0x1p-53 - 0.5 + 0.3 * x[i];
    }
    build_profile(x.data(), N, X.data());
    build_profile(y.data(), N, Y.data());
    fast_scratch scratch(N);
    task_pool one(1);
    fast_profiles_usable(X.data(), Y.data(), N, scratch);
    const uint32_t n = 100;
    for (auto _ : state) {
        scale_result r = scale_statistics_fast(X.data(), Y.data(), N, n, rho.data(), scratch, one);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.counters["ns/box"] = benchmark::Counter(static_cast<double>(N - n),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(fast_scale)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
