// Box-samples per second of one scale, per-box path against the fast path.
// A scale of n over N values has M = N - n boxes of n+1 samples each.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/fast/fast.h"
#include "analysis/tasks.h"

namespace
{

constexpr int32_t N = 20000;

struct profiles {
    std::vector<double> X, Y, rho;
    profiles() : X(N + 1), Y(N + 1), rho(N + 1)
    {
        std::vector<double> x(N + 1), y(N + 1);
        uint64_t s = 42;
        for (int32_t i = 1; i <= N; ++i) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            x[i] = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            y[i] = static_cast<double>(s >> 11) * 0x1p-53 - 0.5 + 0.3 * x[i];
        }
        build_profile(x.data(), N, X.data());
        build_profile(y.data(), N, Y.data());
    }
};

const profiles &data()
{
    static const profiles p;
    return p;
}

template <scale_result (*Scale)(const double *, const double *, int32_t, uint32_t, double *)>
void scale(benchmark::State &state)
{
    const profiles &p = data();
    std::vector<double> rho(N + 1);
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        scale_result r = Scale(p.X.data(), p.Y.data(), N, n, rho.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(N - n) * (n + 1);
    state.counters["box_samples/s"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
}

// Every scale of the schedule for N values, as a whole run computes them.
void schedule(benchmark::State &state)
{
    const profiles &p = data();
    std::vector<double> rho(N + 1);
    double samples = 0;
    for (uint32_t q = 0, n = next_scale(0); n <= N / 4.0; n = next_scale(++q))
        samples += static_cast<double>(N - n) * (n + 1);
    for (auto _ : state) {
        for (uint32_t q = 0, n = next_scale(0); n <= N / 4.0; n = next_scale(++q)) {
            scale_result r = scale_statistics(p.X.data(), p.Y.data(), N, n, rho.data());
            benchmark::DoNotOptimize(r);
        }
        benchmark::ClobberMemory();
    }
    state.counters["box_samples/s"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
}

// The --fast evaluation of one scale, on one thread: time per box.
void fast_eval(benchmark::State &state)
{
    const profiles &p = data();
    std::vector<double> rho(N + 1);
    fast_scratch scratch(N);
    task_pool one(1);
    fast_profiles_usable(p.X.data(), p.Y.data(), N, scratch);
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        scale_result r =
            scale_statistics_fast(p.X.data(), p.Y.data(), N, n, rho.data(), scratch, one);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.counters["boxes/s"] = benchmark::Counter(static_cast<double>(N - n),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The per-box quotients alone, four chunks side by side or one at a time.
void fast_quotients(benchmark::State &state)
{
    const profiles &p = data();
    fast_scratch scratch(N);
    const auto n = static_cast<uint32_t>(state.range(0));
    const bool lanes = state.range(1) != 0;
    for (auto _ : state) {
        fast_box_quotients(p.X.data(), p.Y.data(), N, n, scratch, lanes);
        benchmark::ClobberMemory();
    }
    state.counters["boxes/s"] = benchmark::Counter(static_cast<double>(N - n),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(schedule)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_eval)->Arg(4)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(fast_quotients)
    ->ArgsProduct({{4, 64, 1024, 4096}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(scale<scale_statistics_per_box>)->Name("per_box")->Arg(4)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(scale<scale_statistics>)->Name("block")->Arg(4)->Arg(64)->Arg(1024)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
