// The progress line: when standard error is a terminal and the run lasts
// more than about a second, one line there that is rewritten in place at
// most ten times a second (the scale being computed, the share of the work
// done, the time elapsed and the time left) and erased when the run ends
// or fails. Nothing at all is written when standard error is not a
// terminal.
#pragma once

#include <atomic>
#include <cstdint>

// Work units done so far; the computing threads add to it as they go.
extern std::atomic<uint64_t> progress_done;

// Starts the progress thread for a run of `total` work units over
// `scales` scales (it stays silent when standard error is no terminal).
void progress_start(uint64_t total, int scales);

// The scale now being computed, the index-th (0-based) of the run.
void progress_scale(uint32_t n, int index);

// Stops the thread and erases the line. Safe to call more than once, from
// any thread, and from the fatal-error path.
void progress_stop();
