// Command-line options.
#include "run/options.h"

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/poly_box.h"
#include "analysis/q_moments.h"
#include "analysis/tasks.h"
#include "run/fatal.h"

#ifndef DCCA_VERSION
// Fallback for a build that defines no version: --version then prints "dcca unknown".
#define DCCA_VERSION "unknown"
#endif

// Status 2 lets a script tell a bad command line from a run that failed with status 1. Unlike
// error(), this ends through std::exit, which flushes open streams; main() makes its own call, for
// --scales, before it creates the result files.
void usage_error(const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", pname.c_str(), message.c_str(),
                 pname.c_str());
    std::exit(2);
}

namespace
{

[[noreturn]] void print_help()
{
    // The text is a printf format, so a literal percent sign must be doubled. The limits 0 to 5
    // and 201 are written out here while the checks use max_order and max_q_values, so a change to
    // either constant needs this text changed too.
    std::printf("Usage: %s [OPTION]...\n"
                "Detrended fluctuation analysis (DFA) and detrended cross-correlation analysis\n"
                "(DCCA) of two time series. The program asks on standard input for the two\n"
                "series files and the four result files (DFA1, DFA2, DCCA, cross-correlation);\n"
                "the six answers can be piped, one per line.\n"
                "\n"
                "Options:\n"
                "  -t, --threads=N  use N threads (default: every CPU this process may use)\n"
                "      --fast       the fast evaluation below instead of the default one\n"
                "      --order=K    detrend each box by a polynomial of order K, 0 to 5\n"
                "                   (default 1, a straight line; 0 subtracts the box's mean)\n"
                "      --scales=LO:HI\n"
                "                   only the schedule's scales n with LO <= n <= HI; either\n"
                "                   bound may be left out (LO: or :HI); HI may exceed N/4\n"
                "      --scales=N1,N2,...\n"
                "                   exactly these scales, evaluated in ascending order; each\n"
                "                   from K+1 (the smallest that order K allows) to N-1\n"
                "      --q=A:B:STEP, --q=Q1,Q2,...\n"
                "                   multifractal analysis: the DFA1, DFA2 and DCCA tables\n"
                "                   hold F_q(n) for each q (at most 201), one column each\n"
                "      --print-series=FILE\n"
                "                   print the values of FILE as a series is read, one per\n"
                "                   line in C's %%a form (exact), and exit; no dialogue\n"
                "  -h, --help       show this help and exit\n"
                "      --version    show the version and exit\n"
                "\n"
                "Evaluations (both give the same bytes for every number of threads):\n"
                "  default  every box fitted and summed box by box: the historical arithmetic\n"
                "  --fast   each scale in O(N): every figure within 1e-13 of its exact value\n"
                "\n"
                "Exit status: 0 after a complete run, 1 when the run failed (a message says\n"
                "why), 2 for a usage error.\n",
                pname.c_str());
    std::exit(0);
}

// Returns 1 to max_threads or does not return, so a thread count of 0 in parse_options() can only
// mean that the option was not given.
int parse_threads(const char *text)
{
    // Digits only: no sign, no blanks, no suffix.
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text))
        usage_error(std::string("invalid number of threads: '") + text + "'");
    // strtol leaves errno alone on success, so an old ERANGE has to be cleared before the test
    // below can trust it.
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (v < 1 || v > max_threads || errno == ERANGE)
        usage_error(std::string("invalid number of threads: '") + text + "' (from 1 to " +
                    std::to_string(max_threads) + ")");
    return static_cast<int>(v);
}

// A scale: digits only, from `smallest` up to 2^32 - 1.
uint32_t parse_scale(const std::string &value, const std::string &whole, uint32_t smallest)
{
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        usage_error("invalid scale '" + value + "' in --scales='" + whole + "'");
    errno = 0;
    // The wider type lets 4294967296 be read exactly and then refused by the UINT32_MAX test; only
    // digit strings beyond unsigned long long need ERANGE.
    const unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE || v > UINT32_MAX)
        usage_error("invalid scale '" + value + "' in --scales='" + whole + "' (too large)");
    // The message recovers the order as smallest - 1, which relies on the smallest scale being K +
    // 1: for order 2 the bound is 3, and "2" is refused.
    if (v < smallest)
        usage_error("scale '" + value + "' in --scales='" + whole + "' is below " +
                    std::to_string(smallest) + ", the smallest that order " +
                    std::to_string(static_cast<int>(smallest) - 1) + " allows");
    return static_cast<uint32_t>(v);
}

