// The command line: options only, GNU style (getopt_long). The dialogue on
// standard input is the same with or without them.
#pragma once

// The largest thread count accepted: more is a typing error, not a machine.
constexpr int max_threads = 4096;

// What the options select for a run.
struct run_options {
    int threads; // >= 1
    bool fast;   // the O(N)-per-scale evaluation instead of box by box
};

// Parses argv. --help and --version print to standard output and end the
// process with status 0; a usage error prints "PNAME: ..." and
// "Try 'PNAME --help'." to standard error and ends it with status 2.
run_options parse_options(int argc, char **argv);

// The CPUs this process may run on: its affinity set, capped by a cgroup
// CPU quota where one is set (rounded up). At least 1.
int available_cpus();
