// The C library as the oracle of the series reader: what repeated
// fscanf(f, "%lf", &v) calls make of a text, and a comparison of a scan's
// result with it. Used by the reader's tests and by its fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "series/reader.h"

// What repeated fscanf("%lf") calls give: the values, where the series
// stopped (the failing call's first byte after whitespace) and the count
// and first line of the values that are NaN or infinite.
struct libc_series {
    std::vector<double> values;
    series_end end{true, 0, {}};
    int64_t nonfinite = 0;
    int64_t first_nonfinite_line = 0;
};

// Calls fscanf(f, "%lf") until one fails; `text` is the stream's whole
// content, from which the stop's line and token are taken.
libc_series fscanf_series(FILE *f, const std::string &text);

// The same on an in-memory stream (fmemopen) of `text`.
libc_series fscanf_series(const std::string &text);

// Empty when a scan that found `got`, with its first values in
// values[0..got.count), agrees with `want` in everything: the count, the
// bits of every value, at_end, the stop's line and token and the count and
// line of the values that are not finite. Otherwise what differs.
std::string mismatch(const series_scan &got, const double *values, const libc_series &want);

// `text` (its first 200 bytes) as a C string literal, for messages.
std::string escaped(const std::string &text);
