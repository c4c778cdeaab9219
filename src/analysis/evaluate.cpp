// The loop over a run's scales, for either evaluation.
#include "analysis/evaluate.h"

#include <new>

std::vector<uint32_t> scale_schedule(int32_t N)
{
    const double scale_limit = N / 4.0;
    std::vector<uint32_t> scales;
    uint32_t p = 0;
    uint32_t n = next_scale(p);
    while (static_cast<double>(n) <= scale_limit) {
        scales.push_back(n);
        p = p + 1;
        n = next_scale(p);
    }
    return scales;
}

uint64_t scale_work(int32_t N, uint32_t n, bool fast)
{
    const uint64_t M = static_cast<uint64_t>(N) - n;
    return fast ? M : M * (n + 1);
}

bool scale_workspace_init(scale_workspace *w, int32_t N, bool fast, int threads)
{
    *w = scale_workspace{};
    w->fast = fast;
    w->threads = threads;
    bool ok = true;
    if (fast) {
        try {
            w->scratch.emplace(N);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    } else {
        // one set for one thread; two let the boxes of the next scale go on
        // while the totals of the one before are taken
        for (int k = 0; k < (threads > 1 ? box_sets : 1); ++k)
            ok = box_quotients_init(&w->sets[k], N) && ok;
    }
    if (!ok)
        scale_workspace_free(w);
    return ok;
}

void scale_workspace_free(scale_workspace *w)
{
    for (box_quotients &q : w->sets)
        box_quotients_free(&q);
    w->scratch.reset();
}

void evaluate_scales(const double *X, const double *Y, int32_t N,
                     const std::vector<uint32_t> &scales, double *running_rho, scale_workspace *w,
                     std::atomic<uint64_t> *done,
                     const std::function<bool(size_t, const scale_result &)> &emit)
{
    if (w->fast) {
        // profiles with a value that is not finite go box by box
        const bool usable = !scales.empty() && fast_profiles_usable(X, Y, N, *w->scratch);
        for (size_t i = 0; i < scales.size(); ++i) {
            const uint32_t n = scales[i];
            const scale_result r =
                usable ? scale_statistics_fast(X, Y, N, n, running_rho, *w->scratch, w->threads)
                       : scale_statistics(X, Y, N, n, running_rho);
            if (done)
                done->fetch_add(scale_work(N, n, true), std::memory_order_relaxed);
            if (!emit(i, r))
                return;
        }
        return;
    }
    size_t emitted = 0;
    schedule_threaded(X, Y, N, scales.data(), static_cast<int>(scales.size()), running_rho, w->sets,
                      w->threads, done, [&](const scale_result &r) { return emit(emitted++, r); });
}
