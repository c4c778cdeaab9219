// dcca: detrended fluctuation analysis (DFA) and detrended cross-correlation
// analysis (DCCA) of two time series. The run is a fixed list of steps:
// the dialogue, the counting pass, the paired read, the two profiles, the
// result files, then one line per scale in each of them.
#include <cstdio>
#include <cstdlib>

#include "analysis/analysis.h"
#include "results/results.h"
#include "run/dialogue.h"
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

    ask("Enter the name of the first time series (ASCII FILE) to be read:", string1);
    open_check(string1, fentra1, "Error opening the first file");
    prompt("Enter the name of the second time series (ASCII FILE) to be read::");
    ask("(....with N points):", string2);
    open_check(string2, fentra2, "Error opening the second file");

    const int32_t N = input();
    double *x = alloc_series(N);
    double *y = alloc_series(N);
    double *X = alloc_series(N);
    double *Y = alloc_series(N);
    double *running_rho = alloc_series(N);
    read_series(N, x, y);

    build_profile(x, N, X);
    build_profile(y, N, Y);

    create_result_files();

    const double scale_limit = N / 4.0;
    uint32_t p = 0;
    uint32_t n = next_scale(p);
    while (static_cast<double>(n) <= scale_limit) {
        write_scale_lines(scale_statistics(X, Y, N, n, running_rho));
        p = p + 1;
        n = next_scale(p);
    }

    close_result_files();
    std::free(x);
    std::free(y);
    std::free(X);
    std::free(Y);
    std::free(running_rho);
    return 0;
}
