// dcca_fast_dump: the figures of every scale with all their digits, for
// checking the fast evaluation against exact arithmetic (the result files
// carry six decimals only).
//
//   dcca_fast_dump [--default | --per-box] [--threads T] [--profiles] XFILE YFILE [n ...]
//
// Reads both series as dcca does (N from the first file, the first N values
// of the second), builds the profiles with build_profile and prints one line
// per scale, "n f_dfa1 f_dfa2 f2_dcca rho rho_spread", each value "%.17g"
// (any NaN as "nan"). The scales are those of the schedule, or the ones
// given after the file names. --default evaluates with scale_statistics
// instead of scale_statistics_fast (as dcca --fast does for profiles that
// cannot take the fast evaluation), --per-box with scale_statistics_per_box
// (the box-by-box definition); otherwise the scales go through
// scale_workspace as in dcca --fast, and --threads sets its thread count
// (1 by default). --profiles prints the two profiles instead,
// one line "k X[k] Y[k]" per k = 0..N with "%a", to compare them bit for bit.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/evaluate.h"
#include "analysis/profile.h"
#include "analysis/scale.h"
#include "analysis/schedule.h"
#include "series/series_file.h"

namespace
{

[[noreturn]] void error(const std::string &message)
{
    std::fprintf(stderr, "dcca_fast_dump: %s\n", message.c_str());
    std::exit(1);
}

// Both series as the program reads them: N from the first file, the first
// N values of the second.
int32_t read_pair(const char *first, const char *second, std::vector<double> &x,
                  std::vector<double> &y)
{
    try {
        x.assign(1, 0.0);
        const series_scan s = read_series_file(first, INT32_MAX, x);
        if (s.count == 0)
            error("no data read");
        const auto N = static_cast<int32_t>(s.count);
        y.assign(x.size(), 0.0);
        if (read_series_file(second, N, N, y.data() + 1).count < N)
            error("the second series holds fewer values than the first");
        return N;
    } catch (const std::system_error &e) {
        error(std::string("cannot read a series: ") + e.what());
    }
}

const char usage[] =
    "usage: dcca_fast_dump [--default | --per-box] [--threads T] [--profiles] XFILE YFILE [n ...]";

// A whole decimal number in [lo, hi], or a fatal error naming `what`.
unsigned long parse_number(const char *text, unsigned long lo, unsigned long hi, const char *what)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < lo || v > hi)
        error(std::string("bad ") + what + " '" + text + "'");
    return v;
}

void print_value(double v)
{
    if (std::isnan(v))
        std::fputs(" nan", stdout);
    else
        std::printf(" %.17g", v);
}

} // namespace

int main(int argc, char **argv)
{
    bool use_default = false;
    bool per_box = false;
    bool profiles_only = false;
    int threads = 1;
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
        if (std::strcmp(argv[a], "--default") == 0) {
            use_default = true;
        } else if (std::strcmp(argv[a], "--per-box") == 0) {
            per_box = true;
        } else if (std::strcmp(argv[a], "--profiles") == 0) {
            profiles_only = true;
        } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
            threads = static_cast<int>(parse_number(argv[++a], 1, 4096, "thread count"));
        } else {
            error(usage);
        }
    }
    if (argc - a < 2)
        error(usage);
    std::vector<double> x, y;
    const int32_t N = read_pair(argv[a], argv[a + 1], x, y);
    a += 2;
    std::vector<double> X(x.size()), Y(x.size()), running_rho(x.size());
    build_profile(x.data(), N, X.data());
    build_profile(y.data(), N, Y.data());
    if (profiles_only) {
        for (int32_t k = 0; k <= N; ++k)
            std::printf("%d %a %a\n", k, X[k], Y[k]);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    std::vector<uint32_t> scales;
    if (a < argc) {
        for (; a < argc; ++a)
            scales.push_back(static_cast<uint32_t>(parse_number(
                argv[a], 4, static_cast<unsigned long>(N) / 4, "scale (4 <= n <= N/4)")));
    } else {
        scales = scale_schedule(N);
    }

    auto print = [](const scale_result &s) {
        std::printf("%u", s.n);
        print_value(s.f_dfa1);
        print_value(s.f_dfa2);
        print_value(s.f2_dcca);
        print_value(s.rho);
        print_value(s.rho_spread);
        std::putchar('\n');
        // One line at a time, so a long run shows its progress.
        std::fflush(stdout);
    };
    if (per_box || use_default) {
        for (const uint32_t n : scales)
            print(per_box ? scale_statistics_per_box(X.data(), Y.data(), N, n, running_rho.data())
                          : scale_statistics(X.data(), Y.data(), N, n, running_rho.data()));
    } else {
        // as dcca --fast evaluates: several scales in flight on the threads,
        // box by box for profiles with a value that is not finite
        std::optional<scale_workspace> workspace;
        try {
            workspace.emplace(X.data(), Y.data(), N, true, threads);
        } catch (const std::bad_alloc &) {
            error("not enough memory");
        }
        workspace->evaluate(scales, running_rho.data(), nullptr,
                            [&](size_t, const scale_result &s) {
                                print(s);
                                return true;
                            });
    }
    if (std::ferror(stdout) || std::fflush(stdout) != 0)
        error("cannot write the standard output");
    return 0;
}
