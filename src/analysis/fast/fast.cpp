// The driver of the fast evaluation: the profiles' scalings, then per scale
// the quotients and sums of every group of chunks on the threads, and the
// totals in chunk order.
#include "analysis/fast/fast.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "analysis/fast/chunk.h"
#include "analysis/fast/group.h"
#include "analysis/fast/poly_group.h"
#include "analysis/fast/setup.h"
#include "analysis/fast/stages.h"
#include "analysis/tasks.h"

namespace
{

using fast::lanes;

// The power of two that brings the largest magnitude of P[1..N] into
// [1/2, 1), or 0 when a value is not finite. An all-zero profile gets 1.
// Multiplying by a power of two is exact, subnormal values included, so the
// scaled profile has the same residuals up to that power's square, and
// nothing overflows or underflows on the way.
double profile_scale(const double *P, int32_t N)
{
    double top = 0;
    for (int32_t i = 1; i <= N; ++i) {
        if (!std::isfinite(P[i]))
            return 0;
        top = std::max(top, std::fabs(P[i]));
    }
    if (top == 0)
        return 1;
    int e;
    std::frexp(top, &e); // top = m 2^e, 1/2 <= m < 1
    // 2^1000 at most: a profile of subnormal numbers still ends up near
    // 2^-74, far inside the range, and the factor itself stays finite.
    return std::ldexp(1.0, std::min(-e, 1000));
}

// The quotients of the chunks of group g: `lanes` chunks side by side, or
// one after the other by the plain definition; the generic evaluation has
// its lanes only.
void group_of_chunks(const fast::scale_setup &s, int64_t g, fast_scratch &q, bool side_by_side)
{
    if (s.generic) {
        fast::poly_group_quotients(s, g * lanes, q);
        return;
    }
    if (side_by_side) {
        fast::group_quotients(s, g * lanes, q);
        return;
    }
    for (int64_t c = g * lanes; c < std::min(s.chunks, (g + 1) * lanes); ++c)
        fast::chunk_quotients(s, static_cast<uint32_t>(c), q);
}

} // namespace

bool fast_profiles_usable(const double *X, const double *Y, int32_t N, fast_scratch &s)
{
    s.sx = profile_scale(X, N);
    s.sy = profile_scale(Y, N);
    return s.sx != 0 && s.sy != 0;
}

bool fast_box_quotients(const double *X, const double *Y, int32_t N, uint32_t n, fast_scratch &q,
                        bool side_by_side, int order)
{
    if (!fast_profiles_usable(X, Y, N, q))
        return false;
    const fast::scale_setup s = fast::setup_scale(X, Y, N, n, q, order);
    for (int64_t g = 0; g < fast::groups(s); ++g)
        group_of_chunks(s, g, q, side_by_side);
    // from the lanes' slots into box order
    std::vector<double> boxes(s.M + 1);
    for (double *a : {q.qxx.get(), q.qyy.get(), q.qxy.get()}) {
        for (uint32_t b = 1; b <= s.M; ++b)
            boxes[b] = a[fast::slot(s, (b - 1) / s.chunk, (b - 1) % s.chunk)];
        std::copy(boxes.begin(), boxes.end(), a);
    }
    return true;
}

namespace
{

// The boxes of every group (on the pool's threads, or one after the other
// on this thread without a pool), the totals in group order, the figures
// (the spread 0).
scale_result boxes_and_figures(const fast::scale_setup &s, fast_scratch &q, task_pool *pool)
{
    const int64_t groups = fast::groups(s);
    if (pool)
        pool->run(groups, [&](int64_t g) { fast::group_boxes(s, q, g); });
    else
        for (int64_t g = 0; g < groups; ++g)
            fast::group_boxes(s, q, g);
    fast::quotient_totals total{{0, 0}, {0, 0}, {0, 0}};
    for (int64_t g = 0; g < groups; ++g)
        fast::group_totals(s, q, g, total);
    return fast::scale_figures(s, total);
}

} // namespace

scale_result scale_figures_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                fast_scratch &q, task_pool *pool, int order)
{
    assert(q.sx > 0 && q.sy > 0); // fast_profiles_usable() returned true
    return boxes_and_figures(fast::setup_scale(X, Y, N, n, q, order), q, pool);
}

scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch &q, task_pool &pool, int order,
                                   bool strict)
{
    assert(q.sx > 0 && q.sy > 0); // fast_profiles_usable() returned true
    fast::scale_setup s = fast::setup_scale(X, Y, N, n, q, order);
    if (strict)
        s.prior_weight = 0;
    scale_result r = boxes_and_figures(s, q, &pool);
    const int64_t groups = fast::groups(s);
    pool.run(groups, [&](int64_t g) { fast::group_running(s, q, g, running_rho); });
    fast::scale_spread(s, q, r);
    return r;
}
