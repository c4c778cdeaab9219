// The command line: options only, GNU style (getopt_long). The dialogue on
// standard input is the same with or without them.
#pragma once

#include <string>
#include <vector>

#include "analysis/schedule.h"

// What the options select for a run.
struct run_options {
    int threads;             // >= 1
    bool fast;               // the O(N)-per-scale evaluation instead of box by box
    int order;               // of the detrending polynomials, 0 to max_order (--order)
    scale_choice scales;     // --scales
    std::string scales_text; // as given, for messages
    std::vector<double> q;   // --q: the orders of the fluctuation functions, or none
    // --print-series=FILE: print FILE's values as the program reads them
    // (for the tools) instead of a run
    bool print_series;
    std::string series_file;
};

// Parses argv. --help and --version print to standard output and end the
// process with status 0; a usage error prints "PNAME: ..." and
// "Try 'PNAME --help'." to standard error and ends it with status 2.
run_options parse_options(int argc, char **argv);

// The usage error that parse_options() ends with, for option values that
// can be judged only once the series are read: "PNAME: MESSAGE" and
// "Try 'PNAME --help'." on standard error, status 2.
[[noreturn]] void usage_error(const std::string &message);
