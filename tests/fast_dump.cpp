// dcca_fast_dump: the figures of every scale with all their digits, for
// checking the fast evaluation against exact arithmetic (the result files
// carry six decimals only).
//
//   dcca_fast_dump [--default | --per-box] [--threads T] [--order K] [--range LO:HI]
//                  [--profiles | --boxes] XFILE YFILE [n ...]
//
// Reads both series as dcca does (N from the first file, the first N values
// of the second), builds the profiles with build_profile and prints one line
// per scale, "n f_dfa1 f_dfa2 f2_dcca rho rho_spread", each value "%.17g"
// (any NaN as "nan"). --order K detrends by polynomials of order K (0 to
// max_order, 1 by default: the straight line). The scales are those that
// chosen_scales gives for the order: the schedule's from smallest_scale(K)
// up to N/4, those within --range LO:HI (either bound may be left out), or
// the ones given after the file names (any from smallest_scale(K) to N - 1,
// evaluated in ascending order). By default the scales go through
// scale_workspace as in dcca --fast; --default takes scale_workspace's
// default evaluation instead (box by box, as dcca without --fast and as
// dcca --fast for profiles that cannot take the fast evaluation); --threads
// sets the thread count of either (1 by default). --per-box evaluates one
// box after the other on the calling thread: scale_statistics_per_box for
// order 1, poly_box_residuals for the others (the box-by-box definitions).
// --profiles prints the two profiles instead, one line "k X[k] Y[k]" per
// k = 0..N with "%a", to compare them bit for bit; --boxes the residual
// sums of every box of the scales, one line "n b sxx syy sxy" per box with
// "%.17g", from box_residuals for order 1 and poly_box_residuals for the
// others.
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
#include "analysis/poly_box.h"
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

const char usage[] = "usage: dcca_fast_dump [--default | --per-box] [--threads T] [--order K] "
                     "[--range LO:HI] [--profiles | --boxes] XFILE YFILE [n ...]";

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

// --range LO:HI: either bound may be empty (open).
scale_choice parse_range(const char *text)
{
    const char *colon = std::strchr(text, ':');
    if (!colon)
        error(std::string("bad range '") + text + "' (LO:HI)");
    scale_choice c;
    c.what = scale_choice::kind::range;
    const std::string lo(text, colon);
    if (!lo.empty())
        c.lo = static_cast<uint32_t>(parse_number(lo.c_str(), 1, UINT32_MAX, "range bound"));
    if (colon[1] != '\0')
        c.hi = static_cast<uint32_t>(parse_number(colon + 1, 1, UINT32_MAX, "range bound"));
    return c;
}

// Scale n over boxes b = 1..M through poly_box_residuals, box by box.
scale_result poly_per_box(const double *X, const double *Y, int32_t N, uint32_t n, int order,
                          double *running_rho)
{
    const poly_basis basis(n, order);
    const uint32_t M = static_cast<uint32_t>(N) - n;
    const double nd = n;
    carried_totals t;
    for (uint32_t b = 1; b <= M; ++b) {
        const residual_sums r = poly_box_residuals(X, Y, b, basis);
        take_box(t, r.sxy / nd, r.sxx / nd, r.syy / nd, running_rho, b);
    }
    return finish_scale(t, n, M, running_rho);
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
    bool boxes = false;
    int threads = 1;
    int order = 1;
    scale_choice choice;
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
        if (std::strcmp(argv[a], "--default") == 0) {
            use_default = true;
        } else if (std::strcmp(argv[a], "--per-box") == 0) {
            per_box = true;
        } else if (std::strcmp(argv[a], "--profiles") == 0) {
            profiles_only = true;
        } else if (std::strcmp(argv[a], "--boxes") == 0) {
            boxes = true;
        } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
            threads = static_cast<int>(parse_number(argv[++a], 1, 4096, "thread count"));
        } else if (std::strcmp(argv[a], "--order") == 0 && a + 1 < argc) {
            order = static_cast<int>(parse_number(argv[++a], 0, max_order, "order"));
        } else if (std::strcmp(argv[a], "--range") == 0 && a + 1 < argc) {
            choice = parse_range(argv[++a]);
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

    if (a < argc) {
        if (choice.what != scale_choice::kind::schedule)
            error("both --range and a list of scales given");
        choice.what = scale_choice::kind::list;
        for (; a < argc; ++a)
            choice.list.push_back(
                static_cast<uint32_t>(parse_number(argv[a], 1, UINT32_MAX, "scale")));
    }
    std::string why;
    const std::vector<uint32_t> scales = chosen_scales(N, order, choice, why);
    if (!why.empty())
        error(why);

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
    if (boxes) {
        for (const uint32_t n : scales) {
            const std::optional<poly_basis> basis =
                order == 1 ? std::nullopt : std::optional<poly_basis>(std::in_place, n, order);
            for (uint32_t b = 1; b <= static_cast<uint32_t>(N) - n; ++b) {
                const residual_sums r = basis ? poly_box_residuals(X.data(), Y.data(), b, *basis)
                                              : box_residuals(X.data(), Y.data(), b, n);
                std::printf("%u %u", n, b);
                print_value(r.sxx);
                print_value(r.syy);
                print_value(r.sxy);
                std::putchar('\n');
            }
        }
    } else if (per_box) {
        for (const uint32_t n : scales)
            print(order == 1
                      ? scale_statistics_per_box(X.data(), Y.data(), N, n, running_rho.data())
                      : poly_per_box(X.data(), Y.data(), N, n, order, running_rho.data()));
    } else {
        // as dcca evaluates: several scales in flight on the threads; with
        // --fast box by box for profiles with a value that is not finite
        std::optional<scale_workspace> workspace;
        try {
            workspace.emplace(X.data(), Y.data(), N, !use_default, threads, order);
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