// --scales=LO:HI, LO:, :HI or N1,N2,...
scale_choice parse_scales(const std::string &text, int order)
{
    const uint32_t smallest = smallest_scale(order);
    scale_choice c;
    // The first colon decides the form. A second one lands in the upper bound, where parse_scale()
    // refuses it as a non-digit: "10:20:30" splits into "10" and "20:30".
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        c.what = scale_choice::kind::range;
        const std::string lo = text.substr(0, colon), hi = text.substr(colon + 1);
        if (lo.empty() && hi.empty())
            usage_error("invalid range '" + text + "' in --scales (give LO:, :HI or LO:HI)");
        // 0 stands for a bound left out. It cannot clash with a given one, because parse_scale()
        // refuses values below `smallest`, which is at least 1: ":500" gives lo 0 and hi 500.
        c.lo = lo.empty() ? 0 : parse_scale(lo, text, smallest);
        c.hi = hi.empty() ? 0 : parse_scale(hi, text, smallest);
        if (c.lo && c.hi && c.lo > c.hi)
            usage_error("empty range '" + text + "' in --scales (" + lo + " is above " + hi + ")");
        // a range with an upper bound may select no scale of the schedule
        // for any series (6:6); beyond 2^31 - 2 no series can take it anyway
        std::string why;
        // A range open at the top skips this trial; main() judges it with the real N. The text
        // left in `why` is not used here.
        if (c.hi && c.hi < INT32_MAX && chosen_scales(INT32_MAX, order, c, why).empty())
            usage_error("no scale of the schedule lies in --scales='" + text + "'");
        return c;
    }
    c.what = scale_choice::kind::list;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma, comma - start is a huge count that substr cuts at the end of
        // the text, so the last piece is taken whole. An empty piece, as in "4,,8", is refused by
        // parse_scale(). Order and repeats are kept as written.
        c.list.push_back(parse_scale(text.substr(start, comma - start), text, smallest));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return c;
}

// A value of q as messages show it.
std::string q_text(double v)
{
    char buf[32];
    // %g gives six significant digits, so the longest result, such as -1.23457e-300, fits the
    // buffer easily. The text is for messages only and may be rounded.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// One number of --q: the whole text a decimal floating-point
// number (no blanks, no hexadecimal): 0, or 0.01 <= |v| <= 1000.
double parse_q_value(const std::string &part, const std::string &whole)
{
    double v = 0;
    const char *first = part.data(), *last = part.data() + part.size();
    // from_chars takes no leading '+'
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, v);
    // Requiring end == last refuses trailing text: "2x" stops at the x, and "0x10" stops after its
    // first 0. "inf" and "nan" do pass as numbers here, which is why isfinite is tested next.
    const bool number = !part.empty() && ec == std::errc() && end == last;
    if (!number || !std::isfinite(v) || std::fabs(v) > 1000 || (v != 0 && std::fabs(v) < 0.01))
        usage_error("invalid q '" + part + "' in --q='" + whole + "'" +
                    (number ? " (0, or from 0.01 to 1000 in magnitude)" : ""));
    return v;
}

// --q=A:B:STEP (A, A + STEP, A + 2 STEP, ... up to B, each formed as
// A + k STEP; the last one is B where it lies within 1e-9 steps of it, and
// one within 1e-9 steps of 0 is 0) or --q=Q1,Q2,...; at most max_q_values
// of them, none twice. The plotting tools read the same lists alike.
std::vector<double> parse_q(const std::string &text)
{
    constexpr double rounding = 1e-9;
    std::vector<double> q;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const size_t second = text.find(':', colon + 1);
        if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
            usage_error("invalid range '" + text + "' in --q (give A:B:STEP)");
        const double a = parse_q_value(text.substr(0, colon), text);
        const double b = parse_q_value(text.substr(colon + 1, second - colon - 1), text);
        const double step = parse_q_value(text.substr(second + 1), text);
        if (step <= 0 || a > b)
            usage_error("invalid range '" + text + "' in --q (A <= B and a step above 0)");
        // The allowance keeps the last value when the division lands just short: for 0:0.3:0.1 the
        // quotient is 2.9999999999999996, which floor alone would turn into 2 instead of 3.
        const double steps = std::floor((b - a) / step + rounding);
        // `steps` counts the gaps, one fewer than the values, hence >= here: with a limit of 201,
        // 0:200:1 passes and 0:201:1 is refused.
        if (steps >= static_cast<double>(max_q_values))
            usage_error("too many values in --q='" + text + "' (at most " +
                        std::to_string(max_q_values) + ")");
        // Multiplying instead of adding the step repeatedly keeps rounding errors from piling up
        // along the list.
        for (int k = 0; k <= static_cast<int>(steps); ++k)
            q.push_back(a + k * step);
        // In 0:0.3:0.1 the last value is formed as 0.30000000000000004 and becomes the 0.3 that
        // was typed. A range that misses B is left alone: 0:1:0.3 ends at 0.9.
        if (std::fabs(q.back() - b) <= rounding * step)
            q.back() = b;
        for (double &v : q) {
            // Setting near-zeros to 0 must come before the magnitude test, or -0.3:0.3:0.1, whose
            // fourth value is about 5.6e-17, would be refused.
            if (std::fabs(v) <= rounding * step)
                v = 0;
            // Valid bounds and step can still form a forbidden value between them: -0.995:1:0.5
            // reaches 0.005 at k = 2.
            if (v != 0 && std::fabs(v) < 0.01)
                usage_error("invalid q " + q_text(v) + " in --q='" + text +
                            "' (0, or from 0.01 to 1000 in magnitude)");
        }
    } else {
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            q.push_back(parse_q_value(text.substr(start, comma - start), text));
            // Tested after each value, so a long list is refused at the first one too many, before
            // the pairwise comparison below.
            if (q.size() > max_q_values)
                usage_error("too many values in --q='" + text + "' (at most " +
                            std::to_string(max_q_values) + ")");
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // Values are compared as doubles, not as text, so "2,2.0" counts as a repeat, and so does
    // "0,-0". The limit on the count keeps the comparison of all pairs cheap.
    for (size_t i = 0; i < q.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (q[i] == q[j])
                usage_error("q " + q_text(q[i]) + " appears twice in --q='" + text + "'");
    return q;
}

int parse_order(const char *text)
{
    // Exactly one character is accepted, so "" and "01" are refused. This form works only while
    // max_order is a single digit.
    if (std::strlen(text) != 1 || text[0] < '0' || text[0] > '0' + max_order)
        usage_error(std::string("invalid order '") + text + "' (from 0 to " +
                    std::to_string(max_order) + ")");
    return text[0] - '0';
}

// Whether the option getopt_long just refused was written in the long form:
// a long option is always a whole argument, the one before optind.
bool long_form(char **argv, int index)
{
    return index > 0 && std::strncmp(argv[index - 1], "--", 2) == 0;
}

} // namespace

