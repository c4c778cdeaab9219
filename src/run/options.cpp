// Command-line options.
#include "run/options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "series/series.h"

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

// The CPU quota of the cgroup (v2 "cpu.max", v1 "cpu.cfs_quota_us") of
// this process, in CPUs rounded up; 0 when none is set.
long cgroup_cpu_limit()
{
    std::ifstream proc("/proc/self/cgroup");
    std::string line, v2_path, v1_path;
    while (std::getline(proc, line)) {
        if (line.rfind("0::", 0) == 0)
            v2_path = line.substr(3);
        const size_t colon = line.find(':');
        const size_t second = line.find(':', colon + 1);
        if (colon != std::string::npos && second != std::string::npos) {
            const std::string controllers = line.substr(colon + 1, second - colon - 1);
            if (("," + controllers + ",").find(",cpu,") != std::string::npos)
                v1_path = line.substr(second + 1);
        }
    }
    long best = 0;
    auto take = [&](double quota, double period) {
        if (quota > 0 && period > 0) {
            const long cpus = static_cast<long>(std::ceil(quota / period));
            if (best == 0 || cpus < best)
                best = cpus;
        }
    };
    // Every level of the hierarchy can cap the CPUs.
    for (std::string dir = v2_path; !v2_path.empty();) {
        std::ifstream f("/sys/fs/cgroup" + dir + "/cpu.max");
        std::string quota;
        double period = 0;
        if (f >> quota >> period && quota != "max")
            take(std::atof(quota.c_str()), period);
        if (dir.empty() || dir == "/")
            break;
        dir = dir.substr(0, dir.rfind('/'));
    }
    if (!v1_path.empty()) {
        for (const std::string root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            std::ifstream q(root + v1_path + "/cpu.cfs_quota_us");
            std::ifstream p(root + v1_path + "/cpu.cfs_period_us");
            double quota = 0, period = 0;
            if (q >> quota && p >> period)
                take(quota, period);
        }
    }
    return best;
}

// Whether the option getopt_long just refused was written in the long form:
// a long option is always a whole argument, the one before optind.
bool long_form(char **argv, int index)
{
    return index > 0 && std::strncmp(argv[index - 1], "--", 2) == 0;
}

} // namespace

int available_cpus()
{
    long cpus = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    const long limit = cgroup_cpu_limit();
    if (limit > 0 && limit < cpus)
        cpus = limit;
    if (cpus < 1)
        cpus = 1;
    return static_cast<int>(std::min(cpus, long{max_threads}));
}

run_options parse_options(int argc, char **argv)
{
    enum { opt_fast = 256, opt_version };
    static const option longs[] = {{"threads", required_argument, nullptr, 't'},
                                   {"fast", no_argument, nullptr, opt_fast},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, opt_version},
                                   {nullptr, 0, nullptr, 0}};
    run_options o{0, false};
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
