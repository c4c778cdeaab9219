// The result files. Lines go through the streams' ordinary buffering; every
// write and every close is checked, so a full disk is a loud failure.
#include "results/results.h"

#include <cmath>

#include "run/dialogue.h"
#include "series/series.h"

std::string string3;
std::string string4;
std::string string5;
std::string string6;
FILE *fsaida1 = nullptr;
FILE *fsaida2 = nullptr;
FILE *fsaida3 = nullptr;
FILE *fsaida4 = nullptr;

namespace
{

struct result_file {
    const char *prompt;
    std::string *name;
    FILE **handle;
};

const result_file result_files[4] = {
    {"Name for DFA1:", &string3, &fsaida1},
    {"Name for DFA2:", &string4, &fsaida2},
    {"Name for DCCA (F2_DCCA):", &string5, &fsaida3},
    {"Name for DCCA cross-correlation:", &string6, &fsaida4},
};

void write_line(const result_file &rf, uint32_t n, double v1)
{
    FILE *f = *rf.handle;
    if (std::fprintf(f, "%u", n) < 0 || put_value(f, v1) < 0 || std::fputc('\n', f) == EOF)
        error_on_file("cannot write", *rf.name);
}

void write_line(const result_file &rf, uint32_t n, double v1, double v2)
{
    FILE *f = *rf.handle;
    if (std::fprintf(f, "%u", n) < 0 || put_value(f, v1) < 0 || put_value(f, v2) < 0 ||
        std::fputc('\n', f) == EOF)
        error_on_file("cannot write", *rf.name);
}

} // namespace

int put_value(FILE *f, double v)
{
    // glibc writes "-nan" for a NaN with its sign bit set; the tables show
    // one spelling only.
    if (std::isnan(v))
        return std::fputs(" nan", f);
    return std::fprintf(f, " %lf", v);
}

void create_result_files()
{
    for (const result_file &rf : result_files) {
        ask(rf.prompt, *rf.name);
        *rf.handle = std::fopen(rf.name->c_str(), "w");
        if (!*rf.handle)
            error_on_file("cannot create", *rf.name);
    }
}

void write_scale_lines(const scale_result &s)
{
    write_line(result_files[0], s.n, s.f_dfa1);
    write_line(result_files[1], s.n, s.f_dfa2);
    write_line(result_files[2], s.n, s.f2_dcca);
    write_line(result_files[3], s.n, s.rho, s.rho_spread);
}

void close_result_files()
{
    for (const result_file &rf : result_files) {
        const int status = std::fclose(*rf.handle);
        *rf.handle = nullptr;
        if (status != 0)
            error_on_file("cannot write", *rf.name);
    }
}
