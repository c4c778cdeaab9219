// Helpers of the end-to-end tests.
#include "e2e_util.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// A const pointer at namespace scope is local to its file unless declared extern, so this
// declaration lets the other test files link to it.
extern const char *const P1;
const char *const P1 = "Enter the name of the first time series (ASCII FILE) to be read:\n";
extern const char *const P2;
const char *const P2 = "Enter the name of the second time series (ASCII FILE) to be read::\n"
                       "(....with N points):\n";
extern const char *const R1;
const char *const R1 = "Name for DFA1:\n";
extern const char *const R2;
const char *const R2 = "Name for DFA2:\n";
extern const char *const R3;
const char *const R3 = "Name for DCCA (F2_DCCA):\n";
extern const char *const R4;
const char *const R4 = "Name for DCCA cross-correlation:\n";

std::string all_prompts()
{
    // The first operand must be a std::string, since two char pointers cannot be added.
    return std::string(P1) + P2 + R1 + R2 + R3 + R4;
}

run_result run_program(const scratch_dir &dir, const std::string &answers, const std::string &exe,
                       const std::string &setup, const std::string &args)
{
    write_file(dir.file(".stdin"), answers);
    // setup is pasted in unquoted and must bring its own separator, such as "&& ". args is split
    // by the shell too. The cd comes first, so a relative exe is looked up from dir, and the dot
    // files land there.
    const std::string cmd = "cd '" + dir.path() + "' && " + setup + "'" + exe + "' " + args +
                            " < .stdin > .stdout 2> .stderr";
    const int st = std::system(cmd.c_str());
    run_result r;
    // st describes the shell that ran cmd, so a failed cd also gives a nonzero status.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(dir.file(".stdout"));
    r.err = read_file(dir.file(".stderr"));
    return r;
}

std::vector<std::string> listing(const scratch_dir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.')
            names.push_back(name);
    }
    // directory_iterator gives no fixed order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string odd_series(double sign)
{
    std::vector<double> v;
    // For sign 1 the values run -15, -13, ..., 15 and sum to 0, matching 16^2 - 16 * 16.
    for (int i = 1; i <= 16; ++i)
        v.push_back(sign * (2 * i - 17));
    return series_text(v);
}

std::string noise_text(uint64_t seed, int N)
{
    lcg g{seed};
    std::vector<double> v(N);
    for (double &x : v)
        x = g.gauss();
    return series_text(v);
}

extern const char *const six;
const char *const six = "a b d1 d2 d3 d4\n";
