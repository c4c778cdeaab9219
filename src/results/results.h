// The four result files: DFA1, DFA2, DCCA (F2_DCCA) and cross-correlation.
// One line per scale, no header: "%u %lf\n" in the first three,
// "%u %lf %lf\n" in the last. A value that is not a number is written
// "nan" whatever its sign bit; infinities as "inf" and "-inf".
#pragma once

#include <cstdio>
#include <string>

#include "analysis/analysis.h"

extern std::string string3;
extern std::string string4;
extern std::string string5;
extern std::string string6;
extern FILE *fsaida1;
extern FILE *fsaida2;
extern FILE *fsaida3;
extern FILE *fsaida4;

// Asks for the four names in the order DFA1, DFA2, DCCA, cross-correlation
// and creates (or empties) each file as soon as its name is read, before
// the next prompt. Fatal "cannot create 'NAME': REASON" when one cannot be
// created; the files created before it stay as they are, empty.
void create_result_files();

// One line of scale s to each of the four files, in that order. Fatal
// "cannot write 'NAME': REASON" when a write fails.
void write_scale_lines(const scale_result &s);

// Closes the four files in order. Fatal "cannot write 'NAME': REASON" when
// the last buffered lines cannot be written.
void close_result_files();

// Writes " VALUE" in the fixed-point form of "%lf" ("nan" for any NaN).
// Returns a negative number when the write fails, as fprintf does.
int put_value(FILE *f, double v);
