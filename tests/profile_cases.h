// Named cases of test profiles for the unit tests of the evaluations.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "test_util.h"

// N values of a series of kind x and of noise correlated with it.
struct profile_case {
    const char *name;
    int32_t N;
    series_kind x;
};
void PrintTo(const profile_case &c, std::ostream *os);

// The profiles (1..N) of the case's two series, seeded by N and the kind.
void make_profiles(const profile_case &c, std::vector<double> &X, std::vector<double> &Y);
