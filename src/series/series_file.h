// A series file by name, read as the program reads its series: opened
// once, scanned to its end or to the first place where no number begins.
// For the Python module, the tests and the benchmarks; the program itself
// reads from the descriptors of its dialogue (src/run/series_files.h).
#pragma once

#include <cstdint>
#include <vector>

#include "series/reader.h"

// The values of the file at `path`, at most `limit`, appended to `values`.
// Throws std::system_error with the errno when the file cannot be opened
// or read (EISDIR for a folder), std::bad_alloc when memory runs out.
// `threads` as for scan_series.
series_scan read_series_file(const char *path, int64_t limit, std::vector<double> &values,
                             int threads = 1);

// The same, the first `keep` values into out[0..keep) and the rest counted.
series_scan read_series_file(const char *path, int64_t limit, int64_t keep, double *out,
                             int threads = 1);
