// The plain evaluation of one chunk of boxes of the --fast evaluation: one
// box after the other, with a restart where a box fails its error bound.
// This is the readable definition; the lanes follow it bit for bit and
// share its frames and restarts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/fast/scratch.h"
#include "analysis/fast/setup.h"
#include "analysis/fast/window.h"

namespace fast
{

// The reference lines of a run that begins at box b and may go on to box
// `last`: the chords through the samples b and last + n.
run_frame<double> chord(const scale_setup &s, uint32_t b, uint32_t last);

// Sample k's deviations from the lines of the run that began at box `first`.
sample<double> take(const scale_setup &s, const run_frame<double> &f, uint32_t first, uint32_t k);

// Box b, whose run failed its bound there (`prior` as box_sums() took
// it): a new run from b when the old one began before b, kept when its
// bound holds at b; otherwise a run from b whose reference line is b's own
// chord, whose figures for b are taken as they come out. On return box b
// is stored at slot `at`, and `f`, `w`, `first` hold the run that goes on
// to b+1 by a slide.
void restart(const scale_setup &s, uint32_t b, uint32_t last, const chunk_prior<double> &prior,
             fast_scratch &q, size_t at, run_frame<double> &f, window<double> &w, uint32_t &first);

// The box stored at slot `at` added to the chunk's prior boxes.
void add_to_prior(const scale_setup &s, chunk_prior<double> &prior, const fast_scratch &q,
                  size_t at);

// The boxes of chunk c: their quotients into the slots of q. One run covers
// the chunk while the error bounds hold; where a box fails its bound,
// restart() takes over.
void chunk_quotients(const scale_setup &s, uint32_t c, fast_scratch &q);

} // namespace fast