// Options take effect in the order written: a repeated one replaces its earlier value, and --help
// or --version ends the process before later arguments are looked at. The value of --scales alone
// waits until the loop is over.
run_options parse_options(int argc, char **argv)
{
    // Starting at 256 keeps these codes clear of every character getopt_long can return, such as
    // 't', 'h', ':' and '?'.
    enum { opt_fast = 256, opt_version, opt_print_series, opt_order, opt_scales, opt_q };
    static const option longs[] = {{"threads", required_argument, nullptr, 't'},
                                   {"fast", no_argument, nullptr, opt_fast},
                                   {"order", required_argument, nullptr, opt_order},
                                   {"scales", required_argument, nullptr, opt_scales},
                                   {"q", required_argument, nullptr, opt_q},
                                   {"print-series", required_argument, nullptr, opt_print_series},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, opt_version},
                                   {nullptr, 0, nullptr, 0}};
    // The values follow the field order of run_options, so a new field there needs its place here.
    // The 0 for threads is temporary and is replaced before returning.
    run_options o{0, false, 1, {}, {}, {}, false, {}};
    bool scales_given = false;
    opterr = 0; // the messages below replace getopt's own
    optind = 1;
    int c;
    // The leading ':' makes getopt_long return ':' for a missing argument rather than '?', which
    // gives that error a case of its own.
    while ((c = getopt_long(argc, argv, ":t:h", longs, nullptr)) != -1) {
        switch (c) {
        case 't':
            o.threads = parse_threads(optarg);
            break;
        case opt_fast:
            o.fast = true;
            break;
        case opt_order:
            o.order = parse_order(optarg);
            break;
        case opt_scales:
            // checked once the order is known
            o.scales_text = optarg;
            scales_given = true;
            break;
        case opt_q:
            o.q = parse_q(optarg);
            break;
        case opt_print_series:
            o.print_series = true;
            o.series_file = optarg;
            break;
        case 'h':
            // No break is needed, since print_help() does not return.
            print_help();
        case opt_version:
            std::printf("%s %s\n", "dcca", DCCA_VERSION);
            std::exit(0);
        case ':':
            if (long_form(argv, optind))
                usage_error(std::string("option '") + argv[optind - 1] + "' requires an argument");
            // A short option is named from optopt, because it may stand inside a group of letters
            // and not be an argument by itself.
            usage_error(std::string("option requires an argument -- '") +
                        static_cast<char>(optopt) + "'");
        default:
            if (optopt == 0) // getopt_long's mark of an unknown long option
                usage_error(std::string("unrecognized option '") + argv[optind - 1] + "'");
            // This is a known long option given a value it does not take: "--fast=1" leaves optopt
            // at 256, not 0, and the message names "--fast" without the value.
            if (long_form(argv, optind) && std::strchr(argv[optind - 1], '=')) {
                const std::string arg = argv[optind - 1];
                usage_error("option '" + arg.substr(0, arg.find('=')) +
                            "' doesn't allow an argument");
            }
            usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        }
    }
    // By default getopt_long moves arguments that are not options to the end, so the first of them
    // is at optind even when options followed it.
    if (optind < argc)
        usage_error(std::string("unexpected argument '") + argv[optind] +
                    "' (the file names are asked for on standard input)");
    // Waiting for the loop makes the result independent of option order: "--scales=2:9 --order=2"
    // is refused just as the reverse is, since order 2 needs scales of at least 3.
    if (scales_given)
        o.scales = parse_scales(o.scales_text, o.order);
    if (o.threads == 0)
        o.threads = available_cpus();
    return o;
}
