// dcca_phases: where the time of a whole run goes.
//
//   dcca_phases [--fast] [--all] [--threads T] XFILE YFILE
//
// Reads both series as dcca does, builds the profiles and evaluates every
// scale of the schedule (the default evaluation, or --fast) as dcca does,
// through scale_workspace, timing each step; writes no result file. Prints the seconds of reading,
// profiles and scales, and for the scales the nanoseconds per box (all scales, and the smallest,
// middle and largest scale; with --all every scale).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis/evaluate.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "analysis/tasks.h"
#include "series/series_file.h"

namespace
{

[[noreturn]] void error(const char *message)
{
    std::fprintf(stderr, "dcca_phases: %s\n", message);
    std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    bool fast = false, all_scales = false;
    int threads = available_cpus();
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (std::strcmp(argv[a], "--fast") == 0)
            fast = true;
        else if (std::strcmp(argv[a], "--all") == 0)
            all_scales = true;
        else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc)
            threads = std::atoi(argv[++a]);
        else
            error("usage: dcca_phases [--fast] [--all] [--threads T] XFILE YFILE");
    }
    if (argc - a != 2 || threads < 1)
        error("usage: dcca_phases [--fast] [--all] [--threads T] XFILE YFILE");
    auto t0 = std::chrono::steady_clock::now();
    std::vector<double> x(1, 0.0);
    int32_t N = 0;
    std::unique_ptr<double[]> y; // as dcca's: not set before the reading
    try {
        N = static_cast<int32_t>(read_series_file(argv[a], INT32_MAX, x, threads).count);
        if (N == 0)
            error("no data read");
        y = std::make_unique_for_overwrite<double[]>(x.size());
        y[0] = 0;
        if (read_series_file(argv[a + 1], N, N, y.get() + 1, threads).count < N)
            error("the second series holds fewer values than the first");
    } catch (const std::system_error &e) {
        error(e.what());
    }
    const double t_read = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    std::vector<double> X(x.size()), Y(x.size()), rho(x.size());
    build_profile(x.data(), N, X.data());
    build_profile(y.get(), N, Y.data());
    const double t_profiles = seconds_since(t0);

    const std::vector<uint32_t> scales = scale_schedule(N);
    std::vector<double> per_scale(scales.size());
    std::optional<scale_workspace> workspace;
    try {
        workspace.emplace(X.data(), Y.data(), N, fast, threads);
    } catch (const std::bad_alloc &) {
        error("not enough memory");
    }
    // profiles with a value that is not finite go box by box, as in dcca
    fast = workspace->fast();
    t0 = std::chrono::steady_clock::now();
    double boxes = 0, checksum = 0;
    // With scales in flight, a scale's time is the time from the emission
    // of the one before to its own.
    auto ts = std::chrono::steady_clock::now();
    workspace->evaluate(scales, rho.data(), nullptr, [&](size_t i, const scale_result &r) {
        per_scale[i] = seconds_since(ts);
        ts = std::chrono::steady_clock::now();
        checksum += r.f_dfa1;
        boxes += N - scales[i];
        return true;
    });
    const double t_scales = seconds_since(t0);

    std::printf("N = %d, %zu scales, %s, %d threads\n", N, scales.size(),
                fast ? "--fast" : "default", threads);
    std::printf("reading   %8.3f s\nprofiles  %8.3f s\nscales    %8.3f s  (%.1f ns per box)\n",
                t_read, t_profiles, t_scales, 1e9 * t_scales / boxes);
    if (all_scales)
        for (size_t i = 0; i < scales.size(); ++i)
            std::printf("  n = %-9u %8.4f s  %7.1f ns per box\n", scales[i], per_scale[i],
                        1e9 * per_scale[i] / (N - scales[i]));
    for (size_t i : {size_t{0}, scales.size() / 2, scales.size() - 1})
        if (i < scales.size())
            std::printf("  n = %-9u %8.4f s  %7.1f ns per box\n", scales[i], per_scale[i],
                        1e9 * per_scale[i] / (N - scales[i]));
    std::printf("(checksum %.6g)\n", checksum);
    return 0;
}
