// Command-line options.
#include "run/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/tasks.h"
#include "run/fatal.h"

#ifndef DCCA_VERSION
#define DCCA_VERSION "unknown"
#endif

namespace
{

[[noreturn]] void usage_error(const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", pname.c_str(), message.c_str(),
                 pname.c_str());
    std::exit(2);
}

[[noreturn]] void print_help()
{
    std::printf("Usage: %s [OPTION]...\n"
                "Detrended fluctuation analysis (DFA) and detrended cross-correlation analysis\n"
                "(DCCA) of two time series. The program asks on standard input for the two\n"
                "series files and the four result files (DFA1, DFA2, DCCA, cross-correlation);\n"
                "the six answers can be piped, one per line.\n"
                "\n"
                "Options:\n"
                "  -t, --threads=N  use N threads (default: every CPU this process may use)\n"
                "      --fast       the fast evaluation below instead of the default one\n"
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

int parse_threads(const char *text)
{
    // Digits only: no sign, no blanks, no suffix.
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text))
        usage_error(std::string("invalid number of threads: '") + text + "'");
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (v < 1 || v > max_threads || errno == ERANGE)
        usage_error(std::string("invalid number of threads: '") + text + "' (from 1 to " +
                    std::to_string(max_threads) + ")");
    return static_cast<int>(v);
}

// Whether the option getopt_long just refused was written in the long form:
// a long option is always a whole argument, the one before optind.
bool long_form(char **argv, int index)
{
    return index > 0 && std::strncmp(argv[index - 1], "--", 2) == 0;
}

} // namespace

run_options parse_options(int argc, char **argv)
{
    enum { opt_fast = 256, opt_version, opt_print_series };
    static const option longs[] = {{"threads", required_argument, nullptr, 't'},
                                   {"fast", no_argument, nullptr, opt_fast},
                                   {"print-series", required_argument, nullptr, opt_print_series},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, opt_version},
                                   {nullptr, 0, nullptr, 0}};
    run_options o{0, false, false, {}};
    opterr = 0; // the messages below replace getopt's own
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":t:h", longs, nullptr)) != -1) {
        switch (c) {
        case 't':
            o.threads = parse_threads(optarg);
            break;
        case opt_fast:
            o.fast = true;
            break;
        case opt_print_series:
            o.print_series = true;
            o.series_file = optarg;
            break;
        case 'h':
            print_help();
        case opt_version:
            std::printf("%s %s\n", "dcca", DCCA_VERSION);
            std::exit(0);
        case ':':
            if (long_form(argv, optind))
                usage_error(std::string("option '") + argv[optind - 1] + "' requires an argument");
            usage_error(std::string("option requires an argument -- '") +
                        static_cast<char>(optopt) + "'");
        default:
            if (optopt == 0) // getopt_long's mark of an unknown long option
                usage_error(std::string("unrecognized option '") + argv[optind - 1] + "'");
            if (long_form(argv, optind) && std::strchr(argv[optind - 1], '=')) {
                const std::string arg = argv[optind - 1];
                usage_error("option '" + arg.substr(0, arg.find('=')) +
                            "' doesn't allow an argument");
            }
            usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        }
    }
    if (optind < argc)
        usage_error(std::string("unexpected argument '") + argv[optind] +
                    "' (the file names are asked for on standard input)");
    if (o.threads == 0)
        o.threads = available_cpus();
    return o;
}
