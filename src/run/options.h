// The command line: options only, GNU style (getopt_long). The dialogue on
// standard input is the same with or without them.
#pragma once

#include <string>

// What the options select for a run.
struct run_options {
    int threads; // >= 1
    bool fast;   // the O(N)-per-scale evaluation instead of box by box
    // --print-series=FILE: print FILE's values as the program reads them
    // (for the tools) instead of a run
    bool print_series;
    std::string series_file;
};

// Parses argv. --help and --version print to standard output and end the
// process with status 0; a usage error prints "PNAME: ..." and
// "Try 'PNAME --help'." to standard error and ends it with status 2.
run_options parse_options(int argc, char **argv);
