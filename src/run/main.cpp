// dcca: detrended fluctuation analysis (DFA) and detrended cross-correlation
// analysis (DCCA) of two time series. The run is a fixed list of steps:
// the options, the dialogue, reading both series (each file once), the two
// profiles, the result files, then one line per scale in each of them.
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "analysis/analysis.h"
#include "analysis/evaluate.h"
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

    const std::vector<uint32_t> scales = scale_schedule(N);
    scale_workspace workspace{};
    if (!scales.empty() && !scale_workspace_init(&workspace, N, options.fast, options.threads))
        error("not enough memory");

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
    evaluate_scales(X, Y, N, scales, running_rho, &workspace, &progress_done,
                    [&](size_t i, const scale_result &r) {
                        write_scale_lines(r);
                        if (i + 1 < scales.size())
                            progress_scale(scales[i + 1], static_cast<int>(i + 1));
                        return true;
                    });
    progress_stop();

    close_result_files();
    scale_workspace_free(&workspace);
    std::free(x);
    std::free(y);
    std::free(X);
    std::free(Y);
    std::free(running_rho);
    return 0;
}
