// Helpers of the end-to-end tests: the program's prompts, a run of the
// built program in a scratch folder with piped answers, folder listings and
// test series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

extern const char *const P1;
extern const char *const P2;
extern const char *const R1;
extern const char *const R2;
extern const char *const R3;
extern const char *const R4;
// The six answers of a plain run: series a and b, tables d1 to d4.
extern const char *const six;

// Every prompt of a complete dialogue, in order.
std::string all_prompts();

struct run_result {
    std::string out;
    std::string err;
    int status; // -1 when the program did not exit normally
};

// Runs `exe` in `dir` with `answers` as its standard input, after the shell
// commands `setup`. The captured streams go to dot files, which the folder
// listings below leave out.
run_result run_program(const scratch_dir &dir, const std::string &answers,
                       const std::string &exe = DCCA_EXE, const std::string &setup = "",
                       const std::string &args = "");

// The names of the files in `dir` that do not start with a dot, sorted.
std::vector<std::string> listing(const scratch_dir &dir);

// The series 2i - 17, i = 1..16 (times sign): its profile is k^2 - 16k.
std::string odd_series(double sign = 1);

// N Gaussian values from the generator seeded with `seed`, one a line.
std::string noise_text(uint64_t seed, int N);
