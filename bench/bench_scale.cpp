// Box-samples per second of one scale, per-box path against the fast path;
// boxes per second of a whole run by --fast per N and thread count, beside
// a plain streaming pass over the same amount of memory. A scale of n over
// N values has M = N - n boxes of n+1 samples each.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/evaluate.h"
#include "analysis/fast/fast.h"
#include "analysis/poly_box.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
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

// A whole run's scales by --fast as dcca evaluates them (scale_workspace:
// several scales in flight), for N of 10^5, 10^6 and 10^7 values (a walk
// against correlated noise) and a thread count: boxes per second over the
// whole schedule. The profiles are made once per N, outside the timing.
struct run_profiles {
    int32_t N;
    std::vector<double> X, Y, rho;
    std::vector<uint32_t> scales;
    double boxes = 0;
    explicit run_profiles(int32_t n)
        : N(n), X(n + 1), Y(n + 1), rho(n + 1), scales(scale_schedule(n))
    {
        std::vector<double> x(N + 1), y(N + 1);
        uint64_t s = 7;
        double walk = 0;
        for (int32_t i = 1; i <= N; ++i) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            walk += static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
            x[i] = walk;
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            y[i] = static_cast<double>(s >> 11) * 0x1p-53 - 0.5 + 0.01 * walk;
        }
        build_profile(x.data(), N, X.data());
        build_profile(y.data(), N, Y.data());
        for (uint32_t n : scales)
            boxes += static_cast<double>(N - n);
    }
};

const run_profiles &run_data(int32_t N)
{
    static std::vector<std::unique_ptr<run_profiles>> made;
    for (const auto &p : made)
        if (p->N == N)
            return *p;
    made.clear(); // one N at a time: 10^7 values take 240 MB
    made.push_back(std::make_unique<run_profiles>(N));
    return *made.back();
}

void fast_run(benchmark::State &state)
{
    const run_profiles &p = run_data(static_cast<int32_t>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    std::vector<double> rho(p.N + 1);
    scale_workspace w(p.X.data(), p.Y.data(), p.N, true, threads);
    for (auto _ : state) {
        double sum = 0;
        w.evaluate(p.scales, rho.data(), nullptr, [&](size_t, const scale_result &r) {
            sum += r.f_dfa1;
            return true;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["boxes/s"] =
        benchmark::Counter(p.boxes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = w.pool().threads();
}

// The memory traffic of the same run without its arithmetic: per scale,
// every thread streams through its share of three arrays of M doubles (the
// boxes' quotients), writing them and reading them back, and reads the
// two profiles once. Compared with fast_run, it shows how much of the
// time the memory alone would take.
void stream_run(benchmark::State &state)
{
    const run_profiles &p = run_data(static_cast<int32_t>(state.range(0)));
    task_pool pool(static_cast<int>(state.range(1)));
    const size_t N = static_cast<size_t>(p.N);
    std::vector<double> q(3 * N + 3);
    const int64_t parts = 256;
    for (auto _ : state) {
        for (uint32_t n : p.scales) {
            const size_t M = N - n;
            pool.run(parts, [&](int64_t k) {
                const size_t lo = M * static_cast<size_t>(k) / parts;
                const size_t hi = M * static_cast<size_t>(k + 1) / parts;
                double a = 0;
                for (size_t b = lo + 1; b <= hi; ++b) {
                    const double v = p.X[b] + p.Y[b];
                    q[3 * b] = v;
                    q[3 * b + 1] = v;
                    q[3 * b + 2] = v;
                }
                for (size_t b = lo + 1; b <= hi; ++b)
                    a += q[3 * b] + q[3 * b + 1] + q[3 * b + 2];
                benchmark::DoNotOptimize(a);
            });
        }
        benchmark::ClobberMemory();
    }
    state.counters["boxes/s"] =
        benchmark::Counter(p.boxes, benchmark::Counter::kIsIterationInvariantRate);
}

// A whole run's scales (those of the schedule that the order allows) under
// detrending order K, by either evaluation: N, threads, K, fast (0 or 1).
// Timings to compare within one run: order 2 against order 1 under --fast,
// and --fast against the default at order 2.
void order_run(benchmark::State &state)
{
    const run_profiles &p = run_data(static_cast<int32_t>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const int order = static_cast<int>(state.range(2));
    std::vector<uint32_t> scales;
    double boxes = 0;
    for (uint32_t n : p.scales)
        if (n >= smallest_scale(order)) {
            scales.push_back(n);
            boxes += static_cast<double>(p.N - n);
        }
    std::vector<double> rho(p.N + 1);
    scale_workspace w(p.X.data(), p.Y.data(), p.N, state.range(3) != 0, threads, order);
    for (auto _ : state) {
        double sum = 0;
        w.evaluate(scales, rho.data(), nullptr, [&](size_t, const scale_result &r) {
            sum += r.f_dfa1;
            return true;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["boxes/s"] =
        benchmark::Counter(boxes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = w.pool().threads();
}

void order_sizes(benchmark::internal::Benchmark *b)
{
    const int all = available_cpus();
    for (int fast : {0, 1})
        for (int order : {1, 2})
            b->Args({50000, 1, order, fast});
    for (int order = 0; order <= max_order; ++order)
        b->Args({1000000, all, order, 1});
}

void run_sizes(benchmark::internal::Benchmark *b)
{
    const int all = available_cpus();
    for (int64_t N : {100000, 1000000, 10000000})
        for (int t : {1, 2, 4, 8, all})
            if (t <= all)
                b->Args({N, t});
}

BENCHMARK(fast_run)->Apply(run_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stream_run)->Apply(run_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(order_run)->Apply(order_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(schedule)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_eval)->Arg(4)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(fast_quotients)
    ->ArgsProduct({{4, 64, 1024, 4096}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(scale<scale_statistics_per_box>)->Name("per_box")->Arg(4)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(scale<scale_statistics>)->Name("block")->Arg(4)->Arg(64)->Arg(1024)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
