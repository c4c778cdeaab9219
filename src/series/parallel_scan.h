// The series reader on several threads: the text of a regular file is read
// in pieces that each begin and end just after a whitespace byte, the
// pieces are read and converted at the same time, each on its own, and
// their values are joined in the order of the text. The result is that of the one-thread scan in
// every detail (see series/reader.h): a conversion never looks past the
// whitespace after its token, so a piece that begins at a token boundary
// gives the values, stop and non-finite values the whole text gives there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "series/reader.h"

// Scans fd as scan_series does, on up to `threads` threads (the calling one
// among them), with at most threads + 2 pieces of text of about
// `buffer_size` bytes each in memory at a time. The values go to
// out[0..keep) or, when `values` is not null, are appended to it (then
// keep == limit). Gives nullopt, having read nothing, where one thread does
// as well: fd is not a regular file, or less than two buffers (of at most
// 256 KiB each) of text lie past its position. fd's position afterwards is
// just past the last piece joined. A thread that cannot be started leaves
// the work to the others. Throws what scan_series throws.
std::optional<series_scan> scan_series_parallel(int fd, int64_t limit, int64_t keep, double *out,
                                                std::vector<double> *values, size_t buffer_size,
                                                int threads);
