// The loop over a run's scales, for either evaluation.
#include "analysis/evaluate.h"

#include <new>

uint64_t scale_work(int32_t N, uint32_t n, bool fast)
{
    const uint64_t M = static_cast<uint64_t>(N) - n;
    return fast ? M : M * (n + 1);
}

scale_workspace::scale_workspace(const double *X, const double *Y, int32_t N, bool fast,
                                 int threads)
    : X_(X), Y_(Y), N_(N), fast_(fast), pool_(threads)
{
    if (fast_) {
        scratch_.emplace(N);
        // profiles with a value that is not finite go box by box
        fast_ = fast_profiles_usable(X, Y, N, *scratch_);
        if (fast_)
            return;
        scratch_.reset();
    }
    // one set without workers; two let the boxes of the next scale go on
    // while the totals of the one before are taken
    const int sets = pool_.workers() > 0 ? box_sets : 1;
    sets_.reserve(sets);
    for (int k = 0; k < sets; ++k)
        sets_.emplace_back(N);
}

void scale_workspace::evaluate(const std::vector<uint32_t> &scales, double *running_rho,
                               std::atomic<uint64_t> *done,
                               const std::function<bool(size_t, const scale_result &)> &emit)
{
    if (fast_) {
        for (size_t i = 0; i < scales.size(); ++i) {
            const uint32_t n = scales[i];
            const scale_result r =
                scale_statistics_fast(X_, Y_, N_, n, running_rho, *scratch_, pool_);
            if (done)
                done->fetch_add(scale_work(N_, n, true), std::memory_order_relaxed);
            if (!emit(i, r))
                return;
        }
        return;
    }
    size_t emitted = 0;
    schedule_threaded(X_, Y_, N_, scales.data(), static_cast<int>(scales.size()), running_rho,
                      sets_.data(), pool_, done,
                      [&](const scale_result &r) { return emit(emitted++, r); });
}
