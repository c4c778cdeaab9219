// The line formats of the four result tables, as text: "%u %lf\n" for DFA1,
// DFA2 and DCCA (F2_DCCA), "%u %lf %lf\n" for the cross-correlation. A value
// that is not a number is written "nan" whatever its sign bit; infinities
// as "inf" and "-inf". Pure formatting: writing the files is the program's
// (src/run/results.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "analysis/scale.h"

// Appends " VALUE" in the fixed-point form of "%lf" ("nan" for any NaN).
void append_value(std::string &line, double v);

// The lines of scale s for the DFA1, DFA2, DCCA and cross-correlation
// tables, in that order, each with its line end.
std::array<std::string, 4> scale_lines(const scale_result &s);

// The lines of scale s with the fluctuation functions of order q: the DFA1,
// DFA2 and DCCA tables hold "n F_q1 F_q2 ..." (f1, f2 and fxy, one value
// per q), the cross-correlation table its usual line.
std::array<std::string, 4> scale_lines(const scale_result &s, const std::vector<double> &f1,
                                       const std::vector<double> &f2,
                                       const std::vector<double> &fxy);
