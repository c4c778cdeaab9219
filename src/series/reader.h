// The series reader: turns the text of a series file into values, reading
// from an open descriptor through a buffer of bounded size, or from bytes
// already in memory.
//
// The values are exactly those that repeated fscanf(f, "%lf", &v) calls on
// the same bytes would give, with the same bits and the same count, and the
// series stops where the first of those calls would fail. Plain decimal
// numbers that end at whitespace are converted with std::from_chars
// (correctly rounded, as strtod is); every other form (hexadecimal, inf,
// nan, a number run into other characters, an incomplete exponent, a value
// out of range, ...) is handed to the C library's own fscanf on an
// in-memory stream of the bytes from the number up to the next whitespace.
//
// The file's text is never held whole: only the buffer, which grows beyond
// its set size just while one token longer than it is being read. A file
// that shrinks or changes while it is read ends the series early (or gives
// a read error); it cannot raise a signal. The reader never prints, never
// exits and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a series stopped.
struct series_end {
    // True when the values ran to the end of the text (only whitespace, or
    // nothing, after the last value), or when the limit was reached.
    bool at_end;
    // When !at_end: 1-based line number of the first character of the text
    // where no number begins (lines end at '\n'). That place is where the
    // failing "%lf" conversion began, after the whitespace it skipped: "0x",
    // "-" or "infinit" are shown whole, while "1e+x" gives the value 1 and
    // stops at "x". It is given for every stop, also at the very first token
    // (a header word, a byte order mark, binary bytes). When at_end: line
    // is 0 and token empty.
    int64_t line;
    // When !at_end: that text up to the next whitespace, at most 40 bytes;
    // bytes that are not printable ASCII are shown as '?'.
    std::string token;
};

// What one scan found.
struct series_scan {
    int64_t count = 0;                // values read (at most `limit`)
    series_end end{true, 0, {}};      // where the series stopped
    int64_t nonfinite = 0;            // how many of the *stored* values are NaN or infinite
    int64_t first_nonfinite_line = 0; // 1-based line of the first of them, 0 when none
};

// Size of the read buffer of scan_series unless a call names another.
constexpr size_t series_buffer_size = size_t{1} << 20;

// Reads values from the open descriptor `fd`, from its current position,
// as repeated fscanf("%lf") would: to the end of the file, to the first
// place where no number begins, or until `limit` values are read (then
// end.at_end is true). The first `keep` values (keep <= limit) are stored
// in out[0..keep); further ones are only counted. Does not close fd; its
// position afterwards lies somewhere past the last byte the scan looked at.
// Works on regular files, pipes, FIFOs, terminals and files whose size is
// not known beforehand. Throws std::system_error(errno,
// std::generic_category()) when read(2) fails (EISDIR for a folder, EIO,
// ...), std::bad_alloc when memory runs out. `buffer_size` (at least 1) is
// the number of bytes asked of each read; tests make it tiny.
//
// With `threads` > 1 a regular file with at least two buffers of text ahead
// (of at most 256 KiB each: 512 KiB at the default size) is read and
// converted on up to that many threads (series/parallel_scan.h), with the
// same result in every detail: the values' bits, the count, the stop, the
// values that are not finite, the errno of a failed read, bad_alloc. Then
// about threads + 2 buffers of text are held at a time (more only while a
// token longer than a buffer is read). Other descriptors, and threads == 1,
// take the one-thread scan.
series_scan scan_series(int fd, int64_t limit, int64_t keep, double *out,
                        size_t buffer_size = series_buffer_size, int threads = 1);

// The same for a count not known beforehand: every value read is appended
// to `values` (which may already hold elements, e.g. an unused element 0).
// Throws std::bad_alloc when memory runs out, std::system_error as above.
series_scan scan_series(int fd, int64_t limit, std::vector<double> &values,
                        size_t buffer_size = series_buffer_size, int threads = 1);

// The same scan over bytes in memory (tests, fuzzer, benchmarks): text[0..size),
// which need not be terminated and may hold any bytes.
series_scan scan_text(const char *text, size_t size, int64_t limit, std::vector<double> &values);

// How many '\n' bytes are in [p, e).
int64_t count_line_ends(const char *p, const char *e);
