// The loop over a run's scales, for either evaluation.
#include "analysis/evaluate.h"

#include <algorithm>
#include <new>

#include "analysis/fast/group.h"
#include "analysis/fast/pipeline.h"

namespace
{

// Sets of working memory of the fast evaluation, one per scale in flight:
// two at least, so that the groups of the next scale go on while the last
// ones of a scale end; more while they take at most 64 MiB together (for
// series below about 350,000 values), up to eight, so that the threads have
// the groups of several scales to take at every moment.
size_t fast_sets(int32_t N)
{
    const size_t set_bytes = 3 * sizeof(double) * (static_cast<size_t>(N) + 1);
    const size_t more = (size_t{64} << 20) / set_bytes;
    return std::min<size_t>(8, 2 + more);
}

} // namespace

void scale_workspace::reserve_lane_memory_everywhere()
{
    fast::reserve_lane_memory();
    if (pool_->workers() > 0)
        pool_->run_beside([](int) { fast::reserve_lane_memory(); }, [] {});
}

uint64_t scale_work(int32_t N, uint32_t n, bool fast)
{
    const uint64_t M = static_cast<uint64_t>(N) - n;
    return fast ? M : M * (n + 1);
}

scale_workspace::scale_workspace(const double *X, const double *Y, int32_t N, bool fast,
                                 int threads, int order, bool q)
    : X_(X), Y_(Y), N_(N), order_(order), fast_(fast)
{
    // without workers (threads <= 1) one set does; should fewer workers
    // start than asked, the sets beyond what they use stay idle
    const bool workers = threads > 1;
    if (fast_) {
        const size_t sets = fast_sets(N);
        fast_sets_.reserve(sets);
        fast_sets_.emplace_back(N);
        // profiles with a value that is not finite go box by box
        fast_ = fast_profiles_usable(X, Y, N, fast_sets_[0]);
        if (fast_) {
            while (workers && fast_sets_.size() < sets)
                fast_sets_.emplace_back(N);
        } else {
            fast_sets_.clear();
            fast_sets_.shrink_to_fit();
        }
    }
    if (!fast_) {
        // two sets let the boxes of the next scale go on while the totals
        // of the one before are taken
        const int sets = workers ? box_sets : 1;
        sets_.reserve(sets);
        for (int k = 0; k < sets; ++k)
            sets_.emplace_back(N, q && order == 1);
    }
    pool_.emplace(threads);
    if (fast_) {
        // the lanes' memory of every thread that may run them
        reserve_lane_memory_everywhere();
    }
}

void scale_workspace::run(
    const std::vector<uint32_t> &scales, double *running_rho, std::atomic<uint64_t> *done,
    const q_moments *qm,
    const std::function<bool(size_t, const scale_result &, const q_figures *)> &emit)
{
    if (fast_) {
        fast_scales(X_, Y_, N_, order_, scales, fast_sets_.data(),
                    static_cast<int>(fast_sets_.size()), *pool_, done, qm, emit);
        return;
    }
    size_t emitted = 0;
    schedule_threaded(
        X_, Y_, N_, order_, scales.data(), static_cast<int>(scales.size()), running_rho,
        sets_.data(), *pool_, done, qm,
        [&](const scale_result &r, const q_figures *f) { return emit(emitted++, r, f); });
}

void scale_workspace::evaluate(const std::vector<uint32_t> &scales, double *running_rho,
                               std::atomic<uint64_t> *done,
                               const std::function<bool(size_t, const scale_result &)> &emit)
{
    run(scales, running_rho, done, nullptr,
        [&](size_t i, const scale_result &r, const q_figures *) { return emit(i, r); });
}

void scale_workspace::evaluate(
    const std::vector<uint32_t> &scales, double *running_rho, std::atomic<uint64_t> *done,
    const q_moments &qm,
    const std::function<bool(size_t, const scale_result &, const q_figures &)> &emit)
{
    run(scales, running_rho, done, &qm,
        [&](size_t i, const scale_result &r, const q_figures *f) { return emit(i, r, *f); });
}
