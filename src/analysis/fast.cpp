// Placeholder: the box-by-box figures until the O(N) evaluation lands.
#include "analysis/fast.h"

#include <cstdlib>

bool fast_scratch_init(fast_scratch *s, int32_t N)
{
    s->N = N;
    s->qxx = s->qyy = s->qxy = s->chunk = nullptr;
    return true;
}

void fast_scratch_free(fast_scratch *s)
{
    std::free(s->qxx);
    std::free(s->qyy);
    std::free(s->qxy);
    std::free(s->chunk);
}

scale_result scale_statistics_fast(const double *X, const double *Y, int32_t N, uint32_t n,
                                   double *running_rho, fast_scratch *, int)
{
    return scale_statistics_per_box(X, Y, N, n, running_rho);
}
