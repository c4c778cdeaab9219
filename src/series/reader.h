// Series files read whole: one load of the file, then one pass that turns
// its text into values.
//
// The values are exactly those that repeated fscanf(f, "%lf", &v) calls on
// the same bytes would give, with the same bits and the same count, and the
// series stops where the first of those calls would fail. Plain decimal
// numbers that end at whitespace are converted with fast_float (correctly
// rounded, as strtod is); every other form (hexadecimal, inf, nan, a number
// run into other characters, an incomplete exponent, ...) is handed to the
// C library's own fscanf on an in-memory stream of the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where a series stopped.
struct series_end {
    // True when the values ran to the end of the text (only whitespace, or
    // nothing, after the last value), or when the limit was reached.
    bool at_end;
    // When !at_end: 1-based line number of the first character of the text
    // where no number begins (lines end at '\n'). That place is where the
    // failing "%lf" conversion began, after the whitespace it skipped: "0x",
    // "-" or "infinit" are shown whole, while "1e+x" gives the value 1 and
    // stops at "x". When at_end: line is 0 and token empty.
    int64_t line;
    // When !at_end: that text up to the next whitespace, at most 40 bytes;
    // bytes that are not printable ASCII are shown as '?'.
    std::string token;
};

// The whole contents of a file. data is never null (an empty file gives
// size 0 and a valid pointer); the bytes are read-only and carry no
// terminator.
struct text_buffer {
    char *data;
    size_t size;
    size_t mapped; // length of the mapping when data is mmap'ed, else 0 (malloc'ed)
};

// Loads the file named `path`: regular files are mapped, anything else
// (pipes, FIFOs, /dev/stdin, files whose size is not known beforehand) is
// read to its end. False with errno set when it cannot be opened or read
// (a directory gives EISDIR); *t is then left empty and needs no free_text.
bool load_text(const char *path, text_buffer *t);
// Releases what load_text took; leaves *t empty. Safe on an empty buffer.
void free_text(text_buffer *t);

// Parses up to `limit` values from text[0..size) as repeated fscanf("%lf")
// on a stream holding those bytes would, storing them in out[0..]. Returns
// how many were read; `out` must have room for `limit` values. `end` tells
// where the series stopped (at_end when `limit` values were read). Should
// the C library's in-memory stream for an unusual number not be had (no
// memory), the series is taken to stop at that number.
int64_t parse_values(const char *text, size_t size, int64_t limit, double *out, series_end *end);

// The same for a count not known beforehand: returns a malloc'ed array with
// the values at indices 1..*count (index 0 unused), reading at most `limit`
// values. The array grows by doubling and is trimmed to count+1 elements at
// the end. nullptr (and *count 0) only when memory runs out. Free with free().
double *parse_all_values(const char *text, size_t size, int64_t limit, int64_t *count,
                         series_end *end);

// ---- interim interface over the functions above ----
#include <vector>
struct series_scan {
    int64_t count = 0;
    series_end end{true, 0, {}};
    int64_t nonfinite = 0;
    int64_t first_nonfinite_line = 0;
};
series_scan scan_series(int fd, int64_t limit, int64_t keep, double *out);
series_scan scan_series(int fd, int64_t limit, std::vector<double> &values);
