// dcca: detrended fluctuation analysis (DFA) and detrended cross-correlation
// analysis (DCCA) of two time series. The run is a fixed list of steps:
// the options, the dialogue, reading both series (each file once), the two
// profiles, the result files, then one line per scale in each of them.
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "analysis/analysis.h"
#include "analysis/fast.h"
#include "analysis/parallel.h"
#include "results/results.h"
#include "run/dialogue.h"
#include "run/options.h"
#include "run/progress.h"
#include "series/series.h"

// Checks that the series file `name` opens, and closes it again at once.
// When it does not, `message` goes to standard output without a line end and
// the run ends with status 1: the words stay as callers know them, the
// status tells a script that the run failed.
static void open_check(const std::string &name, FILE *&handle, const char *message)
{
    handle = std::fopen(name.c_str(), "r");
    if (!handle) {
        std::fputs(message, stdout);
        std::exit(1);
    }
    std::fclose(handle);
    handle = nullptr;
}

// An array of N+1 doubles, indexed 1..N; it lives until the process ends.
static double *alloc_series(int32_t N)
{
    void *p = std::malloc((static_cast<size_t>(N) + 1) * sizeof(double));
    if (!p)
        error("not enough memory");
    return static_cast<double *>(p);
}

// The scales of the schedule for N values: n = next_scale(p) for p = 0, 1,
// ... while n, as a double, does not exceed N/4.
static std::vector<uint32_t> schedule(int32_t N)
{
    const double scale_limit = N / 4.0;
    std::vector<uint32_t> scales;
    uint32_t p = 0;
    uint32_t n = next_scale(p);
    while (static_cast<double>(n) <= scale_limit) {
        scales.push_back(n);
        p = p + 1;
        n = next_scale(p);
    }
    return scales;
}

// The work of one scale in the units of the progress line: box-samples
// M (n+1) box by box, boxes M for the fast evaluation.
static uint64_t scale_work(int32_t N, uint32_t n, bool fast)
{
    const uint64_t M = static_cast<uint64_t>(N) - n;
    return fast ? M : M * (n + 1);
}

int main(int argc, char **argv)
{
    set_pname(argc > 0 ? argv[0] : nullptr);
    const run_options options = parse_options(argc, argv);

    ask("Enter the name of the first time series (ASCII FILE) to be read:", string1);
    open_check(string1, fentra1, "Error opening the first file");
    prompt("Enter the name of the second time series (ASCII FILE) to be read::");
    ask("(....with N points):", string2);
    open_check(string2, fentra2, "Error opening the second file");

    double *x = nullptr;
    const int32_t N = input(&x);
    double *y = alloc_series(N);
    double *X = alloc_series(N);
    double *Y = alloc_series(N);
    double *running_rho = alloc_series(N);
    read_series(N, y);

    build_profile(x, N, X);
    build_profile(y, N, Y);

    const std::vector<uint32_t> scales = schedule(N);
    // The default evaluation computes the boxes of one scale while it takes
    // the totals of the one before: a quotient set for each (one for one
    // thread).
    box_quotients quotients[box_sets] = {};
    fast_scratch scratch{};
    if (!scales.empty()) {
        bool ok = true;
        if (options.fast)
            ok = fast_scratch_init(&scratch, N);
        else
            for (int k = 0; k < (options.threads > 1 ? box_sets : 1); ++k)
                ok = ok && box_quotients_init(&quotients[k], N);
        if (!ok)
            error("not enough memory");
    }

    create_result_files();
    if (scales.empty())
        std::fprintf(stderr,
                     "%s: note: %d values are too few for any scale (at least 16 are "
                     "needed); the result files are empty\n",
                     pname.c_str(), N);

    uint64_t total = 0;
    for (uint32_t n : scales)
        total += scale_work(N, n, options.fast);
    fatal_hook = progress_stop;
    progress_start(total, static_cast<int>(scales.size()));
    if (!scales.empty())
        progress_scale(scales[0], 0);
    if (options.fast) {
        for (size_t i = 0; i < scales.size(); ++i) {
            const uint32_t n = scales[i];
            progress_scale(n, static_cast<int>(i));
            write_scale_lines(
                scale_statistics_fast(X, Y, N, n, running_rho, &scratch, options.threads));
            progress_done.fetch_add(scale_work(N, n, true), std::memory_order_relaxed);
        }
    } else {
        size_t written = 0;
        schedule_threaded(X, Y, N, scales.data(), static_cast<int>(scales.size()), running_rho,
                          quotients, options.threads, &progress_done, [&](const scale_result &r) {
                              write_scale_lines(r);
                              if (++written < scales.size())
                                  progress_scale(scales[written], static_cast<int>(written));
                          });
    }
    progress_stop();

    close_result_files();
    for (box_quotients &q : quotients)
        box_quotients_free(&q);
    fast_scratch_free(&scratch);
    std::free(x);
    std::free(y);
    std::free(X);
    std::free(Y);
    std::free(running_rho);
    return 0;
}
