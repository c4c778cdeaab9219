// The fluctuation functions of order q in the --fast evaluation.
#include "analysis/fast/q_chunks.h"

#include <algorithm>
#include <cmath>

namespace fast
{

void group_q(const scale_setup &s, const fast_scratch &q, int64_t g, const q_moments &qm,
             const q_run &empty, q_run *runs)
{
    for (int64_t c = g * lanes; c < std::min(s.chunks, (g + 1) * lanes); ++c) {
        const uint64_t first = static_cast<uint64_t>(c) * s.chunk;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(s.chunk, s.M - first));
        const size_t at = slot(s, static_cast<uint32_t>(c), 0);
        runs[c] = empty;
        q_run_add(qm, runs[c], &q.qxx[at], &q.qyy[at], &q.qxy[at], count, lanes);
    }
}

q_figures scale_q(const scale_setup &s, const q_moments &qm, const q_run *runs,
                  const scale_result &plain)
{
    q_run all = q_run_empty(qm);
    for (int64_t c = 0; c < s.chunks; ++c)
        q_run_merge(qm, all, runs[c]);
    // The quotients are those of profiles scaled by s.sx = 2^(kx-1) and
    // s.sy = 2^(ky-1): F_q of a series is 2^(1-kx) times its scaled one,
    // that of the cross form 2^((2-kx-ky)/2) times, one rounding where the
    // exponent is odd.
    int kx, ky;
    std::frexp(s.sx, &kx);
    std::frexp(s.sy, &ky);
    const int e = 2 - kx - ky;
    const int half = e >= 0 ? e / 2 : -((1 - e) / 2);
    const double unscale_xy = std::ldexp(e - 2 * half ? std::sqrt(2.0) : 1.0, half);
    return q_run_finish(qm, all, std::ldexp(1.0, 1 - kx), std::ldexp(1.0, 1 - ky), unscale_xy,
                        plain);
}

} // namespace fast
