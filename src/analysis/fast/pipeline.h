// A whole run's scales by the --fast evaluation, several scales in flight
// on the pool's threads: while the last groups of one scale are still
// being evaluated, the groups of the next ones already are, each scale in
// a working memory of its own. Every scale goes through the stages of
// stages.h exactly as scale_statistics_fast() takes it, so its figures are
// those bits, whatever the threads and however the scales overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/fast/scratch.h"
#include "analysis/q_moments.h"
#include "analysis/q_scale.h"
#include "analysis/scale.h"
#include "analysis/tasks.h"

// Evaluates `scales` (order < n < N each) of the profiles X, Y under
// detrending order `order` (0 to 5), which
// fast_profiles_usable() accepted into sets[0] (the scalings are copied to
// the other sets), with up to `count` scales in flight, one per set, and
// calls emit(i, result) on the calling thread for scale i, in order.
// `done`, when given, grows by M as each scale's boxes are done. When emit
// returns false no further scale is emitted, and the workers finish at
// most the task in hand. With qm, emit's figures are the scale's
// fluctuation functions of order q (chunk sums put together in chunk
// order); else they are null. Without workers, or with one set, the scales go
// one after the other.
void fast_scales(const double *X, const double *Y, int32_t N, int order,
                 const std::vector<uint32_t> &scales, fast_scratch *sets, int count,
                 task_pool &pool, std::atomic<uint64_t> *done, const q_moments *qm,
                 const std::function<bool(size_t, const scale_result &, const q_figures *)> &emit);
